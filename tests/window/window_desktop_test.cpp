// What depends on the foreground, the z-order, the keyboard state or the clipboard: these
// suites run one at a time (tests.cmake).
#include <gtest/gtest.h>

#include <windows.h>

#include <thread>
#include <vector>

#include "services/config.h"
#include "services/config_keys.h"
#include "os/os_window.h"
#include "support/db_test_support.h"
#include "support/window_fixture.h"
#include "support/ui_test_util.h"
#include "window/listview_header.h"
#include "window/ui.h"
#include "window/ui_window.h"

namespace window_desktop_test {

namespace {

using WindowDesktopIsolated = WindowFixture;

// A plain top-level window of the test.
class ForeignWindow {
public:
    ForeignWindow(bool visible, bool topmost)
    {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"WindowDesktopForeign";
        RegisterClassW(&wc);
        hwnd_ = CreateWindowExW(topmost ? WS_EX_TOPMOST : 0, wc.lpszClassName, L"", WS_OVERLAPPEDWINDOW, 0, 0,
                                200, 100, nullptr, nullptr, wc.hInstance, nullptr);
        SetWindowPos(hwnd_, topmost ? HWND_TOPMOST : HWND_TOP, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | (visible ? SWP_SHOWWINDOW : 0));
    }
    ~ForeignWindow() { DestroyWindow(hwnd_); }
    HWND hwnd() const { return hwnd_; }

    // A private message that lets Ctrl go.
    static constexpr UINT RELEASE_CTRL = WM_APP + 1;

private:
    static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
    {
        if (message == RELEASE_CTRL) {
            set_key(VK_CONTROL, false);
            return 0;
        }
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }
    HWND hwnd_;

public:
    static void set_key(int key, bool down)
    {
        BYTE keys[256];
        GetKeyboardState(keys);
        keys[key] = down ? 0x80 : 0;
        SetKeyboardState(keys);
    }
};

std::vector<ui_window *> open_list()
{
    std::vector<ui_window *> list;
    for (ui_window *w = ui_get_window_list_head(); w; w = w->next) list.push_back(w);
    return list;
}

void raise(ui_window *w)
{
    SetWindowPos(w->hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

}  // namespace

TEST_F(WindowDesktopIsolated, CtrlTabSwitchesInListOrderAndReordersOnRelease)
{
    ui_window *third = create();
    ui_window *second = create();
    ui_window *first = create();
    ASSERT_EQ((std::vector<ui_window *>{first, second, third}), open_list());
    ForeignWindow helper(false, false);

    // Forwards: second at once, Tab to third, Ctrl released.
    ForeignWindow::set_key(VK_CONTROL, true);
    PostMessageW(first->hwnd, WM_KEYDOWN, VK_TAB, 0);
    PostMessageW(helper.hwnd(), ForeignWindow::RELEASE_CTRL, 0, 0);
    ui_window_switch(first, 0);
    EXPECT_EQ((std::vector<ui_window *>{third, first, second}), open_list());
    EXPECT_EQ(nullptr, ui_get_switch_window());

    // Backwards from the front, passing over a hidden window.
    ShowWindow(second->hwnd, SW_HIDE);
    ForeignWindow::set_key(VK_CONTROL, true);
    PostMessageW(helper.hwnd(), ForeignWindow::RELEASE_CTRL, 0, 0);
    ui_window_switch(third, 1);
    EXPECT_EQ((std::vector<ui_window *>{first, third, second}), open_list());

    // A WM_QUIT ends the loop and stays queued for the main loop.
    ForeignWindow::set_key(VK_CONTROL, true);
    PostQuitMessage(7);
    ui_window_switch(first, 0);
    ForeignWindow::set_key(VK_CONTROL, false);
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(7u, msg.wParam);
}

TEST_F(WindowDesktopIsolated, CloseForegroundWindowClosesOnlyAnEnabledSearchWindow)
{
    set(run_in_background, 1);
    set(hide_on_close, 0);
    ui_window *w = create();
    SetForegroundWindow(w->hwnd);
    EnableWindow(w->hwnd, FALSE);
    EXPECT_EQ(0, ui_close_foreground_window());
    EXPECT_FALSE(w->closed);
    EnableWindow(w->hwnd, TRUE);
    SetForegroundWindow(w->hwnd);
    EXPECT_EQ(1, ui_close_foreground_window());
    EXPECT_TRUE(w->closed);
    ForeignWindow other(true, false);
    SetForegroundWindow(other.hwnd());
    EXPECT_EQ(0, ui_close_foreground_window());
}

TEST_F(WindowDesktopIsolated, CloseTopWindowPassesOverHiddenAndTopmostForeignWindows)
{
    set(run_in_background, 1);
    set(hide_on_close, 1);
    ui_window *lower = create();
    ui_window *upper = create();
    raise(lower);
    raise(upper);
    // The upper one is closed to hiding: it keeps its place on top of the z-order.
    ui_close(upper);
    ASSERT_FALSE(IsWindowVisible(upper->hwnd));
    {
        ForeignWindow hidden(false, false);
        ForeignWindow topmost(true, true);
        EXPECT_EQ(1, ui_close_top_window());
        EXPECT_FALSE(IsWindowVisible(lower->hwnd));
        // Only hidden search windows are left.
        EXPECT_EQ(0, ui_close_top_window());
    }
    ShowWindow(lower->hwnd, SW_SHOWNA);
    raise(lower);
    {
        ForeignWindow ordinary(true, false);
        EXPECT_EQ(0, ui_close_top_window());
        EXPECT_TRUE(IsWindowVisible(lower->hwnd));
    }
}

TEST_F(WindowDesktopIsolated, ClipboardViewerChainClearsTheCutAndRelinks)
{
    ui_window *w = create();
    ForeignWindow next(false, false);
    w->in_viewer_chain = 1;
    w->next_viewer = SetClipboardViewer(w->hwnd);
    w->cut_pending = 1;
    std::thread writer([] {
        if (OpenClipboard(nullptr)) {
            EmptyClipboard();
            HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, 4);
            memcpy(GlobalLock(memory), L"x", 4);
            GlobalUnlock(memory);
            SetClipboardData(CF_UNICODETEXT, memory);
            CloseClipboard();
        }
    });
    writer.join();
    EXPECT_TRUE(pump_until([&] {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        return w->cut_pending == 0;
    }));
    HWND old_next = w->next_viewer;
    SendMessageW(w->hwnd, WM_CHANGECBCHAIN, (WPARAM)old_next, (LPARAM)next.hwnd());
    EXPECT_EQ(next.hwnd(), w->next_viewer);
    HWND hwnd = w->hwnd;
    ui_destroy_all();
    EXPECT_NE(hwnd, GetClipboardViewer());
}

// The window pulled larger in steps, as a corner drag does: the status bar and the header show
// what they hold now, with no size grip left at an old right edge and the header's part right of
// its last column in the header's colour. Read back from the window after its own paints.
TEST_F(WindowDesktopIsolated, GrowingTheWindowLeavesNoTrailsInTheStatusBarOrHeader)
{
    set(status_bar_visible, 1);
    set(view, 0);
    ui_window *w = create();
    ASSERT_NE(nullptr, w->status_bar);
    int columns = listview_get_total_column_width(w);
    RECT frame;
    GetWindowRect(w->hwnd, &frame);
    RECT client;
    GetClientRect(w->list, &client);
    // Start a little wider than the columns, so that the header has a part right of them.
    int width = frame.right - frame.left + columns + 20 - client.right, height = 300;
    SetWindowPos(w->hwnd, HWND_TOP, 20, 20, width, height, SWP_SHOWWINDOW);
    SetForegroundWindow(w->hwnd);
    auto settle = [&] {
        pump();
        RedrawWindow(w->hwnd, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
        pump();
    };
    settle();
    for (int step = 1; step <= 3; step++) {
        SetWindowPos(w->hwnd, nullptr, 0, 0, width + 60 * step, height + 40 * step,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        settle();
    }
    // Copies a child's client area as the screen shows it.
    auto read = [](HWND child, Canvas &canvas) {
        HDC dc = GetDC(child);
        BitBlt(canvas.dc(), 0, 0, canvas.width(), canvas.height(), dc, 0, 0, SRCCOPY);
        ReleaseDC(child, dc);
        GdiFlush();
    };

    RECT bar;
    GetClientRect(w->status_bar, &bar);
    Canvas status(bar.right, bar.bottom);
    read(w->status_bar, status);
    // The grip is the square at the right end; no other place of the bar shows the same square.
    int grip = GetSystemMetrics(SM_CXVSCROLL) + 1;
    auto same_as_grip = [&](int x) {
        for (int y = 0; y < bar.bottom; y++)
            for (int i = 0; i < grip; i++)
                if (status.at(x + i, y) != status.at(bar.right - grip + i, y)) return false;
        return true;
    };
    COLORREF face = GetSysColor(COLOR_3DFACE);
    bool drawn = false;
    for (int y = 0; y < bar.bottom; y++)
        for (int i = 0; i < grip; i++) drawn |= status.at(bar.right - grip + i, y) != face;
    ASSERT_TRUE(drawn);
    int grips = 0;
    for (int x = 0; x + grip <= bar.right; x++) grips += same_as_grip(x);
    EXPECT_EQ(1, grips);

    // The header's part right of its last column reaches the list's right edge, alike in every
    // pixel column, as the header paints it.
    GetClientRect(w->list, &client);
    columns = listview_get_total_column_width(w);
    ASSERT_LT(columns + 8, client.right);
    POINT corner = {0, 0};
    MapWindowPoints(w->list, w->hwnd, &corner, 1);
    Canvas top(corner.x + client.right, corner.y + w->header_height);
    read(w->hwnd, top);
    int filler = corner.x + columns + 4;
    for (int x = filler + 1; x < corner.x + client.right - 4; x++)
        for (int y = corner.y + 3; y < corner.y + w->header_height - 3; y++)
            ASSERT_EQ(top.at(filler, y), top.at(x, y)) << x << "," << y;
}

}  // namespace window_desktop_test
