#pragma once
// Internals of the search history reached by its tests: the orders of the views and the views
// themselves.
#include "base/block_array.h"

// Item and key are entries: text bytes (unsigned), then length.
int search_history_compare_text_key(const void *item, const void *key);
// Text bytes, then the row number kept in the length field, descending (loading and importing).
int search_history_compare_text_order(const void *a, const void *b);
// Count descending, date descending, text ascending.
int search_history_compare_count(const void *a, const void *b);
// Date descending, count descending, text ascending.
int search_history_compare_date(const void *a, const void *b);
// One of the three views, or null while the history is absent.
block_array *_search_history_view(int view);
