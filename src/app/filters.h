// Search filters: the global list of named filters.
#pragma once

// Shutdown: frees the global list.
void filter_kill();
