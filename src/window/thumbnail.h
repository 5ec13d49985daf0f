#pragma once
// Thumbnails and large icons of the result list.
#include <cstdint>

struct ui_window;

// A window's cache of drawn thumbnails.
struct thumbnail_cache {
    void *entries;
    int32_t count;
};

// Prepares and releases a window's thumbnail cache. Nothing is cached yet: thumbnails are not
// drawn, so both only keep the record in a known state.
void thumbnail_cache_init(thumbnail_cache *cache);
void thumbnail_cache_free(thumbnail_cache *cache);
// Releases the large icons drawn for a window. Nothing is drawn yet, so there is nothing to free.
void large_icon_cache_free(ui_window *window);
