#include "os/os_highlight.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/display_format.h"
#include "base/mem.h"
#include "base/utf8_buf.h"
#include "base/wchar_buf.h"
#include "os/os_draw.h"
#include "os/os_highlight_internal.h"
#include "os/os_init.h"
#include "os/os_settings.h"
#include "os/os_shell.h"

// The band's DIB grows in steps of this many pixels each way.
constexpr int32_t _OS_SELECTION_DIB_STEP = 16;
// Icons of up to 32 x 32 pixels (a small icon at twice the DPI) are converted in a stack buffer.
constexpr int _OS_ICON_STACK_PIXELS = 1024;
constexpr int _OS_ICON_MAX_SIZE = 1024;

namespace {

void _os_bitmap_info_top_down(BITMAPINFO *info, int width, int height)
{
    mem_set(info, 0, sizeof(*info));
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = width;
    info->bmiHeader.biHeight = -height;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = 32;
    info->bmiHeader.biCompression = BI_RGB;
}

inline int _os_byte(int value)
{
    return value < 0 ? 0 : value > 255 ? 255 : value;
}

// Selecting a font realizes it again even when it is the DC's font already, which costs more than
// measuring or drawing a short text: a font is only selected where the DC holds another one.
HGDIOBJ _os_use_font(HDC dc, HFONT font)
{
    HGDIOBJ current = GetCurrentObject(dc, OBJ_FONT);
    if (current != font && font) SelectObject(dc, font);
    return current;
}

int _os_has_rtl(const wchar_buf *text)
{
    for (int32_t i = 0; i < text->len; i++)
        if (wchar_is_rtl(text->buf[i])) return 1;
    return 0;
}

int _os_has_surrogate(const wchar_buf *text)
{
    for (int32_t i = 0; i < text->len; i++)
        if (text->buf[i] >= 0xD800 && text->buf[i] <= 0xDFFF) return 1;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Highlighted text

namespace {

// The runs' units as measured (advances) or as the system lays them out (none).
void _os_text_out(HDC dc, int x, int y, const wchar_t *text, int32_t count, const int32_t *advances)
{
    count = std::min(count, (int32_t)OS_TEXT_OUT_MAX_UNITS);
    if (count <= 0) return;
    if (advances)
        ExtTextOutW(dc, x, y, 0, nullptr, text, (UINT)count, (const INT *)advances);
    else
        TextOutW(dc, x, y, text, count);
}

int _os_advance_sum(const int32_t *advances, int32_t count)
{
    int sum = 0;
    for (int32_t i = 0; i < count; i++) sum += advances[i];
    return sum;
}

// Wine draws a font it renders without smoothing with the advances of its one-bit glyphs, which
// its hinting makes wider or narrower than the advances every measure answers (by a pixel or two
// a letter at some sizes): letters placed by the measure then stand apart or run together where the
// system's own drawing of the text shows neither. Where the two differ for a text, one drawing of
// it tells which the system draws with, and the answer is kept for the font.
enum class _os_draw_advances : uint8_t { unknown, measured, glyphs };

struct _os_font_draw_advances {
    LOGFONTW font;
    _os_draw_advances kind;
};

// Drawing runs on the UI thread only. A handful of fonts are in use at a time (plain and bold, at
// the zoom of each window).
constexpr int _OS_DRAW_ADVANCE_FONTS = 8;
_os_font_draw_advances _os_draw_advance_fonts[_OS_DRAW_ADVANCE_FONTS];
int _os_draw_advance_font_count = 0, _os_draw_advance_font_next = 0;

_os_font_draw_advances *_os_draw_advances_of(HDC dc)
{
    LOGFONTW font;
    mem_set(&font, 0, sizeof(font));
    if (!GetObjectW(GetCurrentObject(dc, OBJ_FONT), sizeof(font), &font)) return nullptr;
    for (int i = 0; i < _os_draw_advance_font_count; i++)
        if (!memcmp(&_os_draw_advance_fonts[i].font, &font, sizeof(font))) return &_os_draw_advance_fonts[i];
    _os_font_draw_advances *entry = &_os_draw_advance_fonts[_os_draw_advance_font_next];
    _os_draw_advance_font_next = (_os_draw_advance_font_next + 1) % _OS_DRAW_ADVANCE_FONTS;
    if (_os_draw_advance_font_count < _OS_DRAW_ADVANCE_FONTS) _os_draw_advance_font_count++;
    entry->font = font;
    entry->kind = _os_draw_advances::unknown;
    return entry;
}

// The advances of the one-bit glyphs, where the font has the glyph (the system draws a missing one
// from another font, as measured); answers the first unit where they differ from the measured ones,
// or count.
int32_t _os_glyph_advances(HDC dc, const wchar_t *text, int32_t count, const int32_t *measured,
                           int32_t *glyphs)
{
    static const MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    int32_t first = count;
    for (int32_t i = 0; i < count; i++) {
        glyphs[i] = measured[i];
        WORD index = 0;
        GLYPHMETRICS metrics;
        if (GetGlyphIndicesW(dc, text + i, 1, &index, GGI_MARK_NONEXISTING_GLYPHS) != 1 || index == 0xFFFF)
            continue;
        if (GetGlyphOutlineW(dc, index, GGO_BITMAP | GGO_GLYPH_INDEX, &metrics, 0, nullptr, &identity) ==
            GDI_ERROR)
            continue;
        glyphs[i] = metrics.gmCellIncX;
        if (glyphs[i] != measured[i] && first == count) first = i;
    }
    return first;
}

// Whether the system draws the units with the glyph advances: a drawing of them by the system and
// one placed by those advances come out the same, pixel for pixel. A letter follows them, so that
// the advance of the last one shows too.
constexpr int32_t _OS_ADVANCE_PROBE_UNITS = 64;

bool _os_system_draws_glyph_advances(HDC dc, const wchar_t *units, int32_t count, const int32_t *unit_glyphs)
{
    wchar_t text[_OS_ADVANCE_PROBE_UNITS + 1];
    int32_t glyphs[_OS_ADVANCE_PROBE_UNITS + 1];
    count = std::min(count, _OS_ADVANCE_PROBE_UNITS);
    mem_copy(text, units, (uint64_t)count * sizeof(wchar_t));
    mem_copy(glyphs, unit_glyphs, (uint64_t)count * sizeof(int32_t));
    text[count] = L'H';
    glyphs[count] = 0;
    count++;
    TEXTMETRICW metrics;
    if (!GetTextMetricsW(dc, &metrics)) return false;
    int margin = metrics.tmMaxCharWidth + metrics.tmOverhang + 2;
    int width = _os_advance_sum(glyphs, count) + 2 * margin, height = metrics.tmHeight + 2;
    HDC memory = CreateCompatibleDC(dc);
    if (!memory) return false;
    BITMAPINFO info;
    _os_bitmap_info_top_down(&info, width, 2 * height);
    uint32_t *pixels = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, (void **)&pixels, nullptr, 0);
    bool same = false;
    if (bitmap) {
        HGDIOBJ old_bitmap = SelectObject(memory, bitmap);
        HGDIOBJ old_font = SelectObject(memory, GetCurrentObject(dc, OBJ_FONT));
        for (int i = 0; i < width * 2 * height; i++) pixels[i] = 0xFFFFFF;
        SetBkMode(memory, TRANSPARENT);
        SetTextColor(memory, RGB(0, 0, 0));
        TextOutW(memory, margin, 1, text, count);
        ExtTextOutW(memory, margin, height + 1, 0, nullptr, text, (UINT)count, (const INT *)glyphs);
        GdiFlush();
        same = !memcmp(pixels, pixels + width * height, (size_t)width * height * sizeof(uint32_t));
        SelectObject(memory, old_font);
        SelectObject(memory, old_bitmap);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    return same;
}

// Per-unit advances of a text in the DC's font, as the system draws it; 0 when it cannot be measured.
int _os_measure_advances(HDC dc, const wchar_t *text, int32_t count, int32_t *advances)
{
    SIZE size;
    if (count <= 0) return 1;
    if (!GetTextExtentExPointW(dc, text, count, 0, nullptr, (INT *)advances, &size)) return 0;
    // The system answers where each unit ends; drawing takes how far each one moves.
    for (int32_t i = count - 1; i > 0; i--) advances[i] -= advances[i - 1];
    _os_font_draw_advances *font = _os_draw_advances_of(dc);
    if (!font || font->kind == _os_draw_advances::measured) return 1;
    int32_t stack[256];
    int32_t *glyphs = count <= 256 ? stack : (int32_t *)mem_alloc((uint64_t)count * sizeof(int32_t));
    int32_t first = _os_glyph_advances(dc, text, count, advances, glyphs);
    if (first < count && font->kind == _os_draw_advances::unknown) {
        // The units from the first that differs tell.
        font->kind = _os_system_draws_glyph_advances(dc, text + first, count - first, glyphs + first)
                         ? _os_draw_advances::glyphs
                         : _os_draw_advances::measured;
    }
    if (first < count && font->kind == _os_draw_advances::glyphs)
        for (int32_t i = first; i < count; i++) advances[i] = glyphs[i];
    if (glyphs != stack) mem_free(glyphs);
    return 1;
}

// flags null: every unit has the style of uniform.
int _os_draw_runs(HDC dc, int x, int y, int width, int height, int text_y_offset, int measure_only,
                  int rtl_offset, int full_width, const os_text_styles *styles, const wchar_t *text,
                  int32_t count, const uint8_t *flags, int uniform, const int32_t *advances)
{
    int rtl = (GetTextAlign(dc) & TA_RTLREADING) != 0;
    int extent = x;
    int cut = full_width >= 0 && width < full_width;
    const os_text_style *style_of[2] = {&styles->normal, &styles->highlighted};
    HBRUSH brushes[2] = {nullptr, nullptr};
    if (!measure_only) {
        brushes[0] = CreateSolidBrush(GetNearestColor(dc, styles->normal.background_color));
        brushes[1] = CreateSolidBrush(GetNearestColor(dc, styles->highlighted.background_color));
    }
    int old_mode = SetBkMode(dc, TRANSPARENT);
    HGDIOBJ old_font = GetCurrentObject(dc, OBJ_FONT);
    COLORREF old_color = GetTextColor(dc);
    auto flag_at = [&](int32_t i) { return flags ? flags[i] != 0 : uniform != 0; };

    // Every run's background first, then every run's text: a glyph may reach past the advance of
    // its run, and the next run's background drawn after it would cut it. Measuring walks once.
    for (int pass = measure_only ? 1 : 0; pass < 2; pass++) {
        const bool backgrounds = pass == 0, texts = pass == 1 && !measure_only;
        auto fill = [&](int left, int run_width, HBRUSH brush) {
            if (!backgrounds || !brush || run_width <= 0 || height <= 0) return;
            RECT rect = {left, y, left + run_width, y + height};
            FillRect(dc, &rect, brush);
        };
        int pen = rtl ? x + rtl_offset : x;
        extent = x;
        int32_t i = 0;
        while (i < count) {
            int flag = flag_at(i);
            int32_t end = i + 1;
            while (end < count && flag_at(end) == flag) end++;
            const os_text_style *style = style_of[flag];
            _os_use_font(dc, style->font);
            if (texts) SetTextColor(dc, style->text_color);
            const int32_t *run_advances = advances ? advances + i : nullptr;
            int run_width;
            if (run_advances) {
                run_width = _os_advance_sum(run_advances, end - i);
            } else {
                SIZE size;
                if (!GetTextExtentPoint32W(dc, text + i, end - i, &size)) {
                    i = end;
                    continue;
                }
                run_width = size.cx;
            }
            int ellipsis = styles->ellipsis_width;

            if (cut && extent + run_width + ellipsis > x + width) {
                // What fits before the "..."; the first run always shows at least one character.
                int room = x + width - ellipsis - extent;
                int fit = 0, part = 0;
                if (run_advances) {
                    while (fit < end - i && part + run_advances[fit] <= room) part += run_advances[fit++];
                    if (i == 0 && fit == 0) part = run_advances[fit++];
                } else {
                    if (room > 0) {
                        SIZE ignored;
                        if (!GetTextExtentExPointW(dc, text + i, end - i, room, &fit, nullptr, &ignored))
                            fit = 0;
                    }
                    if (i == 0 && fit == 0) fit = 1;
                    SIZE size;
                    part = GetTextExtentPoint32W(dc, text + i, fit, &size) ? size.cx : -1;
                }
                if (part >= 0) {
                    if (rtl) pen -= part;
                    fill(pen, part, brushes[flag]);
                    if (texts) _os_text_out(dc, pen, y + text_y_offset, text + i, fit, run_advances);
                    if (!rtl) pen += part;
                    extent += part;
                }
                _os_use_font(dc, styles->normal.font);
                if (texts) SetTextColor(dc, styles->normal.text_color);
                if (rtl) pen -= ellipsis;
                fill(pen, ellipsis, brushes[0]);
                if (texts) {
                    // The dots keep to their measure too, right where the text stops.
                    int32_t dots[3];
                    bool measured = run_advances && _os_measure_advances(dc, L"...", 3, dots);
                    _os_text_out(dc, pen, y + text_y_offset, L"...", 3, measured ? dots : nullptr);
                }
                extent += ellipsis;
                break;
            }

            if (rtl) pen -= run_width;
            fill(pen, run_width, brushes[flag]);
            if (texts)
                _os_text_out(dc, rtl && !run_advances ? pen - 1 : pen, y + text_y_offset, text + i, end - i,
                             run_advances);
            if (!rtl) pen += run_width;
            extent += run_width;
            i = end;
        }
    }

    SetTextColor(dc, old_color);
    _os_use_font(dc, (HFONT)old_font);
    SetBkMode(dc, old_mode);
    if (brushes[0]) DeleteObject(brushes[0]);
    if (brushes[1]) DeleteObject(brushes[1]);
    return extent;
}

}  // namespace

int os_text_letter_advance(HDC dc, wchar_t letter)
{
    int32_t advance = 0;
    return _os_measure_advances(dc, &letter, 1, &advance) ? advance : -1;
}

void os_text_layout_init(os_text_layout *layout)
{
    wchar_buf_init(&layout->text);
    utf8_buf_init(&layout->flags);
    layout->advances = nullptr;
    layout->advances_size = 0;
    layout->width = 0;
    layout->mixed = layout->highlighted = layout->path_wrapped = layout->system_layout = 0;
}

void os_text_layout_kill(os_text_layout *layout)
{
    wchar_buf_kill(&layout->text);
    utf8_buf_kill(&layout->flags);
    if (layout->advances) mem_free(layout->advances);
    layout->advances = nullptr;
    layout->advances_size = 0;
}

namespace {

// The text in UTF-16 and, where both styles meet in it, the style of each unit.
void _os_text_layout_prepare(os_text_layout *layout, const char *text, int32_t length, const uint8_t *mask)
{
    wchar_buf_copy_utf8_counted_no_tabs(&layout->text, text, length);
    layout->width = 0;
    layout->mixed = layout->highlighted = layout->path_wrapped = 0;
    // Right-to-left text is laid out by the system as a whole; runs would break its order. A
    // surrogate pair is one glyph over two units, which per-unit advances cannot say.
    layout->system_layout = _os_has_rtl(&layout->text) || _os_has_surrogate(&layout->text);
    if (mask && _os_has_rtl(&layout->text)) mask = nullptr;
    if (!mask || layout->text.len == 0) return;
    for (int32_t i = 1; i < length; i++)
        if (mask[i] != mask[0]) {
            layout->mixed = 1;
            break;
        }
    if (layout->mixed)
        utf8_buf_highlight_mask_to_wchar(&layout->flags, text, length, mask);
    else
        layout->highlighted = mask[0] != 0;
}

int32_t *_os_text_layout_advances(os_text_layout *layout)
{
    if (layout->advances_size < layout->text.len) {
        if (layout->advances) mem_free(layout->advances);
        layout->advances_size = std::max(layout->text.len, 64);
        layout->advances = (int32_t *)mem_alloc((uint64_t)layout->advances_size * sizeof(int32_t));
    }
    return layout->advances;
}

// The text's width, and each unit's advance in its run's font unless the system places the units.
int _os_text_layout_measure(HDC dc, os_text_layout *layout, const os_text_styles *styles)
{
    const wchar_t *text = layout->text.buf;
    int32_t *advances = layout->system_layout ? nullptr : _os_text_layout_advances(layout);
    int measured = 1;
    int width = 0;
    HGDIOBJ old_font = GetCurrentObject(dc, OBJ_FONT);
    const char *flags = layout->mixed ? layout->flags.buf : nullptr;
    for (int32_t i = 0; i < layout->text.len;) {
        int flag = flags ? flags[i] != 0 : layout->highlighted;
        int32_t end = i + 1;
        while (flags && end < layout->text.len && (flags[end] != 0) == flag) end++;
        if (!flags) end = layout->text.len;
        _os_use_font(dc, flag ? styles->highlighted.font : styles->normal.font);
        if (advances && _os_measure_advances(dc, text + i, end - i, advances + i)) {
            width += _os_advance_sum(advances + i, end - i);
        } else {
            measured = 0;
            SIZE size;
            if (GetTextExtentPoint32W(dc, text + i, end - i, &size)) width += size.cx;
        }
        i = end;
    }
    _os_use_font(dc, (HFONT)old_font);
    // A run the system would not measure unit by unit leaves the whole text to the system's layout.
    if (!measured) layout->system_layout = 1;
    layout->width = width;
    return width;
}

// Shared by drawing and measuring. Returns the right edge.
int _os_text_layout_draw(HDC dc, int x, int y, int width, int height, int text_y_offset, int full_width,
                         const os_text_styles *styles, os_text_layout *layout, int path_ltr, int measure_only)
{
    int rtl_dc = (GetTextAlign(dc) & TA_RTLREADING) != 0;
    const wchar_t *text = layout->text.buf;
    int32_t count = layout->text.len;
    // Right-to-left reading moves neutral characters about, which per-unit advances cannot follow:
    // there the system places the units of each run.
    const int32_t *advances = layout->system_layout || rtl_dc ? nullptr : layout->advances;
    if (!layout->mixed && advances && !path_ltr)
        return _os_draw_runs(dc, x, y, width, height, text_y_offset, measure_only, 0, full_width, styles,
                             text, count, nullptr, layout->highlighted, advances);
    int result;
    if (!layout->mixed) {
        // The system's layout of the whole text, its own "..." when cut.
        wchar_buf *wtext = &layout->text;
        if (path_ltr && !layout->path_wrapped) {
            wchar_buf_bidi_wrap_path(wtext);
            layout->path_wrapped = 1;
            // The marks are units of their own, which the measured advances do not hold.
            layout->system_layout = 1;
        }
        const os_text_style *style = layout->highlighted ? &styles->highlighted : &styles->normal;
        HGDIOBJ old_font = _os_use_font(dc, style->font);
        UINT format = DT_NOPREFIX | DT_NOCLIP;
        if (full_width >= 0 && width < full_width && wtext->len > 1) {
            RECT measure = {x, y + text_y_offset, x + width, y + text_y_offset};
            DrawTextW(dc, wtext->buf, wtext->len, &measure,
                      DT_END_ELLIPSIS | DT_NOPREFIX | DT_NOCLIP | DT_CALCRECT);
            full_width = measure.right - measure.left;
            format = DT_END_ELLIPSIS | DT_NOPREFIX | DT_NOCLIP;
        }
        if (!measure_only) {
            COLORREF old_color = SetTextColor(dc, style->text_color);
            HBRUSH brush = CreateSolidBrush(GetNearestColor(dc, style->background_color));
            int old_mode = SetBkMode(dc, TRANSPARENT);
            if (brush && full_width > 0 && height > 0) {
                RECT background = {x, y, x + full_width, y + height};
                FillRect(dc, &background, brush);
            }
            RECT rect = {x, y + text_y_offset, x + width, y + text_y_offset};
            DrawTextW(dc, wtext->buf, wtext->len, &rect, format);
            SetBkMode(dc, old_mode);
            SetTextColor(dc, old_color);
            if (brush) DeleteObject(brush);
        }
        _os_use_font(dc, (HFONT)old_font);
        result = x + full_width;
    } else {
        const uint8_t *unit_flags = (const uint8_t *)layout->flags.buf;
        int rtl_offset = 0;
        if (measure_only || rtl_dc) {
            result = _os_draw_runs(dc, x, y, width, height, text_y_offset, 1, 0, full_width, styles, text,
                                   count, unit_flags, 0, advances);
            rtl_offset = result - x;
        }
        if (!measure_only)
            result = _os_draw_runs(dc, x, y, width, height, text_y_offset, 0, rtl_offset, full_width, styles,
                                   text, count, unit_flags, 0, advances);
    }
    return result;
}

}  // namespace

int os_text_layout_set(HDC dc, os_text_layout *layout, const os_text_styles *styles, const char *text,
                       int32_t length, const uint8_t *mask)
{
    _os_text_layout_prepare(layout, text, length, mask);
    return _os_text_layout_measure(dc, layout, styles);
}

int os_draw_text_layout(HDC dc, int x, int y, int width, int height, int text_y_offset, int full_width,
                        const os_text_styles *styles, os_text_layout *layout, int path_ltr)
{
    return _os_text_layout_draw(dc, x, y, width, height, text_y_offset, full_width, styles, layout, path_ltr,
                                0);
}

int os_text_measure_layout(HDC dc, int x, int y, int width, int height, int text_y_offset, int full_width,
                           const os_text_styles *styles, os_text_layout *layout, int path_ltr)
{
    return _os_text_layout_draw(dc, x, y, width, height, text_y_offset, full_width, styles, layout, path_ltr,
                                1) -
           x;
}

namespace {

// A text drawn or measured once, without keeping its layout.
int _os_text_highlighted_once(HDC dc, int x, int y, int width, int height, int text_y_offset, int full_width,
                              const os_text_styles *styles, const char *text, int32_t length,
                              const uint8_t *mask, int path_ltr, int measure_only)
{
    os_text_layout layout;
    os_text_layout_init(&layout);
    os_text_layout_set(dc, &layout, styles, text, length, mask);
    int result = _os_text_layout_draw(dc, x, y, width, height, text_y_offset, full_width, styles, &layout,
                                      path_ltr, measure_only);
    os_text_layout_kill(&layout);
    return result;
}

}  // namespace

int os_draw_text_highlighted(HDC dc, int x, int y, int width, int height, int text_y_offset, int full_width,
                             const os_text_styles *styles, const char *text, int32_t length,
                             const uint8_t *mask, int path_ltr)
{
    return _os_text_highlighted_once(dc, x, y, width, height, text_y_offset, full_width, styles, text, length,
                                     mask, path_ltr, 0);
}

int os_text_measure_highlighted(HDC dc, int x, int y, int width, int height, int text_y_offset,
                                int full_width, const os_text_styles *styles, const char *text,
                                int32_t length, const uint8_t *mask, int path_ltr)
{
    return _os_text_highlighted_once(dc, x, y, width, height, text_y_offset, full_width, styles, text, length,
                                     mask, path_ltr, 1) -
           x;
}

int os_text_width_highlighted(HDC dc, const os_text_styles *styles, const char *text, int32_t length,
                              const uint8_t *mask)
{
    os_text_layout layout;
    os_text_layout_init(&layout);
    int width = os_text_layout_set(dc, &layout, styles, text, length, mask);
    os_text_layout_kill(&layout);
    return width;
}

// ---------------------------------------------------------------------------------------------
// Translucent selection

COLORREF _os_blend_color(uint32_t argb, COLORREF base)
{
    int alpha = (int)(argb >> 24);
    int red = GetRValue(base), green = GetGValue(base), blue = GetBValue(base);
    red += alpha * ((int)((argb >> 16) & 0xFF) - red) / 255;
    green += alpha * ((int)((argb >> 8) & 0xFF) - green) / 255;
    blue += alpha * ((int)(argb & 0xFF) - blue) / 255;
    return RGB(red, green, blue);
}

COLORREF _os_blend_sys_color(uint32_t argb, int index)
{
    return _os_blend_color(argb, GetSysColor(index));
}

COLORREF _os_unthemed_fill_color(COLORREF highlight)
{
    int red = GetRValue(highlight), green = GetGValue(highlight), blue = GetBValue(highlight);
    return RGB(red + 153 * (255 - red) / 255, green + 153 * (255 - green) / 255,
               blue + 153 * (255 - blue) / 255);
}

COLORREF os_get_selection_fill_color()
{
    uint32_t color = translucent_selection_rectangle_background_color;
    if (color >> 24) return RGB((color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF);
    if (os_IsAppThemed() && os_IsThemeActive()) return GetSysColor(COLOR_MENUHILIGHT);
    return _os_unthemed_fill_color(GetSysColor(COLOR_HIGHLIGHT));
}

namespace {

// The ini file can hold any number; outside 0..255 the blend would leave the byte range.
int _os_selection_alpha()
{
    return _os_byte(translucent_selection_rectangle_alpha);
}

}  // namespace

void os_selection_cache_init(os_selection_cache *cache)
{
    mem_set(cache, 0, sizeof(*cache));
}

void os_selection_cache_free(os_selection_cache *cache)
{
    if (cache->border_brush) DeleteObject(cache->border_brush);
    if (cache->mem_dc) DeleteDC(cache->mem_dc);
    if (cache->dib) DeleteObject(cache->dib);
    cache->border_brush = nullptr;
    cache->mem_dc = nullptr;
    cache->dib = nullptr;
}

namespace {

int32_t _os_round_up_16(int32_t value)
{
    return (value + _OS_SELECTION_DIB_STEP - 1) / _OS_SELECTION_DIB_STEP * _OS_SELECTION_DIB_STEP;
}

int _os_selection_cache_grow(os_selection_cache *cache, int width, int height)
{
    int32_t needed_width = _os_round_up_16(width), needed_height = _os_round_up_16(height);
    if (cache->dib && cache->dib_width >= needed_width && cache->dib_height >= needed_height) return 1;
    needed_width = std::max(needed_width, cache->dib_width);
    needed_height = std::max(needed_height, cache->dib_height);
    if (cache->dib) DeleteObject(cache->dib);
    cache->dib = nullptr;
    BITMAPINFO info;
    _os_bitmap_info_top_down(&info, needed_width, needed_height);
    void *pixels = nullptr;
    cache->dib = CreateDIBSection(cache->mem_dc, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
    if (!cache->dib) {
        cache->dib_width = cache->dib_height = 0;
        cache->pixels = nullptr;
        return 0;
    }
    cache->dib_width = needed_width;
    cache->dib_height = needed_height;
    cache->pixels = (uint32_t *)pixels;
    return 1;
}

}  // namespace

void os_draw_translucent_selection(os_selection_cache *cache, HDC dc, const RECT *rect, const RECT *clip,
                                   HRGN update_region)
{
    if (rect->left >= rect->right || rect->top >= rect->bottom) return;
    if (!clip) clip = rect;
    if (rect->right < clip->left || rect->left > clip->right || rect->bottom < clip->top ||
        rect->top > clip->bottom)
        return;

    if (!cache->border_brush)
        cache->border_brush = CreateSolidBrush(GetNearestColor(
            dc, _os_blend_sys_color(translucent_selection_rectangle_border_color, COLOR_HIGHLIGHT)));
    int width = rect->right - rect->left, height = rect->bottom - rect->top;
    os_draw_fill_frame(dc, rect->left, rect->top, width, height, rect->left + 1, rect->top + 1, width - 2,
                       height - 2, cache->border_brush);

    RECT inset = {rect->left + 1, rect->top + 1, rect->right - 1, rect->bottom - 1};
    RECT inside;
    if (!IntersectRect(&inside, &inset, clip)) return;

    if (!cache->mem_dc) cache->mem_dc = CreateCompatibleDC(dc);
    if (!cache->mem_dc) return;
    if (!_os_selection_cache_grow(cache, inside.right - inside.left, inside.bottom - inside.top)) return;

    DWORD size = update_region ? GetRegionData(update_region, 0, nullptr) : 0;
    if (!size) return;
    RGNDATA *data = (RGNDATA *)mem_alloc(size);
    if (GetRegionData(update_region, size, data)) {
        COLORREF fill = os_get_selection_fill_color();
        int fill_channel[3] = {GetBValue(fill), GetGValue(fill), GetRValue(fill)};
        int alpha = _os_selection_alpha();
        BITMAPINFO info;
        _os_bitmap_info_top_down(&info, cache->dib_width, cache->dib_height);
        const RECT *rects = (const RECT *)data->Buffer;
        for (DWORD r = 0; r < data->rdh.nCount; r++) {
            RECT part;
            if (!IntersectRect(&part, &rects[r], &inside)) continue;
            int part_width = part.right - part.left, part_height = part.bottom - part.top;

            HGDIOBJ old_bitmap = SelectObject(cache->mem_dc, cache->dib);
            DWORD old_layout = os_SetLayout(cache->mem_dc, 0);
            BitBlt(cache->mem_dc, 0, 0, part_width, part_height, dc, part.left, part.top, SRCCOPY);
            if (old_layout != GDI_ERROR) os_SetLayout(cache->mem_dc, old_layout);
            SelectObject(cache->mem_dc, old_bitmap);
            GdiFlush();

            for (int row = 0; row < part_height; row++) {
                uint8_t *pixel = (uint8_t *)(cache->pixels + (size_t)row * cache->dib_width);
                for (int column = 0; column < part_width; column++, pixel += 4)
                    for (int channel = 0; channel < 3; channel++)
                        pixel[channel] = (uint8_t)(pixel[channel] +
                                                   (fill_channel[channel] - pixel[channel]) * alpha / 255);
            }
            // The source origin of StretchDIBits counts from the bottom of the DIB.
            StretchDIBits(dc, part.left, part.top, part_width, part_height, 0,
                          cache->dib_height - part_height, part_width, part_height, cache->pixels, &info,
                          DIB_RGB_COLORS, SRCCOPY);
        }
    }
    mem_free(data);
}

void os_draw_translucent_rect(HDC dc, int x, int y, int width, int height, int clip_x, int clip_y,
                              int clip_width, int clip_height, COLORREF background)
{
    if (width <= 0 || height <= 0) return;
    RECT rect = {x, y, x + width, y + height};
    RECT clip = {clip_x, clip_y, clip_x + clip_width, clip_y + clip_height};
    RECT overlap;
    if (!IntersectRect(&overlap, &rect, &clip)) return;

    HBRUSH border = CreateSolidBrush(GetNearestColor(
        dc, _os_blend_sys_color(translucent_selection_rectangle_border_color, COLOR_HIGHLIGHT)));
    if (border) {
        int left = overlap.left, right = overlap.right;
        if (y >= clip.top && y < clip.bottom) os_draw_fill_rect(dc, left, y, right - left, 1, border);
        if (height > 1 && y + height - 1 >= clip.top && y + height - 1 < clip.bottom)
            os_draw_fill_rect(dc, left, y + height - 1, right - left, 1, border);
        int top = std::max<int>(y + 1, clip.top), bottom = std::min<int>(y + height - 1, clip.bottom);
        if (x >= clip.left && x < clip.right) os_draw_fill_rect(dc, x, top, 1, bottom - top, border);
        if (width > 1 && x + width - 1 >= clip.left && x + width - 1 < clip.right)
            os_draw_fill_rect(dc, x + width - 1, top, 1, bottom - top, border);
        DeleteObject(border);
    }

    COLORREF fill = os_get_selection_fill_color();
    int alpha = _os_selection_alpha();
    int red = GetRValue(background), green = GetGValue(background), blue = GetBValue(background);
    red += (GetRValue(fill) - red) * alpha / 255;
    green += (GetGValue(fill) - green) * alpha / 255;
    blue += (GetBValue(fill) - blue) * alpha / 255;
    RECT inset = {x + 1, y + 1, x + width - 1, y + height - 1};
    RECT inside;
    if (!IntersectRect(&inside, &inset, &clip)) return;
    HBRUSH brush = CreateSolidBrush(GetNearestColor(dc, RGB(red, green, blue)));
    if (!brush) return;
    FillRect(dc, &inside, brush);
    DeleteObject(brush);
}

// ---------------------------------------------------------------------------------------------
// Icons

namespace {

// The image drawn over a plain background into a 32-bit DIB section already made.
void _os_imagelist_draw_over(HIMAGELIST list, HDC dc, HBITMAP bitmap, int index, int width, int height,
                             COLORREF background)
{
    HGDIOBJ old = SelectObject(dc, bitmap);
    ImageList_DrawEx(list, index & 0xFFFFFF, dc, 0, 0, width, height, background, CLR_NONE,
                     ILD_NORMAL | INDEXTOOVERLAYMASK(((unsigned)index >> 24) & 0xF));
    SelectObject(dc, old);
}

// What an icon is drawn into before it is blended: a memory DC and the icon over black and over
// white. Making them costs many times the drawing, and a list draws an icon per row, so one set is
// kept between calls. One thread uses it at a time; a thread that finds it busy makes its own.
struct _os_icon_scratch {
    HDC dc;
    HBITMAP over_black, over_white;
    void *black_pixels, *white_pixels;
    int cx, cy;
};

// Icons up to this many pixels keep their bitmaps; larger ones give them back after the call.
constexpr int _OS_ICON_KEEP_PIXELS = 256 * 256;

_os_icon_scratch _os_icon_kept;
std::atomic<bool> _os_icon_kept_busy{false};

void _os_icon_scratch_free_bitmaps(_os_icon_scratch *s)
{
    if (s->over_black) DeleteObject(s->over_black);
    if (s->over_white) DeleteObject(s->over_white);
    s->over_black = s->over_white = nullptr;
    s->black_pixels = s->white_pixels = nullptr;
    s->cx = s->cy = 0;
}

// The DC and two cx x cy bitmaps, made when missing or of another size; 0 when they cannot be.
int _os_icon_scratch_ready(_os_icon_scratch *s, int cx, int cy)
{
    if (!s->dc) s->dc = CreateCompatibleDC(nullptr);
    if (!s->dc) return 0;
    if (s->over_black && s->over_white && s->cx == cx && s->cy == cy) return 1;
    _os_icon_scratch_free_bitmaps(s);
    BITMAPINFO info;
    _os_bitmap_info_top_down(&info, cx, cy);
    s->over_black = CreateDIBSection(s->dc, &info, DIB_RGB_COLORS, &s->black_pixels, nullptr, 0);
    s->over_white = CreateDIBSection(s->dc, &info, DIB_RGB_COLORS, &s->white_pixels, nullptr, 0);
    if (!s->over_black || !s->over_white) {
        _os_icon_scratch_free_bitmaps(s);
        return 0;
    }
    s->cx = cx;
    s->cy = cy;
    return 1;
}

// The shell's image lists never change the image behind an index, yet drawing one of their icons
// costs far more than the rest of a row. So their icons are kept as last drawn over black and over
// white, from which any background, tint and opacity blends. Other lists (made and changed by their
// owner) are drawn each time.
struct _os_icon_memo {
    HIMAGELIST list;
    int index, cx, cy;
    uint32_t *pixels;  // cx * cy over black, then cx * cy over white
};

constexpr int _OS_ICON_MEMO_SLOTS = 64;
constexpr int _OS_ICON_MEMO_PIXELS = 48 * 48;

// Used only by the thread that holds the kept scratch.
_os_icon_memo _os_icon_memos[_OS_ICON_MEMO_SLOTS];
int _os_icon_memo_count, _os_icon_memo_next;

int _os_icon_memo_wanted(HIMAGELIST list, int cx, int cy)
{
    return list && (list == os_small_image_list || list == os_large_image_list) &&
           cx * cy <= _OS_ICON_MEMO_PIXELS;
}

const _os_icon_memo *_os_icon_memo_find(HIMAGELIST list, int index, int cx, int cy)
{
    for (int i = 0; i < _os_icon_memo_count; i++) {
        const _os_icon_memo &m = _os_icon_memos[i];
        if (m.list == list && m.index == index && m.cx == cx && m.cy == cy) return &m;
    }
    return nullptr;
}

// Keeps the scratch's two images under the key, over the oldest slot once all are taken.
void _os_icon_memo_store(HIMAGELIST list, int index, const _os_icon_scratch *s)
{
    int slot = _os_icon_memo_count < _OS_ICON_MEMO_SLOTS ? _os_icon_memo_count++ : _os_icon_memo_next;
    _os_icon_memo_next = (slot + 1) % _OS_ICON_MEMO_SLOTS;
    _os_icon_memo &m = _os_icon_memos[slot];
    size_t count = (size_t)s->cx * s->cy;
    if (!m.pixels || (size_t)m.cx * m.cy != count) {
        if (m.pixels) mem_free(m.pixels);
        m.pixels = (uint32_t *)mem_alloc(count * 2 * 4);
    }
    memcpy(m.pixels, s->black_pixels, count * 4);
    memcpy(m.pixels + count, s->white_pixels, count * 4);
    m.list = list;
    m.index = index;
    m.cx = s->cx;
    m.cy = s->cy;
}

}  // namespace

HBITMAP os_imagelist_to_dib(HIMAGELIST list, HDC dc, int index, int width, int height, COLORREF background,
                            void **pixels)
{
    BITMAPINFO info;
    _os_bitmap_info_top_down(&info, width, height);
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, pixels, nullptr, 0);
    if (!bitmap) return nullptr;
    _os_imagelist_draw_over(list, dc, bitmap, index, width, height, background);
    GdiFlush();
    return bitmap;
}

void os_draw_imagelist_icon(HIMAGELIST list, HDC dc, int x, int y, int width, int height, int index,
                            COLORREF background, COLORREF tint, int amount, int opacity)
{
    int cx = 0, cy = 0;
    uint32_t stack_pixels[_OS_ICON_STACK_PIXELS];
    uint8_t *out = nullptr;
    int drawn = 0;

    if (ImageList_GetIconSize(list, &cx, &cy) && cx >= 1 && cx <= _OS_ICON_MAX_SIZE && cy >= 1 &&
        cy <= _OS_ICON_MAX_SIZE) {
        int count = cx * cy;
        out = count <= _OS_ICON_STACK_PIXELS ? (uint8_t *)stack_pixels
                                             : (uint8_t *)mem_alloc((uint64_t)count * 4);
        _os_icon_scratch local = {};
        bool kept = !_os_icon_kept_busy.exchange(true, std::memory_order_acquire);
        _os_icon_scratch *s = kept ? &_os_icon_kept : &local;
        const uint8_t *k = nullptr, *w = nullptr;
        const _os_icon_memo *memo =
            kept && _os_icon_memo_wanted(list, cx, cy) ? _os_icon_memo_find(list, index, cx, cy) : nullptr;
        if (memo) {
            k = (const uint8_t *)memo->pixels;
            w = (const uint8_t *)(memo->pixels + count);
        } else if (_os_icon_scratch_ready(s, cx, cy)) {
            _os_imagelist_draw_over(list, s->dc, s->over_black, index, cx, cy, RGB(0, 0, 0));
            _os_imagelist_draw_over(list, s->dc, s->over_white, index, cx, cy, RGB(255, 255, 255));
            GdiFlush();
            if (kept && _os_icon_memo_wanted(list, cx, cy)) _os_icon_memo_store(list, index, s);
            k = (const uint8_t *)s->black_pixels;
            w = (const uint8_t *)s->white_pixels;
        }
        if (k && w) {
            COLORREF back = GetNearestColor(dc, background);
            int back_channel[3] = {GetBValue(back), GetGValue(back), GetRValue(back)};
            int tint_channel[3] = {GetBValue(tint), GetGValue(tint), GetRValue(tint)};
            for (int i = 0; i < count; i++, k += 4, w += 4) {
                // Opaque pixels look the same over black and white; fully transparent ones differ by 255.
                int alpha = (k[0] + k[1] + k[2]) / 3 - (w[0] + w[1] + w[2]) / 3 + 255;
                uint8_t *pixel = out + (size_t)i * 4;
                for (int c = 0; c < 3; c++) {
                    int over = k[c] + (w[c] - k[c]) * back_channel[c] / 255;
                    int value = back_channel[c] +
                                ((tint_channel[c] - over) * alpha * amount / 65025 + over - back_channel[c]) *
                                    opacity / 255;
                    // A pixel brighter over black than over white would leave the byte range: saturate.
                    pixel[c] = (uint8_t)_os_byte(value);
                }
                pixel[3] = (uint8_t)_os_byte(alpha * opacity / 255);
            }
            drawn = 1;
        }
        if (kept) {
            if (count > _OS_ICON_KEEP_PIXELS) _os_icon_scratch_free_bitmaps(s);
            _os_icon_kept_busy.store(false, std::memory_order_release);
        } else {
            _os_icon_scratch_free_bitmaps(s);
            if (s->dc) DeleteDC(s->dc);
        }
    }

    if (drawn) {
        BITMAPINFO info;
        _os_bitmap_info_top_down(&info, cx, cy);
        int old_mode = SetStretchBltMode(dc, COLORONCOLOR);
        // A mirrored DC would show the icon flipped: read it from right to left to flip it back.
        if (os_GetLayout(dc) & LAYOUT_RTL)
            StretchDIBits(dc, x, y, width, height, cx - 1, 0, -cx, cy, out, &info, DIB_RGB_COLORS, SRCCOPY);
        else
            StretchDIBits(dc, x, y, width, height, 0, 0, cx, cy, out, &info, DIB_RGB_COLORS, SRCCOPY);
        SetStretchBltMode(dc, old_mode);
    } else if (width > 0 && height > 0) {
        HBRUSH brush = CreateSolidBrush(background);
        if (brush) {
            RECT rect = {x, y, x + width, y + height};
            FillRect(dc, &rect, brush);
            DeleteObject(brush);
        }
    }
    if (out && out != (uint8_t *)stack_pixels) mem_free(out);
}
