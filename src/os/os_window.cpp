/*
 * Wraps Win32 window, text, font and keyboard calls for a UI that keeps its strings in UTF-8 and
 * its layout in 96-dpi units. Text is converted to UTF-16 in temporary buffers that are freed
 * before the wrapper returns. The scale functions read os_dpi_x and os_dpi_y, and the mirroring
 * code depends on ui_text_rtl, so these must be set before windows are made. Style changes go
 * through one helper that the right-to-left functions build on. os_ui_shutdown ends the use of the
 * shared default font.
 */
#include "os/os_window.h"

#include <cstdarg>

#include "base/debug.h"
#include "base/format.h"
#include "base/mem.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "base/wchar_buf.h"
#include "os/os_init.h"
#include "os/os_shell.h"
#include "os/os_window_internal.h"

// os_ui_shutdown deletes this font, so windows that were given it must not draw with it
// afterwards. While it is null, WM_SETFONT selects the system font.
HFONT os_default_font = nullptr;

// An edit keeps its scroll bar side; it loses mirroring, right-to-left reading and right alignment.
constexpr DWORD _OS_EDIT_RTL_EX_STYLES = WS_EX_LAYOUTRTL | WS_EX_RTLREADING | WS_EX_RIGHT;
// Bit 123 of a locale's Unicode-subset field: the script is laid out right to left.
constexpr DWORD _OS_FONTSIG_RTL_BIT = 1u << 27;

// Fractions are cut off, so scaling and unscaling may not return the same value: at 144 dpi, 5
// becomes 7 and 7 goes back to 4.
int os_scale_x(int value)
{
    return value * os_dpi_x / 96;
}
int os_scale_y(int value)
{
    return value * os_dpi_y / 96;
}
int os_unscale_x(int pixels)
{
    // With no dpi set yet, the pixels come back unchanged instead of dividing by zero.
    return os_dpi_x ? pixels * 96 / os_dpi_x : pixels;
}
int os_unscale_y(int pixels)
{
    return os_dpi_y ? pixels * 96 / os_dpi_y : pixels;
}

// os_message_box calls through this pointer, so a replacement receives the finished UTF-16 text
// and the final flags, and its result goes to the caller.
int(WINAPI *os_message_box_proc)(HWND owner, LPCWSTR text, LPCWSTR caption, UINT flags) = MessageBoxW;

// Only the text is a format string; the caption is shown as it stands, percent signs included.
int os_message_box(HWND owner, UINT flags, const char *caption, const char *format, ...)
{
    utf8_buf text;
    utf8_buf_init(&text);
    va_list args;
    va_start(args, format);
    utf8_buf_vprintf(&text, format, args);
    va_end(args);

    wchar_buf wtext;
    wchar_buf wcaption;
    wchar_buf_init(&wtext);
    wchar_buf_init(&wcaption);
    wchar_buf_copy_utf8(&wtext, text.buf);
    wchar_buf_copy_utf8(&wcaption, caption);

    if (ui_text_rtl) flags |= MB_RTLREADING;
    int result = os_message_box_proc(owner, wtext.buf, wcaption.buf, flags);

    wchar_buf_kill(&wcaption);
    wchar_buf_kill(&wtext);
    utf8_buf_kill(&text);
    return result;
}

// Replaces the contents of out, and leaves it empty when the system has no text for the error.
void os_error_text(utf8_buf *out, DWORD error)
{
    wchar_t *text = nullptr;
    // The system allocates the text, hence LocalFree below. Inserts are ignored because some
    // messages contain placeholders such as %1 and no arguments are passed for them.
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, error, 0, (LPWSTR)&text, 0, nullptr);
    utf8_buf_empty(out);
    if (!text) return;
    utf8_buf_copy_wchar(out, text);
    LocalFree(text);
    // System messages end in a line break, which would split the line a caller puts the text into.
    while (out->len && (out->buf[out->len - 1] == '\n' || out->buf[out->len - 1] == '\r'))
        out->buf[--out->len] = 0;
}

void os_cat_error_text(utf8_buf *out, uint32_t error)
{
    // os_error_text overwrites its buffer, so the text is built apart and then appended. Error 5
    // adds "Access is denied. (error 5)" on an English system; an unknown code adds the number
    // alone.
    utf8_buf text;
    utf8_buf_init(&text);
    os_error_text(&text, error);
    if (text.len) {
        utf8_buf_cat_counted(out, text.buf, text.len);
        utf8_buf_cat_char(out, ' ');
    }
    utf8_buf_kill(&text);
    utf8_buf_cat_printf(out, "(error %d)", int(error));
}

void os_register_class(UINT style, const char *class_name, WNDPROC proc, HICON icon, HICON small_icon,
                       HCURSOR cursor)
{
    wchar_buf name;
    wchar_buf_init(&name);
    wchar_buf_copy_utf8(&name, class_name);
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    // A class that is already there is kept as it is: the style, procedure, icons and cursor
    // passed now are ignored.
    if (!GetClassInfoExW(os_instance, name.buf, &wc)) {
        // Clears whatever the lookup left, so that the class has only the fields set here.
        wc = {};
        wc.cbSize = sizeof(wc);
        wc.style = style;
        wc.lpfnWndProc = proc;
        wc.hInstance = os_instance;
        wc.hIcon = icon;
        wc.hCursor = cursor;
        // A system colour serves as a class brush as its index plus one, which keeps index 0
        // distinct from no brush.
        wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
        wc.lpszClassName = name.buf;
        wc.hIconSm = small_icon;
        // Under Wine the lookup above misses every class of an executable that carries the
        // common-controls manifest (the program itself), so the class may be there after all: the
        // first registration stays, as it does when the lookup finds it.
        if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            DEBUG_FATAL_ERROR("failed to register class %s %d", class_name, (int)GetLastError());
    }
    wchar_buf_kill(&name);
}

// A null title is passed on as null. The inherited mirroring is removed only after creation, so
// the window's WM_CREATE handler still runs with it.
HWND os_create_window(DWORD ex_style, const char *class_name, const char *title, DWORD style, int x, int y,
                      int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void *param)
{
    wchar_buf wclass, wtitle;
    wchar_buf_init(&wclass);
    wchar_buf_init(&wtitle);
    wchar_buf_copy_utf8(&wclass, class_name);
    if (title) wchar_buf_copy_utf8(&wtitle, title);
    HWND window = CreateWindowExW(ex_style, wclass.buf, title ? wtitle.buf : nullptr, style, x, y, width,
                                  height, parent, menu, instance, param);
    // A child inherits WS_EX_LAYOUTRTL from a mirrored parent; keep it only when it was asked for.
    if (window && parent && (GetWindowLongW(parent, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) &&
        !(ex_style & WS_EX_LAYOUTRTL))
        os_window_change_ex_style(window, OS_RTL_EX_STYLES, 0);
    wchar_buf_kill(&wtitle);
    wchar_buf_kill(&wclass);
    return window;
}

// Position and size are in 96-dpi units and all get scaled, so CW_USEDEFAULT cannot be passed
// here. In a right-to-left UI the mirroring style is added before the call, so os_create_window
// takes it as asked for and keeps it.
HWND os_create_window_96(DWORD ex_style, const char *class_name, const char *title, DWORD style, int x, int y,
                         int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void *param)
{
    if (ui_text_rtl) ex_style |= WS_EX_LAYOUTRTL;
    return os_create_window(ex_style, class_name, title, style, os_scale_x(x), os_scale_y(y),
                            os_scale_x(width), os_scale_y(height), parent, menu, instance, param);
}

HWND os_window_find(const char *class_name)
{
    wchar_buf wclass;
    wchar_buf_init(&wclass);
    wchar_buf_copy_utf8(&wclass, class_name);
    // Searches top-level windows of all processes by class alone, whatever their title; child
    // windows are not found.
    HWND window = FindWindowW(wclass.buf, nullptr);
    wchar_buf_kill(&wclass);
    return window;
}

void os_window_set_text(HWND window, const char *text)
{
    wchar_buf wtext;
    wchar_buf_init(&wtext);
    wchar_buf_copy_utf8(&wtext, text);
    SetWindowTextW(window, wtext.buf);
    wchar_buf_kill(&wtext);
}

void os_window_get_text(HWND window, utf8_buf *out)
{
    wchar_buf wtext;
    wchar_buf_init(&wtext);
    // The reported length leaves out the terminating NUL and may exceed the real one, so the count
    // GetWindowTextW returns decides how much is converted.
    int room = GetWindowTextLengthW(window) + 1;
    wchar_buf_grow_no_copy(&wtext, room);
    int length = GetWindowTextW(window, wtext.buf, room);
    if (length > 0)
        utf8_buf_copy_wchar_counted(out, wtext.buf, length);
    else
        utf8_buf_empty(out);
    wchar_buf_kill(&wtext);
}

void os_window_set_user_data(HWND window, void *data)
{
    SetWindowLongPtrW(window, GWLP_USERDATA, (LONG_PTR)data);
}
void *os_window_get_user_data(HWND window)
{
    return (void *)GetWindowLongPtrW(window, GWLP_USERDATA);
}

// Returns the previous procedure. A subclass must keep it and pass messages on through
// CallWindowProcW.
WNDPROC os_window_set_proc(HWND window, WNDPROC proc)
{
    return (WNDPROC)SetWindowLongPtrW(window, GWLP_WNDPROC, (LONG_PTR)proc);
}

void os_window_set_id(HWND window, int id)
{
    SetWindowLongPtrW(window, GWLP_ID, (LONG_PTR)id);
}
int os_window_get_id(HWND window)
{
    return (int)GetWindowLongPtrW(window, GWLP_ID);
}
DWORD os_window_get_style(HWND window)
{
    return (DWORD)GetWindowLongW(window, GWL_STYLE);
}

namespace {

// Clears the mask, then sets bits, even those outside the mask: old 5, mask 4 and bits 2 give 3.
// An unchanged value is not written, which spares the window the style-change messages. The frame
// is not recalculated; a caller that changes borders needs SetWindowPos with SWP_FRAMECHANGED.
void _os_window_change_long(HWND window, int index, DWORD mask, DWORD bits)
{
    DWORD old = (DWORD)GetWindowLongW(window, index);
    DWORD style = bits | (old & ~mask);
    if (style != old) SetWindowLongW(window, index, (LONG)style);
}

}  // namespace

void os_window_change_style(HWND window, DWORD mask, DWORD bits)
{
    _os_window_change_long(window, GWL_STYLE, mask, bits);
}
void os_window_change_ex_style(HWND window, DWORD mask, DWORD bits)
{
    _os_window_change_long(window, GWL_EXSTYLE, mask, bits);
}

void os_window_set_default_font(HWND window)
{
    // The control does not take ownership of the font, and FALSE means that it is not asked to
    // redraw at once.
    SendMessageW(window, WM_SETFONT, (WPARAM)os_default_font, FALSE);
}

namespace {

// A null window measures on the screen's context, and a null font measures whatever font the
// context already has. The result is 0 without a context. The old font is selected back before the
// context is released.
int _os_font_height_on(HWND window, HFONT font)
{
    HDC dc = GetDC(window);
    if (!dc) return 0;
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    TEXTMETRICW metrics = {};
    GetTextMetricsW(dc, &metrics);
    if (old) SelectObject(dc, old);
    ReleaseDC(window, dc);
    return metrics.tmHeight;
}

}  // namespace

int os_default_font_get_height()
{
    return _os_font_height_on(nullptr, os_default_font);
}
int os_font_get_height(HWND window, HFONT font)
{
    return _os_font_height_on(window, font);
}

// A window counts as its own descendant. GetParent gives the owner of an owned popup, so the walk
// goes on from a dialog to the window that owns it.
int os_window_is_descendant(HWND ancestor, HWND window)
{
    for (; window; window = GetParent(window))
        if (window == ancestor) return 1;
    return 0;
}

int os_window_is_in_same_popup(HWND ancestor, HWND window)
{
    for (; window; window = GetParent(window)) {
        // The match comes before the popup test, so a popup passed as ancestor still contains its
        // own children. Any other popup ends the walk before its owner is reached.
        if (window == ancestor) return 1;
        if (GetWindowLongW(window, GWL_STYLE) & WS_POPUP) return 0;
    }
    return 0;
}

// Returns 0 only for a button press outside the popup's rectangle, so a caller can tell when to
// close it. Other messages count as inside, and so does a failed rectangle query.
int os_window_msg_inside(HWND popup, const MSG *msg)
{
    switch (msg->message) {
    case WM_NCLBUTTONDOWN:
    case WM_NCRBUTTONDOWN:
    case WM_NCMBUTTONDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
        // A press addressed to the popup itself counts as inside wherever the pointer is, as can
        // happen while it holds the mouse capture. Both msg->pt and the window rectangle are in
        // screen coordinates.
        if (msg->hwnd != popup) {
            RECT rect;
            if (GetWindowRect(popup, &rect) && !PtInRect(&rect, msg->pt)) return 0;
        }
        break;
    }
    return 1;
}

namespace {

void _os_edit_make_ltr(HWND edit)
{
    os_window_change_ex_style(edit, _OS_EDIT_RTL_EX_STYLES, 0);
    // Right alignment can also come from this ordinary edit style, so clearing the extended styles
    // alone would not be enough.
    os_window_change_style(edit, ES_RIGHT, 0);
}

}  // namespace

void os_edit_force_ltr(HWND edit)
{
    if (ui_text_rtl) _os_edit_make_ltr(edit);
}

void os_window_force_ltr(HWND window)
{
    if (ui_text_rtl) os_window_change_ex_style(window, OS_RTL_EX_STYLES, 0);
}

// The edit field and the drop-down list are windows of their own, so changing the combo's styles
// does not reach them. If the combo gives no information about them, only the combo itself is
// changed.
void os_combo_force_ltr(HWND combo)
{
    if (!ui_text_rtl) return;
    os_window_change_ex_style(combo, OS_RTL_EX_STYLES, 0);
    COMBOBOXINFO info = {};
    info.cbSize = sizeof(info);
    if (!SendMessageW(combo, CB_GETCOMBOBOXINFO, 0, (LPARAM)&info)) return;
    // The item handle can be the combo itself when it has no edit field, and then there is no edit
    // to change.
    if (info.hwndItem && info.hwndItem != combo) _os_edit_make_ltr(info.hwndItem);
    if (info.hwndList) os_window_change_ex_style(info.hwndList, OS_RTL_EX_STYLES, 0);
}

int os_locale_is_rtl(LCID locale)
{
    // LOCALESIGNATURE: lsUsb (four DWORDs of Unicode subsets) first.
    wchar_t signature[16] = {};
    if (!GetLocaleInfoW(locale, LOCALE_FONTSIGNATURE, signature, 16)) return 0;
    DWORD subsets[4];
    mem_copy(subsets, signature, sizeof(subsets));
    // The fourth DWORD holds bits 96 to 127, so bit 123 is its bit 27.
    return (subsets[3] & _OS_FONTSIG_RTL_BIT) != 0;
}

namespace {

// Returns 1 only when both directions are installed, but may fill one output even when it returns
// 0. Either output may be null. Among several layouts of one direction the last in the list wins.
int _os_keyboard_find_installed_rtl_ltr(HKL *ltr, HKL *rtl)
{
    int count = GetKeyboardLayoutList(0, nullptr);
    if (count <= 0) return 0;
    HKL *layouts = (HKL *)mem_alloc((uint64_t)count * sizeof(HKL));
    count = GetKeyboardLayoutList(count, layouts);
    int found_ltr = 0, found_rtl = 0;
    for (int i = 0; i < count; i++) {
        // The low word of a layout handle is its language id, and the mask keeps the primary
        // language: 0x040D becomes 0x0D.
        LCID primary = (LCID)((uintptr_t)layouts[i] & 0x3FF);
        if (os_locale_is_rtl(primary)) {
            if (rtl) *rtl = layouts[i];
            found_rtl = 1;
        } else {
            if (ltr) *ltr = layouts[i];
            found_ltr = 1;
        }
    }
    mem_free(layouts);
    return found_ltr && found_rtl;
}

}  // namespace

// Holds the lookup that os_keyboard_find_rtl_ltr calls; replacing it gives answers that do not
// depend on the installed layouts.
int (*_os_keyboard_find_rtl_ltr_proc)(HKL *ltr, HKL *rtl) = _os_keyboard_find_installed_rtl_ltr;

int os_keyboard_find_rtl_ltr(HKL *ltr, HKL *rtl)
{
    return _os_keyboard_find_rtl_ltr_proc(ltr, rtl);
}

// Builds a new region flipped within width, which the caller must delete; the source stays as it
// was. Null means that reading the data or creating the region failed.
HRGN os_region_mirror(HRGN region, int width)
{
    DWORD size = GetRegionData(region, 0, nullptr);
    if (!size) return nullptr;
    RGNDATA *data = (RGNDATA *)mem_alloc(size);
    HRGN mirrored = nullptr;
    if (GetRegionData(region, size, data)) {
        RECT *rects = (RECT *)data->Buffer;
        for (DWORD i = 0; i < data->rdh.nCount; i++) {
            // With width 100, the edges 10 and 30 become 70 and 90. The new left edge is kept
            // aside because the old left is still needed for the right one.
            LONG left = width - rects[i].right;
            rects[i].right = width - rects[i].left;
            rects[i].left = left;
        }
        // The bounding rectangle belongs to the same data, so it is flipped along with the
        // rectangles it encloses.
        LONG left = width - data->rdh.rcBound.right;
        data->rdh.rcBound.right = width - data->rdh.rcBound.left;
        data->rdh.rcBound.left = left;
        mirrored = ExtCreateRegion(nullptr, size, data);
    }
    mem_free(data);
    return mirrored;
}

void os_ui_shutdown()
{
    os_shell_shutdown();
    if (os_default_font) {
        DeleteObject(os_default_font);
        // Clearing the pointer lets a second shutdown skip the deletion and keeps later callers
        // from using a dead handle.
        os_default_font = nullptr;
    }
}
