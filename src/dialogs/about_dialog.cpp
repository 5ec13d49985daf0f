/*
 * Runs a modal about box: banner, version texts, two links and buttons, with credits that roll
 * over the text area on request. One about_dialog, allocated by the opener and hung on the dialog
 * and link windows as user data, holds the fonts, banner and animation state. While the credits
 * are on, a ticker thread does no more than post elapsed ticks; the dialog's own thread turns them
 * into roll, pause and fade steps and repaints the credits area. The ticker reads that shared
 * structure, so it must be stopped and joined before the structure is freed.
 */
#include "dialogs/about_dialog.h"

#include <cstring>

#include "base/display_format.h"
#include "base/format.h"
#include "base/mem.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "base/wchar_buf.h"
#include "dialogs/about_dialog_internal.h"
#include "dialogs/help_window.h"
#include "os/os_control.h"
#include "os/os_dialog.h"
#include "os/os_draw.h"
#include "os/os_init.h"
#include "os/os_monitor.h"
#include "os/os_shell.h"
#include "os/os_thread.h"
#include "os/os_window.h"

namespace {

constexpr int ABOUT_TEXT_NAME = 0;
constexpr int ABOUT_TEXT_VERSION = 1;
constexpr int ABOUT_TEXT_RIGHTS = 2;
constexpr int ABOUT_TEXT_OK = 4;
constexpr int ABOUT_TEXT_TITLE = 5;
// One string holds all credits: a line feed separates lines, the first '|' in a line splits it
// into two columns, and a leading '!' makes a column bold.
constexpr int ABOUT_TEXT_CREDITS = 360;
constexpr int ABOUT_TEXT_CREDITS_BUTTON = 407;
constexpr int ABOUT_TEXT_WEB = 611;
// Serves both as the link's visible text and as the address put behind "mailto:", so it must stay
// a bare address.
constexpr int ABOUT_TEXT_MAIL = 614;
constexpr int ABOUT_TEXT_LICENSE = 1569;

constexpr int ABOUT_BANNER_RESOURCE = 102;
constexpr const char *_ABOUT_LINK_CLASS = "Corvenlake_LINK";

// Controls.
constexpr int ABOUT_CREDITS = 10001;
// _about_show_texts walks the numbers from ABOUT_NAME to ABOUT_WEB, so these five ids must stay
// consecutive, with the buttons' ids outside the range.
constexpr int ABOUT_NAME = 10002;
constexpr int ABOUT_VERSION = 10003;
constexpr int ABOUT_RIGHTS = 10004;
constexpr int ABOUT_MAIL = 10005;
constexpr int ABOUT_WEB = 10006;
constexpr int ABOUT_LICENSE = 10007;

// Layout in 96-DPI units.
constexpr int ABOUT_WIDTH = 378;
constexpr int ABOUT_HEIGHT = 300;
constexpr int ABOUT_BANNER_HEIGHT = 89;
constexpr int ABOUT_CREDITS_HEIGHT = 163;
// Banner and credits heights add up to this (89 + 163 = 252), so the credits picture exactly fills
// the space above the footer; change the three together.
constexpr int ABOUT_FOOTER_TOP = 252;
constexpr int ABOUT_BUTTON_TOP = 265;

// Copies the default font's description and changes only what is asked for; a weight of 0 keeps
// the default's weight. The caller owns the new font.
HFONT _about_font_from_default(int underline, int weight)
{
    LOGFONTW font;
    GetObjectW(os_default_font ? (HGDIOBJ)os_default_font : GetStockObject(DEFAULT_GUI_FONT), sizeof(font),
               &font);
    if (underline) font.lfUnderline = TRUE;
    if (weight) font.lfWeight = weight;
    return CreateFontIndirectW(&font);
}

// Sleeps until the next tick is due (after each step the accumulator holds less than one), or until
// the credits are turned off, which ends it at once. A late wake-up (a busy machine) posts the
// ticks it missed in one message.
void _about_ticker_thread_proc(void *param)
{
    auto *about = (about_dialog *)param;
    uint32_t accumulator = 0;
    DWORD last = GetTickCount();
    // The remainder is below one tick, so the timeout stays above zero. A signalled event ends the
    // loop without a further post.
    while (WaitForSingleObject(about->stop, ABOUT_TICK_MS - accumulator) == WAIT_TIMEOUT) {
        _about_ticker_wakeups++;
        DWORD now = GetTickCount();
        // The unsigned difference stays right when GetTickCount wraps round to 0.
        int ticks = _about_ticker_step(&accumulator, now - last);
        last = now;
        // Posting does not wait for the dialog's thread. A sent message would deadlock with
        // _about_credits_off, which blocks that thread in the join.
        if (ticks) PostMessageW(about->dialog, WM_USER, 0, (LPARAM)ticks);
    }
    _about_live_tickers--;
}

// The button changes its width along with its text; rect is left, top, width and height in 96-DPI
// units.
void _about_set_credits_button(about_dialog *about, const char *text, const int *rect)
{
    os_dialog_item_set_text(about->dialog, ABOUT_CREDITS, text);
    os_dialog_item_move_96(about->dialog, ABOUT_CREDITS, rect[0], rect[1], rect[2], rect[3]);
}

void _about_show_texts(about_dialog *about, int show)
{
    for (int id = ABOUT_NAME; id <= ABOUT_WEB; id++) ShowWindow(GetDlgItem(about->dialog, id), show);
}

// The measuring callback for _about_layout_credits_line: context is an array of two pointers, the
// about_dialog and the device context. It must choose fonts just as _about_draw_credits_line does,
// or columns would be misaligned.
int _about_text_width(void *context, const char *text, int32_t len, int bold)
{
    auto *about = (about_dialog *)((void **)context)[0];
    HDC dc = (HDC)((void **)context)[1];
    HGDIOBJ old = SelectObject(dc, bold ? about->bold_font : about->normal_font);
    SIZE size = {0, 0};
    os_text_extent(dc, text, len, &size);
    SelectObject(dc, old);
    return size.cx;
}

// The credits into an off-screen picture, copied to the dialog in one operation so that the
// 10 ms steps do not flicker.
void _about_paint_credits(about_dialog *about, HDC dc)
{
    int cw = os_scale_x(ABOUT_WIDTH), ch = os_scale_y(ABOUT_CREDITS_HEIGHT);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = cw;
    // A negative height makes the bitmap top-down, so memory row 0 is the top line; the fades
    // below index rows on that basis.
    info.bmiHeader.biHeight = -ch;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    HBITMAP picture = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!picture) return;
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old_bitmap = SelectObject(memory, picture);
    // Sets every byte to 255, which is white. Rows of 32-bit pixels need no padding, so a row is
    // exactly cw * 4 bytes.
    memset(bits, 0xFF, (size_t)cw * (size_t)ch * 4);
    SetTextColor(memory, RGB(0, 0, 0));
    SetBkMode(memory, TRANSPARENT);

    HGDIOBJ old_font = SelectObject(memory, about->bold_font);
    TEXTMETRICW metrics;
    GetTextMetricsW(memory, &metrics);
    SelectObject(memory, old_font);
    // The bold font's height sets the line step for normal lines too, with 2 pixels between lines.
    int lh0 = metrics.tmHeight, lh = lh0 + 2;
    const char *text = ui_text(ABOUT_TEXT_CREDITS);
    int line_feeds = 0;
    for (const char *p = text; *p; p++) line_feeds += *p == '\n';
    int y = _about_first_line_top(ch, lh, line_feeds, about->position, os_dpi_y);
    for (const char *line = text;; y += lh) {
        const char *end = strchr(line, '\n');
        int32_t len = end ? (int32_t)(end - line) : (int32_t)strlen(line);
        // Lines wholly outside the picture are skipped, but they and empty lines still move y on,
        // so the spacing holds.
        if (len && y + lh >= 0 && y < ch) _about_draw_credits_line(memory, about, line, len, y, cw / 2, lh0);
        if (!end) break;
        line = end + 1;
    }
    // GDI may still hold the text output in its batch; it must reach the bitmap before the pixels
    // are changed directly.
    GdiFlush();
    auto *pixels = (uint8_t *)bits;
    // The outer eighth at the top and bottom fades to white, so lines don't appear or vanish
    // abruptly. At 96 DPI that is 163 * 96 / 768 = 20 rows: row 0 gets factor 0 (white), row 10
    // gets 127, and row 20 is untouched.
    int rows = ABOUT_CREDITS_HEIGHT * os_dpi_y / 768;
    for (int i = 0; i < rows && i < ch; i++) {
        int factor = 255 * i / rows;
        _about_fade_row(pixels + (size_t)i * cw * 4, cw, factor);
        _about_fade_row(pixels + (size_t)(ch - 1 - i) * cw * 4, cw, factor);
    }
    // Below 255 only in the fade-out phase; this comes on top of the edge fade.
    if (about->fade_level != 255)
        for (int i = 0; i < ch; i++) _about_fade_row(pixels + (size_t)i * cw * 4, cw, about->fade_level);

    BitBlt(dc, 0, os_scale_y(ABOUT_BANNER_HEIGHT), cw, ch, memory, 0, 0, SRCCOPY);
    // The bitmap has to leave the device context before it can be deleted.
    SelectObject(memory, old_bitmap);
    DeleteDC(memory);
    DeleteObject(picture);
}

// Paints banner, middle and footer as three bands. WM_ERASEBKGND is answered without erasing, so
// whatever these bands leave out would keep its old pixels.
void _about_paint(about_dialog *about)
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(about->dialog, &paint);
    RECT client;
    GetClientRect(about->dialog, &client);
    int banner_height = os_scale_y(ABOUT_BANNER_HEIGHT);
    if (about->banner) {
        HDC memory = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(memory, about->banner);
        BITMAP banner;
        GetObjectW(about->banner, sizeof(banner), &banner);
        SetStretchBltMode(dc, COLORONCOLOR);
        // A right-to-left dialog mirrors what it draws; the banner's lettering must still read
        // left to right.
        DWORD layout = os_GetLayout(dc);
        if (layout & LAYOUT_RTL) os_SetLayout(dc, layout | LAYOUT_BITMAPORIENTATIONPRESERVED);
        StretchBlt(dc, 0, 0, os_scale_x(ABOUT_WIDTH), banner_height, memory, 0, 0, banner.bmWidth,
                   banner.bmHeight, SRCCOPY);
        // Restored before the other bands, which follow the dialog's own direction.
        os_SetLayout(dc, layout);
        SelectObject(memory, old);
        DeleteDC(memory);
    } else {
        // A banner that did not load leaves its area white.
        os_draw_fill_rect(dc, 0, 0, client.right, banner_height, (HBRUSH)GetStockObject(WHITE_BRUSH));
    }
    int footer = os_scale_y(ABOUT_FOOTER_TOP);
    if (about->credits_on)
        _about_paint_credits(about, dc);
    else
        os_draw_fill_rect(dc, 0, banner_height, client.right, footer - banner_height,
                          (HBRUSH)GetStockObject(WHITE_BRUSH));
    HBRUSH footer_brush = CreateSolidBrush(RGB(240, 240, 240));
    os_draw_fill_rect(dc, 0, footer, client.right, client.bottom - footer, footer_brush);
    DeleteObject(footer_brush);
    EndPaint(about->dialog, &paint);
}

HWND _about_create_link(about_dialog *about, int id, const char *text, int y)
{
    os_register_class(0, _ABOUT_LINK_CLASS, about_link_proc, nullptr, nullptr, os_load_hand_cursor());
    HWND link = os_create_window_96(0, _ABOUT_LINK_CLASS, text, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 60, y,
                                    306, 21, about->dialog, (HMENU)(INT_PTR)id, os_instance, nullptr);
    // Messages sent during creation arrive before this is set; about_link_proc passes those on to
    // the default handling.
    os_window_set_user_data(link, about);
    return link;
}

HWND _about_create_text(HWND dialog, int id, const char *text, DWORD style, int y)
{
    HWND edit = os_create_edit(dialog, id, text, ES_READONLY | style, 0, 60, y, 306);
    SendMessageW(edit, EM_SETMARGINS, EC_LEFTMARGIN, 0);
    return edit;
}

// Builds the controls and stores both button rectangles. The credits can start only after that,
// since starting them moves the credits button and hides the texts.
void _about_init(about_dialog *about, HWND dialog)
{
    about->dialog = dialog;
    os_window_set_user_data(dialog, about);
    os_window_center(GetParent(dialog), dialog, ABOUT_WIDTH, ABOUT_HEIGHT);
    utf8_buf title, version, text;
    utf8_buf_init(&title);
    utf8_buf_init(&version);
    utf8_buf_init(&text);
    utf8_buf_printf(&title, ui_text(ABOUT_TEXT_TITLE), ui_text(ABOUT_TEXT_NAME));
    os_window_set_text(dialog, title.buf);

    os_create_separator(dialog, 0, ABOUT_FOOTER_TOP, ABOUT_WIDTH);
    _about_create_text(dialog, ABOUT_NAME, ui_text(ABOUT_TEXT_NAME), WS_GROUP, 108);
    utf8_buf_format_version(&version);
    utf8_buf_printf(&text, ui_text(ABOUT_TEXT_VERSION), version.buf);
    _about_create_text(dialog, ABOUT_VERSION, text.buf, 0, 129);
    _about_create_text(dialog, ABOUT_RIGHTS, ui_text(ABOUT_TEXT_RIGHTS), 0, 150);
    _about_create_link(about, ABOUT_MAIL, ui_text(ABOUT_TEXT_MAIL), 171);
    _about_create_link(about, ABOUT_WEB, ui_text(ABOUT_TEXT_WEB), 192);

    // wb is the shared width of the three ordinary buttons; wa is the credits button's width while
    // it shows the dialog title instead.
    int wb = 51, wa = 51;
    os_text_width_max_96(dialog, ui_text(ABOUT_TEXT_CREDITS_BUTTON), &wb);
    os_text_width_max_96(dialog, ui_text(ABOUT_TEXT_OK), &wb);
    os_text_width_max_96(dialog, ui_text(ABOUT_TEXT_LICENSE), &wb);
    wb += 24;
    os_text_width_max_96(dialog, title.buf, &wa);
    wa += 24;
    // Both rectangles end at 355 - wb, 11 units left of the OK button, so only the left edge moves
    // on a switch. With wb = 75 and wa = 130 the button spans 205 to 280 with the credits off and
    // 150 to 280 with them on; OK spans 291 to 366.
    int off[4] = {355 - 2 * wb, ABOUT_BUTTON_TOP, wb, 23};
    int on[4] = {355 - wa - wb, ABOUT_BUTTON_TOP, wa, 23};
    memcpy(about->credits_off_rect, off, sizeof(off));
    memcpy(about->credits_on_rect, on, sizeof(on));
    os_create_button(dialog, ABOUT_LICENSE, WS_GROUP, ui_text(ABOUT_TEXT_LICENSE), 12, ABOUT_BUTTON_TOP, wb);
    os_create_button(dialog, ABOUT_CREDITS, WS_GROUP, ui_text(ABOUT_TEXT_CREDITS_BUTTON), off[0], off[1], wb);
    os_create_button(dialog, IDOK, BS_DEFPUSHBUTTON, ui_text(ABOUT_TEXT_OK), 366 - wb, ABOUT_BUTTON_TOP, wb);
    if (about->credits_on) _about_credits_on(about);
    SetFocus(GetDlgItem(dialog, IDOK));
    utf8_buf_kill(&text);
    utf8_buf_kill(&version);
    utf8_buf_kill(&title);
}

void _about_open_link(HWND dialog, int id)
{
    utf8_buf target;
    utf8_buf_init(&target);
    if (id == ABOUT_MAIL)
        utf8_buf_printf(&target, "mailto:%s", ui_text(ABOUT_TEXT_MAIL));
    else
        utf8_buf_copy_utf8(&target, ui_text(ABOUT_TEXT_WEB));
    (void)dialog;
    os_shell_execute(nullptr, target.buf, nullptr, nullptr, nullptr, SW_SHOWNORMAL, 0);
    utf8_buf_kill(&target);
}

// The link's text measured in the link font; true when the point lies over it.
int _about_link_hit(HWND link, int x, int y)
{
    auto *about = (about_dialog *)os_window_get_user_data(link);
    utf8_buf text;
    utf8_buf_init(&text);
    os_window_get_text(link, &text);
    HDC dc = GetDC(link);
    HGDIOBJ old = SelectObject(dc, about->link_font);
    SIZE size = {0, 0};
    os_text_extent(dc, text.buf, text.len, &size);
    SelectObject(dc, old);
    ReleaseDC(link, dc);
    utf8_buf_kill(&text);
    // The text is painted at (1, 1), so a text 100 pixels wide is hit from x = 1 to x = 100.
    return x > 0 && x < size.cx + 1 && y > 0 && y < size.cy + 1;
}

}  // namespace

// Raised by the dialog's thread and lowered by the ticker as it ends, hence atomic.
std::atomic<int> _about_live_tickers{0};
std::atomic<int> _about_ticker_wakeups{0};

// Advances the animation tick by tick, so a late batch may cross from a pause into a roll or fade.
// Ticks used up by a pause are not counted in the result; 0 means that nothing visible changed and
// no repaint is needed.
int _about_apply_ticks(about_dialog *about, int ticks)
{
    int steps = 0;
    for (int i = 0; i < ticks; i++) {
        if (about->pause > 0) {
            about->pause--;
            continue;
        }
        steps++;
        if (about->phase == 1) {
            // Phase 1 rolls the text up to its end position, holds it there for the pause, then
            // hands over to the fade.
            if (++about->position >= ABOUT_CREDITS_END) {
                about->position = ABOUT_CREDITS_END;
                about->phase = 2;
                about->pause = ABOUT_CREDITS_PAUSE;
            }
        } else {
            about->fade_level -= ABOUT_FADE_STEP;
            if (about->fade_level <= 0) {
                // Full strength returns together with position 0, where the text lies below the
                // area, so the restart shows blank white and not a jump.
                about->fade_level = 255;
                about->phase = 1;
                about->position = 0;
                about->pause = ABOUT_CREDITS_PAUSE;
            }
        }
    }
    return steps;
}

// Turns elapsed time into whole ticks and keeps the rest for the next call, so rounding does not
// slow the roll. With a 10 ms tick, 7 ms left over plus 16 ms elapsed gives 2 ticks and leaves 3
// ms.
int _about_ticker_step(uint32_t *accumulator, uint32_t elapsed_ms)
{
    *accumulator += elapsed_ms;
    if (*accumulator < ABOUT_TICK_MS) return 0;
    int ticks = (int)(*accumulator / ABOUT_TICK_MS);
    *accumulator %= ABOUT_TICK_MS;
    return ticks;
}

// Blends count pixels of four bytes towards white: factor 255 leaves them as they are, 0 makes
// them white. A black byte at factor 51 becomes 255 - 255 * 51 / 255 = 204.
void _about_fade_row(uint8_t *pixels, int count, int factor)
{
    for (int i = 0; i < count * 4; i++) pixels[i] = (uint8_t)(255 - (255 - pixels[i]) * factor / 255);
}

// At position 0 the first line starts at ch, just below the picture; at ABOUT_CREDITS_END the last
// line stands in the middle. For ch = 163, lh = 18, 10 line feeds and 96 DPI, d is 9 + 81 + 180 =
// 270: the first line ends at -107 and the last at -107 + 180 = 73, its centre at 82.
int _about_first_line_top(int ch, int lh, int line_feeds, int position, int dpi_y)
{
    int d = lh / 2 + ABOUT_CREDITS_HEIGHT * dpi_y / 192 + lh * line_feeds;
    return ch - d * position / ABOUT_CREDITS_END;
}

// Splits a line into one or two parts, strips the bold marks and sets each part's x; returns the
// number of parts, and parts[1] is filled only when that is 2.
int _about_layout_credits_line(const char *line, int32_t len, int cx, int lh0,
                               int (*width_of)(void *context, const char *text, int32_t len, int bold),
                               void *context, about_line_part parts[2])
{
    // The line is not terminated at len, as the rest of the credits follows it, so the search must
    // be bounded.
    const char *bar = (const char *)memchr(line, '|', (size_t)len);
    int count = bar ? 2 : 1;
    parts[0] = {line, bar ? (int32_t)(bar - line) : len, 0, 0};
    if (bar) parts[1] = {bar + 1, (int32_t)(line + len - bar - 1), 0, 0};
    for (int i = 0; i < count; i++) {
        if (parts[i].len && parts[i].text[0] == '!') {
            parts[i].bold = 1;
            parts[i].text++;
            parts[i].len--;
        }
    }
    if (!bar) {
        parts[0].x = cx - width_of(context, parts[0].text, parts[0].len, parts[0].bold) / 2;
        return 1;
    }
    // The left column is right-aligned and the right one left-aligned, around a gap at the centre.
    // With cx = 189, lh0 = 16 and a left width of 80, the left part starts at 103 and ends at 183,
    // and the right part starts at 195.
    parts[0].x = cx - lh0 / 4 - 2 - width_of(context, parts[0].text, parts[0].len, parts[0].bold);
    parts[1].x = cx + lh0 / 4 + 2;
    return 2;
}

void _about_draw_credits_line(HDC dc, about_dialog *about, const char *line, int32_t len, int y, int cx,
                              int lh0)
{
    void *context[2] = {about, dc};
    about_line_part parts[2];
    int count = _about_layout_credits_line(line, len, cx, lh0, _about_text_width, context, parts);
    for (int i = 0; i < count; i++) {
        HGDIOBJ old = SelectObject(dc, parts[i].bold ? about->bold_font : about->normal_font);
        os_draw_text_out(dc, parts[i].x, y, parts[i].text, parts[i].len);
        SelectObject(dc, old);
    }
}

// Starts the credits from the beginning each time. The dialog and its buttons must exist, and no
// ticker may be running, because the event and thread handles are overwritten.
void _about_credits_on(about_dialog *about)
{
    about->fade_level = 255;
    about->phase = 1;
    about->position = 0;
    about->pause = 0;
    // The thread waits on this event from its first step, so it is created before the thread.
    about->stop = os_event_create();
    about->credits_on = 1;
    // Counted before the thread starts, so the thread's own decrement cannot come first.
    _about_live_tickers++;
    about->ticker = os_thread_create(_about_ticker_thread_proc, about);
    utf8_buf title;
    utf8_buf_init(&title);
    utf8_buf_printf(&title, ui_text(ABOUT_TEXT_TITLE), ui_text(ABOUT_TEXT_NAME));
    _about_set_credits_button(about, title.buf, about->credits_on_rect);
    utf8_buf_kill(&title);
    _about_show_texts(about, SW_HIDE);
}

void _about_credits_off(about_dialog *about)
{
    about->credits_on = 0;
    // credits_on can be set without a ticker: the opener sets it before the dialog has
    // initialised.
    if (about->ticker) {
        SetEvent(about->stop);
        // The event may be closed only after the join, since the thread could still be waiting on
        // it.
        os_thread_join(about->ticker, INFINITE);
        about->ticker = nullptr;
        CloseHandle(about->stop);
        about->stop = nullptr;
    }
    _about_set_credits_button(about, ui_text(ABOUT_TEXT_CREDITS_BUTTON), about->credits_off_rect);
    _about_show_texts(about, SW_SHOWNA);
}

INT_PTR CALLBACK _about_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    auto *about = (about_dialog *)os_window_get_user_data(dialog);
    switch (message) {
    // FALSE keeps the focus that _about_init put on the OK button.
    case WM_INITDIALOG: _about_init((about_dialog *)lparam, dialog); return FALSE;
    case WM_PAINT: _about_paint(about); return TRUE;
    // A dialog procedure's return value only says that the message was handled; the actual answer,
    // 1 for "already erased", goes through DWLP_MSGRESULT.
    case WM_ERASEBKGND: SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 1); return TRUE;
    // Read-only edit controls ask for their colours with this message too, so the texts get the
    // white of the area behind them.
    case WM_CTLCOLORSTATIC:
        SetTextColor((HDC)wparam, RGB(0, 0, 0));
        SetBkColor((HDC)wparam, RGB(255, 255, 255));
        return (INT_PTR)GetStockObject(WHITE_BRUSH);
    case WM_USER:
        // WM_USER is also the dialog manager's DM_GETDEFID: only the ticker's own messages are ours,
        // so that Enter still finds the default button while the credits roll.
        if (!about || !about->credits_on || lparam <= 0) break;
        if (_about_apply_ticks(about, (int)lparam)) {
            // Only the credits area is invalidated, so BeginPaint clips the banner and footer out
            // of the frequent repaints.
            RECT area = {0, os_scale_y(ABOUT_BANNER_HEIGHT), os_scale_x(ABOUT_WIDTH),
                         os_scale_y(ABOUT_BANNER_HEIGHT + ABOUT_CREDITS_HEIGHT)};
            InvalidateRect(dialog, &area, FALSE);
        }
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wparam)) {
        case IDOK:
        case IDCANCEL: EndDialog(dialog, LOWORD(wparam)); return TRUE;
        case ABOUT_CREDITS:
            if (about->credits_on)
                _about_credits_off(about);
            else
                _about_credits_on(about);
            InvalidateRect(dialog, nullptr, FALSE);
            return TRUE;
        case ABOUT_MAIL:
        case ABOUT_WEB: _about_open_link(dialog, LOWORD(wparam)); return TRUE;
        case ABOUT_LICENSE: help_window_show_license(dialog); return TRUE;
        }
        break;
    }
    return FALSE;
}

// Makes a window act as a link: a click on the text or the space bar sends the parent the
// WM_COMMAND that a button would send.
LRESULT CALLBACK about_link_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    auto *about = (about_dialog *)os_window_get_user_data(hwnd);
    if (!about) return DefWindowProcW(hwnd, message, wparam, lparam);
    int id = os_window_get_id(hwnd);
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(hwnd, &paint);
        RECT client;
        GetClientRect(hwnd, &client);
        FillRect(dc, &client, (HBRUSH)GetStockObject(WHITE_BRUSH));
        utf8_buf text;
        utf8_buf_init(&text);
        os_window_get_text(hwnd, &text);
        HGDIOBJ old = SelectObject(dc, about->link_font);
        SetTextColor(dc, RGB(0, 0, 255));
        SetBkColor(dc, RGB(255, 255, 255));
        os_draw_text_out(dc, 1, 1, text.buf, text.len);
        if (GetFocus() == hwnd) {
            SIZE size = {0, 0};
            os_text_extent(dc, text.buf, text.len, &size);
            // One pixel wider than the text on each side, matching the text's offset of 1.
            os_draw_focus_rect(dc, 0, 0, size.cx + 2, size.cy + 2, 0, 0, RGB(0, 0, 0));
        }
        SelectObject(dc, old);
        utf8_buf_kill(&text);
        EndPaint(hwnd, &paint);
        return 0;
    }
    case WM_ERASEBKGND: return 1;
    case WM_SETFOCUS:
    case WM_KILLFOCUS: InvalidateRect(hwnd, nullptr, FALSE); return 0;
    case WM_NCHITTEST: {
        // The casts keep the sign: on a monitor left of the primary one, a low word of 0xFFF6
        // means x = -10, not 65526.
        POINT point = {(short)LOWORD(lparam), (short)HIWORD(lparam)};
        ScreenToClient(hwnd, &point);
        // The window is wider than its text; outside the text it reports no hit, so the empty part
        // neither takes clicks nor shows the hand.
        return _about_link_hit(hwnd, point.x, point.y) ? HTCLIENT : HTNOWHERE;
    }
    case WM_GETDLGCODE: break;
    case WM_KEYDOWN:
        if (wparam == VK_SPACE) {
            SendMessageW(GetParent(hwnd), WM_COMMAND, (WPARAM)id, (LPARAM)hwnd);
            return 0;
        }
        break;
    case WM_LBUTTONDOWN:
        SetFocus(hwnd);
        SetCapture(hwnd);
        return 0;
    case WM_MOUSEMOVE:
        // Windows sends no WM_SETCURSOR while the mouse is captured, so the cursor is switched
        // here as a drag leaves or re-enters the text.
        if (GetCapture() == hwnd && GetFocus() == hwnd)
            SetCursor(_about_link_hit(hwnd, (short)LOWORD(lparam), (short)HIWORD(lparam))
                          ? os_load_hand_cursor()
                          : LoadCursorW(nullptr, IDC_ARROW));
        return 0;
    case WM_LBUTTONUP:
        // Only a press that began on this link counts, and moving off the text before letting go
        // cancels it.
        if (GetCapture() == hwnd && GetFocus() == hwnd) {
            int over = _about_link_hit(hwnd, (short)LOWORD(lparam), (short)HIWORD(lparam));
            ReleaseCapture();
            if (over) SendMessageW(GetParent(hwnd), WM_COMMAND, (WPARAM)id, (LPARAM)hwnd);
        }
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Blocks until the dialog closes, then releases everything made here. A non-zero credits opens it
// with the credits already rolling.
void about_dialog_open(HWND parent, int credits)
{
    auto *about = (about_dialog *)mem_alloc(sizeof(about_dialog));
    // Zeroing matters: _about_credits_off takes a null ticker to mean that no thread was started.
    memset((void *)about, 0, sizeof(*about));
    about->link_font = _about_font_from_default(1, 0);
    about->bold_font = _about_font_from_default(0, FW_BOLD);
    about->normal_font = _about_font_from_default(0, 0);
    about->banner = (HBITMAP)LoadImageW(os_instance, MAKEINTRESOURCEW(ABOUT_BANNER_RESOURCE), IMAGE_BITMAP, 0,
                                        0, LR_CREATEDIBSECTION | LR_DEFAULTSIZE);
    about->credits_on = credits;
    os_dialog_box(parent, 0, _about_dialog_proc, (LPARAM)about);
    // Closing the dialog does not stop the ticker; it has to be joined here, before the structure
    // it reads is freed.
    if (about->credits_on) _about_credits_off(about);
    if (about->banner) DeleteObject(about->banner);
    DeleteObject(about->link_font);
    DeleteObject(about->bold_font);
    DeleteObject(about->normal_font);
    mem_free(about);
}
