// Creating search windows: children, menu bar, owner and opacity, the state a window inherits,
// where it is placed and the window states it can take.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <string>
#include <vector>

#include "services/cmdline.h"
#include "services/config.h"
#include "services/config_keys.h"
#include "services/config_lists.h"
#include "services/filters.h"
#include "base/ui_text.h"
#include "os/os_init.h"
#include "os/os_settings.h"
#include "support/fake_monitors.h"
#include "support/ui_test_util.h"
#include "support/window_fixture.h"
#include "window/ui.h"
#include "window/ui_internal.h"

namespace window_create_test {

namespace {

using WindowCreate = WindowFixture;

// One expected child window. The style field lists bits that must be present, not the whole style,
// and an ex_rtl of 0 means the row makes no check on mirroring.
struct Child {
    HWND hwnd;
    int id;
    const char *cls;
    HWND parent;
    DWORD style;
    DWORD ex_rtl;  // extended bit present exactly in a right-to-left window
};

constexpr DWORD CHILD = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;

}  // namespace

// Builds the window once per reading direction and reads the result back through Win32, so what
// counts is the windows the system holds, not only the handles in ui_window. The settings must be
// written before create(), which takes the direction from invert_layout.
TEST_F(WindowCreate, ChildrenAndMenuBarInBothReadingDirections)
{
    for (int rtl = 0; rtl < 2; rtl++) {
        SCOPED_TRACE(rtl);
        set(invert_layout, rtl);
        set(status_bar_visible, 1);
        ui_window *w = create();
        EXPECT_EQ(rtl, w->rtl);
        EXPECT_EQ("Corvenlake", window_class(w->hwnd));
        const Child children[] = {
            {w->toolbar, 10006, "Corvenlake_TOOLBAR", w->hwnd, CHILD | WS_CLIPCHILDREN, WS_EX_LAYOUTRTL},
            {w->search_edit, 10007, "Edit", w->toolbar, CHILD | WS_TABSTOP | ES_AUTOHSCROLL,
             WS_EX_RTLREADING},
            {w->list, 10020, "SysListView32", w->hwnd, CHILD | WS_CLIPCHILDREN | WS_TABSTOP, WS_EX_LAYOUTRTL},
            {w->header, 10009, "SysHeader32", w->list,
             CHILD | WS_CLIPCHILDREN | HDS_BUTTONS | HDS_DRAGDROP | HDS_FULLDRAG, WS_EX_LAYOUTRTL},
            {w->status_bar, 10010, "msctls_statusbar32", w->hwnd, CHILD | WS_CLIPCHILDREN | SBARS_SIZEGRIP,
             0},
        };
        // The parent column checks the nesting: the edit sits in the toolbar and the header in the
        // list, while the toolbar, list and status bar sit directly in the main window. An invalid
        // handle ends the test here, as the queries below would mean nothing on it.
        for (const Child &c : children) {
            SCOPED_TRACE(c.cls);
            ASSERT_TRUE(IsWindow(c.hwnd));
            EXPECT_EQ(c.id, GetDlgCtrlID(c.hwnd));
            EXPECT_EQ(c.cls, window_class(c.hwnd));
            EXPECT_EQ(c.parent, GetParent(c.hwnd));
            // Masking with the expected bits lets a control carry further styles of its own
            // without failing the row.
            EXPECT_EQ(c.style, (DWORD)GetWindowLongW(c.hwnd, GWL_STYLE) & c.style);
            if (c.ex_rtl) {
                // Checked in both passes: the bit must be set when rtl is 1 and clear when it is
                // 0, so a control that is mirrored in both directions fails too.
                EXPECT_EQ(rtl ? c.ex_rtl : 0u, (DWORD)GetWindowLongW(c.hwnd, GWL_EXSTYLE) & c.ex_rtl);
            }
        }
        struct Popup {
            int text;
            UINT id;
        };
        // In menu bar order from the left, since the loop below compares by position. The text
        // numbers are looked up with ui_text, so the test follows the interface texts instead of
        // spelling them out.
        const Popup popups[] = {{121, 10001}, {122, 10002}, {469, 10013}, {123, 10003},
                                {651, 10021}, {124, 10004}, {125, 10005}};
        HMENU menu = GetMenu(w->hwnd);
        ASSERT_EQ(7, GetMenuItemCount(menu));
        for (int i = 0; i < 7; i++) {
            wchar_t text[64] = {};
            MENUITEMINFOW info = {};
            info.cbSize = sizeof(info);
            info.fMask = MIIM_ID | MIIM_STRING | MIIM_SUBMENU;
            info.dwTypeData = text;
            // The capacity of the buffer in characters, not bytes. It must be set before the call,
            // because GetMenuItemInfoW reads it as the limit for the copy and then overwrites it
            // with the length of the text.
            info.cch = 64;
            ASSERT_TRUE(GetMenuItemInfoW(menu, i, TRUE, &info));
            EXPECT_EQ(popups[i].id, info.wID);
            EXPECT_NE(nullptr, info.hSubMenu);
            char utf8[128];
            // Menu texts come back as UTF-16 while ui_text gives UTF-8, so one side has to be
            // converted. The length -1 makes the conversion include the terminating null that the
            // string comparison needs.
            WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof(utf8), nullptr, nullptr);
            EXPECT_STREQ(ui_text(popups[i].text), utf8);
        }
        EXPECT_TRUE(IsWindowVisible(w->hwnd));
        ui_destroy_all();
    }
}

// Each block makes a window under one setting and destroys it before the next. The first two put
// their setting back, because later blocks build on it: the alpha block expects no owner and a
// taskbar button, which holds only with show_in_taskbar at 1 again.
TEST_F(WindowCreate, OwnerOpacityStatusBarAndFilterComboFollowTheSettings)
{
    {
        SCOPED_TRACE("no taskbar button");
        set(show_in_taskbar, 0);
        ui_window *w = create();
        ASSERT_NE(nullptr, w->owner);
        // An owned window gets no taskbar button unless it has WS_EX_APPWINDOW. The hidden owner
        // and the missing style checked below therefore work together, and either one alone would
        // not keep the button away.
        EXPECT_EQ(w->owner, GetWindow(w->hwnd, GW_OWNER));
        EXPECT_EQ("Corvenlake_NOTASKBAR", window_class(w->owner));
        EXPECT_FALSE(IsWindowVisible(w->owner));
        EXPECT_TRUE(GetWindowLongW(w->owner, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
        EXPECT_FALSE(GetWindowLongW(w->hwnd, GWL_EXSTYLE) & WS_EX_APPWINDOW);
        ui_destroy_all();
        set(show_in_taskbar, 1);
    }
    {
        SCOPED_TRACE("alpha");
        set(alpha, 200);
        ui_window *w = create();
        EXPECT_TRUE(GetWindowLongW(w->hwnd, GWL_EXSTYLE) & WS_EX_LAYERED);
        BYTE value = 0;
        DWORD flags = 0;
        // Succeeds only when the window's opacity was set through SetLayeredWindowAttributes, so
        // this shows more than the style bit above: a layered window that never got its attributes
        // fails here.
        EXPECT_TRUE(GetLayeredWindowAttributes(w->hwnd, nullptr, &value, &flags));
        EXPECT_EQ(200, value);
        EXPECT_EQ(nullptr, w->owner);
        EXPECT_TRUE(GetWindowLongW(w->hwnd, GWL_EXSTYLE) & WS_EX_APPWINDOW);
        ui_destroy_all();
        set(alpha, 255);
    }
    {
        SCOPED_TRACE("no status bar");
        set(status_bar_visible, 0);
        ui_window *w = create();
        EXPECT_EQ(nullptr, w->status_bar);
        // Asks by control id as well, so a status bar that was created but not stored in the
        // ui_window would still be noticed.
        EXPECT_EQ(nullptr, GetDlgItem(w->hwnd, 10010));
        ui_destroy_all();
    }
    {
        SCOPED_TRACE("filters bar");
        // The name holds two ampersands in the filter list itself. The new filter goes to the end
        // of the list, which is why the combo box is expected to have 9 entries with this one at
        // index 8.
        filter_list_add(&filter_head, &filter_tail, "Mine && Yours", 0, "a", "", 0, 0);
        for (int escape = 0; escape < 2; escape++) {
            set(menu_escape_amp, escape);
            set(filters_visible, 1);
            set_text(filter, "no such filter");
            ui_window *w = create();
            ASSERT_NE(nullptr, w->filter_combo);
            EXPECT_EQ(10008, GetDlgCtrlID(w->filter_combo));
            EXPECT_EQ(w->toolbar, GetParent(w->filter_combo));
            EXPECT_EQ(9, SendMessageW(w->filter_combo, CB_GETCOUNT, 0, 0));
            search_filter *all = filter_list_find_all_files(filter_head);
            // The setting names a filter that does not exist, so the window falls back to the
            // all-files filter, both in the selection and in filter_name. The comparison also
            // relies on the combo box keeping the order of the filter list.
            EXPECT_EQ(filter_get_index(all), SendMessageW(w->filter_combo, CB_GETCURSEL, 0, 0));
            EXPECT_STREQ(FILTER_ALL_FILES_NAME, w->filter_name);
            wchar_t text[64] = {};
            SendMessageW(w->filter_combo, CB_GETLBTEXT, 8, (LPARAM)text);
            // With menu_escape_amp on the text keeps both ampersands. With it off both are
            // dropped, and the spaces that stood around them remain, hence two spaces between the
            // words.
            EXPECT_STREQ(escape ? L"Mine && Yours" : L"Mine  Yours", text);
            ui_destroy_all();
        }
    }
}

TEST_F(WindowCreate, ANewWindowInheritsFromItsSourceUnlessAHomeSettingIsOn)
{
    // One row per way to open a window: without a source, from a source, and from a source with
    // the home settings on. In the last row the search, filter, sort and view fields come from the
    // settings again, but rtl, zoom and ontop still come from the source: 1, 5 and 1 instead of 0,
    // 3 and 0.
    struct Case {
        bool from_source;
        bool home;  // every home_* setting
        int match_case, regex;
        const char *search;
        const char *filter;
        int sort_column, sort_ascending;
        int view, thumbnail_size;
        int rtl, zoom, ontop;
    };
    // The settings: case off, regex on, "settings", AUDIO, Size descending, thumbnails 64.
    // The source window: case on, regex off, "source", VIDEO, Path ascending, details 120.
    const Case cases[] = {
        {false, false, 0, 1, "settings", "AUDIO", 2, 0, 1, 64, 0, 3, 0},
        {true, false, 1, 0, "source", "VIDEO", 1, 1, 0, 120, 1, 5, 1},
        {true, true, 0, 1, "settings", "AUDIO", 2, 0, 1, 64, 1, 5, 1},
    };
    set(match_case, 0);
    set(match_regex, 1);
    set_text(search, "settings");
    set_text(filter, "AUDIO");
    set_text(sort, "size");
    set(sort_ascending, 0);
    set(view, 1);
    set(thumbnail_size, 64);
    set(text_size, 3);
    set(ontop, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.from_source << c.home);
        int8_t *homes[] = {&home_match_case, &home_match_whole_word, &home_match_path, &home_match_diacritics,
                           &home_regex,      &home_search,           &home_filter,     &home_sort,
                           &home_view};
        // Written for every row, with 0 as well as 1, so that no row depends on what the row
        // before it left behind.
        for (int8_t *h : homes) set(*h, c.home ? 1 : 0);
        ui_window *source = nullptr;
        if (c.from_source) {
            source = create();
            // The fields are changed directly after creation, each to a value that differs from
            // the settings. A new window that shows one of these values can only have taken it
            // from the source.
            source->match_case = 1;
            source->match_regex = 0;
            source->search = utf8_realloc_copy(source->search, "source");
            source->filter_name = utf8_realloc_copy(source->filter_name, "VIDEO");
            source->sort_column = 1;
            source->sort_ascending = 1;
            source->view = 0;
            source->thumbnail_size = 120;
            source->rtl = 1;
            source->zoom = 5;
            source->ontop = 1;
        }
        // In the first row source is still null, which stands for a window opened without a
        // source. The zoom expected there is 3, the value of text_size.
        ui_window *w = create(source);
        EXPECT_EQ(c.match_case, w->match_case);
        EXPECT_EQ(c.regex, w->match_regex);
        EXPECT_STREQ(c.search, w->search);
        EXPECT_STREQ(c.filter, w->filter_name);
        EXPECT_EQ(c.sort_column, w->sort_column);
        EXPECT_EQ(c.sort_ascending, w->sort_ascending);
        EXPECT_EQ(c.view, w->view);
        EXPECT_EQ(c.thumbnail_size, w->thumbnail_size);
        EXPECT_EQ(c.rtl, w->rtl);
        EXPECT_EQ(c.zoom, w->zoom);
        EXPECT_EQ(c.ontop, w->ontop);
        // Takes down the source along with the new window, so the next row starts with no search
        // window open.
        ui_destroy_all();
    }
}

// Covers settings that cannot be used as written: a sort name that matches no column, and
// thumbnail sizes outside the minimum and maximum.
TEST_F(WindowCreate, UnknownSortNameAndOutOfRangeThumbnailSizesGiveTheDefaults)
{
    struct Case {
        const char *sort;
        int ascending;
        int thumbnail_size;
        int column, want_ascending, want_size;
    };
    // An unknown name gives column 10 with sort_ascending 0, although the setting asks for 1: the
    // direction falls back together with the column. With limits of 32 and 256, 100000 becomes
    // 256, -5 becomes 32, and 100 stays as it is.
    const Case cases[] = {
        {"Date Modified", 1, 100, 5, 1, 100},
        {"no such column", 1, 100, 10, 0, 100},
        {"name", 0, 100000, 0, 0, 256},
        {"name", 1, -5, 0, 1, 32},
    };
    set(min_thumbnail_size, 32);
    set(max_thumbnail_size, 256);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sort);
        set_text(sort, c.sort);
        set(sort_ascending, c.ascending);
        set(thumbnail_size, c.thumbnail_size);
        ui_window *w = create();
        EXPECT_EQ(c.column, w->sort_column);
        EXPECT_EQ(c.want_ascending, w->sort_ascending);
        EXPECT_EQ(c.want_size, w->thumbnail_size);
        ui_destroy_all();
    }
}

// Options from a command line are laid over the settings, here sorting by Name ascending. What a
// line does not mention keeps its value from the settings, as the sort columns of the first and
// last rows show.
TEST_F(WindowCreate, CommandLineOptionsChangeTheStartingState)
{
    struct Case {
        const char *line;
        int match_case, regex;
        const char *search;
        int sort_column, sort_ascending, view;
        int maximized;
    };
    // A bare "-sort size" ends with sort_ascending 0 although the setting is 1, so naming a column
    // also replaces the direction. Adding -sort-ascending brings it back to 1.
    const Case cases[] = {
        {"-case -regex -s abc", 1, 1, "abc", 0, 1, 0, 0},
        {"-nocase -sort size", 0, 0, "", 2, 0, 0, 0},
        {"-sort size -sort-ascending -thumbnails", 0, 0, "", 2, 1, 1, 0},
        {"-maximized", 0, 0, "", 0, 1, 0, 1},
    };
    set(size_descending_first, 0);
    set_text(sort, "Name");
    set(sort_ascending, 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        cmdline_options *options = cmdline_parse(c.line, nullptr, 1);
        ui_window *w = create(nullptr, options);
        // Freed before the checks, so the window may keep no pointer into the options. The search
        // text compared below has to be the window's own copy.
        cmdline_options_free(options);
        EXPECT_EQ(c.match_case, w->match_case);
        EXPECT_EQ(c.regex, w->match_regex);
        EXPECT_STREQ(c.search, w->search);
        EXPECT_EQ(c.sort_column, w->sort_column);
        EXPECT_EQ(c.sort_ascending, w->sort_ascending);
        EXPECT_EQ(c.view, w->view);
        // IsZoomed promises only a nonzero value for true, so it is brought to 0 or 1 before the
        // comparison.
        EXPECT_EQ(c.maximized, IsZoomed(w->hwnd) ? 1 : 0);
        ui_destroy_all();
    }
}

// Three parts in order: the size of a first window when none is saved, the place of a window with
// a saved rectangle, and the cascade of further windows. The last part leaves its windows open on
// purpose, since each position is worked out from an earlier window.
TEST_F(WindowCreate, PlacementOfFirstSavedAndCascadedWindows)
{
    // The screen holds a first window at 96 DPI; at 144 it would be larger than the screen,
    // which keeps windows within it, so there the rectangle asked for is checked.
    set(window_wide, 0);
    set(window_high, 0);
    for (int dpi_value : {96, 144}) {
        SCOPED_TRACE(dpi_value);
        ScopedDpi scoped(dpi_value);
        // The client width grows with the DPI and the scroll bar is added after scaling. The first
        // term is 761 at 96 DPI and 1141 at 144, where the half pixel is cut off. The height is
        // seven ninths of the whole width, scroll bar included.
        int width = 761 * dpi_value / 96 + GetSystemMetrics(SM_CXVSCROLL);
        RECT want = {0, 0, width, width * 7 / 9};
        // Turns the client size into the outer size, with TRUE adding room for the menu bar. The
        // left and top edges become negative in the process, so only widths and heights are
        // compared below.
        AdjustWindowRectEx(&want, WS_OVERLAPPEDWINDOW | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, TRUE,
                           WS_EX_APPWINDOW);
        RECT got;
        ui_first_window_rect(WS_EX_APPWINDOW, &got);
        EXPECT_EQ(want.right - want.left, got.right - got.left);
        EXPECT_EQ(want.bottom - want.top, got.bottom - got.top);
        if (dpi_value == 96) {
            ui_window *w = create();
            RECT client;
            GetClientRect(w->hwnd, &client);
            EXPECT_EQ(width, client.right);
            EXPECT_EQ(width * 7 / 9, client.bottom);
            ui_destroy_all();
        }
    }
    RECT work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    struct Case {
        RECT saved;
        RECT want;
    };
    // The second rectangle is 600 by 400 and begins 100 pixels from the right edge and 50 from the
    // bottom. It is expected to move 500 left and 350 up with its size unchanged, so the window is
    // shifted and not cut.
    const Case cases[] = {
        {{100, 50, 100 + 600, 50 + 400}, {100, 50, 700, 450}},
        // Off the right and bottom edges: pulled back onto the monitor.
        {{work.right - 100, work.bottom - 50, work.right + 500, work.bottom + 350},
         {work.right - 600, work.bottom - 400, work.right, work.bottom}},
    };
    for (const Case &c : cases) {
        set(window_x, c.saved.left);
        set(window_y, c.saved.top);
        set(window_wide, c.saved.right - c.saved.left);
        set(window_high, c.saved.bottom - c.saved.top);
        ui_window *w = create();
        RECT r;
        GetWindowRect(w->hwnd, &r);
        EXPECT_TRUE(EqualRect(&c.want, &r)) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
        ui_destroy_all();
    }
    // Cascade: 22 down and right of the previous window, back to the left or top edge when the
    // moved rectangle leaves the work area.
    set(window_x, 100);
    set(window_y, 50);
    set(window_wide, 600);
    set(window_high, 400);
    ui_window *first = create();
    // Created while the first window is still open and without naming a source. The step of 22
    // pixels therefore comes from the window already there, as the saved position is the same for
    // both.
    ui_window *second = create();
    RECT a, b;
    GetWindowRect(first->hwnd, &a);
    GetWindowRect(second->hwnd, &b);
    EXPECT_EQ(a.left + 22, b.left);
    EXPECT_EQ(a.top + 22, b.top);
    EXPECT_EQ(a.right - a.left, b.right - b.left);
    // Leaves 10 pixels free on the right. A step of 22 would put the right edge 12 pixels outside,
    // so the third window goes back to the left edge of the work area while its top still moves on
    // to 82.
    SetWindowPos(second->hwnd, nullptr, work.right - 610, 60, 600, 400, SWP_NOZORDER);
    ui_window *third = create(second);
    GetWindowRect(third->hwnd, &b);
    EXPECT_EQ(work.left, b.left);
    EXPECT_EQ(60 + 22, b.top);
    // The same for the other axis: 10 pixels are free below, so the top goes back to the work
    // area's top while the left moves from 200 to 222. Each axis starts over on its own.
    SetWindowPos(third->hwnd, nullptr, 200, work.bottom - 410, 600, 400, SWP_NOZORDER);
    ui_window *fourth = create(third);
    GetWindowRect(fourth->hwnd, &b);
    EXPECT_EQ(222, b.left);
    EXPECT_EQ(work.top, b.top);
}

// The first window's size follows the DPI (a dpi setting may raise it to 480) and a saved one
// may be larger than the screen it now opens on: either way it takes no more than the work area.
TEST_F(WindowCreate, FirstAndSavedWindowsFitTheWorkArea)
{
    RECT work;
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    // Kept as LONG, the type of the RECT members, because std::min below accepts only two
    // arguments of the same type.
    const LONG work_w = work.right - work.left, work_h = work.bottom - work.top;
    struct Case {
        const char *name;
        int dpi;
        int32_t x, y, wide, high;  // wide 0: no saved size
    };
    // The last row starts inside the work area but is larger than it in both directions, so the
    // window has to move to the corner as well as shrink, and ends up covering the work area
    // exactly.
    const Case cases[] = {
        {"first at 96 DPI", 96, 0, 0, 0, 0},
        {"first at 144 DPI", 144, 0, 0, 0, 0},
        {"first at 480 DPI", 480, 0, 0, 0, 0},
        {"saved larger than the screen", 96, work.left + 40, work.top + 30, work_w + 300, work_h + 200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedDpi dpi(c.dpi);
        set(window_x, c.x);
        set(window_y, c.y);
        set(window_wide, c.wide);
        set(window_high, c.high);
        RECT asked = {0, 0, c.wide, c.high};
        // Without a saved size the wanted size is the one the first-window calculation gives at
        // the DPI of this row. ScopedDpi has to be in effect for this call and for create(), or
        // the two would work from different sizes.
        if (!c.wide) ui_first_window_rect(WS_EX_APPWINDOW, &asked);
        ui_window *w = create();
        RECT got;
        GetWindowRect(w->hwnd, &got);
        EXPECT_GE(got.left, work.left);
        EXPECT_GE(got.top, work.top);
        EXPECT_LE(got.right, work.right);
        EXPECT_LE(got.bottom, work.bottom);
        // Within the limit the size must be exactly the one asked for, so a window made smaller
        // than needed fails as well. For a screen that is large enough, the minimum is simply the
        // asked size.
        EXPECT_EQ(std::min(asked.right - asked.left, work_w), got.right - got.left);
        EXPECT_EQ(std::min(asked.bottom - asked.top, work_h), got.bottom - got.top);
        // The ui_window must record the rectangle after fitting, not the one that was asked for.
        EXPECT_TRUE(EqualRect(&got, &w->window_rect));
        ui_destroy_all();
    }
}

// Takes one window through its states in sequence. Each step starts from the state the previous
// one left, so the order of the calls matters.
TEST_F(WindowCreate, FullscreenMaximizeAndMinimizeToHidden)
{
    set(window_x, 100);
    set(window_y, 50);
    set(window_wide, 600);
    set(window_high, 400);
    ui_window *w = create();
    RECT before;
    GetWindowRect(w->hwnd, &before);
    ui_apply_window_state(w, 1, 0, 0);
    EXPECT_TRUE(w->fullscreen);
    EXPECT_EQ(nullptr, GetMenu(w->hwnd));
    EXPECT_FALSE(GetWindowLongW(w->hwnd, GWL_STYLE) & (WS_CAPTION | WS_THICKFRAME));
    RECT r;
    GetWindowRect(w->hwnd, &r);
    // The full size of the primary monitor, not the work area, so a fullscreen window also covers
    // the taskbar.
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), r.right - r.left);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), r.bottom - r.top);
    ui_apply_window_state(w, 0, 0, 0);
    EXPECT_FALSE(w->fullscreen);
    // The menu was taken off the window for fullscreen but not destroyed: w->menu still holds the
    // same handle, and leaving fullscreen attaches it again.
    EXPECT_EQ(w->menu, GetMenu(w->hwnd));
    // Compared with the full mask, because WS_CAPTION is made of more than one bit and a nonzero
    // test would pass with only part of the frame restored.
    EXPECT_EQ((DWORD)(WS_CAPTION | WS_THICKFRAME),
              (DWORD)GetWindowLongW(w->hwnd, GWL_STYLE) & (WS_CAPTION | WS_THICKFRAME));
    GetWindowRect(w->hwnd, &r);
    EXPECT_TRUE(EqualRect(&before, &r));

    // Maximize while fullscreen leaves fullscreen and maximizes.
    ui_apply_window_state(w, 1, 0, 0);
    // SendMessageW returns after the window has handled the command, so the state can be checked
    // at once without running a message loop.
    SendMessageW(w->hwnd, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    EXPECT_FALSE(w->fullscreen);
    EXPECT_TRUE(IsZoomed(w->hwnd));
    EXPECT_EQ(w->menu, GetMenu(w->hwnd));

    // Without a taskbar button, minimizing hides the window.
    set(show_in_taskbar, 0);
    SendMessageW(w->hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_FALSE(IsWindowVisible(w->hwnd));
}

// Calls the snapping step directly with a proposed position instead of simulating a drag. Edges
// that already stand where they are proposed must stay put, even when another edge snaps.
TEST_F(WindowCreate, SnappingMovesOnlyTheEdgesThatMove)
{
    RECT work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // The window stands at from, is asked to go to to, and must come out at want. All edges are
    // relative to the work area, so the rows hold wherever the taskbar is.
    struct Case {
        const char *what;
        int snap_setting, snaplen_setting;
        bool shift;
        RECT from, to, want;
    };
    const int L = work.left, T = work.top;
    // A drag to 5 and 7 pixels from the corner lies within 10, so both edges snap and the size
    // stays 400 by 300. Sizing the left edge to 6 pixels away moves just that edge, and the width
    // grows from 494 to 500. At exactly 10 pixels nothing snaps, as the distance must be smaller
    // than snaplen. Shift reverses the snap setting, in both directions.
    const Case cases[] = {
        {"drag keeps the size",
         1,
         10,
         false,
         {L + 100, T + 100, L + 500, T + 400},
         {L + 5, T + 7, L + 405, T + 307},
         {L, T, L + 400, T + 300}},
        {"sizing moves one edge",
         1,
         10,
         false,
         {L + 100, T + 100, L + 500, T + 400},
         {L + 6, T + 100, L + 500, T + 400},
         {L, T + 100, L + 500, T + 400}},
        {"strictly closer",
         1,
         10,
         false,
         {L + 100, T + 100, L + 500, T + 400},
         {L + 10, T + 100, L + 500, T + 400},
         {L + 10, T + 100, L + 500, T + 400}},
        {"snaplen 0",
         1,
         0,
         false,
         {L + 100, T + 100, L + 500, T + 400},
         {L + 5, T + 100, L + 500, T + 400},
         {L + 5, T + 100, L + 500, T + 400}},
        {"shift turns snapping off",
         1,
         10,
         true,
         {L + 100, T + 100, L + 500, T + 400},
         {L + 5, T + 100, L + 500, T + 400},
         {L + 5, T + 100, L + 500, T + 400}},
        {"shift turns snapping on",
         0,
         10,
         true,
         {L + 100, T + 100, L + 500, T + 400},
         {L + 5, T + 100, L + 500, T + 400},
         {L, T + 100, L + 500, T + 400}},
    };
    ui_window *w = create();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        set(snap, c.snap_setting);
        set(snaplen, c.snaplen_setting);
        set(snaplen, 0);  // placing the window itself must not snap
        // The window must really stand at from, because the call below gets only the window and
        // the new position. Which edges are moving can be seen only by comparing the two.
        SetWindowPos(w->hwnd, nullptr, c.from.left, c.from.top, c.from.right - c.from.left,
                     c.from.bottom - c.from.top, SWP_NOZORDER | SWP_NOACTIVATE);
        set(snaplen, c.snaplen_setting);
        BYTE keys[256];
        GetKeyboardState(keys);
        // The high bit of an entry marks the key as held down. SetKeyboardState changes the table
        // of this thread only, and the entry is cleared after the call so that Shift does not
        // carry over into the next row.
        keys[VK_SHIFT] = c.shift ? 0x80 : 0;
        SetKeyboardState(keys);
        WINDOWPOS pos = {
            w->hwnd,     nullptr, c.to.left, c.to.top, c.to.right - c.to.left, c.to.bottom - c.to.top,
            SWP_NOZORDER};
        ui_snap_window_pos(w, &pos);
        keys[VK_SHIFT] = 0;
        SetKeyboardState(keys);
        // WINDOWPOS holds a position and a size, and the call changes it in place. Adding them up
        // gives the edges that want is written in.
        RECT got = {pos.x, pos.y, pos.x + pos.cx, pos.y + pos.cy};
        EXPECT_TRUE(EqualRect(&c.want, &got))
            << got.left << "," << got.top << "," << got.right << "," << got.bottom;
    }
}

// Other programs' questions arrive as WM_USER with the question in wParam and the answer as the
// return value. The settings above fix the state that the expected answers describe.
TEST_F(WindowCreate, StateQueryAnswersOnlyWithIpcOn)
{
    filter_list_add(&filter_head, &filter_tail, "Mine", 0, "a", "", 0, 0);
    set(match_case, 1);
    set(match_path, 1);
    set(status_bar_visible, 1);
    set_text(sort, "Size");
    set(sort_ascending, 1);
    ui_window *w = create();
    struct Case {
        WPARAM which;
        LRESULT want;
    };
    const Case cases[] = {{0, 1},   {1, 4},   {2, 1},   {3, 895}, {500, 1}, {501, 0}, {502, 1}, {503, 0},
                          {504, 0}, {505, 0}, {506, 0}, {507, 1}, {508, 1}, {510, 5}, {511, 0}, {999, 0}};
    // The same window serves both passes, so the ipc setting has to be looked at for each message.
    // With it off, every question in the table gets 0. The loop ends with it on, which the filter
    // questions below depend on.
    for (int on = 0; on < 2; on++) {
        set(ipc, on);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.which);
            EXPECT_EQ(on ? c.want : 0, SendMessageW(w->hwnd, WM_USER, c.which, 0));
        }
    }
    struct FilterCase {
        const char *name;
        LRESULT builtin;
        LRESULT index;
    };
    search_filter *all = filter_list_find_all_files(filter_head);
    search_filter *mine = filter_list_find(filter_head, "Mine");
    // A name that is not in the list is answered like the all-files filter, with 0 to question 512
    // and that filter's index to question 513.
    const FilterCase filters[] = {
        {"Mine", 8, filter_get_index(mine)},
        {FILTER_ALL_FILES_NAME, 0, filter_get_index(all)},
        {"not in the list", 0, filter_get_index(all)},
    };
    for (const FilterCase &f : filters) {
        SCOPED_TRACE(f.name);
        // Only the name is changed and the combo box is left alone, so the answers must be worked
        // out from filter_name when the message arrives.
        w->filter_name = utf8_realloc_copy(w->filter_name, f.name);
        EXPECT_EQ(f.builtin, SendMessageW(w->hwnd, WM_USER, 512, 0));
        EXPECT_EQ(f.index, SendMessageW(w->hwnd, WM_USER, 513, 0));
    }
}

// Uses two made-up monitors side by side, so the expected rectangles do not depend on the screens
// of the machine running the test.
TEST_F(WindowCreate, SavedRectanglesOffEveryMonitorOpenOnTheNearestWorkArea)
{
    FakeMonitors monitors;
    // Each monitor is given as its full rectangle and then its work area. The left one loses 40
    // pixels at the bottom and the right one 40 at the top, which leaves 1000 by 660 on the right.
    const FakeMonitor left = {{0, 0, 800, 600}, {0, 0, 800, 560}};
    const FakeMonitor right = {{800, 0, 1800, 700}, {800, 40, 1800, 700}};
    monitors.use({left, right});
    struct Case {
        const char *name;
        int32_t x, y, wide, high;
        RECT want;
    };
    // In the first row 2147483000 + 10000 no longer fits in 32 bits, so edges must not be added up
    // in that type. In the third the size fits and is kept: the window is pushed into the corner
    // nearest to it, at 1800 - 640 = 1160 and 700 - 480 = 220.
    const Case cases[] = {
        // Right and bottom edges past the 32-bit range: on the nearest work area, cut to its size.
        {"past the 32-bit range", 2147483000, 2147483000, 10000, 10000, right.work},
        // Its bottom is nearer the right monitor's.
        {"the largest sizes", INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX, right.work},
        {"far off every monitor", 100000, 100000, 640, 480, {1160, 220, 1800, 700}},
        {"on a monitor", 100, 50, 600, 400, {100, 50, 700, 450}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        set(window_x, c.x);
        set(window_y, c.y);
        set(window_wide, c.wide);
        set(window_high, c.high);
        ui_window *w = create();
        RECT r;
        GetWindowRect(w->hwnd, &r);
        EXPECT_TRUE(EqualRect(&c.want, &r)) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
        ui_destroy_all();
    }
}

// Loads one key at a time from a file, checks the value that arrives in the variable, and then
// creates a window to see that its measures stay within bounds under that value too.
TEST_F(WindowCreate, SizeSettingsOutOfTheirRangesLoadAtTheirEdges)
{
    set(min_zoom, -6);
    set(max_zoom, 27);
    set(listview_item_high, listview_item_high);
    set(dpi, dpi);
    for (int row = 0; row < CONFIG_FONT_COUNT; row++)
        set(config_font_table[row].size, config_font_table[row].size);
    struct Case {
        const char *key;
        int32_t *value;
        int32_t written, loaded;
    };
    int32_t &list_font = config_font_table[CONFIG_FONT_RESULT_LIST].size;
    int32_t &edit_font = config_font_table[CONFIG_FONT_SEARCH_EDIT].size;
    int32_t &status_font = config_font_table[CONFIG_FONT_STATUS_BAR].size;
    int32_t &header_font = config_font_table[CONFIG_FONT_HEADER].size;
    // The limits of text_size are the min_zoom and max_zoom set above, -6 and 27. For the row
    // height and the font sizes, 0 and below load as 0, while small positive values are raised to
    // a minimum: a row height of 3 becomes 8 and a font size of 2 becomes 6.
    const Case cases[] = {
        {"text_size", &text_size, INT32_MIN, -6},
        {"text_size", &text_size, INT32_MAX, 27},
        {"text_size", &text_size, 3, 3},
        {"min_zoom", &min_zoom, INT32_MIN, -32},
        {"min_zoom", &min_zoom, INT32_MAX, 0},
        {"min_zoom", &min_zoom, -4, -4},
        {"max_zoom", &max_zoom, INT32_MIN, 0},
        {"max_zoom", &max_zoom, INT32_MAX, 128},
        {"max_zoom", &max_zoom, 20, 20},
        {"listview_item_high", &listview_item_high, INT32_MIN, 0},
        {"listview_item_high", &listview_item_high, INT32_MAX, 256},
        {"listview_item_high", &listview_item_high, 3, 8},
        {"listview_item_high", &listview_item_high, 30, 30},
        {"result_list_font_size", &list_font, INT32_MIN, 0},
        {"result_list_font_size", &list_font, 100000, 72},
        {"result_list_font_size", &list_font, 2, 6},
        {"result_list_font_size", &list_font, 12, 12},
        {"search_edit_font_size", &edit_font, -5, 0},
        {"search_edit_font_size", &edit_font, INT32_MAX, 72},
        {"search_edit_font_size", &edit_font, 10, 10},
        {"status_bar_font_size", &status_font, INT32_MIN, 0},
        {"status_bar_font_size", &status_font, 100000, 72},
        {"status_bar_font_size", &status_font, 9, 9},
        {"header_font_size", &header_font, INT32_MIN, 0},
        {"header_font_size", &header_font, INT32_MAX, 72},
        {"header_font_size", &header_font, 8, 8},
        // 0 or below: no scaling, as ever.
        {"dpi", &dpi, INT32_MIN, INT32_MIN},
        {"dpi", &dpi, 44739243, 480},
        {"dpi", &dpi, INT32_MAX, 480},
        {"dpi", &dpi, 20, 48},
        {"dpi", &dpi, 144, 144},
    };
    std::string ini = dir().file("sizes.ini");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + std::to_string(c.written));
        // Kept so that the variable can be put back at the end of the pass. Otherwise a row that
        // moves min_zoom or max_zoom would change the range for the rows after it.
        int32_t saved = *c.value;
        ASSERT_TRUE(write_file(ini, "[Corvenlake]\r\n" + std::string(c.key) + "=" +
                                        std::to_string(c.written) + "\r\n"));
        ASSERT_EQ(1, config_load_file(ini.c_str()));
        EXPECT_EQ(*c.value, c.loaded);
        ui_window *w = create();
        // Compared with the limits as they are now, so in the row where max_zoom loads as 0 the
        // window's zoom must not be above 0.
        EXPECT_GE(w->zoom, min_zoom);
        EXPECT_LE(w->zoom, max_zoom);
        EXPECT_GE(w->row_height, 8);
        EXPECT_LE(w->row_height, 256);
        EXPECT_GE(w->text_height, 4);
        EXPECT_LE(w->text_height, 160);
        EXPECT_GE(w->search_edit_font_height, 4);
        EXPECT_LE(w->search_edit_font_height, 160);
        EXPECT_GE(w->header_height, 4);
        EXPECT_LE(w->header_height, 200);
        ui_destroy_all();
        *c.value = saved;
    }
}

}  // namespace window_create_test
