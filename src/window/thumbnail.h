#pragma once
// Thumbnails and large icons of the result list.
#include <windows.h>

#include <cstdint>

struct ui_window;
struct thumbnail_image;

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
// Frees the large icons drawn for a window, so that they are drawn again. Nothing is kept yet.
void large_icon_cache_clear(ui_window *window);
// Draws a result's icon large, fitted into the square over the background. For now the system's
// large icon is drawn straight from its image list.
void large_icon_cache_draw(ui_window *window, HDC dc, int32_t icon_index, int x, int y, int width, int height,
                           COLORREF background, int opacity);
// Draws a loaded thumbnail fitted into the square over the background. For now the square is
// only filled with the background.
void thumbnail_draw(ui_window *window, HDC dc, thumbnail_image *image, int x, int y, int width, int height,
                    COLORREF background, int opacity);
