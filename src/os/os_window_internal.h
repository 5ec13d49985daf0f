#pragma once
// Test seams of the window wrappers.
#include <windows.h>

// The keyboard-layout lookup behind os_keyboard_find_rtl_ltr. A test seam: only tests replace
// it, since a virtual display has a single layout and the direction switch needs both kinds.
extern int (*_os_keyboard_find_rtl_ltr_proc)(HKL *ltr, HKL *rtl);
