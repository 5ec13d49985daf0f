// A person's mouse on the result list and its header: real input through SendInput into a
// foreground window. These cases need the desktop to themselves.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <vector>

#include "services/config_keys.h"
#include "os/os_init.h"
#include "support/db_test_support.h"
#include "support/fake_source.h"
#include "support/input_script.h"
#include "support/ui_test_util.h"
#include "support/window_fixture.h"
#include "window/listview.h"
#include "window/listview_header.h"
#include "window/result_source.h"
#include "window/result_source_internal.h"
#include "window/ui.h"
#include "window/ui_window.h"

namespace listview_desktop_test {

namespace {

// Opens a real window over a generated list and drives it with SendInput. Injected input goes to
// whatever lies under the cursor or has the focus, so each case opens the window in the
// foreground, places the cursor, sends the buttons and then pumps messages until the effect shows.
class ListHeaderDesktopIsolated : public WindowFixture {
protected:
    FakeSource fake;

    ui_window *open()
    {
        fake.set_generated(100000);
        ui_window *w = create();
        _result_source_attach(w, UI_SOURCE_DATABASE, &fake, &FakeSource::ops, nullptr, 1);
        SetWindowPos(w->hwnd, HWND_TOP, 20, 20, 800, 600, 0);
        SetForegroundWindow(w->hwnd);
        pump();
        UpdateWindow(w->hwnd);
        return w;
    }

    // The screen point of a client point of a window.
    static POINT screen(HWND window, int x, int y)
    {
        POINT point = {x, y};
        ClientToScreen(window, &point);
        return point;
    }

    // Without MOUSEEVENTF_ABSOLUTE the distances are relative, and a button event happens wherever
    // the cursor is: call move_to first. SendInput only queues the event; the caller has to pump
    // before the window reacts.
    static void send_mouse(DWORD flags, int dx = 0, int dy = 0)
    {
        INPUT input = {};
        input.type = INPUT_MOUSE;
        input.mi.dwFlags = flags;
        input.mi.dx = dx;
        input.mi.dy = dy;
        SendInput(1, &input, sizeof(input));
    }

    static void send_key(WORD key)
    {
        INPUT input[2] = {};
        input[0].type = input[1].type = INPUT_KEYBOARD;
        input[0].ki.wVk = input[1].ki.wVk = key;
        input[1].ki.dwFlags = KEYEVENTF_KEYUP;
        SendInput(2, input, sizeof(INPUT));
    }

    // The cursor goes there first, so no hover from an older position arrives in between.
    void move_to(POINT point)
    {
        InputScript::place_cursor(point, [this] { pump(); });
    }
};

std::vector<MSG> commands;
HHOOK hook;
// A WH_GETMESSAGE hook sees messages as they are taken from the thread's queue, also inside the
// menu's own loop, so it catches posted commands but not sent ones. It stores a copy because the
// MSG belongs to the loop that fetched it.
LRESULT CALLBACK watch_commands(int code, WPARAM wparam, LPARAM lparam)
{
    MSG *msg = (MSG *)lparam;
    if (code >= 0 && msg->message == WM_COMMAND) commands.push_back(*msg);
    return CallNextHookEx(hook, code, wparam, lparam);
}

}  // namespace

TEST_F(ListHeaderDesktopIsolated, ClickSortsAndDividerDragResizes)
{
    ScopedDpi scoped(96);
    ui_window *w = open();
    listview_set_sort(w, UI_COLUMN_NAME, 1, 0);
    RECT path;
    ASSERT_TRUE(listview_column_get_rect(w, UI_COLUMN_PATH, &path));
    fake.clear_log();
    // The middle of the column keeps clear of the dividers, where a press would start a resize
    // instead of a sort.
    move_to(screen(w->header, (path.left + path.right) / 2, w->header_height / 2));
    send_mouse(MOUSEEVENTF_LEFTDOWN);
    send_mouse(MOUSEEVENTF_LEFTUP);
    ASSERT_TRUE(pump_until([&] { return !fake.calls(42).empty(); }, 10000));
    EXPECT_EQ(sort_id_from_column(UI_COLUMN_PATH, 1), fake.calls(42)[0].args[0]);
    EXPECT_EQ(UI_COLUMN_PATH, w->sort_column);
    pump();

    // The divider right of Name, dragged 40 pixels to the right.
    RECT name;
    listview_column_get_rect(w, UI_COLUMN_NAME, &name);
    int width = name.right - name.left;
    int total = listview_get_total_column_width(w);
    // One pixel inside Name's right edge is still within the divider's grab zone.
    move_to(screen(w->header, name.right - 1, w->header_height / 2));
    send_mouse(MOUSEEVENTF_LEFTDOWN);
    for (int step = 0; step < 4; step++) {
        // The steps reach 10, 20, 30 and 40 pixels past the start, so the final width is the old
        // one plus 40.
        POINT at = screen(w->header, name.right - 1 + 10 * (step + 1), w->header_height / 2);
        SetCursorPos(at.x, at.y);
        send_mouse(MOUSEEVENTF_MOVE, 0, 0);
        pump();
    }
    send_mouse(MOUSEEVENTF_LEFTUP);
    pump_until([&] { return listview_column_get_width(w, UI_COLUMN_NAME) == width + 40; }, 10000);
    pump();
    EXPECT_EQ(width + 40, listview_column_get_width(w, UI_COLUMN_NAME));
    SCROLLINFO info = {};
    info.cbSize = sizeof(info);
    info.fMask = SIF_RANGE;
    GetScrollInfo(w->list, SB_HORZ, &info);
    // The range is inclusive and starts at 0, so a total of 500 widened by 40 would end at 539.
    EXPECT_EQ(total + 40 - 1, info.nMax);
}

TEST_F(ListHeaderDesktopIsolated, RightClickMenuSendsTheChosenCommandToTheWindow)
{
    ScopedDpi scoped(96);
    ui_window *w = open();
    RECT size;
    ASSERT_TRUE(listview_column_get_rect(w, UI_COLUMN_SIZE, &size));
    commands.clear();
    hook = SetWindowsHookExW(WH_GETMESSAGE, watch_commands, nullptr, GetCurrentThreadId());
    move_to(screen(w->header, (size.left + size.right) / 2, w->header_height / 2));
    send_mouse(MOUSEEVENTF_RIGHTDOWN);
    send_mouse(MOUSEEVENTF_RIGHTUP);
    // Keys queued behind the click reach the menu's own loop once it opens.
    send_key(VK_DOWN);
    // Down selects the menu's first entry and Return picks it; the fit command expected below is
    // therefore that entry.
    send_key(VK_RETURN);
    pump_until([&] { return !commands.empty(); }, 10000);
    // Unhook before the assertion, which leaves the test at once when it fails and would keep the
    // hook installed.
    UnhookWindowsHookEx(hook);
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(w->hwnd, commands[0].hwnd);
    EXPECT_EQ(ui_column_table[UI_COLUMN_SIZE].fit_command, LOWORD(commands[0].wParam));
}

TEST_F(ListHeaderDesktopIsolated, MiddleButtonPanningKeepsTheCursorStill)
{
    ScopedDpi scoped(96);
    ui_window *w = open();
    listview_set_vscroll_pos(w, 100, 0, 0);
    RECT client;
    GetClientRect(w->list, &client);
    POINT start = screen(w->list, client.right / 2, client.bottom / 2);
    move_to(start);
    send_mouse(MOUSEEVENTF_MIDDLEDOWN);
    ASSERT_TRUE(pump_until([&] { return w->list_pan != 0; }, 10000));
    SetCursorPos(start.x, start.y + 5);
    send_mouse(MOUSEEVENTF_MOVE, 0, 0);
    pump_until([&] { return listview_get_vscroll_pos(w) != 100; }, 10000);
    pump();
    // Five pixels of movement scroll five units, from 100 to 105, and the cursor is then back on
    // the row where the pan began.
    EXPECT_EQ(105, listview_get_vscroll_pos(w));
    POINT now;
    GetCursorPos(&now);
    EXPECT_EQ(start.y, now.y);
    send_mouse(MOUSEEVENTF_MIDDLEUP);
    pump_until([&] { return w->list_pan == 0; }, 10000);
    EXPECT_EQ(0, w->list_pan);
}

}  // namespace listview_desktop_test
