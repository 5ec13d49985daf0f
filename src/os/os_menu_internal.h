#pragma once
// Internal menu helpers, for os_menu.cpp and its tests only.
#include <windows.h>

// The last submenu whose item text starts like text (only length + 1 units of each item are read);
// null when none.
HMENU _os_menu_find_submenu(HMENU menu, const wchar_t *text, int length);
