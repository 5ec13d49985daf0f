#include "net/ctp_server.h"

// Placeholder: the server never runs yet.
void ctp_server_stop() {}
