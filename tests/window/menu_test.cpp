// The menu bar's popups as they open, the help text of a highlighted item, the status bar's popup
// and double clicks, and the popup of the filters bar and preview pane.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "services/bookmarks.h"
#include "services/config.h"
#include "services/filters.h"
#include "services/search_history.h"
#include "base/ui_text.h"
#include "os/os_window_internal.h"
#include "search_test_util.h"
#include "support/keyboard_state.h"
#include "support/menu_probe.h"
#include "window/listview_header.h"
#include "window/result_source.h"
#include "window/ui.h"
#include "window/ui_focus.h"
#include "window/ui_menu.h"
#include "window/ui_nav.h"
#include "window/ui_search.h"
#include "window/ui_status.h"

namespace menu_test {

namespace {

class Menus : public SearchFixture {
protected:
    void SetUp() override
    {
        SearchFixture::SetUp();
        set(search_history_enabled, 1);
        search_history_apply_settings();
        std::vector<fake_result> rows = fake_rows({"a.txt", "b.txt", "folder"});
        rows[2].folder = true;
        fake.set_results(rows);
    }
    void TearDown() override
    {
        SearchFixture::TearDown();
        bookmark_list_free(&bookmark_head, &bookmark_tail);
        filter_load();
        search_history_apply_settings();
        _os_keyboard_find_rtl_ltr_proc = saved_layouts_;
    }
    // The items of a bar popup after it opened.
    static std::vector<ProbedMenuItem> open(ui_window *w, int position)
    {
        HMENU popup = GetSubMenu(w->menu, position);
        SendMessageW(w->hwnd, WM_INITMENUPOPUP, (WPARAM)popup, MAKELPARAM(position, 0));
        return MenuProbe::dump(popup);
    }
    static std::vector<UINT> ids(const std::vector<ProbedMenuItem> &items)
    {
        std::vector<UINT> out;
        for (const ProbedMenuItem &i : items) out.push_back(i.id);
        return out;
    }
    static const ProbedMenuItem *find(const std::vector<ProbedMenuItem> &items, UINT id)
    {
        for (const ProbedMenuItem &i : items) {
            if (i.id == id) return &i;
            if (const ProbedMenuItem *inner = find(i.submenu, id)) return inner;
        }
        return nullptr;
    }
    static const ProbedMenuItem *submenu(const std::vector<ProbedMenuItem> &items, const char *text)
    {
        for (const ProbedMenuItem &i : items) {
            if (i.text == text) return &i;
        }
        return nullptr;
    }
    int (*saved_layouts_)(HKL *, HKL *) = _os_keyboard_find_rtl_ltr_proc;
};

}  // namespace

TEST_F(Menus, FileMenuFollowsTheSelectionAndTheShowSettings)
{
    ui_window *w = create_on_fake();
    const std::vector<UINT> bare = {40010, 40014, 40015, 40011, 0, 40012, 0, 40013};
    EXPECT_EQ(bare, ids(open(w, 0)));
    EXPECT_TRUE(find(open(w, 0), 40015)->grayed);

    result_source_select_result(w, 0);
    struct Case {
        const char *what;
        int copy_name, open_path, explore_path;
        bool shift;
        std::vector<UINT> items;
    };
    // Windows version 6 and later: Explore Path hides by default.
    const std::vector<UINT> tail = {0, 41068, 0, 41065, 41004, 41006, 41009, 0, 41064, 0, 40013};
    auto with = [&](std::vector<UINT> head) {
        std::vector<UINT> all = {40010, 40014, 40015, 40011, 0, 40012, 0};
        all.insert(all.end(), head.begin(), head.end());
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    const Case cases[] = {
        {"defaults", 2, 2, 2, false, with({41000, 41003, 41007})},
        {"copy name shown", 1, 2, 2, false, with({41000, 41003, 41011, 41007})},
        {"copy name with shift, no shift", 3, 2, 2, false, with({41000, 41003, 41007})},
        {"copy name with shift, shift", 3, 2, 2, true, with({41000, 41003, 41011, 41007})},
        {"open path hidden", 2, 0, 2, false, with({41000, 41007})},
        {"negative is the default", -1, -1, -1, false, with({41000, 41003, 41007})},
        {"above 3 is the default", 4, 4, 1, false, with({41000, 41003, 41002, 41007})},
    };
    set(run_history_enabled, 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        set(show_copy_name, c.copy_name);
        set(show_open_path, c.open_path);
        set(show_explore_path, c.explore_path);
        ScopedKeyboardState held(c.shift ? std::vector<int>{VK_SHIFT} : std::vector<int>{});
        EXPECT_EQ(c.items, ids(open(w, 0)));
    }

    // Explore only for folders; the allow settings take their items away.
    set(show_explore, 1);
    EXPECT_EQ(nullptr, find(open(w, 0), 41001));
    result_source_deselect_all(w);
    result_source_select_result(w, 2);
    EXPECT_NE(nullptr, find(open(w, 0), 41001));
    set(allow_open, 0);
    set(allow_delete, 0);
    set(allow_rename, 0);
    set(run_history_enabled, 0);
    std::vector<UINT> closed = {40010, 40014, 40015, 40011, 0,     40012, 0,    41007,
                                0,     41065, 41009, 0,     41064, 0,     40013};
    EXPECT_EQ(closed, ids(open(w, 0)));
}

TEST_F(Menus, EditMenuGraysWhatTheSelectionCannotDo)
{
    ui_window *w = create_on_fake();
    std::vector<ProbedMenuItem> items = open(w, 1);
    const std::vector<UINT> all = {40020, 40021, 40022, 0, 40092, 40093, 0, 40023, 40029, 0, 10027};
    EXPECT_EQ(all, ids(items));
    EXPECT_TRUE(find(items, 40020)->grayed);
    EXPECT_TRUE(find(items, 40094)->grayed);
    result_source_select_result(w, 1);
    items = open(w, 1);
    EXPECT_FALSE(find(items, 40020)->grayed);
    EXPECT_FALSE(find(items, 40095)->grayed);
    set(allow_cut, 0);
    set(allow_copy, 0);
    set(allow_paste, 0);
    const std::vector<UINT> none = {0, 40023, 40029};
    EXPECT_EQ(none, ids(open(w, 1)));
}

TEST_F(Menus, ViewMenuMarksTheViewSortHistoryAndOnTop)
{
    ui_window *w = create_on_fake();
    set(run_history_enabled, 0);
    std::vector<ProbedMenuItem> items = open(w, 2);
    EXPECT_TRUE(find(items, 40051)->checked);
    EXPECT_TRUE(find(items, 40051)->radio);
    EXPECT_TRUE(find(items, 40039)->checked);
    EXPECT_TRUE(find(items, 40042)->checked);
    EXPECT_EQ(nullptr, find(items, 41309));  // Run Count hidden without run history
    EXPECT_EQ(nullptr, find(items, 40050));  // one layout, the language's direction
    listview_set_sort(w, UI_COLUMN_SIZE, 0, 0);
    items = open(w, 2);
    EXPECT_TRUE(find(items, 41302)->checked);
    EXPECT_FALSE(find(items, 41300)->checked);
    EXPECT_TRUE(find(items, 40038)->checked);
    EXPECT_FALSE(find(items, 40037)->checked);
    EXPECT_EQ(nullptr, find(items, 46000));

    struct Case {
        int size;
        UINT marked;
    };
    const Case cases[] = {{large_thumbnail_size - 1, 40052},
                          {large_thumbnail_size, 40053},
                          {extra_large_thumbnail_size, 40054}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        w->view = 1;
        w->thumbnail_size = c.size;
        items = open(w, 2);
        for (UINT id : {40051u, 40052u, 40053u, 40054u}) {
            EXPECT_EQ(id == c.marked, find(items, id)->checked) << id;
        }
    }
    w->view = 0;

    for (const char *text : {"one", "two", "three"}) {
        SetWindowTextW(w->search_edit, to_wide(text).c_str());
        ui_search(w, 1, 1, 1, 0);
    }
    ui_go_back(w);
    set(run_history_enabled, 1);
    _os_keyboard_find_rtl_ltr_proc = [](HKL *, HKL *) { return 1; };
    items = open(w, 2);
    EXPECT_NE(nullptr, find(items, 41309));
    EXPECT_NE(nullptr, find(items, 40050));
    ASSERT_NE(nullptr, find(items, 46002));
    EXPECT_EQ("three", find(items, 46000)->text);
    EXPECT_EQ("one", find(items, 46002)->text);
    EXPECT_TRUE(find(items, 46001)->checked);
    EXPECT_FALSE(find(items, 40040)->grayed);
    EXPECT_FALSE(find(items, 40041)->grayed);

    set(search_history_enabled, 0);
    items = open(w, 2);
    EXPECT_EQ(nullptr, find(items, 40040));
    EXPECT_EQ(nullptr, find(items, 46000));
    EXPECT_NE(nullptr, find(items, 40049));
}

TEST_F(Menus, SearchMenuListsFiltersInColumnsAndFolders)
{
    ui_window *w = create_on_fake();
    std::vector<ProbedMenuItem> items = open(w, 3);
    int32_t all_files = filter_get_index(filter_list_find_all_files(filter_head));
    EXPECT_TRUE(find(items, 45000 + all_files)->checked);
    w->match_regex = 1;
    items = open(w, 3);
    EXPECT_TRUE(find(items, 40061)->grayed);
    EXPECT_TRUE(find(items, 40066)->grayed);
    EXPECT_TRUE(find(items, 40063)->checked);
    w->match_regex = 0;

    // 1,200 filters show the first thousand, in columns of ten.
    for (int i = 0; i < 1200; i++) {
        std::string name = "f" + std::to_string(i);
        filter_list_add(&filter_head, &filter_tail, name.c_str(), 0, "", "", 0, 0);
    }
    set(menu_items_per_column, 10);
    ui_set_filter(w, "f3", 0, 0, 0);
    items = open(w, 3);
    int filters = 0;
    for (size_t i = 0; i < items.size(); i++) {
        if (items[i].id >= 45000 && items[i].id < 46000) filters++;
        EXPECT_EQ(i > 0 && i % 10 == 0 && items[i].id >= 45000, items[i].bar_break) << i;
    }
    EXPECT_EQ(1000, filters);
    int32_t f3 = filter_get_index(filter_find("f3"));
    EXPECT_TRUE(find(items, 45000 + f3)->checked);

    // With menu folders a name splits into submenus and keeps its shortcut.
    filter_load();
    search_filter *f = filter_list_add(&filter_head, &filter_tail, "A\\B", 0, "", "", 1, 'M');
    set(menu_folders, 1);
    set(menu_items_per_column, 0);
    items = open(w, 3);
    const ProbedMenuItem *folder = submenu(items, "A");
    ASSERT_NE(nullptr, folder);
    ASSERT_EQ(1u, folder->submenu.size());
    EXPECT_EQ((UINT)(45000 + filter_get_index(f)), folder->submenu[0].id);
    EXPECT_EQ(0u, folder->submenu[0].text.rfind("B", 0));
}

TEST_F(Menus, BookmarksToolsAndHelp)
{
    bookmark_list_add(&bookmark_head, &bookmark_tail, "mark & co", BOOKMARK_HAS_SEARCH, 0, -1, "", "marked",
                      0, "", "", 0, "", 0, 0);
    ui_window *w = create_on_fake();
    std::vector<ProbedMenuItem> items = open(w, 4);
    EXPECT_EQ((std::vector<UINT>{40090, 40091, 0, 44000}), ids(items));
    EXPECT_FALSE(items[3].radio);
    EXPECT_EQ((std::vector<UINT>{40072, 40073, 40076, 0, 40074}), ids(open(w, 5)));
    EXPECT_TRUE(open(w, 5)[1].grayed);
    EXPECT_EQ((std::vector<UINT>{40080, 40084, 40086, 40085, 0, 40081, 40082, 40087, 0, 40083}),
              ids(open(w, 6)));
}

TEST_F(Menus, HighlightedItemsShowTheirHelpText)
{
    bookmark_list_add(&bookmark_head, &bookmark_tail, "m", BOOKMARK_HAS_SEARCH, 0, -1, "",
                      "bookmarked search", 0, "", "", 0, "", 0, 0);
    ui_window *w = create_on_fake();
    SetWindowTextW(w->search_edit, L"remembered");
    ui_search(w, 1, 1, 1, 0);
    int32_t audio = filter_get_index(filter_find("AUDIO"));
    struct Case {
        int item;
        int flags;
        HMENU menu;
        std::string help;  // "" cleared
    };
    const Case cases[] = {
        {41001, 0, nullptr, ui_text(432)},
        {44000, 0, nullptr, "bookmarked search"},
        {45000 + audio, 0, nullptr, filter_find("AUDIO")->search},
        {46000, 0, nullptr, "remembered"},
        {46001, 0, nullptr, ""},
        {0, MF_POPUP, w->menu, ui_text(299)},
        {40060, 0, nullptr, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.item);
        ui_set_status_help_text(w, "stale");
        SendMessageW(w->hwnd, WM_MENUSELECT, MAKEWPARAM(c.item, c.flags), (LPARAM)c.menu);
        EXPECT_EQ(c.help, w->status_help_text ? w->status_help_text : "");
        if (!c.help.empty()) {
            pump();
            EXPECT_EQ(c.help, pane_text(w->status_bar, 0));
        }
    }
    // The texts of a slow search or sort wait while a help text shows.
    for (UINT_PTR timer : {UI_TIMER_QUERYING, UI_TIMER_SORTING}) {
        SCOPED_TRACE(timer);
        SendMessageW(w->hwnd, WM_MENUSELECT, MAKEWPARAM(41001, 0), 0);
        pump();
        w->querying = w->sorting = 1;
        SendMessageW(w->hwnd, WM_TIMER, timer, 0);
        EXPECT_EQ(ui_text(432), pane_text(w->status_bar, 0));
    }
}

TEST_F(Menus, StatusBarPopupAndDoubleClicks)
{
    ui_window *w = create_on_fake();
    // The right-click popup: choosing Match Case (the sixth enabled item) toggles it.
    {
        MenuProbe probe;
        probe.pick(5);
        NMMOUSE click = {};
        click.hdr = {w->status_bar, UI_ID_STATUS_BAR, (UINT)NM_RCLICK};
        SendMessageW(w->hwnd, WM_NOTIFY, UI_ID_STATUS_BAR, (LPARAM)&click);
        ASSERT_TRUE(probe.shown());
        EXPECT_EQ(40014u, probe.items()[0].id);
        EXPECT_TRUE(probe.items()[1].grayed);
    }
    EXPECT_EQ(1, w->match_case);

    // Double clicks switch the pane's option off and search again.
    struct Case {
        const char *what;
        void (*prepare)(ui_window *);
        int pane;
        bool (*check)(ui_window *);
    };
    const Case cases[] = {
        {"case", [](ui_window *x) { x->match_case = 1; }, 1, [](ui_window *x) { return x->match_case == 0; }},
        {"path after case", [](ui_window *x) { x->match_case = x->match_path = 1; }, 2,
         [](ui_window *x) { return x->match_case == 1 && x->match_path == 0; }},
        {"the last pane when none given", [](ui_window *x) { x->match_case = x->match_regex = 1; }, -1,
         [](ui_window *x) { return x->match_case == 1 && x->match_regex == 0; }},
        {"filter", [](ui_window *x) { ui_set_filter(x, "AUDIO", 0, 0, 0); }, 1,
         [](ui_window *x) { return std::string(x->filter_name) == "Corvenlake"; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        w->match_case = w->match_path = w->match_regex = 0;
        c.prepare(w);
        ui_update_status_bar_panes(w);
        fake.clear_log();
        NMMOUSE click = {};
        click.hdr = {w->status_bar, UI_ID_STATUS_BAR, (UINT)NM_DBLCLK};
        click.dwItemSpec = (DWORD_PTR)(LONG_PTR)c.pane;
        EXPECT_EQ(1, SendMessageW(w->hwnd, WM_NOTIFY, UI_ID_STATUS_BAR, (LPARAM)&click));
        EXPECT_TRUE(c.check(w));
        EXPECT_EQ(1u, searches().size());
    }
}

TEST_F(Menus, BarsPopupFromTheKeyboardOpensAtTheCorner)
{
    ui_window *w = create_on_fake();
    bool shown_before = w->filter_combo != nullptr;
    MenuProbe probe;
    probe.pick(1);
    SendMessageW(w->hwnd, WM_CONTEXTMENU, (WPARAM)w->hwnd, MAKELPARAM(-1, -1));
    ASSERT_TRUE(probe.shown());
    EXPECT_EQ((std::vector<UINT>{40035, 40055}), probe.ids());
    EXPECT_EQ(shown_before, probe.items()[0].checked);
    EXPECT_NE(shown_before, w->filter_combo != nullptr);
}

// Wine ends an open menu when the X focus goes to another program's window: it sends the foreground
// window WM_CANCELMODE, whose default handling ends the menu. The tests share one display, so a
// probe's pick must survive that cancel reaching the popup's owner while the menu is open.
HHOOK focus_loss_hook;
HWND focus_loss_target;
int focus_loss_sent;

LRESULT CALLBACK lose_focus_once(int code, WPARAM wparam, LPARAM lparam)
{
    // The second call of the menu loop comes after the probe saw the menu and posted its keys.
    if (code == MSGF_MENU && ++focus_loss_sent == 2) SendMessageW(focus_loss_target, WM_CANCELMODE, 0, 0);
    return CallNextHookEx(focus_loss_hook, code, wparam, lparam);
}

TEST_F(Menus, AProbesPickSurvivesAFocusLossWhileItsMenuIsOpen)
{
    ui_window *w = create_on_fake();
    bool shown_before = w->filter_combo != nullptr;
    MenuProbe probe;
    probe.pick(1);
    // Hooks are called newest first: this one runs before the probe's.
    focus_loss_target = w->hwnd;
    focus_loss_sent = 0;
    focus_loss_hook = SetWindowsHookExW(WH_MSGFILTER, lose_focus_once, nullptr, GetCurrentThreadId());
    SendMessageW(w->hwnd, WM_CONTEXTMENU, (WPARAM)w->hwnd, MAKELPARAM(-1, -1));
    UnhookWindowsHookEx(focus_loss_hook);
    ASSERT_TRUE(probe.shown());
    EXPECT_GE(focus_loss_sent, 2);
    EXPECT_NE(shown_before, w->filter_combo != nullptr);
}

}  // namespace menu_test
