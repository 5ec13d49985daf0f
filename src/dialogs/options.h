// Options dialog: what the application shell calls of it.
#pragma once

#include <windows.h>

#include <cstdint>

// Keys of open Options dialogs; non-zero when consumed.
int options_translate_message(MSG *msg);
// 0 when the pipe service is not installed (or the service manager cannot be opened), 1 when it
// runs with this executable's command line, 2 otherwise.
int32_t options_get_service_state();
// Opens an Options dialog on a page (0 to 17).
void options_dialog_open(HWND owner, int page);
// Refreshes the folder page of every open Options dialog.
void options_refresh_folders_page_all();
// Refreshes the volume list pages of every open Options dialog (after device changes).
void options_refresh_volume_lists_all();
// Creates or resizes the USN journal of a volume; failures in message boxes.
void options_create_usn_journal(HWND owner, const char *volume, uint32_t max_size, uint32_t allocation_delta);
// Deletes the USN journal of a volume; failures in message boxes.
void options_delete_usn_journal(HWND owner, const char *volume);
// The modal Connect to CTP Server dialog.
void ctp_connect_dialog_open(HWND window);
