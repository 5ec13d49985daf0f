// Fonts, zoom, wheel actions and the reading direction of a search window.
#include "window/ui_font.h"

#include <commctrl.h>

#include "services/config.h"
#include "base/debug.h"
#include "base/mem.h"
#include "os/os_init.h"
#include "os/os_settings.h"
#include "os/os_window.h"
#include "window/listview.h"
#include "window/listview_header.h"
#include "window/preview.h"
#include "window/ui.h"
#include "window/ui_internal.h"
#include "window/ui_nav.h"
#include "window/ui_toolbar.h"

namespace {

// Wheel deltas come in multiples or fractions of this; _take_notches turns them into whole steps.
constexpr int WHEEL_NOTCH = 120;
constexpr int ICON_SIZE_96 = 16;

// The header's height around its font at 96 DPI, and the least room above the font.
constexpr int HEADER_PADDING_96 = 11;
constexpr int HEADER_MIN_PADDING = 4;

// The result is negative because a negative lfHeight asks for the height of the characters, not of
// the whole cell. Size 9 at 96 DPI gives -12.
int _point_height(int size)
{
    return -MulDiv(size, os_dpi_y, 72);
}

// Notches whole in the remainder, which keeps the rest.
int _take_notches(int32_t *remainder, int delta)
{
    *remainder += delta;
    // Division truncates towards zero, so both directions work alike: a remainder of -50 and a
    // delta of -100 make -150, which yields -1 notch and keeps -30.
    int notches = *remainder / WHEEL_NOTCH;
    *remainder -= notches * WHEEL_NOTCH;
    return notches;
}

}  // namespace

// Starts from the dialog font's description and replaces only the face and the height, so weight
// and character set stay those of the dialog font. The caller owns the returned font and has to
// delete it.
HFONT ui_create_setting_font(int row)
{
    const config_font &f = config_font_table[row];
    int has_face = f.name && *f.name;
    if (!has_face && f.size <= 0) return nullptr;
    LOGFONTW lf = {};
    if (os_default_font) GetObjectW(os_default_font, sizeof(lf), &lf);
    if (has_face) {
        // UTF-8 never takes fewer bytes than the UTF-16 text has units, so the byte length plus
        // one is room enough.
        wchar_t *face = (wchar_t *)mem_alloc((strlen(f.name) + 1) * sizeof(wchar_t));
        utf8_to_wchar(face, f.name);
        lstrcpynW(lf.lfFaceName, face, LF_FACESIZE);
        mem_free(face);
    }
    if (f.size > 0) lf.lfHeight = _point_height(f.size);
    return CreateFontIndirectW(&lf);
}

// Builds the list font again from the system's icon title font, the result list row and the zoom,
// then measures it and lays the window out. ui_set_zoom calls it once the new zoom is stored.
void ui_update_fonts(ui_window *window)
{
    listview_end_rename(window);
    // Only list_font is made again below. The three variants are still null when the layout calls
    // run, so code that uses them has to expect null.
    HFONT *fonts[] = {&window->list_font, &window->list_font_bold, &window->list_font_underline,
                      &window->list_font_bold_underline};
    for (HFONT *font : fonts) {
        if (*font) DeleteObject(*font);
        *font = nullptr;
    }
    LOGFONTW lf = {};
    SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof(lf), &lf, 0);
    lf.lfWeight = 0;
    // A height of -12 becomes -18 at a dpi of 144; a dpi below 1 leaves the system's height as it
    // is.
    if (dpi >= 1) lf.lfHeight = lf.lfHeight * dpi / 96;
    const config_font &row = config_font_table[CONFIG_FONT_RESULT_LIST];
    if (row.name && *row.name) {
        LONG height = lf.lfHeight;
        // A configured face keeps only the height; clearing the rest stops italics or a character
        // set of the icon title font from carrying over.
        lf = {};
        lf.lfHeight = height;
        lf.lfCharSet = DEFAULT_CHARSET;
        wchar_t *face = (wchar_t *)mem_alloc((strlen(row.name) + 1) * sizeof(wchar_t));
        utf8_to_wchar(face, row.name);
        lstrcpynW(lf.lfFaceName, face, LF_FACESIZE);
        mem_free(face);
    }
    // A configured size replaces the height outright, the dpi scaling above included. Size 9 at 96
    // DPI gives -12, and a zoom of 3 then makes it -15.
    if (row.size > 0) lf.lfHeight = _point_height(row.size);
    // The zoom adds pixels whichever way the height is given.
    lf.lfHeight += lf.lfHeight < 0 ? -window->zoom : window->zoom;
    window->list_font = CreateFontIndirectW(&lf);
    HDC dc = GetDC(window->hwnd);
    HGDIOBJ old = SelectObject(dc, window->list_font);
    TEXTMETRICW tm = {};
    GetTextMetricsW(dc, &tm);
    window->text_height = tm.tmHeight;
    SIZE ellipsis = {};
    GetTextExtentPoint32W(dc, L"...", 3, &ellipsis);
    window->ellipsis_width = ellipsis.cx;
    // The font must not stay selected in a device context that is handed back.
    SelectObject(dc, old);
    ReleaseDC(window->hwnd, dc);
    // The zoom is added in plain pixels after the DPI scaling: at 144 DPI with a zoom of 2 the
    // width is 2 + 24 = 26.
    window->icon_width = window->zoom + ICON_SIZE_96 * os_dpi_x / 96;
    window->icon_height = window->zoom + ICON_SIZE_96 * os_dpi_y / 96;
    ui_layout(window);
    listview_update_row_height(window);
    listview_clear_fit_widths(window);
    listview_update_tooltip_font(window);
    RedrawWindow(window->hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void ui_update_control_fonts(ui_window *window)
{
    if (window->search_edit_font) DeleteObject(window->search_edit_font);
    window->search_edit_font = ui_create_setting_font(CONFIG_FONT_SEARCH_EDIT);
    // When the row sets nothing, the member stays null and the shared dialog font is used only
    // through the local variable, so the next call does not delete it.
    HFONT edit_font = window->search_edit_font ? window->search_edit_font : os_default_font;
    window->search_edit_font_height = os_font_get_height(window->search_edit, edit_font);
    SendMessageW(window->search_edit, WM_SETFONT, (WPARAM)edit_font, 0);

    if (window->header_font) DeleteObject(window->header_font);
    window->header_font = ui_create_setting_font(CONFIG_FONT_HEADER);
    HFONT header_font = window->header_font ? window->header_font : os_default_font;
    if (window->header) SendMessageW(window->header, WM_SETFONT, (WPARAM)header_font, 0);
    // Without a header control the font is measured on the window itself, so header_height is set
    // either way.
    int font_height = os_font_get_height(window->header ? window->header : window->hwnd, header_font);
    // A header_high other than 0 is taken as pixels without scaling. Otherwise a font 16 high
    // gives 16 + 11 = 27 at 96 DPI.
    int height = header_high ? header_high : font_height + HEADER_PADDING_96 * os_dpi_y / 96;
    debug_printf("%d %d\n", header_high, font_height);
    // The floor also holds for the configured height: 10 with a font 16 high is raised to 20.
    if (height < font_height + HEADER_MIN_PADDING) height = font_height + HEADER_MIN_PADDING;
    window->header_height = height;
    listview_position_header(window);
    listview_refresh_sort_arrow(window);
    ui_layout(window);
}

void ui_set_zoom(ui_window *window, int zoom)
{
    if (zoom > max_zoom) zoom = max_zoom;
    if (zoom < min_zoom) zoom = min_zoom;
    // Turning the wheel further at a limit ends here, which spares rebuilding the fonts and the
    // layout.
    if (zoom == window->zoom) return;
    window->zoom = zoom;
    ui_update_fonts(window);
}

// Control is tested before Shift, so with both held the Control action wins. With Control held the
// wheel is consumed even when no action is set.
int ui_on_mouse_wheel(ui_window *window, unsigned keys, int delta)
{
    if (keys & MK_CONTROL) {
        if (ctrl_mouse_wheel_action == 1) {
            // This remainder is shared with the Shift branch below, while zooming keeps its own.
            int notches = _take_notches(&window->wheel_remainder, delta);
            for (; notches > 0; notches--) listview_thumbnails_bigger(window);
            for (; notches < 0; notches++) listview_thumbnails_smaller(window);
        } else if (ctrl_mouse_wheel_action == 2) {
            int notches = _take_notches(&window->zoom_wheel_remainder, delta);
            // All notches go into one call, so the fonts are rebuilt once however far the wheel
            // turned.
            if (notches) ui_set_zoom(window, window->zoom + notches);
        }
        return 1;
    }
    if (keys & MK_SHIFT) {
        int notches = _take_notches(&window->wheel_remainder, delta);
        // Only the sign counts here: several notches in one message still move a single step.
        if (notches > 0) {
            ui_go_forward(window);
        } else if (notches < 0) {
            ui_goto_history_add(window);
            ui_go_back(window);
        }
        return 1;
    }
    listview_on_wheel(window, delta);
    return 1;
}

void ui_set_reading_direction(ui_window *window, int direction, int action)
{
    debug_printf("input layout %d %08x %d\n", direction, action, window->direction_busy);
    // The steps below change the keyboard layout and destroy a control, which can send messages
    // that lead back here; such a nested call returns at once. No path between setting the flag
    // and clearing it may return early.
    if (window->direction_busy) return;
    window->direction_busy = 1;
    if (action & 1) {
        HKL ltr = nullptr, rtl = nullptr;
        if (os_keyboard_find_rtl_ltr(&ltr, &rtl)) {
            HKL layout = direction > 0 ? rtl : ltr;
            ActivateKeyboardLayout(layout, 0);
            debug_printf(direction > 0 ? "ActivateKeyboard RTL %08x %d\n" : "ActivateKeyboard LTR %08x %d\n",
                         (unsigned)(uintptr_t)layout, (int)GetLastError());
        }
    }
    int want_rtl = direction > 0;
    // The window's part runs only on a real change, since mirroring preview_x a second time would
    // move the pane back.
    if ((action & 2) && want_rtl != (window->rtl != 0)) {
        window->rtl = (uint8_t)want_rtl;
        // In a client area 1000 wide at 96 DPI, a preview_x of 700 becomes 1000 - 6 - 700 = 294.
        RECT client;
        GetClientRect(window->hwnd, &client);
        // The splitter keeps its place on the mirrored side; set before anything below lays the
        // window out, so no layout puts the pane at the old position on the new side.
        window->preview_x = client.right - 6 * os_dpi_x / 96 - window->preview_x;
        DWORD bit = want_rtl ? WS_EX_LAYOUTRTL : 0;
        os_window_change_ex_style(window->toolbar, WS_EX_LAYOUTRTL, bit);
        os_window_change_ex_style(window->list, WS_EX_LAYOUTRTL, bit);
        if (window->header) os_window_change_ex_style(window->header, WS_EX_LAYOUTRTL, bit);
        listview_header_update_alignment(window);
        preview_pane_set_layout(window);
        listview_free_paint_buffer(window);
        // Focus and selection are read before the edit is destroyed, because they are lost with
        // it.
        int had_focus = GetFocus() == window->search_edit;
        DWORD sel_start = 0, sel_end = 0;
        SendMessageW(window->search_edit, EM_GETSEL, (WPARAM)&sel_start, (LPARAM)&sel_end);
        DestroyWindow(window->search_edit);
        window->search_edit = nullptr;
        ui_create_search_edit(window);
        if (had_focus) SetFocus(window->search_edit);
        // The new edit needs its font and its text again; both come from state kept in the window,
        // not from the old control.
        ui_update_control_fonts(window);
        ui_set_edit_text(window, window->search, 0);
        ui_layout(window);
        ui_toolbar_layout(window);
        // The selection can only be restored once the text is back, as positions in an empty edit
        // have nothing to refer to.
        if (had_focus) SendMessageW(window->search_edit, EM_SETSEL, sel_start, sel_end);
        // The pane is mirrored now: a handler draws into it again.
        preview_pane_update(window, 1);
        RedrawWindow(window->hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    }
    window->direction_busy = 0;
}
