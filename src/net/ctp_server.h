// CTP server: what the application shell calls of it.
#pragma once

#include <windows.h>

// Closes the listeners and connections; harmless when the server never ran.
void ctp_server_stop();
// Starts, restarts or stops the server to match its settings; 1 when it runs afterwards (or need not).
int ctp_server_apply_settings(HWND owner);
