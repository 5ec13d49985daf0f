// HTTP server: what the application shell calls of it.
#pragma once

// Closes the listeners and connections; harmless when the server never ran.
void http_server_stop();
