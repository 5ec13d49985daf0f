// The search window's procedure, the layout of its children, its bars and window states,
// snapping, the clipboard viewer chain and closing.
#include "window/ui.h"

#include <commctrl.h>
#include <windowsx.h>

#include "services/cmdline.h"
#include "services/config.h"
#include "services/filters.h"
#include "services/search_history.h"
#include "base/debug.h"
#include "base/ui_text.h"
#include "base/mem.h"
#include "base/utf8_buf.h"
#include "db/db_interim.h"
#include "dialogs/search_history_dropdown.h"
#include "os/os_control.h"
#include "os/os_init.h"
#include "os/os_menu.h"
#include "os/os_monitor.h"
#include "os/os_settings.h"
#include "os/os_window.h"
#include "window/listview.h"
#include "window/preview.h"
#include "window/result_source.h"
#include "window/ui_command.h"
#include "window/ui_context_menu.h"
#include "window/ui_focus.h"
#include "window/ui_font.h"
#include "window/ui_hooks.h"
#include "window/ui_internal.h"
#include "window/ui_menu.h"
#include "window/ui_search.h"
#include "window/ui_status.h"
#include "window/ui_toolbar.h"

namespace {

// The program's version as the state query reports it.
constexpr LRESULT VERSION_PARTS[4] = {1, 4, 1, 895};
// Answers of the built-in filter query, in order from 0; any other filter is 8.
constexpr const char *BUILTIN_FILTER_NAMES[] = {
    FILTER_ALL_FILES_NAME, "AUDIO", "COMPRESSED", "DOCUMENT", "EXECUTABLE", "FOLDER", "PICTURE", "VIDEO",
};
constexpr LRESULT OTHER_FILTER = 8;
// The splitter between result list and preview pane, at 96 DPI.
constexpr int SPLITTER_WIDTH_96 = 6;

// The result is truncated to whole pixels: 6 at 96 DPI, 7 at 120 DPI (7.5 cut down), 9 at 144 DPI.
// Layout and painting both take the width from here, so the band that is painted matches the gap
// left between list and pane.
int _splitter_width()
{
    return SPLITTER_WIDTH_96 * os_dpi_x / 96;
}

// The index in the name table is itself the answer, so "COMPRESSED" gives 2 and the order of the
// table must not change. A window without a filter name, or with a name that the list no longer
// finds, answers 0 just like the first entry. Names are compared exactly, case included.
LRESULT _builtin_filter_answer(ui_window *window)
{
    search_filter *f = window->filter_name ? filter_list_find(filter_head, window->filter_name) : nullptr;
    if (!f) return 0;
    for (size_t i = 0; i < sizeof(BUILTIN_FILTER_NAMES) / sizeof(BUILTIN_FILTER_NAMES[0]); i++) {
        if (strcmp(f->name, BUILTIN_FILTER_NAMES[i]) == 0) return (LRESULT)i;
    }
    return OTHER_FILTER;
}

// Unlike the built-in query, a missing or unknown filter falls back to the all-files entry of the
// list and reports that entry's index. The answer is -1 only when that entry cannot be found
// either.
LRESULT _filter_index_answer(ui_window *window)
{
    search_filter *f = window->filter_name ? filter_list_find(filter_head, window->filter_name) : nullptr;
    if (!f) f = filter_list_find_all_files(filter_head);
    return f ? filter_get_index(f) : -1;
}

// The work areas snapping uses: every monitor's, else the primary one's.
struct work_areas {
    // Fixed room for 16 areas; _collect_work_area checks count before it writes, and further
    // monitors are passed over.
    RECT rects[16];
    int count;
};

// Enumeration callback that appends one monitor's work area to the work_areas passed through data.
// A monitor whose information cannot be read is skipped, and TRUE is returned in either case so
// that the enumeration goes on to the next one.
BOOL CALLBACK _collect_work_area(HMONITOR monitor, HDC, LPRECT, LPARAM data)
{
    work_areas *areas = (work_areas *)data;
    MONITORINFO info = {};
    info.cbSize = sizeof(info);
    if (areas->count < 16 && os_GetMonitorInfoW(monitor, &info)) areas->rects[areas->count++] = info.rcWork;
    return TRUE;
}

// Snaps one moving edge to a target when strictly closer than the snapping distance. An edge that
// snapped stops moving; the opposite edge, when it moved too (a drag, not a resize), follows it so
// that the size stays.
void _snap_edge(LONG *edge, int *moving, LONG *opposite, int *opposite_moving, LONG target, int distance)
{
    // An edge at rest must not be pulled, or a resize of one side would shift the other side as
    // well.
    if (!*moving) return;
    LONG d = target - *edge;
    // The distance is exclusive: with distance 10, an edge at 8 is pulled to a target at 0 (d is
    // -8), while an edge at 10 stays. An edge exactly on the target also returns here and keeps
    // its moving flag.
    if (!d || (d < 0 ? -d : d) >= distance) return;
    *edge += d;
    *moving = 0;
    // Both flags end up cleared after a drag has snapped, so later calls for this axis change
    // nothing more.
    if (*opposite_moving) {
        *opposite += d;
        *opposite_moving = 0;
    }
}

// The two edges of one axis against the two edges of an area, in the order: low to low, high to
// high, low to high, high to low.
void _snap_pair(LONG *low, int *low_moving, LONG *high, int *high_moving, LONG area_low, LONG area_high,
                int distance)
{
    // The order sets the priority, not the nearest distance. With an area of 0 to 1000, distance
    // 10 and a window dragged to 5..998, the low edge goes to 0 and takes the high edge along to
    // 993; the high edge was only 2 away from 1000 but no longer moves. When only the high edge is
    // being resized, just the second and fourth calls can act.
    _snap_edge(low, low_moving, high, high_moving, area_low, distance);
    _snap_edge(high, high_moving, low, low_moving, area_high, distance);
    _snap_edge(low, low_moving, high, high_moving, area_high, distance);
    _snap_edge(high, high_moving, low, low_moving, area_low, distance);
}

// Takes the menu bar, caption and sizing border off together, or puts them back. Windows caches
// frame metrics, so both callers follow up with a SetWindowPos that carries SWP_FRAMECHANGED.
void _toggle_fullscreen_frame(ui_window *window, int on)
{
    if (on) {
        // SetMenu with null only detaches the menu and does not destroy it; window->menu keeps the
        // handle for reattaching later.
        SetMenu(window->hwnd, nullptr);
        os_window_change_style(window->hwnd, WS_CAPTION | WS_THICKFRAME, 0);
    } else {
        SetMenu(window->hwnd, window->menu);
        os_window_change_style(window->hwnd, WS_CAPTION | WS_THICKFRAME, WS_CAPTION | WS_THICKFRAME);
    }
}

// Returns to the rectangle that ui_apply_window_state stored in saved_rect on entering full
// screen, so it may be called only while that rectangle is valid, that is, with fullscreen set.
void _leave_fullscreen(ui_window *window)
{
    // The flag goes first because SetWindowPos delivers its size messages before it returns, and
    // ui_layout records window_rect only while fullscreen is off.
    window->fullscreen = 0;
    _toggle_fullscreen_frame(window, 0);
    const RECT &r = window->saved_rect;
    SetWindowPos(window->hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_FRAMECHANGED | SWP_NOZORDER | SWP_NOACTIVATE);
}

void _on_activate(ui_window *window, WPARAM wparam, LPARAM lparam)
{
    HWND focus = GetFocus();
    debug_printf("WM_ACTIVATE %p %p, lastfocus %p, current focus %p\n", (void *)wparam, (void *)lparam,
                 (void *)window->last_focus, (void *)focus);
    // Losing activation needs no work beyond the trace; list order and focus are touched only when
    // the window becomes active.
    if (LOWORD(wparam) == WA_INACTIVE) return;
    // While a switch between windows is under way, the activated window is only noted as the
    // current choice and the list keeps its order. Otherwise the window moves to the front, which
    // keeps the list in order of last activation. A closed window was already unlinked by ui_close
    // and must not be put back into the list here.
    if (ui_get_switch_window()) {
        ui_set_switch_window(window);
    } else if (!window->closed) {
        ui_window_list_unlink(window);
        ui_window_list_push_front(window);
    }
    if (focus_search_on_activate) {
        // Focus that already sits somewhere inside the window is left alone, and so is the
        // selection in the search edit.
        if (!os_window_is_descendant(window->hwnd, focus)) {
            ui_select_edit_text(window, select_search_on_focus_mode);
            SetFocus(window->search_edit);
        }
    } else {
        SetFocus(window->last_focus ? window->last_focus : window->search_edit);
    }
}

void _on_timer(ui_window *window, UINT_PTR id)
{
    // A window timer repeats until it is killed, so killing it first makes each of these fire once
    // per start.
    KillTimer(window->hwnd, id);
    switch (id) {
    case UI_TIMER_QUERYING:
        // The text appears only if the flag is still set when the timer fires. Clearing the flag
        // afterwards gives at most one message per wait.
        if (window->querying) {
            ui_status_set_text_now(window, "%s", ui_text(1168));
            window->querying = 0;
        }
        break;
    case UI_TIMER_SORTING:
        if (window->sorting) {
            ui_status_set_text_now(window, "%s", ui_text(61));
            window->sorting = 0;
        }
        break;
    case UI_TIMER_STATUS:
        mem_free(window->temp_status_text);
        // The pointer is cleared before the refresh so that ui_update_status_text cannot meet the
        // freed text.
        window->temp_status_text = nullptr;
        ui_update_status_text(window);
        break;
    }
}

// Handles a change of clipboard content for a member of the viewer chain. The message is passed to
// the next viewer first, then the pending cut is dropped and the ghosted rows are restored.
// Outside the chain nothing is changed.
void _on_draw_clipboard(ui_window *window, WPARAM wparam, LPARAM lparam)
{
    debug_color_printf(0xFFFFFFFF, "WM_DRAWCLIPBOARD %d %d %d\n", window->draw_clipboard_busy,
                       window->in_viewer_chain, window->cut_pending);
    // SendMessageW can lead back into this procedure before it returns, for instance when the
    // chain has become a loop. The busy flag ends such a round instead of letting it recurse
    // without limit.
    if (window->draw_clipboard_busy) return;
    window->draw_clipboard_busy = 1;
    if (window->in_viewer_chain) {
        if (window->next_viewer) SendMessageW(window->next_viewer, WM_DRAWCLIPBOARD, wparam, lparam);
        window->cut_pending = 0;
        listview_clear_ghosts(window);
    }
    window->draw_clipboard_busy = 0;
}

// Keeps the viewer chain linked when a member leaves: wparam is the window leaving and lparam the
// one after it. In a chain A, B, C where B leaves, A finds that B is its next viewer and takes C
// instead. If another window leaves, the message is handed on so that its predecessor can do the
// same. The busy flag stops re-entry as in _on_draw_clipboard.
void _on_change_chain(ui_window *window, WPARAM wparam, LPARAM lparam)
{
    debug_printf("WM_CHANGECBCHAIN %d %d %p %p\n", window->chain_change_busy, window->in_viewer_chain,
                 (void *)wparam, (void *)lparam);
    if (window->chain_change_busy) return;
    window->chain_change_busy = 1;
    if (window->in_viewer_chain) {
        if ((HWND)wparam == window->next_viewer) {
            window->next_viewer = (HWND)lparam;
        } else if (window->next_viewer) {
            SendMessageW(window->next_viewer, WM_CHANGECBCHAIN, wparam, lparam);
        }
    }
    window->chain_change_busy = 0;
}

// Runs its own message loop until the drag ends, so the caller's WM_LBUTTONDOWN is not finished
// before then. Other messages of the thread are still fetched here and handed to
// preview_splitter_drag_message, which ends the loop by returning zero.
void _drag_splitter(ui_window *window, int press_x)
{
    SetCapture(window->hwnd);
    // Distance from the splitter's left edge to the point that was grabbed: a press at 305 on a
    // splitter at 300 gives 5. Passing it along lets the splitter keep its place under the pointer
    // instead of jumping to it.
    int offset = press_x - window->splitter_x;
    MSG msg;
    for (;;) {
        // Capture can be taken away from outside, by another window for example; the drag then has
        // to end, since the button release might never arrive here.
        if (GetCapture() != window->hwnd) break;
        // The message is only looked at first, so that a WM_QUIT can be recognised below and left
        // in the queue for the outer loop to find. An empty queue sleeps in WaitMessage rather
        // than spinning.
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            WaitMessage();
            continue;
        }
        if (msg.message == WM_QUIT) break;
        if (!GetMessageW(&msg, nullptr, 0, 0)) break;
        if (!preview_splitter_drag_message(window, &msg, offset)) break;
    }
    ReleaseCapture();
}

}  // namespace

// Fills just the invalid part with a system colour; color is a COLOR_ index, not an RGB value. The
// brush belongs to the system and must not be deleted. BeginPaint also validates the region,
// without which WM_PAINT would keep coming.
void ui_paint_fill(HWND hwnd, int color)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    FillRect(dc, &ps.rcPaint, GetSysColorBrush(color));
    EndPaint(hwnd, &ps);
}

// Answers UI_WM_STATE_QUERY. With ipc off every query gives 0, which is also the answer for an
// unknown number and for a setting that is off, so a caller cannot tell these apart.
LRESULT ui_state_query(ui_window *window, WPARAM which)
{
    if (!ipc) return 0;
    // WPARAM is unsigned, so the upper bound alone keeps the index inside the four parts.
    if (which < 4) return VERSION_PARTS[which];
    switch (which) {
    case 500: return window->match_case;
    case 501: return window->match_whole_word;
    case 502: return window->match_path;
    case 503: return window->match_diacritics;
    case 504: return window->match_regex;
    // The filter, preview and status bar answers come from whether the child exists, as no
    // separate flag is read for them.
    case 505: return window->filter_combo != nullptr;
    case 506: return window->preview != nullptr;
    case 507: return window->status_bar != nullptr;
    case 508: return window->view == 0;
    case 509: return window->thumbnail_size;
    case 510:
        return (LRESULT)ipc_get_ipc_sort(sort_id_from_column(window->sort_column, window->sort_ascending));
    case 511: return window->ontop;
    case 512: return _builtin_filter_answer(window);
    case 513: return _filter_index_answer(window);
    default: return 0;
    }
}

// Places the children from the outside in: toolbar at the top, status bar at the bottom, then list
// and preview pane share what is left. The heights of both bars must be known before the list is
// placed. It runs on every WM_SIZE and must also be called after a bar is shown or hidden.
void ui_layout(ui_window *window)
{
    HWND hwnd = window->hwnd;
    int changed = 0;
    // Only the normal state is recorded. A maximized, minimized or full-screen rectangle would
    // otherwise replace the one the window should return to.
    if (!ui_is_maximized(window) && !IsIconic(hwnd) && !window->fullscreen) {
        RECT r;
        GetWindowRect(hwnd, &r);
        if (!EqualRect(&r, &window->window_rect)) {
            window->window_rect = r;
            changed = 1;
        }
    }
    maximized = (int8_t)ui_is_maximized(window);
    RECT client;
    GetClientRect(hwnd, &client);
    int width = client.right;
    int top = ui_toolbar_get_height(window);
    SetWindowPos(window->toolbar, nullptr, 0, 0, width, top, SWP_NOZORDER | SWP_NOACTIVATE);
    int bottom = client.bottom;
    if (window->status_bar) {
        RECT sr;
        GetWindowRect(window->status_bar, &sr);
        int old_width = sr.right - sr.left;
        // A status bar control works out its own place and height from the parent on WM_SIZE and
        // ignores the parameters. That is why its rectangle is read again afterwards, before its
        // height is subtracted.
        SendMessageW(window->status_bar, WM_SIZE, 0, 0);
        ui_update_status_bar_panes(window);
        GetWindowRect(window->status_bar, &sr);
        // The bar keeps its pixels when it moves: at a new width its size grip and last pane
        // would stay at the old right edge too.
        if (sr.right - sr.left != old_width) InvalidateRect(window->status_bar, nullptr, TRUE);
        bottom -= sr.bottom - sr.top;
    }
    int list_x = 0, list_width = width;
    if (window->preview) {
        preview_clamp_splitter(window);
        int s = window->splitter_x, g = _splitter_width();
        int pane_x, pane_width;
        // The pane lies after the list when the text direction and the window's direction agree,
        // and before it otherwise. With width 1000, splitter at 700 and a gap of 6, the list gets
        // 0 to 700 and the pane 706 to 1000 (294 wide); in the other case the pane gets 0 to 700
        // and the list starts at 706.
        if ((ui_text_rtl != 0) == (window->rtl != 0)) {
            list_width = s;
            pane_x = s + g;
            pane_width = width - s - g;
        } else {
            // The pane comes first: it ends at the splitter.
            pane_x = 0;
            pane_width = s;
            list_x = s + g;
            list_width = width - s - g;
        }
        preview_pane_place(window, pane_x, top, pane_width, bottom - top);
        if (preview_get_width(window) > g) preview_pane_update(window);
    }
    // In a very low window the bars can take more than the client height; the list then gets
    // height 0 instead of a negative one.
    if (bottom < top) bottom = top;
    // SetWindowPos sends the list its size message before returning, and the flag marks that
    // message as coming from this layout.
    window->in_layout = 1;
    SetWindowPos(window->list, nullptr, list_x, top, list_width, bottom - top, SWP_NOZORDER | SWP_NOACTIVATE);
    window->in_layout = 0;
    // Columns are fitted either by the setting or when Ctrl is held while the normal rectangle
    // really changed; a layout for some other reason does not refit them because of the key.
    if ((changed && os_key_is_down(VK_CONTROL)) || auto_column_widths) {
        ui_size_columns_to_list(window);
    } else {
        // While the source is busy the list is invalidated once and the flag stops further layouts
        // from repeating it.
        if (result_source_is_busy(window) && !window->layout_repaint_deferred) {
            window->layout_repaint_deferred = 1;
            listview_invalidate(window);
        }
        listview_update_scrollbars(window);
    }
    // The list's own size handling stood aside while it was moved: the header follows its width
    // here, or its old width would leave the top of the list unpainted.
    listview_position_header(window);
    // The shared position and size come from the recorded normal rectangle, so they keep those
    // values while the window is maximized or full screen.
    const RECT &r = window->window_rect;
    window_x = r.left;
    window_y = r.top;
    window_wide = r.right - r.left;
    window_high = r.bottom - r.top;
}

// Creates or destroys the filter combo box. A request that matches the present state returns early
// without a new layout, and a failed creation leaves filter_combo null so that a later call can
// try again.
void ui_show_filters_bar(ui_window *window, int on)
{
    if (on && !window->filter_combo) {
        DWORD ex = WS_EX_CLIENTEDGE | (ui_text_rtl ? WS_EX_LAYOUTRTL : 0);
        window->filter_combo = os_create_window(
            ex, "ComboBox", "",
            WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_VSCROLL | CBS_DROPDOWNLIST | CBS_AUTOHSCROLL, 0, 0,
            0, 121, window->toolbar, (HMENU)(INT_PTR)UI_ID_FILTER_COMBO, os_instance, nullptr);
        if (!window->filter_combo) return;
        window->filter_font = ui_create_setting_font(CONFIG_FONT_SEARCH_EDIT);
        // The default font is only borrowed when no font of its own could be made. It is not
        // stored in filter_font, so hiding the bar does not delete it.
        SendMessageW(window->filter_combo, WM_SETFONT,
                     (WPARAM)(window->filter_font ? window->filter_font : os_default_font), 0);
        ui_update_filter_combo(window, 0);
    } else if (!on && window->filter_combo) {
        // The control goes before its font, because it may still use the font until it is
        // destroyed.
        DestroyWindow(window->filter_combo);
        window->filter_combo = nullptr;
        if (window->filter_font) DeleteObject(window->filter_font);
        window->filter_font = nullptr;
    } else {
        return;
    }
    ui_toolbar_layout(window);
    InvalidateRect(window->toolbar, nullptr, TRUE);
}

// Works like ui_show_filters_bar, but ends in a full ui_layout because the bar takes height away
// from the list and the preview pane.
void ui_show_status_bar(ui_window *window, int on)
{
    if (on && !window->status_bar) {
        window->status_bar =
            os_create_window(ui_text_rtl ? WS_EX_LAYOUTRTL : 0, STATUSCLASSNAMEA, "",
                             WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | SBARS_SIZEGRIP, 0, 0,
                             0, 0, window->hwnd, (HMENU)(INT_PTR)UI_ID_STATUS_BAR, os_instance, nullptr);
        if (!window->status_bar) return;
        window->status_bar_font = ui_create_setting_font(CONFIG_FONT_STATUS_BAR);
        HFONT font = window->status_bar_font ? window->status_bar_font : os_default_font;
        SendMessageW(window->status_bar, WM_SETFONT, (WPARAM)font, 0);
        // The minimum height is the font height plus a margin that follows the vertical DPI: 4
        // pixels at 96 DPI, 6 at 144 DPI.
        SendMessageW(window->status_bar, SB_SETMINHEIGHT,
                     (WPARAM)(os_font_get_height(window->status_bar, font) + os_dpi_y / 24), 0);
        if (show_size_in_statusbar) ui_status_fetch_total_size(window);
        ui_update_status_bar_panes(window);
        ui_update_status_text(window);
    } else if (!on && window->status_bar) {
        DestroyWindow(window->status_bar);
        window->status_bar = nullptr;
        if (window->status_bar_font) DeleteObject(window->status_bar_font);
        window->status_bar_font = nullptr;
    } else {
        return;
    }
    ui_layout(window);
}

// Brings the window from any mix of states to the wanted one. A change of full screen or maximized
// goes through the normal state first; if only the minimized state differs, a single ShowWindow is
// enough, and if nothing differs nothing is done.
void ui_apply_window_state(ui_window *window, int fullscreen_wanted, int maximized_wanted,
                           int minimized_wanted)
{
    HWND hwnd = window->hwnd;
    int is_max = ui_is_maximized(window);
    int is_min = IsIconic(hwnd) ? 1 : 0;
    // Callers may pass any non-zero value; reducing it to 0 or 1 makes the comparisons below
    // meaningful, as 2 and 1 would otherwise count as a change.
    fullscreen_wanted = fullscreen_wanted ? 1 : 0;
    maximized_wanted = maximized_wanted ? 1 : 0;
    minimized_wanted = minimized_wanted ? 1 : 0;
    if (fullscreen_wanted != (window->fullscreen ? 1 : 0) || maximized_wanted != is_max) {
        // Returning to normal first matters for GetWindowRect below: saved_rect must hold the
        // normal rectangle, not the maximized or minimized one.
        ShowWindow(hwnd, SW_SHOWNORMAL);
        if (fullscreen_wanted) {
            UINT frame = 0;
            // If the window already is in full screen, its rectangle covers the monitor and must
            // not overwrite saved_rect.
            if (!window->fullscreen) {
                GetWindowRect(hwnd, &window->saved_rect);
                // Set before the frame comes off and the window grows, so that a layout caused by
                // either does not record the full-screen size in window_rect.
                window->fullscreen = 1;
                _toggle_fullscreen_frame(window, 1);
                frame = SWP_FRAMECHANGED;
            }
            RECT area;
            HMONITOR monitor = os_monitor_from_window(hwnd);
            MONITORINFO info = {};
            info.cbSize = sizeof(info);
            if (monitor && os_GetMonitorInfoW(monitor, &info)) {
                // rcMonitor covers the whole monitor including the taskbar, unlike the work area
                // used for snapping. Without monitor information the primary screen's size at the
                // origin is used.
                area = info.rcMonitor;
            } else {
                area = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
            }
            SetWindowPos(hwnd, nullptr, area.left, area.top, area.right - area.left, area.bottom - area.top,
                         SWP_NOZORDER | SWP_NOACTIVATE | frame);
            window->saved_maximized = maximized_wanted;
        } else {
            if (window->fullscreen) {
                _leave_fullscreen(window);
            } else {
                SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                             SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            }
            if (maximized_wanted) ShowWindow(hwnd, SW_SHOWMAXIMIZED);
        }
        // Minimizing comes last, after the size and the maximized state are settled, so that those
        // are what a later restore finds.
        ShowWindow(hwnd, minimized_wanted ? SW_SHOWMINIMIZED : SW_SHOW);
    } else if (minimized_wanted != is_min) {
        ShowWindow(hwnd, minimized_wanted ? SW_MINIMIZE : SW_RESTORE);
    }
}

// Mode 1 is topmost at all times, mode 2 only while the search text is not empty, and other values
// are not topmost. Mode 2 therefore needs this call again whenever the search changes between
// empty and not empty.
void ui_apply_ontop(ui_window *window)
{
    int on = window->ontop == 1 || (window->ontop == 2 && window->search && *window->search);
    os_window_set_topmost(window->hwnd, on);
}

// Changes a proposed position before Windows applies it. It works out which edges would move, lets
// each of them snap to the work areas, and writes the result back to pos. It runs on every
// WM_WINDOWPOSCHANGING, so moves made by SetWindowPos pass through it as well as drags with the
// mouse.
void ui_snap_window_pos(ui_window *window, WINDOWPOS *pos)
{
    int shift = os_key_is_down(VK_SHIFT);
    // Shift inverts the setting: it turns snapping off when snap is on, and on when snap is off. A
    // distance of zero or less disables both.
    if (!(snaplen > 0 && ((snap != 0) != (shift != 0)))) return;
    if (pos->flags & SWP_NOMOVE && pos->flags & SWP_NOSIZE) return;
    RECT cur;
    GetWindowRect(window->hwnd, &cur);
    RECT r = cur;
    // The coordinates in pos count only if their flag is absent, so the proposal starts from the
    // current rectangle and takes over just the valid parts.
    if (!(pos->flags & SWP_NOMOVE)) OffsetRect(&r, pos->x - cur.left, pos->y - cur.top);
    if (!(pos->flags & SWP_NOSIZE)) {
        r.right = r.left + pos->cx;
        r.bottom = r.top + pos->cy;
    }
    // Comparing edges tells a drag from a resize. Moving 100..500 to 110..510 marks both edges,
    // while widening it to 100..520 marks only the right one and leaves the left edge fixed.
    int move_left = r.left != cur.left, move_top = r.top != cur.top;
    int move_right = r.right != cur.right, move_bottom = r.bottom != cur.bottom;
    work_areas areas = {};
    // If enumeration fails or no monitor could be read, the primary work area stands in as the
    // only one.
    if (!os_enum_display_monitors(nullptr, nullptr, _collect_work_area, (LPARAM)&areas) || !areas.count) {
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &areas.rects[0], 0);
        areas.count = 1;
    }
    int n = snaplen;
    for (int i = 0; i < areas.count; i++) {
        const RECT &a = areas.rects[i];
        // An area takes part on one axis only if the window reaches within n pixels of it on the
        // other; the top edge does not snap to a monitor lying far to the side. The moving flags
        // carry over from area to area, so an edge that snapped to one is not moved again by the
        // next.
        if (r.right > a.left - n && r.left < a.right + n) {
            _snap_pair(&r.top, &move_top, &r.bottom, &move_bottom, a.top, a.bottom, n);
        }
        if (r.bottom > a.top - n && r.top < a.bottom + n) {
            _snap_pair(&r.left, &move_left, &r.right, &move_right, a.left, a.right, n);
        }
    }
    pos->x = r.left;
    pos->y = r.top;
    pos->cx = r.right - r.left;
    pos->cy = r.bottom - r.top;
}

// Handles notifications from the tooltip and the status bar; anything else is answered with 0.
LRESULT ui_on_notify(ui_window *window, NMHDR *header)
{
    if (window->tooltip && header->hwndFrom == window->tooltip) {
        if (header->code == TTN_POP) {
            debug_printf("TTN_POP\n");
        } else if (header->code == TTN_SHOW && window->tooltip_placed) {
            RECT r = {0, 0, 256, 256};
            // With FALSE the message turns a window rectangle into its text rectangle, so r.left
            // and r.top become the tooltip's inner margins. For margins of 3 and 2 the window is
            // placed 3 pixels to the left and 2 above the wanted point, which puts the text itself
            // on it. In a mirrored window x runs the other way, hence the opposite sign.
            SendMessageW(window->tooltip, TTM_ADJUSTRECT, FALSE, (LPARAM)&r);
            POINT p = {window->tooltip_x + (window->rtl ? r.left : -r.left), window->tooltip_y - r.top};
            ClientToScreen(window->list, &p);
            SetWindowPos(window->tooltip, HWND_TOPMOST, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
            debug_printf("TTN_SHOW %d %d - %d %d\n", window->tooltip_x, window->tooltip_y, p.x, p.y);
            // A non-zero answer to TTN_SHOW tells the control that the position is already set;
            // otherwise it would move the tooltip to its own default place.
            return 1;
        }
        return 0;
    }
    if (header->idFrom == UI_ID_STATUS_BAR && (header->code == NM_RCLICK || header->code == NM_DBLCLK)) {
        return ui_status_bar_click(window, header);
    }
    return 0;
}

// Cases that return have dealt with the message completely; those that break still go to
// DefWindowProcW at the end. Changing one into the other changes what Windows itself does with the
// message.
LRESULT CALLBACK ui_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    ui_window *window = (ui_window *)os_window_get_user_data(hwnd);
    // Messages already arrive while the window is being created, before its user data is set, and
    // these get the default handling.
    if (!window) return DefWindowProcW(hwnd, message, wparam, lparam);
    switch (message) {
    case WM_MOVE: ui_track_window_rect(window); break;
    case WM_SIZE: ui_layout(window); break;
    case WM_ACTIVATE: _on_activate(window, wparam, lparam); return 0;
    case WM_SETFOCUS: SetFocus(window->last_focus ? window->last_focus : window->search_edit); return 0;
    case WM_PAINT:
        // With a preview pane the gap between the children has to be painted here: a face-coloured
        // band at splitter_x with a one-pixel line on each side. Without an active theme the lines
        // have the band's own colour and do not show.
        if (window->preview) {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            RECT client;
            GetClientRect(hwnd, &client);
            int s = window->splitter_x, g = _splitter_width();
            RECT band = {s, client.top, s + g, client.bottom};
            FillRect(dc, &band, GetSysColorBrush(COLOR_BTNFACE));
            HBRUSH edge =
                GetSysColorBrush(os_IsAppThemed() && os_IsThemeActive() ? COLOR_BTNSHADOW : COLOR_BTNFACE);
            RECT left = {s, client.top, s + 1, client.bottom},
                 right = {s + g - 1, client.top, s + g, client.bottom};
            FillRect(dc, &left, edge);
            FillRect(dc, &right, edge);
            EndPaint(hwnd, &ps);
            return 0;
        }
        break;
    case WM_CLOSE: ui_close(window); return 0;
    case WM_SETTINGCHANGE: {
        debug_printf("setting changed %p %p\n", (void *)wparam, (void *)lparam);
        if (wparam == SPI_SETICONTITLELOGFONT) ui_update_fonts(window);
        // The old value is kept before the caches are reset to -1, which means unknown. The
        // results are refreshed only if the old value was known and the newly read one differs.
        int icons_only = window->icons_only_cache;
        window->one_click_cache = window->underline_cache = window->icons_only_cache = -1;
        if (icons_only != -1 && icons_only != listview_is_icons_only(window)) {
            result_source_refresh(window);
        }
        window->preview_refresh = 0;
        if (wparam == 0) RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
        break;
    }
    case WM_TIMECHANGE:
        debug_printf("time changed %d\n", 0);
        listview_invalidate(window);
        break;
    case WM_SETCURSOR:
        if ((HWND)wparam == hwnd && LOWORD(lparam) == HTCLIENT && window->splitter_hot) {
            SetCursor(LoadCursor(nullptr, IDC_SIZEWE));
            return 1;
        }
        break;
    // A non-zero answer says that the background needs no erasing, so Windows does not clear it
    // before painting.
    case WM_ERASEBKGND: return 1;
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_MENUCHAR:
    case WM_NEXTMENU: {
        LRESULT result;
        // An open context menu gets the menu messages first, since its items may be drawn and
        // measured by their own handler. Only what it declines goes on to the handling here.
        if (ui_context_menu_handle_message(window, message, wparam, lparam, &result)) return result;
        break;
    }
    case WM_WINDOWPOSCHANGING: ui_snap_window_pos(window, (WINDOWPOS *)lparam); break;
    case WM_NOTIFY: return ui_on_notify(window, (NMHDR *)lparam);
    case WM_CONTEXTMENU: {
        POINT p = {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        RECT client;
        GetClientRect(hwnd, &client);
        POINT cp = p;
        ScreenToClient(hwnd, &cp);
        // (-1, -1) comes from the keyboard.
        if ((p.x == -1 && p.y == -1) || PtInRect(&client, cp)) {
            ui_menu_show_bars_popup(window, p.x, p.y);
            return 0;
        }
        break;
    }
    case WM_NCHITTEST: {
        POINT p = {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        ScreenToClient(hwnd, &p);
        // Only the hover state is noted; the hit code still comes from the default handling.
        // WM_SETCURSOR reads the flag afterwards to choose the resize cursor.
        window->splitter_hot = preview_splitter_hit_test(window, p.x);
        break;
    }
    case WM_COMMAND: {
        // Menus and accelerators send the id in the low word; other programs may send it in the high one.
        command_id id = command_id(LOWORD(wparam) ? LOWORD(wparam) : HIWORD(wparam));
        if (ui_command(window, id)) return 0;
        break;
    }
    case WM_SYSCOMMAND:
        debug_printf("SYSCOMMAND %p %p\n", (void *)wparam, (void *)lparam);
        // The low four bits of a system command are used by Windows itself and have to be masked
        // off before comparing. A window that goes to the tray, or has no taskbar button, is
        // hidden instead of minimized.
        if ((wparam & 0xFFF0) == SC_MINIMIZE && (minimize_to_tray || !show_in_taskbar)) {
            ShowWindow(hwnd, SW_HIDE);
            return 0;
        }
        if ((wparam & 0xFFF0) == SC_MAXIMIZE) {
            if (IsZoomed(hwnd) && !window->fullscreen) {
                if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
                return 0;
            }
            ShowWindow(hwnd, SW_SHOWNORMAL);
            // Full screen is undone before maximizing, so the frame is back and the normal
            // rectangle is the saved one when the window is later restored.
            if (window->fullscreen) _leave_fullscreen(window);
            ShowWindow(hwnd, SW_SHOWMAXIMIZED);
            ShowWindow(hwnd, SW_SHOW);
            return 0;
        }
        break;
    case WM_TIMER: _on_timer(window, wparam); return 0;
    case WM_INITMENUPOPUP: {
        LRESULT result;
        if (ui_context_menu_handle_message(window, message, wparam, lparam, &result)) return result;
        ui_init_menu_popup(window, (HMENU)wparam, LOWORD(lparam));
        return 0;
    }
    case WM_MENUSELECT: {
        LRESULT result;
        if (ui_context_menu_handle_message(window, message, wparam, lparam, &result)) return result;
        ui_on_menu_select(window, LOWORD(wparam), HIWORD(wparam), (HMENU)lparam);
        return 0;
    }
    case WM_MOUSEMOVE:
        if (!window->mouse_tracking) {
            TRACKMOUSEEVENT track = {sizeof(track), TME_LEAVE, hwnd, 0};
            // Tracking ends with each WM_MOUSELEAVE, which clears the flag so that the next move
            // asks again. The flag is set only on success, so a failed request is repeated on the
            // next move.
            if (TrackMouseEvent(&track)) window->mouse_tracking = 1;
        }
        break;
    case WM_MOUSELEAVE:
        window->splitter_hot = 0;
        window->mouse_tracking = 0;
        break;
    case WM_LBUTTONDOWN:
        if (preview_splitter_hit_test(window, GET_X_LPARAM(lparam)))
            _drag_splitter(window, GET_X_LPARAM(lparam));
        break;
    case WM_MOUSEWHEEL:
        if (ui_on_mouse_wheel(window, GET_KEYSTATE_WPARAM(wparam), GET_WHEEL_DELTA_WPARAM(wparam))) return 0;
        break;
    case WM_MOUSEHWHEEL:
        if (ui_on_horizontal_wheel(window, GET_KEYSTATE_WPARAM(wparam), GET_WHEEL_DELTA_WPARAM(wparam)))
            return 0;
        break;
    case WM_DRAWCLIPBOARD: _on_draw_clipboard(window, wparam, lparam); return 0;
    case WM_CHANGECBCHAIN: _on_change_chain(window, wparam, lparam); return 0;
    case UI_WM_STATE_QUERY: return ui_state_query(window, wparam);
    case UI_WM_SELECTED_STATUS:
        if (show_selected_item_in_statusbar) ui_update_status_text(window);
        return 0;
    case UI_WM_PANE_TEXTS: ui_status_flush_pane_texts(window); return 0;
    case UI_WM_READING_ORDER: ui_set_reading_direction(window, (int)wparam, (int)lparam); return 0;
    case UI_WM_CTP_REQUERY:
        // A new sort, or rows scrolled into view that the server has not sent: both ask again.
        if (window->ctp_requery || window->list_rows_requested) {
            // Both flags are cleared before the call, so a request raised during it is kept for
            // the next message. Further messages that were queued for the same request find the
            // flags clear and do nothing.
            window->ctp_requery = 0;
            window->list_rows_requested = 0;
            result_source_ctp_requery(window);
        }
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Saves the settings and hides the window, but does not destroy it. Unless hide_on_close is set,
// the window moves from the open list to the closed list; with that setting it stays in the open
// list, hidden.
void ui_close(ui_window *window)
{
    debug_printf("ui_close\n");
    ui_save_settings(window);
    ShowWindow(window->hwnd, SW_HIDE);
    // The closed flag keeps a second close from unlinking the window and pushing it onto the
    // closed list again.
    if (!hide_on_close && !window->closed) {
        window->closed = 1;
        ui_window_list_unlink(window);
        ui_closed_list_push(window);
    }
    // The list is checked only after the unlinking above, so closing the last open window ends the
    // program unless it runs in the background. A window hidden by hide_on_close is still in the
    // list and keeps the program going; history and configuration are then saved here.
    if (!run_in_background && !ui_get_window_list_head()) {
        ui_hooks.exit();
    } else {
        search_history_save();
        config_save(0);
    }
}

// Returns 1 if a window was closed. It returns 0 if there is no foreground window, if it belongs
// to something else, or if it is disabled, as an owner is while a modal dialog is open.
int ui_close_foreground_window()
{
    HWND foreground = GetForegroundWindow();
    if (!foreground || !IsWindowEnabled(foreground)) return 0;
    ui_window *window = ui_window_from_hwnd(foreground);
    if (!window) return 0;
    ui_close(window);
    return 1;
}

namespace {

// Carries the result out of the enumeration; found stays null if the walk ends without one of the
// listed windows.
struct top_search {
    ui_window *found;
};

}  // namespace

// Walks the z-order from the top. Hidden windows keep their place in it, so they are passed
// over like another program's topmost windows: a window closed to hide it, or one of another
// program that is not shown, would otherwise end the walk.
BOOL CALLBACK ui_find_top_window_proc(HWND hwnd, LPARAM data)
{
    top_search *search = (top_search *)data;
    if (!IsWindowVisible(hwnd)) return TRUE;
    for (ui_window *w = ui_get_window_list_head(); w; w = w->next) {
        if (w->hwnd == hwnd) {
            search->found = w;
            return FALSE;
        }
    }
    // Another program's topmost window may lie above without counting as being in front. The first
    // visible window that is neither listed nor topmost ends the walk with nothing found.
    if (GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) return TRUE;
    return FALSE;
}

// Closes the highest visible window of the open list, but only if no ordinary visible window of
// another program lies above it. Returns 1 if one was closed.
int ui_close_top_window()
{
    top_search search = {};
    // EnumWindows also returns FALSE when the callback stops it early, so its result says nothing
    // here and only found is tested.
    EnumWindows(ui_find_top_window_proc, (LPARAM)&search);
    if (!search.found) return 0;
    ui_close(search.found);
    return 1;
}
