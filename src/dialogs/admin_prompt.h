#pragma once
// The prompt that offers to run the program with administrator rights.
#include <windows.h>

// Only notes the call yet.
void admin_prompt_show(HWND owner);
