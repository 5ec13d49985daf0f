#include "net/http_server.h"

// Placeholder: the server never runs yet.
void http_server_stop() {}
