// The program's own icon reaches the tray and the search window's class.
#include <windows.h>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/app_internal.h"
#include "services/main_startup.h"
#include "support/hidden_window.h"
#include "support/scoped_value.h"
#include "support/ui_test_util.h"
#include "support/window_fixture.h"
#include "window/ui_window.h"

namespace program_icon_test {

namespace {

// Set by record_tray_icon and read after app_add_tray_icon returns; it stays null if no icon was
// added.
HICON tray_icon_added;

// Takes the place of the shell call, so the test sees the icon handle without touching the real
// tray. Returning TRUE reports success to the caller; messages other than NIM_ADD leave the
// recorded handle alone.
BOOL WINAPI record_tray_icon(DWORD message, NOTIFYICONDATAW *data)
{
    if (message == NIM_ADD) tray_icon_added = data->hIcon;
    return TRUE;
}

// The width of the icon's colour bitmap, 0 without one.
int icon_width(HICON icon)
{
    ICONINFO info = {};
    if (!GetIconInfo(icon, &info)) return 0;
    BITMAP bitmap = {};
    // A monochrome icon has no colour bitmap: GetObjectW then fails and the zeroed struct yields
    // 0.
    GetObjectW(info.hbmColor, sizeof(bitmap), &bitmap);
    // GetIconInfo hands out new copies of both bitmaps, which the caller must delete or each call
    // leaks two GDI objects.
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return bitmap.bmWidth;
}

using ProgramIconWindow = WindowFixture;

}  // namespace

TEST(ProgramIcon, TheTrayShowsTheProgramsOwnIconInBothSizes)
{
    ui_test_start_up();
    main_load_icons();
    ASSERT_NE(nullptr, main_get_small_icon());
    ASSERT_NE(nullptr, main_get_large_icon());
    // The expected widths come from the system because they vary with display scaling, for example
    // 16 and 32 at 96 DPI.
    EXPECT_EQ(GetSystemMetrics(SM_CXSMICON), icon_width(main_get_small_icon()));
    EXPECT_EQ(GetSystemMetrics(SM_CXICON), icon_width(main_get_large_icon()));

    scoped_hidden_window hidden(nullptr);
    ScopedValue<decltype(_app_shell_notify_icon_proc)> shell(_app_shell_notify_icon_proc, record_tray_icon);
    ScopedValue<uint8_t> added(_app_tray_added, 0);
    app_add_tray_icon();
    EXPECT_EQ(main_get_small_icon(), tray_icon_added);
}

TEST_F(ProgramIconWindow, TheSearchWindowsClassCarriesTheProgramsOwnIconInBothSizes)
{
    main_load_icons();
    ui_window *w = create();
    // Reads the icons from the window class, so an icon set on the window alone with WM_SETICON
    // would not pass.
    HICON large = (HICON)GetClassLongPtrW(w->hwnd, GCLP_HICON);
    HICON small = (HICON)GetClassLongPtrW(w->hwnd, GCLP_HICONSM);
    ASSERT_NE(nullptr, large);
    ASSERT_NE(nullptr, small);
    EXPECT_EQ(main_get_large_icon(), large);
    EXPECT_EQ(main_get_small_icon(), small);
}

}  // namespace program_icon_test
