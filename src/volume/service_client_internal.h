#pragma once
// What tests reach of the service client placeholder.
#include <windows.h>

// The answer of one request by name ("service_client_open_volume", ...): its result and last
// error. For service_client_connect a non-zero result gives a client.
void _service_client_preset(const char *request, int result, DWORD error);
// Back to the defaults.
void _service_client_preset_clear();
