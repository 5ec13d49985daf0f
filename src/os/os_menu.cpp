/*
 * Builds Win32 menus from UTF-8 texts and reads the modifier keys. Each text is converted to
 * UTF-16 in a temporary buffer that lives until the menu call has returned. The longest path runs
 * through os_menu_append_command: it fetches the shortcut text, cuts the caption at a tab, finds
 * or creates the submenus named in it, and appends the item to the innermost one. The registered
 * shortcut callback is the only state held here and is read without a lock.
 */
#include "os/os_menu.h"

#include "base/utf8_buf.h"
#include "base/wchar_buf.h"
#include "os/os_menu_internal.h"
#include "os/os_settings.h"

namespace {

os_shortcut_text_fn _os_shortcut_text_callback = nullptr;

}  // namespace

void os_set_shortcut_text_callback(os_shortcut_text_fn callback)
{
    _os_shortcut_text_callback = callback;
}

// Emptying the buffer first means that without a callback the caller finds length 0, which
// os_menu_append_command takes as "no shortcut".
void os_get_shortcut_text(utf8_buf *out, int command_id, int modifiers, int key)
{
    utf8_buf_empty(out);
    if (_os_shortcut_text_callback) _os_shortcut_text_callback(out, command_id, modifiers, key);
}

namespace {

// The result points into buf, so it is valid only until buf is changed or killed. A null text
// stays null and leaves buf unused.
const wchar_t *_os_menu_text(wchar_buf *buf, const char *text)
{
    if (!text) return nullptr;
    wchar_buf_copy_utf8(buf, text);
    return buf->buf;
}

}  // namespace

int os_menu_append(HMENU menu, UINT flags, UINT_PTR id, const char *text)
{
    wchar_buf wtext;
    wchar_buf_init(&wtext);
    int ok = AppendMenuW(menu, flags, id, _os_menu_text(&wtext, text)) ? 1 : 0;
    wchar_buf_kill(&wtext);
    return ok;
}

int os_menu_append_separator(HMENU menu)
{
    return AppendMenuW(menu, MF_SEPARATOR, 0, nullptr) ? 1 : 0;
}

int os_menu_insert(HMENU menu, UINT position, UINT flags, UINT_PTR id, const char *text)
{
    wchar_buf wtext;
    wchar_buf_init(&wtext);
    int ok = InsertMenuW(menu, position, flags, id, _os_menu_text(&wtext, text)) ? 1 : 0;
    wchar_buf_kill(&wtext);
    return ok;
}

namespace {

// AppendMenuW takes the submenu handle in its id parameter when MF_POPUP is set, so a popup's own
// id has to be stored in this separate step.
void _os_menu_set_id_by_position(HMENU menu, int position, UINT id)
{
    MENUITEMINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_ID;
    info.wID = id;
    SetMenuItemInfoW(menu, (UINT)position, TRUE, &info);
}

HMENU _os_menu_append_popup(HMENU menu, const wchar_t *text, UINT id)
{
    HMENU submenu = CreatePopupMenu();
    // The count before the append is the index of the new item: with three items present the popup
    // lands at position 3.
    int position = GetMenuItemCount(menu);
    AppendMenuW(menu, MF_POPUP, (UINT_PTR)submenu, text);
    _os_menu_set_id_by_position(menu, position, id);
    return submenu;
}

}  // namespace

HMENU os_menu_append_submenu(HMENU menu, const char *text, UINT id)
{
    wchar_buf wtext;
    wchar_buf_init(&wtext);
    HMENU submenu = _os_menu_append_popup(menu, _os_menu_text(&wtext, text), id);
    wchar_buf_kill(&wtext);
    return submenu;
}

void os_menu_clear(HMENU menu)
{
    // Items move up after each deletion, so position 0 is deleted until the call fails on an empty
    // menu. DeleteMenu also destroys an item's submenu, so handles kept to those become invalid.
    while (DeleteMenu(menu, 0, MF_BYPOSITION)) {
    }
}

HMENU _os_menu_find_submenu(HMENU menu, const wchar_t *text, int length)
{
    wchar_buf read;
    wchar_buf_init(&read);
    wchar_buf_grow_no_copy(&read, length + 1);
    HMENU found = nullptr;
    // Going from the end makes the last match win. The text needs no terminator, because the
    // comparison is bounded by length.
    for (int position = GetMenuItemCount(menu) - 1; position >= 0 && !found; position--) {
        // Cleared for each item so that no text of the previous one can be compared.
        read.buf[0] = 0;
        MENUITEMINFOW info = {};
        info.cbSize = sizeof(info);
        info.fMask = MIIM_STRING | MIIM_SUBMENU;
        info.dwTypeData = read.buf;
        info.cch = (UINT)length + 1;
        if (!GetMenuItemInfoW(menu, (UINT)position, TRUE, &info)) continue;
        // Only length + 1 units were read, so an item that starts with the text matches as well.
        int i = 0;
        while (i < length && read.buf[i] == text[i]) i++;
        if (i == length && read.buf[i] == 0 && info.hSubMenu) found = info.hSubMenu;
    }
    wchar_buf_kill(&read);
    return found;
}

int os_menu_append_command(HMENU menu, UINT flags, UINT id, const char *text, int modifiers, int key,
                           int folders)
{
    // A null text is passed on as it is, without a shortcut or folders.
    if (!text) return AppendMenuW(menu, flags, id, nullptr) ? 1 : 0;

    utf8_buf shortcut;
    utf8_buf_init(&shortcut);
    os_get_shortcut_text(&shortcut, (int)id, modifiers, key);

    wchar_buf wtext, separator, item;
    wchar_buf_init(&wtext);
    wchar_buf_init(&separator);
    wchar_buf_init(&item);
    wchar_buf_copy_utf8(&wtext, text);
    // Whatever follows a tab is dropped: the tab separates the shortcut.
    int end = 0;
    while (end < wtext.len && wtext.buf[end] != L'\t') end++;

    HMENU current = menu;
    int start = 0;
    if (menu_folders && folders) {
        wchar_buf_copy_utf8(&separator,
                            menu_folder_separator && *menu_folder_separator ? menu_folder_separator : "\\");
        // A separator must end before the tab to count. With a backslash, "Tools\Zip\Pack" splits
        // at 5 and 9: start moves to 6 and then 10, and "Pack" is left as the item.
        for (int at = start; separator.len > 0 && at + separator.len <= end; at++) {
            int i = 0;
            while (i < separator.len && wtext.buf[at + i] == separator.buf[i]) i++;
            if (i < separator.len) continue;
            // The text before the separator names a folder: an existing submenu, or a new one with id 0.
            HMENU submenu = _os_menu_find_submenu(current, wtext.buf + start, at - start);
            if (!submenu) {
                wchar_t saved = wtext.buf[at];
                // _os_menu_append_popup needs a terminated string, so the separator's first unit
                // becomes the terminator for the call and is put back afterwards.
                wtext.buf[at] = 0;
                submenu = _os_menu_append_popup(current, wtext.buf + start, 0);
                wtext.buf[at] = saved;
            }
            current = submenu;
            start = at + separator.len;
            // The loop's increment brings at back to start, the first unit after the separator.
            at = start - 1;
        }
    }

    // The item: the rest of the text up to the tab, then a tab and the shortcut when one is known.
    utf8_buf full;
    utf8_buf_init(&full);
    // Caption and shortcut are joined in UTF-8, the form the callback delivers, and converted
    // once.
    utf8_buf_copy_wchar_counted(&full, wtext.buf + start, end - start);
    if (shortcut.len > 0) {
        utf8_buf_cat_char(&full, '\t');
        utf8_buf_cat_utf8(&full, shortcut.buf);
    }
    wchar_buf_copy_utf8(&item, full.buf);
    int ok = AppendMenuW(current, flags, id, item.buf) ? 1 : 0;

    utf8_buf_kill(&full);
    wchar_buf_kill(&item);
    wchar_buf_kill(&separator);
    wchar_buf_kill(&wtext);
    utf8_buf_kill(&shortcut);
    return ok;
}

int os_menu_append_item(HMENU menu, UINT flags, UINT id, const char *text)
{
    return os_menu_append_command(menu, flags, id, text, 0, 0, 0);
}

int os_key_is_down(int virtual_key)
{
    // Only the high bit is tested. The low bit is the toggle state, so Caps Lock switched on but
    // not held gives 0.
    return GetKeyState(virtual_key) < 0;
}

// These bits are not interchangeable with those of os_get_shortcut_modifiers: Ctrl+Shift is 3 here
// and 5 there.
int os_get_modifier_state()
{
    int state = 0;
    if (GetKeyState(VK_CONTROL) < 0) state |= 1;
    if (GetKeyState(VK_SHIFT) < 0) state |= 2;
    if (GetKeyState(VK_MENU) < 0) state |= 4;
    return state;
}

int os_get_shortcut_modifiers()
{
    // GetKeyState sets the high bit (a negative SHORT) while the key is down, as this
    // thread's input state saw it with its last message.
    int modifiers = 0;
    if (GetKeyState(VK_CONTROL) < 0) modifiers |= 1;
    if (GetKeyState(VK_MENU) < 0) modifiers |= 2;
    if (GetKeyState(VK_SHIFT) < 0) modifiers |= 4;
    if (GetKeyState(VK_LWIN) < 0 || GetKeyState(VK_RWIN) < 0) modifiers |= 8;
    return modifiers;
}
