// Real key presses through SendInput, and the clipboard: the window must own the foreground, so
// the suite runs alone (tests.cmake).
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <functional>

#include "services/config.h"
#include "services/config_keys.h"
#include "services/config_lists.h"
#include "services/search_history.h"
#include "search_test_util.h"
#include "support/input_script.h"
#include "window/listview.h"
#include "window/result_source.h"
#include "window/ui.h"
#include "window/ui_menu.h"
#include "services/command_ids.h"

namespace keyboard_desktop_test {

namespace {

class KeyboardDesktopIsolated : public SearchFixture {
protected:
    void TearDown() override
    {
        SearchFixture::TearDown();
        config_key_binding_list_reset(&config_key_binding_head, &config_key_binding_tail);
        search_history_apply_settings();
    }
    // Runs the message loop the way the program does, each message offered to the search windows
    // first, until done holds or nothing more arrives for a long while.
    static bool run_until(const std::function<bool()> &done)
    {
        for (int idle = 0; idle < 100 && !done();) {
            if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT) == WAIT_TIMEOUT) {
                idle++;
                continue;
            }
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (ui_translate_message(&msg)) continue;
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
        return done();
    }
};

// Files on the clipboard as a drop list, as the shell puts them there for a paste.
void put_files_on_clipboard(HWND owner, const wchar_t *path)
{
    size_t length = wcslen(path);
    size_t size = sizeof(DROPFILES) + (length + 2) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    DROPFILES *drop = (DROPFILES *)GlobalLock(memory);
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    memcpy((char *)drop + sizeof(DROPFILES), path, length * sizeof(wchar_t));
    GlobalUnlock(memory);
    OpenClipboard(owner);
    EmptyClipboard();
    SetClipboardData(CF_HDROP, memory);
    CloseClipboard();
}

}  // namespace

TEST_F(KeyboardDesktopIsolated, RealShortcutsRunTheBindingOfTheFocusedPlace)
{
    ui_window *w = create_on_fake();
    config_key_binding_list_free(&config_key_binding_head, &config_key_binding_tail);
    constexpr unsigned ctrl_shift = InputScript::CTRL | InputScript::SHIFT;
    config_key_binding_add(&config_key_binding_head, &config_key_binding_tail, CMD_MATCH_CASE,
                           2 << 4 | ctrl_shift, 'U');
    config_key_binding_add(&config_key_binding_head, &config_key_binding_tail, CMD_MATCH_PATH, ctrl_shift,
                           'U');
    struct Case {
        bool list;
        uint8_t ui_window::*changed;
    };
    const Case cases[] = {{true, &ui_window::match_case}, {false, &ui_window::match_path}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list ? "list" : "edit");
        w->match_case = w->match_path = 0;
        ASSERT_TRUE(InputScript().key('U', ctrl_shift).send(c.list ? w->list : w->search_edit));
        EXPECT_TRUE(run_until([&] { return w->*c.changed == 1; }));
        EXPECT_EQ(1, w->match_case + w->match_path);
    }
}

TEST_F(KeyboardDesktopIsolated, CtrlTabSwitchesWindows)
{
    ui_window *first = create_on_fake();
    ui_window *second = create_on_fake();
    ASSERT_TRUE(InputScript().key(VK_TAB, InputScript::CTRL).send(second->search_edit));
    EXPECT_TRUE(run_until([&] { return GetForegroundWindow() == first->hwnd; }));
}

TEST_F(KeyboardDesktopIsolated, PasteIsOfferedForFilesIntoAFolder)
{
    std::vector<fake_result> rows = fake_rows({"a.txt", "folder"});
    rows[1].folder = true;
    fake.set_results(rows);
    ui_window *w = create_on_fake();
    OpenClipboard(w->hwnd);
    EmptyClipboard();
    CloseClipboard();
    struct Case {
        bool files;
        int selected;  // -1 none
        bool busy;
        int offered;
    };
    const Case cases[] = {
        {false, 1, false, 0}, {true, -1, false, 0}, {true, 0, false, 0},
        {true, 1, false, 1},  {true, -1, true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.files << " " << c.selected << " " << c.busy);
        if (c.files) put_files_on_clipboard(w->hwnd, to_wide(dir().file("x.txt")).c_str());
        result_source_deselect_all(w);
        if (c.selected >= 0) result_source_select_result(w, c.selected);
        fake.busy = c.busy;
        EXPECT_EQ(c.offered, ui_can_paste(w));
        fake.busy = false;
        OpenClipboard(w->hwnd);
        EmptyClipboard();
        CloseClipboard();
    }
}

TEST_F(KeyboardDesktopIsolated, EscapeForgetsACut)
{
    ui_window *w = create_on_fake();
    put_files_on_clipboard(w->hwnd, to_wide(dir().file("x.txt")).c_str());
    w->cut_pending = 1;
    EXPECT_EQ(1, ui_handle_escape(w));
    EXPECT_EQ(0, w->cut_pending);
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_HDROP));
}

// Arrow keys over the list, then Delete: the shell's confirmation names what the keys left
// selected. Plain arrows move the selection with the focus; Shift arrows grow it.
TEST_F(KeyboardDesktopIsolated, DeleteAfterArrowKeysAsksAboutWhatTheKeysSelected)
{
    set(allow_delete, 1);
    std::vector<fake_result> rows;
    for (const char *name : {"kbsel1.txt", "kbsel2.txt", "kbsel3.txt", "kbsel4.txt"}) {
        ASSERT_TRUE(write_file(dir().file(name), name));
        fake_result row;
        row.name = name;
        row.path = dir().path();
        rows.push_back(row);
    }
    ui_window *w = create_on_fake();
    fake.set_results(rows);
    struct Case {
        unsigned modifiers;
        const char *asked;  // in the confirmation's text
    };
    const Case cases[] = {{0, "kbsel3.txt"}, {InputScript::SHIFT, "3 items"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.asked);
        // As Tab into the list leaves it: the first row focused and selected.
        listview_focus_item(w, 0, 1, 1, 0, 1, 1);
        ModalDismisser dismisser(GetCurrentProcessId(), IDNO);
        ASSERT_TRUE(
            InputScript().key(VK_DOWN, c.modifiers).key(VK_DOWN, c.modifiers).key(VK_DELETE).send(w->list));
        ASSERT_TRUE(run_until([&] { return !dismisser.boxes().empty(); }));
        std::string text = dismisser.boxes()[0].text;
        EXPECT_NE(std::string::npos, text.find(c.asked)) << text;
        for (const fake_result &row : rows) EXPECT_TRUE(file_exists(dir().file(row.name))) << row.name;
    }
}

namespace {

// The menu bar taking the keyboard: SC_KEYMENU commands the search window received, and messages
// that reached a menu's own loop (each loop is ended at once, so that the test goes on).
int key_menu_commands = 0, menu_loop_messages = 0;

LRESULT CALLBACK count_key_menu(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR)
{
    if (message == WM_SYSCOMMAND && (wparam & 0xFFF0) == SC_KEYMENU) key_menu_commands++;
    return DefSubclassProc(hwnd, message, wparam, lparam);
}

LRESULT CALLBACK end_menu_loops(int code, WPARAM wparam, LPARAM lparam)
{
    if (code == MSGF_MENU) {
        menu_loop_messages++;
        EndMenu();
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

}  // namespace

TEST_F(KeyboardDesktopIsolated, AltLeftGoesBackAndLeavesTheMenuBarAlone)
{
    set(search_history_enabled, 1);
    search_history_apply_settings();
    config_key_binding_list_reset(&config_key_binding_head, &config_key_binding_tail);
    // Back selects the search it brings back, so that a letter typed then replaces it.
    set(select_search_on_set_mode, 1);
    struct Case {
        const char *name;
        bool alt_first;  // as quick fingers (and xdotool's alt+Left) let go
    };
    const Case cases[] = {{"Left let go first", false}, {"Alt let go first", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ui_window *w = create_on_fake();
        commit(w, "a");
        commit(w, "b");
        fake.clear_log();
        key_menu_commands = menu_loop_messages = 0;
        SetWindowSubclass(w->hwnd, count_key_menu, 1, 0);
        HHOOK filter = SetWindowsHookExW(WH_MSGFILTER, end_menu_loops, nullptr, GetCurrentThreadId());
        InputScript keys;
        keys.hold(InputScript::ALT).down(VK_LEFT);
        if (c.alt_first)
            keys.release(InputScript::ALT).up(VK_LEFT);
        else
            keys.up(VK_LEFT).release(InputScript::ALT);
        // Back moves the focus from the list to the search edit.
        ASSERT_TRUE(keys.type("z").send(w->list));
        EXPECT_TRUE(run_until([&] { return window_text(w->search_edit) == "z"; }));
        UnhookWindowsHookEx(filter);
        RemoveWindowSubclass(w->hwnd, count_key_menu, 1);
        std::vector<fake_call> calls = searches();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls[0].text, "a|");  // Back
        EXPECT_EQ(window_text(w->search_edit), "z");
        EXPECT_EQ(key_menu_commands, 0);
        EXPECT_EQ(menu_loop_messages, 0);
        ui_destroy_all();
    }
}

}  // namespace keyboard_desktop_test
