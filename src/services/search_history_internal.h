#pragma once
// Internals of the search history reached by its tests: the views themselves.
#include "base/block_array.h"

// One of the three views, or null while the history is absent.
block_array *_search_history_view(int view);
