// What the search loop asks of the result list: focus rules, hover, bands, rename, the replays of
// the deferred and unblock queues, and what a CTP client is told about the list.
// The CTP client's header brings Windows Sockets, which must come before windows.h.
#include "net/ctp_client.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>

#include "services/config.h"
#include "db/db_interim.h"
#include "os/os_init.h"
#include "search_test_util.h"
#include "support/shell_exec_recorder.h"
#include "support/scoped_value.h"
#include "window/listview.h"
#include "window/result_source.h"
#include "window/ui.h"
#include "window/ui_focus.h"
#include "window/ui_search.h"

namespace search_list_calls_test {

namespace {

using SearchListCalls = SearchFixture;

// The replays that reached the list, as "kind first second".
std::vector<std::string> list_replays;

// This has the signature of the list replay hook, so it can be put in its place. It writes each
// call as text, which lets a test compare a whole sequence at once.
void record_replay(ui_window *, int kind, intptr_t first, intptr_t second)
{
    list_replays.push_back(std::to_string(kind) + " " + std::to_string(first) + " " + std::to_string(second));
}

// Swapping hands over what was recorded and empties the record in one step, so each call returns
// just the replays since the one before.
std::vector<std::string> take_replays()
{
    std::vector<std::string> out;
    out.swap(list_replays);
    return out;
}

}  // namespace

TEST_F(SearchListCalls, DeferredKindsReplayOnceTheSourceIsReady)
{
    struct Case {
        int kind;
        intptr_t first, second;
        std::string replay;  // "" for kinds the window replays itself
    } cases[] = {
        {0, 0, 0, "0 0 0"},
        {1, 0, 0, "1 0 0"},
        {2, SB_LINEDOWN, 0, "2 1 0"},
        {3, SB_PAGERIGHT, 0, "3 3 0"},
        {4, -120, 0, "4 -120 0"},
        {5, 240, 0, "5 240 0"},
        {6, 0, 0, ""},
        {7, 0, 0, "7 0 0"},
        {8, 0, 0, ""},
        {9, 42, 1, "9 42 1"},
        {10, 0, 0, ""},
        {11, 5, 0, "11 5 0"},
        {12, 0, 0, ""},
        {13, 0, 0, "13 0 0"},
    };
    ScopedValue<void (*)(ui_window *, int, intptr_t, intptr_t)> hook(_ui_deferred_list_replay_hook,
                                                                     record_replay);
    ui_window *w = create_on_fake();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        // The source is busy while the request is added, so the request has to wait in the queue.
        // It runs inside the ready event below, after the source has been marked idle.
        fake.busy = true;
        ui_deferred_queue_add(w, c.kind, c.first, c.second);
        take_replays();
        fake.busy = false;
        ui_query_event(w, UI_QUERY_EVENT_READY);
        std::vector<std::string> got = take_replays();
        if (c.replay.empty()) {
            // For kinds with no text the hook must stay silent, but the entry still has to leave
            // the queue, which is checked for every kind after this.
            EXPECT_TRUE(got.empty());
        } else {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0], c.replay);
        }
        EXPECT_EQ(w->deferred_head, nullptr);
    }
}

TEST_F(SearchListCalls, OnlyIdempotentKindsAreNotQueuedTwiceInARow)
{
    ScopedValue<void (*)(ui_window *, int, intptr_t, intptr_t)> hook(_ui_deferred_list_replay_hook,
                                                                     record_replay);
    ui_window *w = create_on_fake();
    // A layout equal to the newest entry is dropped, so the first two become one. Both line
    // scrolls stay, as each moves the list. The last layout stays too, because the newest entry is
    // then a scroll. Five requests leave four replays.
    ui_deferred_queue_add(w, UI_DEFERRED_THUMBNAIL_LAYOUT, 0, 0);
    ui_deferred_queue_add(w, UI_DEFERRED_THUMBNAIL_LAYOUT, 0, 0);
    ui_deferred_queue_add(w, UI_DEFERRED_VSCROLL, SB_LINEUP, 0);
    ui_deferred_queue_add(w, UI_DEFERRED_VSCROLL, SB_LINEUP, 0);
    ui_deferred_queue_add(w, UI_DEFERRED_THUMBNAIL_LAYOUT, 0, 0);
    take_replays();
    ui_query_event(w, UI_QUERY_EVENT_READY);
    std::vector<std::string> expected = {"13 0 0", "2 0 0", "2 0 0", "13 0 0"};
    EXPECT_EQ(take_replays(), expected);
}

namespace {

// Focus and selection events the list sent, as "event child".
std::vector<std::string> list_events;
HWND events_of;

// Only events of the watched list's client area are kept. The event is written as its distance
// from EVENT_OBJECT_FOCUS: 0 is focus, 1 a new selection and 4 a change within the selection. The
// child is the row counted from 1, or 0 for the list itself, so "1 3" selects the row at index 2.
void WINAPI record_event(DWORD event, HWND window, LONG object, LONG child)
{
    if (window != events_of || object != OBJID_CLIENT) return;
    if (event == EVENT_OBJECT_FOCUS ||
        (event >= EVENT_OBJECT_SELECTION && event <= EVENT_OBJECT_SELECTIONWITHIN))
        list_events.push_back(std::to_string(event - EVENT_OBJECT_FOCUS) + " " + std::to_string(child));
}

}  // namespace

TEST_F(SearchListCalls, UnblockRequestsRunAtTheEndOfAWaitAndKeepTheirOrder)
{
    ui_window *w = create_on_fake();
    std::vector<fake_result> rows = fake_rows({"a", "b", "c"});
    // The focus is put on c while b has the highest run count, so keeping the focus and going to
    // the most-run row lead to different rows.
    rows[1].run_count = 9;
    fake.set_results(rows);
    result_source_itemref_set(w, UI_ITEMREF_FOCUS, 2);
    ScopedValue<void(WINAPI *)(DWORD, HWND, LONG, LONG)> notify(os_NotifyWinEvent, record_event);
    events_of = w->list;
    fake.busy = true;
    ui_focus_result_list(w);
    ui_unblock_queue_add(w, UI_UNBLOCK_KEEP_FOCUS, 0, 0);
    ui_unblock_queue_add(w, UI_UNBLOCK_FOCUS_MOST_RUN, 0, 0);
    ui_unblock_queue_add(w, UI_UNBLOCK_KEEP_FOCUS, 0, 0);
    // Removing by kind takes the most-run request out from between the two keep requests, and the
    // next line adds it at the end. Had it kept its old place, b would be focused before the
    // second keep ran.
    ui_unblock_queue_remove_kind(w, UI_UNBLOCK_FOCUS_MOST_RUN);
    ui_unblock_queue_add(w, UI_UNBLOCK_FOCUS_MOST_RUN, 0, 0);
    // Giving the list the focus may have sent events already. They are dropped so that the record
    // holds what the queue does.
    list_events.clear();
    fake.busy = false;
    ui_query_event(w, UI_QUERY_EVENT_WAIT_FINISHED);
    // Keep (selects the focused c, as nothing was selected), keep (nothing more), then the
    // most-run b alone.
    std::vector<std::string> expected = {"1 3", "4 0", "0 2"};
    EXPECT_EQ(list_events, expected);
    EXPECT_EQ(result_source_itemref_get(w, UI_ITEMREF_FOCUS), 1);
    EXPECT_EQ(fake.selected, (std::vector<uint8_t>{0, 1, 0}));
    EXPECT_EQ(w->unblock_head, nullptr);
    // The queue was emptied by the first event, so a second end of a wait must not repeat any
    // request.
    list_events.clear();
    ui_query_event(w, UI_QUERY_EVENT_WAIT_FINISHED);
    EXPECT_TRUE(list_events.empty());

    // Not busy: the most-run result at once.
    result_source_itemref_set(w, UI_ITEMREF_FOCUS, 0);
    ui_focus_result_list(w);
    EXPECT_EQ(result_source_itemref_get(w, UI_ITEMREF_FOCUS), 1);
}

TEST_F(SearchListCalls, NewResultsFocusRenameAndWhatWaitedForTheDatabase)
{
    ui_window *w = create_on_fake();
    std::vector<fake_result> rows = fake_rows({"a", "b", "c"});
    // Row 2 is the most-run row. It differs from last_focus_index 1, so the last case can tell
    // which of the two decided.
    rows[2].run_count = 5;
    fake.set_results(rows);

    struct Case {
        const char *name;
        std::function<void(ui_window *)> setup;
        int32_t focused;                // the focus reference afterwards
        std::vector<uint8_t> selected;  // the selection afterwards
    };
    // A remembered index is put back without selecting: 1 stays 1, and 3 is past the end of three
    // rows and becomes 2. With the list focused and nothing remembered, row 0 is focused and
    // selected. A pending rule wins over a remembered 1 and takes row 2.
    const Case cases[] = {
        {"last focus kept", [](ui_window *x) { x->last_focus_index = 1; }, 1, {0, 0, 0}},
        {"last focus past the end", [](ui_window *x) { x->last_focus_index = 3; }, 2, {0, 0, 0}},
        {"list focused: the top row, selected",
         [](ui_window *x) {
             SetFocus(x->list);
             result_source_itemref_set(x, UI_ITEMREF_FOCUS, -1);
             x->last_focus_index = -1;
         },
         0,
         {1, 0, 0}},
        {"pending rule: the most-run row alone",
         [](ui_window *x) {
             x->pending_focus_rule = 1;
             x->last_focus_index = 1;
         },
         2,
         {0, 0, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts with no reference, no selection, no remembered index and the keyboard
        // focus in the edit. The outcome depends on all of these, so a leftover from the case
        // before would change it.
        result_source_itemref_set(w, UI_ITEMREF_FOCUS, -1);
        result_source_deselect_all(w);
        w->last_focus_index = -1;
        SetFocus(w->search_edit);
        c.setup(w);
        ui_on_new_results(w);
        EXPECT_EQ(result_source_itemref_get(w, UI_ITEMREF_FOCUS), c.focused);
        EXPECT_EQ(fake.selected, c.selected);
        // A pending rule is used up by the results it applied to, so later results don't move the
        // focus by it again.
        EXPECT_EQ(w->pending_focus_rule, 0);
    }

    // A pending rule, an open request and a name to select wait for a loaded database.
    ShellExecRecorder starts;
    // With the database not loaded, new results must leave the requests below in place: the rule,
    // the open and the name are all still pending after the first call.
    fake.loaded = false;
    w->pending_focus_rule = 3;
    w->pending_open = 1;
    // The three texts are heap copies held by the window. pending_select becomes null once it has
    // been used.
    w->pending_open_command = utf8_realloc_copy(nullptr, "$open(%1)");
    w->pending_open_file = utf8_realloc_copy(nullptr, "C:\\d\\b");
    w->pending_select = utf8_realloc_copy(nullptr, "C:\\d\\c");
    ui_on_new_results(w);
    EXPECT_EQ(w->pending_focus_rule, 3);
    EXPECT_TRUE(starts.calls().empty());
    EXPECT_NE(w->pending_select, nullptr);
    fake.loaded = true;
    ui_on_new_results(w);
    EXPECT_EQ(w->pending_focus_rule, 0);
    ASSERT_EQ(starts.calls().size(), 1u);
    // The open command comes out as the verb "open" with the waiting file as its target, instead
    // of starting a program called $open.
    EXPECT_EQ(starts.calls()[0].verb + " " + starts.calls()[0].file, "open C:\\d\\b");
    EXPECT_EQ(w->pending_open, 0);
    EXPECT_EQ(w->pending_select, nullptr);
    EXPECT_EQ(result_source_itemref_get(w, UI_ITEMREF_FOCUS), 2);
    // Another round of results must not open the file a second time. Clearing pending_open is what
    // prevents it.
    ui_on_new_results(w);
    EXPECT_EQ(starts.calls().size(), 1u);
}

TEST_F(SearchListCalls, ResultsAreAnnouncedAsANewListToScreenReaders)
{
    // A lambda can become a plain function pointer only when it captures nothing, so what it works
    // on has to be static. Both variables outlive the test and are set anew before use.
    static std::vector<DWORD> events;
    static HWND target;
    auto saved = os_NotifyWinEvent;
    os_NotifyWinEvent = [](DWORD event, HWND window, LONG object, LONG child) {
        if (window == target && object == OBJID_CLIENT && child == CHILDID_SELF) events.push_back(event);
    };
    ui_window *w = create_on_fake();
    target = w->list;
    events.clear();
    ui_on_new_results(w);
    // The real notifier is put back before the check, so later events don't reach this lambda.
    os_NotifyWinEvent = saved;
    // The order matters: the old list is reported gone before the new one appears. Both events are
    // for the list itself, not for a row.
    EXPECT_EQ(events, (std::vector<DWORD>{EVENT_OBJECT_DESTROY, EVENT_OBJECT_CREATE}));
}

TEST_F(SearchListCalls, ChangedItemsReachTheList)
{
    ui_window *w = create_on_fake();
    // The list asks the source which of its rows changed.
    fake.set_generated(20);
    // The window is shown, without taking the focus, and given a size so that the list has rows in
    // view. Pumping lets that settle before the log is cleared, which leaves just the calls made
    // for the changed items.
    ShowWindow(w->hwnd, SW_SHOWNOACTIVATE);
    SetWindowPos(w->hwnd, nullptr, 0, 0, 600, 400, SWP_NOZORDER | SWP_NOACTIVATE);
    pump();
    fake.clear_log();
    ui_query_event(w, UI_QUERY_EVENT_CHANGED_ITEMS);
    EXPECT_FALSE(fake.calls(29).empty());
}

TEST_F(SearchListCalls, ACtpClientIsToldTheListsSlotsAndFallsBackWhenItCannotConnect)
{
    // A port nothing listens on: the connect is still pending when the search asks.
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    // The port is left at zero, so bind picks a free one and getsockname tells which. Closing the
    // socket leaves an address on this machine that can be used without a fixed port number.
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, (sockaddr *)&a, sizeof(a));
    int length = sizeof(a);
    getsockname(s, (sockaddr *)&a, &length);
    closesocket(s);
    std::string address = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));

    // The failed connect is reported in a box of its own.
    ModalDismisser dismisser(GetCurrentProcessId());
    set(status_bar_visible, 1);
    ui_window *w = create();
    // Setting the server succeeds although no connection exists yet. The client is already the
    // window's source, so its slots can be read before the connect fails.
    ASSERT_TRUE(result_source_set_ctp_server(w, address.c_str(), 1, 1));
    ASSERT_EQ(w->source_kind, UI_SOURCE_CTP);
    ctp_client *client = (ctp_client *)w->source;
    // The client is told the list's top index as its offset and the number of rows that fit as its
    // count. The count must be above 0, since two zeros would also compare equal.
    EXPECT_EQ(ctp_client_get_offset(client), listview_get_top_index(w));
    EXPECT_EQ(ctp_client_get_count(client), listview_get_visible_capacity(w));
    EXPECT_GT(ctp_client_get_count(client), 0);
    // The failure arrives through messages, so the loop pumps until the window has gone back to
    // the database by itself.
    EXPECT_TRUE(pump_until([&] {
        pump();
        return w->source_kind == UI_SOURCE_DATABASE;
    }));
    EXPECT_TRUE(dismisser.wait_for_boxes(1));
}

}  // namespace search_list_calls_test
