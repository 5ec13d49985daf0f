// The mouse on the result list: presses with their own message loop (clicks, Ctrl and Shift
// clicks, the rubber band, the start of a drag, the slow click that renames, right-button menus),
// double clicks and one-click activation, hover selection and tracking, and the list's help for
// an OLE drag over it. Band coordinates are 64-bit content coordinates: a list of hundreds of
// millions of rows is taller than 32 bits of pixels.
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <cstdlib>

#include "services/command_ids.h"
#include "services/config_keys.h"
#include "base/debug.h"
#include "base/mem.h"
#include "base/utf8_buf.h"
#include "os/os_control.h"
#include "os/os_highlight.h"
#include "os/os_init.h"
#include "os/os_registry.h"
#include "window/listview.h"
#include "window/listview_header.h"
#include "window/listview_input.h"
#include "window/listview_internal.h"
#include "window/listview_paint.h"
#include "window/drop_target.h"
#include "window/ui_context_menu.h"
#include "window/result_source.h"
#include "window/ui_search.h"
#include "window/ui_selection.h"
#include "window/ui_window.h"

namespace {

struct _band {
    int64_t left, top, right, bottom;
    bool empty() const { return right <= left || bottom <= top; }
    bool meets(const _band &other) const
    {
        return !empty() && !other.empty() && left < other.right && other.left < right && top < other.bottom &&
               other.top < bottom;
    }
};

int _ux(int units)
{
    return units * os_dpi_x / 96;
}

bool _thumbnails(ui_window *window)
{
    return window->view == 1;
}

bool _is_band(int mode)
{
    return mode == 1 || mode == 2;
}

RECT _client(ui_window *window)
{
    RECT client = {};
    GetClientRect(window->list, &client);
    return client;
}

// The item area's top in client coordinates: below the header in details.
int _area_top(ui_window *window)
{
    return _thumbnails(window) ? 0 : window->header_height;
}

unsigned _keys_now()
{
    unsigned keys = 0;
    if (GetKeyState(VK_SHIFT) < 0) keys |= MK_SHIFT;
    if (GetKeyState(VK_CONTROL) < 0) keys |= MK_CONTROL;
    return keys;
}

void _pop_tooltip(ui_window *window)
{
    if (!window->tooltip) return;
    SendMessageW(window->tooltip, TTM_POP, 0, 0);
    os_tooltip_remove_dialog_item(window->tooltip, window->hwnd, UI_ID_RESULT_LIST);
}

bool _translucent_band()
{
    if (alpha_select == 1) return true;
    if (alpha_select != 0) return false;
    HDC dc = GetDC(nullptr);
    int bits = GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES);
    ReleaseDC(nullptr, dc);
    if (bits <= 8) return false;
    uint32_t value = 0;
    if (os_reg_get_user_dword("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced",
                              "ListviewAlphaSelect", &value, 0))
        return value != 0;
    return os_version_major > 4;
}

void _end_band(ui_window *window, int select, unsigned keys)
{
    KillTimer(window->list, LISTVIEW_TIMER_BAND);
    window->list_band_timer = 0;
    listview_set_band_rect(window, 0, 0, 0, 0, select, (keys & MK_SHIFT) != 0, (keys & MK_CONTROL) != 0);
}

// The band's pixels on screen: its inside (shrunk by one pixel) or its one-pixel outline.
HRGN _band_region(ui_window *window, const _band &band, bool inside)
{
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    if (band.empty()) return region;
    int64_t dx = -(int64_t)listview_get_hscroll_pos(window), dy = -listview_get_scroll_y(window);
    auto clip = [](int64_t v) { return (int)std::clamp<int64_t>(v, -0x4000000, 0x4000000); };
    int l = clip(band.left + dx), t = clip(band.top + dy), r = clip(band.right + dx),
        b = clip(band.bottom + dy);
    HRGN inner = CreateRectRgn(l + 1, t + 1, r - 1, b - 1);
    if (inside) {
        CombineRgn(region, inner, nullptr, RGN_COPY);
    } else {
        HRGN outer = CreateRectRgn(l, t, r, b);
        CombineRgn(region, outer, inner, RGN_DIFF);
        DeleteObject(outer);
    }
    DeleteObject(inner);
    return region;
}

// The band's name widths: measured (or estimated, below) once per row and press. A band move walks
// every row of its old and new ranges, so without them each mouse move would measure each of
// those names again. The rows kept are one run of indices that grows around the rows asked for, up
// to a cap past which a name is estimated or measured each time.
constexpr int32_t BAND_WIDTHS_MAX = 1 << 20;
constexpr int32_t BAND_WIDTHS_STEP = 256;
// A kept width with this bit is an estimate from the widths of the name's letters.
constexpr int32_t BAND_ESTIMATED = 1 << 30;
// An estimate settles whether a band reaches a name only when it lies further than this from the
// band's edge; a name closer to it is measured.
constexpr int64_t BAND_ESTIMATE_SLACK = 2;

}  // namespace

// The widths of single letters in the fonts a press met (the list font bold, underlined or both),
// -1 where not measured yet: up to U+04FF, Latin, Greek and Cyrillic.
constexpr int BAND_LETTER_FONTS = 4;
constexpr unsigned BAND_LETTERS = 0x500;
struct listview_letter_widths {
    HFONT fonts[BAND_LETTER_FONTS];
    int16_t widths[BAND_LETTER_FONTS][BAND_LETTERS];
};

namespace {

void _band_widths_free(ui_window *window)
{
    mem_try_free(window->list_band_widths);
    window->list_band_widths = nullptr;
    window->list_band_widths_first = window->list_band_widths_count = 0;
    window->list_band_widths_font = nullptr;
    mem_try_free(window->list_band_letters);
    window->list_band_letters = nullptr;
}

// Makes the kept run hold index; false when it cannot (past the cap, or out of memory).
bool _band_widths_reach(ui_window *window, int32_t index, int32_t count)
{
    int64_t first = window->list_band_widths_first, end = first + window->list_band_widths_count;
    if (window->list_band_widths && index >= first && index < end) return true;
    int64_t grow = std::max<int64_t>(window->list_band_widths_count / 2, BAND_WIDTHS_STEP);
    int64_t new_first = window->list_band_widths ? std::min<int64_t>(first, index - grow) : index - grow;
    int64_t new_end = window->list_band_widths ? std::max<int64_t>(end, index + 1 + grow) : index + 1 + grow;
    new_first = std::max<int64_t>(new_first, 0);
    new_end = std::min<int64_t>(new_end, count);
    if (new_end - new_first > BAND_WIDTHS_MAX) return false;
    int32_t *widths = (int32_t *)mem_try_alloc((uint64_t)(new_end - new_first) * sizeof(int32_t));
    if (!widths) return false;
    for (int64_t i = new_first; i < new_end; i++)
        widths[i - new_first] =
            window->list_band_widths && i >= first && i < end ? window->list_band_widths[i - first] : -1;
    mem_try_free(window->list_band_widths);
    window->list_band_widths = widths;
    window->list_band_widths_first = (int32_t)new_first;
    window->list_band_widths_count = (int32_t)(new_end - new_first);
    window->list_band_widths_font = window->list_font;
    return true;
}

// Letters that GDI sets one after another, each advancing by its own width: no shaping, no
// joining, no marks that combine with the letter before. A name of such letters is as wide as the
// sum of its letters' widths, which a plain extent (without kerning) also answers.
bool _band_letter(unsigned c)
{
    if (c < 0x20 || c >= BAND_LETTERS || (c >= 0x7F && c < 0xA0) || c == 0xAD) return false;
    if (c >= 0x300 && c < 0x370) return false;  // combining diacritical marks
    if (c >= 0x483 && c < 0x48A) return false;  // combining Cyrillic marks
    return true;
}

// 1 when a name of about estimate pixels is surely wider than need, 0 when it is surely not, -1
// when only a measurement tells.
int _band_settle(int64_t estimate, int64_t need)
{
    if (estimate - BAND_ESTIMATE_SLACK > need) return 1;
    if (estimate + BAND_ESTIMATE_SLACK <= need) return 0;
    return -1;
}

// Decides, for the rows one band move walks, whether the names reach past a point. The rows on
// screen are measured as the paint measures them. The rows off screen, thousands when a band is
// carried down by the wheel or the keys, are estimated from the widths of their letters (each
// letter measured once a press), and only a name whose estimate comes close to the point, or that
// holds other characters, is measured. One DC and one reading of the style's inputs serve the
// move: taking them for each name cost more than measuring it.
class _band_names {
public:
    explicit _band_names(ui_window *window) : window_(window)
    {
        utf8_buf_init(&text_);
        utf8_buf_init(&mask_);
        os_text_layout_init(&layout_);
        listview_read_style_inputs(window, &inputs_);
        count_ = result_source_get_result_count(window);
        screen_first_ = listview_get_top_index(window);
        screen_end_ = screen_first_ + listview_get_visible_count(window, screen_first_);
        // Widths measured in another font are no longer the names' widths.
        if (window->list_band_widths_font != window->list_font) _band_widths_free(window);
    }
    ~_band_names()
    {
        if (dc_) {
            SelectObject(dc_, old_font_);
            ReleaseDC(window_->list, dc_);
        }
        utf8_buf_kill(&text_);
        utf8_buf_kill(&mask_);
        os_text_layout_kill(&layout_);
    }
    _band_names(const _band_names &) = delete;
    _band_names &operator=(const _band_names &) = delete;

    // Whether the row's name is wider than need pixels.
    bool wider(int32_t index, int64_t need)
    {
        int32_t *kept = _band_widths_reach(window_, index, count_)
                            ? &window_->list_band_widths[index - window_->list_band_widths_first]
                            : nullptr;
        bool on_screen = index >= screen_first_ && index < screen_end_;
        if (kept && *kept >= 0) {
            if (!(*kept & BAND_ESTIMATED)) return *kept > need;
            int settled = on_screen ? -1 : _band_settle(*kept & ~BAND_ESTIMATED, need);
            if (settled >= 0) return settled;
        }
        listview_get_cell_text(window_, &text_, &mask_, index, UI_COLUMN_NAME, window_->rtl, 0);
        const uint8_t *mask = mask_.len ? (const uint8_t *)mask_.buf : nullptr;
        listview_cell_style style;
        listview_get_cell_style_with(window_, inputs_, index, UI_COLUMN_NAME, 0, &style);
        int64_t estimate;
        if (!on_screen && _estimate(style, mask, &estimate)) {
            if (kept) *kept = (int32_t)std::min<int64_t>(estimate, BAND_ESTIMATED - 1) | BAND_ESTIMATED;
            int settled = _band_settle(estimate, need);
            if (settled >= 0) return settled;
        }
        int width = 0;
        if (text_.len) {
            // The measurement puts back the font it found: finding its own font there, it selects
            // none (selecting a font costs more than measuring a name).
            HDC dc = _dc();
            if (GetCurrentObject(dc, OBJ_FONT) != style.text.normal.font)
                SelectObject(dc, style.text.normal.font);
            width = os_text_layout_set(dc, &layout_, &style.text, text_.buf, text_.len, mask);
        }
        if (kept) *kept = width;
        return width > need;
    }

private:
    HDC _dc()
    {
        if (!dc_) {
            dc_ = GetDC(window_->list);
            old_font_ = GetCurrentObject(dc_, OBJ_FONT);
        }
        return dc_;
    }

    // The letter widths of a font, claimed on first use; null when every table is taken.
    int16_t *_letters(HFONT font)
    {
        listview_letter_widths *table = window_->list_band_letters;
        if (!table) {
            table = (listview_letter_widths *)mem_try_alloc(sizeof(listview_letter_widths));
            if (!table) return nullptr;
            mem_set(table->fonts, 0, sizeof(table->fonts));
            window_->list_band_letters = table;
        }
        for (int i = 0; i < BAND_LETTER_FONTS; i++) {
            if (table->fonts[i] == font) return table->widths[i];
            if (!table->fonts[i]) {
                table->fonts[i] = font;
                mem_set(table->widths[i], 0xFF, sizeof(table->widths[i]));
                return table->widths[i];
            }
        }
        return nullptr;
    }

    // The sum of the letter widths of the text read last; false when it holds other characters.
    bool _estimate(const listview_cell_style &style, const uint8_t *mask, int64_t *out)
    {
        HFONT fonts[2] = {style.text.normal.font, style.text.highlighted.font};
        int16_t *tables[2] = {_letters(fonts[0]), mask ? _letters(fonts[1]) : nullptr};
        if (!tables[0] || (mask && !tables[1])) return false;
        const uint8_t *text = (const uint8_t *)text_.buf;
        int64_t sum = 0;
        for (int32_t i = 0; i < text_.len;) {
            unsigned c = text[i];
            int size = 1;
            if (c >= 0x80) {
                // Two bytes reach U+07FF; a longer sequence is no letter of the tables.
                if (c < 0xC2 || c >= 0xE0 || i + 1 >= text_.len || (text[i + 1] & 0xC0) != 0x80) return false;
                c = ((c & 0x1F) << 6) | (text[i + 1] & 0x3F);
                size = 2;
            }
            int style_of = mask && mask[i] ? 1 : 0;
            i += size;
            if (c == '\t') continue;  // drawn without its tabs
            if (!_band_letter(c)) return false;
            int16_t &width = tables[style_of][c];
            if (width < 0) {
                HDC dc = _dc();
                if (GetCurrentObject(dc, OBJ_FONT) != fonts[style_of]) SelectObject(dc, fonts[style_of]);
                // As the name's layout places the letter: the system may draw a font with other
                // advances than it measures.
                int advance = os_text_letter_advance(dc, (wchar_t)c);
                if (advance < 0 || advance > INT16_MAX) return false;
                width = (int16_t)advance;
            }
            sum += width;
        }
        *out = sum;
        return true;
    }

    ui_window *window_;
    listview_style_inputs inputs_;
    int32_t count_, screen_first_, screen_end_;
    HDC dc_ = nullptr;
    HGDIOBJ old_font_ = nullptr;
    utf8_buf text_, mask_;
    os_text_layout layout_;
};

// Content coordinates of the rows' band rectangles in details.
struct _row_span {
    int64_t left, right;        // with full_row_select
    int name_left, name_right;  // without: from the icon to the end of the name text
};

_row_span _row_span_of(ui_window *window)
{
    _row_span span = {};
    RECT name;
    listview_column_get_rect(window, UI_COLUMN_NAME, &name);
    span.name_left = name.left + _ux(4);
    span.name_right = name.right;
    span.left = span.name_left;
    for (int kind = 0; kind < UI_COLUMN_KIND_COUNT; kind++) {
        RECT rect;
        if (kind != UI_COLUMN_NAME && listview_column_is_visible(window, kind) &&
            listview_column_get_rect(window, kind, &rect))
            span.left = std::min<int64_t>(span.left, rect.left);
    }
    span.right = listview_get_total_column_width(window);
    return span;
}

bool _row_in(ui_window *window, _band_names &names, const _row_span &span, int32_t index, const _band &band)
{
    if (band.empty()) return false;
    int64_t top = (int64_t)index * window->row_height, bottom = top + window->row_height;
    if (!(top < band.bottom && band.top < bottom)) return false;
    _band row = {span.left, top, span.right, bottom};
    if (!full_row_select) {
        // Only a band reaching the name measures it, and only when it starts right of where the
        // shortest name (an empty one) would end: any name reaches further left than that.
        if (band.right <= span.name_left || band.left >= span.name_right) return false;
        int64_t shortest = (int64_t)span.name_left + window->icon_width + _ux(2) + _ux(6);
        int64_t reached = std::min<int64_t>(shortest, span.name_right);
        if (reached > span.name_left && band.left < reached) return true;
        // The row reaches from the Name column's left to the end of the name, cut at the column's
        // right: the band meets it when the name ends right of the band's left edge and of the
        // column's left.
        return span.name_right > span.name_left &&
               names.wider(index, std::max<int64_t>(band.left, span.name_left) - shortest);
    }
    return row.meets(band);
}

bool _cell_in(ui_window *window, int32_t index, const _band &band)
{
    if (band.empty()) return false;
    int per_row = std::max(window->per_row, 1);
    int64_t left = listview_grid_margin(window) + (int64_t)(index % per_row) * window->cell_width;
    int64_t top = listview_grid_gap(window) + (int64_t)(index / per_row) * window->cell_height;
    _band cell = {left, top, left + listview_thumbnail_width(window) + 2 * listview_grid_padding_x(window),
                  top + listview_thumbnail_height(window) + 2 * listview_grid_padding_y(window) +
                      window->row_height};
    return cell.meets(band);
}

// Applies the change of a band from old to now to one result.
void _band_apply(ui_window *window, int32_t index, bool in_old, bool in_new, bool ctrl)
{
    if (ctrl) {
        if (in_old != in_new) result_source_invert_result_selection(window, index);
    } else if (in_new) {
        result_source_select_result(window, index);
    } else if (in_old) {
        result_source_deselect_result(window, index);
    }
}

template <class Inside>
void _band_repaint(ui_window *window, const _band &old_band, const _band &new_band, bool ctrl, Inside inside)
{
    int32_t top = listview_get_top_index(window);
    int32_t end = top + listview_get_visible_count(window, top);
    for (int32_t index = top; index < end; index++) {
        bool in_old = inside(index, old_band), in_new = inside(index, new_band);
        bool selected = result_source_is_result_selected(window, index) != 0;
        bool changes = ctrl ? in_old != in_new : ((in_new && !selected) || (in_old && !in_new && selected));
        if (changes) listview_invalidate_item(window, index);
    }
}

// The rows a band reaches vertically, cut to the results; first > last when none.
void _row_range(ui_window *window, const _band &band, int32_t count, int64_t *first, int64_t *last)
{
    *first = 1;
    *last = 0;
    if (band.empty() || count <= 0) return;
    int64_t step = std::max(window->row_height, 1);
    *first = std::max<int64_t>(band.top / step, 0);
    *last = std::min<int64_t>((band.bottom - 1) / step, (int64_t)count - 1);
}

void _band_select_details(ui_window *window, const _band &old_band, const _band &new_band, bool shift,
                          bool ctrl)
{
    _row_span span = _row_span_of(window);
    _band_names names(window);
    auto inside = [&](int32_t index, const _band &band) { return _row_in(window, names, span, index, band); };
    _band_repaint(window, old_band, new_band, ctrl, inside);
    if (!shift && !ctrl) result_source_deselect_all(window);
    int32_t count = result_source_get_result_count(window);
    int64_t old_first, old_last, new_first, new_last;
    _row_range(window, old_band, count, &old_first, &old_last);
    _row_range(window, new_band, count, &new_first, &new_last);
    for (int64_t row = old_first; row <= old_last; row++) {
        if (row >= new_first && row <= new_last) continue;
        if (inside((int32_t)row, old_band)) _band_apply(window, (int32_t)row, true, false, ctrl);
    }
    for (int64_t row = new_first; row <= new_last; row++)
        _band_apply(window, (int32_t)row, inside((int32_t)row, old_band), inside((int32_t)row, new_band),
                    ctrl);
}

// The result index of the cell at a content point, clamped into the grid.
int64_t _cell_index_at(ui_window *window, int64_t x, int64_t y)
{
    int per_row = std::max(window->per_row, 1);
    int64_t column = std::clamp<int64_t>((x - listview_grid_margin(window)) / std::max(window->cell_width, 1),
                                         0, per_row - 1);
    int64_t row = std::max<int64_t>((y - listview_grid_gap(window)) / std::max(window->cell_height, 1), 0);
    return row * per_row + column;
}

void _band_select_thumbnails(ui_window *window, const _band &old_band, const _band &new_band, bool shift,
                             bool ctrl)
{
    auto inside = [&](int32_t index, const _band &band) { return _cell_in(window, index, band); };
    _band_repaint(window, old_band, new_band, ctrl, inside);
    if (!shift && !ctrl) result_source_deselect_all(window);
    int32_t count = result_source_get_result_count(window);
    int64_t low = INT64_MAX, high = -1;
    for (const _band *band : {&old_band, &new_band}) {
        if (band->empty()) continue;
        low = std::min(low, _cell_index_at(window, band->left, band->top));
        high = std::max(high, _cell_index_at(window, band->right - 1, band->bottom - 1));
    }
    high = std::min<int64_t>(high, (int64_t)count - 1);
    for (int64_t index = low; index <= high; index++)
        _band_apply(window, (int32_t)index, inside((int32_t)index, old_band),
                    inside((int32_t)index, new_band), ctrl);
}

void _open_popup_or_menu(ui_window *window, int x, int y)
{
    POINT point = {x, y};
    ClientToScreen(window->list, &point);
    if (result_source_get_selection_count(window) > 0)
        ui_context_menu(window, point.x, point.y, nullptr, 0);
    else
        listview_show_popup(window, point.x, point.y);
}

}  // namespace

void listview_click_select(ui_window *window, int32_t index, int right, unsigned keys)
{
    bool ctrl = keys & MK_CONTROL, shift = keys & MK_SHIFT;
    if (right) {
        if (ctrl && !shift) return;
        listview_select_only(window, index);
        result_source_itemref_set(window, UI_ITEMREF_ANCHOR, index);
        return;
    }
    if (ctrl) {
        listview_focus_item(window, index, 0);
        if (!shift) listview_toggle_item(window, index);
    }
    if (!shift) result_source_itemref_set(window, UI_ITEMREF_ANCHOR, index);
    if (!shift && !ctrl) listview_select_only(window, index);
}

void listview_on_button_down(ui_window *window, int right, int x, int y, unsigned keys)
{
    KillTimer(window->list, LISTVIEW_TIMER_SLOW_CLICK);
    window->list_slow_click_timer = 0;
    int part = LISTVIEW_PART_NONE;
    int32_t index = listview_item_at(window, x, y, &part);
    result_source_itemref_set(window, UI_ITEMREF_CLICKED, index);
    window->list_press_part = part;
    bool shift = keys & MK_SHIFT, ctrl = keys & MK_CONTROL;
    bool may_drag = false;
    if (index >= 0) {
        bool selected = result_source_is_result_selected(window, index) != 0;
        may_drag = part != LISTVIEW_PART_NONE || selected;
        window->list_press_had_focus = listview_has_focus(window) ? 1 : 0;
        // A press in a background window does not take the focus from the window in front.
        if (GetForegroundWindow() == window->hwnd) SetFocus(window->list);
        window->list_press_keys = keys;
        window->list_press_selected = selected;
        window->list_press_focused = selected &&
                                     result_source_itemref_get(window, UI_ITEMREF_FOCUS) == index &&
                                     result_source_get_selection_count(window) == 1;
        if (!right && shift) {
            if (result_source_itemref_get(window, UI_ITEMREF_ANCHOR) == -1)
                result_source_itemref_set(window, UI_ITEMREF_ANCHOR, index);
            listview_select_range(window, result_source_itemref_get(window, UI_ITEMREF_ANCHOR), index, !ctrl);
            listview_focus_item(window, index, 0, 0, 0, 1);
        } else if (!right || !(ctrl && !shift)) {
            listview_focus_item(window, index, 0, 0, 0, 1);
        }
        // A selected result is clicked on release, once: a drag started before then takes the
        // whole selection, and a Ctrl click does not toggle it twice.
        if (!selected && (part != LISTVIEW_PART_NONE || full_row_select))
            listview_click_select(window, index, right, keys);
    }
    window->list_press_may_drag = may_drag;
    if (may_drag) {
        window->list_press_point = {x, y};
        window->drag_started = 0;
        window->list_capture = right ? 4 : 3;
        if (!window->list_pan) SetCapture(window->list);
    } else {
        SetFocus(window->list);
        window->list_band_origin_x = (int64_t)x + listview_get_hscroll_pos(window);
        window->list_band_origin_y = (int64_t)y + listview_get_scroll_y(window);
        window->list_band_last = {x, y};
        window->list_press_keys = keys;
        if (!window->list_pan) SetCapture(window->list);
        window->list_capture = right ? 2 : 1;
        if (auto_scroll_view) {
            SetTimer(window->list, LISTVIEW_TIMER_BAND, LISTVIEW_BAND_MS, nullptr);
            window->list_band_timer = 1;
        }
        window->translucent_band = _translucent_band() ? 1 : 0;
        if (full_row_select && ctrl && index >= 0) result_source_invert_result_selection(window, index);
        if (!shift && !ctrl) listview_select_only(window, -1);
        listview_set_band_rect(window, window->list_band_origin_x, window->list_band_origin_y,
                               window->list_band_origin_x + 1, window->list_band_origin_y + 1, 1, shift,
                               ctrl);
    }

    // What the tooltip was built for stays; the hover look goes while the button is down.
    window->tooltip_row = result_source_itemref_get(window, UI_ITEMREF_HOT);
    window->row_under_mouse = result_source_itemref_get(window, UI_ITEMREF_UNDER_MOUSE);
    window->tooltip_column = window->list_column_under_mouse;
    listview_invalidate_item(window, result_source_itemref_get(window, UI_ITEMREF_UNDER_MOUSE));
    result_source_itemref_set(window, UI_ITEMREF_UNDER_MOUSE, -1);
    if (_thumbnails(window)) {
        listview_invalidate_item(window, result_source_itemref_get(window, UI_ITEMREF_HOT));
        result_source_itemref_set(window, UI_ITEMREF_HOT, -1);
    }
    _pop_tooltip(window);
    window->list_column_under_mouse = -1;

    // The press loop: peeks first, so that a WM_QUIT stays queued for the main loop.
    while (GetCapture() == window->list) {
        MSG msg;
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            WaitMessage();
            continue;
        }
        if (msg.message == WM_QUIT) break;
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got <= 0) {
            if (got == 0) PostQuitMessage((int)msg.wParam);
            break;
        }
        if (!listview_capture_filter(window, &msg)) break;
    }

    if (!window->list_pan && GetCapture() == window->list) ReleaseCapture();
    if (window->list_capture) {
        int mode = window->list_capture;
        window->list_capture = 0;
        if (_is_band(mode)) _end_band(window, 1, _keys_now());
        listview_update_hover(window);
    }
    listview_band_cache_free(window);
    listview_update_hover(window);
}

int listview_capture_filter(ui_window *window, MSG *msg)
{
    int x = (short)LOWORD(msg->lParam), y = (short)HIWORD(msg->lParam);
    switch (msg->message) {
    case WM_KEYDOWN:
        if (msg->wParam == VK_ESCAPE) {
            int mode = window->list_capture;
            window->list_capture = 0;
            if (_is_band(mode)) _end_band(window, 1, _keys_now());
            if (mode) listview_update_hover(window);
            listview_band_cache_free(window);
            return 0;
        }
        break;
    case WM_MOUSEMOVE:
        if (msg->hwnd == window->list && !listview_on_capture_move(window, x, y)) return 0;
        break;
    case WM_LBUTTONUP: listview_on_lbutton_up(window, x, y); return 0;
    case WM_RBUTTONUP:
        if (window->list_capture == 2 || window->list_capture == 4) listview_on_button_up(window, x, y);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN: return 0;
    default: break;
    }
    TranslateMessage(msg);
    DispatchMessageW(msg);
    return 1;
}

int listview_on_capture_move(ui_window *window, int x, int y)
{
    int mode = window->list_capture;
    if (mode == 0) return 1;
    if (_is_band(mode)) {
        if (auto_scroll_view || (x == window->list_band_last.x && y == window->list_band_last.y)) return 1;
        listview_band_track(window, x, y);
        window->list_band_last = {x, y};
        return 1;
    }
    POINT press = window->list_press_point;
    if (abs(x - press.x) <= GetSystemMetrics(SM_CXDRAG) && abs(y - press.y) <= GetSystemMetrics(SM_CYDRAG))
        return 1;
    window->drag_started = 1;
    debug_printf("dragdrop %d %d\n", (int)press.x, (int)press.y);
    ClientToScreen(window->list, &press);
    ui_drag_selection(window, press.x, press.y);
    window->list_capture = 0;
    listview_update_hover(window);
    listview_band_cache_free(window);
    return 0;
}

void listview_on_button_up(ui_window *window, int x, int y)
{
    listview_on_capture_move(window, x, y);
    int mode = window->list_capture;
    window->list_capture = 0;
    int32_t pressed = result_source_itemref_get(window, UI_ITEMREF_CLICKED);
    if (_is_band(mode)) {
        _end_band(window, 0, 0);
        if (mode == 2) _open_popup_or_menu(window, x, y);
    } else if (mode == 3 && !window->drag_started && pressed >= 0) {
        bool plain = !(window->list_press_keys & (MK_SHIFT | MK_CONTROL));
        if (plain && window->list_press_had_focus && window->list_press_focused &&
            window->list_press_part == LISTVIEW_PART_LABEL && listview_has_focus(window)) {
            // A slow second click: rename, unless a double click follows in time.
            SetTimer(window->list, LISTVIEW_TIMER_SLOW_CLICK, GetDoubleClickTime(), nullptr);
            window->list_slow_click_timer = 1;
        }
        SetFocus(window->list);
        if (window->list_press_selected) listview_click_select(window, pressed, 0, window->list_press_keys);
    } else if (mode == 4 && !window->drag_started) {
        if (pressed >= 0) SetFocus(window->list);
        POINT point = {x, y};
        ClientToScreen(window->list, &point);
        ui_context_menu(window, point.x, point.y, nullptr, 0);
    }
    listview_update_hover(window);
    listview_band_cache_free(window);
}

void listview_on_lbutton_up(ui_window *window, int x, int y)
{
    int mode = window->list_capture;
    if (mode != 1 && mode != 3) return;
    listview_on_button_up(window, x, y);
    if (!listview_is_one_click(window)) return;
    if (mode == 3 && !window->drag_started) {
        listview_open_at(window, x, y);
    } else if (mode == 1 && result_source_itemref_get(window, UI_ITEMREF_CLICKED) >= 0 &&
               result_source_get_selection_count(window) == 1) {
        listview_open_at(window, x, y);
    }
}

void listview_open_at(ui_window *window, int x, int y)
{
    KillTimer(window->list, LISTVIEW_TIMER_SLOW_CLICK);
    window->list_slow_click_timer = 0;
    if (listview_item_at(window, x, y, nullptr) < 0) return;
    if (GetKeyState(VK_MENU) < 0) {
        SendMessageW(window->hwnd, WM_COMMAND, CMD_PROPERTIES, 0);
        return;
    }
    ui_open_selection(window, nullptr, nullptr, 0, close_on_execute);
}

void listview_on_double_click(ui_window *window, int x, int y)
{
    if (listview_open_path_on_double_click(window, x, y)) return;
    if (listview_is_one_click(window)) return;
    listview_open_at(window, x, y);
}

int listview_open_path_on_double_click(ui_window *window, int x, int y)
{
    if (_thumbnails(window) || !double_click_path || !listview_column_is_visible(window, UI_COLUMN_PATH))
        return 0;
    int rh = std::max(window->row_height, 1);
    int64_t row = (int64_t)listview_get_vscroll_pos(window) * rh + y - window->header_height;
    row = row >= 0 ? row / rh : -1;
    if (row < 0 || row >= result_source_get_result_count(window)) return 0;
    RECT cell;
    if (!listview_column_get_rect(window, UI_COLUMN_PATH, &cell)) return 0;
    int h = listview_get_hscroll_pos(window);
    if (x < cell.left - h || x >= cell.right - h) return 0;
    KillTimer(window->list, LISTVIEW_TIMER_SLOW_CLICK);
    window->list_slow_click_timer = 0;
    utf8_buf path;
    utf8_buf_init(&path);
    result_source_get_result_full_path_name(window, (int32_t)row, &path);
    const char *command =
        open_path_command2 && *open_path_command2 ? open_path_command2 : "$openpath(\"%1\")";
    ui_open_selection(window, command, path.buf ? path.buf : "", 0, close_on_execute);
    utf8_buf_kill(&path);
    return 1;
}

void listview_on_hover(ui_window *window)
{
    if (!window->list_hover_armed || window->list_capture) return;
    int32_t index = listview_item_at(window, window->list_mouse_x, window->list_mouse_y, nullptr);
    if (index < 0 || !listview_is_one_click(window) || !listview_has_focus(window)) return;
    if (index == result_source_itemref_get(window, UI_ITEMREF_HOVER_SELECTED)) return;
    unsigned keys = _keys_now();
    bool shift = keys & MK_SHIFT, ctrl = keys & MK_CONTROL;
    window->list_press_keys = keys;
    window->list_press_had_focus = 1;
    bool selected = result_source_is_result_selected(window, index) != 0;
    window->list_press_selected = selected;
    window->list_press_focused = selected && result_source_itemref_get(window, UI_ITEMREF_FOCUS) == index &&
                                 result_source_get_selection_count(window) == 1;
    if (shift) listview_extend_selection(window, index, !ctrl);
    listview_focus_item(window, index, 0, 0, 0, 1, !shift);
    if (!selected || ctrl) listview_click_select(window, index, 0, keys);
    result_source_itemref_set(window, UI_ITEMREF_HOVER_SELECTED, index);
}

void listview_update_hover(ui_window *window)
{
    if (!window->list || result_source_is_busy(window)) return;
    int x = window->list_mouse_x, y = window->list_mouse_y;
    RECT client = _client(window);
    int32_t hot = -1;
    if (x >= 0 && y >= 0 && x < client.right && y < client.bottom) {
        if (_thumbnails(window)) {
            hot = listview_thumbnail_index_at(window, x, y);
        } else if (y >= window->header_height) {
            int64_t row = (int64_t)listview_get_top_index(window) +
                          (y - window->header_height) / std::max(window->row_height, 1);
            if (row < result_source_get_result_count(window)) hot = (int32_t)row;
        }
    }
    int column = window->list_capture ? -1 : _thumbnails(window) ? 0 : listview_column_at_x(window, x);
    int32_t item = hot != -1 ? listview_item_at(window, x, y, nullptr) : -1;
    int32_t old_hot = result_source_itemref_get(window, UI_ITEMREF_HOT);
    int32_t old_item = result_source_itemref_get(window, UI_ITEMREF_UNDER_MOUSE);
    if (!window->list_capture &&
        (hot != old_hot || column != window->list_column_under_mouse || item != old_item)) {
        _pop_tooltip(window);
        listview_update_tooltip(window, hot, item, column);
    }
    if (!_thumbnails(window)) {
        if (hot != old_hot && show_mouseover) {
            listview_invalidate_row(window, old_hot);
            listview_invalidate_row(window, hot);
        }
        result_source_itemref_set(window, UI_ITEMREF_HOT, hot);
    }
    if (window->list_capture) return;
    if (_thumbnails(window) && hot != old_hot) {
        listview_invalidate_item(window, old_hot);
        listview_invalidate_item(window, hot);
        result_source_itemref_set(window, UI_ITEMREF_HOT, hot);
    }
    if (item != old_item && listview_is_one_click(window)) {
        listview_invalidate_item(window, old_item);
        listview_invalidate_item(window, item);
        result_source_itemref_set(window, UI_ITEMREF_HOVER_SELECTED, -1);
    }
    window->list_column_under_mouse = column;
    result_source_itemref_set(window, UI_ITEMREF_UNDER_MOUSE, item);
}

void listview_band_track(ui_window *window, int x, int y)
{
    RECT client = _client(window);
    int area_top = _area_top(window);
    int64_t height = client.bottom - area_top;
    int64_t step = std::max(_thumbnails(window) ? window->cell_height : window->row_height, 1);
    y -= area_top;
    if (x < 0)
        listview_set_hscroll_pos(window, listview_get_hscroll_pos(window) + x, 1, 0);
    else if (x > client.right)
        listview_set_hscroll_pos(window, listview_get_hscroll_pos(window) + (x - client.right), 1, 0);
    if (y < 0) {
        int64_t rows = ((int64_t)y - step + 1) / step;
        listview_set_vscroll_pos(
            window, (int32_t)std::max<int64_t>(listview_get_vscroll_pos(window) + rows, 0), 1, 0);
    } else if (y > height) {
        int64_t rows = ((int64_t)y + step - height) / step;
        listview_set_vscroll_pos(
            window, (int32_t)std::min<int64_t>(listview_get_vscroll_pos(window) + rows, INT32_MAX), 1, 0);
    }
    int64_t cx = (int64_t)x + listview_get_hscroll_pos(window);
    int64_t cy = (int64_t)y + (int64_t)listview_get_vscroll_pos(window) * step;
    int64_t ox = window->list_band_origin_x, oy = window->list_band_origin_y;
    listview_set_band_rect(window, std::min(ox, cx), std::min(oy, cy), std::max(ox, cx) + 1,
                           std::max(oy, cy) + 1, 1, GetKeyState(VK_SHIFT) < 0, GetKeyState(VK_CONTROL) < 0);
}

void listview_band_track(ui_window *window)
{
    POINT point;
    GetCursorPos(&point);
    ScreenToClient(window->list, &point);
    listview_band_track(window, point.x, point.y);
}

void listview_set_band_rect(ui_window *window, int64_t left, int64_t top, int64_t right, int64_t bottom,
                            int select, int shift, int ctrl)
{
    RECT client = _client(window);
    int32_t count = result_source_get_result_count(window);
    int64_t content_width, content_height, visible_bottom;
    if (_thumbnails(window)) {
        int per_row = std::max(window->per_row, 1);
        int64_t rows = ((int64_t)count + per_row - 1) / per_row;
        content_width = (int64_t)per_row * window->cell_width + listview_grid_margin(window);
        int64_t g = listview_grid_gap(window);
        content_height = rows <= 0 ? 0
                                   : g +
                                         rows * (listview_thumbnail_height(window) +
                                                 2 * listview_grid_padding_y(window) + window->row_height) +
                                         g * (rows - 1);
        visible_bottom = (int64_t)listview_get_vscroll_pos(window) * window->cell_height + client.bottom;
    } else {
        content_width = listview_get_total_column_width(window);
        content_height = (int64_t)count * window->row_height;
        visible_bottom = (int64_t)listview_get_vscroll_pos(window) * window->row_height + client.bottom -
                         window->header_height;
    }
    _band now = {std::max<int64_t>(left, 0), std::max<int64_t>(top, 0),
                 std::min<int64_t>(right, std::max<int64_t>(content_width, client.right)),
                 std::min<int64_t>(bottom, std::max(content_height, visible_bottom))};
    _band old = {window->band_left, window->band_top, window->band_right, window->band_bottom};
    if (select) {
        if (_thumbnails(window))
            _band_select_thumbnails(window, old, now, shift, ctrl);
        else
            _band_select_details(window, old, now, shift, ctrl);
    }
    ui_on_selection_changed(window);
    os_NotifyWinEvent(EVENT_OBJECT_SELECTIONWITHIN, window->list, OBJID_CLIENT, CHILDID_SELF);
    window->band_left = now.left;
    window->band_top = now.top;
    window->band_right = now.right;
    window->band_bottom = now.bottom;

    // Only what changed on screen is painted again.
    HRGN dirty = CreateRectRgn(0, 0, 0, 0);
    for (bool inside : {false, true}) {
        if (inside && !window->translucent_band) continue;
        HRGN a = _band_region(window, old, inside), b = _band_region(window, now, inside);
        HRGN changed = CreateRectRgn(0, 0, 0, 0);
        CombineRgn(changed, a, b, RGN_XOR);
        CombineRgn(dirty, dirty, changed, RGN_OR);
        DeleteObject(a);
        DeleteObject(b);
        DeleteObject(changed);
    }
    InvalidateRgn(window->list, dirty, FALSE);
    DeleteObject(dirty);
    if (update_display_after_mask) UpdateWindow(window->list);
}

void listview_band_refresh(ui_window *window)
{
    // New results lie under the band: the names measured were those of the old ones.
    _band_widths_free(window);
    if (!_is_band(window->list_capture) || GetKeyState(VK_CONTROL) < 0) return;
    listview_band_track(window);
}

void listview_band_cache_free(ui_window *window)
{
    os_selection_cache_free(&window->selection_cache);
    _band_widths_free(window);
}

void listview_set_drop_highlight(ui_window *window, int32_t index)
{
    if (!window->drop_target) return;
    int32_t old = result_source_itemref_get(window, UI_ITEMREF_DROP_HIGHLIGHT);
    if (index == old) return;
    listview_invalidate_item(window, old);
    listview_invalidate_item(window, index);
    result_source_itemref_set(window, UI_ITEMREF_DROP_HIGHLIGHT, index);
}

int listview_drag_auto_scroll(ui_window *window, int query_only)
{
    POINT point = window->list_autoscroll_point;
    RECT bounds;
    GetWindowRect(window->list, &bounds);
    if (!PtInRect(&bounds, point)) return 0;
    ScreenToClient(window->list, &point);
    RECT client = _client(window);
    int area_top = _area_top(window);
    int height = client.bottom - area_top, width = client.right;
    int y = point.y - area_top;
    int step = std::max(window->row_height, 1);
    int edge = std::min(step, height / 4);
    int dy = y < edge ? -1 : y >= height - edge ? 1 : 0;
    int dx = 0;
    if (!_thumbnails(window)) {
        int side = std::min(step, width / 4);
        dx = point.x < side ? -5 : point.x >= width - side ? 5 : 0;
    }
    if (!dx && !dy) return 0;
    if (query_only) return 1;
    listview_scroll_by(window, dx, dy, 1, 1);
    listview_update_hover(window);
    return 0;
}
