#pragma once
// Thumbnails and large icons of the result list: shell thumbnails loaded into plain 32-bit pixel
// buffers, and both thumbnails and the system's large icons scaled and composited over the cell's
// background once per size, background and opacity, then only copied.
#include <windows.h>

#include <cstdint>

#include "base/block_array.h"

struct IImageList;

// One loaded thumbnail. Made on the query's thumbnail worker, then owned by the query's
// file-information cache; only the UI thread touches it after that (the scaled copy).
struct thumbnail_image {
    uint8_t *pixels;  // width * height * 4 bytes, B, G, R, A, top-down
    int32_t width, height;
    uint8_t *scaled;  // the last drawn rendition, or null
    int32_t scaled_width, scaled_height;
    COLORREF copy_background;
    int32_t copy_opacity;
    int32_t has_alpha;     // 1: the alpha bytes vary
    int32_t overlay_icon;  // system image list index of the shell's overlay, -1 for none
};

// A search window's rendered large icons, sorted by icon index, and the system's jumbo and
// extra-large image lists they are drawn from.
struct large_icon_cache {
    block_array entries;
    IImageList *jumbo, *extra_large;
    uint8_t fetched;  // the lists were asked for, successfully or not
};

// The file's shell thumbnail, or null (logged).
thumbnail_image *thumbnail_load(const char *path);
void thumbnail_free(thumbnail_image *image);
// What a loaded image weighs in the query's bound on held thumbnails: twice its pixel bytes (room
// for a scaled copy), at least 512 KiB. Depends on the size alone, so adding and subtracting agree.
uint64_t thumbnail_get_charge(const thumbnail_image *image);
// Hands the loader, its freer and the charge to the query engine; called once at start-up.
void thumbnail_register_with_queries();

// Draws the thumbnail fitted into the square over the background, faded by opacity (0..255).
void thumbnail_draw(large_icon_cache *cache, HDC dc, int x, int y, int width, int height,
                    thumbnail_image *image, COLORREF background, int opacity);

void large_icon_cache_init(large_icon_cache *cache);
// icon_index: system image list index in bits 0..23, overlay number in bits 24..27.
void large_icon_cache_draw(large_icon_cache *cache, HDC dc, int x, int y, int width, int height,
                           uint32_t icon_index, COLORREF background, int opacity);
// Forgets every rendition, so that each icon is rendered again; the image lists stay.
void large_icon_cache_clear(large_icon_cache *cache);
void large_icon_cache_kill(large_icon_cache *cache);
