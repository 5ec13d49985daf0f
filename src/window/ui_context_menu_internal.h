#pragma once
// Context-menu parts that tests reach directly.
#include <windows.h>
#include <shlobj.h>

#include <cstdint>

#include "base/utf8_buf.h"
#include "window/ui_context_menu.h"

// The selected results as the shell's items: each parsed (absolute list) and bound to its parent
// (child id inside it). In single-parent mode only results in the first item's parent folder
// take part. Frees nothing; see _ui_context_menu_items_free.
struct ui_context_menu_items {
    ITEMIDLIST **lists;         // parsed absolute lists (CoTaskMemAlloc), count of them
    PCUITEMID_CHILD *children;  // the last item of each
    int32_t count;
    int all_folders;
};
void _ui_context_menu_collect(ui_window *window, IShellFolder *folder, const ITEMIDLIST *first,
                              int single_parent, ui_context_menu_items *out);
void _ui_context_menu_items_free(ui_context_menu_items *items);

// The callback handed to the default folder menu.
HRESULT CALLBACK _fndfmcb(IShellFolder *folder, HWND window, IDataObject *data, UINT message, WPARAM wparam,
                          LPARAM lparam);

// The verb of the item at offset from the menu's first id (UTF-8, empty when it has none).
void _ui_context_menu_verb(IContextMenu *menu, UINT offset, utf8_buf *out);
