#pragma once
// The administrator prompt's dialog procedure, for admin_prompt.cpp and its tests only.
#include <windows.h>

INT_PTR CALLBACK _admin_prompt_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
