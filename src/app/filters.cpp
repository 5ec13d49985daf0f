#include "app/filters.h"

// Placeholder: no filters are loaded yet.
void filter_kill() {}
