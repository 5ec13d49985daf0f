#include "app/ipc.h"

// Placeholder: no inter-process clients exist yet.
void ipc_kill() {}
