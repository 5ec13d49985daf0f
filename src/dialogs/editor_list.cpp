// The File List Editor's list control: one row per entry under a header, painted a row at a time
// into a one-row bitmap, scrolled by rows down and by pixels across, with a multiple selection,
// a focused row and an anchor. Every cost follows the rows on screen, never the list's length.
#include <windows.h>
#include <commctrl.h>
#include <windowsx.h>

#include <cstring>

#include "services/config_keys.h"
#include "base/display_format.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "base/wchar_buf.h"
#include "dialogs/editor.h"
#include "dialogs/editor_internal.h"
#include "os/os_draw.h"
#include "os/os_highlight.h"
#include "os/os_init.h"
#include "os/os_menu.h"
#include "os/os_settings.h"
#include "os/os_shell.h"
#include "os/os_window.h"

namespace {

// Widths in pixels at 96 DPI, indexed by column; _editor_list_default_width scales them. At 144
// DPI the first column opens at 455 * 144 / 96 = 682 pixels.
constexpr int EDITOR_DEFAULT_WIDTHS[EDITOR_COLUMN_COUNT] = {455, 96, 60, 120, 120, 120, 60};
// Caption ids in the same column order as the widths, since _editor_list_create uses one index for
// both.
constexpr int EDITOR_COLUMN_TEXTS[EDITOR_COLUMN_COUNT] = {EDITOR_TEXT_FILENAME, 103, 348, 349, 104, 160, 162};
// Pixels a horizontal scroll-bar line moves.
constexpr int EDITOR_HSCROLL_LINE = 5;
constexpr int WHEEL_UNIT = WHEEL_DELTA;

// The modifier bits of os_get_modifier_state.
constexpr int KEY_CTRL = 1, KEY_SHIFT = 2, KEY_ALT = 4;

// Null until WM_NCCREATE has stored the editor, so the window procedure must test the result.
editor *_editor_of(HWND list)
{
    return (editor *)os_window_get_user_data(list);
}

// The selection stores row numbers in its pointer slots, not addresses, so both arguments are
// compared as integers. Comparing instead of subtracting keeps a wide difference from being cut to
// an int with the wrong sign.
int _editor_compare_row(const void *item, const void *key)
{
    intptr_t a = (intptr_t)item, b = (intptr_t)key;
    return a < b ? -1 : a > b;
}

SCROLLINFO _editor_scroll_info(UINT mask)
{
    SCROLLINFO si = {};
    si.cbSize = sizeof si;
    si.fMask = mask;
    return si;
}

// A bar's position, read as 0 while the window has no bar of that kind.
int _editor_list_get_pos(editor *e, int bar)
{
    DWORD style = bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL;
    if (!e->list || !(GetWindowLongW(e->list, GWL_STYLE) & style)) return 0;
    SCROLLINFO si = _editor_scroll_info(SIF_POS);
    return GetScrollInfo(e->list, bar, &si) ? si.nPos : 0;
}

// Sets the bar's position and returns how far it moved back (old - new, as the bar clamped it).
int _editor_list_move(editor *e, int bar, int pos)
{
    if (!e->list) return 0;
    // The position is read before and after the call because SetScrollInfo clamps it to the range
    // and page. With nMax 99 and nPage 10, asking for 95 from 88 lands on 90, and the result is
    // -2, not -7. Scrolling by the requested distance would put the pixels out of step with the
    // bar.
    int old = _editor_list_get_pos(e, bar);
    SCROLLINFO si = _editor_scroll_info(SIF_POS);
    si.nPos = pos;
    // Drawing the bar at once costs many times a drag step or a key's whole work, and steps come in
    // bursts: the frame is marked instead, and the bar is drawn with the next paint.
    SetScrollInfo(e->list, bar, &si, FALSE);
    int moved = old - _editor_list_get_pos(e, bar);
    if (moved) {
        // Only this bar: the frame beside the client area on its side (the far side in client
        // coordinates, which a mirrored window mirrors with it).
        RECT rc;
        GetClientRect(e->list, &rc);
        RECT beside =
            bar == SB_VERT ? RECT{rc.right, 0, 0x4000, rc.bottom} : RECT{0, rc.bottom, rc.right, 0x4000};
        RedrawWindow(e->list, &beside, nullptr, RDW_INVALIDATE | RDW_FRAME);
    }
    return moved;
}

// Saturates a pixel distance computed in 64 bits: rows times row height can pass the int range in
// a long list.
int _clamp_int64(int64_t v)
{
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : (int)v;
}

void _editor_list_client(editor *e, RECT *rc)
{
    GetClientRect(e->list, rc);
}

// The first visible row and the number of rows that show (a partly visible one included).
void _editor_list_visible_rows(editor *e, int32_t *first, int32_t *n)
{
    RECT rc;
    _editor_list_client(e, &rc);
    // Rounded up so that a row cut off at the bottom counts: 105 pixels below the header with rows
    // of 20 give (105 + 19) / 20 = 6 rows.
    int h = rc.bottom - e->header_height;
    *first = _editor_list_get_vpos(e);
    *n = h > 0 ? (h + e->row_height - 1) / e->row_height : 0;
}

// Scrolls the rows (below the header) by the pixels and repaints what was uncovered.
void _editor_list_scroll(editor *e, int dx, int dy)
{
    if (!dx && !dy) return;
    RECT rc;
    _editor_list_client(e, &rc);
    // The header is a child window at the top of the same client area, so its strip is kept out of
    // both the scrolled and the clip rectangle.
    rc.top = e->header_height;
    if (rc.top < rc.bottom) ScrollWindowEx(e->list, dx, dy, &rc, &rc, nullptr, nullptr, SW_INVALIDATE);
    // Paints the uncovered rows at once instead of waiting for the next WM_PAINT from the queue.
    if (update_display_after_scroll) UpdateWindow(e->list);
}

// Rows moved by a page step, also the upper limit of a wheel notch. Without a vertical bar it is
// computed from the client height. At least 1, so that a page key still moves in a window lower
// than one row.
int _editor_list_vpage(editor *e)
{
    SCROLLINFO si = _editor_scroll_info(SIF_PAGE);
    if (!(GetWindowLongW(e->list, GWL_STYLE) & WS_VSCROLL) || !GetScrollInfo(e->list, SB_VERT, &si)) {
        RECT rc;
        _editor_list_client(e, &rc);
        int page = (rc.bottom - e->header_height) / e->row_height;
        return page < 1 ? 1 : page;
    }
    return si.nPage < 1 ? 1 : (int)si.nPage;
}

int _editor_list_hpage(editor *e)
{
    RECT rc;
    _editor_list_client(e, &rc);
    return rc.right < 1 ? 1 : rc.right;
}

// A new selection built in one sequential pass.
struct selection_builder {
    // Rows must be added in ascending order and once each, because the finished array is searched
    // with _editor_compare_row.
    block_array out;
    // The next free slot and the end of the current block. Both start null and so equal, which
    // makes the first add take the path that appends a block.
    void **cursor = nullptr, **block_end = nullptr;
    selection_builder() { block_array_init(&out); }
    void add(int32_t row)
    {
        if (cursor == block_end) {
            cursor = block_array_append_block(&out);
            block_end = cursor + BLOCK_ARRAY_SLOTS;
        }
        *cursor++ = (void *)(intptr_t)row;
    }
    // Hands the rows to the editor's selection.
    void finish(editor *e)
    {
        // With no row added there is no block to finish, and the swap below leaves the editor with
        // an empty selection.
        if (cursor) block_array_append_finish(&out, cursor, block_end);
        // After the swap out holds the old selection, which the kill then releases. Until this
        // point the old selection is intact, so a caller can still read from it while building the
        // new one.
        block_array_swap(&out, &e->selection);
        block_array_kill(&out);
    }
};

// Marks of the visible rows' selection state, taken before a change and compared after it, so that
// only rows whose state changed are repainted.
struct visible_marks {
    int32_t first = 0, n = 0;
    uint8_t state[512];
    void take(editor *e)
    {
        if (!e->list) return;
        _editor_list_visible_rows(e, &first, &n);
        // Cut to the size of state, so neither loop runs past the array.
        if (n > (int32_t)sizeof state) n = (int32_t)sizeof state;
        for (int32_t i = 0; i < n; i++)
            state[i] = first + i < e->count ? (uint8_t)_editor_list_is_selected(e, first + i) : 0;
    }
    void invalidate_changed(editor *e)
    {
        if (!e->list) return;
        for (int32_t i = 0; i < n; i++)
            if (first + i < e->count && state[i] != (uint8_t)_editor_list_is_selected(e, first + i))
                _editor_list_invalidate_row(e, first + i);
    }
};

// To be called after each selection change: the menu's enabled commands and the status text both
// depend on the selection.
void _editor_list_after_selection(editor *e)
{
    _editor_update_edit_menu(e);
    _editor_update_status(e);
}

// Draws the rows that intersect the DC's clip region: the screen's update region for WM_PAINT, or
// the whole client area for WM_PRINTCLIENT (a window snapshot taken with PrintWindow).
void _editor_list_paint_into(editor *e, HDC dc)
{
    RECT rc;
    _editor_list_client(e, &rc);
    int cw = rc.right, ch = rc.bottom;
    if (cw > 0 && e->row_height > 0) {
        HDC mem = CreateCompatibleDC(dc);
        // Made from the target DC and not from mem: a new memory DC holds a monochrome bitmap, and
        // one compatible with it would lose the colours.
        HBITMAP bitmap = CreateCompatibleBitmap(dc, cw, e->row_height);
        HGDIOBJ old_bitmap = SelectObject(mem, bitmap);
        // Mirrored like the window, and only once the bitmap is in: the mirroring takes its width.
        if (os_SetLayout && os_GetLayout) os_SetLayout(mem, os_GetLayout(dc));
        HGDIOBJ old_font = SelectObject(mem, _editor_font());
        SetBkMode(mem, TRANSPARENT);
        if (ui_text_rtl) SetTextAlign(mem, TA_RTLREADING);
        int hpos = _editor_list_get_hpos(e);
        int x_offset = -hpos;
        int total = _editor_list_get_total_width(e);
        // The focus rectangle's width: all columns, or the client area where that is wider.
        int full = total > cw ? total : cw;
        // Distances are given at 96 DPI and scaled here; at 144 DPI the indent of 6 becomes 9 and
        // the name's indent of 22 becomes 33.
        int indent = 6 * os_dpi_x / 96;
        int icon_left = 4 * os_dpi_x / 96;
        int icon_size = 16 * os_dpi_x / 96;
        int icon_size_y = 16 * os_dpi_y / 96;
        int name_indent = (2 + 16 + 4) * os_dpi_x / 96;
        int text_top = (e->row_height - e->font_height) / 2;
        RECT columns[EDITOR_COLUMN_COUNT];
        // The header reports item rectangles in its own coordinates, and it sits at -hpos in the
        // list, so the same shift brings them into the list's coordinates. A column whose
        // rectangle can't be read becomes empty and is skipped by the width test below.
        for (int k = 0; k < EDITOR_COLUMN_COUNT; k++) {
            if (!Header_GetItemRect(e->header, k, &columns[k])) SetRectEmpty(&columns[k]);
            OffsetRect(&columns[k], x_offset, 0);
        }
        COLORREF window_color = GetSysColor(COLOR_WINDOW), highlight = GetSysColor(COLOR_HIGHLIGHT);
        HBRUSH window_brush = GetSysColorBrush(COLOR_WINDOW),
               highlight_brush = GetSysColorBrush(COLOR_HIGHLIGHT);
        int has_focus = GetFocus() == e->list;
        utf8_buf text;
        utf8_buf_init(&text);
        wchar_buf wide;
        wchar_buf_init(&wide);
        int32_t row = _editor_list_get_vpos(e);
        // Starts directly under the header with the first visible row and runs on through a partly
        // visible one. With a header of 20, rows of 16 and a client height of 60, y takes 20, 36
        // and 52.
        for (int y = e->header_height; y < ch; y += e->row_height, row++) {
            // Rows outside the clip region cost no shell lookup, formatting or drawing.
            if (!os_rect_visible(dc, 0, y, cw, e->row_height)) continue;
            // The space below the last entry must be filled here too, since WM_ERASEBKGND paints
            // nothing in this window.
            if (row >= e->count) {
                os_draw_fill_rect(mem, 0, 0, cw, e->row_height, window_brush);
            } else {
                int selected = _editor_list_is_selected(e, row);
                COLORREF background = selected ? highlight : window_color;
                os_draw_fill_rect(mem, 0, 0, cw, e->row_height, selected ? highlight_brush : window_brush);
                SetTextColor(mem, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
                for (int k = 0; k < EDITOR_COLUMN_COUNT; k++) {
                    const RECT &c = columns[k];
                    if (c.right <= c.left || !os_rect_visible(dc, c.left, y, c.right - c.left, e->row_height))
                        continue;
                    int left = c.left + indent;
                    if (k == EDITOR_COLUMN_FILENAME) {
                        const editor_entry *entry = e->entries[row];
                        // The icon is looked up by a made-up name that carries the entry's
                        // extension. With SHGFI_USEFILEATTRIBUTES the shell goes by that name and
                        // the attributes passed and does not access a file, so the listed file
                        // need not exist.
                        utf8_buf_copy_utf8(&text, "foo");
                        utf8_buf_cat_utf8(&text, path_get_dot_extension(entry->name));
                        SHFILEINFOW info = {};
                        DWORD attributes = (entry->attributes & FILE_ATTRIBUTE_DIRECTORY)
                                               ? FILE_ATTRIBUTE_DIRECTORY
                                               : FILE_ATTRIBUTE_NORMAL;
                        os_shell_get_file_info(text.buf, attributes, &info, sizeof info,
                                               SHGFI_SYSICONINDEX | SHGFI_USEFILEATTRIBUTES |
                                                   SHGFI_SMALLICON);
                        os_draw_imagelist_icon(os_small_image_list, mem, c.left + icon_left,
                                               (e->row_height - icon_size_y) / 2, icon_size, icon_size_y,
                                               info.iIcon, background, highlight, selected ? 128 : 0, 255);
                        left = c.left + name_indent;
                    }
                    _editor_get_cell_text(e, row, k, &text);
                    if (!text.len) continue;
                    // DT_NOCLIP turns off DrawTextW's own clipping, so this region is what holds
                    // the text inside its column. SelectClipRgn works on a copy, which is why the
                    // region can be deleted at once.
                    HRGN clip = CreateRectRgn(c.left, 0, c.right, e->row_height);
                    SelectClipRgn(mem, clip);
                    DeleteObject(clip);
                    wchar_buf_copy_utf8(&wide, text.buf);
                    RECT r = {left, text_top, c.right - indent, text_top + e->font_height};
                    if (k == EDITOR_COLUMN_SIZE) r.left = c.left + indent;
                    UINT format = DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS | DT_NOCLIP |
                                  (k == EDITOR_COLUMN_SIZE ? DT_RIGHT : 0);
                    DrawTextW(mem, wide.buf, wide.len, &r, format);
                    // Without this the next column, and the next row's background fill, would
                    // still be cut to this column.
                    SelectClipRgn(mem, nullptr);
                }
                // Drawn after the cells, so it lies on top of them, and only while the list has
                // the keyboard focus; WM_SETFOCUS and WM_KILLFOCUS repaint the row for this
                // reason.
                if (row == e->focus && has_focus)
                    os_draw_focus_rect(mem, x_offset, 0, full, e->row_height, 0, 0, background);
            }
            BitBlt(dc, 0, y, cw, e->row_height, mem, 0, 0, SRCCOPY);
        }
        wchar_buf_kill(&wide);
        utf8_buf_kill(&text);
        // The old objects go back in first: a bitmap can't be deleted while it is selected into a
        // DC.
        SelectObject(mem, old_font);
        SelectObject(mem, old_bitmap);
        DeleteObject(bitmap);
        DeleteDC(mem);
    }
}

void _editor_list_paint(editor *e)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(e->list, &ps);
    _editor_list_paint_into(e, dc);
    EndPaint(e->list, &ps);
}

// Scroll-bar messages: the new position of the bar.
int _editor_list_scroll_target(editor *e, int bar, int code, int line, int page)
{
    // The targets returned below may lie outside the range, such as -1 for a line up at the top.
    // _editor_list_move lets the bar clamp them.
    SCROLLINFO si = _editor_scroll_info(SIF_ALL);
    GetScrollInfo(e->list, bar, &si);
    switch (code) {
    case SB_LINEUP: return si.nPos - line;
    case SB_LINEDOWN: return si.nPos + line;
    case SB_PAGEUP: return si.nPos - page;
    case SB_PAGEDOWN: return si.nPos + page;
    // The position is taken from nTrackPos, which has 32 bits. The message itself carries 16, too
    // few for a list of more than 65535 rows.
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: return si.nTrackPos;
    case SB_TOP: return 0;
    // nMax is the last row, not the last valid position. The bar clamps it so that the last page
    // shows: 99 with a page of 10 becomes 90.
    case SB_BOTTOM: return si.nMax;
    default: return si.nPos;
    }
}

void _editor_list_wheel(editor *e, int delta)
{
    UINT lines = 3;
    SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
    int page = _editor_list_vpage(e);
    // Rows per notch, held between 1 and a page so that a notch does not jump past rows that were
    // never on screen.
    int n = (int)lines < 1 ? 1 : (int)lines > page ? page : (int)lines;
    // Turning the wheel towards the user gives a negative delta and must move down, hence the
    // minus. Parts of a notch add up over several messages: three deltas of -40 leave 40, then 80,
    // then reach 120 and make one step.
    e->wheel_remainder -= delta;
    int steps = e->wheel_remainder / WHEEL_UNIT;
    if (!steps) return;
    // Only whole notches are taken out. A delta of -150 makes one step and leaves 30 for the next
    // message.
    e->wheel_remainder -= steps * WHEEL_UNIT;
    _editor_list_set_vpos(e, _editor_list_get_vpos(e) + steps * n);
}

void _editor_list_hwheel(editor *e, int delta)
{
    UINT lines = 3;
    SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
    int page = _editor_list_hpage(e);
    int n = (int)lines < 1 ? 1 : (int)lines > page ? page : (int)lines;
    // Multiplied before the division by a notch, so small deltas still move by single pixels. With
    // 3 lines a delta of 120 gives 1800 / 120 = 15 pixels; a delta of 30 gives 450, which is 3
    // pixels with 90 kept. A positive delta moves right, so the sign stays.
    e->wheel_remainder_h += delta * n * EDITOR_HSCROLL_LINE;
    int steps = e->wheel_remainder_h / WHEEL_UNIT;
    if (!steps) return;
    e->wheel_remainder_h -= steps * WHEEL_UNIT;
    _editor_list_set_hpos(e, _editor_list_get_hpos(e) + steps);
}

void _editor_list_key(editor *e, WPARAM key)
{
    int mods = os_get_modifier_state();
    int ctrl_only = mods == KEY_CTRL;
    switch (key) {
    // Plain Space selects the focused row alone, Ctrl+Space toggles it, and Shift+Space selects
    // from the anchor to it.
    case VK_SPACE:
        if (e->focus >= 0 && e->focus < e->count)
            _editor_list_select(e, e->focus, (mods & KEY_CTRL) != 0, (mods & KEY_SHIFT) != 0, 0, 0);
        return;
    case VK_PRIOR:
    case VK_NEXT:
    case VK_END:
    case VK_HOME:
    case VK_UP:
    case VK_DOWN: {
        if (e->count <= 0 || (mods & KEY_ALT)) return;
        // The target is 64 bits wide, so the focus plus or minus a page can't overflow before it
        // is clamped.
        int64_t page = _editor_list_vpage(e), target;
        switch (key) {
        case VK_PRIOR: target = (int64_t)e->focus - page; break;
        case VK_NEXT: target = (int64_t)e->focus + page; break;
        case VK_END: target = e->count - 1; break;
        case VK_HOME: target = 0; break;
        case VK_UP: target = (int64_t)e->focus - 1; break;
        default: target = (int64_t)e->focus + 1; break;
        }
        // The list has at least one row here, so the clamped row is valid. A focus of -1 works as
        // well: Down gives 0, and Up gives -2, which becomes 0.
        int32_t row = (int32_t)(target < 0 ? 0 : target >= e->count ? e->count - 1 : target);
        // Ctrl alone moves the focus and leaves selection and anchor as they are, so that
        // Ctrl+Space can then toggle a distant row.
        if (mods == KEY_CTRL)
            _editor_list_set_focus(e, row);
        else
            _editor_list_select(e, row, (mods & KEY_CTRL) != 0, (mods & KEY_SHIFT) != 0, 0, 0);
        return;
    }
    case VK_DELETE:
        if (!mods) _editor_remove_selected(e);
        return;
    case VK_F1:
        // Through the Help menu's commands, which count the About dialog as one of the editor's
        // modal steps: an exit that arrives while it is up must not free the editor under it.
        if (!mods)
            SendMessageW(e->hwnd, WM_COMMAND, EDITOR_CMD_HELP_TOPICS, 0);
        else if (ctrl_only)
            SendMessageW(e->hwnd, WM_COMMAND, EDITOR_CMD_ABOUT, 0);
        return;
    default: break;
    }
    // Ctrl must be the one modifier held: AltGr, which reports Ctrl and Alt together, does not set
    // off these commands.
    if (!ctrl_only) return;
    switch (key) {
    case 'A': _editor_select_all(e); break;
    case 'E': _editor_read_extended_information(e); break;
    case 'N': _editor_new(e); break;
    case 'O': _editor_open_file(e); break;
    case 'S': _editor_save(e); break;
    // A successful close frees the editor, so nothing on the way out of here may use e. The window
    // procedure goes on with hwnd alone.
    case 'W': _editor_close(e); break;
    case VK_ADD:
        for (int k = 0; k < EDITOR_COLUMN_COUNT; k++) _editor_list_autosize_column(e, k);
        break;
    default: break;
    }
}

}  // namespace

// ----------------------------------------------------------------------------------------------

HFONT _editor_font()
{
    return os_default_font ? os_default_font : (HFONT)GetStockObject(DEFAULT_GUI_FONT);
}

int _editor_list_default_width(int kind)
{
    return EDITOR_DEFAULT_WIDTHS[kind] * os_dpi_x / 96;
}

// Makes the list first, then the header inside it. e->font_height must already be set, since the
// header's height is derived from it.
void _editor_list_create(editor *e)
{
    os_register_class(0, EDITOR_LIST_CLASS, _editor_list_proc, nullptr, nullptr,
                      LoadCursorW(nullptr, IDC_ARROW));
    DWORD ex_style = (os_IsAppThemed() && os_IsThemeActive()) ? 0 : WS_EX_CLIENTEDGE;
    if (ui_text_rtl) ex_style |= WS_EX_LAYOUTRTL;
    // The editor travels as the creation parameter, so WM_NCCREATE can store it and later messages
    // find it. Messages sent during creation, such as WM_SIZE, arrive before e->list and e->header
    // are assigned; the functions they reach test these for null.
    e->list = os_create_window(ex_style, EDITOR_LIST_CLASS, "",
                               WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 0, 0, e->hwnd,
                               (HMENU)(intptr_t)EDITOR_LIST_ID, os_instance, e);
    // A child of the list, not of the editor window, so its click and resize notifications arrive
    // in _editor_list_proc.
    e->header = os_create_window(
        ui_text_rtl ? WS_EX_LAYOUTRTL : 0, WC_HEADERA, "",
        WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | HDS_BUTTONS | HDS_FULLDRAG, 0, 0, 0, 0,
        e->list, (HMENU)(intptr_t)EDITOR_HEADER_ID, os_instance, nullptr);
    SendMessageW(e->header, WM_SETFONT, (WPARAM)_editor_font(), 0);
    // A nonzero header_high replaces the computed height, which is the font's height plus 11
    // pixels at 96 DPI.
    e->header_height = header_high ? header_high : e->font_height + 11 * os_dpi_y / 96;
    wchar_buf text;
    wchar_buf_init(&text);
    // Each item is inserted at its column's number. Painting, sorting and sizing rely on this and
    // use the header's item index as the column.
    for (int k = 0; k < EDITOR_COLUMN_COUNT; k++) {
        wchar_buf_copy_utf8(&text, ui_text(EDITOR_COLUMN_TEXTS[k]));
        HDITEMW item = {};
        item.mask = HDI_TEXT | HDI_WIDTH | HDI_FORMAT;
        item.pszText = text.buf;
        item.cxy = _editor_list_default_width(k);
        item.fmt = HDF_STRING | (k == EDITOR_COLUMN_SIZE ? HDF_RIGHT : HDF_LEFT);
        SendMessageW(e->header, HDM_INSERTITEMW, (WPARAM)k, (LPARAM)&item);
    }
    wchar_buf_kill(&text);
}

int _editor_list_is_selected(const editor *e, int32_t row)
{
    return block_array_contains(&e->selection, _editor_compare_row, (const void *)(intptr_t)row);
}

// Takes the visible rows' marks, changes the selection, repaints the rows that differ, then moves
// the focus and updates menu and status. A row outside the list is allowed: a click on empty space
// clears the selection unless Ctrl is held.
void _editor_list_select(editor *e, int32_t row, int ctrl, int shift, int right, int remove_range)
{
    int valid = row >= 0 && row < e->count;
    // A right click on a selected row keeps the whole selection, so the context menu applies to
    // all of it; anywhere else it starts anew. Other selections start anew unless Ctrl is held.
    int clear = right ? !(valid && _editor_list_is_selected(e, row)) : !ctrl;
    visible_marks marks;
    marks.take(e);
    if (shift) {
        // The range runs from the anchor to the row in either direction and is cut to the list;
        // end is exclusive. With anchor 3, row 7 and 6 entries, start is 3 and end is 6, which
        // gives rows 3, 4 and 5. The anchor is not moved, so a further Shift step turns around the
        // same row.
        int32_t lo = e->anchor < row ? e->anchor : row, hi = e->anchor < row ? row : e->anchor;
        int32_t start = lo < 0 ? 0 : lo;
        int32_t end = (hi < e->count - 1 ? hi : e->count - 1) + 1;
        selection_builder b;
        // A plain Shift keeps nothing of the old selection: it is not walked at all.
        int32_t block, slot;
        void *item;
        // Merges the old selection with the range in one ascending pass: old rows before the
        // range, the range itself, then old rows after it, while old rows inside it are passed
        // over. From 1, 4, 9 and the range 3 to 5 comes 1, 3, 4, 5, 9, or 1, 9 when the range is
        // taken out.
        int more = !clear && block_array_get_ex(&e->selection, 0, &block, &slot, &item);
        while (more && (intptr_t)item < start) {
            b.add((int32_t)(intptr_t)item);
            more = block_array_next_ex(&e->selection, &block, &slot, &item);
        }
        if (!remove_range)
            for (int32_t i = start; i < end; i++) b.add(i);
        while (more && (intptr_t)item < end) more = block_array_next_ex(&e->selection, &block, &slot, &item);
        while (more) {
            b.add((int32_t)(intptr_t)item);
            more = block_array_next_ex(&e->selection, &block, &slot, &item);
        }
        // Must follow the walk, which reads the selection that this call replaces.
        b.finish(e);
    } else {
        if (clear) block_array_clear(&e->selection);
        if (valid) {
            if (ctrl && _editor_list_is_selected(e, row))
                block_array_remove(&e->selection, _editor_compare_row, (const void *)(intptr_t)row);
            else if (!_editor_list_is_selected(e, row))
                _editor_select(e, row);
        }
        // Stored even when the row lies outside the list, since the range above is cut to valid
        // rows. After a click at row 15 of a list of 10, Shift with row 7 selects 7 to 9.
        e->anchor = row;
    }
    // Compared before the focus moves, because that can scroll the list and the marks belong to
    // the rows on screen until then.
    marks.invalidate_changed(e);
    _editor_list_set_focus(e, row);
    _editor_list_after_selection(e);
}

void _editor_list_set_focus(editor *e, int32_t row)
{
    // -1 for an empty list, otherwise the nearest valid row, so a click below the last row puts
    // the focus on the last one.
    int32_t target = e->count == 0 ? -1 : row < 0 ? 0 : row >= e->count ? e->count - 1 : row;
    if (target == e->focus) return;
    if (e->focus >= 0) _editor_list_invalidate_row(e, e->focus);
    e->focus = target;
    if (target >= 0) {
        _editor_list_invalidate_row(e, target);
        _editor_list_ensure_visible(e, target);
    }
}

void _editor_list_ensure_visible(editor *e, int32_t row)
{
    if (!e->list) return;
    int32_t v = _editor_list_get_vpos(e);
    if (row < v) {
        _editor_list_set_vpos(e, row);
        return;
    }
    RECT rc;
    _editor_list_client(e, &rc);
    // The number of whole rows that fit, less one, so the row ends up as the last fully visible
    // one. With a client height of 120, a header of 20 and rows of 16, k is 5; at position 10 rows
    // 10 to 15 fit, and row 18 moves the list to 13. A window too low for one row puts the row at
    // the top.
    int32_t k = (rc.bottom - e->header_height) / e->row_height - 1;
    if (k < 0) k = 0;
    if (row > v + k) _editor_list_set_vpos(e, row - k);
}

void _editor_list_invalidate_row(editor *e, int32_t row)
{
    if (!e->list) return;
    RECT rc;
    _editor_list_client(e, &rc);
    // A row far from the visible part can lie beyond the int range in pixels. The top is therefore
    // 64 bits wide and is narrowed only after the test that the row is on screen.
    int64_t top = ((int64_t)row - _editor_list_get_vpos(e)) * e->row_height + e->header_height;
    if (top >= rc.bottom || top + e->row_height <= e->header_height) return;
    RECT r = {0, (int)top, rc.right, (int)top + e->row_height};
    InvalidateRect(e->list, &r, FALSE);
}

int32_t _editor_list_row_from_y(editor *e, int y)
{
    // Measured from the top of row 0, not of the visible part. With position 10, a header of 20
    // and rows of 16, y 40 gives 180 / 16 = row 11, while y 0 gives 140 / 16 = row 8, a row
    // scrolled out above. A drag past the upper edge thus reaches earlier rows and scrolls to
    // them.
    int64_t t = (int64_t)y + (int64_t)_editor_list_get_vpos(e) * e->row_height - e->header_height;
    if (t < 0) return -1;
    int64_t row = t / e->row_height;
    return row > INT32_MAX ? INT32_MAX : (int32_t)row;
}

int32_t _editor_list_get_vpos(editor *e)
{
    return _editor_list_get_pos(e, SB_VERT);
}

void _editor_list_set_vpos(editor *e, int32_t rows)
{
    // The distance is positive when the list moves back, which is the direction its contents must
    // shift down. Going from 10 to 13 with rows of 16 gives -3 and scrolls the pixels by -48.
    int32_t moved = _editor_list_move(e, SB_VERT, rows);
    _editor_list_scroll(e, 0, _clamp_int64((int64_t)moved * e->row_height));
}

int _editor_list_get_hpos(editor *e)
{
    return _editor_list_get_pos(e, SB_HORZ);
}

void _editor_list_set_hpos(editor *e, int pixels)
{
    _editor_list_scroll(e, _editor_list_move(e, SB_HORZ, pixels), 0);
    // _editor_list_scroll does not move child windows, so the header has to be placed at the new
    // position separately.
    _editor_list_position_header(e);
}

void _editor_list_update_scroll_bars(editor *e)
{
    if (!e->list) return;
    RECT outer;
    // The sizes start from the outer rectangle, because the client area depends on which bars show
    // at the moment. A bar that appears or goes changes the client area and brings a WM_SIZE back
    // into this function, but leaves the outer size alone.
    GetWindowRect(e->list, &outer);
    int w = outer.right - outer.left, h = outer.bottom - outer.top - e->header_height;
    int64_t need = (int64_t)e->count * e->row_height;
    int total = _editor_list_get_total_width(e);
    // Each bar takes room that can make the other necessary. With a width of 800, columns of 790
    // and too many rows for the height, a vertical bar of 17 leaves 783, so the horizontal bar is
    // needed too and takes its part of the height.
    if (w < total) {
        h -= GetSystemMetrics(SM_CYHSCROLL);
        if (h < need) w -= GetSystemMetrics(SM_CXVSCROLL);
    } else if (h < need) {
        w -= GetSystemMetrics(SM_CXVSCROLL);
        if (w < total) h -= GetSystemMetrics(SM_CYHSCROLL);
    }
    int32_t old_v = _editor_list_get_vpos(e);
    SCROLLINFO si = _editor_scroll_info(SIF_RANGE | SIF_PAGE);
    si.nMin = 0;
    si.nMax = e->count > 0 ? e->count - 1 : 0;
    int page = h / e->row_height;
    si.nPage = (UINT)(page < 0 ? 0 : page);
    // A page of 1 covers the single position of an empty list's range, so no vertical bar is
    // shown.
    if (e->count == 0) si.nPage = 1;
    SetScrollInfo(e->list, SB_VERT, &si, TRUE);
    int32_t new_v = _editor_list_get_vpos(e);
    // A smaller range or larger page can make the bar pull its position back. The rows are moved
    // by the same amount, so that the pixels agree with it.
    _editor_list_scroll(e, 0, _clamp_int64(((int64_t)old_v - new_v) * e->row_height));

    int old_h = _editor_list_get_hpos(e);
    si.nMin = 0;
    si.nMax = total > 0 ? total - 1 : 0;
    si.nPage = (UINT)(w < 0 ? 0 : w);
    SetScrollInfo(e->list, SB_HORZ, &si, TRUE);
    int new_h = _editor_list_get_hpos(e);
    _editor_list_scroll(e, old_h - new_h, 0);
    _editor_list_position_header(e);
    // The focus rectangle spans the columns or the client width, so its edge may have moved with
    // either.
    if (e->focus >= 0) _editor_list_invalidate_row(e, e->focus);
}

void _editor_list_position_header(editor *e)
{
    if (!e->header) return;
    RECT rc;
    _editor_list_client(e, &rc);
    int total = _editor_list_get_total_width(e);
    // Shifted left by the horizontal position and at least as wide as the client area, so no bare
    // strip shows beside the last column.
    SetWindowPos(e->header, nullptr, -_editor_list_get_hpos(e), 0, total > rc.right ? total : rc.right,
                 e->header_height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// The header is the one place where column widths are kept. Before it exists, while the list is
// being created, the total is 0.
int _editor_list_get_total_width(editor *e)
{
    if (!e->header) return 0;
    int total = 0;
    for (int k = 0; k < EDITOR_COLUMN_COUNT; k++) {
        HDITEMW item = {};
        item.mask = HDI_WIDTH;
        if (SendMessageW(e->header, HDM_GETITEMW, (WPARAM)k, (LPARAM)&item)) total += item.cxy;
    }
    return total;
}

void _editor_list_autosize_column(editor *e, int kind)
{
    if (!e->list) return;
    int32_t first, n;
    // Measures the rows on screen alone, so the cost stays small in a long list and a wider text
    // further down does not count.
    _editor_list_visible_rows(e, &first, &n);
    HDC dc = GetDC(e->list);
    HGDIOBJ old = SelectObject(dc, _editor_font());
    utf8_buf text;
    utf8_buf_init(&text);
    int widest = 0;
    for (int32_t row = first; row < first + n && row < e->count; row++) {
        _editor_get_cell_text(e, row, kind, &text);
        if (!text.len) continue;
        SIZE size = {};
        os_text_extent(dc, text.buf, text.len, &size);
        if (size.cx > widest) widest = size.cx;
    }
    utf8_buf_kill(&text);
    SelectObject(dc, old);
    ReleaseDC(e->list, dc);
    // With no visible text in the column its width stays as it was.
    if (widest <= 0) return;
    // The margin follows the DPI as the painted indent does, so the whole text shows at any DPI.
    int margin = (kind == EDITOR_COLUMN_FILENAME ? 22 : 6) * os_dpi_x / 96;
    HDITEMW item = {};
    item.mask = HDI_WIDTH;
    item.cxy = widest + margin;
    // The header answers with a change notification, on which _editor_list_proc repaints the list.
    SendMessageW(e->header, HDM_SETITEMW, (WPARAM)kind, (LPARAM)&item);
    _editor_list_update_scroll_bars(e);
}

void _editor_get_cell_text(editor *e, int32_t row, int kind, utf8_buf *out)
{
    // Emptied first, so each case that writes nothing leaves a blank cell: a row outside the list,
    // a folder's size or extension, a size or date that is not available.
    utf8_buf_empty(out);
    if (row < 0 || row >= e->count) return;
    const editor_entry *entry = e->entries[row];
    int folder = (entry->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    switch (kind) {
    case EDITOR_COLUMN_FILENAME: utf8_buf_copy_utf8(out, entry->name); break;
    case EDITOR_COLUMN_SIZE:
        if (!folder && entry->size != FILE_INFO_NOT_AVAILABLE)
            utf8_buf_format_size(out, size_format, entry->size);
        break;
    case EDITOR_COLUMN_EXTENSION:
        if (!folder) utf8_buf_copy_utf8(out, path_get_extension(entry->name));
        break;
    case EDITOR_COLUMN_TYPE: os_shell_get_type_name(entry->name, entry->attributes, out); break;
    case EDITOR_COLUMN_DATE_MODIFIED:
    case EDITOR_COLUMN_DATE_CREATED: {
        uint64_t t = kind == EDITOR_COLUMN_DATE_MODIFIED ? entry->date_modified : entry->date_created;
        if (t != FILE_INFO_NOT_AVAILABLE) utf8_buf_format_filetime(out, t, ui_text_rtl);
        break;
    }
    case EDITOR_COLUMN_ATTRIBUTES: utf8_buf_format_attributes(out, entry->attributes); break;
    default: break;
    }
}

void _editor_list_context_menu(editor *e, int x, int y)
{
    int has_selection = e->selection.count > 0;
    // From the keyboard the menu opens at the middle of the first selected row, which is slot 0
    // because rows are kept ascending. Without a selection it opens at the list's corner.
    if (x == -1 && y == -1) {
        POINT p = {0, 0};
        if (has_selection) {
            void *item = nullptr;
            int32_t block = 0, slot = 0;
            block_array_get_ex(&e->selection, 0, &block, &slot, &item);
            int64_t top = ((int64_t)(intptr_t)item - _editor_list_get_vpos(e)) * e->row_height;
            p.x = 12 * os_dpi_x / 96 - _editor_list_get_hpos(e);
            p.y = _clamp_int64(top + e->row_height / 2 + e->header_height);
        }
        ClientToScreen(e->list, &p);
        x = p.x;
        y = p.y;
    }
    HMENU menu = CreatePopupMenu();
    if (has_selection) {
        os_menu_append(menu, MF_STRING, EDITOR_CMD_REMOVE, ui_text(EDITOR_TEXT_MENU_REMOVE));
        os_menu_append_separator(menu);
    }
    os_menu_append(menu, MF_STRING, EDITOR_CMD_ADD_FOLDER, ui_text(EDITOR_TEXT_MENU_ADD_FOLDER));
    os_menu_append(menu, MF_STRING, EDITOR_CMD_ADD_FILES, ui_text(EDITOR_TEXT_MENU_ADD_FILES));
    os_menu_append_separator(menu);
    if (has_selection) {
        os_menu_append(menu, MF_STRING, EDITOR_CMD_READ_EXTENDED, ui_text(EDITOR_TEXT_MENU_READ_EXTENDED));
        os_menu_append_separator(menu);
    }
    os_menu_append(menu, MF_STRING, EDITOR_CMD_SELECT_ALL, ui_text(EDITOR_TEXT_MENU_SELECT_ALL));
    // The menu runs its own message loop, in which a request to close the editor can arrive. The
    // count marks the editor as in use until the loop has ended.
    e->modal_depth++;
    int command = (int)TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, x, y, 0, e->hwnd, nullptr);
    e->modal_depth--;
    DestroyMenu(menu);
    // TPM_RETURNCMD hands back the command instead of posting it, 0 when the menu was dismissed.
    // It is sent after the count has gone down, and e is not used afterwards.
    if (command) SendMessageW(e->hwnd, WM_COMMAND, (WPARAM)command, 0);
}

void _editor_list_mouse_select(editor *e, int y)
{
    int32_t row = _editor_list_row_from_y(e, y);
    SetFocus(e->list);
    SetCapture(e->list);
    int mods = os_get_modifier_state();
    _editor_list_select(e, row, (mods & KEY_CTRL) != 0, (mods & KEY_SHIFT) != 0, 0, 0);
    // A Ctrl click that has just taken its row out turns the drag into one that takes rows out;
    // any other valid start adds them.
    int remove = row >= 0 && row < e->count && !_editor_list_is_selected(e, row);
    int last_y = y;
    e->modal_depth++;
    // The drag runs its own loop until the button is released, Escape is pressed, another button
    // goes down, or the capture or focus is lost.
    while (GetCapture() == e->list) {
        if (GetFocus() != e->list) break;
        MSG msg;
        // Looked at without removing it, so that a WM_QUIT or a new button press stays in the
        // queue for the loop outside.
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            WaitMessage();
            continue;
        }
        if (msg.message == WM_QUIT || msg.message == WM_LBUTTONDOWN || msg.message == WM_RBUTTONDOWN) break;
        PeekMessageW(&msg, nullptr, msg.message, msg.message, PM_REMOVE);
        // Keys other than Escape are dropped during the drag, so no keyboard command can change
        // the list in the middle of it.
        if (msg.message == WM_KEYDOWN) {
            if (msg.wParam == VK_ESCAPE) break;
            continue;
        }
        if (msg.message == WM_MOUSEMOVE) {
            // Read as a signed value: with the mouse captured, y is negative above the list. Moves
            // that leave y unchanged are passed over, as the row can't differ.
            int my = GET_Y_LPARAM(msg.lParam);
            if (msg.hwnd == e->list && my != last_y) {
                last_y = my;
                // Shift is passed as held, so the range runs from the anchor set by the first
                // click to the row now under the mouse and shrinks again when the mouse comes
                // back.
                _editor_list_select(e, _editor_list_row_from_y(e, my),
                                    (os_get_modifier_state() & KEY_CTRL) != 0, 1, 0, remove);
            }
            continue;
        }
        if (msg.message == WM_LBUTTONUP) break;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    e->modal_depth--;
}

// Builds the full selection in one pass instead of inserting row by row. Focus and anchor stay,
// and the whole list is repainted.
void _editor_select_all(editor *e)
{
    selection_builder b;
    for (int32_t i = 0; i < e->count; i++) b.add(i);
    b.finish(e);
    _editor_list_after_selection(e);
    _editor_invalidate_list(e);
}

LRESULT CALLBACK _editor_list_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    // Stored before the lookup below, so this same message already finds its editor. Messages that
    // come earlier get the default handling.
    if (msg == WM_NCCREATE) os_window_set_user_data(hwnd, ((CREATESTRUCTW *)lparam)->lpCreateParams);
    editor *e = _editor_of(hwnd);
    if (!e) return DefWindowProcW(hwnd, msg, wparam, lparam);
    switch (msg) {
    case WM_PAINT: _editor_list_paint(e); return 0;
    case WM_PRINTCLIENT: _editor_list_paint_into(e, (HDC)wparam); return 0;
    // Reported as erased: painting fills each row in full, so an erase beforehand would only
    // flicker.
    case WM_ERASEBKGND: return 1;
    case WM_CONTEXTMENU: _editor_list_context_menu(e, GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)); return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        if (e->focus >= 0) _editor_list_invalidate_row(e, e->focus);
        break;
    case WM_SIZE:
        _editor_list_update_scroll_bars(e);
        _editor_list_position_header(e);
        break;
    case WM_KEYDOWN: _editor_list_key(e, wparam); break;
    case WM_LBUTTONDOWN:
        _editor_list_mouse_select(e, GET_Y_LPARAM(lparam));
        // The drag loop can end with the capture still held. If it was lost to another window, it
        // is not this list's to release.
        if (GetCapture() == hwnd) ReleaseCapture();
        break;
    case WM_RBUTTONDOWN:
        // Selects before the button is released, when the default handling asks for the context
        // menu, so the menu finds the right selection.
        _editor_list_select(e, _editor_list_row_from_y(e, GET_Y_LPARAM(lparam)), 0, 0, 1, 0);
        break;
    case WM_MOUSEWHEEL: _editor_list_wheel(e, GET_WHEEL_DELTA_WPARAM(wparam)); break;
    case WM_MOUSEHWHEEL: _editor_list_hwheel(e, GET_WHEEL_DELTA_WPARAM(wparam)); break;
    case WM_VSCROLL:
        _editor_list_set_vpos(
            e, _editor_list_scroll_target(e, SB_VERT, LOWORD(wparam), 1, _editor_list_vpage(e)));
        break;
    case WM_HSCROLL:
        _editor_list_set_hpos(e, _editor_list_scroll_target(e, SB_HORZ, LOWORD(wparam), EDITOR_HSCROLL_LINE,
                                                            _editor_list_hpage(e)));
        break;
    case WM_NOTIFY: {
        NMHDR *nm = (NMHDR *)lparam;
        if (nm->hwndFrom != e->header) break;
        NMHEADERW *h = (NMHEADERW *)lparam;
        switch (nm->code) {
        // Both the ANSI and the wide codes are accepted. The handlers read just the item index,
        // which has the same place in both structures.
        case HDN_ITEMCLICKA:
        case HDN_ITEMCLICKW:
            if (h->iItem >= 0 && h->iItem < EDITOR_COLUMN_COUNT) _editor_sort(e, h->iItem);
            break;
        case HDN_DIVIDERDBLCLICKA:
        case HDN_DIVIDERDBLCLICKW:
            if (h->iItem >= 0 && h->iItem < EDITOR_COLUMN_COUNT) _editor_list_autosize_column(e, h->iItem);
            break;
        // A new width shifts the columns after it and changes the total, so the rows, the scroll
        // bars and the header's position all have to follow.
        case HDN_ITEMCHANGEDA:
        case HDN_ITEMCHANGEDW:
            InvalidateRect(hwnd, nullptr, FALSE);
            _editor_list_update_scroll_bars(e);
            _editor_list_position_header(e);
            break;
        default: break;
        }
        break;
    }
    default: break;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}
