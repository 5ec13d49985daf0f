// Keys and mouse buttons of the search windows, seen before they are translated and dispatched:
// shortcuts, the focus ring, Enter, Escape, the Back and Forward buttons and the direction chord.
#include <windows.h>
#include <windowsx.h>

#include "services/bookmarks.h"
#include "services/config.h"
#include "services/config_lists.h"
#include "services/filters.h"
#include "services/search_history.h"
#include "os/os_menu.h"
#include "os/os_window.h"
#include "window/listview.h"
#include "window/listview_input.h"
#include "window/drop_target.h"
#include "window/ui_context_menu.h"
#include "window/preview.h"
#include "window/result_source.h"
#include "window/ui.h"
#include "window/ui_command.h"
#include "window/ui_edit_command.h"
#include "window/ui_focus.h"
#include "window/ui_font.h"
#include "window/ui_nav.h"
#include "window/ui_search.h"
#include "window/ui_toolbar.h"

namespace {

// Bits of a key message's lParam: the key was down before (an auto-repeat), Alt is held.
constexpr LPARAM KEY_REPEATED = 1 << 30, KEY_ALT_DOWN = 1 << 29;

// An Alt chord (Alt+Left, say) was taken as a shortcut, and Alt is still held.
bool _alt_chord_taken = false;

// The modifier mask of a binding is its low four bits, its focus context the high four.
constexpr int BINDING_MODIFIER_MASK = 0x0F;
// A modifiers value of 0x25 splits into context 2, the result list, and mask 5, Ctrl with Shift.
constexpr int BINDING_CONTEXT_SHIFT = 4;
constexpr int SHORTCUT_CTRL = 1, SHORTCUT_SHIFT = 4;
constexpr int CONTEXT_WINDOW = 0, CONTEXT_SEARCH_EDIT = 1, CONTEXT_RESULT_LIST = 2;

// Finds the search window that a message's target belongs to. A disabled window does not match, so
// while it is disabled its keys and mouse buttons pass through untouched.
ui_window *_window_of(HWND hwnd)
{
    if (!hwnd) return nullptr;
    for (ui_window *w = ui_get_window_list_head(); w; w = w->next) {
        if ((hwnd == w->hwnd || os_window_is_in_same_popup(w->hwnd, hwnd)) && IsWindowEnabled(w->hwnd))
            return w;
    }
    return nullptr;
}

// Runs the bindings of a key in one context, in list order, until a command is handled.
int _run_bindings(ui_window *window, int context, int modifiers, int key)
{
    for (config_key_binding *b = config_key_binding_head; b; b = b->next) {
        // Modifiers have to match exactly: a binding for Ctrl does not fire while Shift is held as
        // well.
        if (b->key != key || (b->modifiers & BINDING_MODIFIER_MASK) != modifiers ||
            (b->modifiers >> BINDING_CONTEXT_SHIFT) != context) {
            continue;
        }
        // A command that returns 0 does not end the search, so a later binding of the same key
        // gets its turn.
        if (ui_command(window, b->command)) return 1;
    }
    return 0;
}

enum class ring_stop : uint8_t { combo, edit, list, preview };

// Compares screen positions, so the focus ring follows the order in which the two controls appear.
int _combo_is_left(ui_window *window)
{
    RECT combo, edit;
    GetWindowRect(window->filter_combo, &combo);
    GetWindowRect(window->search_edit, &edit);
    return combo.left < edit.left;
}

// The preview never reports the focus. When none of the other stops has it either, _focus_cycle
// finds no current stop and goes to the search edit.
int _has_focus(ui_window *window, ring_stop stop, HWND focus)
{
    switch (stop) {
    case ring_stop::combo: return focus && os_window_is_descendant(window->filter_combo, focus);
    case ring_stop::edit: return focus == window->search_edit;
    case ring_stop::list: return listview_has_focus(window);
    case ring_stop::preview: return 0;
    }
    return 0;
}

void _focus_stop(ui_window *window, ring_stop stop)
{
    switch (stop) {
    case ring_stop::combo: SetFocus(window->filter_combo); break;
    case ring_stop::edit: ui_focus_search_edit(window); break;
    case ring_stop::list:
        SetFocus(window->list);
        // The list takes the keyboard focus at once, but while the source is busy, focusing a
        // result is left to the unblock queue.
        if (result_source_is_busy(window)) {
            ui_unblock_queue_add(window, UI_UNBLOCK_KEEP_FOCUS, 0, 0);
        } else {
            ui_focus_result(window, 3);
        }
        break;
    case ring_stop::preview: preview_focus(window); break;
    }
}

// Builds the ring anew on each press from what exists and what the settings allow. F6 passes tab
// as 0 and so moves only between the edit and the list; the combo and the preview are stops for
// Tab alone.
void _focus_cycle(ui_window *window, int tab, int backwards)
{
    ring_stop ring[5];
    int count = 0;
    int combo = window->filter_combo && tab && filters_tab_stop;
    int combo_left = combo && _combo_is_left(window);
    if (combo && combo_left) ring[count++] = ring_stop::combo;
    ring[count++] = ring_stop::edit;
    if (combo && !combo_left) ring[count++] = ring_stop::combo;
    ring[count++] = ring_stop::list;
    if (window->preview && window->preview_handler && tab && preview_tab_stop)
        ring[count++] = ring_stop::preview;
    HWND focus = GetFocus();
    int at = -1;
    for (int i = 0; i < count; i++) {
        if (_has_focus(window, ring[i], focus)) {
            at = i;
            break;
        }
    }
    ring_stop target = ring_stop::edit;
    // Adding count - 1 steps back without going negative: from stop 0 of 4, (0 + 3) % 4 gives 3,
    // the last stop.
    if (at >= 0) target = ring[(at + (backwards ? count - 1 : 1)) % count];
    _focus_stop(window, target);
}

// Enter in the search edit or the filter combo.
void _commit_search(ui_window *window)
{
    ui_unblock_queue_remove_kind(window, UI_UNBLOCK_FOCUS_MOST_RUN);
    // With search as you type, Enter has only the histories to record; otherwise the search itself
    // starts here. Both ways end with the focus in the result list.
    if (search_as_you_type) {
        search_history_forget_last_added();
        search_history_add(window->search ? window->search : "");
        ui_goto_history_add(window);
    } else {
        ui_search(window, 1, 1, 1, 0);
    }
    ui_focus_result_list(window);
}

// The order of the tests is the order of precedence: Escape, bindings of the focused control,
// bindings of the window, then the built-in keys, bookmarks and filters. Returning 1 consumes the
// key.
int _key_down(ui_window *window, const MSG *msg)
{
    // Each key press cancels a pending direction chord, so Ctrl+Shift+T does not switch direction
    // when the keys are let go. Auto-repeats of Ctrl or Shift set it again at the end.
    window->chord_direction = 0;
    int modifiers = os_get_shortcut_modifiers();
    int key = (int)msg->wParam;
    if (key == VK_ESCAPE && modifiers == 0 && ui_handle_escape(window)) return 1;
    if (listview_has_focus(window)) {
        if (_run_bindings(window, CONTEXT_RESULT_LIST, modifiers, key)) return 1;
    } else if (GetFocus() == window->search_edit) {
        if (_run_bindings(window, CONTEXT_SEARCH_EDIT, modifiers, key)) return 1;
    }
    if (_run_bindings(window, CONTEXT_WINDOW, modifiers, key)) return 1;
    if (ui_complete_search_command(window, modifiers, msg)) return 1;
    // This comes after the bindings, so a binding can take over Tab or F6.
    if ((key == VK_TAB || key == VK_F6) && (modifiers == 0 || modifiers == SHORTCUT_SHIFT)) {
        _focus_cycle(window, key == VK_TAB, modifiers == SHORTCUT_SHIFT);
        return 1;
    }
    if (key == VK_TAB && (modifiers == SHORTCUT_CTRL || modifiers == (SHORTCUT_CTRL | SHORTCUT_SHIFT))) {
        ui_window_switch(window, modifiers == (SHORTCUT_CTRL | SHORTCUT_SHIFT));
        return 1;
    }
    if (key == VK_RETURN) {
        if (msg->hwnd == window->search_edit) {
            // The edit is read before the command check, so that Enter acts on the text as it
            // stands now.
            ui_read_search_edit(window);
            if (ui_run_search_edit_command(window)) return 1;
        }
        if (msg->hwnd == window->search_edit ||
            (window->filter_combo && os_window_is_descendant(window->filter_combo, msg->hwnd))) {
            _commit_search(window);
            return 1;
        }
    }
    for (bookmark *b = bookmark_head; b; b = b->next) {
        // A key of 0 means that the bookmark has no shortcut.
        if (b->key && b->key == key && b->key_modifiers == modifiers) {
            ui_apply_bookmark(window, b);
            return 1;
        }
    }
    int32_t index = 0;
    // The index advances with the list, because the command takes the filter's position, counted
    // from 0.
    for (search_filter *f = filter_head; f; f = f->next, index++) {
        if (f->key && f->key == key && f->key_modifiers == modifiers) {
            ui_select_filter_command(window, index);
            return 1;
        }
    }
    // Runs when the second key of the pair goes down. Both must be on the same side: the left pair
    // gives -1, the right pair 1, and a mixed pair nothing. The key is not consumed.
    if ((key == VK_CONTROL || key == VK_SHIFT) && modifiers == (SHORTCUT_CTRL | SHORTCUT_SHIFT)) {
        if (os_key_is_down(VK_LCONTROL) && os_key_is_down(VK_LSHIFT)) {
            window->chord_direction = -1;
        } else if (os_key_is_down(VK_RCONTROL) && os_key_is_down(VK_RSHIFT)) {
            window->chord_direction = 1;
        }
    }
    return 0;
}

void _key_up(ui_window *window, int key)
{
    if (key != VK_CONTROL && key != VK_SHIFT) return;
    // The first release of Ctrl or Shift applies the chord, and clearing it below makes the second
    // release do nothing. Settings 1 to 3 are passed on as the action bits, so 3 changes both the
    // keyboard layout and the window.
    if (window->chord_direction && control_shift_action >= 1 && control_shift_action <= 3 &&
        os_keyboard_find_rtl_ltr(nullptr, nullptr)) {
        ui_set_reading_direction(window, window->chord_direction > 0 ? 1 : 0, control_shift_action);
    }
    window->chord_direction = 0;
}

}  // namespace

// Each press undoes one thing at most, in this order, and 0 leaves Escape to the rest of the key
// handling.
int ui_handle_escape(ui_window *window)
{
    if (window->list_pan) return listview_end_pan(window);
    if (window->type_ahead_length > 0) {
        listview_type_ahead_reset(window);
        return 1;
    }
    HWND capture = GetCapture();
    // Only a capture held within this window is released; one held elsewhere is left alone.
    if (capture && os_window_is_descendant(window->hwnd, capture)) {
        ReleaseCapture();
        return 1;
    }
    if (window->cut_pending) {
        if (OpenClipboard(window->hwnd)) {
            EmptyClipboard();
            CloseClipboard();
        }
        // The flag is cleared even when the clipboard could not be opened, so the next Escape
        // moves on to the steps below.
        window->cut_pending = 0;
        return 1;
    }
    // Cancelling comes before fullscreen: when there is something to cancel, the first Escape
    // stops it and a later one leaves fullscreen.
    if (result_source_cancel(window)) return 1;
    if (window->fullscreen) {
        ui_toggle_fullscreen(window);
        return 1;
    }
    return 0;
}

// Returns 1 when the message is used up, in which case the caller must neither translate nor
// dispatch it. Other kinds of message leave before the window list is walked.
int ui_translate_message(MSG *msg)
{
    UINT message = msg->message;
    if (message != WM_KEYDOWN && message != WM_SYSKEYDOWN && message != WM_KEYUP && message != WM_SYSKEYUP &&
        message != WM_XBUTTONUP) {
        return 0;
    }
    ui_window *window = _window_of(msg->hwnd);
    if (!window) return 0;
    bool alt = msg->wParam == VK_MENU || msg->wParam == VK_LMENU || msg->wParam == VK_RMENU;
    switch (message) {
    case WM_XBUTTONUP:
        if (GET_XBUTTON_WPARAM(msg->wParam) == XBUTTON1) {
            ui_go_back(window);
            return 1;
        }
        if (GET_XBUTTON_WPARAM(msg->wParam) == XBUTTON2) {
            ui_go_forward(window);
            return 1;
        }
        return 0;
    case WM_KEYUP:
    case WM_SYSKEYUP:
        // The system's default handling takes an Alt let go after it saw Alt pressed, and no key
        // since, for Alt pressed alone, and opens the menu bar. A chord taken here never reached
        // it (Windows knows of the key from the input itself; Wine does not), so the Alt that
        // ends such a chord is kept from it too.
        if (alt && _alt_chord_taken) {
            _alt_chord_taken = false;
            return 1;
        }
        if (message == WM_KEYUP) _key_up(window, (int)msg->wParam);
        return 0;
    default: {
        // The flag follows the result: Alt+Left taken as a shortcut sets it, and a fresh press of
        // Alt clears it, though Alt's auto-repeats do not. The lParam test is needed because F10
        // also arrives as WM_SYSKEYDOWN without Alt held.
        int taken = _key_down(window, msg);
        if (alt && !(msg->lParam & KEY_REPEATED))
            _alt_chord_taken = false;
        else if (taken && message == WM_SYSKEYDOWN && (msg->lParam & KEY_ALT_DOWN))
            _alt_chord_taken = true;
        return taken;
    }
    }
}
