#include "net/ctp_server.h"

// Placeholder: the server never runs yet.
void ctp_server_stop() {}

// Placeholder: the server is never started yet.
int ctp_server_apply_settings(HWND)
{
    return 1;
}
