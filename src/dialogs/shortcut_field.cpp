/*
 * Turns a key press into a stored shortcut and keeps other input from reaching the field.
 * shortcut_field_translate gathers the modifiers and the input-method key, lets
 * shortcut_field_capture decide, and updates the field and the caller's values together once the
 * key is accepted. The functions keep no state between calls.
 */
#include "dialogs/shortcut_field.h"

#include "os/os_control.h"
#include "os/os_init.h"
#include "os/os_menu.h"

int shortcut_field_capture(int virtual_key, int modifiers, int ime_key, int *out_modifiers, int *out_key)
{
    int key = virtual_key;
    switch (virtual_key) {
    case VK_BACK:
    case VK_DELETE:
        // With a modifier held these are ordinary keys: Ctrl+Delete is stored, while Delete alone
        // becomes key 0.
        if (!modifiers) key = 0;
        break;
    case VK_TAB:
    case VK_RETURN:
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_ESCAPE:
    case VK_LWIN:
    case VK_RWIN: return 0;
    case VK_PROCESSKEY:
        // Without a real key from the input method, the shortcut the user had stays: 229 itself
        // would never match a key press, and 0 would clear it as if Backspace was pressed.
        if (ime_key == 0 || ime_key == VK_PROCESSKEY) return 0;
        key = ime_key;
        break;
    }
    *out_modifiers = key ? modifiers : 0;
    *out_key = key;
    return 1;
}

int shortcut_field_translate(const MSG *msg, HWND field, int *modifiers, int *key)
{
    if (!field || msg->hwnd != field) return 0;
    int virtual_key = int(msg->wParam);
    int ime_key = virtual_key == VK_PROCESSKEY ? int(os_ImmGetVirtualKey(msg->hwnd)) : 0;
    int new_modifiers = 0, new_key = 0;
    if (!shortcut_field_capture(virtual_key, os_get_shortcut_modifiers(), ime_key, &new_modifiers, &new_key))
        return 0;
    os_hotkey_edit_set(field, new_modifiers, new_key);
    *modifiers = new_modifiers;
    *key = new_key;
    return 1;
}

int shortcut_field_swallow(HWND field, UINT message)
{
    // Tested before the mouse range below, which contains both messages and would swallow them
    // without moving the focus.
    if (message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN) {
        SetFocus(field);
        return 1;
    }
    return (message >= WM_MOUSEFIRST && message <= 0x20D) ||
           (message >= WM_KEYFIRST && message <= WM_SYSDEADCHAR);
}

list_key shortcut_field_list_key(UINT message, WPARAM virtual_key, int modifier_state)
{
    // Windows sends Alt+Up as WM_SYSKEYDOWN but a plain Delete as WM_KEYDOWN, so both are
    // accepted.
    if (message != WM_KEYDOWN && message != WM_SYSKEYDOWN) return list_key::none;
    switch (virtual_key) {
    // The state must be exactly 4: Alt with Shift gives 4 + 2 = 6 and yields none.
    case VK_UP: return modifier_state == 4 ? list_key::up : list_key::none;
    case VK_DOWN: return modifier_state == 4 ? list_key::down : list_key::none;
    case VK_DELETE: return modifier_state == 0 ? list_key::remove : list_key::none;
    case VK_F2: return modifier_state == 0 ? list_key::edit : list_key::none;
    }
    return list_key::none;
}
