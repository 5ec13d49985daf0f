#pragma once
// The pipe service under the service control manager: its name, its installation and its run.
#include <windows.h>

// The service name: "Corvenlake", then " (" instance name ")" when one is set, with backslashes
// and slashes as blanks; at most 256 units and the NUL.
constexpr int SERVICE_NAME_CAPACITY = 257;
void service_get_name(wchar_t out[SERVICE_NAME_CAPACITY]);
// Ends the service's process by the process id the manager reports; failures do nothing.
void service_kill(SC_HANDLE manager, const wchar_t *name);

// Runs the pipe service ("svc"); returns when it has ended.
// Placeholder until the pipe service exists: notes the call.
void service_server_run(int console, int debug_log, int verbose, const char *pipe_name,
                        const char *security_descriptor);
// Placeholders until the pipe service exists: each notes its call.
void service_install(const char *pipe_name, const char *security_descriptor);
void service_uninstall();
void service_start();
void service_stop();
