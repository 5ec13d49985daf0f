/*
 * Finds the usable area of a monitor and places rectangles and windows in it. Window functions
 * work out a rectangle, fit it to the nearest monitor and apply it with SetWindowPos; where the
 * monitor functions give no answer, the primary screen's metrics stand in. A whole argument
 * chooses the full monitor over its work area, and the _96 names take or return sizes in 96-DPI
 * units. The one piece of shared state is the os_GetMonitorInfoW pointer, which os_monitor_bind
 * should set before the other functions are used.
 */
#include "os/os_monitor.h"

#include <algorithm>
#include <cstdint>

#include "base/debug.h"
#include "os/os_init.h"
#include "os/os_window.h"

namespace {

// Initial target of the pointer. Its FALSE sends callers down their fallback path, so none of them
// has to test for null.
BOOL WINAPI _os_get_monitor_info_missing(HMONITOR, LPMONITORINFO)
{
    return FALSE;
}

}  // namespace

BOOL(WINAPI *os_GetMonitorInfoW)(HMONITOR monitor, LPMONITORINFO info) = _os_get_monitor_info_missing;

// A null module or a missing export leaves the stub in place.
void os_monitor_bind(HMODULE user32)
{
    if (!user32) return;
    FARPROC entry = GetProcAddress(user32, "GetMonitorInfoW");
    if (entry) os_GetMonitorInfoW = (BOOL(WINAPI *)(HMONITOR, LPMONITORINFO))(void *)entry;
}

// Nearest means that a window outside every monitor still gets one. The fallback entry answers
// null.
HMONITOR os_monitor_from_window(HWND window)
{
    return os_MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
}

// With the fallback entry proc is never called and the result is 0.
int os_enum_display_monitors(HDC dc, const RECT *clip, MONITORENUMPROC proc, LPARAM data)
{
    return os_EnumDisplayMonitors(dc, clip, proc, data) ? 1 : 0;
}

namespace {

// Knows only the primary monitor. Without whole it gives the work area, or the full screen size if
// that query fails.
void _os_screen_area(RECT *out, int whole)
{
    if (whole) {
        *out = {0, 0, GetSystemMetrics(SM_CXFULLSCREEN), GetSystemMetrics(SM_CYFULLSCREEN)};
    } else if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, out, 0)) {
        *out = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    }
}

// Returns 0 and leaves out untouched on failure, so the caller can fill it another way.
// GetMonitorInfoW requires cbSize to be set beforehand.
int _os_monitor_area(HMONITOR monitor, RECT *out, int whole)
{
    MONITORINFO info = {};
    info.cbSize = sizeof(info);
    if (!monitor || !os_GetMonitorInfoW(monitor, &info)) return 0;
    *out = whole ? info.rcMonitor : info.rcWork;
    return 1;
}

}  // namespace

// Fills out in either case: a rectangle that lies off every monitor gets the area of the nearest
// one.
void os_monitor_get_rect(const RECT *rect, RECT *out, int whole)
{
    if (!_os_monitor_area(os_MonitorFromRect(rect, MONITOR_DEFAULTTONEAREST), out, whole))
        _os_screen_area(out, whole);
}

namespace {

// Clamps (left, top, left + width, top + height) into the area, in 64 bits so that a saved size
// near the 32-bit limit cannot wrap; right beyond, then bottom, then left, then top.
void _os_clamp(int64_t *left, int64_t *top, int64_t width, int64_t height, const RECT *area)
{
    int64_t right = *left + width, bottom = *top + height;
    if (right > area->right) {
        right = area->right;
        *left = right - width;
    }
    if (bottom > area->bottom) {
        bottom = area->bottom;
        *top = bottom - height;
    }
    // Left and top come last so that they win when the rectangle is larger than the area. With an
    // area of 0 to 1000, left 50 and width 1200, the right edge first pulls left to -200 and this
    // line sets it to 0; the excess stays on the right.
    if (*left < area->left) *left = area->left;
    if (*top < area->top) *top = area->top;
}

// Moves the rectangle without changing its size, so one larger than the area still sticks out at
// the right or bottom. _os_rect_fit cuts the size first.
void _os_rect_clamp(RECT *rect, const RECT *area)
{
    int64_t left = rect->left, top = rect->top;
    int64_t width = (int64_t)rect->right - rect->left, height = (int64_t)rect->bottom - rect->top;
    _os_clamp(&left, &top, width, height, area);
    rect->left = (LONG)left;
    rect->top = (LONG)top;
    rect->right = (LONG)(left + width);
    rect->bottom = (LONG)(top + height);
}

}  // namespace

void os_rect_clamp_to_monitor(RECT *rect, int whole)
{
    RECT area;
    os_monitor_get_rect(rect, &area, whole);
    _os_rect_clamp(rect, &area);
}

// Carried through the monitor enumeration as its LPARAM: rect and whole are input, area collects
// the sum and must start at 0.
struct _os_monitor_sum {
    const RECT *rect;
    int whole;
    int64_t area;
};

namespace {

// Gives 0 when the rectangles do not meet or one is empty. The first factor is widened so that the
// product is formed in 64 bits.
int64_t _os_intersection_area(const RECT *a, const RECT *b)
{
    RECT both;
    if (!IntersectRect(&both, a, b)) return 0;
    return (int64_t)(both.right - both.left) * (both.bottom - both.top);
}

BOOL CALLBACK _os_monitor_area_proc(HMONITOR monitor, HDC, LPRECT monitor_rect, LPARAM data)
{
    _os_monitor_sum *sum = (_os_monitor_sum *)data;
    RECT area;
    if (!_os_monitor_area(monitor, &area, sum->whole)) {
        // The rectangle handed in by the enumeration covers the full monitor, so it can replace
        // the missing information only when whole is set. A work area cannot be derived from it,
        // and the monitor then adds nothing.
        if (!sum->whole || !monitor_rect) return TRUE;
        area = *monitor_rect;
    }
    sum->area += _os_intersection_area(sum->rect, &area);
    // Returning FALSE would stop the enumeration and make it report failure, and _os_visible_area
    // would then replace the sum with the primary screen's share.
    return TRUE;
}

}  // namespace

namespace {

// The rectangle's area on the monitors, 64-bit: a 32-bit product of a huge rectangle wraps and
// could equal the sum by chance.
int64_t _os_visible_area(const RECT *rect, int whole)
{
    _os_monitor_sum sum = {rect, whole, 0};
    // A failed enumeration, which is also what the fallback entry reports, is answered from the
    // primary screen alone. The area is assigned, not added, so a partial sum is dropped.
    if (!os_EnumDisplayMonitors(nullptr, nullptr, _os_monitor_area_proc, (LPARAM)&sum)) {
        RECT area;
        _os_screen_area(&area, whole);
        sum.area = _os_intersection_area(rect, &area);
    }
    return sum.area;
}

int64_t _os_own_area(const RECT *rect)
{
    return ((int64_t)rect->right - rect->left) * ((int64_t)rect->bottom - rect->top);
}

}  // namespace

int os_rect_is_fully_visible(const RECT *rect, int whole)
{
    // Monitor areas do not normally overlap, so the sum reaches the rectangle's own area only when
    // all of it is covered. An 800x600 rectangle across two monitors, 300 wide on one and 500 on
    // the other, gives 180000 + 300000 = 480000 and counts as visible.
    return _os_visible_area(rect, whole) == _os_own_area(rect);
}

namespace {

// Cut to the area's size where larger, then moved into it.
void _os_rect_fit(int64_t *left, int64_t *top, int64_t *width, int64_t *height, const RECT *area)
{
    *width = std::min<int64_t>(*width, (int64_t)area->right - area->left);
    *height = std::min<int64_t>(*height, (int64_t)area->bottom - area->top);
    // After the cut neither side exceeds the area, so the clamp can bring the whole rectangle
    // inside.
    _os_clamp(left, top, *width, *height, area);
}

}  // namespace

void os_rect_place_saved(int x, int y, int width, int height, int whole, RECT *out)
{
    // The edges in 64 bits, and the rectangle the monitor functions can take: one whose right or
    // bottom edge passes the 32-bit range cannot be seen, and is cut there to find its monitor.
    int64_t right = (int64_t)x + width, bottom = (int64_t)y + height;
    bool representable = right <= INT32_MAX && bottom <= INT32_MAX;
    RECT rect = {x, y, (LONG)std::min<int64_t>(right, INT32_MAX), (LONG)std::min<int64_t>(bottom, INT32_MAX)};
    // A fully visible position is kept exactly, even when it spans two monitors; fitting it would
    // force it onto one.
    if (representable && _os_visible_area(&rect, whole) == _os_own_area(&rect)) {
        *out = rect;
        return;
    }
    // A window larger than the area would keep its frame, scroll bar or status bar out of reach.
    RECT area;
    os_monitor_get_rect(&rect, &area, whole);
    int64_t w = width, h = height, left = x, top = y;
    // Example: with an area of 1920x1040 at 0,0, a saved 2000x500 at 1800,100 is cut to 1920 wide
    // and moved to left 0; top stays 100.
    _os_rect_fit(&left, &top, &w, &h, &area);
    *out = {(LONG)left, (LONG)top, (LONG)(left + w), (LONG)(top + h)};
}

void os_rect_fit_to_monitor(RECT *rect, int whole)
{
    int64_t width = (int64_t)rect->right - rect->left, height = (int64_t)rect->bottom - rect->top;
    // A negative size becomes 0 and a span beyond the 32-bit range is cut to it. The input goes by
    // value, so rect can serve as the output too.
    os_rect_place_saved(rect->left, rect->top, (int)std::clamp<int64_t>(width, 0, INT32_MAX),
                        (int)std::clamp<int64_t>(height, 0, INT32_MAX), whole, rect);
}

void os_window_fit_to_monitor(HWND window, int whole)
{
    RECT rect, fitted;
    if (!GetWindowRect(window, &rect)) return;
    fitted = rect;
    os_rect_fit_to_monitor(&fitted, whole);
    // An unchanged window is left alone, which spares it a needless SetWindowPos.
    if (EqualRect(&rect, &fitted)) return;
    SetWindowPos(window, nullptr, fitted.left, fitted.top, fitted.right - fitted.left,
                 fitted.bottom - fitted.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

int os_rect_overlaps(const RECT *a, const RECT *b)
{
    // Empty or inverted rectangles overlap nothing. Edges that only touch do not count either: 0
    // to 10 and 10 to 20 fail the strict comparison.
    if (a->left >= a->right || a->top >= a->bottom || b->left >= b->right || b->top >= b->bottom) return 0;
    return b->left < a->right && b->top < a->bottom && a->left < b->right && a->top < b->bottom;
}

void os_window_center(HWND parent, HWND window, int client_width_96, int client_height_96)
{
    POINT centre;
    RECT parent_rect;
    if (parent && GetWindowRect(parent, &parent_rect)) {
        centre.x = parent_rect.left + (parent_rect.right - parent_rect.left) / 2;
        centre.y = parent_rect.top + (parent_rect.bottom - parent_rect.top) / 2;
    } else {
        centre.x = GetSystemMetrics(SM_CXFULLSCREEN) / 2;
        centre.y = GetSystemMetrics(SM_CYFULLSCREEN) / 2;
    }
    RECT frame = {0, 0, os_scale_x(client_width_96), os_scale_y(client_height_96)};
    // The frame grows outwards from a client area at 0,0, so left and top can turn negative and
    // the size has to be taken as a difference. If the styles add 8 at the sides and bottom and 31
    // on top, a 400x300 client gives -8,-31,408,308, that is 416x339. FALSE means no room is added
    // for a menu bar.
    AdjustWindowRectEx(&frame, (DWORD)GetWindowLongW(window, GWL_STYLE), FALSE,
                       (DWORD)GetWindowLongW(window, GWL_EXSTYLE));
    int width = frame.right - frame.left, height = frame.bottom - frame.top;
    RECT rect = {centre.x - width / 2, centre.y - height / 2, 0, 0};
    rect.right = rect.left + width;
    rect.bottom = rect.top + height;
    RECT area;
    // The monitor is chosen from the centred rectangle, and a window too large for its work area
    // is cut to it.
    os_monitor_get_rect(&rect, &area, 0);
    int64_t left = rect.left, top = rect.top, w = width, h = height;
    _os_rect_fit(&left, &top, &w, &h, &area);
    SetWindowPos(window, nullptr, (int)left, (int)top, (int)w, (int)h, SWP_NOZORDER | SWP_NOACTIVATE);
}

void os_window_restore_rect(HWND, HWND window, int x, int y, int width, int height,
                            int default_client_width_96, int default_client_height_96)
{
    // A size below 1 counts as no saved placement, and the window is centred on its parent at the
    // default client size.
    if (width < 1 || height < 1) {
        os_window_center(GetParent(window), window, default_client_width_96, default_client_height_96);
        return;
    }
    // The saved values come from the ini file, where any 32-bit value can stand.
    RECT rect;
    os_rect_place_saved(x, y, width, height, 0, &rect);
    SetWindowPos(window, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

int os_window_save_rect(HWND window, int32_t *x, int32_t *y, int32_t *wide, int32_t *high)
{
    WINDOWPLACEMENT placement = {};
    placement.length = sizeof(placement);
    // On failure the four outputs keep their previous values.
    if (!GetWindowPlacement(window, &placement)) return 0;
    // This is the restored rectangle, so a maximized or minimized window saves the size it returns
    // to and not its current one.
    const RECT &r = placement.rcNormalPosition;
    *x = r.left;
    *y = r.top;
    *wide = r.right - r.left;
    *high = r.bottom - r.top;
    return 1;
}

// x and y are the outer top left corner; only the size is enlarged by the frame that the window's
// current styles need.
void os_window_rect_for_client(HWND window, RECT *out, int x, int y, int client_width, int client_height)
{
    RECT frame = {0, 0, client_width, client_height};
    AdjustWindowRectEx(&frame, (DWORD)GetWindowLongW(window, GWL_STYLE), FALSE,
                       (DWORD)GetWindowLongW(window, GWL_EXSTYLE));
    *out = {x, y, x + (frame.right - frame.left), y + (frame.bottom - frame.top)};
}

void os_window_get_rect_in_parent(HWND parent, HWND child, RECT *out)
{
    GetWindowRect(child, out);
    // The RECT is passed as two points, and null as the source window stands for screen
    // coordinates.
    MapWindowPoints(nullptr, parent, (POINT *)out, 2);
}

namespace {

void _os_point_map_96(HWND from, HWND to, LONG *x, LONG *y)
{
    // The Win32 conversions work in pixels, so the point is scaled up before them and back to
    // 96-DPI units after them.
    POINT point = {os_scale_x(*x), os_scale_y(*y)};
    ClientToScreen(from, &point);
    ScreenToClient(to, &point);
    *x = os_unscale_x(point.x);
    *y = os_unscale_y(point.y);
}

}  // namespace

void os_window_map_rect_96(HWND from, HWND to, RECT *rect)
{
    _os_point_map_96(from, to, &rect->left, &rect->top);
    _os_point_map_96(from, to, &rect->right, &rect->bottom);
}

void os_window_move(HWND window, int x, int y, int width, int height)
{
    SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void os_dialog_item_move_96(HWND dialog, int id, int x, int y, int width, int height)
{
    os_window_move(GetDlgItem(dialog, id), os_scale_x(x), os_scale_y(y), os_scale_x(width),
                   os_scale_y(height));
}

int os_window_is_maximized(HWND window)
{
    if (IsZoomed(window)) return 1;
    if (!IsIconic(window)) return 0;
    // A minimized window is not reported as zoomed. Its placement flags tell whether restoring it
    // would maximize it.
    WINDOWPLACEMENT placement = {};
    placement.length = sizeof(placement);
    return GetWindowPlacement(window, &placement) && (placement.flags & WPF_RESTORETOMAXIMIZED);
}

int os_window_is_minimized(HWND window)
{
    return IsIconic(window) ? 1 : 0;
}

int os_window_is_topmost(HWND window)
{
    return (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) ? 1 : 0;
}

void os_window_set_topmost(HWND window, int on)
{
    // Reduced to 0 or 1 so that it can be compared with os_window_is_topmost; any other non-zero
    // value would never match.
    on = on ? 1 : 0;
    if (os_window_is_topmost(window) == on) return;
    SetWindowPos(window, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void os_window_activate(HWND window)
{
    // A window is usually disabled while a modal dialog of its own is open, so the activation goes
    // to its most recently active popup. GetLastActivePopup returns the window itself if there is
    // none.
    if (!IsWindowEnabled(window)) {
        window = GetLastActivePopup(window);
        debug_printf("GetLastActivePopup %p\n", window);
    }
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    // Windows may refuse a foreground request. The steps that follow still raise the window, and
    // SetActiveWindow and SetFocus act only on windows of the calling thread's input queue.
    SetForegroundWindow(window);
    SetActiveWindow(window);
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetForegroundWindow(window);
    SetFocus(window);
    BringWindowToTop(window);
}

namespace {

// The result is at least 1: a window without the scroll bar style, a failed query and a page size
// of 0 all give 1, so callers can use it as a step or a divisor.
int _os_scroll_page(HWND window, DWORD style_bit, int bar)
{
    if (!(GetWindowLongW(window, GWL_STYLE) & style_bit)) return 1;
    SCROLLINFO info = {};
    info.cbSize = sizeof(info);
    info.fMask = SIF_PAGE;
    if (!GetScrollInfo(window, bar, &info) || (int)info.nPage <= 0) return 1;
    return (int)info.nPage;
}

}  // namespace

int os_window_get_vscroll_page(HWND window)
{
    return _os_scroll_page(window, WS_VSCROLL, SB_VERT);
}
int os_window_get_hscroll_page(HWND window)
{
    return _os_scroll_page(window, WS_HSCROLL, SB_HORZ);
}

int os_get_scrollbar_width_96()
{
    return os_unscale_x(GetSystemMetrics(SM_CXHSCROLL));
}
