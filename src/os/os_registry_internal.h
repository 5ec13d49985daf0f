#pragma once
// Internal registry helpers, for os_registry.cpp and its tests only.
#include <windows.h>

// Deletes one key with all its subkeys in one view; false when the key or a subkey stays.
int _os_reg_delete_tree_view(HKEY parent, REGSAM view, const wchar_t *subkey);
