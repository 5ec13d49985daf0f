// Closing, hiding and destroying search windows; saving their state; size presets; fonts,
// zoom and wheel; update-check results and help.
#include <gtest/gtest.h>

#include <windows.h>

#include <ole2.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "app/app_internal.h"
#include "services/config.h"
#include "services/config_keys.h"
#include "services/config_lists.h"
#include "services/filters.h"
#include "base/paths_internal.h"
#include "base/ui_text.h"
#include "db/db_interim.h"
#include "os/os_init.h"
#include "os/os_shell_internal.h"
#include "support/ui_test_util.h"
#include "os/os_window.h"
#include "support/db_test_support.h"
#include "support/query_fixture.h"
#include "support/scoped_value.h"
#include "support/window_fixture.h"
#include "window/listview_header.h"
#include "window/ui.h"
#include "window/ui_font.h"
#include "window/ui_internal.h"
#include "services/command_ids.h"

namespace window_lifetime_test {

namespace {

using WindowLifetime = WindowFixture;

// These tests drive real search windows through ui_ calls and window messages, then compare the
// window struct, the open and closed window lists and the configuration globals with what is
// expected. Settings go in before create(), because a window takes its starting state from them.
// Tests that make a window for each table row end the row with ui_destroy_all(), so no window
// reaches the next row. Ending the whole program is tried in a child process, which reports
// through its exit code. The list search here compares pointers only and never reads through the
// window it is asked about.
bool in_list(ui_window *head, ui_window *w)
{
    for (ui_window *x = head; x; x = x->next) {
        if (x == w) return true;
    }
    return false;
}

}  // namespace

// With background running on, a close has two outcomes: the window stays in the open list, merely
// hidden, or it moves to the closed list and waits for the idle step. Right after WM_CLOSE the
// handle is valid and invisible in both rows, so only the lists and the closed flag tell them
// apart.
TEST_F(WindowLifetime, CloseHidesKeepsOrQueuesTheWindowForIdleDestruction)
{
    struct Case {
        int hide_on_close;
        bool open_after, closed_after;
    };
    const Case cases[] = {{1, true, false}, {0, false, true}};
    set(run_in_background, 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hide_on_close);
        set(hide_on_close, c.hide_on_close);
        ui_window *w = create();
        // Kept apart from w because the idle step can destroy the window; after it only the handle
        // is used.
        HWND hwnd = w->hwnd;
        SendMessageW(hwnd, WM_CLOSE, 0, 0);
        EXPECT_FALSE(IsWindowVisible(hwnd));
        EXPECT_TRUE(IsWindow(hwnd));
        EXPECT_EQ(c.open_after, in_list(ui_get_window_list_head(), w));
        EXPECT_EQ(c.closed_after, in_list(ui_get_closed_list_head(), w));
        EXPECT_EQ(c.closed_after ? 1 : 0, w->closed);
        // Destroys what the closed list holds. With hide_on_close 1 that list is empty and the
        // hidden window must survive; with 0 the handle must be dead afterwards.
        ui_idle_process();
        EXPECT_EQ(c.open_after, IsWindow(hwnd) != 0);
        EXPECT_EQ(nullptr, ui_get_closed_list_head());
        ui_destroy_all();
    }
}

// One window is closed and two stay open, so a single ui_destroy_all() has to empty both lists. No
// idle step runs in between, which would otherwise take the closed window first.
TEST_F(WindowLifetime, DestroyAllTakesOpenAndClosedWindows)
{
    set(hide_on_close, 0);
    set(run_in_background, 1);
    ui_window *a = create();
    ui_window *b = create();
    ui_window *c = create();
    HWND ha = a->hwnd, hb = b->hwnd;
    // Each list's drop target, held past its window: revoked, it finds the window gone.
    std::vector<IDropTarget *> targets;
    for (ui_window *w : {a, b, c}) {
        targets.push_back((IDropTarget *)w->drop_target);
        ASSERT_NE(targets.back(), nullptr);
        // The extra reference keeps each target alive after its window is gone, so that it can
        // still be called below.
        targets.back()->AddRef();
    }
    ui_close(a);
    ui_destroy_all();
    EXPECT_EQ(nullptr, ui_get_window_list_head());
    EXPECT_EQ(nullptr, ui_get_closed_list_head());
    EXPECT_FALSE(IsWindow(ha));
    EXPECT_FALSE(IsWindow(hb));
    for (IDropTarget *target : targets) {
        // A target whose window is gone must answer with an error instead of reaching for the
        // window.
        EXPECT_EQ(target->DragLeave(), RPC_E_DISCONNECTED);
        // Zero means the test held the last reference: the window and OLE have released theirs. A
        // higher count would be a leaked target.
        EXPECT_EQ(target->Release(), 0u);
    }
}

// The exit code names the outcome: 0 when all is well, 2 when no quit message was posted, 3 when
// the quit code was not zero or the window is still in the open list.
TEST_CHILD(close_last_window_ends_the_program)
{
    // The steps of the window fixture, without GoogleTest.
    ui_thread_init();
    ui_test_start_up();
    TempDir dir;
    _paths_override_folders(dir.path().c_str(), dir.path().c_str(), dir.path().c_str());
    config_set_defaults();
    filter_load();
    _app_set_db(query_fixture_build());
    // Plain assignments are enough here: the process ends with this function, so no later test
    // sees them.
    run_in_background = 0;
    hide_on_close = 0;
    ui_window *w = ui_create(nullptr, nullptr, SW_SHOWNORMAL);
    SendMessageW(w->hwnd, WM_CLOSE, 0, 0);
    MSG msg;
    // The close was sent, not posted, so it has been handled by now. PeekMessageW returns nonzero
    // for WM_QUIT too, unlike GetMessageW, so a zero result means that no quit was posted.
    if (!PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) return 2;
    return (int)msg.wParam == 0 && ui_get_window_list_head() == nullptr ? 0 : 3;
}

TEST(WindowLifetimeProcess, ClosingTheLastWindowWithoutBackgroundRunningQuits)
{
    RunResult r = run_child("close_last_window_ends_the_program");
    EXPECT_EQ(0u, r.exit_code);
}

// Each home setting, when on, must keep the save from overwriting its stored value. The ten are
// switched together, so the rows compare all off with all on; the zoom has no such setting and is
// written in both.
TEST_F(WindowLifetime, SavingWritesOnlyWhatNoHomeSettingKeeps)
{
    struct Case {
        int home;
        bool written;
    };
    const Case cases[] = {{0, true}, {1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.home);
        int8_t *homes[] = {&home_match_case, &home_match_whole_word,
                           &home_match_path, &home_match_diacritics,
                           &home_regex,      &home_search,
                           &home_filter,     &home_sort,
                           &home_view,       &home_index};
        for (int8_t *h : homes) set(*h, c.home);
        set(match_case, 0);
        set(match_regex, 0);
        set_text(search, "before");
        set_text(filter, FILTER_ALL_FILES_NAME);
        set_text(sort, "Name");
        set(view, 0);
        ui_window *w = create();
        // Every field now differs from the global it is saved to, so an unchanged global can only
        // mean that the save skipped it.
        w->match_case = 1;
        w->match_regex = 1;
        w->search = utf8_realloc_copy(w->search, "after");
        w->filter_name = utf8_realloc_copy(w->filter_name, "AUDIO");
        // Columns are saved by name: number 2 must come out as "Size".
        w->sort_column = 2;
        w->view = 1;
        w->zoom = 4;
        ui_save_settings(w);
        EXPECT_EQ(c.written ? 1 : 0, match_case);
        EXPECT_EQ(c.written ? 1 : 0, match_regex);
        EXPECT_STREQ(c.written ? "after" : "before", search);
        EXPECT_STREQ(c.written ? "AUDIO" : FILTER_ALL_FILES_NAME, filter);
        EXPECT_STREQ(c.written ? "Size" : "Name", sort);
        EXPECT_EQ(c.written ? 1 : 0, view);
        EXPECT_EQ(4, text_size);  // always written
        ui_destroy_all();
    }
}

// The live header is compared with the stored column table after a save. Width and position are
// checked only for visible columns.
TEST_F(WindowLifetime, SavingTakesTheColumnsFromTheHeaderAndTheMaximizedStateFromFullscreen)
{
    ui_window *w = create();
    ui_apply_window_state(w, 1, 1, 0);
    ui_save_settings(w);
    EXPECT_EQ(1, maximized);
    for (int kind = 0; kind < UI_COLUMN_KIND_COUNT; kind++) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(listview_column_is_visible(w, kind), config_column_table[kind].visible);
        if (config_column_table[kind].visible) {
            EXPECT_EQ(listview_column_get_width(w, kind), config_column_table[kind].width);
            EXPECT_EQ(listview_column_get_order(w, kind), config_column_table[kind].position);
        }
    }
    // The least recently activated window is the one saved at exit. Activation is sent here rather
    // than left to the desktop, which other test processes share and may hand the focus around.
    ui_window *front = create();
    SendMessageW(w->hwnd, WM_ACTIVATE, WA_ACTIVE, 0);
    SendMessageW(front->hwnd, WM_ACTIVATE, WA_ACTIVE, 0);
    ASSERT_EQ(w, ui_get_window_list_tail());
    // The two zooms differ so that text_size tells which window was saved: 2 comes from the tail
    // of the list, 7 would be the one activated last.
    front->zoom = 7;
    w->zoom = 2;
    ui_save_tail_window_settings();
    EXPECT_EQ(2, text_size);
}

// Starting from each value, the command flips the pane and the save must store the flipped state:
// from 0 there is no pane, the command opens it and 1 is written.
TEST_F(WindowLifetime, SavingWritesWhetherThePreviewPaneIsShown)
{
    for (int8_t wanted : {int8_t(0), int8_t(1)}) {
        SCOPED_TRACE(wanted);
        ScopedValue<int8_t> keep(preview_visible, wanted);
        ui_window *w = create();
        EXPECT_EQ(wanted != 0, w->preview != nullptr);
        SendMessageW(w->hwnd, WM_COMMAND, CMD_VIEW_PREVIEW, 0);
        ui_save_settings(w);
        EXPECT_EQ(!wanted, preview_visible);
    }
}

TEST_F(WindowLifetime, SizePresetsAndAutoFit)
{
    ScopedDpi dpi96(96);
    set(auto_size_aspect_ratio_x, 0);
    set(auto_size_aspect_ratio_y, 0);
    set(auto_size_1, 512);
    set(auto_size_2, 300);
    set(auto_size_3, -3);
    set(auto_size_width_only, 0);
    ui_window *w = create();
    RECT client;
    ui_window_size(w, CMD_WINDOW_SIZE_SMALL);
    GetClientRect(w->hwnd, &client);
    // With both aspect ratio settings at 0 the width is 9/7 of the height, in whole numbers: 512 *
    // 9 / 7 = 658.
    EXPECT_EQ(658, client.right);
    EXPECT_EQ(512, client.bottom);
    set(auto_size_width_only, 1);
    // Here 300 * 9 / 7 gives a width of 385, while the height is still the 512 of the preset
    // before.
    ui_window_size(w, CMD_WINDOW_SIZE_MEDIUM);  // the width follows the preset, the height stays
    GetClientRect(w->hwnd, &client);
    EXPECT_EQ(300 * 9 / 7, client.right);
    EXPECT_EQ(512, client.bottom);
    set(auto_size_width_only, 0);
    ui_window_size(w, CMD_WINDOW_SIZE_LARGE);  // a negative size counts as 0: as small as the window gets
    GetClientRect(w->hwnd, &client);
    EXPECT_LT(client.bottom, 512);
    set(auto_size_width_only, 0);
    // Auto Fit starts from fullscreen, so it must leave that state before the client size can
    // match the columns.
    ui_apply_window_state(w, 1, 0, 0);
    // Auto Fit sizes the window to the columns as they are, then gives each column its stored width.
    int width = GetSystemMetrics(SM_CXVSCROLL) + listview_get_total_column_width(w);
    ui_window_size(w, CMD_WINDOW_SIZE_AUTO_FIT);
    EXPECT_FALSE(w->fullscreen);
    GetClientRect(w->hwnd, &client);
    EXPECT_EQ(width, client.right);
    // The same 9:7 ratio taken backwards: a width of 900 would give a height of 700.
    EXPECT_EQ(width * 7 / 9, client.bottom);
    for (int kind = 0; kind < UI_COLUMN_KIND_COUNT; kind++) {
        if (listview_column_is_visible(w, kind) && config_column_table[kind].width > 0) {
            EXPECT_EQ(config_column_table[kind].width, listview_column_get_width(w, kind)) << kind;
        }
    }
}

TEST_F(WindowLifetime, FontsZoomAndWheel)
{
    ScopedDpi dpi96(96);
    set(min_zoom, -6);
    set(max_zoom, 27);
    set(text_size, 0);
    ui_window *w = create();
    LOGFONTW icon = {};
    SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof(icon), &icon, 0);
    LOGFONTW lf = {};
    GetObjectW(w->list_font, sizeof(lf), &lf);
    // At zoom 0 the list uses the height of the system's icon title font.
    EXPECT_EQ(icon.lfHeight, lf.lfHeight);
    EXPECT_EQ(16, w->icon_width);
    ui_set_zoom(w, 100);
    // A zoom outside min_zoom and max_zoom is clamped, not refused: 100 becomes 27, and -100 below
    // becomes -6.
    EXPECT_EQ(27, w->zoom);
    GetObjectW(w->list_font, sizeof(lf), &lf);
    // A negative lfHeight is a character height, so growing the font moves it away from zero: -12
    // at zoom 27 becomes -39.
    EXPECT_EQ(icon.lfHeight < 0 ? icon.lfHeight - 27 : icon.lfHeight + 27, lf.lfHeight);
    EXPECT_EQ(27 + 16, w->icon_width);
    ui_set_zoom(w, -100);
    EXPECT_EQ(-6, w->zoom);
    // Back to 0, because the wheel steps below count from there.
    ui_set_zoom(w, 0);

    struct HeaderCase {
        int header_high_setting;
        int want;  // -1: font height + 11, -2: font height + 4
    };
    // The negative numbers are markers, since the font height is known only at run time. With a
    // font 15 high, setting 0 gives 26, setting 1 gives 19, and 30 is taken as the height itself.
    const HeaderCase headers[] = {{0, -1}, {30, 30}, {1, -2}};
    for (const HeaderCase &h : headers) {
        SCOPED_TRACE(h.header_high_setting);
        set(header_high, h.header_high_setting);
        ui_update_control_fonts(w);
        int font = os_font_get_height(w->header, os_default_font);
        EXPECT_EQ(h.want == -1 ? font + 11 : h.want == -2 ? font + 4 : h.want, w->header_height);
    }

    // Ctrl+wheel: action 2 zooms a whole notch from two halves, action 1 steps the thumbnail size,
    // action 0 does nothing.
    set(ctrl_mouse_wheel_action, 2);
    // Half a notch is reported as handled though the zoom stays at 0; the 60 is remembered, and
    // the next 60 completes the 120 of one notch.
    EXPECT_TRUE(ui_on_mouse_wheel(w, MK_CONTROL, 60));
    EXPECT_EQ(0, w->zoom);
    EXPECT_TRUE(ui_on_mouse_wheel(w, MK_CONTROL, 60));
    EXPECT_EQ(1, w->zoom);
    set(min_thumbnail_size, 32);
    set(max_thumbnail_size, 256);
    set(ctrl_mouse_wheel_action, 1);
    ui_on_mouse_wheel(w, MK_CONTROL, 240);  // details to thumbnails at the smallest size, then 48
    EXPECT_EQ(1, w->view);
    EXPECT_EQ(48, w->thumbnail_size);
    ui_on_mouse_wheel(w, MK_CONTROL, -120);
    EXPECT_EQ(32, w->thumbnail_size);
    set(ctrl_mouse_wheel_action, 0);
    // Two whole notches must leave both the zoom and the thumbnail size where the steps before put
    // them.
    ui_on_mouse_wheel(w, MK_CONTROL, 240);
    EXPECT_EQ(1, w->zoom);
    EXPECT_EQ(32, w->thumbnail_size);
}

// The first round switches to right-to-left, the second back. After each, the toolbar, list and
// header must carry the matching layout style, and the search edit must still have its text and
// its control id.
TEST_F(WindowLifetime, ReadingDirectionToggledTwiceComesBack)
{
    set(invert_layout, 0);
    set_text(search, "abc");
    ui_window *w = create();
    w->preview_x = 200;
    SetFocus(w->search_edit);
    for (int round = 0; round < 2; round++) {
        int want = round == 0;
        ui_set_reading_direction(w, want ? 1 : -1, 2);
        EXPECT_EQ(want, w->rtl);
        HWND mirrored[] = {w->toolbar, w->list, w->header};
        for (HWND h : mirrored)
            EXPECT_EQ(want ? (DWORD)WS_EX_LAYOUTRTL : 0u, GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_LAYOUTRTL);
        EXPECT_EQ("abc", window_text(w->search_edit));
        EXPECT_EQ(10007, GetDlgCtrlID(w->search_edit));
    }
    // Checked only after both rounds, so the preview position may differ in between but must come
    // back to 200.
    EXPECT_EQ(200, w->preview_x);
}

TEST_F(WindowLifetime, UpdateOfferAndHelpOpenTheirPages)
{
    // These are static because the lambdas are turned into plain function pointers, which cannot
    // capture locals. Statics outlive a run of the test, hence the clearing.
    static std::vector<std::string> boxes;
    static std::vector<std::string> opened;
    static int answer;
    boxes.clear();
    opened.clear();
    auto box = [](HWND, LPCWSTR text, LPCWSTR, UINT) -> int {
        char utf8[2048];
        WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof(utf8), nullptr, nullptr);
        boxes.push_back(utf8);
        return answer;
    };
    auto execute = [](SHELLEXECUTEINFOW *info) -> BOOL {
        char utf8[2048];
        WideCharToMultiByte(CP_UTF8, 0, info->lpFile, -1, utf8, sizeof(utf8), nullptr, nullptr);
        opened.push_back(utf8);
        return TRUE;
    };
    set(os_message_box_proc, +box);
    set(_os_shell_execute_ex_proc, +execute);
    const int32_t version[4] = {2, 0, 0, 1};
    for (int yes = 0; yes < 2; yes++) {
        answer = yes ? IDYES : IDNO;
        opened.clear();
        ui_show_update_available(nullptr, version, "news");
        // The boxes add up over the rounds while the opened pages are cleared in each, so the
        // count is 1 and then 2.
        ASSERT_EQ((size_t)yes + 1, boxes.size());
        EXPECT_NE(std::string::npos, boxes.back().find("2.0.0.1"));
        EXPECT_NE(std::string::npos, boxes.back().find("news"));
        // Answering No must open nothing; Yes opens exactly one page.
        EXPECT_EQ(yes ? std::vector<std::string>{ui_text(613)} : std::vector<std::string>{}, opened);
    }
    opened.clear();
    ui_show_help(nullptr);
    EXPECT_EQ(std::vector<std::string>{ui_text(617)}, opened);
}

// Both rows ask for a file list that cannot be used, one absent and one with invalid content. The
// window must end up on the database, and the user must see one message with the full path and the
// reason.
TEST_F(WindowLifetime, AFileListThatCannotBeOpenedFallsBackToTheDatabaseAndSaysWhy)
{
    static std::vector<std::string> boxes;
    boxes.clear();
    auto box = [](HWND, LPCWSTR text, LPCWSTR, UINT) -> int {
        char utf8[2048];
        WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof(utf8), nullptr, nullptr);
        boxes.push_back(utf8);
        return IDOK;
    };
    set(os_message_box_proc, +box);
    struct Case {
        const char *name;
        const char *content;  // null: no file
        const char *ending;
    };
    const Case cases[] = {
        {"missing.cfl", nullptr, " not found."},
        {"broken.cfl", "this is not a file list", " is not a valid file list."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        std::string path = dir().file(c.name);
        if (c.content) write_file(path, c.content);
        set(index, 1);
        set_text(index_file_list, path.c_str());
        ui_window *w = create();
        // The failure becomes known only while messages are pumped, not when create() returns. The
        // idle step comes after it, and by its end the box must have been shown.
        ASSERT_TRUE(pump_until([&] { return w->file_list_failure != 0; }));
        ui_idle_process();
        EXPECT_EQ(UI_SOURCE_DATABASE, w->source_kind);
        ASSERT_EQ(1u, boxes.size());
        EXPECT_EQ("Unable to open file list: " + path + c.ending, boxes[0]);
        ui_destroy_all();
    }
}

}  // namespace window_lifetime_test
