#include "dialogs/help_window.h"

// Placeholder: no help windows exist yet.
void help_window_close_all() {}
