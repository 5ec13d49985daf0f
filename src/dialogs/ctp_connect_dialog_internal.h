#pragma once
// The Connect to CTP Server dialog's procedure and helpers, for the dialog and its tests.
#include <windows.h>

INT_PTR CALLBACK _ctp_connect_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
// Port, user name and link type from the selected history entry, then the OK rule.
void _ctp_connect_dialog_host_selected(HWND dialog);
// OK is enabled only while the host text is not empty.
void _ctp_connect_dialog_update_ok(HWND dialog);
