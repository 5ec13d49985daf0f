// The toolbar strip: geometry, hit test, painting (themed or classic), the splitter drag, the
// filter combo's notifications, and the search edit with its subclass behaviour and Tab
// completion.
#include "window/ui_toolbar.h"

#include <shellapi.h>
#include <uxtheme.h>
#include <windowsx.h>

#include <cstdlib>
#include <cstring>

#include "services/config.h"
#include "services/filters.h"
#include "services/search_history.h"
#include "base/mem.h"
#include "base/utf8_buf.h"
#include "dialogs/search_history_dropdown.h"
#include "os/os_control.h"
#include "os/os_init.h"
#include "os/os_settings.h"
#include "os/os_window.h"
#include "window/listview.h"
#include "window/ui_focus.h"
#include "window/ui_font.h"
#include "window/ui_internal.h"
#include "window/ui_menu.h"
#include "window/ui_search.h"
#include "window/ui_status.h"
#include "window/ui_window.h"

namespace {

// Theme parts of the combo box's drop-down button: at the right end of an edit, and plain.
constexpr int THEME_PART_DROPDOWN_BUTTON_RIGHT = 6;
// Used when the theme does not define the right-end part. It is then drawn one pixel shorter at
// the top and bottom, and the button is one pixel wider.
constexpr int THEME_PART_DROPDOWN_BUTTON = 1;
constexpr int SEARCH_EDIT_TEXT_LIMIT = 0x7FFFFFFE;
// Theme states of the drop-down button.
constexpr int BUTTON_NORMAL = 1, BUTTON_HOT = 2, BUTTON_PRESSED = 3;

// Needs the user's setting, theming for this application and an active system theme. It is asked
// anew each time, so a theme change needs no cached state to be reset.
int _themed()
{
    return themed_toolbar && os_IsAppThemed() && os_IsThemeActive();
}

// Whether the themed drop-down button has its own right-end part; -1 when the theme does not open.
int _theme_has_right_button(HWND hwnd)
{
    // The toolbar's window selects the theme. The handle is opened and closed within the call, so
    // the caller has nothing to release.
    HANDLE theme = os_OpenThemeData(hwnd, L"COMBOBOX");
    if (!theme) return -1;
    int defined = os_IsThemePartDefined(theme, THEME_PART_DROPDOWN_BUTTON_RIGHT, 0) ? 1 : 0;
    os_CloseThemeData(theme);
    return defined;
}

// What painting, the hit test and the layout share.
struct _geometry {
    // The toolbar's width, its outer margin, the splitter's width, the font height of the edit,
    // the splitter's left end and the width of the history button, all in pixels.
    int w, m, s, h, split, b;
    RECT frame;   // the edit area at the frame's height
    RECT button;  // empty without a history button
};

// Derives each rectangle from the window's current state, so painting, layout and hit test agree
// as long as they all come through here.
void _geometry_get(ui_window *window, _geometry *g)
{
    RECT client;
    GetClientRect(window->toolbar, &client);
    int dx = os_dpi_x, dy = os_dpi_y;
    g->w = client.right;
    // Integer arithmetic rounds down: at 96 DPI the margin is 3 and the splitter 4, at 144 DPI
    // they are 4 and 6.
    g->m = 3 * dx / 96;
    g->s = dx / 24;
    g->h = window->search_edit_font_height;
    g->split = ui_toolbar_get_split_x(window);
    g->b = ui_toolbar_get_button_width(window);
    // At 96 DPI with a font height of 16 the frame runs from 2 to 2 + 16 + 8 = 26.
    int top = dy / 48, bottom = dy / 48 + g->h + dy / 12;
    // With the filters on the right, the edit lies between the left margin and the splitter;
    // otherwise it lies between the splitter's right end and the right margin.
    if (window->filters_right_align) {
        g->frame = {g->m, top, g->split, bottom};
    } else {
        g->frame = {g->split + g->s, top, g->w - g->m, bottom};
    }
    // The button lies inside the right end of the frame, not next to it, so the edit control must
    // be kept short of it.
    g->button = {g->frame.right - g->b, top, g->frame.right, bottom};
    if (g->b <= 0) SetRectEmpty(&g->button);
}

void _set_hot(ui_window *window, int hot)
{
    int old = window->toolbar_hot;
    window->toolbar_hot = hot;
    // Only the button is drawn differently when hot, so a move between edit, splitter and combo
    // repaints nothing. The new state is stored first, because the repaint reads it.
    if ((old == UI_TOOLBAR_HOT_BUTTON) != (hot == UI_TOOLBAR_HOT_BUTTON)) {
        ui_search_edit_invalidate_dropdown_button(window);
    }
}

// The child windows are moved before the strip is painted around them. Painting at once keeps the
// strip in step with the pointer during a splitter drag.
void _repaint(ui_window *window)
{
    ui_toolbar_layout(window);
    InvalidateRect(window->toolbar, nullptr, TRUE);
    UpdateWindow(window->toolbar);
}

// Keeps filters_wide, so the filters have the same width on the other side, within the limits of
// ui_toolbar_get_split_x.
void _swap_sides(ui_window *window)
{
    window->filters_right_align = !window->filters_right_align;
    _repaint(window);
}

// The suggestions for a text in a drop-down of their own; none when the history has none.
void _show_suggestions(ui_window *window, const char *text, int while_typing, int unless_only_itself)
{
    search_history_suggestions *s =
        search_history_get_suggestions(text, search_history_dropdown_sort(0), search_history_suggestion_max);
    if (!s) return;
    // While typing, a lone suggestion that equals the text offers nothing new, so no list opens
    // for it.
    if (!(unless_only_itself && s->count == 1 && strcmp(s->texts[0], text) == 0)) {
        search_history_dropdown_show(window, s, 0, while_typing);
    }
    // The suggestions belong to this function and are freed whether or not they were shown.
    search_history_suggestions_free(s);
}

// Drags the splitter in a loop of its own while the toolbar has the capture. It only peeks before
// it takes a message, so a WM_QUIT stays queued for the main loop.
void _drag_splitter(ui_window *window, int press_x)
{
    // The distance between the pointer and the splitter's left end at the press. Subtracting it
    // from later positions keeps the splitter from jumping under the pointer.
    int offset = press_x - ui_toolbar_get_split_x(window);
    HWND toolbar = window->toolbar;
    SetCapture(toolbar);
    MSG msg;
    // Losing the capture to another window also ends the drag.
    while (GetCapture() == toolbar) {
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            WaitMessage();
            continue;
        }
        if (msg.message == WM_QUIT) break;
        PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE);
        UINT m = msg.message;
        // These messages have already been removed and are not passed on, so the press, release or
        // Escape that ends the drag has no other effect. The last dragged width stays.
        if ((m == WM_KEYDOWN && msg.wParam == VK_ESCAPE) || m == WM_LBUTTONDOWN || m == WM_LBUTTONUP ||
            m == WM_RBUTTONDOWN || m == WM_RBUTTONUP) {
            break;
        }
        if (m == WM_MOUSEMOVE && msg.hwnd == toolbar) {
            RECT client;
            GetClientRect(toolbar, &client);
            int margin = 3 * os_dpi_x / 96;
            int x = GET_X_LPARAM(msg.lParam) - offset;
            // The inverse of the sum in ui_toolbar_get_split_x. With a margin of 3 and a client
            // width of 800, x = 203 gives 200 for filters on the left, and x = 597 gives 200 for
            // filters on the right.
            int wide = window->filters_right_align ? client.right - margin - x : x - margin;
            // Purely vertical movement leaves the width alone and needs no repaint.
            if (wide == window->filters_wide) continue;
            // Dragging the splitter to the left margin moves the filters to the other side, gives
            // them a preset width and ends the drag. The test is the same for both arrangements.
            if (x <= margin) {
                window->filters_wide = UI_FILTERS_SWAPPED_WIDTH;
                _swap_sides(window);
                break;
            }
            window->filters_wide = wide;
            _repaint(window);
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // Escape or a mouse button leaves the loop with the capture still held, so it is released
    // here, but only if it is still the toolbar's.
    if (GetCapture() == toolbar) ReleaseCapture();
}

// Runs for each change of the edit's text: it brings window->search up to date, starts the search
// and then looks after the suggestion list.
void _on_edit_change(ui_window *window)
{
    // The program itself is setting the text, and the code that does so is responsible for the
    // search.
    if (window->setting_edit_text) return;
    // A change that does not come from Tab completion ends the completion, so the next Tab starts
    // from the text as it then stands.
    if (!window->completing_command) {
        mem_free(window->completion_prefix);
        window->completion_prefix = nullptr;
    }
    // Must come before the search and the suggestions, which work on window->search and not on the
    // control.
    ui_read_search_edit(window);
    ui_search(window, 0, 1, 1, 0);
    // An open list is refreshed in place. A new one opens only for a text that is not empty, and
    // only if searching while typing is off or suggestions are always wanted.
    if (window->dropdown_list) {
        search_history_dropdown_update(window);
    } else if ((!search_as_you_type || search_history_always_suggest) && *window->search) {
        _show_suggestions(window, window->search, 1, 1);
    }
}

void _on_filter_selected(ui_window *window)
{
    // The combo gives -1 when nothing is selected, which leads to the filter for all files below.
    // Otherwise the position in the combo is used as the filter's index.
    LRESULT selected = SendMessageW(window->filter_combo, CB_GETCURSEL, 0, 0);
    search_filter *f = selected >= 0 ? filter_get((int32_t)selected) : nullptr;
    // The list may have changed since the combo was filled.
    search_filter *found = f ? filter_find(f->name) : nullptr;
    // A filter that cannot be found any more is replaced by the one for all files; without that
    // one either, the window keeps its filter.
    if (!found) found = filter_list_find_all_files(filter_head);
    if (!found) return;
    // The window keeps its own copy of the name rather than a pointer to the filter, so it does
    // not depend on how long the filter lives.
    window->filter_name = utf8_realloc_copy(window->filter_name, found->name);
    ui_update_status_bar_panes(window);
    ui_search(window, always_update_query_on_search_parameter_change, 1, 1, 0);
}

void _on_combo_notify(ui_window *window, int code)
{
    switch (code) {
    case CBN_DROPDOWN: window->filter_list_open = 1; break;
    case CBN_CLOSEUP: window->filter_list_open = 0; break;
    case CBN_SELENDOK:
        // The focus goes back to the edit only after a choice from the open list. Changing the
        // filter with the keys in a closed combo leaves the focus there.
        if (window->filter_list_open) SetFocus(window->search_edit);
        break;
    case CBN_SELCHANGE: _on_filter_selected(window); break;
    }
}

void _on_button_down(ui_window *window, int x, int y)
{
    // Tests the position of the press itself, so the branch does not depend on an earlier mouse
    // message.
    ui_toolbar_hit_test(window, x, y);
    switch (window->toolbar_hot) {
    case UI_TOOLBAR_HOT_EDIT:
        // This press landed on the frame around the edit control, not in it, so the control's own
        // click handling does not run and the selection is made here.
        if (select_search_on_mouse_click) SendMessageW(window->search_edit, EM_SETSEL, 0, -1);
        SetFocus(window->search_edit);
        break;
    // Returns only when the drag is over.
    case UI_TOOLBAR_HOT_SPLITTER: _drag_splitter(window, x); break;
    case UI_TOOLBAR_HOT_COMBO:
        SetFocus(window->filter_combo);
        SendMessageW(window->filter_combo, CB_SHOWDROPDOWN, TRUE, 0);
        break;
    case UI_TOOLBAR_HOT_BUTTON: search_history_dropdown_show(window, nullptr, 1, 0); break;
    }
}

// The second press of a double click arrives here instead of as a button press. The button opens
// its list again, the edit's frame offers suggestions for the current text, and the splitter swaps
// the sides.
void _on_double_click(ui_window *window, int x, int y)
{
    ui_toolbar_hit_test(window, x, y);
    switch (window->toolbar_hot) {
    case UI_TOOLBAR_HOT_BUTTON: search_history_dropdown_show(window, nullptr, 1, 0); break;
    case UI_TOOLBAR_HOT_EDIT: _show_suggestions(window, window->search ? window->search : "", 0, 0); break;
    case UI_TOOLBAR_HOT_SPLITTER: _swap_sides(window); break;
    }
}

// Themed painting; 0 when a theme call failed and the classic drawing must serve.
int _paint_themed(ui_window *window, HDC dc, const RECT &client, const _geometry &g)
{
    HANDLE rebar = os_OpenThemeData(window->toolbar, L"REBAR");
    HANDLE edit = os_OpenThemeData(window->toolbar, L"EDIT");
    // Opened only if there is a button to draw, so a missing combo theme cannot make the painting
    // fail when the history is off.
    HANDLE combo = g.b > 0 ? os_OpenThemeData(window->toolbar, L"COMBOBOX") : nullptr;
    int ok = rebar && edit && (g.b <= 0 || combo);
    if (ok) {
        RECT inner = g.frame;
        // The inside of the frame, where the edit control sits.
        InflateRect(&inner, -GetSystemMetrics(SM_CXEDGE), -GetSystemMetrics(SM_CYEDGE));
        // 1-2. The strip's background, around an opaque edit.
        if (!os_IsThemeBackgroundPartiallyTransparent(edit, 0, 0)) {
            // Leaving out an area that is filled later avoids drawing it twice, which would
            // flicker. A partly transparent edit needs the background behind it and is not left
            // out.
            ExcludeClipRect(dc, inner.left, inner.top, inner.right, inner.bottom);
        }
        ok = SUCCEEDED(os_DrawThemeBackgroundEx(rebar, dc, 0, 0, &client, nullptr));
        // Exclusions add up in the device context, so the clipping is reset before the next step
        // sets its own.
        SelectClipRgn(dc, nullptr);
        // 3. The button keeps its own background when it is opaque.
        int right = os_IsThemePartDefined(combo, THEME_PART_DROPDOWN_BUTTON_RIGHT, 0);
        int part = right ? THEME_PART_DROPDOWN_BUTTON_RIGHT : THEME_PART_DROPDOWN_BUTTON;
        RECT button = g.button;
        if (!right) InflateRect(&button, 0, -1);
        // Pressed takes precedence over hot: the button stays down while the list it opened is
        // shown, wherever the pointer is.
        int state = window->dropdown_from_button                   ? BUTTON_PRESSED
                    : window->toolbar_hot == UI_TOOLBAR_HOT_BUTTON ? BUTTON_HOT
                                                                   : BUTTON_NORMAL;
        if (g.b > 0 && !os_IsThemeBackgroundPartiallyTransparent(combo, part, state)) {
            ExcludeClipRect(dc, button.left, button.top, button.right, button.bottom);
        }
        // 4. The edit's inside in the window colour, its frame themed.
        FillRect(dc, &inner, GetSysColorBrush(COLOR_WINDOW));
        // Protects the fill just made, so that the theme's edit background paints only the frame.
        ExcludeClipRect(dc, inner.left, inner.top, inner.right, inner.bottom);
        if (ok) ok = SUCCEEDED(os_DrawThemeBackgroundEx(edit, dc, 0, 0, &g.frame, nullptr));
        SelectClipRgn(dc, nullptr);
        // 5. The button, where the edit does not cover it.
        if (ok && g.b > 0) {
            // Limits the drawing to the part of the strip from the button's left end onwards.
            ExcludeClipRect(dc, client.left, client.top, button.left, client.bottom);
            ok = SUCCEEDED(os_DrawThemeBackgroundEx(combo, dc, part, state, &button, nullptr));
            SelectClipRgn(dc, nullptr);
        }
    }
    // Reached after success and failure alike, so each theme that did open is closed.
    if (rebar) os_CloseThemeData(rebar);
    if (edit) os_CloseThemeData(edit);
    if (combo) os_CloseThemeData(combo);
    return ok;
}

void _paint_classic(ui_window *window, HDC dc, const RECT &client, const _geometry &g)
{
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
    RECT inner = g.frame;
    // Draws the sunken edge and shrinks inner to the area within it, which the fill and the button
    // below rely on.
    DrawEdge(dc, &inner, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    FillRect(dc, &inner, GetSysColorBrush(COLOR_WINDOW));
    if (g.b > 0) {
        RECT button = g.button;
        // The button's rectangle has the full height of the frame; cutting it to the inside keeps
        // the sunken edge visible around it.
        IntersectRect(&button, &button, &inner);
        UINT state = DFCS_SCROLLCOMBOBOX;
        if (window->dropdown_from_button) state |= DFCS_PUSHED;
        if (window->toolbar_hot == UI_TOOLBAR_HOT_BUTTON) state |= DFCS_HOT;
        DrawFrameControl(dc, &button, DFC_SCROLL, state);
    }
}

// The right-to-left reading of a keyboard language.
int _is_rtl_language(HKL layout)
{
    LOCALESIGNATURE signature = {};
    // The low word of a keyboard layout handle is its language. The buffer size is counted in
    // characters, not bytes.
    if (!GetLocaleInfoW(MAKELCID(LOWORD((UINT_PTR)layout), SORT_DEFAULT), LOCALE_FONTSIGNATURE,
                        (LPWSTR)&signature, sizeof(signature) / sizeof(WCHAR))) {
        // A language the system cannot describe counts as left to right.
        return 0;
    }
    // Unicode subset bit 123: the layout reads right to left.
    return (signature.lsUsb[3] & 0x08000000) != 0;
}

int _edit_whole_or_empty(HWND edit)
{
    DWORD start = 0, end = 0;
    SendMessageW(edit, EM_GETSEL, (WPARAM)&start, (LPARAM)&end);
    int length = GetWindowTextLengthW(edit);
    // True if nothing typed would be left over when the next input replaces the selection.
    // WM_INPUTLANGCHANGE uses this to leave a partly edited text in its direction.
    return length == 0 || (start == 0 && (int)end >= length);
}

int _edit_has_selection(HWND edit)
{
    DWORD start = 0, end = 0;
    SendMessageW(edit, EM_GETSEL, (WPARAM)&start, (LPARAM)&end);
    return start != end;
}

// A press in the edit: whether it had the focus and where, for the selection on release.
void _note_press(HWND edit, int32_t *had_focus, int32_t *x, int32_t *y, LPARAM lparam)
{
    *had_focus = GetFocus() == edit;
    *x = GET_X_LPARAM(lparam);
    *y = GET_Y_LPARAM(lparam);
}

// A click that gave the edit the focus selects its text, unless the mouse made a selection.
void _select_on_release(ui_window *window, int32_t *had_focus, int32_t x, int32_t y, LPARAM lparam)
{
    // Up to the system's drag distance still counts as a click. With a distance of 4, a press at x
    // = 50 and a release at 54 select the text, a release at 55 does not.
    if (!*had_focus && abs(GET_X_LPARAM(lparam) - x) <= GetSystemMetrics(SM_CXDRAG) &&
        abs(GET_Y_LPARAM(lparam) - y) <= GetSystemMetrics(SM_CYDRAG) && select_search_on_mouse_click &&
        !_edit_has_selection(window->search_edit)) {
        ui_apply_search_select_mode(window, select_search_on_focus_mode);
    }
    *had_focus = 1;
}

// Pastes multi-line text as one line, or dropped files as their search text; 0 when the edit
// pastes as usual.
int _paste(ui_window *window, HWND edit)
{
    // If another program holds the clipboard, the message is left to the edit's own paste.
    if (!OpenClipboard(edit)) return 0;
    int done = 0;
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    if (data) {
        const wchar_t *text = (const wchar_t *)GlobalLock(data);
        // Text without line breaks is left to the edit control, which pastes it correctly by
        // itself.
        if (text && wcspbrk(text, L"\r\n")) {
            // The first call has no output and only measures; the second writes the line into a
            // buffer with room for the terminator.
            size_t length = ui_convert_pasted_line_breaks(nullptr, text);
            wchar_t *line = (wchar_t *)mem_alloc((length + 1) * sizeof(wchar_t));
            ui_convert_pasted_line_breaks(line, text);
            // TRUE makes the replacement undoable, like an ordinary paste.
            SendMessageW(edit, EM_REPLACESEL, TRUE, (LPARAM)line);
            mem_free(line);
            done = 1;
        }
        if (text) GlobalUnlock(data);
    } else if ((data = GetClipboardData(CF_HDROP)) != nullptr) {
        utf8_buf text;
        utf8_buf_init(&text);
        // The handle still belongs to the clipboard, so it is not released here, unlike the one in
        // _on_drop.
        ui_search_text_from_drop(&text, (HDROP)data);
        // The byte length of the UTF-8 text is enough room in UTF-16 units, plus one for the
        // terminator.
        wchar_t *wide = (wchar_t *)mem_alloc(((size_t)text.len + 1) * sizeof(wchar_t));
        utf8_to_wchar(wide, text.buf ? text.buf : "");
        SendMessageW(edit, EM_REPLACESEL, TRUE, (LPARAM)wide);
        mem_free(wide);
        utf8_buf_kill(&text);
        done = 1;
    }
    // Closed only after the last use of the clipboard's data, which is valid only while the
    // clipboard is open.
    CloseClipboard();
    (void)window;
    return done;
}

void _on_drop(ui_window *window, HDROP drop)
{
    utf8_buf text;
    utf8_buf_init(&text);
    ui_search_text_from_drop(&text, drop);
    // A handle from WM_DROPFILES belongs to the receiver and must be released, but only after the
    // file names have been read from it.
    DragFinish(drop);
    ui_set_search_text(window, text.buf ? text.buf : "", 1, 2);
    utf8_buf_kill(&text);
}

}  // namespace

// With a scroll bar width of 17 the button is 17 wide for the theme's right-end part and 18 for
// the plain or classic one. It is 0, meaning no button, when the history is off or the theme does
// not open.
int ui_toolbar_get_button_width(ui_window *window)
{
    if (!search_history_enabled) return 0;
    int scroll = GetSystemMetrics(SM_CXVSCROLL);
    if (!_themed()) return scroll + 1;
    int right = _theme_has_right_button(window->toolbar);
    if (right < 0) return 0;
    return right ? scroll : scroll + 1;
}

// The splitter's left end, computed from the stored filter width and the current client width. The
// stored width is not changed by the limits, so a window made narrow and then wide again gets its
// old splitter position back.
int ui_toolbar_get_split_x(ui_window *window)
{
    RECT client;
    GetClientRect(window->toolbar, &client);
    int w = client.right;
    int m = 3 * os_dpi_x / 96, s = os_dpi_x / 24;
    // Without a combo the splitter is placed so that the edit fills the strip. At 96 DPI it is at
    // 3 - 4 = -1 for left filters, and adding the splitter's 4 puts the frame at the margin of 3.
    if (!window->filter_combo) return window->filters_right_align ? w - m : m - 4 * os_dpi_x / 96;
    int x = window->filters_right_align ? w - m - window->filters_wide : m + window->filters_wide;
    // The right limit is applied first and the left one second, so in a toolbar too narrow for
    // both the left margin wins.
    if (x > w - m - s) x = w - m - s;
    if (x < m) x = m;
    return x;
}

void ui_toolbar_get_frame(ui_window *window, RECT *frame, RECT *button)
{
    _geometry g;
    _geometry_get(window, &g);
    *frame = g.frame;
    *button = g.button;
}

// Places the edit control inside the painted frame and the combo on the other side of the
// splitter. It must run after a change of size, side, filter width or font height.
void ui_toolbar_layout(ui_window *window)
{
    if (!window->toolbar) return;
    _geometry g;
    _geometry_get(window, &g);
    int dx = os_dpi_x, dy = os_dpi_y;
    int right_cut;
    if (g.b > 0) {
        int scroll = GetSystemMetrics(SM_CXVSCROLL);
        // Keeps the edit control clear of the history button by the same width as
        // ui_toolbar_get_button_width, so the two must change together.
        right_cut = (_themed() && _theme_has_right_button(window->toolbar) == 1) ? scroll : scroll + 1;
    } else {
        right_cut = dx / 48;
    }
    int edit_x = window->filters_right_align ? dx / 48 + g.m : g.split + g.s + dx / 48;
    int edit_width = g.frame.right - right_cut - edit_x;
    // A very narrow toolbar would give a negative width, which is held at 0.
    if (edit_width < 0) edit_width = 0;
    if (window->search_edit) {
        // At 96 DPI the control starts at 6, which is 4 below the frame's top at 2. The frame is 8
        // taller than the font, so 4 are left below as well.
        SetWindowPos(window->search_edit, nullptr, edit_x, dy / 24 + dy / 48, edit_width, g.h,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (window->filter_combo) {
        // The combo runs from the splitter to the right margin or from the left margin to the
        // splitter, opposite the edit.
        int combo_x = window->filters_right_align ? g.split + g.s : g.m;
        int combo_right = window->filters_right_align ? g.w - g.m : g.split;
        SetWindowPos(window->filter_combo, nullptr, combo_x, dy / 48, combo_right - combo_x, g.h + dy / 24,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

int ui_toolbar_get_height(ui_window *window)
{
    // At 96 DPI a font height of 16 gives a strip of 16 + 14 = 30.
    int height = window->search_edit_font_height + 14 * os_dpi_y / 96;
    if (search_history_enabled && search_history_always_suggest &&
        search_history_always_suggest_extend_toolbar && !search_history_show_above) {
        // The strip also reserves room for the permanent suggestion list below the edit. With
        // items 18 high and 5 visible, that adds 18 * 5 + 2 = 92.
        height +=
            search_history_dropdown_item_height(window) * search_history_always_suggest_visible_count_max + 2;
    }
    return height;
}

// Stores what lies under a client position in toolbar_hot, which the cursor, the button's painting
// and the mouse handlers then read.
void ui_toolbar_hit_test(ui_window *window, int x, int y)
{
    // WM_MOUSELEAVE passes this pair to say that the pointer is gone.
    if (x == -1 && y == -1) {
        _set_hot(window, UI_TOOLBAR_HOT_NONE);
        return;
    }
    _geometry g;
    _geometry_get(window, &g);
    int dy = os_dpi_y;
    int hot = UI_TOOLBAR_HOT_EDIT;
    int in_height = y >= dy / 48 && y < dy / 48 + dy / 12 + g.h;
    // The same range as the painted button, with an added limit for left filters: in a narrow
    // strip the button must not claim the splitter or the combo.
    int over_button = window->filters_right_align
                          ? (x >= g.split - g.b && x < g.split)
                          : (x >= g.w - g.m - g.b && x < g.w - g.m && x >= g.split + g.s);
    // The button is tested first, because it lies within the edit's side of the strip.
    if (g.b > 0 && in_height && over_button) {
        hot = UI_TOOLBAR_HOT_BUTTON;
    } else if (window->filter_combo) {
        if (window->filters_right_align && x >= g.split) {
            // Whatever is on neither the button, the splitter nor the filters' side stays with the
            // edit, the margins included.
            hot = x < g.split + g.s ? UI_TOOLBAR_HOT_SPLITTER : UI_TOOLBAR_HOT_COMBO;
        } else if (!window->filters_right_align && x < g.split + g.s) {
            hot = x < g.split ? UI_TOOLBAR_HOT_COMBO : UI_TOOLBAR_HOT_SPLITTER;
        }
    }
    _set_hot(window, hot);
}

void ui_search_edit_invalidate_dropdown_button(ui_window *window)
{
    if (!window->toolbar) return;
    _geometry g;
    _geometry_get(window, &g);
    // Without a button the rectangle is empty and nothing is repainted. No erase is asked for,
    // since the painting covers the background itself.
    if (!IsRectEmpty(&g.button)) InvalidateRect(window->toolbar, &g.button, FALSE);
}

void ui_toolbar_paint(ui_window *window, HDC dc)
{
    RECT client;
    GetClientRect(window->toolbar, &client);
    _geometry g;
    _geometry_get(window, &g);
    // If a theme call fails halfway, the classic painting starts again with the whole client area
    // and so covers what was already drawn.
    if (_themed() && _paint_themed(window, dc, client, g)) return;
    _paint_classic(window, dc, client, g);
}

void ui_create_search_edit(ui_window *window)
{
    // While this is set, the WM_STYLECHANGED handler ignores changes of the reading order, so
    // creating the edit cannot trigger a request to replace it.
    window->creating_edit = 1;
    DWORD ex = 0;
    // Before major version 6 a right-to-left window mirrors the whole control; from 6 on it only
    // sets the reading order.
    if (window->rtl) ex = os_version_major < 6 ? WS_EX_LAYOUTRTL : WS_EX_RTLREADING;
    // Created with no size; ui_toolbar_layout gives it its place.
    window->search_edit = os_create_window(
        ex, "Edit", "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_TABSTOP | ES_AUTOHSCROLL, 0, 0, 0, 0,
        window->toolbar, (HMENU)(INT_PTR)UI_ID_SEARCH_EDIT, os_instance, nullptr);
    if (window->rtl) os_window_change_ex_style(window->search_edit, ex, ex);
    SendMessageW(window->search_edit, EM_SETLIMITTEXT, SEARCH_EDIT_TEXT_LIMIT, 0);
    // The window pointer must be stored before the procedure is replaced, because
    // ui_search_edit_proc finds its window through it.
    os_window_set_user_data(window->search_edit, window);
    window->old_edit_proc = os_window_set_proc(window->search_edit, ui_search_edit_proc);
    if (search_edit_drag_accept_files) DragAcceptFiles(window->search_edit, TRUE);
    window->creating_edit = 0;
}

LRESULT CALLBACK ui_toolbar_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    ui_window *window = (ui_window *)os_window_get_user_data(hwnd);
    // Messages sent during creation arrive before the window pointer is stored and get the default
    // handling.
    if (!window) return DefWindowProcW(hwnd, message, wparam, lparam);
    switch (message) {
    case WM_SIZE: ui_toolbar_layout(window); return 0;
    // Reports the background as erased without touching it. The painting covers the whole client
    // area, so erasing first would only flicker.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        ui_toolbar_paint(window, dc);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_PRINTCLIENT: ui_toolbar_paint(window, (HDC)wparam); return 0;
    case WM_SETCURSOR:
        // Shows the sizing cursor only over the toolbar itself, not over a child window.
        // toolbar_hot is current, because the hit test for the same pointer position has run
        // before.
        if (window->toolbar_hot == UI_TOOLBAR_HOT_SPLITTER && (HWND)wparam == hwnd &&
            LOWORD(lparam) == HTCLIENT) {
            SetCursor(LoadCursorW(nullptr, IDC_SIZEWE));
            return 1;
        }
        break;
    case WM_CONTEXTMENU:
        ui_menu_show_bars_popup(window, GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
        return 0;
    case WM_NCCALCSIZE:
        // The whole strip is repainted when it is resized.
        if (wparam) {
            // Called with 0, the default code takes lparam as a single rectangle. That is the
            // first member of the structure passed here, so the client area is still computed.
            DefWindowProcW(hwnd, message, 0, lparam);
            return WVR_REDRAW;
        }
        break;
    case WM_NCHITTEST: {
        POINT p = {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        ScreenToClient(hwnd, &p);
        // The hot area is updated here, and the message then goes on to the default code for the
        // real answer.
        ui_toolbar_hit_test(window, p.x, p.y);
        break;
    }
    case WM_COMMAND:
        if (LOWORD(wparam) == UI_ID_SEARCH_EDIT && HIWORD(wparam) == EN_CHANGE) {
            _on_edit_change(window);
            return 0;
        }
        if (LOWORD(wparam) == UI_ID_FILTER_COMBO) {
            _on_combo_notify(window, HIWORD(wparam));
            return 0;
        }
        break;
    case WM_MOUSEMOVE:
        // A tracking request ends with one WM_MOUSELEAVE, so it is made once per visit of the
        // pointer. The flag is cleared when that message comes.
        if (!window->toolbar_tracking) {
            TRACKMOUSEEVENT track = {sizeof(track), TME_LEAVE, hwnd, 0};
            if (TrackMouseEvent(&track)) window->toolbar_tracking = 1;
        }
        break;
    case WM_LBUTTONDOWN: _on_button_down(window, GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)); return 0;
    case WM_LBUTTONDBLCLK: _on_double_click(window, GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)); return 0;
    case WM_MOUSELEAVE:
        ui_toolbar_hit_test(window, -1, -1);
        window->toolbar_tracking = 0;
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT CALLBACK ui_search_edit_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    ui_window *window = (ui_window *)os_window_get_user_data(hwnd);
    if (!window) return DefWindowProcW(hwnd, message, wparam, lparam);
    switch (message) {
    case WM_SETFOCUS: window->last_focus = hwnd; break;
    // Leaving the edit cancels a waiting triple click and closes the suggestion list that belongs
    // to it.
    case WM_KILLFOCUS:
        window->triple_click_time = 0;
        search_history_dropdown_close(window, 0);
        break;
    case WM_MOUSEACTIVATE: return MA_NOACTIVATE;
    // A new reading direction replaces this edit with a new one, which cannot happen inside one of
    // its own messages: the edit flips its reading order from its own key handling and goes on
    // with itself after this returns. The window makes the change once the message is done.
    case WM_INPUTLANGCHANGE:
        // The direction changes only if the edit is empty or wholly selected, so a text being
        // edited keeps its direction. The request carries 1 for right to left and -1 for left to
        // right.
        if (update_layout_on_input_language_change && _edit_whole_or_empty(hwnd))
            PostMessageW(window->hwnd, UI_WM_READING_ORDER, _is_rtl_language((HKL)lparam) ? 1 : (WPARAM)-1,
                         2);
        break;
    case WM_STYLECHANGED:
        if (wparam == (WPARAM)GWL_EXSTYLE && !window->creating_edit) {
            const STYLESTRUCT *style = (const STYLESTRUCT *)lparam;
            // Nonzero only if the reading order bit itself changed; other extended styles are of
            // no interest here.
            DWORD changed = (style->styleOld ^ style->styleNew) & WS_EX_RTLREADING;
            int action = change_search_rtl_reading_action;
            if (changed && action >= 1 && action <= 3)
                PostMessageW(window->hwnd, UI_WM_READING_ORDER,
                             (style->styleNew & WS_EX_RTLREADING) ? 1 : (WPARAM)-1, action);
        }
        break;
    case WM_KEYDOWN:
        // Without Ctrl, Shift or Alt, an arrow key collapses the selection to its end on that
        // side. With 3 to 8 selected, Left puts the caret at 3 and Right at 8. Without a selection
        // the key works as usual.
        if ((wparam == VK_LEFT || wparam == VK_RIGHT) && search_edit_move_caret_to_selection_end &&
            GetKeyState(VK_CONTROL) >= 0 && GetKeyState(VK_SHIFT) >= 0 && GetKeyState(VK_MENU) >= 0) {
            DWORD start = 0, end = 0;
            SendMessageW(hwnd, EM_GETSEL, (WPARAM)&start, (LPARAM)&end);
            if (start != end) {
                DWORD at = wparam == VK_LEFT ? start : end;
                SendMessageW(hwnd, EM_SETSEL, at, at);
                return 0;
            }
        }
        break;
    case WM_SYSCHAR:
        // Alt+Backspace ends here and does not reach the edit's own procedure.
        if (wparam == VK_BACK) return 0;
        break;
    case WM_LBUTTONDOWN: {
        _note_press(hwnd, &window->edit_lbutton_had_focus, &window->edit_lbutton_x, &window->edit_lbutton_y,
                    lparam);
        uint32_t armed = window->triple_click_time;
        // Disarmed before the test, so only the very next press can complete a triple click.
        window->triple_click_time = 0;
        // Unsigned subtraction stays right when the tick count wraps. With 500 ms allowed and a
        // double click at 1000, a press at 1400 selects everything and one at 1500 does not, and
        // it must also be close to the same place.
        if (armed && (uint32_t)GetMessageTime() - window->double_click_tick < armed &&
            abs(GET_X_LPARAM(lparam) - window->double_click_x) <= GetSystemMetrics(SM_CXDOUBLECLK) &&
            abs(GET_Y_LPARAM(lparam) - window->double_click_y) <= GetSystemMetrics(SM_CYDOUBLECLK)) {
            SendMessageW(hwnd, EM_SETSEL, 0, -1);
            return 0;
        }
        break;
    }
    case WM_RBUTTONDOWN:
        _note_press(hwnd, &window->edit_rbutton_had_focus, &window->edit_rbutton_x, &window->edit_rbutton_y,
                    lparam);
        break;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP: {
        // The edit handles the release first, so that a selection made with the mouse is final
        // when _select_on_release looks for one.
        LRESULT result = CallWindowProcW(window->old_edit_proc, hwnd, message, wparam, lparam);
        if (message == WM_LBUTTONUP) {
            _select_on_release(window, &window->edit_lbutton_had_focus, window->edit_lbutton_x,
                               window->edit_lbutton_y, lparam);
        } else {
            _select_on_release(window, &window->edit_rbutton_had_focus, window->edit_rbutton_x,
                               window->edit_rbutton_y, lparam);
        }
        return result;
    }
    case WM_LBUTTONDBLCLK:
        // With text in the edit, the double click arms the triple click and then selects as usual.
        // In an empty edit there is nothing to select, so the suggestions open instead.
        if (GetWindowTextLengthW(hwnd) > 0) {
            window->triple_click_time = GetDoubleClickTime();
            window->double_click_tick = (uint32_t)GetMessageTime();
            window->double_click_x = GET_X_LPARAM(lparam);
            window->double_click_y = GET_Y_LPARAM(lparam);
            break;
        }
        _show_suggestions(window, "", 0, 0);
        return 0;
    case WM_MOUSEWHEEL:
        if (ui_on_mouse_wheel(window, GET_KEYSTATE_WPARAM(wparam), GET_WHEEL_DELTA_WPARAM(wparam))) return 0;
        break;
    case WM_MOUSEHWHEEL:
        // With Ctrl or Shift held, the horizontal wheel is left to the edit; otherwise it scrolls
        // the result list.
        if (!(GET_KEYSTATE_WPARAM(wparam) & (MK_CONTROL | MK_SHIFT))) {
            listview_scroll_horizontal(window, -GET_WHEEL_DELTA_WPARAM(wparam));
            return 0;
        }
        break;
    case WM_DROPFILES: _on_drop(window, (HDROP)wparam); return 0;
    case WM_PASTE:
        if (_paste(window, hwnd)) return 0;
        break;
    }
    return CallWindowProcW(window->old_edit_proc, hwnd, message, wparam, lparam);
}

// Completes a command name on Tab, and bit 4 of modifiers steps backwards. Repeated keys walk
// through the names that match what was typed at first. A return of 0 means the key was not used.
int ui_complete_search_command(ui_window *window, int modifiers, const MSG *msg)
{
    if (!auto_complete_search_command || msg->hwnd != window->search_edit || msg->message != WM_KEYDOWN ||
        msg->wParam != VK_TAB || (modifiers & ~4) != 0) {
        return 0;
    }
    // A null or empty setting falls back to a slash.
    const char *prefix = search_command_prefix && *search_command_prefix ? search_command_prefix : "/";
    size_t prefix_length = strlen(prefix);
    const char *text = window->search ? window->search : "";
    if (strncmp(text, prefix, prefix_length) != 0) return 0;
    int backwards = (modifiers & 4) != 0;
    if (!window->completion_prefix) {
        // The typed part is remembered, because the edit will soon hold a completed name. After
        // "/so" the later steps still look for "so".
        window->completion_prefix = utf8_realloc_copy(nullptr, text + prefix_length);
        window->completion_index = backwards ? -1 : 0;
    } else {
        window->completion_index += backwards ? -1 : 1;
    }
    // Two rounds are enough: one for the wanted index and one after wrapping to the other end.
    for (int wrapped = 0; wrapped < 2; wrapped++) {
        int index = window->completion_index;
        const char *name = index >= 0 ? config_find_key_name(window->completion_prefix, index) : nullptr;
        if (name) {
            utf8_buf line;
            utf8_buf_init(&line);
            utf8_buf_copy_utf8(&line, prefix);
            utf8_buf_cat_utf8(&line, name);
            // Tells _on_edit_change that this change is a completion, so that it keeps the
            // remembered prefix and the next Tab goes on from here.
            window->completing_command = 1;
            ui_set_search_text(window, line.buf, 1, 2);
            window->completing_command = 0;
            utf8_buf_kill(&line);
            return 1;
        }
        // Stepping back past the first name goes to the last. With three matches, the first
        // backward step starts at -1 and ends up at 2.
        if (backwards && index < 0) {
            int count = config_count_key_names(window->completion_prefix);
            if (count <= 0) return 0;
            // Stepping forward past the last name starts again at the first: with three matches,
            // index 3 finds nothing and becomes 0.
            window->completion_index = count - 1;
        } else if (!backwards && index > 0) {
            window->completion_index = 0;
        } else {
            // Index 0 without a name means that nothing matches, so there is nowhere to wrap to.
            return 0;
        }
    }
    return 0;
}
