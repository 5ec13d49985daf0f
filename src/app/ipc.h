// Inter-process requests.
#pragma once

// At exit: stops the watch and drops every client.
void ipc_kill();
