// Scrolling through the thumbnails view: drawing the image squares of 1,000 loaded thumbnails and
// of 20 large icons, against copies of ready buffers measured in the same run.
// Run by hand through the emulator, with a display (Xvfb will do):  wine64 bin/thumbnail_bench.exe
// Prints figures and ratios only.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "services/config_keys.h"
#include "base/debug.h"
#include "base/mem.h"
#include "support/thumbnail_standin.h"
#include "support/ui_test_util.h"
#include "window/thumbnail.h"
#include "window/thumbnail_internal.h"
#include "bench_names.h"

namespace {

constexpr int IMAGES = 1000, ICONS = 20;
constexpr int SQUARE = 96, PER_ROW = 8, PAGE_ROWS = 6, PAGE_REPEATS = 100;
constexpr int ROWS = IMAGES / PER_ROW;
constexpr COLORREF WHITE = RGB(255, 255, 255), SELECTED = RGB(0xCC, 0xE8, 0xFF);

double seconds(uint64_t start)
{
    return (double)(debug_get_microseconds() - start) / 1e6;
}

void report(const char *what, double ours, const char *baseline_name, double baseline, const char *target)
{
    printf("%-44s %8.4f s  %-8s %8.4f s  ratio %5.2f  (target %s)\n", what, ours, baseline_name, baseline,
           ours / baseline, target);
}

// 256 x 256 at the default load size; every third with mixed alpha, every tenth 256 x 128.
thumbnail_image *make_image(int i)
{
    auto *image = (thumbnail_image *)mem_alloc(sizeof(thumbnail_image));
    memset(image, 0, sizeof(*image));
    image->width = 256;
    image->height = i % 10 == 0 ? 128 : 256;
    image->has_alpha = i % 3 == 0;
    image->overlay_icon = -1;
    size_t count = (size_t)image->width * image->height;
    image->pixels = (uint8_t *)mem_alloc(count * 4);
    for (size_t p = 0; p < count; p++) {
        uint8_t *px = image->pixels + p * 4;
        px[0] = (uint8_t)(p + i);
        px[1] = (uint8_t)(p >> 8);
        px[2] = (uint8_t)(i * 7);
        px[3] = image->has_alpha ? (uint8_t)(p % 256) : 255;
    }
    return image;
}

using draw_fn = void (*)(large_icon_cache *cache, HDC dc, int x, int y, int index, COLORREF bg);

std::vector<thumbnail_image *> images;

void draw_thumbnail(large_icon_cache *cache, HDC dc, int x, int y, int index, COLORREF bg)
{
    thumbnail_draw(cache, dc, x, y, SQUARE, SQUARE, images[(size_t)index], bg, 255);
}

void draw_icon(large_icon_cache *cache, HDC dc, int x, int y, int index, COLORREF bg)
{
    large_icon_cache_draw(cache, dc, x, y, SQUARE, SQUARE, (uint32_t)(index % ICONS), bg, 255);
}

// Draws one row of squares as the screen row `screen`; alternate rows may be selected.
void draw_row(draw_fn draw, large_icon_cache *cache, HDC dc, int row, int screen, bool select_alternate)
{
    COLORREF bg = select_alternate && row % 2 ? SELECTED : WHITE;
    for (int c = 0; c < PER_ROW; c++) draw(cache, dc, c * SQUARE, screen * SQUARE, row * PER_ROW + c, bg);
}

struct Figures {
    double down, up, page, selection, selected_page;
    double down_cpu;
};

Figures scroll(draw_fn draw, large_icon_cache *cache, HDC dc)
{
    Figures f;
    // Down row by row: each step draws only the newly exposed row (the first draws build the copies).
    uint64_t start = debug_get_microseconds();
    double cpu = bench_thread_seconds();
    for (int row = 0; row < ROWS; row++) draw_row(draw, cache, dc, row, std::min(row, PAGE_ROWS - 1), false);
    f.down = seconds(start);
    f.down_cpu = bench_thread_seconds() - cpu;
    // Back up: every copy is ready.
    start = debug_get_microseconds();
    for (int row = ROWS - 1; row >= 0; row--)
        draw_row(draw, cache, dc, row, std::min(row, PAGE_ROWS - 1), false);
    f.up = seconds(start);
    start = debug_get_microseconds();
    for (int repeat = 0; repeat < PAGE_REPEATS; repeat++)
        for (int row = 0; row < PAGE_ROWS; row++) draw_row(draw, cache, dc, row, row, false);
    f.page = seconds(start);
    // A selection of alternate rows: only those squares see a new background.
    start = debug_get_microseconds();
    for (int row = 0; row < PAGE_ROWS; row++) draw_row(draw, cache, dc, row, row, true);
    f.selection = seconds(start);
    // The page with its selection repainted: one icon shows on both backgrounds in one paint.
    start = debug_get_microseconds();
    for (int repeat = 0; repeat < PAGE_REPEATS; repeat++)
        for (int row = 0; row < PAGE_ROWS; row++) draw_row(draw, cache, dc, row, row, true);
    f.selected_page = seconds(start);
    return f;
}

// B1: a 1:1 copy of a ready square per square drawn.
double copies(HDC dc, int squares)
{
    std::vector<uint8_t> ready((size_t)SQUARE * SQUARE * 4, 0x80);
    SetStretchBltMode(dc, COLORONCOLOR);
    uint64_t start = debug_get_microseconds();
    for (int i = 0; i < squares; i++)
        _thumbnail_blit(dc, i % PER_ROW * SQUARE, i / PER_ROW % PAGE_ROWS * SQUARE, SQUARE, SQUARE,
                        ready.data(), SQUARE, SQUARE);
    return seconds(start);
}

// B1 over distinct squares: 1:1 copies of as many ready buffers as squares, so each is read from
// memory as the cached copies of a long scroll are, not from the processor's cache.
double distinct_copies(HDC dc, int squares)
{
    size_t bytes = (size_t)SQUARE * SQUARE * 4;
    std::vector<uint8_t> ready(bytes * (size_t)squares, 0x80);
    uint64_t start = debug_get_microseconds();
    for (int i = 0; i < squares; i++)
        _thumbnail_blit(dc, i % PER_ROW * SQUARE, i / PER_ROW % PAGE_ROWS * SQUARE, SQUARE, SQUARE,
                        ready.data() + bytes * (size_t)i, SQUARE, SQUARE);
    return seconds(start);
}

// B2's read pass: every source pixel of the images read once.
double read_pass()
{
    uint64_t start = debug_get_microseconds();
    uint32_t sum = 0;
    for (thumbnail_image *image : images) {
        const uint8_t *p = image->pixels;
        size_t n = (size_t)image->width * image->height * 4;
        for (size_t i = 0; i < n; i++) sum += p[i];
    }
    double t = seconds(start);
    if (sum == 1) printf(" ");
    return t;
}

void print(const char *kind, const Figures &f, const char *down_name, double down_base, double b1_all,
           double b1_page, double b1_sel)
{
    char what[96];
    snprintf(what, sizeof what, "%s: down, copies built", kind);
    report(what, f.down, down_name, down_base, "4x B2");
    snprintf(what, sizeof what, "%s: back up, all cached", kind);
    report(what, f.up, "B1", b1_all, "1.3x");
    snprintf(what, sizeof what, "%s: page repainted %d times", kind, PAGE_REPEATS);
    report(what, f.page, "B1", b1_page, "1.3x");
    snprintf(what, sizeof what, "%s: alternate rows selected", kind);
    report(what, f.selection, "B1", b1_sel, "half rebuilt");
    snprintf(what, sizeof what, "%s: selected page repainted %d times", kind, PAGE_REPEATS);
    report(what, f.selected_page, "B1", b1_page, "1.3x");
}

}  // namespace

int main()
{
    Canvas canvas(1024, 768);
    HDC dc = canvas.dc();
    thumbnail_fill = 1;
    for (int i = 0; i < IMAGES; i++) images.push_back(make_image(i));

    double b1_all = copies(dc, IMAGES), b1_page = copies(dc, PAGE_ROWS * PER_ROW * PAGE_REPEATS),
           b1_sel = copies(dc, PAGE_ROWS * PER_ROW);
    double cpu = bench_thread_seconds();
    double b2_all = read_pass() + b1_all;
    double b2_cpu = bench_thread_seconds() - cpu;

    // Stage timer: the scaling alone of every image into its square, as the first draws scale them.
    std::vector<uint8_t> square((size_t)SQUARE * SQUARE * 4);
    uint64_t start = debug_get_microseconds();
    cpu = bench_thread_seconds();
    for (thumbnail_image *image : images) {
        int w, h;
        _thumbnail_fit(image->width, image->height, SQUARE, SQUARE, 1, &w, &h);
        if (image->has_alpha)
            _thumbnail_scale(image->pixels, image->width, image->height, square.data(), w, h, 0, 0, w, h,
                             WHITE);
        else
            _thumbnail_scale_raw(image->pixels, image->width, image->height, square.data(), w, h, 0, 0, w, h,
                                 0);
    }
    double stage = seconds(start), stage_cpu = bench_thread_seconds() - cpu;
    report("thumbnails: scaling alone (stage)", stage, "B2", b2_all, "-");
    // Stage timer: the copies' memory alone, fresh blocks written once, as the first draws take them.
    std::vector<uint8_t *> blocks;
    start = debug_get_microseconds();
    double alloc_cpu = bench_thread_seconds();
    for (size_t i = 0; i < images.size(); i++) {
        blocks.push_back((uint8_t *)mem_alloc(square.size()));
        memset(blocks.back(), (int)i, square.size());
    }
    double alloc = seconds(start);
    alloc_cpu = bench_thread_seconds() - alloc_cpu;
    for (uint8_t *block : blocks) mem_free(block);
    report("thumbnails: fresh copy blocks alone (stage)", alloc, "B2", b2_all, "-");

    large_icon_cache cache;
    large_icon_cache_init(&cache);
    Figures thumbs = scroll(draw_thumbnail, &cache, dc);
    print("thumbnails", thumbs, "B2", b2_all, b1_all, b1_page, b1_sel);
    report("thumbnails: back up, against distinct copies", thumbs.up, "B1'", distinct_copies(dc, IMAGES),
           "1.3x");
    printf(
        "thread CPU: thumbnails down %.3f s, scaling alone %.3f s, fresh copy blocks alone %.3f s, B2 %.3f s: "
        "ratios %.2f, %.2f, %.2f\n",
        thumbs.down_cpu, stage_cpu, alloc_cpu, b2_cpu, thumbs.down_cpu / b2_cpu, stage_cpu / b2_cpu,
        alloc_cpu / b2_cpu);

    uint64_t originals = 0, copies_bytes = 0;
    for (thumbnail_image *image : images) {
        originals += (uint64_t)image->width * image->height * 4;
        copies_bytes += (uint64_t)image->scaled_width * image->scaled_height * 4;
    }
    printf(
        "memory per 1,000 scrolled thumbnails: originals %.1f MiB (%.0f KiB each), copies %.1f MiB (%.0f KiB "
        "each)\n",
        originals / 1048576.0, originals / 1024.0 / IMAGES, copies_bytes / 1048576.0,
        copies_bytes / 1024.0 / IMAGES);

    {
        ImageListStandIn lists(true, true);
        large_icon_cache icons;
        large_icon_cache_init(&icons);
        Figures f = scroll(draw_icon, &icons, dc);
        // An icon has no source pixels to read: its first draws are set against B1.
        print("large icons", f, "B1", b1_all, b1_all, b1_page, b1_sel);
        uint64_t bytes = 0;
        int32_t block = 0, slot = -1;
        for (void *e; (e = block_array_next(&icons.entries, &block, &slot)) != nullptr;)
            for (const auto &kind : ((large_icon_entry *)e)->renditions)
                for (const large_icon_rendition &r : kind)
                    if (r.pixels) bytes += (uint64_t)r.width * r.height * 4;
        printf("icon cache after the pass: %d entries for %d icons, %.1f KiB of renditions\n",
               icons.entries.count, ICONS, bytes / 1024.0);
        large_icon_cache_kill(&icons);
    }
    large_icon_cache_kill(&cache);
    for (thumbnail_image *image : images) thumbnail_free(image);
    return 0;
}
