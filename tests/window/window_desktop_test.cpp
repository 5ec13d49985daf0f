// What depends on the foreground, the z-order, the keyboard state or the clipboard: these
// suites run one at a time (tests.cmake).
#include <gtest/gtest.h>

#include <windows.h>

#include <thread>
#include <vector>

#include "app/config.h"
#include "os/os_window.h"
#include "support/db_test_support.h"
#include "support/window_fixture.h"
#include "window/ui.h"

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
