#pragma once
// The client service "Corvenlake Client": the whole program run as a Windows service of its own.
#include <cstdint>

// Non-zero while main_run runs again on the service's own thread.
extern int32_t client_service_flag;

// Hands this thread to the service dispatcher; 1 when the service ran (and has ended), 0 when the
// dispatcher could not run (the process was not started by the service control manager).
int client_service_run();
// The commands of the command line; failures are shown in error boxes.
void client_service_install();
void client_service_uninstall();
void client_service_start();
void client_service_stop();
