// The File List Editor's list as the user sees it: when its scroll bars show, how the bars, the
// wheel and the tilt move it, the colours its rows are painted in (read back from a snapshot of
// the client area), and the help keys.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <string>
#include <vector>

#include "base/ui_text.h"
#include "dialogs/editor.h"
#include "dialogs/editor_internal.h"
#include "dialogs/editor_window_fixture.h"
#include "os/os_settings.h"
#include "os/os_shell.h"
#include "support/dialog_driver.h"
#include "support/harness.h"
#include "support/scoped_value.h"
#include "support/shell_exec_recorder.h"

namespace editor_view_test {

namespace {

// COLORREF keeps red in its low byte, so the digits read blue, green, red: RGB(255, 0, 0) becomes
// 0000ff. Comparing these strings makes a failed colour check readable.
std::string hex(COLORREF c)
{
    char text[16];
    snprintf(text, sizeof text, "%06lx", (unsigned long)c);
    return text;
}

// Returns the largest difference of the three channels, not their sum: (10, 20, 30) against (14,
// 10, 30) gives 10.
int channel_distance(COLORREF a, COLORREF b)
{
    int d = abs(GetRValue(a) - GetRValue(b));
    d = std::max(d, abs(GetGValue(a) - GetGValue(b)));
    return std::max(d, abs(GetBValue(a) - GetBValue(b)));
}

// The column kind doubles as the header item's index. This changes the header control, so the
// caller then has the scroll bars worked out again.
void set_column_width(editor *e, int kind, int width)
{
    HDITEMW item = {};
    item.mask = HDI_WIDTH;
    item.cxy = width;
    SendMessageW(e->header, HDM_SETITEMW, (WPARAM)kind, (LPARAM)&item);
}

bool has_style(HWND window, DWORD style)
{
    return (GetWindowLongW(window, GWL_STYLE) & style) != 0;
}

// The vertical page is counted in rows. The zeroed structure makes the result 0 if the list has no
// scroll information to give.
int vertical_page(const editor *e)
{
    SCROLLINFO si = {};
    si.cbSize = sizeof si;
    si.fMask = SIF_PAGE;
    GetScrollInfo(e->list, SB_VERT, &si);
    return (int)si.nPage;
}

}  // namespace

TEST_F(EditorWindow, ScrollBarsShowWhenRowsOrColumnsDoNotFitAndOneBarCanForceTheOther)
{
    editor *e = open();
    RECT outer;
    GetWindowRect(e->list, &outer);
    // The window rectangle keeps its size when a bar appears, while the client rectangle would
    // shrink, so every case can be computed from it. The header covers the top of the list and is
    // taken off the height.
    int w = outer.right - outer.left, h = outer.bottom - outer.top - e->header_height;
    int cx = GetSystemMetrics(SM_CXVSCROLL), cy = GetSystemMetrics(SM_CYHSCROLL);
    // Whole rows that fit without and with the horizontal bar. With 200 pixels, 20-pixel rows and
    // a 17-pixel bar that is 10 and 9; with 219 pixels both would be 10, and the cases below could
    // not differ.
    int fit = h / e->row_height, fit_under_bar = (h - cy) / e->row_height;
    ASSERT_LT(fit_under_bar, fit) << "the list's height leaves no room to tell the bars apart";
    // The width of the columns other than Filename, which still has its default width here. Giving
    // Filename the wanted total less this sum makes the total come out exact.
    int others = _editor_list_get_total_width(e) - _editor_list_default_width(EDITOR_COLUMN_FILENAME);
    struct Case {
        const char *name;
        int total, rows;
        bool vertical, horizontal;
    };
    // A total of w - cx - 1 fits even beside a vertical bar, w - cx + 1 fits only without one, and
    // w + 1 does not fit at all. The third and fifth cases are the chained ones, where the first
    // bar takes the room that makes the second necessary.
    const Case cases[] = {
        {"everything fits", w - cx - 1, fit, false, false},
        {"one row too many", w - cx - 1, fit + 1, true, false},
        {"the vertical bar takes the columns' room", w - cx + 1, fit + 1, true, true},
        {"columns too wide", w + 1, fit_under_bar, false, true},
        {"the horizontal bar takes a row's room", w + 1, fit, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        _editor_clear(e);
        add_rows(e, c.rows);
        set_column_width(e, EDITOR_COLUMN_FILENAME, c.total - others);
        _editor_list_update_scroll_bars(e);
        // Confirms that the header took the width; otherwise the style checks would be judging
        // another layout.
        ASSERT_EQ(c.total, _editor_list_get_total_width(e));
        EXPECT_EQ(c.vertical, has_style(e->list, WS_VSCROLL));
        EXPECT_EQ(c.horizontal, has_style(e->list, WS_HSCROLL));
        if (c.vertical) {
            EXPECT_EQ(c.horizontal ? fit_under_bar : fit, vertical_page(e));
        }
    }
}

TEST_F(EditorWindow, BarsWheelAndTiltMoveByRowsDownAndByPixelsAcross)
{
    editor *e = open();
    add_rows(e, 1000);
    int page = vertical_page(e);
    RECT client;
    GetClientRect(e->list, &client);
    int total = _editor_list_get_total_width(e);
    // Without columns wider than the client area there would be no horizontal range, and the
    // starting position of 100 pixels could not be set.
    ASSERT_GT(total, client.right);
    SCROLLINFO si = {};
    si.cbSize = sizeof si;
    si.fMask = SIF_PAGE;
    GetScrollInfo(e->list, SB_HORZ, &si);
    int hpage = (int)si.nPage;

    struct Case {
        const char *name;
        UINT message;
        std::vector<int> codes;  // a scroll-bar code or a wheel delta, one message each
        int want;                // the position of the bar that moved: from 500 rows or 100 pixels
    };
    // One wheel notch of 120 moves three rows, 500 to 497. Two turns of 40 add up to 80 and move
    // nothing; the third completes the notch. A tilt notch moves 15 pixels, three line steps of 5.
    // Page left stops at 0 because a page is wider than the 100 pixels available.
    const Case cases[] = {
        {"line down", WM_VSCROLL, {SB_LINEDOWN}, 501},
        {"line up", WM_VSCROLL, {SB_LINEUP}, 499},
        {"page down", WM_VSCROLL, {SB_PAGEDOWN}, 500 + page},
        {"page up", WM_VSCROLL, {SB_PAGEUP}, 500 - page},
        {"top", WM_VSCROLL, {SB_TOP}, 0},
        {"bottom", WM_VSCROLL, {SB_BOTTOM}, 1000 - page},
        {"end scroll", WM_VSCROLL, {SB_ENDSCROLL}, 500},
        {"wheel forward", WM_MOUSEWHEEL, {120}, 497},
        {"wheel back", WM_MOUSEWHEEL, {-120}, 503},
        {"two small turns", WM_MOUSEWHEEL, {40, 40}, 500},
        {"three small turns", WM_MOUSEWHEEL, {40, 40, 40}, 497},
        {"line right", WM_HSCROLL, {SB_LINERIGHT}, 105},
        {"line left", WM_HSCROLL, {SB_LINELEFT}, 95},
        {"page left", WM_HSCROLL, {SB_PAGELEFT}, 0},
        {"right end", WM_HSCROLL, {SB_RIGHT}, total - hpage},
        {"tilt right", WM_MOUSEHWHEEL, {120}, 115},
        {"tilt left", WM_MOUSEHWHEEL, {-120}, 85},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The case with two small turns leaves 80 of a notch behind, which would otherwise count
        // toward a later wheel case.
        e->wheel_remainder = e->wheel_remainder_h = 0;
        _editor_list_set_vpos(e, 500);
        _editor_list_set_hpos(e, 100);
        for (int code : c.codes) {
            // A wheel delta travels in the high word and a scroll code in the low word. Going
            // through short and WORD keeps the sign of -120 in 16 bits.
            WPARAM wparam = c.message == WM_MOUSEWHEEL || c.message == WM_MOUSEHWHEEL
                                ? MAKEWPARAM(0, (WORD)(short)code)
                                : (WPARAM)code;
            SendMessageW(e->list, c.message, wparam, 0);
        }
        bool across = c.message == WM_HSCROLL || c.message == WM_MOUSEHWHEEL;
        EXPECT_EQ(c.want, across ? _editor_list_get_hpos(e) : _editor_list_get_vpos(e));
        // The other axis must stay where it was put.
        EXPECT_EQ(across ? 500 : 100, across ? _editor_list_get_vpos(e) : _editor_list_get_hpos(e));
        // The header moves with the columns.
        RECT header;
        GetWindowRect(e->header, &header);
        POINT origin = {0, 0};
        ClientToScreen(e->list, &origin);
        // At a horizontal position of 105 the header's left edge lies 105 pixels left of the
        // list's client origin.
        EXPECT_EQ(-_editor_list_get_hpos(e), header.left - origin.x);
    }
}

TEST_F(EditorWindow, RowsPaintInTheSelectionAndWindowColoursWithBlendedIcons)
{
    // A focus rectangle would draw over the background pixels that are sampled below.
    ScopedValue<int8_t> no_focus_rect(draw_focus_rect, 0);
    if (!os_small_image_list) os_system_image_list_init();
    editor *e = open();
    add_rows(e, 4);
    _editor_select(e, 1);
    _editor_select(e, 3);
    _editor_invalidate_list(e);
    ListPicture picture(e);
    COLORREF window = GetSysColor(COLOR_WINDOW), highlight = GetSysColor(COLOR_HIGHLIGHT);
    // The top line of each row holds only its background: the text and the icon sit lower.
    for (int row = 0; row < 6; row++) {
        // Rows 4 and 5 lie past the four added rows, so this also checks that the empty space
        // keeps the window colour.
        COLORREF want = row == 1 || row == 3 ? highlight : window;
        int y = e->header_height + row * e->row_height;
        for (int x : {1, picture.width() / 2, picture.width() - 2})
            EXPECT_EQ(hex(want), hex(picture.at(x, y))) << "row " << row << " x " << x;
    }

    // Rows 0 and 1 show the same icon; the selected one's is blended half way toward the highlight.
    int icon_left = 4, icon_top = (e->row_height - 16) / 2;
    int y0 = e->header_height + icon_top, y1 = y0 + e->row_height;
    int drawn = 0, blended = 0;
    for (int y = 0; y < 16; y++) {
        for (int x = icon_left; x < icon_left + 16; x++) {
            COLORREF plain = picture.at(x, y0 + y), selected = picture.at(x, y1 + y);
            // Pixels close to the window colour are background or faint edges and say nothing
            // about blending, so they are left out of both counts.
            if (channel_distance(plain, window) < 64) continue;
            drawn++;
            // The expected colour is the average of each channel: 200 in the icon and 100 in the
            // highlight give 150.
            COLORREF half = RGB((GetRValue(plain) + GetRValue(highlight)) / 2,
                                (GetGValue(plain) + GetGValue(highlight)) / 2,
                                (GetBValue(plain) + GetBValue(highlight)) / 2);
            if (channel_distance(selected, half) <= 24) blended++;
        }
    }
    // With nothing drawn, the ratio below would compare 0 with 0 and pass.
    ASSERT_GT(drawn, 10) << "no icon was drawn";
    // At least 80 percent must match, written without division: 200 drawn pixels need 160 blended
    // ones.
    EXPECT_GE(blended * 10, drawn * 8) << blended << " of " << drawn;
}

TEST_F(EditorWindow, HelpKeysOpenTheSupportPageAndTheAboutDialogOverTheEditor)
{
    editor *e = open();
    {
        ShellExecRecorder shell;
        key(e, VK_F1);
        SendMessageW(e->hwnd, WM_COMMAND, EDITOR_CMD_HELP_TOPICS, 0);
        ASSERT_EQ(2u, shell.calls().size());
        for (const RecordedExecute &call : shell.calls()) EXPECT_EQ(ui_text(617), call.file);
    }

    // An exit that arrives while the About dialog is up leaves the editor open under it.
    struct Case {
        const char *name;
        std::function<void()> open_about;
    };
    const Case cases[] = {
        {"Ctrl+F1", [&] { key(e, VK_F1, {VK_CONTROL}); }},
        {"Help menu", [&] { SendMessageW(e->hwnd, WM_COMMAND, EDITOR_CMD_ABOUT, 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HWND owner = nullptr;
        std::string credits_button;
        bool texts_shown = false;
        int closed_all = -1;
        DialogDriver driver;
        driver.in("About Corvenlake")
            .run([&](HWND dialog) {
                owner = GetWindow(dialog, GW_OWNER);
                credits_button = DialogDriver::text(dialog, 10001);
                texts_shown = IsWindowVisible(GetDlgItem(dialog, 10002));
                // Both ways of closing are tried while the dialog is still up. The results go into
                // locals because the dialog is gone by the time they are checked.
                SendMessageW(e->hwnd, WM_CLOSE, 0, 0);
                closed_all = editor_close_all();
            })
            .ok();
        // Opening the dialog blocks until it is dismissed, so the driver has to be started first.
        driver.start();
        HWND window = e->hwnd;
        c.open_about();
        EXPECT_TRUE(driver.finished());
        // This is an assertion because the next pass uses e again, which would be a dead record if
        // the editor had closed.
        ASSERT_EQ(e, editor_first);
        EXPECT_EQ(0, closed_all);
        EXPECT_EQ(window, owner);
        EXPECT_EQ(ui_text(407), credits_button);
        EXPECT_TRUE(texts_shown);
    }
}

}  // namespace editor_view_test
