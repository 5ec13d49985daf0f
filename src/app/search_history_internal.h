#pragma once
// Internals of the search history reached by its tests: the orders of the views and the views
// themselves.
#include "base/block_array.h"

// Text bytes, then the row number kept in the length field, descending (loading and importing).
int search_history_compare_text_order(const void *a, const void *b);
// One of the three views, or null while the history is absent.
block_array *_search_history_view(int view);
