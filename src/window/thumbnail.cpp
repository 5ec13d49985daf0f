/*
 * Turns shell thumbnails and image list icons into 32-bit B, G, R, A buffers blended over a cell's
 * background, and copies them to a DC. thumbnail_load gets a bitmap, copies its pixels out and
 * settles their alpha; thumbnail_draw later scales that copy and keeps the result in the image
 * until size, opacity or a relevant background changes. Icons go through large_icon_cache_draw,
 * which looks up a rendition by icon and renders it on a miss. An icon or overlay is drawn once
 * over black and once over white, and its coverage is worked out from the difference. Both paths
 * keep the order scale, overlay, fade, copy. A large_icon_cache needs large_icon_cache_init before
 * its first use and large_icon_cache_kill to release its lists.
 */
#include "window/thumbnail.h"

#include <commctrl.h>
#include <commoncontrols.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <cstring>

#include "services/config_keys.h"
#include "base/debug.h"
#include "base/mem.h"
#include "os/os_draw.h"
#include "os/os_highlight.h"
#include "os/os_init.h"
#include "os/os_shell.h"
#include "query/db_query_fileinfo.h"
#include "window/thumbnail_internal.h"

namespace {

// IImageList's interface id; the import library of the toolchain lacks it.
const IID _iid_image_list = {0x46eb5926, 0x582e, 0x4017, {0x9f, 0xdf, 0xe8, 0x99, 0x8d, 0xaa, 0x09, 0x50}};

// Large enough for a scaled copy of any square a window draws.
constexpr uint64_t MIN_THUMBNAIL_CHARGE = 512 * 1024;
// Icon sizes beyond this are not a system image list's.
constexpr int MAX_ICON_SIDE = 1024;
// A factory without a picture of an item may still answer with a bitmap of a pixel or so (Wine's
// does for every file); a picture is at least this wide or this high.
constexpr LONG MIN_THUMBNAIL_SIDE = 4;

// Clamps to 0..255. The blends below work on rounded, independently drawn values, so a result can
// land just outside a byte and would wrap in a plain cast.
inline int _byte(int v)
{
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

// Averages B, G and R and leaves out the fourth byte. The coverage formula compares this mean over
// black with the mean over white, so one alpha value serves the three channels.
inline int _mean3(const uint8_t *p)
{
    return (p[0] + p[1] + p[2]) / 3;
}

// Returns a pointer into path, not a copy; a path ending in a separator gives an empty string.
const char *_name_part(const char *path)
{
    const char *name = path;
    for (const char *p = path; *p; p++)
        if (*p == '\\' || *p == '/') name = p + 1;
    return name;
}

// A 32-bit top-down BI_RGB header.
void _top_down_info(BITMAPINFO *info, LONG width, LONG height)
{
    memset(info, 0, sizeof(*info));
    info->bmiHeader.biSize = sizeof(info->bmiHeader);
    info->bmiHeader.biWidth = width;
    // A negative height makes row 0 the top row in memory, which the row arithmetic of _box_filter
    // and the callers' placement (ah - h for the bottom) rely on.
    info->bmiHeader.biHeight = -height;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = 32;
    info->bmiHeader.biCompression = BI_RGB;
}

// A 32-bit top-down DIB section selected into its own memory DC (left-to-right whatever the
// target's layout), filled with one colour.
struct _dib {
    // The DC, the bitmap and its bits live and die with this object, so pixels must be scaled or
    // compared before it goes out of scope.
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
    uint8_t *bits = nullptr;
    int width = 0, height = 0;

    // Call once per object. On failure it returns 0 with whatever was created so far still
    // recorded, and the destructor releases that part.
    int open(HDC like, int w, int h, uint8_t fill)
    {
        BITMAPINFO info;
        _top_down_info(&info, w, h);
        dc = CreateCompatibleDC(like);
        if (!dc) return 0;
        os_SetLayout(dc, 0);
        void *p = nullptr;
        bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &p, nullptr, 0);
        if (!bitmap) return 0;
        old = SelectObject(dc, bitmap);
        bits = (uint8_t *)p;
        width = w;
        height = h;
        // The one byte goes into all four channels, so fill 0 gives black and 255 gives white.
        memset(bits, fill, (size_t)w * h * 4);
        return 1;
    }
    ~_dib()
    {
        // GDI does not delete a bitmap that is still selected into a DC, so the old object goes
        // back first, then the bitmap is deleted, then the DC.
        if (old) SelectObject(dc, old);
        if (bitmap) DeleteObject(bitmap);
        if (dc) DeleteDC(dc);
    }
};

// Draws one image of the list into the DIB as the list draws it at (cx, cy); cx = cy = 0 asks
// for the list's own size.
int _list_draw(IImageList *list, _dib *dib, int image, int cx, int cy)
{
    IMAGELISTDRAWPARAMS p = {};
    p.cbSize = sizeof(p);
    p.himl = (HIMAGELIST)list;
    p.i = image;
    p.hdcDst = dib->dc;
    p.cx = cx;
    p.cy = cy;
    // No background colour: uncovered pixels keep the DIB's fill, which the black and white
    // comparison depends on.
    p.rgbBk = CLR_NONE;
    p.rgbFg = CLR_DEFAULT;
    p.fStyle = ILD_NORMAL;
    HRESULT result = list->Draw(&p);
    // GDI may batch drawing calls; the callers read the DIB's memory directly, so the batch has to
    // be finished first.
    GdiFlush();
    return SUCCEEDED(result);
}

// Fails on a size outside 1..MAX_ICON_SIDE as well as on a failed call, so callers can allocate cx
// * cy * 4 bytes without checking again.
int _icon_size(IImageList *list, int *cx, int *cy)
{
    *cx = *cy = 0;
    return SUCCEEDED(list->GetIconSize(cx, cy)) && *cx >= 1 && *cx <= MAX_ICON_SIDE && *cy >= 1 &&
           *cy <= MAX_ICON_SIDE;
}

// Some jumbo lists only hold small icons and stretch them when asked for the full size: the draw
// at the full size then differs from the list's own draw, and the extra-large list looks better.
int _jumbo_draws_alike(IImageList *jumbo, HDC dc, int image)
{
    // Both DIBs start as zero bytes, so the memory comparison sees only differences made by the
    // two draws. A failure in any step returns 0 as well, which sends the callers to the
    // extra-large list.
    int cx, cy;
    if (!_icon_size(jumbo, &cx, &cy)) return 0;
    _dib sized, own;
    if (!sized.open(dc, cx, cy, 0) || !own.open(dc, cx, cy, 0)) return 0;
    if (!_list_draw(jumbo, &sized, image, cx, cy) || !_list_draw(jumbo, &own, image, 0, 0)) return 0;
    return memcmp(sized.bits, own.bits, (size_t)cx * cy * 4) == 0;
}

void _fetch_lists(large_icon_cache *cache)
{
    if (cache->fetched) return;
    // Set before asking, so a failed fetch is not repeated on each draw; large_icon_cache_kill
    // resets it. The references obtained here are held by the cache and released there.
    cache->fetched = 1;
    if (!os_SHGetImageList) return;
    if (FAILED(os_SHGetImageList(SHIL_JUMBO, _iid_image_list, (void **)&cache->jumbo)))
        cache->jumbo = nullptr;
    if (FAILED(os_SHGetImageList(SHIL_EXTRALARGE, _iid_image_list, (void **)&cache->extra_large)))
        cache->extra_large = nullptr;
}

// The image at the list's size over black and over white.
int _render_pair(IImageList *list, HDC dc, int image, _dib *k, _dib *q)
{
    // k and q must be unopened; they receive DIBs of the list's own icon size, and scaling to the
    // wanted size is left to the caller. On 0 their contents are not usable.
    int cx, cy;
    if (!_icon_size(list, &cx, &cy)) return 0;
    if (!k->open(dc, cx, cy, 0) || !q->open(dc, cx, cy, 255)) return 0;
    if (!_list_draw(list, k, image, cx, cy) || !_list_draw(list, q, image, cx, cy)) {
        debug_printf("IImageList->Draw failed\n");
        return 0;
    }
    return 1;
}

// Each output pixel inside the rectangle (ix, iy, iw, ih) is the average of the block of source
// pixels it covers; pixels outside it receive the four bytes of outside. With composite, source
// pixels are blended over bg before averaging, so colours hidden under transparent pixels do not
// bleed into the edges. Without it, the four bytes are averaged as they are and bg has no effect.
// The source needs at least one row and one column.
template <bool composite>
void _box_filter(const uint8_t *src, int32_t sw, int32_t sh, uint8_t *dst, int aw, int ah, int ix, int iy,
                 int iw, int ih, uint32_t outside, COLORREF bg)
{
    const int back[3] = {GetBValue(bg), GetGValue(bg), GetRValue(bg)};
    // One allocation holds both column tables, x1 being its second half, so only x0 is freed. The
    // maximum with 1 avoids a zero-sized request.
    int32_t *x0 = (int32_t *)mem_alloc((uint64_t)std::max(iw, 1) * 2 * sizeof(int32_t));
    int32_t *x1 = x0 + std::max(iw, 1);
    for (int x = 0; x < iw; x++) {
        // Column x covers source columns x0 up to but not including x1. Shrinking 10 columns to 4,
        // x = 1 covers 2..4 (10 / 4 = 2, 20 / 4 = 5). Enlarging 2 to 4, x = 1 would give 0..0, so
        // x1 is raised to 1 and source column 0 is repeated. The products are 64-bit because x *
        // sw can exceed 32 bits.
        x0[x] = (int32_t)((int64_t)x * sw / iw);
        x1[x] = std::max((int32_t)((int64_t)(x + 1) * sw / iw), x0[x] + 1);
    }
    for (int y = 0; y < ah; y++) {
        uint8_t *out = dst + (size_t)y * aw * 4;
        int ly = y - iy;
        int inside_row = ly >= 0 && ly < ih;
        int32_t y0 = 0, y1 = 0;
        // The row range follows the same rule as the columns, and is computed only for rows inside
        // the rectangle, where ih is known to be above zero.
        if (inside_row) {
            y0 = (int32_t)((int64_t)ly * sh / ih);
            y1 = std::max((int32_t)((int64_t)(ly + 1) * sh / ih), y0 + 1);
        }
        for (int x = 0; x < aw; x++, out += 4) {
            int lx = x - ix;
            if (!inside_row || lx < 0 || lx >= iw) {
                memcpy(out, &outside, 4);
                continue;
            }
            uint32_t sum[4] = {0, 0, 0, 0};
            for (int32_t sy = y0; sy < y1; sy++) {
                const uint8_t *s = src + ((size_t)sy * sw + x0[lx]) * 4;
                for (int32_t sx = x0[lx]; sx < x1[lx]; sx++, s += 4) {
                    if (composite) {
                        // The blend moves from the background towards the source by a / 255:
                        // background 100, source 200 and alpha 128 give 100 + 100 * 128 / 255 =
                        // 150. The result stays between the two inputs, so the sum never takes a
                        // negative value.
                        int a = s[3];
                        for (int c = 0; c < 3; c++)
                            sum[c] += (uint32_t)(back[c] + (s[c] - back[c]) * a / 255);
                        sum[3] += (uint32_t)a;
                    } else {
                        for (int c = 0; c < 4; c++) sum[c] += s[c];
                    }
                }
            }
            // At least 1, since both ranges were widened to one pixel or more, so the division
            // below is defined.
            uint32_t n = (uint32_t)(y1 - y0) * (uint32_t)(x1[lx] - x0[lx]);
            for (int c = 0; c < 4; c++) out[c] = (uint8_t)(sum[c] / n);
        }
    }
    mem_free(x0);
}

// Area pixels beside the image: the background, transparent.
uint32_t _outside(COLORREF bg)
{
    // A COLORREF keeps red in its low byte while the pixels start with blue, so red and blue
    // change places. RGB(10, 20, 30) becomes the bytes 30, 20, 10, 0 in memory.
    return (uint32_t)GetBValue(bg) | (uint32_t)GetGValue(bg) << 8 | (uint32_t)GetRValue(bg) << 16;
}

// An unused slot is zeroed and has width 0; large_icon_cache_draw turns such widths away, so it
// cannot be taken for a hit.
int _rendition_matches(const large_icon_rendition *r, int width, int height, COLORREF bg, int opacity)
{
    return r->width == width && r->height == height && r->background == bg && r->opacity == opacity;
}

// Orders entries by the whole index, overlay bits included, so one image with two different
// overlays has two entries. Comparing instead of subtracting keeps large unsigned values in order.
// Lookup and insertion must use this same order.
int _compare_entry(const void *item, const void *key)
{
    uint32_t a = ((const large_icon_entry *)item)->icon_index, b = *(const uint32_t *)key;
    return a < b ? -1 : a > b ? 1 : 0;
}

// Box-filters a black and white pair to the w x h area (ix, iy, iw, ih inside it) and composites
// it over bg; outside the icon the pair is transparent.
void _composite_pair(const _dib &k, const _dib &q, uint8_t *out, int w, int h, int ix, int iy, int iw, int ih,
                     COLORREF bg)
{
    // Over black a pixel shows its covered colour, over white the same plus the uncovered share of
    // white, so b - a is how much background shows through. For a grey pixel with a = 100, b = 227
    // over background 200: 100 + 127 * 200 / 255 = 199, and its alpha is 100 - 227 + 255 = 128.
    uint64_t count = (uint64_t)w * h;
    uint8_t *kk = (uint8_t *)mem_alloc(count * 8), *qq = kk + count * 4;
    // The margins are black in this half and white in the other, so they come out as 0 + 255 *
    // back / 255, the plain background, with alpha 0. Equal fills in both halves would make the
    // margin opaque.
    _thumbnail_scale_raw(k.bits, k.width, k.height, kk, w, h, ix, iy, iw, ih, 0);
    _thumbnail_scale_raw(q.bits, q.width, q.height, qq, w, h, ix, iy, iw, ih, 0xFFFFFFFFu);
    const int back[3] = {GetBValue(bg), GetGValue(bg), GetRValue(bg)};
    for (uint64_t i = 0; i < count; i++) {
        const uint8_t *a = kk + i * 4, *b = qq + i * 4;
        uint8_t *o = out + i * 4;
        for (int c = 0; c < 3; c++) o[c] = (uint8_t)_byte(a[c] + (b[c] - a[c]) * back[c] / 255);
        o[3] = (uint8_t)_byte(_mean3(a) - _mean3(b) + 255);
    }
    mem_free(kk);
}

}  // namespace

int _thumbnail_load_size()
{
    // A configured size above zero wins; otherwise 256 is scaled by the vertical DPI, for example
    // 256 * 144 / 96 = 384.
    return thumbnail_load_size > 0 ? thumbnail_load_size : 256 * os_dpi_y / 96;
}

namespace {

// A bitmap too small on both sides to be a picture counts as none: it is deleted.
HBITMAP _thumbnail_picture_or_none(HBITMAP bitmap)
{
    // Takes over the handle: the caller must go on with the return value, since the one passed in
    // may have been deleted. A handle whose size cannot be read is returned unchanged.
    BITMAP info;
    if (!bitmap || !GetObjectW(bitmap, sizeof(info), &info)) return bitmap;
    LONG height = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
    // One side of 4 is enough, so a 1 x 40 strip is kept while a 2 x 3 bitmap is dropped.
    if (info.bmWidth >= MIN_THUMBNAIL_SIDE || height >= MIN_THUMBNAIL_SIDE) return bitmap;
    debug_printf("thumbnail of %d x %d taken as none\n", (int)info.bmWidth, (int)height);
    DeleteObject(bitmap);
    return nullptr;
}

}  // namespace

// Returns 1 with a bitmap in *out that the caller must delete, or 0 with null. IExtractImage is
// tried only when os_shell_get_thumbnail yields no usable picture. The overlay is extra: failing
// to get it leaves -1 and does not affect the result.
int _thumbnail_extract(LPCITEMIDLIST pidl, int size, HBITMAP *out, int32_t *overlay)
{
    *out = nullptr;
    if (overlay) *overlay = -1;
    HBITMAP bitmap = nullptr;
    if (!os_shell_get_thumbnail(pidl, size, size, &bitmap)) bitmap = nullptr;
    bitmap = _thumbnail_picture_or_none(bitmap);
    IShellFolder *parent = nullptr;
    PCUITEMID_CHILD child = nullptr;
    // Without the parent folder neither the second extractor nor the overlay can be asked, but a
    // bitmap already obtained is still handed over.
    if (FAILED(os_sh_bind_to_parent(pidl, IID_IShellFolder, (void **)&parent, &child)) || !parent) {
        *out = bitmap;
        return bitmap != nullptr;
    }
    if (!bitmap) {
        IExtractImage *extract = nullptr;
        if (SUCCEEDED(
                parent->GetUIObjectOf(nullptr, 1, &child, IID_IExtractImage, nullptr, (void **)&extract)) &&
            extract) {
            wchar_t location[MAX_PATH];
            SIZE wanted = {size, size};
            DWORD priority = 0, flags = IEIFLAG_ORIGSIZE | IEIFLAG_QUALITY;
            // IExtractImage expects GetLocation before Extract, as this call passes the wanted
            // size, colour depth and flags. The picture may still come back in another size, which
            // is fine because drawing scales it.
            if (SUCCEEDED(extract->GetLocation(location, MAX_PATH, &priority, &wanted, 32, &flags)) &&
                wanted.cx && wanted.cy) {
                if (FAILED(extract->Extract(&bitmap))) bitmap = nullptr;
                bitmap = _thumbnail_picture_or_none(bitmap);
            }
            extract->Release();
        }
    }
    if (bitmap && overlay) {
        IShellIconOverlay *icon_overlay = nullptr;
        if (SUCCEEDED(parent->QueryInterface(IID_IShellIconOverlay, (void **)&icon_overlay)) &&
            icon_overlay) {
            int index = 0;
            if (SUCCEEDED(icon_overlay->GetOverlayIconIndex(child, &index))) {
                *overlay = index;
                debug_printf("overlay_index %d\n", index);
            }
            icon_overlay->Release();
        }
    }
    // Released only after the overlay query, which works on this folder and its child item.
    parent->Release();
    *out = bitmap;
    return bitmap != nullptr;
}

// Returns a buffer the caller frees with mem_free, or null. *bits stays -1 only when the bitmap's
// description could not be read, which lets thumbnail_load tell that already logged failure from
// the others.
uint8_t *_thumbnail_read_bitmap(HBITMAP bitmap, int32_t *width, int32_t *height, int32_t *bits)
{
    *width = *height = 0;
    *bits = -1;
    BITMAP info;
    if (!GetObjectW(bitmap, sizeof(info), &info)) {
        debug_printf("GetObject() DIBSECTION\n");
        return nullptr;
    }
    *bits = info.bmBitsPixel;
    // Widened to 64 bits before negating, because the lowest 32-bit value has no positive
    // counterpart. The range check then bounds the allocation and makes the casts back to 32 bits
    // lossless.
    int64_t w = info.bmWidth, h = info.bmHeight < 0 ? -(int64_t)info.bmHeight : info.bmHeight;
    if (w < 1 || h < 1 || w > THUMBNAIL_MAX_SIDE || h > THUMBNAIL_MAX_SIDE) return nullptr;
    // The size comes from an outside bitmap, so this uses the allocation whose failure is checked
    // and ends in no thumbnail.
    uint8_t *pixels = (uint8_t *)mem_try_alloc((uint64_t)w * (uint64_t)h * 4);
    if (!pixels) return nullptr;
    BITMAPINFO header;
    _top_down_info(&header, (LONG)w, (LONG)h);
    HDC dc = CreateCompatibleDC(nullptr);
    // GetDIBits converts from the bitmap's own depth to the 32-bit top-down layout of the header,
    // so the rest of the code handles one format.
    int got = dc && GetDIBits(dc, bitmap, 0, (UINT)h, pixels, &header, DIB_RGB_COLORS) != 0;
    if (dc) DeleteDC(dc);
    if (!got) {
        mem_free(pixels);
        return nullptr;
    }
    *width = (int32_t)w;
    *height = (int32_t)h;
    return pixels;
}

// Stops as soon as the answer is mixed: 0, 0, 255 ends at the third pixel, and a single 128 ends
// at once, even if all pixels hold 128. No pixels count as opaque.
thumbnail_alpha _thumbnail_classify_alpha(const uint8_t *pixels, int64_t count)
{
    int zero = 0, opaque = 0;
    for (int64_t i = 0; i < count; i++) {
        uint8_t a = pixels[i * 4 + 3];
        if (a == 0)
            zero = 1;
        else if (a == 255)
            opaque = 1;
        else
            return thumbnail_alpha::mixed;
        if (zero && opaque) return thumbnail_alpha::mixed;
    }
    return opaque || !count ? thumbnail_alpha::all_opaque : thumbnail_alpha::all_zero;
}

// Runs extract, read and classify in turn; a failure at any stage falls through to the common
// cleanup and returns null. The result is freed with thumbnail_free.
thumbnail_image *thumbnail_load(const char *path)
{
    IShellFolder *desktop = nullptr;
    if (FAILED(SHGetDesktopFolder(&desktop)) || !desktop) {
        debug_printf("thumbnail no desktop %s\n", path);
        return nullptr;
    }
    thumbnail_image *image = nullptr;
    LPITEMIDLIST pidl = os_shell_parse_path(path);
    HBITMAP bitmap = nullptr;
    int32_t overlay = -1;
    if (!pidl) {
        debug_printf("thumbnail parsedisplayname %s\n", path);
    } else if (!_thumbnail_extract(pidl, _thumbnail_load_size(), &bitmap, &overlay)) {
        debug_printf("thumbnail getbitmap %s\n", path);
    } else {
        int32_t width, height, bits;
        uint8_t *pixels = _thumbnail_read_bitmap(bitmap, &width, &height, &bits);
        if (!pixels) {
            // With bits at -1 the reader has already written its own message.
            if (bits >= 0) debug_printf("thumbnail getbitmap %s\n", path);
        } else {
            debug_printf("%s: got thumbnail %d x %d, Bits: %d\n", _name_part(path), width, height, bits);
            image = (thumbnail_image *)mem_alloc(sizeof(thumbnail_image));
            // Zeroing leaves scaled null, which is what makes the first thumbnail_draw render a
            // copy.
            memset(image, 0, sizeof(*image));
            // From here the image owns the pixel buffer; the bitmap it was read from is no longer
            // needed and is deleted below.
            image->pixels = pixels;
            image->width = width;
            image->height = height;
            image->overlay_icon = overlay;
            int64_t count = (int64_t)width * height;
            switch (_thumbnail_classify_alpha(pixels, count)) {
            case thumbnail_alpha::all_zero:
                // No alpha channel at all: the picture is opaque.
                for (int64_t i = 0; i < count; i++) pixels[i * 4 + 3] = 255;
                break;
            case thumbnail_alpha::all_opaque: break;
            case thumbnail_alpha::mixed: image->has_alpha = 1; break;
            }
        }
    }
    if (bitmap) DeleteObject(bitmap);
    if (pidl) CoTaskMemFree(pidl);
    desktop->Release();
    return image;
}

void thumbnail_free(thumbnail_image *image)
{
    if (!image) return;
    mem_free(image->scaled);
    mem_free(image->pixels);
    mem_free(image);
}

uint64_t thumbnail_get_charge(const thumbnail_image *image)
{
    // A 256 x 256 picture gives 256 * 256 * 8 = 524288 bytes, exactly the minimum; 512 x 512 gives
    // 2 MiB. The sides are widened first so the product is computed in 64 bits.
    uint64_t bytes = (uint64_t)(uint32_t)image->width * (uint32_t)image->height * 4 * 2;
    return std::max(bytes, MIN_THUMBNAIL_CHARGE);
}

void thumbnail_register_with_queries()
{
    db_query_set_thumbnail_functions(thumbnail_load, thumbnail_free, thumbnail_get_charge);
}

// The longer side takes the full area and the other follows the picture's ratio, which keeps the
// proportions in a square: 400 x 300 in 100 x 100 gives 100 x 75. The shorter side is at least 1,
// so a 1000 x 2 picture does not vanish. Without fill a picture is not enlarged: 40 x 30 stays 40
// x 30.
void _thumbnail_fit(int32_t image_width, int32_t image_height, int width, int height, int fill, int *w,
                    int *h)
{
    if (image_height < image_width) {
        *w = width;
        *h = std::max(1, (int)((int64_t)height * image_height / image_width));
    } else {
        *h = height;
        *w = std::max(1, (int)((int64_t)width * image_width / std::max(image_height, 1)));
    }
    if (!fill && *w >= image_width && *h >= image_height) {
        *w = image_width;
        *h = image_height;
    }
}

// Blends over bg while scaling, for pictures with varying alpha. The area around the picture gets
// bg with alpha 0.
void _thumbnail_scale(const uint8_t *src, int32_t sw, int32_t sh, uint8_t *dst, int aw, int ah, int ix,
                      int iy, int iw, int ih, COLORREF bg)
{
    _box_filter<true>(src, sw, sh, dst, aw, ah, ix, iy, iw, ih, _outside(bg), bg);
}

// Averages the four bytes untouched, for opaque pictures and for black and white pairs, whose
// colours must stay unblended until the pair is combined.
void _thumbnail_scale_raw(const uint8_t *src, int32_t sw, int32_t sh, uint8_t *dst, int aw, int ah, int ix,
                          int iy, int iw, int ih, uint32_t outside)
{
    _box_filter<false>(src, sw, sh, dst, aw, ah, ix, iy, iw, ih, outside, 0);
}

// Where the overlay is absent, k = 0 and q = 255 leave the picture's colour as it was; where it is
// solid, k equals q and replaces it. The alpha becomes the larger of the picture's and the
// overlay's, so a badge over a transparent margin counts as covered. The three buffers must hold
// count pixels each.
void _thumbnail_mix_overlay(uint8_t *pixels, const uint8_t *k, const uint8_t *q, int64_t count)
{
    for (int64_t i = 0; i < count; i++, pixels += 4, k += 4, q += 4) {
        // Over black the overlay shows itself times its coverage, over white plus the uncovered
        // share of white: what shows through is (q - k) / 255 of the picture.
        for (int c = 0; c < 3; c++) pixels[c] = (uint8_t)_byte(k[c] + pixels[c] * (q[c] - k[c]) / 255);
        pixels[3] = (uint8_t)std::max((int)pixels[3], _byte(_mean3(k) - _mean3(q) + 255));
    }
}

// Moves the colours towards the background and scales alpha by the same share: over 100, a value
// of 200 at opacity 128 becomes 150, and alpha 255 becomes 128. It must run after the overlay is
// mixed in, or the overlay would stay at full strength.
void _thumbnail_fade(uint8_t *pixels, int64_t count, COLORREF bg, int opacity)
{
    if (opacity >= 255) return;
    const int back[3] = {GetBValue(bg), GetGValue(bg), GetRValue(bg)};
    for (int64_t i = 0; i < count; i++, pixels += 4) {
        for (int c = 0; c < 3; c++)
            pixels[c] = (uint8_t)_byte(back[c] + (pixels[c] - back[c]) * opacity / 255);
        pixels[3] = (uint8_t)(opacity * pixels[3] / 255);
    }
}

// SRCCOPY ignores the alpha byte, so the pixels must already be blended with the background.
void _thumbnail_blit(HDC dc, int x, int y, int w, int h, const uint8_t *pixels, int32_t sw, int32_t sh)
{
    BITMAPINFO info;
    _top_down_info(&info, sw, sh);
    // A mirrored DC would flip the picture: read it from its right edge to flip it back.
    if (os_GetLayout(dc) & LAYOUT_RTL)
        StretchDIBits(dc, x, y, w, h, sw - 1, 0, -sw, sh, pixels, &info, DIB_RGB_COLORS, SRCCOPY);
    else
        StretchDIBits(dc, x, y, w, h, 0, 0, sw, sh, pixels, &info, DIB_RGB_COLORS, SRCCOPY);
}

void thumbnail_draw(large_icon_cache *cache, HDC dc, int x, int y, int width, int height,
                    thumbnail_image *image, COLORREF background, int opacity)
{
    if (width <= 0 || height <= 0) return;
    int w, h;
    _thumbnail_fit(image->width, image->height, width, height, thumbnail_fill, &w, &h);
    // An overlay is stretched over the whole square, so the copy then has to cover the square;
    // otherwise it covers just the picture and the frame around it is filled separately.
    int has_overlay = image->overlay_icon >= 0;
    int aw = has_overlay ? width : w, ah = has_overlay ? height : h;
    // Centred across and resting on the bottom edge: 100 x 75 in a 100 x 100 square at y = 0
    // starts at y = 25.
    int ax = x + width / 2 - aw / 2, ay = y + height - ah;
    // The same device colour is used for blending, for the cache comparison and for the frame, so
    // the copy's edge and the fill around it match.
    COLORREF bg = GetNearestColor(dc, background);
    // The background shows in the copy wherever the picture is not fully opaque: through its own
    // alpha, around the picture inside an overlay's area, and in a fade.
    int depends_on_background = image->has_alpha || has_overlay || opacity < 255;
    // The background is compared only when it is visible in the copy, so an opaque, unfaded
    // picture without an overlay is reused when a cell's background changes.
    if (!image->scaled || image->scaled_width != aw || image->scaled_height != ah ||
        image->copy_opacity != opacity || (depends_on_background && image->copy_background != bg)) {
        mem_free(image->scaled);
        uint64_t count = (uint64_t)aw * ah;
        image->scaled = (uint8_t *)mem_alloc(count * 4);
        if (image->has_alpha) {
            // Inside the copy the picture is placed as in the square, centred and at the bottom;
            // without an overlay both offsets are 0.
            _thumbnail_scale(image->pixels, image->width, image->height, image->scaled, aw, ah,
                             aw / 2 - w / 2, ah - h, w, h, bg);
        } else {
            // Every alpha byte is 255: compositing each pixel over bg would give it back unchanged.
            _thumbnail_scale_raw(image->pixels, image->width, image->height, image->scaled, aw, ah,
                                 aw / 2 - w / 2, ah - h, w, h, _outside(bg));
        }
        if (has_overlay) {
            // One block for both halves, freed through k. The buffers are mixed in only when the
            // call returns 1; otherwise the picture is shown without its overlay.
            uint8_t *k = (uint8_t *)mem_alloc(count * 8), *q = k + count * 4;
            if (_large_icon_cache_overlay(cache, dc, image->overlay_icon, aw, ah, k, q))
                _thumbnail_mix_overlay(image->scaled, k, q, (int64_t)count);
            mem_free(k);
        }
        _thumbnail_fade(image->scaled, (int64_t)count, bg, opacity);
        // The key is stored with the copy; a new input that affects these pixels must be added
        // both here and to the test above.
        image->scaled_width = aw;
        image->scaled_height = ah;
        image->copy_background = bg;
        image->copy_opacity = opacity;
    }
    // The copy has the area's size: a 1:1 copy, which no stretch mode changes, so a cached draw
    // costs this one call (and the frame's fill when the picture leaves one).
    _thumbnail_blit(dc, ax, ay, aw, ah, image->scaled, aw, ah);
    if (aw == width && ah == height) return;
    // The DC's own brush, tinted: no brush object made and deleted per square.
    COLORREF old_colour = SetDCBrushColor(dc, bg);
    os_draw_fill_frame(dc, x, y, width, height, ax, ay, aw, ah, (HBRUSH)GetStockObject(DC_BRUSH));
    // The DC belongs to the caller, so its brush colour is put back.
    SetDCBrushColor(dc, old_colour);
}

// Leaves the lists unfetched; they are asked for on the first rendering, not here.
void large_icon_cache_init(large_icon_cache *cache)
{
    block_array_init(&cache->entries);
    cache->jumbo = cache->extra_large = nullptr;
    cache->fetched = 0;
}

// Fills k and q, w * h * 4 bytes each, with the image stretched over the whole area, over black
// and over white. Returns 0 if no list could draw it, and the buffers must then not be used.
int _large_icon_cache_overlay(large_icon_cache *cache, HDC dc, int32_t image_index, int w, int h, uint8_t *k,
                              uint8_t *q)
{
    _fetch_lists(cache);
    // The jumbo list is chosen only if it truly draws this image at full size, judged per image;
    // the extra-large list is the next choice.
    IImageList *list =
        cache->jumbo && _jumbo_draws_alike(cache->jumbo, dc, image_index) ? cache->jumbo : cache->extra_large;
    {
        _dib black, white;
        if (list && _render_pair(list, dc, image_index, &black, &white)) {
            // The image rectangle is the full area here, so the outside value is not written in
            // either half.
            _thumbnail_scale_raw(black.bits, black.width, black.height, k, w, h, 0, 0, w, h, 0);
            _thumbnail_scale_raw(white.bits, white.width, white.height, q, w, h, 0, 0, w, h, 0);
            return 1;
        }
    }
    // Last resort is the system's large image list, drawn through os_imagelist_to_dib, again over
    // both colours.
    int cx = 0, cy = 0;
    if (!os_large_image_list || !ImageList_GetIconSize(os_large_image_list, &cx, &cy) || cx < 1 ||
        cx > MAX_ICON_SIDE || cy < 1 || cy > MAX_ICON_SIDE)
        return 0;
    HDC memory = CreateCompatibleDC(dc);
    if (!memory) return 0;
    os_SetLayout(memory, 0);
    void *black_bits = nullptr, *white_bits = nullptr;
    HBITMAP black =
        os_imagelist_to_dib(os_large_image_list, memory, image_index, cx, cy, RGB(0, 0, 0), &black_bits);
    HBITMAP white = os_imagelist_to_dib(os_large_image_list, memory, image_index, cx, cy, RGB(255, 255, 255),
                                        &white_bits);
    // Coverage needs both drawings, so one alone counts as failure, but each is deleted if it was
    // made. The bits belong to the bitmaps and are scaled before those are deleted.
    int done = black && white;
    if (done) {
        _thumbnail_scale_raw((const uint8_t *)black_bits, cx, cy, k, w, h, 0, 0, w, h, 0);
        _thumbnail_scale_raw((const uint8_t *)white_bits, cx, cy, q, w, h, 0, 0, w, h, 0);
    }
    if (black) DeleteObject(black);
    if (white) DeleteObject(white);
    DeleteDC(memory);
    return done;
}

// Finds or renders the icon for this exact size, background and opacity. The result points into
// the cache: a later miss may overwrite it and large_icon_cache_clear frees it. Null pixels mean
// no list could render it, and that failure is remembered under the same key, so later draws do
// not retry until the cache is cleared.
large_icon_rendition *_large_icon_cache_get(large_icon_cache *cache, HDC dc, uint32_t icon_index, int width,
                                            int height, COLORREF bg, int opacity)
{
    large_icon_entry *entry =
        (large_icon_entry *)block_array_find(&cache->entries, _compare_entry, &icon_index);
    if (!entry) {
        entry = (large_icon_entry *)mem_alloc(sizeof(large_icon_entry));
        memset(entry, 0, sizeof(*entry));
        entry->icon_index = icon_index;
        block_array_insert(&cache->entries, _compare_entry, &icon_index, entry);
    }
    // Opaque and faded renditions have separate slots, so drawing an icon faded does not push out
    // its normal copies.
    int kind = opacity == 255 ? 0 : 1;
    large_icon_rendition *slots = entry->renditions[kind];
    for (int i = 0; i < LARGE_ICON_BACKGROUNDS; i++)
        if (_rendition_matches(&slots[i], width, height, bg, opacity)) {
            entry->last_used[kind] = (uint8_t)i;
            return &slots[i];
        }
    // A miss takes an unused slot, else the one drawn least recently.
    int slot = (entry->last_used[kind] + 1) % LARGE_ICON_BACKGROUNDS;
    for (int i = 0; i < LARGE_ICON_BACKGROUNDS; i++)
        if (!slots[i].width) {
            slot = i;
            break;
        }
    entry->last_used[kind] = (uint8_t)slot;
    large_icon_rendition *r = &slots[slot];
    // The old pixels go and the new key is written before rendering, so a failed rendering leaves
    // a slot with a valid key and null pixels, not a stale picture.
    mem_free(r->pixels);
    r->pixels = nullptr;
    r->width = width;
    r->height = height;
    r->background = bg;
    r->opacity = opacity;

    _fetch_lists(cache);
    // The low 24 bits select the image and the next four the overlay: 0x02000005 is image 5 with
    // overlay 2.
    int image = (int)(icon_index & 0xFFFFFF);
    if (!entry->chosen) {
        // The check draws the icon twice, so its answer is kept for the entry's other sizes and
        // backgrounds. Clearing the cache drops it with the entry.
        entry->use_jumbo = cache->jumbo && _jumbo_draws_alike(cache->jumbo, dc, image);
        entry->chosen = 1;
    }
    IImageList *list = entry->use_jumbo ? cache->jumbo : cache->extra_large;
    _dib black, white;
    if (!list || !_render_pair(list, dc, image, &black, &white)) return r;
    int ix = 0, iy = 0, iw = width, ih = height;
    // An icon that fits is not enlarged unless filling is on: 48 x 48 in 256 x 256 lands at x =
    // 128 - 24 = 104, y = 256 - 48 = 208. Otherwise it is scaled to the whole area.
    if (!thumbnail_fill && width >= black.width && height >= black.height) {
        iw = black.width;
        ih = black.height;
        ix = width / 2 - iw / 2;
        iy = height - ih;
    }
    uint64_t count = (uint64_t)width * height;
    r->pixels = (uint8_t *)mem_alloc(count * 4);
    _composite_pair(black, white, r->pixels, width, height, ix, iy, iw, ih, bg);
    int overlay = (int)((icon_index >> 24) & 0xF);
    int overlay_image = 0;
    // The overlay number is not an image index; the list translates it. If that or the drawing
    // fails, the icon appears without its overlay.
    if (overlay && SUCCEEDED(list->GetOverlayImage(overlay, &overlay_image))) {
        uint8_t *k = (uint8_t *)mem_alloc(count * 8), *q = k + count * 4;
        if (_large_icon_cache_overlay(cache, dc, overlay_image, width, height, k, q))
            _thumbnail_mix_overlay(r->pixels, k, q, (int64_t)count);
        mem_free(k);
    }
    _thumbnail_fade(r->pixels, (int64_t)count, bg, opacity);
    return r;
}

void large_icon_cache_draw(large_icon_cache *cache, HDC dc, int x, int y, int width, int height,
                           uint32_t icon_index, COLORREF background, int opacity)
{
    if (width <= 0 || height <= 0) return;
    COLORREF bg = GetNearestColor(dc, background);
    large_icon_rendition *r = _large_icon_cache_get(cache, dc, icon_index, width, height, bg, opacity);
    if (r->pixels) {
        // A 1:1 copy, as for thumbnails.
        _thumbnail_blit(dc, x, y, width, height, r->pixels, width, height);
        return;
    }
    // Without the jumbo and extra-large lists: the system's large icon, placed by the same rule.
    int cx = 32, cy = 32;
    // 32 x 32 stands in for the size when there is no system list to ask.
    if (os_large_image_list) ImageList_GetIconSize(os_large_image_list, &cx, &cy);
    int ix = x, iy = y, iw = width, ih = height;
    if (!thumbnail_fill && width >= cx && height >= cy) {
        iw = cx;
        ih = cy;
        ix = x + width / 2 - cx / 2;
        iy = y + height - cy;
    }
    os_draw_imagelist_icon(os_large_image_list, dc, ix, iy, iw, ih, (int)icon_index, background, background,
                           0, opacity);
    HBRUSH brush = os_create_brush(dc, background);
    // Fills only the part of the square around the icon, whose own area was painted with the
    // background by the call above.
    os_draw_fill_frame(dc, x, y, width, height, ix, iy, iw, ih, brush);
    DeleteObject(brush);
}

// Frees the pixels, then the entries, and empties the array last, because the loop reads the entry
// pointers from it.
void large_icon_cache_clear(large_icon_cache *cache)
{
    for (int32_t i = 0; i < cache->entries.count; i++) {
        large_icon_entry *entry = (large_icon_entry *)block_array_get(&cache->entries, i, nullptr, nullptr);
        for (auto &kind : entry->renditions)
            for (large_icon_rendition &r : kind) mem_free(r.pixels);
        mem_free(entry);
    }
    block_array_clear(&cache->entries);
}

// Ends in the same state as large_icon_cache_init, so the cache can be used again and the lists
// are then fetched anew.
void large_icon_cache_kill(large_icon_cache *cache)
{
    if (cache->jumbo) cache->jumbo->Release();
    if (cache->extra_large) cache->extra_large->Release();
    cache->jumbo = cache->extra_large = nullptr;
    cache->fetched = 0;
    large_icon_cache_clear(cache);
    block_array_kill(&cache->entries);
    block_array_init(&cache->entries);
}
