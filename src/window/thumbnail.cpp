#include "window/thumbnail.h"

#include <algorithm>

#include "os/os_draw.h"
#include "os/os_highlight.h"
#include "os/os_shell.h"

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

void large_icon_cache_clear(ui_window *) {}

void large_icon_cache_draw(ui_window *, HDC dc, int32_t icon_index, int x, int y, int width, int height,
                           COLORREF background, int opacity)
{
    HBRUSH brush = CreateSolidBrush(background);
    os_draw_fill_rect(dc, x, y, width, height, brush);
    DeleteObject(brush);
    int cx = 32, cy = 32;
    if (os_large_image_list) ImageList_GetIconSize(os_large_image_list, &cx, &cy);
    int side = std::min({cx, width, height});
    if (side <= 0) return;
    os_draw_imagelist_icon(os_large_image_list, dc, x + (width - side) / 2, y + (height - side) / 2, side,
                           side, icon_index, background, background, 0, opacity);
}

void thumbnail_draw(ui_window *, HDC dc, thumbnail_image *, int x, int y, int width, int height,
                    COLORREF background, int)
{
    HBRUSH brush = CreateSolidBrush(background);
    os_draw_fill_rect(dc, x, y, width, height, brush);
    DeleteObject(brush);
}
