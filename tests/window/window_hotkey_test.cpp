// The global hot keys: each opens, shows or toggles a search window, and with the Explorer
// setting on searches the folder of the foreground Explorer window.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "app/app.h"
#include "app/app_internal.h"
#include "services/app_window.h"
#include "services/config_keys.h"
#include "base/utf8_buf.h"
#include "support/hidden_window.h"
#include "support/window_fixture.h"
#include "window/ui.h"
#include "window/ui_window.h"

namespace window_hotkey_test {

namespace {

using WindowHotkeyDesktopIsolated = WindowFixture;

int fake_explorer_walk(HWND, utf8_buf *path)
{
    utf8_buf_copy_utf8(path, "C:\\Users\\Public\\Documents");
    return 1;
}

}  // namespace

// The foreground window decides the folder, so these run one at a time.
TEST_F(WindowHotkeyDesktopIsolated, NewAndShowSearchTheForegroundExplorerFolderWhenTheSettingIsOn)
{
    struct Case {
        int id;
        int setting;
        bool new_window;
        const char *text;
    };
    const Case cases[] = {
        {0, 1, true, "\"C:\\Users\\Public\\Documents\\\" "},
        {1, 1, false, "\"C:\\Users\\Public\\Documents\\\" "},
        {0, 0, true, ""},
    };
    scoped_hidden_window hidden(database());
    set(_app_explorer_walk_proc, fake_explorer_walk);
    set(allow_multiple_windows, 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id * 10 + c.setting);
        set(hotkey_explorer_path_search, c.setting);
        ui_window *first = create();
        SetForegroundWindow(first->hwnd);
        SendMessageW(app_window, WM_HOTKEY, WPARAM(c.id), 0);
        pump();
        ui_window *w = ui_get_window_list_head();
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w != first, c.new_window);
        EXPECT_EQ(window_text(w->search_edit), c.text);
        ui_destroy_all();
    }
}

}  // namespace window_hotkey_test
