// The Connect to CTP Server dialog: names a server and attaches a search window to its index.
#pragma once

struct ui_window;

// Runs the dialog modally. With a window, OK makes the server that window's result source;
// without one, OK opens a new search window connected to it.
void ctp_connect_dialog_open(ui_window *window);
