#include "window/thumbnail.h"

void thumbnail_cache_init(thumbnail_cache *cache)
{
    cache->entries = nullptr;
    cache->count = 0;
}

void thumbnail_cache_free(thumbnail_cache *cache)
{
    thumbnail_cache_init(cache);
}

void large_icon_cache_free(ui_window *) {}
