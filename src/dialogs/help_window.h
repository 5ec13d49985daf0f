// Help windows: what the application shell calls of them.
#pragma once

// Destroys the help windows that exist.
void help_window_close_all();
