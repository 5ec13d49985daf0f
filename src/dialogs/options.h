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
// Creates or resizes the USN journal of a volume (sizes in bytes); 1 on success, failures in
// message boxes.
int options_create_usn_journal(HWND owner, const char *volume, uint64_t max_size, uint64_t allocation_delta);
// Deletes the USN journal of a volume; 1 on success, failures in message boxes.
int options_delete_usn_journal(HWND owner, const char *volume);
// Refuses a port outside 1..65535 in an error box that names where it was typed.
void options_port_refused_box(HWND owner, const char *name);
