// The File List Editor's window over real windows: its controls, the list's keys and selection,
// the status bar and menu help, the file commands through the common-dialog seam and the message
// box recorder, and closing one or every editor.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstring>
#include <string>
#include <vector>

#include "services/config.h"
#include "services/config_keys.h"
#include "services/config_lists.h"
#include "base/mem.h"
#include "base/output_file.h"
#include "base/paths_internal.h"
#include "base/ui_text.h"
#include "dialogs/editor.h"
#include "dialogs/editor_internal.h"
#include "dialogs/editor_test_util.h"
#include "dialogs/editor_window_fixture.h"
#include "os/os_file_internal.h"
#include "os/os_init.h"
#include "os/os_settings.h"
#include "support/common_dialog_recorder.h"
#include "support/harness.h"
#include "support/keyboard_state.h"
#include "support/menu_probe.h"
#include "support/message_box_recorder.h"
#include "support/scoped_value.h"

namespace editor_window_test {

namespace {

TEST_F(EditorWindow, OpensWithItsControlsTitleStatusAndGrayedEditItems)
{
    // The theme query is replaced so that the client edge checked at the end does not depend on
    // the machine's theme. The lambda captures nothing and therefore converts to the plain
    // function pointer that the entry holds.
    auto no = []() -> BOOL WINAPI { return FALSE; };
    EntryOverride<BOOL(WINAPI *)()> unthemed(os_IsAppThemed, no);
    for (int dpi : {96, 144}) {
        SCOPED_TRACE(dpi);
        // The DPI must be in place before the editor opens, because the column widths are scaled
        // when its header is made.
        ScopedValue<int32_t> dx(os_dpi_x, dpi), dy(os_dpi_y, dpi);
        std::string path = files_.file("x.cfl");
        write_cfl(path, {"C:\\a.txt", "C:\\b.txt", "C:\\c"});
        editor *e = open(path.c_str());
        ASSERT_NE(nullptr, e);
        EXPECT_EQ("Corvenlake_EDITOR", class_of(e->hwnd));
        EXPECT_EQ("Corvenlake_UI_EDITOR_LISTVIEW", class_of(e->list));
        EXPECT_EQ(10005, GetDlgCtrlID(e->list));
        EXPECT_EQ("SysHeader32", class_of(e->header));
        EXPECT_EQ(10004, GetDlgCtrlID(e->header));
        EXPECT_EQ(e->list, GetParent(e->header));
        EXPECT_EQ("x.cfl - Corvenlake File List Editor", window_text(e->hwnd));
        EXPECT_EQ("3 objects", status_text(e));
        // Nothing is selected yet, so Remove (10200) is grayed along with 10204, while adding a
        // folder (10202) needs no selection and stays enabled.
        EXPECT_EQ((UINT)MF_GRAYED, menu_state(e, 10200));
        EXPECT_EQ((UINT)MF_GRAYED, menu_state(e, 10204));
        EXPECT_EQ(0u, menu_state(e, 10202));

        struct Column {
            const char *text;
            int width;
            int format;
        };
        const Column columns[] = {{"Filename", 455, HDF_LEFT},      {"Size", 96, HDF_RIGHT},
                                  {"Extension", 60, HDF_LEFT},      {"Type", 120, HDF_LEFT},
                                  {"Date Modified", 120, HDF_LEFT}, {"Date Created", 120, HDF_LEFT},
                                  {"Attributes", 60, HDF_LEFT}};
        ASSERT_EQ(7, (int)SendMessageW(e->header, HDM_GETITEMCOUNT, 0, 0));
        for (int k = 0; k < 7; k++) {
            wchar_t text[64] = {};
            HDITEMW item = {};
            item.mask = HDI_TEXT | HDI_WIDTH | HDI_FORMAT;
            item.pszText = text;
            item.cchTextMax = 64;
            SendMessageW(e->header, HDM_GETITEMW, (WPARAM)k, (LPARAM)&item);
            EXPECT_EQ(columns[k].text, to_utf8(text));
            // The table holds widths at 96 DPI. Multiplying before dividing keeps the fraction
            // until the end: at 144 DPI, 455 becomes 65520 / 96, cut down to 682.
            EXPECT_EQ(columns[k].width * dpi / 96, item.cxy);
            // The mask leaves just the alignment bits, so other format flags of the header item do
            // not disturb the comparison.
            EXPECT_EQ(columns[k].format, item.fmt & HDF_JUSTIFYMASK);
        }
        EXPECT_TRUE(GetWindowLongW(e->list, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
        // The editor goes before the DPI values are restored, and the next pass builds a new
        // window at its own DPI.
        ASSERT_EQ(1, editor_close_all());
    }
}

TEST_F(EditorWindow, HeaderHeightThemeAndReadingDirection)
{
    {
        ScopedValue<int32_t> high(header_high, 40);
        editor *e = open();
        RECT rc;
        GetWindowRect(e->header, &rc);
        EXPECT_EQ(40, rc.bottom - rc.top);
        // The y position counts from the top of the list, header included. With a header of 40
        // pixels, 39 is its last line and belongs to no row, and 40 is the first line of row 0.
        EXPECT_EQ(-1, _editor_list_row_from_y(e, 39));
        EXPECT_EQ(0, _editor_list_row_from_y(e, 40));
        ASSERT_EQ(1, editor_close_all());
    }
    {
        auto yes = []() -> BOOL WINAPI { return TRUE; };
        // Both queries answer yes here, since an application can support themes while none is
        // active. The list must then drop the client edge that it has without a theme.
        EntryOverride<BOOL(WINAPI *)()> themed(os_IsAppThemed, yes), active(os_IsThemeActive, yes);
        editor *e = open();
        EXPECT_FALSE(GetWindowLongW(e->list, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
        ASSERT_EQ(1, editor_close_all());
    }
    {
        // The direction is switched on before opening, and the frame, list, header and status bar
        // are each checked because mirroring is a style of the single window.
        ScopedValue<uint8_t> rtl(ui_text_rtl, 1);
        editor *e = open();
        for (HWND w : {e->hwnd, e->list, e->header, e->status})
            EXPECT_TRUE(GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) << class_of(w);
        ASSERT_EQ(1, editor_close_all());
    }
}

TEST_F(EditorWindow, StartRectangleComesFromTheSettingsOrTheDefaultClientSize)
{
    RECT rc;
    // The result 1 tells that a saved size was used. The fixture saves position 10, 10 and size
    // 800 by 600, which gives right 810 and bottom 610.
    EXPECT_EQ(1, _editor_start_rect(&rc));
    EXPECT_EQ((std::vector<LONG>{10, 10, 810, 610}),
              (std::vector<LONG>{rc.left, rc.top, rc.right, rc.bottom}));

    // Off every monitor: moved onto the work area with its size.
    editor_x = -5000;
    editor_y = -5000;
    EXPECT_EQ(1, _editor_start_rect(&rc));
    EXPECT_EQ(800, rc.right - rc.left);
    EXPECT_EQ(600, rc.bottom - rc.top);
    EXPECT_GE(rc.left, 0);
    EXPECT_GE(rc.top, 0);

    // A saved width of 0 means that there is no saved size, and the result changes to 0.
    editor_wide = 0;
    EXPECT_EQ(0, _editor_start_rect(&rc));
    // 1031 is the sum of the seven column widths at 96 DPI: 455 + 96 + 60 + 120 + 120 + 120 + 60.
    // The scroll bar's width is added so that the columns still fit beside it. The height is three
    // quarters of the width, so 1048 gives 786.
    int client_width = GetSystemMetrics(SM_CXVSCROLL) + 1031;
    RECT expect = {0, 0, client_width, client_width * 3 / 4};
    // The size computed so far is the client area. This adds the frame, the caption and, through
    // the last argument, one line of menu.
    AdjustWindowRect(&expect, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, TRUE);
    EXPECT_EQ(expect.right - expect.left, rc.right - rc.left);
    EXPECT_EQ(expect.bottom - expect.top, rc.bottom - rc.top);
    // Holds where a vertical scroll bar is 17 pixels wide, which pins the metrics of the test
    // screen.
    EXPECT_EQ(1048, client_width);

    // The saved size is put back so that the maximized flag is tried together with a valid
    // rectangle.
    editor_wide = 800;
    editor_maximized = 1;
    editor *e = open();
    EXPECT_TRUE(IsZoomed(e->hwnd));
}

// The first size is scaled from the column widths: at 96 DPI it is already wider than a
// 1024-pixel screen. First or saved, the window takes no more than the work area.
TEST_F(EditorWindow, FirstAndSavedWindowsFitTheWorkArea)
{
    RECT work;
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    const LONG work_w = work.right - work.left, work_h = work.bottom - work.top;
    struct Case {
        const char *name;
        int dpi;
        int32_t x, y, wide, high;  // wide 0: no saved size
    };
    // The third case is too large in both directions and also starts 40 and 30 pixels inside the
    // work area, so it must be both cut down and moved back. The last one fits and must keep its
    // 500 by 400.
    const Case cases[] = {
        {"first at 96 DPI", 96, 0, 0, 0, 0},
        {"first at 144 DPI", 144, 0, 0, 0, 0},
        {"saved larger than the screen", 96, work.left + 40, work.top + 30, work_w + 300, work_h + 200},
        {"saved within the screen", 96, work.left + 40, work.top + 30, 500, 400},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedDpi dpi(c.dpi);
        editor_x = c.x;
        editor_y = c.y;
        editor_wide = c.wide;
        editor_high = c.high;
        RECT asked;
        // The size asked for is taken before the window exists, under the same DPI and settings,
        // and serves below as the measure for what the window got.
        _editor_start_rect(&asked);
        editor *e = open();
        RECT got;
        GetWindowRect(e->hwnd, &got);
        EXPECT_GE(got.left, work.left);
        EXPECT_GE(got.top, work.top);
        EXPECT_LE(got.right, work.right);
        EXPECT_LE(got.bottom, work.bottom);
        // With a work area 1024 pixels wide, a request for 1324 yields 1024 and one for 500 stays
        // at 500.
        EXPECT_EQ(std::min(asked.right - asked.left, work_w), got.right - got.left);
        EXPECT_EQ(std::min(asked.bottom - asked.top, work_h), got.bottom - got.top);
        // The status bar lies inside the window, on the screen.
        RECT status;
        GetWindowRect(e->status, &status);
        EXPECT_LE(status.bottom, work.bottom);
        EXPECT_LE(status.right, work.right);
        ASSERT_EQ(1, editor_close_all());
    }
}

TEST_F(EditorWindow, KeysMoveFocusSelectionAndAnchor)
{
    editor *e = open();
    add_rows(e, 1000);
    SCROLLINFO si = {};
    si.cbSize = sizeof si;
    si.fMask = SIF_PAGE;
    GetScrollInfo(e->list, SB_VERT, &si);
    int32_t page = (int32_t)si.nPage;
    ASSERT_GT(page, 1);
    RECT rc;
    GetClientRect(e->list, &rc);
    // How far the last wholly visible row lies below the top one. A client height of 500 with a
    // header of 20 and rows of 20 shows 24 rows, so the offset is 23, and End on row 999 puts row
    // 976 at the top.
    int32_t bottom_offset = (rc.bottom - e->header_height) / e->row_height - 1;

    struct Case {
        const char *name;
        int32_t anchor, focus, top;
        std::vector<int32_t> selected;
        std::vector<int> held;
        int vk;
        std::vector<int32_t> want_selected;
        int32_t want_focus, want_anchor, want_top;  // want_top -1: not checked
    };
    // Shift+Down selects from the anchor to the new focus and drops row 2, which lies outside;
    // with Ctrl held as well, row 2 stays. Ctrl+Down moves the focus alone, and Ctrl+Space toggles
    // the focused row, so 7 leaves the selection. Alt+Down and Left change nothing. The two cases
    // past the page scroll by a single row.
    const Case cases[] = {
        {"End", 0, 0, 0, {0}, {}, VK_END, {999}, 999, 999, 999 - bottom_offset},
        {"Home", 500, 500, 480, {500}, {}, VK_HOME, {0}, 0, 0, 0},
        {"Page Down", 0, 0, 0, {0}, {}, VK_NEXT, {page}, page, page, -1},
        {"Shift+Down", 5, 7, 0, {2, 5, 6, 7}, {VK_SHIFT}, VK_DOWN, {5, 6, 7, 8}, 8, 5, 0},
        {"Ctrl+Shift+Down", 5, 7, 0, {2}, {VK_CONTROL, VK_SHIFT}, VK_DOWN, {2, 5, 6, 7, 8}, 8, 5, 0},
        {"Ctrl+Down", 5, 7, 0, {7}, {VK_CONTROL}, VK_DOWN, {7}, 8, 5, 0},
        {"Ctrl+Space", 7, 7, 0, {7, 9}, {VK_CONTROL}, VK_SPACE, {9}, 7, 7, 0},
        {"Alt+Down", 5, 7, 0, {7}, {VK_MENU}, VK_DOWN, {7}, 7, 5, 0},
        {"Left", 5, 7, 0, {7}, {}, VK_LEFT, {7}, 7, 5, 0},
        {"Down past the page",
         0,
         bottom_offset,
         0,
         {0},
         {},
         VK_DOWN,
         {bottom_offset + 1},
         bottom_offset + 1,
         bottom_offset + 1,
         1},
        {"Up past the page", 10, 10, 10, {10}, {}, VK_UP, {9}, 9, 9, 9},
        {"Page Up", 500, 500, 480, {500}, {}, VK_PRIOR, {500 - page}, 500 - page, 500 - page, 500 - page},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case sets selection, anchor, focus and scroll position itself, so the outcome does
        // not depend on the case before it.
        block_array_clear(&e->selection);
        for (int32_t row : c.selected) _editor_select(e, row);
        e->anchor = c.anchor;
        e->focus = c.focus;
        _editor_list_set_vpos(e, c.top);
        key(e, c.vk, c.held);
        EXPECT_EQ(c.want_selected, selection_of(e));
        EXPECT_EQ(c.want_focus, e->focus);
        EXPECT_EQ(c.want_anchor, e->anchor);
        if (c.want_top >= 0) {
            EXPECT_EQ(c.want_top, _editor_list_get_vpos(e));
        }
    }

    // Ctrl+A selects all and keeps focus and anchor; Delete removes the selection.
    e->anchor = 3;
    e->focus = 4;
    // All 1000 rows become selected, yet focus and anchor keep the values just set, which differ
    // from each other so that a mix-up would show.
    key(e, 'A', {VK_CONTROL});
    EXPECT_EQ(1000, e->selection.count);
    EXPECT_EQ(4, e->focus);
    EXPECT_EQ(3, e->anchor);
    EXPECT_EQ(0u, menu_state(e, 10200));
    block_array_clear(&e->selection);
    _editor_select(e, 1);
    _editor_select(e, 2);
    key(e, VK_DELETE);
    EXPECT_EQ(998, e->count);
    EXPECT_EQ(0, e->selection.count);
    // Rows are named from 0, so with rows 1 and 2 gone the old row 3 moves up to index 1.
    EXPECT_EQ("C:\\rows\\file3.txt", std::string(e->entries[1]->name));
    EXPECT_EQ((UINT)MF_GRAYED, menu_state(e, 10200));
}

TEST_F(EditorWindow, AnEmptyListIgnoresMovementAndSpace)
{
    editor *e = open();
    for (int vk : {VK_DOWN, VK_END, VK_NEXT, VK_SPACE}) key(e, vk);
    key(e, 'A', {VK_CONTROL});
    // A focus of -1 stands for no row. None of the movement keys may turn it into an index while
    // there are no entries to point to.
    EXPECT_EQ(-1, e->focus);
    EXPECT_EQ(0, e->selection.count);
    EXPECT_EQ((UINT)MF_GRAYED, menu_state(e, 10200));
    EXPECT_EQ("0 objects", status_text(e));
}

TEST_F(EditorWindow, StatusTextFollowsSelectionSettingsAndMenuHelp)
{
    editor *e = open();
    struct Case {
        int rows;
        std::vector<int32_t> selected;
        int show_item, with_count;
        const char *want;
    };
    // The name of a selected file appears just when one row is selected and the first setting is
    // on; two rows fall back to the count. The second setting adds the total, and its text keeps
    // the plural even for 1 of 1. Totals get a thousands separator.
    const Case cases[] = {
        {0, {}, 1, 0, "0 objects"},
        {1, {}, 1, 0, "1 object"},
        {12345, {}, 1, 0, "12,345 objects"},
        {3, {1}, 1, 0, "C:\\rows\\file1.txt"},
        {3, {1}, 0, 0, "1 object selected"},
        {3, {0, 2}, 1, 0, "2 objects selected"},
        {3, {0, 2}, 1, 1, "2 of 3 objects selected"},
        {1, {0}, 0, 1, "1 of 1 objects selected"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        ScopedValue<int8_t> item(show_selected_item_in_statusbar, (int8_t)c.show_item);
        ScopedValue<int8_t> count(show_number_of_results_with_selection, (int8_t)c.with_count);
        _editor_clear(e);
        add_rows(e, c.rows);
        for (int32_t row : c.selected) _editor_select(e, row);
        // The rows were selected directly in the record and not through a key, so the status bar
        // is refreshed by hand.
        _editor_update_status(e);
        EXPECT_EQ(c.want, status_text(e));
    }

    // Menu help: an item, a menu-bar position turned into its submenu's id, then a closing menu.
    ScopedValue<int8_t> no_item(show_selected_item_in_statusbar, 0);
    ScopedValue<int8_t> no_count(show_number_of_results_with_selection, 0);
    // For a plain item the low word of WM_MENUSELECT is the command id. For a popup it is the
    // position in the menu, so the 1 sent next means the second menu on the bar.
    SendMessageW(e->hwnd, WM_MENUSELECT, MAKEWPARAM(10100, MF_STRING), (LPARAM)GetMenu(e->hwnd));
    EXPECT_EQ("Create a new empty file list.", status_text(e));
    SendMessageW(e->hwnd, WM_MENUSELECT, MAKEWPARAM(1, MF_POPUP), (LPARAM)GetMenu(e->hwnd));
    EXPECT_EQ("Contains commands for manipulating the file list.", status_text(e));
    // Flags of 0xFFFF with no menu handle are how Windows announces that the menu has closed. The
    // status then returns to the selection: the last case left one row selected, and both settings
    // are now 0.
    SendMessageW(e->hwnd, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
    EXPECT_EQ("1 object selected", status_text(e));

    // A changed setting reaches every open editor.
    editor *second = open();
    add_rows(second, 2);
    _editor_select(second, 0);
    // This guard is destroyed before no_item, which covers the same setting, so the values are
    // restored in reverse order and the first one comes back.
    ScopedValue<int8_t> item(show_selected_item_in_statusbar, 1);
    // Changing the variable does not repaint anything. One call must refresh both editors, and
    // each shows its own selected file.
    editor_update_status_all();
    EXPECT_EQ("C:\\rows\\file0.txt", status_text(e));
    EXPECT_EQ("C:\\rows\\file0.txt", status_text(second));
}

TEST_F(EditorWindow, SaveAsksForANameOnlyWhenNeededAndReportsFailures)
{
    editor *e = open();
    add_rows(e, 3);
    std::string path = files_.file("saved.cfl");
    {
        CommonDialogRecorder dialogs;
        dialogs.choose_path(path);
        key(e, 'S', {VK_CONTROL});
        ASSERT_EQ(1u, dialogs.calls().size());
        EXPECT_EQ(_os_common_dialog_kind::save_file, dialogs.calls()[0].kind);
        EXPECT_EQ("cfl", dialogs.calls()[0].default_extension);
        // The filter contains nuls between its parts, so the length is given explicitly; without
        // it the string would end after the first part. The 60 characters are 33 + 6 + 16 + 4 for
        // the four parts with their nuls, plus the closing nul.
        EXPECT_EQ(std::string("CFL Corvenlake File List (*.cfl)\0*.cfl\0All Files (*.*)\0*.*\0\0", 60),
                  dialogs.calls()[0].filter);
    }
    TestEditor same;
    // The sizes are passed along because add_rows uses 0, 1 and 2 while add defaults to 1. The
    // dates are 100 in both, so the two files must match byte for byte.
    for (int i = 0; i < 3; i++) same.add(e->entries[i]->name, e->entries[i]->size);
    std::string saved, expected;
    ASSERT_TRUE(read_file(path, &saved));
    ASSERT_EQ(1, _editor_save_file(&same.e, files_.file("expected.cfl").c_str()));
    ASSERT_TRUE(read_file(files_.file("expected.cfl"), &expected));
    EXPECT_EQ(expected, saved);
    EXPECT_EQ(path, std::string(e->file_name));
    EXPECT_EQ("saved.cfl - Corvenlake File List Editor", window_text(e->hwnd));
    EXPECT_EQ(0, e->modified);

    // Save with a name asks nothing; Save As always asks.
    {
        CommonDialogRecorder dialogs;
        // The flag is raised by hand so that its return to 0 shows that the save really ran.
        e->modified = 1;
        key(e, 'S', {VK_CONTROL});
        EXPECT_EQ(0u, dialogs.calls().size());
        EXPECT_EQ(0, e->modified);
        // Save As shows the dialog although the list has a name, and the dialog starts from that
        // name.
        SendMessageW(e->hwnd, WM_COMMAND, 10103, 0);
        ASSERT_EQ(1u, dialogs.calls().size());
        EXPECT_EQ(path, dialogs.calls()[0].initial);
    }
    // A failed write is reported and the list stays modified.
    {
        MessageBoxRecorder boxes;
        e->modified = 1;
        // Each write is made to fail through the hook. It is removed right after the key, so that
        // later writes, such as those of the settings, go through.
        _os_write_fail_hook = [](HANDLE) -> int { return 1; };
        key(e, 'S', {VK_CONTROL});
        _os_write_fail_hook = nullptr;
        ASSERT_EQ(1u, boxes.boxes().size());
        EXPECT_EQ("Error saving file list.", boxes.boxes()[0].text);
        EXPECT_EQ("Corvenlake File List Editor", boxes.boxes()[0].caption);
        // A list that did not reach the disk has to stay marked, or closing would drop the changes
        // without asking.
        EXPECT_EQ(1, e->modified);
    }
}

TEST_F(EditorWindow, NewAndOpenAskBeforeAModifiedListIsLost)
{
    std::string other = files_.file("other.cfl");
    write_cfl(other, {"C:\\other.txt"});
    std::string mine = files_.file("mine.cfl");
    struct Case {
        int command;
        int answer;
        bool changed;  // the list was replaced
        bool saved;    // mine.cfl was written
    };
    // 10100 is New and 10101 is Open, each tried with the three answers. Yes writes the old list
    // first, No drops it, and Cancel keeps it and abandons the command.
    const Case cases[] = {
        {10100, IDYES, true, true}, {10100, IDNO, true, false}, {10100, IDCANCEL, false, false},
        {10101, IDYES, true, true}, {10101, IDNO, true, false}, {10101, IDCANCEL, false, false},
    };
    for (const Case &c : cases) {
        // The trace number joins command and answer: New with IDYES, which is 6, shows as 101006.
        SCOPED_TRACE(c.command * 10 + c.answer);
        // An earlier pass with Yes leaves its added rows in the file, so the file is made again
        // with its one entry.
        DeleteFileW(to_wide(mine).c_str());
        write_cfl(mine, {"C:\\mine.txt"});
        editor *e = open(mine.c_str());
        add_rows(e, 2);
        e->modified = 1;
        MessageBoxRecorder boxes;
        boxes.answer(c.answer);
        CommonDialogRecorder dialogs;
        dialogs.choose_path(other);
        SendMessageW(e->hwnd, WM_COMMAND, (WPARAM)c.command, 0);
        ASSERT_EQ(1u, boxes.boxes().size());
        EXPECT_EQ("The file list in the " + mine + " file has changed.\n\nDo you want to save the changes?",
                  boxes.boxes()[0].text);
        // The low byte holds the button set and the icon; the default button and modality bits
        // above it are left out.
        EXPECT_EQ((UINT)(MB_YESNOCANCEL | MB_ICONWARNING), boxes.boxes()[0].flags & 0xFF);
        // The list holds three rows, one loaded and two added. New leaves 0 and Open leaves 1, so
        // any count other than 3 means that it was replaced.
        EXPECT_EQ(c.changed, e->count != 3);
        if (c.changed && c.command == 10101) {
            EXPECT_EQ("C:\\other.txt", std::string(e->entries[0]->name));
        }
        if (c.changed && c.command == 10100) {
            EXPECT_EQ(0, e->count);
            EXPECT_EQ("Untitled - Corvenlake File List Editor", window_text(e->hwnd));
        }
        std::string bytes;
        ASSERT_TRUE(read_file(mine, &bytes));
        // file1.txt was added after loading, so its name is found on disk only if the changes were
        // saved.
        EXPECT_EQ(c.saved, bytes.find("file1.txt") != std::string::npos);
        ASSERT_EQ(1, editor_close_all());
    }

    // Open of a missing file leaves the entries.
    editor *e = open();
    add_rows(e, 2);
    // With the flag cleared there is no question about changes, so the one box counted below is
    // the error report.
    e->modified = 0;
    MessageBoxRecorder boxes;
    CommonDialogRecorder dialogs;
    dialogs.choose_path(files_.file("missing.cfl"));
    SendMessageW(e->hwnd, WM_COMMAND, 10101, 0);
    ASSERT_EQ(1u, boxes.boxes().size());
    EXPECT_EQ("Error opening file list.", boxes.boxes()[0].text);
    EXPECT_EQ(2, e->count);
}

TEST_F(EditorWindow, AddFolderAddFilesAndDropsInsertRows)
{
    ASSERT_TRUE(CreateDirectoryW(to_wide(files_.file("tree")).c_str(), nullptr));
    ASSERT_TRUE(write_file(files_.file("tree\\one.txt"), "1"));
    ASSERT_TRUE(write_file(files_.file("a.txt"), "a"));
    ASSERT_TRUE(write_file(files_.file("b.txt"), "b"));
    editor *e = open();
    {
        CommonDialogRecorder dialogs;
        dialogs.choose_path(files_.file("tree"));
        SendMessageW(e->hwnd, WM_COMMAND, 10202, 0);
        ASSERT_EQ(1u, dialogs.calls().size());
        EXPECT_EQ("Select folder to add to the file list.", dialogs.calls()[0].title);
    }
    // Adding a folder brings in the folder itself first and then its contents, which makes two
    // rows from one choice.
    ASSERT_EQ(2, e->count);
    EXPECT_EQ(files_.file("tree"), std::string(e->entries[0]->name));
    EXPECT_EQ(files_.file("tree\\one.txt"), std::string(e->entries[1]->name));
    EXPECT_EQ("2 objects", status_text(e));
    {
        CommonDialogRecorder dialogs;
        dialogs.choose_files(files_.path(), {"a.txt", "b.txt"});
        SendMessageW(e->hwnd, WM_COMMAND, 10203, 0);
        ASSERT_EQ(1u, dialogs.calls().size());
        EXPECT_TRUE(dialogs.calls()[0].flags & OFN_ALLOWMULTISELECT);
    }
    ASSERT_EQ(4, e->count);
    EXPECT_EQ(files_.file("b.txt"), std::string(e->entries[3]->name));

    // A drop at a row inserts before it; one on the header appends, even with the list scrolled.
    auto drop = [&](int y) {
        // The dropped list is wide text in which a nul ends each name and one more nul ends the
        // list. The nuls are appended as single characters because a literal would be cut off at
        // them.
        std::wstring list =
            to_wide(files_.file("a.txt")) + L'\0' + to_wide(files_.file("tree")) + L'\0' + L'\0';
        // The block holds the DROPFILES header with the names right behind it, which is what
        // pFiles states. GHND zeroes it, so the field that is not set here, fNC, marks the point
        // as client coordinates.
        HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + list.size() * sizeof(wchar_t));
        DROPFILES *d = (DROPFILES *)GlobalLock(memory);
        d->pFiles = sizeof(DROPFILES);
        d->pt = {5, y};
        d->fWide = TRUE;
        memcpy(d + 1, list.data(), list.size() * sizeof(wchar_t));
        GlobalUnlock(memory);
        // As with a drop from the shell, freeing the block is left to the receiver of the message.
        SendMessageW(e->hwnd, WM_DROPFILES, (WPARAM)memory, 0);
    };
    // One pixel into row 3. Two dropped names become three rows because the folder brings its
    // file, so they take rows 3 to 5 and b.txt moves from 3 to 6.
    drop(e->header_height + 3 * e->row_height + 1);
    ASSERT_EQ(7, e->count);
    EXPECT_EQ(files_.file("a.txt"), std::string(e->entries[3]->name));
    EXPECT_EQ(files_.file("tree\\one.txt"), std::string(e->entries[5]->name));
    EXPECT_EQ(files_.file("b.txt"), std::string(e->entries[6]->name));
    add_rows(e, 100);
    _editor_list_set_vpos(e, 10);
    ASSERT_EQ(10, _editor_list_get_vpos(e));
    // The list now has 107 rows, so the appended ones start at index 107. Scrolling by 10 first
    // matters because a position on the header, taken as a row, would then give a valid row above
    // the visible ones.
    drop(e->header_height - 2);
    ASSERT_EQ(110, e->count);
    EXPECT_EQ(files_.file("a.txt"), std::string(e->entries[107]->name));
}

TEST_F(EditorWindow, ContextMenuListsTheSelectionCommandsAndRunsTheChoice)
{
    editor *e = open();
    add_rows(e, 5);
    _editor_select(e, 1);
    _editor_select(e, 2);
    int y = e->header_height + 2 * e->row_height + 1;
    // A right click on a row that is already selected must keep the whole selection, or the menu
    // would act on a single row.
    SendMessageW(e->list, WM_RBUTTONDOWN, 0, MAKELPARAM(5, y));
    EXPECT_EQ((std::vector<int32_t>{1, 2}), selection_of(e));
    {
        MenuProbe probe;
        probe.pick(1);
        // The position -1, -1 is what Windows sends when the menu is opened from the keyboard and
        // not with the mouse.
        SendMessageW(e->list, WM_CONTEXTMENU, (WPARAM)e->list, MAKELPARAM(-1, -1));
        ASSERT_TRUE(probe.shown());
        EXPECT_EQ((std::vector<UINT>{10200, 0, 10202, 10203, 0, 10204, 0, 10201}), probe.ids());
        EXPECT_EQ("&Remove\tDelete", probe.items()[0].text);
    }
    // Lets a command that the choice may have posted run before the rows are counted.
    pump();
    // The first entry, Remove, has taken rows 1 and 2 out of five. Nothing is selected afterwards,
    // so the next menu comes without 10200 and 10204.
    EXPECT_EQ(3, e->count);
    EXPECT_EQ("C:\\rows\\file3.txt", std::string(e->entries[1]->name));
    {
        MenuProbe probe;
        SendMessageW(e->list, WM_CONTEXTMENU, (WPARAM)e->list, MAKELPARAM(-1, -1));
        ASSERT_TRUE(probe.shown());
        EXPECT_EQ((std::vector<UINT>{10202, 10203, 0, 10201}), probe.ids());
    }
}

TEST_F(EditorWindow, ClosingStoresThePlacementAndAsksOnlyForChanges)
{
    // Unmodified: closes without asking; the written ini holds the placement.
    editor *e = open();
    // The numbers differ from the fixture's placement of 10, 10, 800 and 600, so finding them in
    // the ini shows that they came from the window.
    MoveWindow(e->hwnd, 20, 30, 700, 500, TRUE);
    {
        MessageBoxRecorder boxes;
        SendMessageW(e->hwnd, WM_CLOSE, 0, 0);
        EXPECT_EQ(0u, boxes.boxes().size());
    }
    // The list of open editors is empty, so e now points to a closed editor and is assigned again
    // before its next use.
    EXPECT_EQ(nullptr, editor_first);
    std::string ini;
    ASSERT_TRUE(read_file(data_.file("Corvenlake.ini"), &ini));
    EXPECT_NE(std::string::npos, ini.find("editor_x=20"));
    EXPECT_NE(std::string::npos, ini.find("editor_wide=700"));

    // Modified: Cancel keeps it, No closes it; Yes on an Untitled one asks for a name.
    e = open();
    add_rows(e, 1);
    e->modified = 1;
    {
        MessageBoxRecorder boxes;
        boxes.answer(IDCANCEL);
        SendMessageW(e->hwnd, WM_CLOSE, 0, 0);
        EXPECT_EQ(e, editor_first);
        // Yes leads to a save, and an untitled list needs a name for it. Cancelling that dialog
        // means nothing was saved, so the close is given up as well.
        boxes.answer(IDYES);
        CommonDialogRecorder dialogs;
        dialogs.cancel();
        SendMessageW(e->hwnd, WM_CLOSE, 0, 0);
        EXPECT_EQ(1u, dialogs.calls().size());
        EXPECT_EQ(e, editor_first);
        // The end of a Windows session asks the same question; 0 refuses it because the list is
        // still unsaved.
        EXPECT_EQ(0, (int)SendMessageW(e->hwnd, WM_QUERYENDSESSION, 0, 0));
    }
    {
        MessageBoxRecorder boxes(IDNO);
        // No lets the session end but does not close the window yet: e is still open and modified
        // when the newer editor joins it below.
        EXPECT_EQ(1, (int)SendMessageW(e->hwnd, WM_QUERYENDSESSION, 0, 0));
    }

    // Two modified editors: the older is asked first; Cancel keeps both, No closes it and asks the newer.
    editor *newer = open();
    add_rows(newer, 1);
    newer->modified = 1;
    MoveWindow(newer->hwnd, 40, 50, 600, 400, TRUE);
    // With two editors open, the placement stored is that of the newer one.
    editor_save_placement();
    EXPECT_EQ(40, editor_x);
    {
        MessageBoxRecorder boxes;
        boxes.answer(IDCANCEL);
        EXPECT_EQ(0, editor_close_all());
        ASSERT_EQ(1u, boxes.boxes().size());
        EXPECT_EQ(e->hwnd, boxes.boxes()[0].owner);
        EXPECT_EQ(e, editor_first);
        EXPECT_EQ(newer, editor_last);
    }
    {
        MessageBoxRecorder boxes;
        boxes.answer(IDNO).answer(IDCANCEL);
        HWND newer_hwnd = newer->hwnd;
        // The result is 0 although the older editor did close: one refusal stops the exit, and
        // what was closed before it stays closed.
        EXPECT_EQ(0, editor_close_all());
        ASSERT_EQ(2u, boxes.boxes().size());
        EXPECT_EQ(newer_hwnd, boxes.boxes()[1].owner);
        EXPECT_EQ(newer, editor_first);
    }
}

TEST_F(EditorWindow, AnExitDuringAnEditorsOwnPromptOrDialogLeavesItOpen)
{
    editor *e = open();
    add_rows(e, 2);
    e->modified = 1;
    int inner_result = -1;
    size_t boxes_at_inner = 0;
    {
        MessageBoxRecorder boxes;
        boxes.answer(IDNO);
        // The callback runs while the prompt is up, in the middle of the handling of WM_CLOSE. The
        // initial -1 shows whether it ran, and the check on it stops a second box from starting
        // another exit.
        boxes.on_box([&](const RecordedBox &) {
            if (inner_result != -1) return;
            inner_result = editor_close_all();  // the tray's Exit while the prompt is up
            boxes_at_inner = boxes.boxes().size();
        });
        SendMessageW(e->hwnd, WM_CLOSE, 0, 0);
        EXPECT_EQ(0, inner_result);
        // The nested exit was turned down without a prompt of its own; the single box is the one
        // already showing.
        EXPECT_EQ(1u, boxes_at_inner);
        EXPECT_EQ(1u, boxes.boxes().size());
    }
    // The outer close carries on after the refused exit, and its answer No closes the editor.
    EXPECT_EQ(nullptr, editor_first);

    // WM_CLOSE from inside the Open dialog leaves the editor open, and the chosen file then loads.
    std::string list = files_.file("chosen.cfl");
    write_cfl(list, {"C:\\chosen.txt"});
    e = open();
    // The hook is a plain function pointer, so its lambda cannot capture anything. The window and
    // the path reach it through statics.
    static HWND target;
    static std::string chosen;
    target = e->hwnd;
    chosen = list;
    EntryOverride<int (*)(_os_common_dialog_call *)> hook(_os_common_dialog_hook,
                                                          [](_os_common_dialog_call *call) {
                                                              // The close arrives before the dialog has returned.
                                                              // If it succeeded, the Open command would go on to
                                                              // load the chosen file into a record that no longer
                                                              // exists.
                                                              SendMessageW(target, WM_CLOSE, 0, 0);
                                                              utf8_buf_copy_utf8(call->out, chosen.c_str());
                                                              return 1;
                                                          });
    SendMessageW(e->hwnd, WM_COMMAND, 10101, 0);
    ASSERT_EQ(e, editor_first);
    ASSERT_EQ(1, e->count);
    EXPECT_EQ("C:\\chosen.txt", std::string(e->entries[0]->name));
}

namespace {

// Editor records of the test's own: a closed editor's record is poisoned instead of given back, so
// whatever the heap would have done with it, an exit that still reads it finds an editor in a
// modal step and refuses to close it.
constexpr int POOL_RECORDS = 4;
// Static storage keeps a closed editor's record readable, and the alignment lets raw bytes serve
// as editor records.
alignas(editor) unsigned char g_pool[POOL_RECORDS][sizeof(editor)];
int g_pool_used = 0;

// Hands out the slots in order without reusing one, so a later editor cannot overwrite a poisoned
// record. Once the four are used, records come from the heap.
editor *pool_record()
{
    if (g_pool_used == POOL_RECORDS) return (editor *)mem_alloc(sizeof(editor));
    return (editor *)g_pool[g_pool_used++];
}

// Tells the two sources apart by address, where g_pool[POOL_RECORDS] is the position just past the
// last slot. Heap records are given back with mem_free, which must not be called on a slot.
void poison_record(editor *e)
{
    if ((unsigned char *)e < g_pool[0] || (unsigned char *)e >= g_pool[POOL_RECORDS]) {
        mem_free(e);
        return;
    }
    memset((void *)e, 0, sizeof(editor));
    e->modal_depth = 1;
}

}  // namespace

TEST_F(EditorWindow, AnExitClosesEachEditorOnceThoughOneWasClosedDuringAnotherOnesPrompt)
{
    struct Case {
        const char *what;
        bool b_modified;           // B asks too, inside A's prompt
        std::vector<int> answers;  // in the order the boxes return: the nested one first
        int result;
        bool a_open;
    };
    // In the first two cases B closes without a question, so just A's box needs an answer. In the
    // third, B's own box opens inside A's and returns first, which takes two answers. Cancel on A
    // gives 0 and leaves A open, though B is gone.
    const Case cases[] = {
        {"B closed, No on A", false, {IDNO}, 1, false},
        {"B closed, Cancel on A", false, {IDCANCEL}, 0, true},
        {"B modified too", true, {IDNO, IDNO}, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_pool_used = 0;
        // Both replacements are in place before the first editor opens and last until the end of
        // the pass, so a record is released by the function that matches its allocation.
        ScopedValue<editor *(*)()> records(_editor_record_alloc, pool_record);
        ScopedValue<void (*)(editor *)> poisoned(_editor_record_free, poison_record);
        editor *a = open();
        add_rows(a, 1);
        a->modified = 1;
        HWND a_hwnd = a->hwnd;
        editor *b = open();
        if (c.b_modified) {
            add_rows(b, 1);
            b->modified = 1;
        }
        HWND b_hwnd = b->hwnd;
        bool b_closed = false;
        int result = -1;
        {
            MessageBoxRecorder boxes;
            for (int answer : c.answers) boxes.answer(answer);
            boxes.on_box([&](const RecordedBox &box) {
                // B's own box also lands in this callback; the owner check passes over it, and
                // b_closed keeps B from being closed a second time.
                if (box.owner != a_hwnd || b_closed) return;
                // The user closes B while the exit's prompt on A is up (the other editors stay enabled).
                SendMessageW(b_hwnd, WM_CLOSE, 0, 0);
                b_closed = true;
            });
            result = editor_close_all();
            // As many boxes as answers means that neither editor was asked twice and the closed B
            // was not asked again by the exit.
            EXPECT_EQ(c.answers.size(), boxes.boxes().size());
        }
        EXPECT_TRUE(b_closed);
        // The window handle is tested because B's record has been poisoned and its fields no
        // longer describe it.
        EXPECT_FALSE(IsWindow(b_hwnd));
        EXPECT_EQ(c.result, result);
        if (c.a_open) {
            // A is both first and last, so B was properly unlinked while the exit was under way.
            EXPECT_EQ(a, editor_first);
            EXPECT_EQ(a, editor_last);
        } else {
            EXPECT_EQ(nullptr, editor_first);
            EXPECT_EQ(nullptr, editor_last);
        }
        // The case with Cancel leaves A modified. Answering No closes it here, while the pool
        // functions are still installed.
        MessageBoxRecorder no(IDNO);
        ASSERT_EQ(1, editor_close_all());
    }
}

TEST_F(EditorWindow, AFileThatIsNotAFileListIsNotTakenOver)
{
    // A copy of a bookmarks file: comma-separated, but without a "Filename" column.
    std::string copy = files_.file("bm_copy.csv");
    const std::string bookmarks =
        "Name,Case,Whole Word,Path,Diacritic,Regex,Sort,Descending,Filter,Search,Index,File List,Host,"
        "Link Type,Macro,Key,View\r\n\"Documents\",,,,,,,,,\"ext:pdf;doc\",,,,,,,\r\n";
    ASSERT_TRUE(write_file(copy, bookmarks));
    ASSERT_TRUE(write_file(files_.file("a.txt"), "a"));

    // File > Open: refused, the editor stays Untitled; a file added and Ctrl+S ask for a name.
    editor *e = open();
    {
        MessageBoxRecorder boxes;
        CommonDialogRecorder dialogs;
        dialogs.choose_path(copy);
        SendMessageW(e->hwnd, WM_COMMAND, 10101, 0);
        ASSERT_EQ(1u, boxes.boxes().size());
        EXPECT_EQ("Error opening file list.", boxes.boxes()[0].text);
    }
    // A refused file must not leave its name behind, since Save with a name writes there without
    // asking.
    EXPECT_EQ(nullptr, e->file_name);
    EXPECT_EQ("Untitled - Corvenlake File List Editor", window_text(e->hwnd));
    {
        CommonDialogRecorder dialogs;
        dialogs.choose_files(files_.path(), {"a.txt"});
        SendMessageW(e->hwnd, WM_COMMAND, 10203, 0);
    }
    // The added row gives the list something to save, so the following Ctrl+S would overwrite the
    // copy if its path had been kept.
    ASSERT_EQ(1, e->count);
    {
        CommonDialogRecorder dialogs;  // the name is not given: the save is cancelled
        key(e, 'S', {VK_CONTROL});
        ASSERT_EQ(1u, dialogs.calls().size());
        EXPECT_EQ(_os_common_dialog_kind::save_file, dialogs.calls()[0].kind);
    }
    std::string bytes;
    ASSERT_TRUE(read_file(copy, &bytes));
    // The copy is compared byte for byte with what was written at the start, after the failed open
    // and the save attempt.
    EXPECT_EQ(bookmarks, bytes);

    // "-edit" of the copy opens an Untitled editor.
    {
        MessageBoxRecorder boxes;
        // Opening by path still produces a window when loading fails. It starts empty and without
        // a name, after the same error box as File > Open.
        editor *edited = open(copy.c_str());
        ASSERT_EQ(1u, boxes.boxes().size());
        EXPECT_EQ("Error opening file list.", boxes.boxes()[0].text);
        EXPECT_EQ(nullptr, edited->file_name);
        EXPECT_EQ(0, edited->count);
        EXPECT_EQ("Untitled - Corvenlake File List Editor", window_text(edited->hwnd));
    }
}

}  // namespace

}  // namespace editor_window_test
