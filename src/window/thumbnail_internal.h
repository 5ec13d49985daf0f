#pragma once
// Thumbnail and large-icon internals reached by the preview pane and the tests.
#include <shlobj.h>
#include <windows.h>

#include <cstdint>

#include "window/thumbnail.h"

// A side of a shell bitmap above this is no thumbnail: a provider may answer any size, and the
// pixel block of a larger one is neither needed nor safe to ask for.
constexpr int32_t THUMBNAIL_MAX_SIDE = 16384;

enum class thumbnail_alpha { all_zero, all_opaque, mixed };

// The size asked of the shell: thumbnail_load_size, else 256 at 96 DPI.
int _thumbnail_load_size();
// Extracts the item's bitmap at size x size: the image factory first, then the parent folder's
// IExtractImage. With overlay non-null, the parent's overlay icon index (or -1) is stored there.
int _thumbnail_extract(LPCITEMIDLIST pidl, int size, HBITMAP *out, int32_t *overlay);
// The bitmap's pixels as 32-bit top-down B, G, R, A (from mem_try_alloc), or null when its size
// is out of range or the block cannot be had. bits: the bitmap's own bits per pixel.
uint8_t *_thumbnail_read_bitmap(HBITMAP bitmap, int32_t *width, int32_t *height, int32_t *bits);
// Looks at every alpha byte; all zero means the image carries no alpha at all.
thumbnail_alpha _thumbnail_classify_alpha(const uint8_t *pixels, int64_t count);
// Size (w, h) of an image fitted into a width x height square keeping its aspect ratio; with fill
// off an image that would grow keeps its own size.
void _thumbnail_fit(int32_t image_width, int32_t image_height, int width, int height, int fill, int *w,
                    int *h);
// Box filter of the source into the area: the image occupies (ix, iy, iw, ih) of the aw x ah area;
// each source pixel first composited over bg by its alpha; outside the image bg with alpha 0.
void _thumbnail_scale(const uint8_t *src, int32_t sw, int32_t sh, uint8_t *dst, int aw, int ah, int ix,
                      int iy, int iw, int ih, COLORREF bg);
// The same filter on raw B, G, R, A values; outside the image the pixel is `outside`.
void _thumbnail_scale_raw(const uint8_t *src, int32_t sw, int32_t sh, uint8_t *dst, int aw, int ah, int ix,
                          int iy, int iw, int ih, uint32_t outside);
// Lays an overlay rendered over black (k) and white (q) onto the pixels, each byte saturated.
void _thumbnail_mix_overlay(uint8_t *pixels, const uint8_t *k, const uint8_t *q, int64_t count);
// Fades the pixels toward bg by opacity.
void _thumbnail_fade(uint8_t *pixels, int64_t count, COLORREF bg, int opacity);
// Copies a top-down 32-bit buffer into the DC stretched to (x, y, w, h), unmirrored in a
// right-to-left DC.
void _thumbnail_blit(HDC dc, int x, int y, int w, int h, const uint8_t *pixels, int32_t sw, int32_t sh);
// The overlay's image rendered at w x h over black and over white from the cache's lists, else the
// system large list; false when it cannot be drawn. Both buffers are w * h * 4 bytes.
int _large_icon_cache_overlay(large_icon_cache *cache, HDC dc, int32_t image_index, int w, int h, uint8_t *k,
                              uint8_t *q);

struct large_icon_rendition {
    int32_t width, height;
    uint8_t *pixels;
    COLORREF background;
    int32_t opacity;
};

// Renditions kept per opacity class: a selection paints alternate rows of one icon on two
// backgrounds, and a single rendition would then be rebuilt at every square drawn.
constexpr int LARGE_ICON_BACKGROUNDS = 2;

struct large_icon_entry {
    uint32_t icon_index;
    // [0]: opacity 255, [1]: any other; each on the last backgrounds it was drawn over.
    large_icon_rendition renditions[2][LARGE_ICON_BACKGROUNDS];
    uint8_t last_used[2];  // per opacity class, the background slot drawn last
    uint8_t use_jumbo, chosen;
};

// The rendition for (width, height, bg, opacity), built when it differs; its pixels are null when
// the icon could not be rendered from the jumbo or extra-large list.
large_icon_rendition *_large_icon_cache_get(large_icon_cache *cache, HDC dc, uint32_t icon_index, int width,
                                            int height, COLORREF bg, int opacity);
