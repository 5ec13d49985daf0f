#pragma once
// What tests reach of the service's installation.
#include <windows.h>

// The executable the service command line names in place of this process's own (null: this one).
extern const char *_service_executable_path;
// The pause between install attempts while the old registration is marked for deletion.
extern DWORD _service_install_retry_pause_ms;
