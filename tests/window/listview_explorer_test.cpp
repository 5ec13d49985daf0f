// The Explorer settings the result list follows: one-click activation, underlined titles and
// icons instead of thumbnails, from the program's settings first, then from the shell and the
// current user's Explorer values. The values are shared by the whole run: these cases run alone.
#include <gtest/gtest.h>

#include <windows.h>

#include <shlobj.h>

#include <string>

#include "services/config_keys.h"
#include "os/os_init.h"
#include "support/fake_source.h"
#include "support/scoped_value.h"
#include "support/window_fixture.h"
#include "window/listview.h"
#include "window/result_source_internal.h"
#include "window/ui.h"
#include "window/ui_window.h"

namespace listview_explorer_test {

namespace {

const wchar_t *const explorer_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer";
const wchar_t *const advanced_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";
const wchar_t *const main_key = L"Software\\Microsoft\\Internet Explorer\\Main";

// What the overridden shell answers: -1 the entry is missing, -2 it writes nothing (as Wine's
// does), else fDoubleClickInWebView.
int shell_double_click = 0;
// The flag is a one-bit field, so the answer is reduced to 0 or 1. With -2 the buffer stays as the
// caller filled it, which is how a shell that answers nothing looks.
void WINAPI fake_shgetsettings(void *state, DWORD)
{
    if (shell_double_click == -2) return;
    static_cast<SHELLFLAGSTATE *>(state)->fDoubleClickInWebView = shell_double_click ? 1 : 0;
}

// A negative value deletes the entry, which is how a case says that Explorer has no such value;
// deleting an entry that is not there fails unnoticed and changes nothing.
void set_dword(const wchar_t *key, const wchar_t *name, int value)
{
    if (value < 0) {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, key, name);
        return;
    }
    DWORD data = (DWORD)value;
    RegSetKeyValueW(HKEY_CURRENT_USER, key, name, REG_DWORD, &data, sizeof(data));
}

void set_string(const wchar_t *key, const wchar_t *name, const wchar_t *value)
{
    if (!value) {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, key, name);
        return;
    }
    RegSetKeyValueW(HKEY_CURRENT_USER, key, name, REG_SZ, value,
                    (DWORD)((wcslen(value) + 1) * sizeof(wchar_t)));
}

class ListviewExplorerKeysIsolated : public WindowFixture {
protected:
    // Runs after a failed assertion too, so the values written here do not leak into later tests.
    void TearDown() override
    {
        set_dword(explorer_key, L"IconUnderline", -1);
        set_dword(advanced_key, L"IconsOnly", -1);
        set_string(main_key, L"Anchor Underline", nullptr);
        WindowFixture::TearDown();
    }
};

}  // namespace

TEST_F(ListviewExplorerKeysIsolated, SettingsThenShellThenExplorerValues)
{
    ui_window *w = create();
    struct Case {
        const char *what;
        // For one-click opening and for icons, 1 is on, 2 is off and 0 leaves the answer to the
        // shell or to Explorer. For titles, 1 means underlined, 2 not underlined, 3 underlined
        // under the mouse, and 0 asks Explorer.
        int single_click, underline_titles, icons_setting;
        int shell;  // -1 missing, -2 answers nothing, else fDoubleClickInWebView
        int icon_underline;
        const wchar_t *anchor;
        int icons_only_value;
        // What the window must answer; underline is 0 for none, 1 for always and 2 for hover only.
        int one_click, underline, icons;
    };
    // "settings off" gives the shell and IconsOnly the opposite answer, so it also shows that a
    // setting wins. In "shell single click" all three settings are 0: the shell's 0 gives
    // one-click, the missing IconUnderline gives hover (2) and IconsOnly 1 gives icons. Where
    // one-click is off, no row expects an underline, even with the title setting at 3.
    const Case cases[] = {
        {"settings on", 1, 1, 1, 1, -1, nullptr, -1, 1, 1, 1},
        {"settings off", 2, 3, 2, 0, 0, nullptr, 1, 0, 0, 0},
        {"titles on hover", 1, 3, 0, 1, -1, nullptr, -1, 1, 2, 0},
        {"titles never", 1, 2, 0, 1, -1, nullptr, -1, 1, 0, 0},
        {"shell single click", 0, 0, 0, 0, -1, nullptr, 1, 1, 2, 1},
        {"shell double click", 0, 0, 0, 1, 0, nullptr, -1, 0, 0, 0},
        {"shell missing", 0, 0, 0, -1, 0, nullptr, -1, 0, 0, 0},
        {"shell answers nothing", 0, 0, 0, -2, 0, nullptr, -1, 0, 0, 0},
        {"IconUnderline 0", 1, 0, 0, 0, 0, nullptr, -1, 1, 1, 0},
        {"IconUnderline 1", 1, 0, 0, 0, 1, nullptr, -1, 1, 0, 0},
        {"IconUnderline 3 hover", 1, 0, 0, 0, 3, L"HOVER", -1, 1, 2, 0},
        {"IconUnderline 3 no", 1, 0, 0, 0, 3, L"no", -1, 1, 0, 0},
        {"IconUnderline 3 other", 1, 0, 0, 0, 3, L"yes", -1, 1, 1, 0},
        {"IconUnderline 3 missing", 1, 0, 0, 0, 3, nullptr, -1, 1, 2, 0},
        {"IconUnderline 5", 1, 0, 0, 0, 5, nullptr, 0, 1, 2, 0},
        {"IconsOnly 1", 0, 0, 0, 1, -1, nullptr, 1, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        set(single_click_open, c.single_click);
        set(underline_icon_titles, c.underline_titles);
        set(icons_only, c.icons_setting);
        shell_double_click = c.shell;
        // A null pointer stands for a shell without the entry. The scope ends with each round, so
        // the checks after the loop run with the original pointer.
        ScopedValue<void(WINAPI *)(void *, DWORD)> shell(os_SHGetSettings,
                                                         c.shell == -1 ? nullptr : fake_shgetsettings);
        // All three values are written or deleted in each row; otherwise the "yes" of one row
        // would still be there when the next expects no anchor value.
        set_dword(explorer_key, L"IconUnderline", c.icon_underline);
        set_string(main_key, L"Anchor Underline", c.anchor);
        set_dword(advanced_key, L"IconsOnly", c.icons_only_value);
        // A settings change makes the window read them again.
        SendMessageW(w->hwnd, WM_SETTINGCHANGE, 1, 0);
        EXPECT_EQ(c.one_click, listview_is_one_click(w));
        EXPECT_EQ(c.underline, listview_get_underline_mode(w));
        EXPECT_EQ(c.icons, listview_is_icons_only(w));
    }
    // The answers are kept until the next settings change.
    set(single_click_open, 0);
    set(underline_icon_titles, 0);
    set(icons_only, 0);
    set_dword(advanced_key, L"IconsOnly", 1);
    SendMessageW(w->hwnd, WM_SETTINGCHANGE, 1, 0);
    EXPECT_EQ(1, listview_is_icons_only(w));
    set_dword(advanced_key, L"IconsOnly", 0);
    // The registry already says 0, but the window has not been told, so the kept 1 is returned.
    EXPECT_EQ(1, listview_is_icons_only(w));
    SendMessageW(w->hwnd, WM_SETTINGCHANGE, 1, 0);
    EXPECT_EQ(0, listview_is_icons_only(w));
}

}  // namespace listview_explorer_test
