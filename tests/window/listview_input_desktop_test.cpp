// A person's mouse and keys on the result list: clicks, bands, drags, double clicks and the
// in-place rename of real files, through SendInput into a foreground window. These cases need
// the desktop to themselves.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "services/config_keys.h"
#include "db/db_interim.h"
#include "os/os_init.h"
#include "search_test_util.h"
#include "support/input_script.h"
#include "support/message_box_recorder.h"
#include "support/menu_probe.h"
#include "support/shell_exec_recorder.h"
#include "support/ui_test_util.h"
#include "window/listview.h"
#include "window/listview_input.h"
#include "window/listview_internal.h"
#include "window/result_source.h"
#include "window/ui.h"
#include "window/ui_window.h"
#include "services/command_ids.h"

namespace listview_input_desktop_test {

namespace {

class ListInputDesktopIsolated : public SearchFixture {
protected:
    ui_window *w = nullptr;

    // A foreground window on rows, all of the first ten in view.
    ui_window *open(std::vector<fake_result> rows)
    {
        // Explorer's one-click setting (on under Wine) would open and hover-select on its own.
        set(single_click_open, 2);
        w = create_on_fake();
        fake.set_results(std::move(rows));
        SetWindowPos(w->hwnd, HWND_TOP, 20, 20, 800, 600, 0);
        SetForegroundWindow(w->hwnd);
        SetFocus(w->list);
        listview_update_scrollbars(w);
        pump();
        UpdateWindow(w->hwnd);
        return w;
    }

    ui_window *open_rows(int count)
    {
        std::vector<fake_result> rows;
        for (int i = 0; i < count; i++) {
            fake_result row;
            row.name = "row" + std::to_string(i);
            row.path = "C:\\d";
            rows.push_back(row);
        }
        return open(rows);
    }

    // The screen point on a row's name label, or dx pixels right of the Name column's left.
    POINT on_name(int32_t row, int dx = -1)
    {
        int left, right;
        listview_name_edges(w, &left, &right);
        if (dx < 0) dx = 4 + w->icon_width + 6;
        POINT point = {left + dx, w->header_height + row * w->row_height + w->row_height / 2};
        ClientToScreen(w->list, &point);
        return point;
    }

    std::vector<int32_t> selection() const { return fake_selection(fake); }

    void reset(std::vector<int32_t> selected, int32_t focus, int32_t anchor)
    {
        std::fill(fake.selected.begin(), fake.selected.end(), 0);
        for (int32_t row : selected) fake.selected[row] = 1;
        result_source_itemref_set(w, UI_ITEMREF_FOCUS, focus);
        result_source_itemref_set(w, UI_ITEMREF_ANCHOR, anchor);
    }

    // Sends the script from the cursor's first point and runs what it queued.
    void run(InputScript &script, POINT start)
    {
        ASSERT_TRUE(script.send_from(w->list, start, [this] { pump(); }));
    }

    // The edit of a rename once it is open.
    HWND rename_edit() const { return FindWindowExW(w->list, nullptr, L"Edit", nullptr); }

    // From a helper thread: the rename edit is open and has the window thread's keyboard focus.
    bool editing() const
    {
        GUITHREADINFO info = {};
        info.cbSize = sizeof(info);
        HWND edit = rename_edit();
        return edit && GetGUIThreadInfo(GetWindowThreadProcessId(w->list, nullptr), &info) &&
               info.hwndFocus == edit;
    }
};

std::string point_text(POINT p)
{
    return std::to_string(p.x) + " " + std::to_string(p.y);
}

}  // namespace

TEST_F(ListInputDesktopIsolated, ClicksSelectAsExplorerUsersExpect)
{
    using IS = InputScript;
    struct Case {
        const char *name;
        std::vector<int32_t> before;
        int32_t focus_before, anchor_before;
        int32_t row;
        unsigned modifiers;
        bool right;
        std::vector<int32_t> after;
        int32_t focus, anchor;
        bool menu;  // the selection's context menu at the point
    };
    // Consecutive cases press on different rows: two presses on one spot would be a double click.
    const Case cases[] = {
        {"plain on an unselected row", {1}, 1, 1, 3, 0, false, {3}, 3, 3, false},
        {"plain on one of three selected", {3, 4, 5}, 3, 3, 4, 0, false, {4}, 4, 4, false},
        {"ctrl adds and moves the anchor", {2}, 2, 2, 5, IS::CTRL, false, {2, 5}, 5, 5, false},
        {"ctrl on a selected row removes it", {2, 5}, 5, 5, 2, IS::CTRL, false, {5}, 2, 2, false},
        {"shift takes the range from the anchor",
         {2},
         2,
         2,
         6,
         IS::SHIFT,
         false,
         {2, 3, 4, 5, 6},
         6,
         2,
         false},
        {"ctrl+shift adds the range", {0}, 2, 2, 4, IS::CTRL | IS::SHIFT, false, {0, 2, 3, 4}, 4, 2, false},
        {"right selects only", {1}, 1, 1, 4, 0, true, {4}, 4, 4, true},
        {"ctrl+right keeps everything", {1, 2}, 1, 1, 5, IS::CTRL, true, {1, 2}, 1, 1, true},
    };
    for (int full_row : {0, 1}) {
        set(full_row_select, full_row);
        open_rows(10);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (full_row ? " (full row)" : ""));
            reset(c.before, c.focus_before, c.anchor_before);
            POINT at = on_name(c.row);
            InputScript script;
            script.click(at, c.modifiers, c.right);
            // The shell does not know C:\d: the program's own menu of the selection opens.
            MenuProbe probe;
            run(script, at);
            EXPECT_EQ(selection(), c.after);
            EXPECT_EQ(result_source_itemref_get(w, UI_ITEMREF_FOCUS), c.focus);
            EXPECT_EQ(result_source_itemref_get(w, UI_ITEMREF_ANCHOR), c.anchor);
            EXPECT_EQ(probe.shown(), c.menu);
            if (c.menu) {
                EXPECT_EQ(point_text({probe.rect().left, probe.rect().top}), point_text(at));
            }
        }
        ui_close(w);
    }
}

TEST_F(ListInputDesktopIsolated, APressMovedPastTheDragDistanceDragsTheWholeSelection)
{
    open_rows(10);
    reset({2, 3, 4}, 2, 2);
    POINT at = on_name(3);
    int distance = GetSystemMetrics(SM_CXDRAG) + 1;
    InputScript short_move, drag;
    short_move.move(at).press(at).move({at.x + distance - 1, at.y}).let_go({at.x + distance - 1, at.y});
    fake.clear_log();
    run(short_move, at);
    // Within the distance: a click, which selects the pressed row alone on release. A drag would
    // have read the selection's paths for its data.
    EXPECT_TRUE(fake.calls(21).empty());
    EXPECT_EQ(selection(), std::vector<int32_t>{3});

    // Another row: a second press on the same spot would be a double click.
    reset({2, 3, 4}, 2, 2);
    at = on_name(4);
    drag.move(at).press(at).move({at.x + distance, at.y}).let_go({at.x + distance, at.y});
    fake.clear_log();
    run(drag, at);
    EXPECT_FALSE(fake.calls(21).empty());
    EXPECT_EQ(w->own_drag, 0);
    EXPECT_EQ(selection(), (std::vector<int32_t>{2, 3, 4}));
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(ListInputDesktopIsolated, TheRubberBandSelectsTheNamesItCrosses)
{
    set(full_row_select, 0);
    set(auto_scroll_view, 0);
    open_rows(10);
    struct Case {
        const char *name;
        unsigned modifiers;
        std::vector<int32_t> before;
        bool escape;
        std::vector<int32_t> after;
    };
    const Case cases[] = {
        {"plain", 0, {0}, false, {3, 4, 5, 6}},
        {"shift adds", InputScript::SHIFT, {0}, false, {0, 3, 4, 5, 6}},
        {"ctrl toggles", InputScript::CTRL, {0, 4}, false, {0, 3, 5, 6}},
        {"escape ends with an empty band", 0, {0}, true, {}},
        {"escape with ctrl toggles back", InputScript::CTRL, {0, 4}, true, {0, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset(c.before, 0, 0);
        // From the empty part of row 6 (right of its name) up over the names of rows 3 to 6.
        POINT from = on_name(6, 300), to = on_name(3, 10);
        InputScript script;
        script.hold(c.modifiers).move(from).press(from).move({from.x - 100, from.y - 10}).move(to);
        if (c.escape) script.key(VK_ESCAPE);
        script.let_go(to).release(c.modifiers);
        run(script, from);
        EXPECT_EQ(selection(), c.after);
        EXPECT_EQ(w->list_capture, 0);
        EXPECT_EQ(w->band_right, 0);
    }
}

TEST_F(ListInputDesktopIsolated, ARightBandOverNothingOpensTheListsOwnMenu)
{
    open_rows(3);
    reset({}, -1, -1);
    POINT from = on_name(8, 300), to = on_name(9, 320);
    InputScript escape;
    escape.key(VK_ESCAPE);
    escape.send_when(
        [] { return FindWindowW(L"#32768", nullptr) && IsWindowVisible(FindWindowW(L"#32768", nullptr)); });
    InputScript script;
    script.move(from).press(from, true).move(to).let_go(to, true);
    run(script, from);
    EXPECT_TRUE(escape.wait());
    EXPECT_TRUE(fake.calls(21).empty());  // nothing selected: no shell menu was asked for
}

TEST_F(ListInputDesktopIsolated, DoubleClicksOpenAndAltShowsProperties)
{
    static std::vector<WPARAM> commands;
    static HWND target;
    commands.clear();
    open_rows(10);
    target = w->hwnd;
    HHOOK hook = SetWindowsHookExW(
        WH_CALLWNDPROC,
        [](int code, WPARAM wparam, LPARAM lparam) -> LRESULT {
            const CWPSTRUCT *message = (const CWPSTRUCT *)lparam;
            if (code == HC_ACTION && message->hwnd == target && message->message == WM_COMMAND)
                commands.push_back(message->wParam);
            return CallNextHookEx(nullptr, code, wparam, lparam);
        },
        nullptr, GetCurrentThreadId());
    set(close_on_execute, 0);
    struct Case {
        const char *name;
        unsigned modifiers;
        int single_click;
        bool opened;  // the result was started
        bool properties;
    };
    const Case cases[] = {
        {"double click opens", 0, 2, true, false},
        {"alt+double click shows properties", InputScript::ALT, 2, false, true},
        {"one-click: a click opens, the double click nothing more", 0, 1, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        set(single_click_open, c.single_click);
        w->one_click_cache = -1;
        reset({}, -1, -1);
        commands.clear();
        ShellExecRecorder starts;
        POINT at = on_name(4);
        InputScript script;
        script.hold(c.modifiers).move(at).press(at).let_go(at).press(at).let_go(at);
        // Another key while Alt is down, so that letting go of Alt does not open the menu bar.
        if (c.modifiers & InputScript::ALT) script.key(VK_SHIFT);
        script.release(c.modifiers);
        run(script, at);
        ASSERT_EQ(starts.calls().size(), c.opened ? 1u : 0u);
        if (c.opened) {
            EXPECT_EQ(starts.calls()[0].file, fake.results[4].path + "\\" + fake.results[4].name);
        }
        EXPECT_EQ(std::count(commands.begin(), commands.end(), (WPARAM)CMD_PROPERTIES), c.properties ? 1 : 0);
        EXPECT_EQ(selection(), std::vector<int32_t>{4});
    }
    UnhookWindowsHookEx(hook);
}

TEST_F(ListInputDesktopIsolated, ASlowSecondClickRenamesTheFileOnDisk)
{
    TempDir folder;
    write_file(folder.file("a.txt"), "a");
    fake_result row;
    row.name = "a.txt";
    row.path = folder.path();
    open({row});
    // The row is already the focused sole selection in a focused list: one more click on its name
    // renames it once the double-click time has passed.
    reset({0}, 0, 0);
    InputScript typing;
    typing.type("b").key(VK_RETURN);
    typing.send_when([this] { return rename_edit() != nullptr; });
    POINT at = on_name(0);
    InputScript click;
    click.click(at);
    run(click, at);
    EXPECT_TRUE(pump_until([&] { return file_exists(folder.file("b.txt")); }, 20000));
    EXPECT_TRUE(typing.wait());
    EXPECT_FALSE(file_exists(folder.file("a.txt")));
    EXPECT_EQ(rename_edit(), nullptr);
}

TEST_F(ListInputDesktopIsolated, RenamesOnDiskAsTheKeysSay)
{
    struct Case {
        const char *name;
        int filepart;       // rename_select_filepart_only
        int full_path;      // display_full_path_name
        std::string typed;  // {folder} is the temp folder
        WORD end_key;       // 0: a click on another row ends it
        std::vector<std::string> present, absent;
        const char *box = nullptr;         // the start of the one box that tells a refusal or failure
        std::vector<std::string> names{};  // the folder's names afterwards, letter case included
    };
    const Case cases[] = {
        {"enter commits, the extension kept", 1, 0, "b", VK_RETURN, {"b.txt"}, {"a.txt"}},
        {"escape cancels", 1, 0, "b", VK_ESCAPE, {"a.txt"}, {"b.txt"}},
        {"a click elsewhere commits", 1, 0, "b", 0, {"b.txt"}, {"a.txt"}},
        {"forbidden characters go", 1, 0, "x:y", VK_RETURN, {"xy.txt"}, {"a.txt"}},
        {"only forbidden characters: nothing", 2, 0, "?", VK_RETURN, {"a.txt"}, {".txt"}},
        {"the same name: nothing", 1, 0, "", VK_RETURN, {"a.txt"}, {}},
        {"an existing name: both stay, and the box says why",
         1,
         0,
         "c",
         VK_RETURN,
         {"a.txt", "c.txt"},
         {},
         "Error 183: Unable to rename:\n{folder}\\a.txt\nto:\n{folder}\\c.txt\n\n"},
        {"a change of letter case only", 1, 0, "A", VK_RETURN, {}, {}, nullptr, {"A.txt", "c.txt"}},
        {"a trailing dot: refused", 2, 0, "b.txt.", VK_RETURN, {}, {}, "Error 123: ", {"a.txt", "c.txt"}},
        {"a trailing space: refused", 2, 0, "b.txt ", VK_RETURN, {}, {}, "Error 123: ", {"a.txt", "c.txt"}},
        {"a name kept for a device: refused",
         2,
         0,
         "nul.txt",
         VK_RETURN,
         {},
         {},
         "Windows keeps",
         {"a.txt", "c.txt"}},
        {"the full path edited", 2, 1, "{folder}\\b.txt", VK_RETURN, {"b.txt"}, {"a.txt", "Ctb.txt"}},
        {"the full path naming another folder",
         2,
         1,
         "C:\\elsewhere\\b.txt",
         VK_RETURN,
         {"a.txt"},
         {"b.txt"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        write_file(folder.file("a.txt"), "a");
        write_file(folder.file("c.txt"), "c");
        fake_result a, other;
        a.name = "a.txt";
        a.path = folder.path();
        other.name = "z.txt";
        other.path = folder.path();
        set(rename_select_filepart_only, c.filepart);
        set(display_full_path_name, c.full_path);
        open({a, other});
        reset({0}, 0, 0);
        std::string typed = c.typed;
        size_t at = typed.find("{folder}");
        if (at != std::string::npos) typed.replace(at, 8, folder.path());
        InputScript keys;
        keys.type(typed);
        if (c.end_key)
            keys.key(c.end_key);
        else
            keys.click(on_name(1));
        keys.send_when([this] { return editing(); });
        MessageBoxRecorder boxes;
        listview_begin_rename(w);
        ASSERT_TRUE(keys.wait());
        pump();
        for (const std::string &name : c.present) EXPECT_TRUE(file_exists(folder.file(name))) << name;
        for (const std::string &name : c.absent) EXPECT_FALSE(file_exists(folder.file(name))) << name;
        if (!c.names.empty()) {
            EXPECT_EQ(c.names, names_in(folder.path()));
        }
        std::string box = c.box ? c.box : "";
        for (size_t at; (at = box.find("{folder}")) != std::string::npos;) box.replace(at, 8, folder.path());
        EXPECT_EQ(c.box ? 1u : 0u, boxes.boxes().size());
        if (c.box && !boxes.boxes().empty()) {
            EXPECT_EQ(0u, boxes.boxes()[0].text.find(box)) << boxes.boxes()[0].text;
        }
        EXPECT_EQ(w->rename_edit, nullptr);
        EXPECT_EQ(result_source_itemref_get(w, UI_ITEMREF_RENAME), -1);
        ui_close(w);
    }
}

TEST_F(ListInputDesktopIsolated, RenamingOneFileAfterAnotherNestsNoLoop)
{
    set(rename_nav, 1);
    set(wrap_focus, 0);
    open_rows(200);
    reset({0}, 0, 0);
    InputScript keys;
    for (int i = 0; i < 150; i++) keys.key(VK_DOWN);
    keys.key(VK_ESCAPE);
    _listview_rename_deepest = 0;
    keys.send_when([this] { return editing(); });
    listview_begin_rename(w);
    ASSERT_TRUE(keys.wait());
    pump();
    EXPECT_EQ(result_source_itemref_get(w, UI_ITEMREF_FOCUS), 150);
    EXPECT_EQ(_listview_rename_deepest, 1);
    EXPECT_EQ(w->rename_edit, nullptr);

    // Up at the first row without wrapping keeps renaming it; with wrapping it goes to the last.
    struct Case {
        int wrap;
        int32_t focus;
    } cases[] = {{0, 0}, {1, 199}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.wrap);
        set(wrap_focus, c.wrap);
        reset({0}, 0, 0);
        InputScript up;
        up.key(VK_UP).key(VK_ESCAPE);
        up.send_when([this] { return editing(); });
        listview_begin_rename(w);
        ASSERT_TRUE(up.wait());
        EXPECT_EQ(result_source_itemref_get(w, UI_ITEMREF_FOCUS), c.focus);
    }
}

}  // namespace listview_input_desktop_test
