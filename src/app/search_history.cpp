#include "app/search_history.h"

// Placeholder: no history is loaded yet.
void search_history_kill() {}
