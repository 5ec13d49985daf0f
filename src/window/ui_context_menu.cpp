// The shell's context menu of the selection. One result gets the menu of its own folder; several
// get a default folder menu over the program's data object, so that results from any number of
// folders share one menu. The program's own items go on top, and the shell's open, explore and
// clipboard verbs are taken over or hidden as the settings say. Every call into the shell runs
// inside a guard: a shell extension that crashes abandons its step, and the clean-up still runs.
#include "window/ui_context_menu.h"

#include <shellapi.h>
#include <excpt.h>
#include <shlguid.h>
#include <shlwapi.h>

#include <cstring>
#include <initializer_list>

#include "services/command_ids.h"
#include "services/config.h"
#include "services/search_history.h"
#include "base/debug.h"
#include "base/compare.h"
#include "base/mem.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "base/wchar_buf.h"
#include "os/os_init.h"
#include "os/os_menu.h"
#include "os/os_window.h"
#include "os/pidl.h"
#include "window/com_object.h"
#include "window/listview_input.h"
#include "window/result_source.h"
#include "window/ui_command.h"
#include "window/ui_context_menu_internal.h"
#include "window/ui_menu.h"
#include "window/ui_nav.h"
#include "window/ui_selection.h"
#include "window/ui_window.h"

// The guard's filter: every exception abandons the guarded step.
extern "C" LONG _ui_context_menu_filter(EXCEPTION_POINTERS *, void *)
{
    return EXCEPTION_EXECUTE_HANDLER;
}

namespace {

constexpr UINT FIRST_SHELL_ID = 1, LAST_SHELL_ID = 0x7FFF, FIRST_OWN_ID = 0x8000;

// The program's items: the slot of each in the window's own item ids, its command, its text and
// its status help text.
enum : int {
    OWN_OPEN,
    OWN_OPEN_PATH,
    OWN_EXPLORE,
    OWN_EXPLORE_PATH,
    OWN_COPY_FULL_NAME,
    OWN_COPY_NAME,
    OWN_COPY_PATH,
    OWN_SET_RUN_COUNT,
    OWN_COUNT
};
struct own_item {
    command_id command;
    uint16_t text, help;
};
constexpr own_item OWN_ITEMS[OWN_COUNT] = {
    {CMD_OPEN, 168, 430},
    {CMD_OPEN_PATH, 167, 431},
    {CMD_EXPLORE, 166, 432},
    {CMD_EXPLORE_PATH, 165, 433},
    {CMD_COPY_FULL_NAME_TO_CLIPBOARD, 164, 434},
    {CMD_COPY_NAME_TO_CLIPBOARD, 1523, 1524},
    {CMD_COPY_PATH_TO_CLIPBOARD, 163, 435},
    {CMD_SET_RUN_COUNT, 1184, 1185},
};

// The shell verbs the program takes over, in the order of their slots after the own items.
enum : int { TAKEN_RENAME, TAKEN_COPY, TAKEN_CUT, TAKEN_PASTE, TAKEN_DELETE, TAKEN_COUNT };
constexpr const char *TAKEN_VERBS[TAKEN_COUNT] = {"rename", "copy", "cut", "paste", "delete"};
int8_t *_taken_setting(int slot)
{
    switch (slot) {
    case TAKEN_RENAME: return &allow_rename;
    case TAKEN_COPY: return &allow_copy;
    case TAKEN_CUT: return &allow_cut;
    case TAKEN_PASTE: return &allow_paste;
    default: return &allow_delete;
    }
}
static_assert((int)OWN_COUNT + (int)TAKEN_COUNT == sizeof(ui_window::context_menu_ranges) / sizeof(int32_t));

int32_t &_own_id(ui_window *window, int slot)
{
    return window->context_menu_ranges[slot];
}
int32_t &_taken_id(ui_window *window, int slot)
{
    return window->context_menu_ranges[OWN_COUNT + slot];
}

// Runs one step inside a structured exception guard; 0 when the step was abandoned. All guarded
// steps share this one frame: the guard's labels may appear only once in a file.
__attribute__((noinline, noclone)) int _guarded(void (*step)(void *), void *context)
{
    volatile int finished = 0;
    __asm__ __volatile__("" ::: "memory");
    __try1(_ui_context_menu_filter) step(context);
    finished = 1;
    __asm__ __volatile__("" ::: "memory");
    __except1;
    __asm__ __volatile__("" ::: "memory");
    if (!finished) debug_printf("exception in shell context menu\n");
    return finished;
}

template <typename F> int _guard(F f)
{
    return _guarded([](void *context) { (*(F *)context)(); }, &f);
}

int _shown(int value, int shift, int rule)
{
    return ui_menu_show_setting(value, shift, os_version_major, rule);
}

int _all_selected_folders(ui_window *window)
{
    int32_t count = result_source_get_selection_count(window);
    for (int32_t i = 0; i < count; i++)
        if (!result_source_is_folder_selection(window, i)) return 0;
    return 1;
}

// The program's own menu for results the shell does not know: command ids the dispatcher runs.
void _show_fallback_menu(ui_window *window, int x, int y)
{
    int shift = os_key_is_down(VK_SHIFT);
    HMENU menu = CreatePopupMenu();
    auto item = [&](UINT id, int text) { os_menu_append_item(menu, 0, id, ui_text(text)); };
    if (allow_open) {
        item(CMD_OPEN, 168);
        if (_shown(show_open_path, shift, UI_SHOW_SHOWN)) item(CMD_OPEN_PATH, 167);
        if (_shown(show_explore, shift, UI_SHOW_BEFORE_VISTA) && _all_selected_folders(window))
            item(CMD_EXPLORE, 166);
        if (_shown(show_explore_path, shift, UI_SHOW_BEFORE_VISTA)) item(CMD_EXPLORE_PATH, 165);
    }
    if (_shown(show_copy_name, shift, UI_SHOW_HIDDEN)) item(CMD_COPY_NAME_TO_CLIPBOARD, 1523);
    if (_shown(show_copy_path, shift, UI_SHOW_HIDDEN)) item(CMD_COPY_PATH_TO_CLIPBOARD, 163);
    if (_shown(show_copy_full_name, shift, UI_SHOW_SHOWN)) item(CMD_COPY_FULL_NAME_TO_CLIPBOARD, 164);
    os_menu_append_separator(menu);
    if (run_history_enabled) {
        item(CMD_SET_RUN_COUNT, 1184);
        os_menu_append_separator(menu);
    }
    if (allow_delete) item(CMD_DELETE, 624);
    if (allow_rename) item(CMD_RENAME, 626);
    os_menu_append_separator(menu);
    item(CMD_READ_EXTENDED_INFORMATION, 621);
    TrackPopupMenu(menu, TPM_LEFTBUTTON, x, y, 0, window->hwnd, nullptr);
    DestroyMenu(menu);
}

// The program's items over the shell's, each inserted at the top so that the first inserted ends
// lowest.
void _insert_own_items(ui_window *window, HMENU popup, int all_folders, int shift)
{
    UINT next = FIRST_OWN_ID;
    auto item = [&](int slot) {
        _own_id(window, slot) = (int32_t)next;
        os_menu_insert(popup, 0, MF_BYPOSITION | MF_STRING, next++, ui_text(OWN_ITEMS[slot].text));
    };
    auto separator = [&] { InsertMenuW(popup, 0, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr); };
    if (run_history_enabled) {
        separator();
        item(OWN_SET_RUN_COUNT);
    }
    separator();
    if (_shown(show_copy_name, shift, UI_SHOW_HIDDEN)) item(OWN_COPY_NAME);
    if (_shown(show_copy_path, shift, UI_SHOW_HIDDEN)) item(OWN_COPY_PATH);
    if (_shown(show_copy_full_name, shift, UI_SHOW_SHOWN)) item(OWN_COPY_FULL_NAME);
    if (allow_open) {
        if (_shown(show_explore_path, shift, UI_SHOW_BEFORE_VISTA)) item(OWN_EXPLORE_PATH);
        if (_shown(show_explore, shift, UI_SHOW_BEFORE_VISTA) && all_folders) item(OWN_EXPLORE);
        if (_shown(show_open_path, shift, UI_SHOW_SHOWN)) item(OWN_OPEN_PATH);
        item(OWN_OPEN);
    }
}

// The best interface of the open menu for a call: 3, else 2, else the plain one.
IContextMenu *_best(ui_window *window)
{
    if (window->context_menu3) return window->context_menu3;
    if (window->context_menu2) return window->context_menu2;
    return window->context_menu;
}

// Hands a menu message to the shell's extended interface; 1 when there was one.
int _forward(ui_window *window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT *result)
{
    LRESULT answer = 0;
    if (window->context_menu3) {
        if (FAILED(window->context_menu3->HandleMenuMsg2(message, wparam, lparam, &answer))) answer = 0;
    } else if (window->context_menu2) {
        window->context_menu2->HandleMenuMsg(message, wparam, lparam);
        answer = message == WM_DRAWITEM || message == WM_MEASUREITEM ? TRUE : 0;
    } else {
        return 0;
    }
    if (result) *result = answer;
    return 1;
}

// The verb of a shell item (UTF-8, empty when it has none).
void _verb_of(ui_window *window, UINT id, utf8_buf *out)
{
    _ui_context_menu_verb(_best(window), id - 1, out);
}

// Hides the shell's own open and explore, and the clipboard verbs the settings turn off; notes
// the ids of those the program carries out itself.
void _filter_shell_items(ui_window *window, HMENU popup)
{
    int count = GetMenuItemCount(popup);
    debug_printf("menu count %d\n", count);
    utf8_buf verb;
    utf8_buf_init(&verb);
    for (int i = count - 1; i >= 0; i--) {
        UINT id = GetMenuItemID(popup, i);
        if (id < FIRST_SHELL_ID || id > LAST_SHELL_ID) continue;
        _verb_of(window, id, &verb);
        if (!verb.len) continue;
        debug_printf("VERB %s\n", verb.buf);
        bool remove = false;
        if (!utf8_compare_ascii_nocase_to_folded(verb.buf, "open") ||
            !utf8_compare_ascii_nocase_to_folded(verb.buf, "explore")) {
            remove = true;
        } else if (!utf8_compare_ascii_nocase_to_folded(verb.buf, "opennew") ||
                   !utf8_compare_ascii_nocase_to_folded(verb.buf, "openas") ||
                   !utf8_compare_ascii_nocase_to_folded(verb.buf, "runas")) {
            remove = !allow_open;
        } else {
            for (int slot = 0; slot < TAKEN_COUNT; slot++) {
                if (utf8_compare_ascii_nocase_to_folded(verb.buf, TAKEN_VERBS[slot])) continue;
                if (*_taken_setting(slot))
                    _taken_id(window, slot) = (int32_t)id;
                else
                    remove = true;
            }
        }
        if (remove) DeleteMenu(popup, i, MF_BYPOSITION);
    }
    // Removed items leave separators at the top or two in a row; one at the end stays.
    debug_printf("rem dbl sep\n");
    bool after_separator = true;
    for (int i = 0; i < GetMenuItemCount(popup);) {
        bool separator = (GetMenuState(popup, i, MF_BYPOSITION) & MF_SEPARATOR) != 0;
        if (separator && after_separator) {
            DeleteMenu(popup, i, MF_BYPOSITION);
            continue;
        }
        after_separator = separator;
        i++;
    }
    utf8_buf_kill(&verb);
}

// The modifier bits of an invocation.
DWORD _key_mask()
{
    DWORD mask = 0;
    if (os_key_is_down(VK_SHIFT)) mask |= CMIC_MASK_SHIFT_DOWN;
    if (os_key_is_down(VK_CONTROL)) mask |= CMIC_MASK_CONTROL_DOWN;
    return mask;
}

CMINVOKECOMMANDINFOEX _invocation(ui_window *window, int x, int y, DWORD mask, LPCSTR verb)
{
    CMINVOKECOMMANDINFOEX info = {};
    info.cbSize = sizeof(info);
    info.fMask = CMIC_MASK_PTINVOKE | mask;
    info.hwnd = window->hwnd;
    info.lpVerb = verb;
    info.nShow = SW_SHOWNORMAL;
    info.ptInvoke = {x, y};
    return info;
}
static_assert(sizeof(CMINVOKECOMMANDINFOEX) == 104 && sizeof(CMINVOKECOMMANDINFO) == 56);

// A shell item the program does not carry out itself; a menu that refuses the long form gets the
// short one once.
void _invoke_shell_item(ui_window *window, IContextMenu *menu, UINT id, int x, int y)
{
    debug_printf("using shell implementation\n");
    CMINVOKECOMMANDINFOEX info = _invocation(window, x, y, 0, MAKEINTRESOURCEA(id - 1));
    HRESULT hr = menu->InvokeCommand((CMINVOKECOMMANDINFO *)&info);
    debug_printf("invoke hres %08x\n", (unsigned)hr);
    if (hr != E_INVALIDARG) return;
    CMINVOKECOMMANDINFO plain = {};
    plain.cbSize = sizeof(plain);
    plain.hwnd = window->hwnd;
    plain.lpVerb = MAKEINTRESOURCEA(id - 1);
    plain.nShow = SW_SHOWNORMAL;
    hr = menu->InvokeCommand(&plain);
    debug_printf("invoke hres non-ex %08x\n", (unsigned)hr);
}

// Carries out the chosen item of a shown menu.
void _run_choice(ui_window *window, IContextMenu *menu, UINT id, int x, int y)
{
    if (!id) return;
    for (int slot = 0; slot < OWN_COUNT; slot++) {
        if (_own_id(window, slot) == (int32_t)id) {
            ui_command(window, OWN_ITEMS[slot].command);
            return;
        }
    }
    for (int slot = 0; slot < TAKEN_COUNT; slot++) {
        if (_taken_id(window, slot) != (int32_t)id) continue;
        switch (slot) {
        case TAKEN_DELETE: ui_delete_selection(window, os_key_is_down(VK_SHIFT) ? 0 : 1); return;
        case TAKEN_RENAME: listview_begin_rename(window); return;
        case TAKEN_COPY: ui_copy_selection(window); return;
        case TAKEN_CUT: ui_cut_selection(window); return;
        default: ui_context_menu(window, x, y, "paste", 0); return;
        }
    }
    if (id >= FIRST_SHELL_ID && id <= LAST_SHELL_ID) _invoke_shell_item(window, menu, id, x, y);
}

// What one call of ui_context_menu holds; everything is let go at the end, whichever step failed.
struct menu_run {
    ui_window *window;
    int x, y;
    const char *verb;
    int invoke_default;
    int single_parent;
    IShellFolder *wrapper;
    HKEY keys[3];
    UINT key_count;
    ITEMIDLIST *first;
    IShellFolder *parent;
    ui_context_menu_items items;
    IContextMenu *menu;
    // The extended interfaces, also in the window while the menu lives.
    IContextMenu2 *menu2;
    IContextMenu3 *menu3;
    HMENU popup;
};

// From building the menu object to carrying out the request.
void _build_and_run(menu_run &r)
{
    ui_window *window = r.window;
    _ui_context_menu_collect(window, r.wrapper, r.first, r.single_parent, &r.items);
    HRESULT hr = E_FAIL;
    _guard([&] {
        if (r.single_parent) {
            hr = r.parent->GetUIObjectOf(nullptr, (UINT)r.items.count, r.items.children, IID_IContextMenu,
                                         nullptr, (void **)&r.menu);
        } else {
            hr = os_CDefFolderMenu_Create2(nullptr, window->list, (UINT)r.items.count, r.items.children,
                                           r.wrapper, _fndfmcb, r.key_count, r.keys, &r.menu);
        }
    });
    if (FAILED(hr) || !r.menu) {
        r.menu = nullptr;
        return;
    }
    debug_printf("got menu %d\n", r.items.count);
    if (context_menu_type != 1 && context_menu_type != 2 &&
        SUCCEEDED(r.menu->QueryInterface(IID_IContextMenu3, (void **)&r.menu3)) && r.menu3) {
        debug_printf("menu type 3\n");
    } else {
        r.menu3 = nullptr;
        if (context_menu_type != 1 &&
            SUCCEEDED(r.menu->QueryInterface(IID_IContextMenu2, (void **)&r.menu2)) && r.menu2)
            debug_printf("menu type 2\n");
        else
            r.menu2 = nullptr;
    }
    window->context_menu = r.menu;
    window->context_menu2 = r.menu2;
    window->context_menu3 = r.menu3;
    r.popup = CreatePopupMenu();
    int shift = os_key_is_down(VK_SHIFT);
    UINT flags = CMF_CANRENAME | (shift ? CMF_EXTENDEDVERBS : 0);
    debug_printf("QueryContextMenu...\n");
    hr = E_FAIL;
    if (!_guard(
            [&] { hr = _best(window)->QueryContextMenu(r.popup, 0, FIRST_SHELL_ID, LAST_SHELL_ID, flags); }))
        return;
    debug_printf("QueryContextMenu %08x\n", (unsigned)hr);
    if (FAILED(hr)) return;
    _insert_own_items(window, r.popup, r.items.all_folders, shift);
    IContextMenu *menu = _best(window);
    if (r.invoke_default) {
        UINT id = GetMenuDefaultItem(r.popup, FALSE, 0);
        debug_printf("default %08x\n", id);
        // Without a default item there is nothing to invoke.
        if (id < FIRST_SHELL_ID || id > LAST_SHELL_ID) return;
        CMINVOKECOMMANDINFOEX info = _invocation(window, r.x, r.y, _key_mask(), MAKEINTRESOURCEA(id - 1));
        menu->InvokeCommand((CMINVOKECOMMANDINFO *)&info);
        return;
    }
    if (r.verb) {
        debug_printf("invoke %s\n", r.verb);
        wchar_buf wide;
        wchar_buf_init(&wide);
        wchar_buf_copy_utf8(&wide, r.verb);
        CMINVOKECOMMANDINFOEX info = _invocation(window, r.x, r.y, CMIC_MASK_UNICODE | _key_mask(), r.verb);
        info.lpVerbW = wide.buf;
        hr = menu->InvokeCommand((CMINVOKECOMMANDINFO *)&info);
        debug_printf("%08x\n", (unsigned)hr);
        wchar_buf_kill(&wide);
        return;
    }
    if (allow_open) SetMenuDefaultItem(r.popup, (UINT)_own_id(window, OWN_OPEN), FALSE);
    window->context_menu_popup = r.popup;
    UINT id =
        (UINT)TrackPopupMenu(r.popup, TPM_RETURNCMD | TPM_RIGHTBUTTON, r.x, r.y, 0, window->hwnd, nullptr);
    window->context_menu_popup = nullptr;
    debug_printf("idCommand %d\n", (int)id);
    _run_choice(window, menu, id, r.x, r.y);
}

void _first_item(ui_window *window, utf8_buf *path, int *is_folder, int *is_root)
{
    int32_t focused = result_source_itemref_get(window, UI_ITEMREF_FOCUS);
    if (focused >= 0 && result_source_is_result_selected(window, focused)) {
        result_source_get_result_full_path_name(window, focused, path);
        *is_folder = result_source_is_folder_result(window, focused);
        *is_root = result_source_is_root_result(window, focused);
    } else {
        result_source_get_selection_full_path_name(window, 0, path);
        *is_folder = result_source_is_folder_selection(window, 0);
        *is_root = result_source_is_root_selection(window, 0);
    }
}

// Parses a path with a folder into an absolute list; null when it is not the shell's.
ITEMIDLIST *_parse(IShellFolder *folder, const char *path)
{
    wchar_buf wide;
    wchar_buf_init(&wide);
    wchar_buf_copy_utf8(&wide, path);
    ITEMIDLIST *list = nullptr;
    HRESULT hr = E_FAIL;
    // An empty path would be the desktop itself: a result gone meanwhile is no item.
    if (wide.len)
        _guard([&] { hr = folder->ParseDisplayName(nullptr, nullptr, wide.buf, nullptr, &list, nullptr); });
    wchar_buf_kill(&wide);
    if (FAILED(hr)) list = nullptr;
    return list;
}

// The bytes of a list's parent part: all items but the last.
size_t _parent_size(const ITEMIDLIST *list)
{
    uint32_t count = pidl_get_count(list);
    if (!count) return 0;
    return (size_t)((const uint8_t *)pidl_get_item(list, count - 1) - (const uint8_t *)list);
}

// 1 when two absolute lists name items of the same folder. The shell compares the folders: the
// bytes of two lists of one folder need not be the same.
int _same_parent(IShellFolder *desktop, const ITEMIDLIST *first, size_t first_parent, const ITEMIDLIST *list)
{
    size_t parent = _parent_size(list);
    if (parent == first_parent && memcmp(list, first, parent) == 0) return 1;
    ITEMIDLIST *a = pidl_clone(first, (int32_t)first_parent), *b = pidl_clone(list, (int32_t)parent);
    HRESULT hr = E_FAIL;
    _guard([&] { hr = desktop->CompareIDs(0, a, b); });
    mem_free(a);
    mem_free(b);
    return SUCCEEDED(hr) && HRESULT_CODE(hr) == 0;
}

}  // namespace

void _ui_context_menu_collect(ui_window *window, IShellFolder *folder, const ITEMIDLIST *first,
                              int single_parent, ui_context_menu_items *out)
{
    int32_t selected = result_source_get_selection_count(window);
    out->lists = (ITEMIDLIST **)mem_alloc(sizeof(ITEMIDLIST *) * (selected ? selected : 1));
    out->children = (PCUITEMID_CHILD *)mem_alloc(sizeof(PCUITEMID_CHILD) * (selected ? selected : 1));
    out->count = 0;
    out->all_folders = 1;
    size_t first_parent = first ? _parent_size(first) : 0;
    utf8_buf path;
    utf8_buf_init(&path);
    int32_t parsed = 0;
    for (int32_t i = 0; i < selected; i++) {
        if (!result_source_is_folder_selection(window, i)) out->all_folders = 0;
        result_source_get_selection_full_path_name(window, i, &path);
        debug_printf("parse display name %s\n", path.buf);
        ITEMIDLIST *list = _parse(folder, path.buf);
        if (!list) {
            debug_printf("ParseDisplayName failed\n");
            continue;
        }
        parsed++;
        // A menu built from one folder acts on that folder's items: an item of another folder
        // would be taken for its namesake there.
        if (single_parent && first && !_same_parent(folder, first, first_parent, list)) {
            debug_printf("not in the first item's folder: %s\n", path.buf);
            CoTaskMemFree(list);
            continue;
        }
        PCUITEMID_CHILD child = nullptr;
        IShellFolder *parent = nullptr;
        HRESULT hr = E_FAIL;
        _guard([&] { hr = os_sh_bind_to_parent(list, IID_IShellFolder, (void **)&parent, &child); });
        if (FAILED(hr) || !child) {
            CoTaskMemFree(list);
            continue;
        }
        if (parent) parent->Release();
        out->lists[out->count] = list;
        out->children[out->count] = child;
        out->count++;
    }
    utf8_buf_kill(&path);
    debug_printf("get menu %d %d\n", parsed, out->count);
}

void _ui_context_menu_items_free(ui_context_menu_items *items)
{
    for (int32_t i = 0; i < items->count; i++) CoTaskMemFree(items->lists[i]);
    mem_free(items->lists);
    mem_free(items->children);
    *items = {};
}

HRESULT CALLBACK _fndfmcb(IShellFolder *, HWND, IDataObject *data, UINT message, WPARAM wparam, LPARAM lparam)
{
    debug_printf("_fndfmcb %d %d %d\n", (int)message, (int)wparam, (int)lparam);
    if (message == DFM_MERGECONTEXTMENU) return S_OK;
    if (message != DFM_INVOKECOMMAND) return E_NOTIMPL;
    if ((UINT)wparam != DFM_CMD_PROPERTIES) return S_FALSE;
    os_SHMultiFileProperties(data, 0);
    return S_OK;
}

void ui_context_menu_get_assoc_keys(HKEY *class_key, HKEY *base_class_key, int is_folder, const char *path,
                                    int32_t length)
{
    *class_key = *base_class_key = nullptr;
    wchar_buf name;
    wchar_buf_init(&name);
    ASSOCF flags;
    if (is_folder) {
        wchar_buf_copy_utf8(&name, "Directory");
        flags = ASSOCF_INIT_DEFAULTTOFOLDER;
    } else {
        // The extension follows the last dot after the last separator; "." when there is none.
        int32_t dot = -1;
        for (int32_t i = 0; i < length; i++) {
            if (path[i] == '\\' || path[i] == '/') dot = -1;
            if (path[i] == '.') dot = i;
        }
        if (dot >= 0)
            wchar_buf_copy_utf8_counted(&name, path + dot, length - dot);
        else
            wchar_buf_copy_utf8(&name, ".");
        flags = ASSOCF_INIT_DEFAULTTOSTAR;
    }
    IQueryAssociations *associations = nullptr;
    if (os_AssocCreate &&
        SUCCEEDED(os_AssocCreate(CLSID_QueryAssociations, IID_IQueryAssociations, (void **)&associations)) &&
        associations) {
        if (SUCCEEDED(associations->Init(flags, name.buf, nullptr, nullptr))) {
            if (FAILED(associations->GetKey(ASSOCF_IGNOREBASECLASS, ASSOCKEY_CLASS, nullptr, class_key)))
                *class_key = nullptr;
            if (FAILED(associations->GetKey(0, ASSOCKEY_BASECLASS, nullptr, base_class_key)))
                *base_class_key = nullptr;
        }
        associations->Release();
    }
    wchar_buf_kill(&name);
}

void ui_context_menu(ui_window *window, int x, int y, const char *verb, int invoke_default)
{
    if (!allow_context_menu) return;
    search_history_add(window->search ? window->search : "");
    ui_goto_history_add(window);
    memset(window->context_menu_ranges, 0, sizeof(window->context_menu_ranges));

    menu_run r = {};
    r.window = window;
    r.x = x;
    r.y = y;
    r.verb = verb;
    r.invoke_default = invoke_default;
    r.single_parent = single_parent_context_menu || !os_CDefFolderMenu_Create2 || !os_AssocCreate ||
                      result_source_get_selection_count(window) == 1;
    if (FAILED(shell_folder_wrapper_create(window, &r.wrapper)) || !r.wrapper) {
        // No result of the selection is the shell's (each one gone, or a path it cannot parse):
        // the program's own menu still serves them.
        if (!verb && !invoke_default && result_source_get_selection_count(window) > 0)
            _show_fallback_menu(window, x, y);
        return;
    }

    utf8_buf path;
    utf8_buf_init(&path);
    int is_folder = 0, is_root = 0;
    _first_item(window, &path, &is_folder, &is_root);
    if (is_root) r.single_parent = 1;
    if (!r.single_parent) {
        HKEY class_key, base_class_key;
        ui_context_menu_get_assoc_keys(&class_key, &base_class_key, is_folder, path.buf, path.len);
        HKEY all = nullptr;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"AllFilesystemObjects", 0, KEY_READ, &all) != ERROR_SUCCESS)
            all = nullptr;
        // Only keys that opened are passed: the shell reads every one it is given.
        for (HKEY key : {class_key, base_class_key, all})
            if (key) r.keys[r.key_count++] = key;
    }
    debug_printf("ParseDisplayName %s\n", path.buf);
    r.first = _parse(r.wrapper, path.buf);
    if (!r.first) {
        debug_printf("no menu %d\n", 0);
        if (!verb && !invoke_default) _show_fallback_menu(window, x, y);
    } else {
        HRESULT hr = E_FAIL;
        if (r.single_parent)
            _guard(
                [&] { hr = os_sh_bind_to_parent(r.first, IID_IShellFolder, (void **)&r.parent, nullptr); });
        if (r.single_parent && (FAILED(hr) || !r.parent)) {
            debug_printf("os_sh_bind_to_parent on desktop failed\n");
            r.parent = nullptr;
        } else {
            _guard([&] { _build_and_run(r); });
        }
    }

    if (r.popup) DestroyMenu(r.popup);
    window->context_menu_popup = nullptr;
    // A paste chosen from the menu ran a menu of its own meanwhile: this one's interfaces are
    // the run's, not the window's.
    if (r.menu3) r.menu3->Release();
    if (r.menu2) r.menu2->Release();
    window->context_menu3 = nullptr;
    window->context_menu2 = nullptr;
    window->context_menu = nullptr;
    if (r.menu) r.menu->Release();
    _ui_context_menu_items_free(&r.items);
    if (r.parent) r.parent->Release();
    if (r.first) CoTaskMemFree(r.first);
    for (UINT i = 0; i < r.key_count; i++) RegCloseKey(r.keys[i]);
    r.wrapper->Release();
    utf8_buf_kill(&path);
}

int ui_context_menu_init_popup(ui_window *window, HMENU popup, LPARAM lparam)
{
    debug_printf("WM_INITMENUPOP %p %p\n", (void *)popup, (void *)lparam);
    if (!window->context_menu_popup) return 0;
    _forward(window, WM_INITMENUPOPUP, (WPARAM)popup, lparam, nullptr);
    if (popup == window->context_menu_popup && (window->context_menu2 || window->context_menu3))
        _filter_shell_items(window, popup);
    return 1;
}

int ui_context_menu_select(ui_window *window, WPARAM wparam, HMENU menu)
{
    debug_printf("WM_SELECT %08x %08x %08x\n", (unsigned)LOWORD(wparam), (unsigned)HIWORD(wparam),
                 (unsigned)(uintptr_t)menu);
    if (!window->context_menu_popup) return 0;
    _forward(window, WM_MENUSELECT, wparam, (LPARAM)menu, nullptr);
    UINT id = LOWORD(wparam), flags = HIWORD(wparam);
    if (flags != 0xFFFF && (flags & MF_POPUP)) {
        MENUITEMINFOW info = {};
        info.cbSize = sizeof(info);
        info.fMask = MIIM_ID | MIIM_STATE;
        if (!GetMenuItemInfoW(menu, id, TRUE, &info)) {
            ui_set_status_help_text(window, nullptr);
            return 1;
        }
        id = info.wID;
    }
    if (!id || (flags == 0xFFFF && !menu)) {
        ui_set_status_help_text(window, nullptr);
        return 1;
    }
    for (int slot = 0; slot < OWN_COUNT; slot++) {
        if (_own_id(window, slot) == (int32_t)id) {
            ui_set_status_help_text(window, ui_text(OWN_ITEMS[slot].help));
            return 1;
        }
    }
    if (id < FIRST_SHELL_ID || id > LAST_SHELL_ID || !window->context_menu) {
        ui_set_status_help_text(window, nullptr);
        return 1;
    }
    IContextMenu *shell = _best(window);
    wchar_t wide[260] = {};
    char narrow[260] = {};
    utf8_buf help;
    utf8_buf_init(&help);
    HRESULT hr = shell->GetCommandString(id - 1, GCS_HELPTEXTW, nullptr, (LPSTR)wide, 260);
    debug_printf("wmenuhelp %08x\n", (unsigned)hr);
    if (SUCCEEDED(hr)) {
        utf8_buf_copy_wchar(&help, wide);
    } else {
        hr = shell->GetCommandString(id - 1, GCS_HELPTEXTA, nullptr, narrow, 260);
        debug_printf("amenuhelp %08x\n", (unsigned)hr);
        narrow[259] = 0;
        if (SUCCEEDED(hr)) utf8_buf_copy_utf8(&help, narrow);
    }
    if (SUCCEEDED(hr)) {
        debug_printf("set help %s\n", help.buf);
        ui_set_status_help_text(window, help.buf);
    } else {
        ui_set_status_help_text(window, nullptr);
    }
    utf8_buf_kill(&help);
    return 1;
}

int ui_context_menu_handle_message(ui_window *window, UINT message, WPARAM wparam, LPARAM lparam,
                                   LRESULT *result)
{
    switch (message) {
    case WM_INITMENUPOPUP: *result = 0; return ui_context_menu_init_popup(window, (HMENU)wparam, lparam);
    case WM_MENUSELECT: *result = 0; return ui_context_menu_select(window, wparam, (HMENU)lparam);
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_MENUCHAR:
    case WM_NEXTMENU:
        // Owner-drawn items of the shell's menu; other owner-drawn controls keep their messages.
        if (!window->context_menu) return 0;
        if (message == WM_DRAWITEM && ((DRAWITEMSTRUCT *)lparam)->CtlType != ODT_MENU) return 0;
        if (message == WM_MEASUREITEM && ((MEASUREITEMSTRUCT *)lparam)->CtlType != ODT_MENU) return 0;
        return _forward(window, message, wparam, lparam, result);
    default: return 0;
    }
}

void _ui_context_menu_verb(IContextMenu *menu, UINT offset, utf8_buf *out)
{
    utf8_buf_empty(out);
    wchar_t wide[260] = {};
    char narrow[260] = {};
    if (SUCCEEDED(menu->GetCommandString(offset, GCS_VERBW, nullptr, (LPSTR)wide, 260)) && wide[0]) {
        // A handler may fill the whole buffer without a terminator.
        wide[259] = 0;
        utf8_buf_copy_wchar(out, wide);
    } else if (SUCCEEDED(menu->GetCommandString(offset, GCS_VERBA, nullptr, narrow, 260))) {
        narrow[259] = 0;
        utf8_buf_copy_utf8(out, narrow);
    }
}
