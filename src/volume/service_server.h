#pragma once
// The pipe service: the program run with "-svc", under the service control manager or from a
// console, serving volume reads and journal monitors to clients without administrator rights.

// Runs the service until it is stopped (outside the service manager: until the process ends).
// Pipe name and security descriptor replace the defaults when not null.
void service_server_run(int console, int debug_log, int verbose, const char *pipe_name,
                        const char *security_descriptor);
