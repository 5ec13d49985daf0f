// CTP server: what the application shell calls of it.
#pragma once

// Closes the listeners and connections; harmless when the server never ran.
void ctp_server_stop();
