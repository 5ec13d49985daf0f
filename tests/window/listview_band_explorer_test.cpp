// Whether the rubber band is drawn translucent: the program's alpha_select setting first, then the
// current user's Explorer value, then the Windows version. The value is shared by the whole run:
// these cases run alone.
#include <gtest/gtest.h>

#include <windows.h>

#include "services/config_keys.h"
#include "os/os_init.h"
#include "search_test_util.h"
#include "window/listview.h"
#include "window/ui_window.h"

namespace listview_band_explorer_test {

namespace {

const wchar_t *const advanced_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";

class ListBandExplorerKeysIsolated : public SearchFixture {
protected:
    void TearDown() override
    {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, advanced_key, L"ListviewAlphaSelect");
        SearchFixture::TearDown();
    }
};

}  // namespace

TEST_F(ListBandExplorerKeysIsolated, AlphaSelectThenExplorersValueThenTheVersionChooseTheTranslucentBand)
{
    struct Case {
        int alpha_select;
        int value;  // ListviewAlphaSelect, -1 missing
        bool translucent;
    };
    const Case cases[] = {
        {1, 0, true}, {2, 1, false}, {0, 0, false}, {0, 1, true}, {0, -1, os_version_major > 4},
    };
    ui_window *w = create_on_fake();
    fake.set_results(fake_rows({"a", "b"}));
    SetWindowPos(w->list, nullptr, 0, 0, 600, 400, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // Below the two results: a press there starts a band.
    int y = w->header_height + 6 * w->row_height;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.alpha_select) + " " + std::to_string(c.value));
        set(alpha_select, c.alpha_select);
        if (c.value < 0) {
            RegDeleteKeyValueW(HKEY_CURRENT_USER, advanced_key, L"ListviewAlphaSelect");
        } else {
            DWORD data = (DWORD)c.value;
            RegSetKeyValueW(HKEY_CURRENT_USER, advanced_key, L"ListviewAlphaSelect", REG_DWORD, &data,
                            sizeof(data));
        }
        w->translucent_band = -1;
        // The press runs its own loop until the button is up.
        PostMessageW(w->list, WM_LBUTTONUP, 0, MAKELPARAM(30, y));
        SendMessageW(w->list, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(30, y));
        EXPECT_EQ(w->translucent_band, c.translucent ? 1 : 0);
        EXPECT_EQ(w->list_capture, 0);
    }
}

}  // namespace listview_band_explorer_test
