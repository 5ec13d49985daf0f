// Inter-process requests: forwarded command lines, search queries, run counts and the WM_USER
// state requests of the hidden main window.
#pragma once

#include <windows.h>

#include <cstdint>

// WM_COPYDATA of the hidden main window: 1 with the request's result when dwData is a request
// code, 0 for any other code (default processing).
int ipc_on_copydata(const COPYDATASTRUCT *cds, LRESULT *result);
// WM_USER while the ipc setting is on: the request's result, 0 for an unknown request.
LRESULT ipc_on_user_request(WPARAM request, LPARAM lparam);
// Run counts; the data is a path (after a count for the set) with its NUL.
uint32_t ipc_get_run_count(int wide, const void *data, uint32_t size);
uint32_t ipc_set_run_count(int wide, const void *data, uint32_t size);
uint32_t ipc_inc_run_count(int wide, const void *data, uint32_t size);
// The database sort id (0..25) of a sort number of the protocol (1..26); -1 for others. The way
// back, ipc_get_ipc_sort, is the window's too (window/result_source.h).
int32_t ipc_get_db_sort(uint32_t sort_number);
// At exit: stops the watch and drops every client.
void ipc_kill();
