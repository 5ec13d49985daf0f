/*
 * Shows a popup list of earlier searches under the search edit and stays in its own message loop
 * until that list is gone. Showing stores a suggestion list in the window's record, creates a
 * border window and a list window, lays them out and enters the loop, where a message taken from
 * the queue goes through the filter before it is dispatched. The state lives in the dropdown
 * fields of ui_window, and the scroll bar alone holds the first visible row. A changed
 * dropdown_list handle is what ends the loop, so code that may have closed the list must look at
 * that handle again before going on.
 */
#include "dialogs/search_history_dropdown.h"

#include <windowsx.h>

#include <cstring>

#include "services/command_ids.h"
#include "services/config_keys.h"
#include "services/config_lists.h"
#include "services/search_history.h"
#include "base/debug.h"
#include "base/utf8_buf.h"
#include "dialogs/search_history_dropdown_internal.h"
#include "os/os_control.h"
#include "os/os_init.h"
#include "os/os_menu.h"
#include "os/os_monitor.h"
#include "os/os_window.h"
#include "window/ui.h"
#include "window/ui_command.h"
#include "window/ui_edit_command.h"
#include "window/ui_focus.h"
#include "window/ui_search.h"
#include "window/ui_toolbar.h"
#include "window/ui_window.h"

namespace {

constexpr const char *_BORDER_CLASS = "Corvenlake_DROPDOWNLIST_BORDER";
constexpr const char *_LIST_CLASS = "Corvenlake_DROPDOWNLIST";
// Bindings keep their scope in the high nibble of the modifiers: 0 everywhere, 1 the search edit.
constexpr int _BINDING_SCOPE_SEARCH_EDIT = 1;
// Ctrl in the bits of os_get_shortcut_modifiers.
constexpr int _MODIFIER_CTRL = 1;
// The unit of WM_MOUSEWHEEL deltas for one full notch; finer wheels send parts of it, which are
// added up in dropdown_wheel_remainder.
constexpr int _WHEEL_NOTCH = 120;
// A row's text is converted into a buffer of this many units on the stack.
constexpr int _ROW_TEXT_MAX = 4096;

// The window's record owns this list; it is null while nothing is shown and also after a refilter
// that got no list.
search_history_suggestions *_list(ui_window *window)
{
    return window->dropdown_suggestions;
}

// A missing list counts as empty, which is how a refilter without a result makes the layout close
// the window.
int _count(ui_window *window)
{
    search_history_suggestions *s = _list(window);
    return s ? s->count : 0;
}

// The test relies on the text order having the lowest value and the date order the highest of the
// three.
int _sort_or_default(int32_t value, int fallback)
{
    return value >= SEARCH_HISTORY_VIEW_TEXT && value <= SEARCH_HISTORY_VIEW_DATE ? value : fallback;
}

// Counted in rows, not pixels.
int _scroll_position(ui_window *window)
{
    return GetScrollPos(window->dropdown_list, SB_VERT);
}

// The row under a point of the list's client area, -1 for none.
int _row_at(ui_window *window, int x, int y)
{
    // Only x is held to the client area. With the mouse captured, y may lie above or below it and
    // still name a row that is scrolled out, which highlighting then scrolls into view. With rows
    // 20 high and position 3, y 45 gives offset 105 and so row 5.
    RECT client;
    GetClientRect(window->dropdown_list, &client);
    if (x < client.left || x >= client.right) return -1;
    int height = search_history_dropdown_item_height(window);
    int offset = y + height * _scroll_position(window);
    // Division rounds toward zero, so without this test a point just above row 0 would count as
    // row 0.
    if (offset < 0) return -1;
    int row = offset / height;
    return row < _count(window) ? row : -1;
}

// A row that is scrolled out gives a rectangle outside the client area, which invalidates nothing;
// -1, no row, is ignored.
void _invalidate_row(ui_window *window, int row)
{
    if (row < 0) return;
    RECT client;
    GetClientRect(window->dropdown_list, &client);
    int height = search_history_dropdown_item_height(window);
    int top = (row - _scroll_position(window)) * height;
    RECT r = {client.left, top, client.right, top + height};
    InvalidateRect(window->dropdown_list, &r, FALSE);
}

// The typed text or an entry into the edit, caret at the end, without it counting as typing.
void _put_edit_text(ui_window *window, const char *text)
{
    // The flag has to be up before the text changes and down again before returning, or later
    // typing would be taken for text set here.
    window->setting_edit_text = 1;
    os_window_set_text(window->search_edit, text ? text : "");
    os_edit_caret_to_end(window->search_edit);
    window->setting_edit_text = 0;
}

// Clearing the pointer along with the free makes _count give 0 instead of reading freed memory.
void _free_list(ui_window *window)
{
    search_history_suggestions_free(_list(window));
    window->dropdown_suggestions = nullptr;
}

// Non-client presses count too, so a click on a title bar closes the list; the double-click
// messages stand in for the second press of a fast pair.
bool _is_press(UINT m)
{
    switch (m) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
    case WM_NCRBUTTONDOWN:
    case WM_NCRBUTTONDBLCLK:
    case WM_NCMBUTTONDOWN:
    case WM_NCMBUTTONDBLCLK: return true;
    }
    return false;
}

// Where a mouse message happened on the screen: the client messages carry client coordinates of
// their window, the non-client ones screen coordinates. The message's own pt is the cursor at
// posting time, which a posted or late message does not match.
POINT _screen_point(const MSG *msg)
{
    // The macros keep the sign, which matters on monitors left of or above the primary one, where
    // coordinates are negative.
    POINT p = {GET_X_LPARAM(msg->lParam), GET_Y_LPARAM(msg->lParam)};
    bool non_client = msg->message >= WM_NCMOUSEMOVE && msg->message <= WM_NCMBUTTONDBLCLK;
    if (!non_client && msg->hwnd) ClientToScreen(msg->hwnd, &p);
    return p;
}

// The point comes by value, so the conversion leaves the caller's screen point as it was.
bool _in_client(HWND hwnd, POINT screen)
{
    RECT client;
    GetClientRect(hwnd, &client);
    ScreenToClient(hwnd, &screen);
    return PtInRect(&client, screen) != 0;
}

// A press on the drop-down button that opened the list goes on to the filter, which closes the
// list and swallows the press: the button must not open the list again.
bool _on_held_button(ui_window *window, POINT screen)
{
    if (!window->dropdown_from_button || !window->toolbar || !_in_client(window->toolbar, screen))
        return false;
    ScreenToClient(window->toolbar, &screen);
    // The result is read from toolbar_hot, so the hit test has to run first.
    ui_toolbar_hit_test(window, screen.x, screen.y);
    return window->toolbar_hot == UI_TOOLBAR_HOT_BUTTON;
}

// The test uses the border window because its client area encloses the whole list, including the
// list's scroll bar.
bool _outside_click(ui_window *window, const MSG *msg)
{
    POINT p = _screen_point(msg);
    return !_in_client(window->dropdown_border, p) && !_on_held_button(window, p);
}

// A binding of this key to one of the two edit commands the list lets through.
command_id _bound_command(int key, int modifiers)
{
    // A binding of the key to some other command does not end the walk, so a later one may still
    // match. Modifiers of 0x11, for example, mean Ctrl within the search edit: scope 1 in the high
    // nibble, Ctrl in the low one.
    for (config_key_binding *b = config_key_binding_head; b; b = b->next) {
        int scope = b->modifiers >> 4;
        if (b->key != key || (b->modifiers & 0x0F) != modifiers) continue;
        if (scope != 0 && scope != _BINDING_SCOPE_SEARCH_EDIT) continue;
        if (b->command == CMD_DELETE_PREVIOUS_WORD || b->command == CMD_AUTO_COMPLETE_SEARCH)
            return b->command;
    }
    return CMD_NONE;
}

// Callers close the list first, so what runs is whatever the edit holds by then, typed or taken
// from a row. Text handled as an edit command ends here without a search.
void _commit_edit(ui_window *window, int focus_list)
{
    ui_read_search_edit(window);
    if (ui_run_search_edit_command(window)) return;
    ui_search(window, 1, 1, 1, 0);
    if (focus_list) ui_focus_result_list(window);
}

// Passes put_text, so the edit follows the highlight; stepping off either end gives -1 and brings
// the typed text back.
void _move_highlight(ui_window *window, int step)
{
    int index = _search_history_dropdown_step(_count(window), window->dropdown_hot, step);
    _search_history_dropdown_set_highlight(window, index, 1);
}

// Returns 1 when the key is used up and 0 when it should go on to the edit. A case that breaks out
// still gets the binding lookup at the end.
int _filter_key(ui_window *window, MSG *msg)
{
    int key = (int)msg->wParam;
    int modifiers = os_get_shortcut_modifiers();
    int count = _count(window);
    switch (key) {
    case VK_RETURN:
        ui_unblock_queue_remove_kind(window, 0);
        // If the edit shows a row's text, closing already runs it as an uncommitted search; the
        // commit below follows on that.
        search_history_dropdown_close(window, 0);
        _commit_edit(window, 1);
        return 1;
    case VK_ESCAPE:
        if (modifiers) break;
        search_history_dropdown_close(window, 1);
        return 1;
    case VK_UP:
    case VK_DOWN:
    case VK_PRIOR:
    case VK_NEXT: {
        // With Ctrl held these keys are left to the bindings and then to the edit.
        if (modifiers & _MODIFIER_CTRL) break;
        // The page keys step by the whole count, so they land on an end: with 8 rows and row 2
        // highlighted, page down aims at 10 and stops at 7. Pressed again there, it leaves no row
        // highlighted.
        int step = key == VK_UP ? -1 : key == VK_DOWN ? 1 : key == VK_PRIOR ? -count : count;
        _move_highlight(window, step);
        return 1;
    }
    // These keys move the caret, so the list closes and the key still travels on to the edit.
    case VK_HOME:
    case VK_END:
    case VK_LEFT:
    case VK_RIGHT: search_history_dropdown_close(window, 0); break;
    case VK_DELETE: {
        int hot = window->dropdown_hot;
        // Without a highlighted row, or with a modifier, Delete belongs to the edit.
        if (modifiers || hot < 0) break;
        // The history entry is removed first because its text is read from the suggestion that the
        // next call drops. The layout then clears the highlight, and closes the list if that was
        // the last row.
        search_history_remove(_list(window)->texts[hot]);
        search_history_suggestions_remove(_list(window), hot);
        _search_history_dropdown_layout(window);
        return 1;
    }
    }
    command_id command = _bound_command(key, modifiers);
    if (!command) return 0;
    ui_command(window, command);
    return 1;
}

// Receives everything that is not a key press; 1 swallows the message, 0 lets it be translated and
// dispatched.
int _filter_mouse(ui_window *window, MSG *msg)
{
    HWND list = window->dropdown_list;
    UINT m = msg->message;
    if (_is_press(m)) {
        POINT p = _screen_point(msg);
        // A press only highlights and captures; the row runs on release of the left button.
        // Dragging off the list before letting go therefore runs nothing.
        if (_in_client(list, p)) {
            ScreenToClient(list, &p);
            _search_history_dropdown_set_highlight(window, _row_at(window, p.x, p.y), 0);
            SetCapture(list);
            return 1;
        }
        // Inside the border but outside the list's client area lies the scroll bar, whose press
        // must reach the list window to be tracked.
        if (_in_client(window->dropdown_border, p)) return 0;
        search_history_dropdown_close(window, 0);
        return 1;
    }
    if (m == WM_LBUTTONUP) {
        POINT p = _screen_point(msg);
        // Capture goes before the row runs, since running it closes the list and may move the
        // focus.
        if (GetCapture() == list) ReleaseCapture();
        if (_in_client(list, p)) _search_history_dropdown_run_highlighted(window);
        return 1;
    }
    if (m == WM_MOUSEWHEEL) {
        // Three lines apply if the system setting cannot be read.
        UINT lines = 3;
        SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
        int rows = _search_history_dropdown_wheel(&window->dropdown_wheel_remainder,
                                                  GET_WHEEL_DELTA_WPARAM(msg->wParam), (int)lines,
                                                  window->dropdown_visible_rows);
        if (rows) _search_history_dropdown_scroll_to(window, _scroll_position(window) + rows);
        return 1;
    }
    // The horizontal wheel is swallowed; other messages pass through.
    return m == WM_MOUSEHWHEEL;
}

void _paint_row(ui_window *window, HDC dc, const RECT &row, int index, HFONT font)
{
    bool hot = index == window->dropdown_hot;
    FillRect(dc, &row, GetSysColorBrush(hot ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    const search_history_suggestions *s = _list(window);
    wchar_t text[_ROW_TEXT_MAX];
    // A byte never gives more than one unit, so the cut keeps the text inside the buffer; a
    // character cut in half is skipped by the conversion.
    int32_t bytes = (int32_t)strlen(s->texts[index]);
    if (bytes > _ROW_TEXT_MAX) bytes = _ROW_TEXT_MAX;
    int32_t units = utf8_to_wchar_counted_no_tabs(text, s->texts[index], bytes);
    HGDIOBJ old_font = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(hot ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    int height = row.bottom - row.top;
    // Centres the text by the font height: a row 20 high with a font of 16 starts the text 2
    // pixels below the row's top.
    int y = row.top + height / 2 - window->search_edit_font_height / 2;
    ExtTextOutW(dc, row.left + os_dpi_x / 24, y, window->rtl ? ETO_RTLREADING : 0, nullptr, text, (UINT)units,
                nullptr);
    SelectObject(dc, old_font);
}

// Paints from the first visible row down to the client's bottom, drawing only rows that touch the
// update region.
void _paint(ui_window *window, HWND hwnd)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT client;
    GetClientRect(hwnd, &client);
    HFONT font = window->search_edit_font ? window->search_edit_font : os_default_font;
    int height = search_history_dropdown_item_height(window);
    int count = _count(window);
    for (int index = _scroll_position(window), top = 0; index < count && top < client.bottom;
         index++, top += height) {
        RECT row = {client.left, top, client.right, top + height};
        RECT touched;
        if (IntersectRect(&touched, &row, &ps.rcPaint)) {
            if (double_buffer) {
                // The bitmap is one row high, so the row is drawn at top 0 and then copied to its
                // real place.
                HDC memory = CreateCompatibleDC(dc);
                HBITMAP bitmap = CreateCompatibleBitmap(dc, client.right, height);
                HGDIOBJ old = SelectObject(memory, bitmap);
                // The memory DC needs the mirrored layout of the window's own DC; NOMIRRORBITMAP
                // below then keeps the copy from flipping the finished pixels.
                if (window->rtl) os_SetLayout(memory, LAYOUT_RTL);
                RECT local = {client.left, 0, client.right, height};
                _paint_row(window, memory, local, index, font);
                BitBlt(dc, 0, top, client.right, height, memory, 0, 0, SRCCOPY | NOMIRRORBITMAP);
                // The bitmap has to be selected out before it is deleted, as GDI does not delete
                // one still selected into a DC.
                SelectObject(memory, old);
                DeleteObject(bitmap);
                DeleteDC(memory);
            } else {
                _paint_row(window, dc, row, index, font);
            }
        }
        // Taking each row out of the clip region lets the final fill touch only the space below
        // the last row, which avoids flicker.
        ExcludeClipRect(dc, row.left, row.top, row.right, row.bottom);
    }
    FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
    EndPaint(hwnd, &ps);
}

// Positions may run past either end here, because _search_history_dropdown_scroll_to has the
// scroll bar limit them.
void _on_vscroll(ui_window *window, int code)
{
    SCROLLINFO si = {};
    si.cbSize = sizeof(si);
    si.fMask = SIF_ALL;
    GetScrollInfo(window->dropdown_list, SB_VERT, &si);
    int position = si.nPos;
    switch (code) {
    case SB_LINEUP: position -= 1; break;
    case SB_LINEDOWN: position += 1; break;
    case SB_PAGEUP: position -= window->dropdown_visible_rows; break;
    case SB_PAGEDOWN: position += window->dropdown_visible_rows; break;
    case SB_TOP: position = 0; break;
    case SB_BOTTOM: position = si.nMax; break;
    case SB_THUMBPOSITION:
    // The position comes from SCROLLINFO because the message itself carries only 16 bits of it.
    case SB_THUMBTRACK: position = si.nTrackPos; break;
    default: return;
    }
    _search_history_dropdown_scroll_to(window, position);
}

void _register_classes()
{
    HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
    os_register_class(0, _BORDER_CLASS, _search_history_dropdown_border_proc, nullptr, nullptr, arrow);
    os_register_class(0, _LIST_CLASS, _search_history_dropdown_list_proc, nullptr, nullptr, arrow);
}

// The list of rows, the border around it and the loop until the list is gone.
void _run(ui_window *window)
{
    _register_classes();
    DWORD ex = WS_EX_TOPMOST | WS_EX_TOOLWINDOW;
    DWORD style = WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
    // Both windows start with no size; the layout gives them their place before they are shown.
    window->dropdown_border =
        os_create_window(ex, _BORDER_CLASS, "", style, 0, 0, 0, 0, nullptr, nullptr, os_instance, nullptr);
    window->dropdown_list =
        os_create_window(ex | (window->rtl ? WS_EX_LAYOUTRTL : 0), _LIST_CLASS, "", style | WS_VSCROLL, 0, 0,
                         0, 0, window->hwnd, nullptr, os_instance, nullptr);
    // If only one window could be created, closing destroys it and frees the suggestions too.
    if (!window->dropdown_border || !window->dropdown_list) {
        search_history_dropdown_close(window, 0);
        return;
    }
    os_window_set_user_data(window->dropdown_border, window);
    os_window_set_user_data(window->dropdown_list, window);
    HWND list = window->dropdown_list;
    _search_history_dropdown_layout(window);
    // The layout can close the list, after which the handle kept here is no longer valid.
    if (window->dropdown_list != list) return;
    if (window->dropdown_from_button) ui_search_edit_invalidate_dropdown_button(window);
    ShowWindow(window->dropdown_border, SW_SHOWNA);
    ShowWindow(list, SW_SHOWNA);
    // Shown second, the list would still lie under the border, which would take the clicks meant
    // for the rows; moves after this one keep the order.
    SetWindowPos(list, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // The list never takes the focus, so typing continues in the edit while the loop watches the
    // keys.
    SetFocus(window->search_edit);
    POINT cursor;
    // Remembering where the cursor rests lets the list ignore the mouse move Windows sends when a
    // window appears under a still pointer, which would otherwise highlight a row.
    if (GetCursorPos(&cursor)) {
        ScreenToClient(list, &cursor);
        window->dropdown_mouse_x = cursor.x;
        window->dropdown_mouse_y = cursor.y;
    }
    // The loop takes no idle work of the main loop: a window closed meanwhile is only hidden,
    // so the record outlives the loop. A list opened from inside replaces this one; this loop
    // then ends once that one has closed.
    while (window->dropdown_list == list) {
        MSG msg;
        // The message is only looked at first, so one that ends the list can stay in the queue for
        // the loop outside.
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            WaitMessage();
            continue;
        }
        // Left in the queue so that the outer loop also sees the request to quit.
        if (msg.message == WM_QUIT) break;
        // The press is not removed: after the list closes, the window that was clicked still
        // receives it.
        if (_is_press(msg.message) && _outside_click(window, &msg)) {
            debug_printf("outside click\n");
            break;
        }
        // Tab likewise stays queued and moves the focus as usual once the list is closed.
        if (msg.message == WM_KEYDOWN && msg.wParam == VK_TAB) {
            debug_printf("tab out\n");
            break;
        }
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            debug_printf("no getmsg\n");
            break;
        }
        if (_search_history_dropdown_filter(window, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (!window->dropdown_list) debug_printf("no search history hwn\n");
    // Reached with the list still open after a break. The comparison keeps this loop from closing
    // a list that is not its own.
    if (window->dropdown_list == list) search_history_dropdown_close(window, 0);
}

}  // namespace

// Moves the highlight, with -1 standing for the typed text between the two ends. With 5 rows, -1
// goes to 0 on a step down and to 4 on a step up, whatever the step's size. A step beyond an end
// stops at the end row, and only from that row does it go to -1.
int _search_history_dropdown_step(int count, int old, int step)
{
    if (count <= 0 || step == 0) return old;
    if (old < 0) return step > 0 ? 0 : count - 1;
    int index = old + step;
    if (index < 0) return old == 0 ? -1 : 0;
    if (index >= count) return old == count - 1 ? -1 : count - 1;
    return index;
}

// Turns wheel movement into rows, positive meaning down, and keeps the part of a notch left over.
// Two deltas of -80 give first 0 rows with 80 kept, then one notch with 40 kept.
int _search_history_dropdown_wheel(int32_t *remainder, int delta, int lines, int visible)
{
    // A notch never moves further than the visible rows, so none is skipped unseen, and it moves
    // at least one.
    if (lines > visible) lines = visible;
    if (lines < 1) lines = 1;
    int total = *remainder - delta;
    *remainder = total % _WHEEL_NOTCH;
    return total / _WHEEL_NOTCH * lines;
}

void _search_history_dropdown_scroll_to(ui_window *window, int position)
{
    HWND list = window->dropdown_list;
    int old = GetScrollPos(list, SB_VERT);
    SCROLLINFO si = {};
    si.cbSize = sizeof(si);
    si.fMask = SIF_POS;
    si.nPos = position;
    SetScrollInfo(list, SB_VERT, &si, TRUE);
    // Windows limits the position to the valid range, so it is read back and the pixels move by
    // the real change. Going from 3 to a requested 50 that is limited to 12 scrolls rows of 20 by
    // -180 pixels.
    int now = GetScrollPos(list, SB_VERT);
    if (now == old) return;
    ScrollWindowEx(list, 0, (old - now) * search_history_dropdown_item_height(window), nullptr, nullptr,
                   nullptr, nullptr, SW_INVALIDATE);
    if (update_display_after_scroll) UpdateWindow(list);
}

// The keyboard passes put_text to show the row in the edit; the mouse does not, so hovering leaves
// the edit alone.
void _search_history_dropdown_set_highlight(ui_window *window, int index, int put_text)
{
    if (index == window->dropdown_hot) return;
    _invalidate_row(window, window->dropdown_hot);
    window->dropdown_hot = index;
    _invalidate_row(window, index);
    if (index >= 0) {
        int first = _scroll_position(window);
        int visible = window->dropdown_visible_rows;
        if (index < first) {
            _search_history_dropdown_scroll_to(window, index);
        } else if (index > first + visible - 1) {
            // Scrolls just enough to make the row the last visible one: row 12 with 10 visible
            // rows puts row 3 first.
            _search_history_dropdown_scroll_to(window, index - visible + 1);
        }
    }
    if (!put_text) return;
    _put_edit_text(window, index >= 0 ? _list(window)->texts[index] : window->search);
    // Records that the edit holds an entry rather than typed text, so closing without restore
    // knows to search for it.
    window->dropdown_shows_entry = index >= 0;
}

void _search_history_dropdown_run_highlighted(ui_window *window)
{
    int hot = window->dropdown_hot;
    if (hot < 0 || hot >= _count(window)) return;
    // Running a row of the whole history moves the focus to the results; running a suggestion
    // leaves it in the edit.
    int whole = window->dropdown_show_all;
    ui_unblock_queue_remove_kind(window, 0);
    // The text belongs to the suggestion list, so it must be used before closing frees that list.
    ui_set_search_text(window, _list(window)->texts[hot], 1, 2);
    // The entry has just been searched for; closing need not search for it again.
    window->dropdown_shows_entry = 0;
    search_history_dropdown_close(window, 0);
    _commit_edit(window, whole);
}

// Sizes and places both windows for the current suggestions and resets the highlight. With no rows
// it closes the list instead, so callers check dropdown_list afterwards.
void _search_history_dropdown_layout(ui_window *window)
{
    int count = _count(window);
    if (count <= 0) {
        search_history_dropdown_close(window, 0);
        return;
    }
    // The smaller limit holds only for suggestions that came up by typing, never for the whole
    // history.
    bool few = search_history_enabled && search_history_always_suggest && !search_history_show_above &&
               !window->dropdown_show_all && search_as_you_type && window->dropdown_while_typing;
    int visible = few ? search_history_always_suggest_visible_count_max : search_history_visible_count_max;
    // 0 (or a hand-written value below it) shows every entry.
    if (visible <= 0) visible = count;
    window->dropdown_visible_rows = visible;
    int rows = count < visible ? count : visible;

    int dx = os_dpi_x, dy = os_dpi_y;
    RECT bar;
    GetWindowRect(window->toolbar, &bar);
    int split = ui_toolbar_get_split_x(window);
    int left, right;
    if (window->filters_right_align) {
        left = bar.left + 3 * dx / 96;
        right = bar.left + split;
    } else {
        left = bar.left + split + dx / 24;
        right = bar.right - 3 * dx / 96;
    }
    // Screen coordinates are not mirrored, so the span is reflected within the main window: in a
    // window from 100 to 900, 200 to 500 becomes 500 to 800. The new left waits in a temporary
    // because the new right still needs the old one.
    if (window->rtl) {
        RECT main;
        GetWindowRect(window->hwnd, &main);
        int mirrored_left = main.left + main.right - right;
        right = main.left + main.right - left;
        left = mirrored_left;
    }
    // The 2 is the border's one pixel above and below, taken off again when the list is placed
    // inside it.
    int height = rows * search_history_dropdown_item_height(window) + 2;
    int top = bar.top + dy / 12 + dy / 48 + window->search_edit_font_height;
    RECT r = {left, top, right, top + height};
    // A box that fits on the monitor stays under the edit's text; the rest looks for another
    // place.
    if (!os_rect_is_fully_visible(&r, 1)) {
        RECT moved = r;
        os_rect_clamp_to_monitor(&moved, 1);
        // If clamping moved the box only sideways, it still sits below the edit and is kept. A
        // changed top would cover the edit, so the box is tried above it instead.
        if (moved.top == r.top && !search_history_show_above) {
            r = moved;
        } else {
            int bottom = bar.top + dy / 48;
            RECT above = {left, bottom - height, right, bottom};
            r = above;
            os_rect_clamp_to_monitor(&r, 1);
            // Above did not fit either, so the box goes near the toolbar's lower edge, clamped to
            // the monitor.
            if (r.top != above.top) {
                int below = bar.bottom - dy / 24;
                r = {left, below, right, below + height};
                os_rect_clamp_to_monitor(&r, 1);
            }
        }
    }
    // Leaving the z-order alone keeps the list over its border, and not activating keeps the focus
    // in the edit.
    UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
    SetWindowPos(window->dropdown_border, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, flags);
    SetWindowPos(window->dropdown_list, nullptr, r.left + 1, r.top + 1, r.right - r.left - 2,
                 r.bottom - r.top - 2, flags);

    // Row numbers from before may name other entries now, so no highlight survives a layout.
    window->dropdown_hot = -1;
    window->dropdown_shows_entry = 0;
    int old = _scroll_position(window);
    SCROLLINFO si = {};
    si.cbSize = sizeof(si);
    si.fMask = SIF_RANGE | SIF_PAGE;
    si.nMin = 0;
    // With the page set to the visible rows, the last position is the count less the page: 25
    // entries with 10 visible allow 0 to 15.
    si.nMax = count - 1;
    si.nPage = (UINT)visible;
    SetScrollInfo(window->dropdown_list, SB_VERT, &si, TRUE);
    // A shorter list can pull the position back, and the contents are then shifted to match.
    int now = _scroll_position(window);
    if (now != old) {
        ScrollWindowEx(window->dropdown_list, 0, (old - now) * search_history_dropdown_item_height(window),
                       nullptr, nullptr, nullptr, nullptr, SW_INVALIDATE);
    }
    InvalidateRect(window->dropdown_border, nullptr, FALSE);
    InvalidateRect(window->dropdown_list, nullptr, FALSE);
}

int _search_history_dropdown_filter(ui_window *window, MSG *msg)
{
    // Fetching a message also runs messages sent from elsewhere, so the list may have closed since
    // the loop last looked.
    if (!window->dropdown_list) return 0;
    if (msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN) return _filter_key(window, msg);
    return _filter_mouse(window, msg);
}

LRESULT CALLBACK _search_history_dropdown_list_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    ui_window *window = (ui_window *)os_window_get_user_data(hwnd);
    // Messages that arrive before the record is attached, or after closing has cleared the handle,
    // get default handling.
    if (!window || window->dropdown_list != hwnd) return DefWindowProcW(hwnd, message, wparam, lparam);
    switch (message) {
    case WM_PAINT: _paint(window, hwnd); return 0;
    // Painting fills the entire client area itself, so erasing first would only flicker.
    case WM_ERASEBKGND: return 1;
    case WM_MOUSEACTIVATE: return MA_NOACTIVATE;
    case WM_CLOSE: search_history_dropdown_close(window, 0); return 0;
    case WM_VSCROLL: _on_vscroll(window, LOWORD(wparam)); return 0;
    case WM_MOUSEMOVE: {
        int x = GET_X_LPARAM(lparam), y = GET_Y_LPARAM(lparam);
        // Windows also sends moves without any movement, for instance after scrolling; acting on
        // them would take the highlight away from the keyboard.
        if (x == window->dropdown_mouse_x && y == window->dropdown_mouse_y) return 0;
        _search_history_dropdown_set_highlight(window, _row_at(window, x, y), 0);
        window->dropdown_mouse_x = x;
        window->dropdown_mouse_y = y;
        return 0;
    }
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT CALLBACK _search_history_dropdown_border_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT client;
        GetClientRect(hwnd, &client);
        HBRUSH frame = GetSysColorBrush(COLOR_BTNSHADOW);
        // Right and bottom edges are exclusive in a RECT, hence the 1 taken off. The inside is
        // left unpainted because the list covers it.
        RECT lines[4] = {{client.left, client.top, client.right, client.top + 1},
                         {client.left, client.bottom - 1, client.right, client.bottom},
                         {client.left, client.top, client.left + 1, client.bottom},
                         {client.right - 1, client.top, client.right, client.bottom}};
        for (const RECT &line : lines) FillRect(dc, &line, frame);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND: return 1;
    case WM_MOUSEACTIVATE: return MA_NOACTIVATE;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

int search_history_dropdown_sort(int whole)
{
    return whole ? _sort_or_default(search_history_show_all_sort, SEARCH_HISTORY_VIEW_DATE)
                 : _sort_or_default(search_history_suggestion_sort, SEARCH_HISTORY_VIEW_COUNT);
}

// Does not return until the list has closed. The suggestions passed in must not be the window's
// own dropdown_suggestions, since closing an open list frees those before the copy is made.
void search_history_dropdown_show(ui_window *window, search_history_suggestions *suggestions, int from_button,
                                  int while_typing)
{
    search_history_dropdown_close(window, 0);
    // The copy leaves the caller owning its list, which it still has to free.
    search_history_suggestions *shown =
        suggestions ? search_history_suggestions_copy(suggestions)
                    : search_history_get_suggestions("", search_history_dropdown_sort(1),
                                                     search_history_show_all_max);
    if (!shown) return;
    if (shown->count <= 0) {
        search_history_suggestions_free(shown);
        return;
    }
    window->dropdown_suggestions = shown;
    // Whether this is the whole history depends on suggestions being absent, not on the button.
    window->dropdown_show_all = suggestions ? 0 : 1;
    window->dropdown_hot = -1;
    window->dropdown_mouse_x = window->dropdown_mouse_y = -1;
    window->dropdown_from_button = from_button;
    window->dropdown_while_typing = while_typing;
    window->dropdown_shows_entry = 0;
    window->dropdown_wheel_remainder = 0;
    _run(window);
}

// An empty edit, or a single suggestion equal to the typed text, leaves nothing to offer and
// closes the list.
int search_history_dropdown_update(ui_window *window)
{
    if (!window->dropdown_list) return 0;
    utf8_buf text;
    utf8_buf_init(&text);
    os_window_get_text(window->search_edit, &text);
    int shown = 0;
    if (text.len) {
        int sort = search_history_dropdown_sort(window->dropdown_show_all);
        search_history_suggestions *s =
            search_history_get_suggestions(text.buf, sort, search_history_suggestion_max);
        _free_list(window);
        window->dropdown_suggestions = s;
        if (!(s && s->count == 1 && strcmp(s->texts[0], text.buf) == 0)) {
            _search_history_dropdown_layout(window);
            // The layout closes the list when nothing matched, so the handle decides the result.
            shown = window->dropdown_list != nullptr;
        }
    }
    utf8_buf_kill(&text);
    if (!shown) search_history_dropdown_close(window, 0);
    return shown;
}

int search_history_dropdown_close(ui_window *window, int restore)
{
    // Calling this with nothing open does no harm, so callers need not check first.
    if (!window->dropdown_list && !window->dropdown_border) return 0;
    HWND list = window->dropdown_list, border = window->dropdown_border;
    // Handles go first: destroying the windows moves focus and capture, and whatever that runs
    // must find the list closed already.
    window->dropdown_list = nullptr;
    window->dropdown_border = nullptr;
    int shows_entry = window->dropdown_shows_entry;
    window->dropdown_shows_entry = 0;
    window->dropdown_hot = -1;
    if (restore) {
        _put_edit_text(window, window->search);
    } else if (shows_entry) {
        ui_read_search_edit(window);
        ui_search(window, 0, 1, 1, 0);
    }
    _free_list(window);
    // Capture is released only if this list holds it, and before the window is destroyed.
    if (GetCapture() == list) ReleaseCapture();
    if (list) DestroyWindow(list);
    if (border) DestroyWindow(border);
    if (window->dropdown_from_button) {
        // Cleared before the repaint is requested, so the button is drawn released.
        window->dropdown_from_button = 0;
        ui_search_edit_invalidate_dropdown_button(window);
    }
    return 1;
}

void search_history_dropdown_auto_complete(ui_window *window)
{
    if (!search_history_enabled) return;
    utf8_buf text;
    utf8_buf_init(&text);
    os_window_get_text(window->search_edit, &text);
    search_history_suggestions *s = search_history_get_suggestions(
        text.buf ? text.buf : "", search_history_dropdown_sort(0), search_history_suggestion_max);
    // Without any suggestion the whole history is offered instead.
    if (!s) {
        search_history_dropdown_show(window, nullptr, 0, 0);
    } else if (s->count == 1 && s->prefix_match_count == 1) {
        search_history_dropdown_close(window, 0);
        if (strcmp(s->texts[0], text.buf ? text.buf : "") != 0) ui_set_search_text(window, s->texts[0], 1, 2);
    } else if (window->dropdown_list) {
        // A list opened by typing now counts as asked for, so the layout gives it the larger row
        // limit.
        window->dropdown_while_typing = 0;
        search_history_dropdown_update(window);
    } else {
        search_history_dropdown_show(window, s, 0, 0);
    }
    search_history_suggestions_free(s);
    utf8_buf_kill(&text);
}

// With a font of 16 at 96 DPI a row is 20 pixels high. Hit testing, painting and scrolling share
// this value and must agree on it.
int search_history_dropdown_item_height(ui_window *window)
{
    return window->search_edit_font_height + os_dpi_y / 24;
}
