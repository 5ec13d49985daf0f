#pragma once
// What the File List Editor's window tests share: readers of the window and the record, rows made
// on the open editor, and the fixture that keeps the settings in a temp folder and closes every
// editor a case left open.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "services/config.h"
#include "services/config_keys.h"
#include "base/output_file.h"
#include "base/paths_internal.h"
#include "dialogs/editor.h"
#include "dialogs/editor_internal.h"
#include "dialogs/editor_test_util.h"
#include "os/os_file_internal.h"
#include "support/harness.h"
#include "support/keyboard_state.h"
#include "support/message_box_recorder.h"
#include "support/ui_test_util.h"

namespace editor_window_testing {

inline void pump()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

inline std::string window_text(HWND window)
{
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    return to_utf8(text);
}

inline std::string class_of(HWND window)
{
    wchar_t name[128] = {};
    GetClassNameW(window, name, 128);
    return to_utf8(name);
}

inline std::string status_text(const editor *e)
{
    wchar_t text[512] = {};
    SendMessageW(e->status, SB_GETTEXTW, 0, (LPARAM)text);
    return to_utf8(text);
}

inline std::vector<int32_t> selection_of(const editor *e)
{
    std::vector<int32_t> out;
    int32_t block = 0, slot = 0;
    void *item = nullptr;
    if (!block_array_get_ex(&e->selection, 0, &block, &slot, &item)) return out;
    do out.push_back((int32_t)(intptr_t)item);
    while (block_array_next_ex(&e->selection, &block, &slot, &item));
    return out;
}

inline UINT menu_state(const editor *e, int id)
{
    return GetMenuState(GetMenu(e->hwnd), (UINT)id, MF_BYCOMMAND) & MF_GRAYED;
}

// Writes a cfl of the names with the editor's own writer; returns its bytes.
inline std::string write_cfl(const std::string &path, const std::vector<std::string> &names)
{
    TestEditor t;
    for (const std::string &name : names) t.add(name);
    EXPECT_EQ(1, _editor_save_file(&t.e, path.c_str()));
    std::string bytes;
    EXPECT_TRUE(read_file(path, &bytes));
    return bytes;
}

inline void add_rows(editor *e, int n)
{
    for (int i = 0; i < n; i++) {
        file_info fi = {(uint64_t)i, 100, 100, FILE_INFO_NOT_AVAILABLE, FILE_ATTRIBUTE_ARCHIVE};
        editor_entry_insert(e, e->count, ("C:\\rows\\file" + std::to_string(i) + ".txt").c_str(), &fi);
    }
    _editor_refresh(e);
}

// The list's client area as its own painting draws it, through WM_PRINTCLIENT into a 32-bit DIB
// (a copy of the screen is blank under Xvfb). Pixels that painting never reached stay magenta.
class ListPicture : public Canvas {
public:
    explicit ListPicture(const editor *e) : Canvas(client_width(e), client_height(e), RGB(255, 0, 255))
    {
        SendMessageW(e->list, WM_PRINTCLIENT, (WPARAM)dc(), PRF_CLIENT);
    }

private:
    static int client_width(const editor *e)
    {
        RECT rc;
        GetClientRect(e->list, &rc);
        return rc.right;
    }
    static int client_height(const editor *e)
    {
        RECT rc;
        GetClientRect(e->list, &rc);
        return rc.bottom;
    }
};

// Every case gets the data folders in a temp folder (so the settings save there), a fixed
// placement on the test screen, and closes whatever editors it left open without keeping changes.
class EditorWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        _paths_override_folders(data_.path().c_str(), data_.path().c_str(), data_.path().c_str());
        config_set_defaults();
        config_load();
        editor_x = 10;
        editor_y = 10;
        editor_wide = 800;
        editor_high = 600;
        editor_maximized = 0;
    }
    void TearDown() override
    {
        {
            MessageBoxRecorder boxes(IDNO);
            for (editor *e = editor_first; e; e = e->next) e->modal_depth = 0;
            editor_close_all();
        }
        pump();
        _os_write_fail_hook = nullptr;
        config_free();
        _paths_override_folders(nullptr, nullptr, nullptr);
        editor_x = editor_y = editor_wide = editor_high = 0;
        editor_maximized = 0;
    }
    editor *open(const char *path = nullptr)
    {
        EXPECT_EQ(1, editor_open(path));
        pump();
        return editor_last;
    }
    void key(editor *e, int vk, std::vector<int> held = {})
    {
        ScopedKeyboardState keys(held);
        PostMessageW(e->list, WM_KEYDOWN, (WPARAM)vk, 0);
        pump();
    }

    TempDir data_;
    TempDir files_;
    SuspendDefaultWatcher watcher_;
};

}  // namespace editor_window_testing

using namespace editor_window_testing;
