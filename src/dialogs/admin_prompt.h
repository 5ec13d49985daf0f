#pragma once
// The prompt that offers to run the program with administrator rights, to install its service, or
// to stop indexing NTFS volumes, when an instance without those rights needs them.
#include <windows.h>

// Shows the prompt modally, owned by the window, unless the process is elevated or the program's
// service runs; returns when it has ended.
void admin_prompt_show(HWND owner);
