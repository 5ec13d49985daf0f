// What the result list holds back while its source is busy, and how it catches up once the
// source says it is ready: each held-back action is queued once with its values and replayed
// once, to the same effect as when the source was free.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "services/event.h"
#include "listview_fixture.h"
#include "support/db_test_support.h"
#include "support/scoped_value.h"
#include "window/listview.h"
#include "window/listview_header.h"
#include "services/ui_column.h"
#include "window/ui_focus.h"
#include "window/ui_search.h"
#include "window/ui_window.h"

namespace listview_deferred_test {

namespace {

std::vector<std::string> replays;

void record_replay(ui_window *, int kind, intptr_t first, intptr_t second)
{
    replays.push_back(std::to_string(kind) + " " + std::to_string(first) + " " + std::to_string(second));
}

void ready_event(void *window)
{
    ui_query_event(window, UI_QUERY_EVENT_READY);
}

class ListviewDeferred : public ListviewFixture {
protected:
    // The source becomes free and its ready event reaches the window the way the search loop's
    // events do: through the UI thread's event queue.
    void ready(ui_window *w)
    {
        fake.busy = false;
        event_post(ready_event, w);
        pump();
    }
};

int64_t bar(ui_window *w, int which, UINT mask)
{
    SCROLLINFO info = {};
    info.cbSize = sizeof(info);
    info.fMask = SIF_ALL;
    GetScrollInfo(w->list, which, &info);
    return mask == SIF_POS ? info.nPos : mask == SIF_PAGE ? info.nPage : info.nMax;
}

}  // namespace

TEST_F(ListviewDeferred, ABusySourceQueuesEachActionOnceAndTheReadyEventReplaysIt)
{
    ScopedDpi scoped(96);
    ui_window *w = open(1000, 400, 300);
    ASSERT_GT(listview_get_total_column_width(w), 400 + 200);  // room to scroll both ways
    int path_width = listview_column_get_width(w, UI_COLUMN_PATH);
    struct Case {
        const char *what;
        std::function<void(ui_window *)> prepare, act;
        std::function<int64_t(ui_window *)> probe;
        std::string queued;  // "" for kinds the window replays itself
    };
    auto vpos = [](ui_window *w) -> int64_t { return listview_get_vscroll_pos(w); };
    auto hpos = [](ui_window *w) -> int64_t { return listview_get_hscroll_pos(w); };
    auto at = [](int32_t v, int32_t h) {
        return [v, h](ui_window *w) {
            listview_set_vscroll_pos(w, v, 0, 0);
            listview_set_hscroll_pos(w, h, 0, 0);
        };
    };
    const Case cases[] = {
        {"line down", at(100, 0), [](ui_window *w) { SendMessageW(w->list, WM_VSCROLL, SB_LINEDOWN, 0); },
         vpos, "2 1 0"},
        {"page right", at(0, 0), [](ui_window *w) { SendMessageW(w->list, WM_HSCROLL, SB_PAGERIGHT, 0); },
         hpos, "3 3 0"},
        {"wheel", at(100, 0), [](ui_window *w) { listview_on_wheel(w, -2 * WHEEL_DELTA); }, vpos, "4 -240 0"},
        {"horizontal wheel", at(0, 150), [](ui_window *w) { listview_on_hwheel(w, WHEEL_DELTA); }, hpos,
         "5 120 0"},
        {"position", at(100, 0), [](ui_window *w) { listview_set_vscroll_pos(w, 420, 0, 1); }, vpos,
         "9 420 1"},
        {"more results",
         [&](ui_window *w) {
             fake.grow_generated(1000);
             listview_update_scrollbars(w);
         },
         [&](ui_window *w) {
             fake.grow_generated(3000);
             listview_update_scrollbars(w);
         },
         [](ui_window *w) { return bar(w, SB_VERT, SIF_RANGE); }, ""},
        {"column width", [&](ui_window *w) { listview_column_set_width(w, UI_COLUMN_PATH, path_width, 1); },
         [&](ui_window *w) { listview_column_set_width(w, UI_COLUMN_PATH, path_width + 60, 1); },
         [](ui_window *w) { return bar(w, SB_HORZ, SIF_RANGE); }, ""},
        {"thumbnails resized",
         [&](ui_window *w) {
             listview_set_view(w, 1, 96);
             size_client(w, 400, 300);
         },
         [](ui_window *w) {
             SetWindowPos(w->list, nullptr, 0, 0, 700, 300, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
         },
         [](ui_window *w) -> int64_t { return w->per_row; }, "13 0 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // What the action does while the source is free.
        c.prepare(w);
        int64_t before = c.probe(w);
        c.act(w);
        int64_t wanted = c.probe(w);
        ASSERT_NE(before, wanted);

        // Busy: nothing moves; the queue holds the action with its values.
        {
            ScopedValue<void (*)(ui_window *, int, intptr_t, intptr_t)> hook(_ui_deferred_list_replay_hook,
                                                                             record_replay);
            c.prepare(w);
            fake.busy = true;
            c.act(w);
            EXPECT_EQ(before, c.probe(w));
            EXPECT_NE(nullptr, w->deferred_head);
            replays.clear();
            ready(w);
            std::vector<std::string> wanted_replays;
            if (!c.queued.empty()) wanted_replays.push_back(c.queued);
            EXPECT_EQ(wanted_replays, replays);
            EXPECT_EQ(nullptr, w->deferred_head);
        }

        // Replayed for real, it ends where the free source's action ended, and only once.
        c.prepare(w);
        fake.busy = true;
        c.act(w);
        EXPECT_EQ(before, c.probe(w));
        ready(w);
        EXPECT_EQ(wanted, c.probe(w));
        ready(w);
        EXPECT_EQ(wanted, c.probe(w));
        if (w->view) listview_set_view(w, 0, 96);
        size_client(w, 400, 300);
    }
}

}  // namespace listview_deferred_test
