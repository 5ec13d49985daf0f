#pragma once
// What the search loop's tests share: a window on the fake source with its status bar, the text
// of a status bar pane, and the calls the list's interim functions noted.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "services/config.h"
#include "support/db_test_support.h"
#include "support/fake_source.h"
#include "support/window_fixture.h"
#include "window/result_source_internal.h"
#include "window/ui_search.h"
#include "window/ui_window.h"

class SearchFixture : public WindowFixture {
public:
    // Settings for tables whose rows set them through the fixture.
    template <typename T, typename V> void setting(T &slot, V value) { set(slot, value); }
    void setting_text(char *&slot, const char *value) { set_text(slot, value); }

protected:
    // A new window with its status bar, on the fake as its local database; the fake's log and the
    // interim record start empty.
    ui_window *create_on_fake()
    {
        set(status_bar_visible, 1);
        ui_window *window = create();
        _result_source_attach(window, UI_SOURCE_DATABASE, &fake, &FakeSource::ops, nullptr, 1);
        // The fake's answer is there at once and no results event says so: end the attach's
        // wait here, or "Querying..." would replace the status text a test reads once the
        // timer passed (a slow run).
        KillTimer(window->hwnd, UI_TIMER_QUERYING);
        window->querying = 0;
        pump();
        take_interim_log();
        fake.clear_log();
        return window;
    }
    // A window on the fake holding these rows, all selected.
    ui_window *create_on_rows(std::vector<fake_result> rows)
    {
        ui_window *w = create_on_fake();
        fake.set_results(std::move(rows));
        std::fill(fake.selected.begin(), fake.selected.end(), 1);
        return w;
    }
    // Types a text and commits it, as Enter does.
    static void commit(ui_window *w, const char *text)
    {
        SetWindowTextW(w->search_edit, to_wide(text).c_str());
        ui_search(w, 1, 1, 1, 0);
    }
    // The fake's search calls since the log was last cleared.
    std::vector<fake_call> searches() const { return fake.calls(0); }

    FakeSource fake;
};

// Results named as given, in folder C:\d.
inline std::vector<fake_result> fake_rows(std::initializer_list<const char *> names)
{
    std::vector<fake_result> rows;
    for (const char *name : names) {
        fake_result row;
        row.name = name;
        row.path = "C:\\d";
        rows.push_back(row);
    }
    return rows;
}

// The selected rows of the fake, in order.
inline std::vector<int32_t> fake_selection(const FakeSource &fake)
{
    std::vector<int32_t> out;
    for (size_t i = 0; i < fake.selected.size(); i++)
        if (fake.selected[i]) out.push_back((int32_t)i);
    return out;
}

inline std::string pane_text(HWND status, int pane)
{
    wchar_t text[512] = {};
    SendMessageW(status, SB_GETTEXTW, pane, (LPARAM)text);
    return to_utf8(text);
}

// The calls of one interim function in a record: what follows the window pointer on each line.
inline std::vector<std::string> noted(const std::string &log, const std::string &name)
{
    std::vector<std::string> out;
    for (const std::string &line : interim_lines(log, name + " ")) {
        size_t space = line.find(' ', name.size() + 1);
        out.push_back(space == std::string::npos ? "" : line.substr(space + 1));
    }
    return out;
}
