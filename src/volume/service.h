#pragma once
// The pipe service under the service control manager: its name, its installation and its run.
#include <windows.h>

struct wchar_buf;

// The service name: "Corvenlake", then " (" instance name ")" when one is set, with backslashes
// and slashes as blanks; at most 256 units and the NUL.
constexpr int SERVICE_NAME_CAPACITY = 257;
void service_get_name(wchar_t out[SERVICE_NAME_CAPACITY]);
// Ends the service's process by the process id the manager reports; failures do nothing.
void service_kill(SC_HANDLE manager, const wchar_t *name);

// The service's binary path: the executable quoted, "-svc", then the pipe name, the descriptor
// and the instance name, each only when given.
void service_get_command_line(wchar_buf *out, const char *pipe_name, const char *security_descriptor);
// 1 when a service of this name exists, answers a status query and runs this very command line
// (without pipe name and descriptor).
int service_is_installed();
// The program's service: 0 when it does not exist (or the manager cannot be opened), 1 when its
// command line is this program's (and, with require_running, it runs), 2 otherwise. The status
// query's state goes to current_state (0 when it could not be read).
int service_check(int require_running, DWORD *current_state);
// Removes an old registration, then registers and starts the service (errors in message boxes).
void service_install(const char *pipe_name, const char *security_descriptor);
// Stops (or ends the process of) and deletes the service; a missing one is no error.
void service_uninstall();
// Starts it; running already is no error.
void service_start();
// Stops it, or ends its process when the stop control fails; does not wait.
void service_stop();
