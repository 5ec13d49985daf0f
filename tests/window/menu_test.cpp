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
#include "services/command_ids.h"

namespace menu_test {

namespace {

// Every test creates a window on a fake result source, lets it build a menu and compares the items
// or the window's state afterwards with what is expected. Popups of the menu bar are never put on
// screen: open sends the message that comes before a popup is shown, and MenuProbe copies the
// items for ids, find and submenu to look through. Context popups run a modal loop inside
// SendMessage, so there a MenuProbe must be armed with its pick before the message goes out.
// Bookmarks, filters and the keyboard layout function are shared by the whole process, so TearDown
// puts them back after the base fixture has finished.
class Menus : public SearchFixture {
protected:
    void SetUp() override
    {
        SearchFixture::SetUp();
        set(search_history_enabled, 1);
        search_history_apply_settings();
        // Rows 0 and 1 are files and row 2 is a folder. Tests select by these indexes, so a new
        // row belongs at the end.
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
        // Sending WM_INITMENUPOPUP by hand makes the window fill the popup as if the user had
        // opened it. The low word of the last argument is the popup's place in the bar, and the
        // high word 0 says that it is not the system menu. The dump is a snapshot, so open has to
        // be called again after any change of settings or selection.
        HMENU popup = GetSubMenu(w->menu, position);
        SendMessageW(w->hwnd, WM_INITMENUPOPUP, (WPARAM)popup, MAKELPARAM(position, 0));
        return MenuProbe::dump(popup);
    }
    // Lists the top level only, in menu order. Separators come out as 0, which lets the expected
    // lists check the grouping as well as the commands.
    static std::vector<UINT> ids(const std::vector<ProbedMenuItem> &items)
    {
        std::vector<UINT> out;
        for (const ProbedMenuItem &i : items) out.push_back(i.id);
        return out;
    }
    // Searches depth first, looking at an item before its submenu, and returns null when the id is
    // nowhere in the tree. The pointer leads into the vector passed in: with a temporary from open
    // it is good only until the end of that statement, and assigning a new dump to the vector ends
    // it too.
    static const ProbedMenuItem *find(const std::vector<ProbedMenuItem> &items, UINT id)
    {
        for (const ProbedMenuItem &i : items) {
            if (i.id == id) return &i;
            if (const ProbedMenuItem *inner = find(i.submenu, id)) return inner;
        }
        return nullptr;
    }
    // Compares the whole text and only at the top level, so a shortcut or ampersand in the item's
    // text would prevent a match.
    static const ProbedMenuItem *submenu(const std::vector<ProbedMenuItem> &items, const char *text)
    {
        for (const ProbedMenuItem &i : items) {
            if (i.text == text) return &i;
        }
        return nullptr;
    }
    // Initialised when the fixture is constructed, before a test body can replace the function, so
    // TearDown has the real one to restore.
    int (*saved_layouts_)(HKL *, HKL *) = _os_keyboard_find_rtl_ltr_proc;
};

}  // namespace

TEST_F(Menus, FileMenuFollowsTheSelectionAndTheShowSettings)
{
    ui_window *w = create_on_fake();
    // With nothing selected the popup holds only the window and file list commands, Export and
    // Exit.
    const std::vector<UINT> bare = {CMD_NEW_SEARCH_WINDOW,
                                    CMD_OPEN_FILE_LIST,
                                    CMD_CLOSE_FILE_LIST,
                                    CMD_CLOSE,
                                    0,
                                    CMD_EXPORT,
                                    0,
                                    CMD_EXIT};
    EXPECT_EQ(bare, ids(open(w, 0)));
    EXPECT_TRUE(find(open(w, 0), CMD_CLOSE_FILE_LIST)->grayed);

    // From here on a file is selected, which brings in the result commands between Export and
    // Exit.
    result_source_select_result(w, 0);
    struct Case {
        const char *what;
        int copy_name, open_path, explore_path;
        bool shift;
        std::vector<UINT> items;
    };
    // Windows version 6 and later: Explore Path hides by default.
    const std::vector<UINT> tail = {
        0,          CMD_SET_RUN_COUNT, 0, CMD_CREATE_SHORTCUT,           CMD_DELETE,
        CMD_RENAME, CMD_PROPERTIES,    0, CMD_READ_EXTENDED_INFORMATION, 0,
        CMD_EXIT};
    // Builds a full expected menu from the part that varies: 7 fixed ids, then the case's own,
    // then the 11 of the tail. The defaults case has 3 of its own and so expects 21 ids.
    auto with = [&](std::vector<UINT> head) {
        std::vector<UINT> all = {
            CMD_NEW_SEARCH_WINDOW, CMD_OPEN_FILE_LIST, CMD_CLOSE_FILE_LIST, CMD_CLOSE, 0, CMD_EXPORT, 0};
        all.insert(all.end(), head.begin(), head.end());
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    const Case cases[] = {
        {"defaults", 2, 2, 2, false, with({CMD_OPEN, CMD_OPEN_PATH, CMD_COPY_FULL_NAME_TO_CLIPBOARD})},
        {"copy name shown", 1, 2, 2, false,
         with({CMD_OPEN, CMD_OPEN_PATH, CMD_COPY_NAME_TO_CLIPBOARD, CMD_COPY_FULL_NAME_TO_CLIPBOARD})},
        {"copy name with shift, no shift", 3, 2, 2, false,
         with({CMD_OPEN, CMD_OPEN_PATH, CMD_COPY_FULL_NAME_TO_CLIPBOARD})},
        {"copy name with shift, shift", 3, 2, 2, true,
         with({CMD_OPEN, CMD_OPEN_PATH, CMD_COPY_NAME_TO_CLIPBOARD, CMD_COPY_FULL_NAME_TO_CLIPBOARD})},
        {"open path hidden", 2, 0, 2, false, with({CMD_OPEN, CMD_COPY_FULL_NAME_TO_CLIPBOARD})},
        {"negative is the default", -1, -1, -1, false,
         with({CMD_OPEN, CMD_OPEN_PATH, CMD_COPY_FULL_NAME_TO_CLIPBOARD})},
        {"above 3 is the default", 4, 4, 1, false,
         with({CMD_OPEN, CMD_OPEN_PATH, CMD_EXPLORE_PATH, CMD_COPY_FULL_NAME_TO_CLIPBOARD})},
    };
    set(run_history_enabled, 1);
    // Read together, the cases give the meaning of a show setting: 0 hides the item, 1 shows it, 3
    // shows it only while Shift is down, and 2 leaves it to the default. Values below 0 or above 3
    // also fall back to the default, which is shown for Open Path and hidden for Copy Name and
    // Explore Path.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        set(show_copy_name, c.copy_name);
        set(show_open_path, c.open_path);
        set(show_explore_path, c.explore_path);
        // The keys must be in place before open, because the popup looks at Shift while it is
        // being filled. The object lives for one pass of the loop, so a case does not hand its
        // Shift on to the next.
        ScopedKeyboardState held(c.shift ? std::vector<int>{VK_SHIFT} : std::vector<int>{});
        EXPECT_EQ(c.items, ids(open(w, 0)));
    }

    // Explore only for folders; the allow settings take their items away.
    set(show_explore, 1);
    // The selection is still the file in row 0, so turning the setting on is not enough to bring
    // Explore in.
    EXPECT_EQ(nullptr, find(open(w, 0), CMD_EXPLORE));
    // The file is deselected first so that the folder is the only selected result.
    result_source_deselect_all(w);
    result_source_select_result(w, 2);
    EXPECT_NE(nullptr, find(open(w, 0), CMD_EXPLORE));
    set(allow_open, 0);
    set(allow_delete, 0);
    set(allow_rename, 0);
    set(run_history_enabled, 0);
    // The last case left Explore Path switched on, so this list also shows that allow_open at 0
    // removes Open, Explore, Open Path and Explore Path together. Set Run Count disappears with
    // its separator once run history is off, while copying the full name and creating a shortcut
    // depend on none of the four settings.
    std::vector<UINT> closed = {CMD_NEW_SEARCH_WINDOW,
                                CMD_OPEN_FILE_LIST,
                                CMD_CLOSE_FILE_LIST,
                                CMD_CLOSE,
                                0,
                                CMD_EXPORT,
                                0,
                                CMD_COPY_FULL_NAME_TO_CLIPBOARD,
                                0,
                                CMD_CREATE_SHORTCUT,
                                CMD_PROPERTIES,
                                0,
                                CMD_READ_EXTENDED_INFORMATION,
                                0,
                                CMD_EXIT};
    EXPECT_EQ(closed, ids(open(w, 0)));
}

TEST_F(Menus, EditMenuGraysWhatTheSelectionCannotDo)
{
    ui_window *w = create_on_fake();
    std::vector<ProbedMenuItem> items = open(w, 1);
    // The advanced copy and move commands are absent from this top-level list although the test
    // looks them up below: find reaches them inside a submenu.
    const std::vector<UINT> all = {CMD_CUT,
                                   CMD_COPY,
                                   CMD_PASTE,
                                   0,
                                   CMD_COPY_TO_FOLDER,
                                   CMD_MOVE_TO_FOLDER,
                                   0,
                                   CMD_SELECT_ALL,
                                   CMD_INVERT_SELECTION,
                                   0,
                                   10027};
    EXPECT_EQ(all, ids(items));
    // Without a selection the commands stay in the menu and are only grayed. They leave it when a
    // setting forbids them, as the end of the test shows.
    EXPECT_TRUE(find(items, CMD_CUT)->grayed);
    EXPECT_TRUE(find(items, CMD_ADVANCED_COPY_TO_FOLDER)->grayed);
    result_source_select_result(w, 1);
    items = open(w, 1);
    EXPECT_FALSE(find(items, CMD_CUT)->grayed);
    EXPECT_FALSE(find(items, CMD_ADVANCED_MOVE_TO_FOLDER)->grayed);
    set(allow_cut, 0);
    set(allow_copy, 0);
    set(allow_paste, 0);
    // One separator remains, ahead of Select All, even though nothing is left above it.
    const std::vector<UINT> none = {0, CMD_SELECT_ALL, CMD_INVERT_SELECTION};
    EXPECT_EQ(none, ids(open(w, 1)));
}

TEST_F(Menus, ViewMenuMarksTheViewSortHistoryAndOnTop)
{
    ui_window *w = create_on_fake();
    set(run_history_enabled, 0);
    std::vector<ProbedMenuItem> items = open(w, 2);
    EXPECT_TRUE(find(items, CMD_VIEW_DETAILS)->checked);
    EXPECT_TRUE(find(items, CMD_VIEW_DETAILS)->radio);
    EXPECT_TRUE(find(items, CMD_VIEW_STATUS_BAR)->checked);
    EXPECT_TRUE(find(items, CMD_ON_TOP_NEVER)->checked);
    EXPECT_EQ(nullptr, find(items, CMD_SORT_BY_RUN_COUNT));  // Run Count hidden without run history
    EXPECT_EQ(nullptr, find(items, CMD_TOGGLE_DIRECTION));   // one layout, the language's direction
    // The third argument 0 asks for descending order, as the marks checked below show. Sort column
    // and direction are marked independently, so one popup carries a mark for each.
    listview_set_sort(w, UI_COLUMN_SIZE, 0, 0);
    items = open(w, 2);
    EXPECT_TRUE(find(items, CMD_SORT_BY_SIZE)->checked);
    EXPECT_FALSE(find(items, CMD_SORT_BY_NAME)->checked);
    EXPECT_TRUE(find(items, CMD_SORT_BY_DESCENDING)->checked);
    EXPECT_FALSE(find(items, CMD_SORT_BY_ASCENDING)->checked);
    // No search has been made yet, so there is no history entry to list.
    EXPECT_EQ(nullptr, find(items, CMD_HISTORY_FIRST));

    struct Case {
        int size;
        UINT marked;
    };
    // The sizes sit on the boundaries: one below large still counts as medium, while exactly large
    // and exactly extra large already belong to the bigger view.
    const Case cases[] = {{large_thumbnail_size - 1, CMD_VIEW_MEDIUM_THUMBNAILS},
                          {large_thumbnail_size, CMD_VIEW_LARGE_THUMBNAILS},
                          {extra_large_thumbnail_size, CMD_VIEW_EXTRA_LARGE_THUMBNAILS}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        w->view = 1;
        w->thumbnail_size = c.size;
        items = open(w, 2);
        // All four view ids are checked for each size, so a mark left behind on another view fails
        // as well as a missing one.
        for (UINT id : {40051u, 40052u, 40053u, 40054u}) {
            EXPECT_EQ(id == c.marked, find(items, id)->checked) << id;
        }
    }
    // Back to the view the window started with, as the rest of the test is about history.
    w->view = 0;

    // Three searches followed by one step back leave the window on "two". The menu lists the
    // newest first, so "three" is entry 0, "two" is entry 1 and has the mark, and "one" is entry
    // 2. Standing in the middle is also what enables both Go Back and Go Forward.
    for (const char *text : {"one", "two", "three"}) {
        SetWindowTextW(w->search_edit, to_wide(text).c_str());
        ui_search(w, 1, 1, 1, 0);
    }
    ui_go_back(w);
    set(run_history_enabled, 1);
    // Stands in for the system's lookup of a left-to-right and a right-to-left layout and reports
    // success, so the direction command appears whatever layouts the machine has. TearDown
    // restores the real function.
    _os_keyboard_find_rtl_ltr_proc = [](HKL *, HKL *) { return 1; };
    items = open(w, 2);
    EXPECT_NE(nullptr, find(items, CMD_SORT_BY_RUN_COUNT));
    EXPECT_NE(nullptr, find(items, CMD_TOGGLE_DIRECTION));
    // An assertion rather than an expectation, because the lines below read through the pointers
    // of the history entries.
    ASSERT_NE(nullptr, find(items, CMD_HISTORY_FIRST + 2));
    EXPECT_EQ("three", find(items, CMD_HISTORY_FIRST)->text);
    EXPECT_EQ("one", find(items, CMD_HISTORY_FIRST + 2)->text);
    EXPECT_TRUE(find(items, CMD_HISTORY_FIRST + 1)->checked);
    EXPECT_FALSE(find(items, CMD_GO_BACK)->grayed);
    EXPECT_FALSE(find(items, CMD_GO_FORWARD)->grayed);

    set(search_history_enabled, 0);
    // Turning history off removes the entries and Go Back even though searches have been made. Go
    // Home does not depend on history and stays.
    items = open(w, 2);
    EXPECT_EQ(nullptr, find(items, CMD_GO_BACK));
    EXPECT_EQ(nullptr, find(items, CMD_HISTORY_FIRST));
    EXPECT_NE(nullptr, find(items, CMD_GO_HOME));
}

TEST_F(Menus, SearchMenuListsFiltersInColumnsAndFolders)
{
    ui_window *w = create_on_fake();
    std::vector<ProbedMenuItem> items = open(w, 3);
    int32_t all_files = filter_get_index(filter_list_find_all_files(filter_head));
    // Filter commands are numbered from CMD_FILTER_FIRST by the filter's index in the list, so the
    // expected id is calculated rather than written down.
    EXPECT_TRUE(find(items, CMD_FILTER_FIRST + all_files)->checked);
    w->match_regex = 1;
    items = open(w, 3);
    // Regex mode grays the options that do not apply to it, and its own item is marked.
    EXPECT_TRUE(find(items, CMD_MATCH_WHOLE_WORD)->grayed);
    EXPECT_TRUE(find(items, CMD_MATCH_DIACRITICS)->grayed);
    EXPECT_TRUE(find(items, CMD_ENABLE_REGEX)->checked);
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
        // Filter ids lie between CMD_FILTER_FIRST and CMD_HISTORY_FIRST, so this range counts the
        // filters and leaves out the fixed items above them.
        if (items[i].id >= CMD_FILTER_FIRST && items[i].id < CMD_HISTORY_FIRST) filters++;
        // A column starts at every tenth item counted from the top of the popup, fixed items
        // included, but only where that item is a filter. Index 20 starts a column if a filter
        // stands there, while index 0 and a fixed item at index 10 do not.
        EXPECT_EQ(i > 0 && i % 10 == 0 && items[i].id >= CMD_FILTER_FIRST, items[i].bar_break) << i;
    }
    EXPECT_EQ(1000, filters);
    // The current filter has to be among the first thousand, or the popup would have no item to
    // mark.
    int32_t f3 = filter_get_index(filter_find("f3"));
    EXPECT_TRUE(find(items, CMD_FILTER_FIRST + f3)->checked);

    // With menu folders a name splits into submenus and keeps its shortcut.
    filter_load();
    search_filter *f = filter_list_add(&filter_head, &filter_tail, "A\\B", 0, "", "", 1, 'M');
    set(menu_folders, 1);
    set(menu_items_per_column, 0);
    items = open(w, 3);
    // The backslash in the name A\B separates folder from item, so "A" becomes a submenu that
    // holds a single item, "B".
    const ProbedMenuItem *folder = submenu(items, "A");
    ASSERT_NE(nullptr, folder);
    ASSERT_EQ(1u, folder->submenu.size());
    // The id still comes from the filter's index in the list, not from its place within the
    // folder, so the command handler needs no knowledge of folders.
    EXPECT_EQ((UINT)(CMD_FILTER_FIRST + filter_get_index(f)), folder->submenu[0].id);
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix. The shortcut may follow the name in the item's text.
    EXPECT_EQ(0u, folder->submenu[0].text.rfind("B", 0));
}

TEST_F(Menus, BookmarksToolsAndHelp)
{
    // Added before the window exists; the popup picks it up from the shared list when it opens.
    bookmark_list_add(&bookmark_head, &bookmark_tail, "mark & co", BOOKMARK_HAS_SEARCH, 0, -1, "", "marked",
                      0, "", "", 0, "", 0, 0);
    ui_window *w = create_on_fake();
    std::vector<ProbedMenuItem> items = open(w, 4);
    EXPECT_EQ((std::vector<UINT>{CMD_ADD_TO_BOOKMARKS, CMD_ORGANIZE_BOOKMARKS, 0, CMD_BOOKMARK_FIRST}),
              ids(items));
    // Item 3 is the bookmark itself, after the two commands and the separator.
    EXPECT_FALSE(items[3].radio);
    EXPECT_EQ((std::vector<UINT>{CMD_CONNECT_TO_CTP_SERVER, CMD_DISCONNECT_FROM_CTP_SERVER,
                                 CMD_FILE_LIST_EDITOR, 0, CMD_OPTIONS}),
              ids(open(w, 5)));
    // Item 1 is the disconnect command, grayed because the test has made no connection.
    EXPECT_TRUE(open(w, 5)[1].grayed);
    EXPECT_EQ((std::vector<UINT>{CMD_HELP, CMD_SEARCH_SYNTAX, CMD_REGEX_SYNTAX, CMD_COMMAND_LINE_OPTIONS, 0,
                                 CMD_WEBSITE, CMD_CHECK_FOR_UPDATES, CMD_DONATE, 0, CMD_ABOUT}),
              ids(open(w, 6)));
}

TEST_F(Menus, HighlightedItemsShowTheirHelpText)
{
    bookmark_list_add(&bookmark_head, &bookmark_tail, "m", BOOKMARK_HAS_SEARCH, 0, -1, "",
                      "bookmarked search", 0, "", "", 0, "", 0, 0);
    ui_window *w = create_on_fake();
    // This search becomes the only history entry. The first history id therefore has a help text
    // and the one after it has none.
    SetWindowTextW(w->search_edit, L"remembered");
    ui_search(w, 1, 1, 1, 0);
    int32_t audio = filter_get_index(filter_find("AUDIO"));
    struct Case {
        int item;
        int flags;
        HMENU menu;
        std::string help;  // "" cleared
    };
    // For a command the low word carries its id. With MF_POPUP it is the position of a submenu in
    // the menu passed along, so 0 with the window's menu means the first popup of the bar.
    const Case cases[] = {
        {CMD_EXPLORE, 0, nullptr, ui_text(432)},
        {CMD_BOOKMARK_FIRST, 0, nullptr, "bookmarked search"},
        {CMD_FILTER_FIRST + audio, 0, nullptr, filter_find("AUDIO")->search},
        {CMD_HISTORY_FIRST, 0, nullptr, "remembered"},
        {CMD_HISTORY_FIRST + 1, 0, nullptr, ""},
        {0, MF_POPUP, w->menu, ui_text(299)},
        {CMD_MATCH_CASE, 0, nullptr, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.item);
        // An old text is put in first, so the cases that expect an empty one prove that it was
        // cleared and not merely never set.
        ui_set_status_help_text(w, "stale");
        SendMessageW(w->hwnd, WM_MENUSELECT, MAKEWPARAM(c.item, c.flags), (LPARAM)c.menu);
        EXPECT_EQ(c.help, w->status_help_text ? w->status_help_text : "");
        if (!c.help.empty()) {
            // The messages still waiting are handled before the pane is read, because the text
            // reaches the status bar later than the field.
            pump();
            EXPECT_EQ(c.help, pane_text(w->status_bar, 0));
        }
    }
    // The texts of a slow search or sort wait while a help text shows.
    for (UINT_PTR timer : {UI_TIMER_QUERYING, UI_TIMER_SORTING}) {
        SCOPED_TRACE(timer);
        SendMessageW(w->hwnd, WM_MENUSELECT, MAKEWPARAM(CMD_EXPLORE, 0), 0);
        pump();
        // Both flags are set for either timer, so the handler would have a reason to write its own
        // text. The pane must keep the help text of the highlighted item.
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
        // The probe has to exist and know its pick before the notification is sent, since
        // SendMessage returns only after the popup has closed. The block ends its life before the
        // double clicks start.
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
    // The panes follow the options that are on, after pane 0: with case and path on, case is pane
    // 1 and path is pane 2. Pane -1 stands for a click beyond the panes and acts on the last one,
    // so with case and regex on it is regex that goes off and case that stays.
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
        // The cases write the window's fields directly, so the panes must be rebuilt before a pane
        // number means anything.
        ui_update_status_bar_panes(w);
        // Cleared after the preparation, so that the count below sees only the search caused by
        // the double click.
        fake.clear_log();
        NMMOUSE click = {};
        click.hdr = {w->status_bar, UI_ID_STATUS_BAR, (UINT)NM_DBLCLK};
        // The cast through a signed type widens -1 to all one bits, the value a status bar sends
        // when the click hit no pane.
        click.dwItemSpec = (DWORD_PTR)(LONG_PTR)c.pane;
        EXPECT_EQ(1, SendMessageW(w->hwnd, WM_NOTIFY, UI_ID_STATUS_BAR, (LPARAM)&click));
        EXPECT_TRUE(c.check(w));
        EXPECT_EQ(1u, searches().size());
    }
}

TEST_F(Menus, BarsPopupFromTheKeyboardOpensAtTheCorner)
{
    ui_window *w = create_on_fake();
    // The filter combo exists only while the filters bar is shown, so its pointer serves as the
    // bar's state before and after.
    bool shown_before = w->filter_combo != nullptr;
    MenuProbe probe;
    probe.pick(1);
    // The position -1, -1 is how Windows marks a context menu asked for from the keyboard, when
    // there is no mouse point to open at.
    SendMessageW(w->hwnd, WM_CONTEXTMENU, (WPARAM)w->hwnd, MAKELPARAM(-1, -1));
    ASSERT_TRUE(probe.shown());
    EXPECT_EQ((std::vector<UINT>{CMD_VIEW_FILTERS, CMD_VIEW_PREVIEW}), probe.ids());
    EXPECT_EQ(shown_before, probe.items()[0].checked);
    EXPECT_NE(shown_before, w->filter_combo != nullptr);
}

// Wine ends an open menu when the X focus goes to another program's window: it sends the foreground
// window WM_CANCELMODE, whose default handling ends the menu. The tests share one display, so a
// probe's pick must survive that cancel reaching the popup's owner while the menu is open.
HHOOK focus_loss_hook;
HWND focus_loss_target;
// Counts the menu messages the hook has seen. The test sets it to 0 before use and checks it
// afterwards.
int focus_loss_sent;

// The counter goes up only for messages of a menu loop, since the first condition is tested first.
// Comparing with exactly 2 sends the cancel once, however many messages follow, and the call is
// always passed on so that the probe's own hook keeps working.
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
    // Installed after the probe was armed, as the order of installation decides which hook runs
    // first. It is limited to this thread, the one that runs the menu loop.
    focus_loss_hook = SetWindowsHookExW(WH_MSGFILTER, lose_focus_once, nullptr, GetCurrentThreadId());
    SendMessageW(w->hwnd, WM_CONTEXTMENU, (WPARAM)w->hwnd, MAKELPARAM(-1, -1));
    // Removed before the first assertion, because a failing ASSERT leaves the function at once and
    // would leave the hook in place for later tests.
    UnhookWindowsHookEx(focus_loss_hook);
    ASSERT_TRUE(probe.shown());
    // Proves that the cancel was really sent; without this the test could pass with the menu
    // undisturbed.
    EXPECT_GE(focus_loss_sent, 2);
    EXPECT_NE(shown_before, w->filter_combo != nullptr);
}

}  // namespace menu_test
