// Drag and drop of the result list. The drag source side draws an image of the selected rows and
// runs the system drag loop over the selection's data object; the drop target side has no data
// handling of its own: it hands every call to the shell drop target of the result under the
// cursor, when that result's shell item takes drops, and highlights that row.
#include "window/drop_target.h"

#include <shlobj.h>

#include <algorithm>

#include "services/config.h"
#include "services/config_lists.h"
#include "services/search_history.h"
#include "base/debug.h"
#include "base/utf8_buf.h"
#include "base/wchar_buf.h"
#include "os/os_draw.h"
#include "os/os_highlight.h"
#include "os/os_init.h"
#include "os/os_shell.h"
#include "window/com_object.h"
#include "window/drop_target_internal.h"
#include "window/listview.h"
#include "window/listview_header.h"
#include "window/listview_input.h"
#include "window/listview_internal.h"
#include "window/listview_paint.h"
#include "window/result_source.h"
#include "services/ui_column.h"
#include "window/ui_nav.h"
#include "window/ui_window.h"

// Drags the selected results out of the list and passes incoming drags to the result under the
// cursor. ui_drag_selection draws a bitmap of the selection, takes the data object from the shell
// folder wrapper and stays in DoDragDrop until the drop source ends the loop. In the other
// direction DragEnter and DragOver store point, keys and effect in the window;
// _drop_target_update_folder then picks the row, calls its shell target and leaves the answered
// effect there. drop_target_register must come first, and drop_target_revoke before the window is
// freed. Shell targets are found through this replaceable pointer.
IDropTarget *(*_drop_target_folder_lookup)(HWND owner,
                                           const wchar_t *path) = _drop_target_shell_folder_lookup;

namespace {

// -------------------------------------------------------------------------------------------
// Drop source

HRESULT _drop_source_answer(HRESULT answer)
{
    // Any answer other than S_OK ends the drag loop, so the arrow is put back here in place of the
    // drag cursor shown last.
    if (answer != S_OK) SetCursor(LoadCursorW(nullptr, IDC_ARROW));
    return answer;
}

struct drop_source final : com_object<drop_source, IDropSource> {
    // Remembers which button or buttons began the drag, since later calls only report what is held
    // at that moment.
    uint32_t buttons = 0;  // held at the first QueryContinueDrag, 0 until then

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        return com_query_interface(this, iid, IID_IDropSource, out);
    }

    // The button that started the drag drops when let go; a second button, or none at all at the
    // start, cancels.
    HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escape, DWORD key_state) override
    {
        // Only the left and right buttons count; Ctrl, Shift and the middle button in key_state do
        // not affect the outcome.
        uint32_t now = key_state & (MK_LBUTTON | MK_RBUTTON);
        if (escape) return _drop_source_answer(DRAGDROP_S_CANCEL);
        if (!buttons) {
            if (!now) return _drop_source_answer(DRAGDROP_S_CANCEL);
            buttons = now;
        }
        // This test comes before the one for extra buttons. With buttons = 1 (left), now = 0
        // drops, and so does now = 2, where left was let go while right went down; now = 3 passes
        // this line and is cancelled below. If both were held at the start, letting go of either
        // one drops.
        if ((buttons & now) != buttons) return _drop_source_answer(DRAGDROP_S_DROP);
        if (now == buttons) return S_OK;
        return _drop_source_answer(DRAGDROP_S_CANCEL);
    }

    // OLE draws the standard copy, move, link and no-drop cursors itself when it gets this answer.
    HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }
};

}  // namespace

// -------------------------------------------------------------------------------------------
// Drop target

// Named outside this file: the window record holds its list's drop target.
struct drop_target final : com_object<drop_target, IDropTarget> {
    IDropTargetHelper *image = nullptr;  // the drag image over the list, null without one
    // Not owned. Each interface method tests it first, because COM callers may still hold this
    // object after drop_target_revoke has cleared it.
    ui_window *window;                   // null once the window revoked it
    IDropTarget *folder = nullptr;       // the shell drop target of the hovered result
    // Holds a reference. DragLeave and Drop leave it in place; the next DragEnter or the
    // destructor gives it back.
    IDataObject *data = nullptr;         // of the current drag, from DragEnter on

    explicit drop_target(ui_window *owner) : window(owner) {}
    ~drop_target();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        return com_query_interface(this, iid, IID_IDropTarget, out);
    }
    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject *dragged, DWORD key_state, POINTL point,
                                        DWORD *effect) override;
    HRESULT STDMETHODCALLTYPE DragOver(DWORD key_state, POINTL point, DWORD *effect) override;
    HRESULT STDMETHODCALLTYPE DragLeave() override;
    HRESULT STDMETHODCALLTYPE Drop(IDataObject *dropped, DWORD key_state, POINTL point,
                                   DWORD *effect) override;
};

namespace {

// Gives up the reference without telling the shell target. Callers send DragLeave first when the
// drag merely moves away, but not after Drop, which already ends the drag for that target.
void _drop_target_release_folder(drop_target *t)
{
    if (!t->folder) return;
    t->folder->Release();
    t->folder = nullptr;
}

// Stops both the initial delay and the repeat. Clearing list_scroll_timer matters as much as the
// timers: DragOver starts a new delay only while it is 0.
void _kill_scroll_timers(ui_window *window)
{
    KillTimer(window->list, LISTVIEW_TIMER_DRAG_DELAY);
    KillTimer(window->list, LISTVIEW_TIMER_DRAG_REPEAT);
    window->list_scroll_timer = 0;
    window->list_autoscroll_running = 0;
}

// Re-reads the result under the stored screen point and hands enter and over to its shell drop
// target; without one nothing is highlighted and the effect is none.
void _drop_target_update_folder(drop_target *t)
{
    ui_window *window = t->window;
    // The point is stored in screen coordinates, as OLE delivers it and as the shell targets
    // expect it; only the local copy is converted for the hit test.
    POINT point = window->list_autoscroll_point;
    ScreenToClient(window->list, &point);
    int32_t candidate = -1;
    if (allow_drag_drop) {
        candidate = listview_item_at(window, point.x, point.y, nullptr);
        // The selection cannot be dropped onto itself.
        if (candidate >= 0 && window->own_drag && result_source_is_result_selected(window, candidate))
            candidate = -1;
    }
    POINTL screen = {window->list_autoscroll_point.x, window->list_autoscroll_point.y};
    // The highlighted row stands for the row whose shell target is held, so an unchanged row keeps
    // its target and gets only DragOver. A row without a target leaves the highlight at -1 and is
    // therefore looked up again on the next call.
    if (candidate != result_source_itemref_get(window, UI_ITEMREF_DROP_HIGHLIGHT)) {
        // The old target must get DragLeave before its release and before the new one gets
        // DragEnter, so that each shell target sees a complete enter and leave sequence.
        if (t->folder) t->folder->DragLeave();
        _drop_target_release_folder(t);
        if (candidate != -1) {
            utf8_buf path;
            utf8_buf_init(&path);
            result_source_get_result_full_path_name(window, candidate, &path);
            wchar_buf wide;
            wchar_buf_init(&wide);
            wchar_buf_copy_utf8(&wide, path.buf);
            // A result with an empty path is not looked up; the folder stays null and the row is
            // treated like one that refuses drops.
            if (path.len) t->folder = _drop_target_folder_lookup(window->hwnd, wide.buf);
            wchar_buf_kill(&wide);
            utf8_buf_kill(&path);
            if (t->folder && t->data) {
                // The shell target reads the permitted effects from this variable and overwrites
                // it with its choice, which goes back to the window for DragEnter or DragOver to
                // report to OLE.
                DWORD effect = window->drag_effect;
                t->folder->DragEnter(t->data, window->drag_key_state, screen, &effect);
                window->drag_effect = effect;
            }
        }
        listview_set_drop_highlight(window, t->folder ? candidate : -1);
    }
    if (t->folder) {
        listview_set_drop_highlight(window, candidate);
        DWORD effect = window->drag_effect;
        t->folder->DragOver(window->drag_key_state, screen, &effect);
        window->drag_effect = effect;
    } else {
        listview_set_drop_highlight(window, -1);
        window->drag_effect = DROPEFFECT_NONE;
    }
}

// Must run before _drop_target_update_folder, which takes no point, keys or effect of its own and
// reads all three from the window.
void _drop_target_store(ui_window *window, DWORD key_state, POINTL point, DWORD effect)
{
    window->list_autoscroll_point = {point.x, point.y};
    window->drag_key_state = key_state;
    window->drag_effect = effect;
}

}  // namespace

drop_target::~drop_target()
{
    if (image) image->Release();
    _drop_target_release_folder(this);
    if (data) data->Release();
    // Reached with a window only when the object dies without drop_target_revoke; that function
    // clears the pointer and resets the highlight itself.
    if (window) result_source_itemref_set(window, UI_ITEMREF_DROP_HIGHLIGHT, -1);
}

HRESULT STDMETHODCALLTYPE drop_target::DragEnter(IDataObject *dragged, DWORD key_state, POINTL point,
                                                 DWORD *effect)
{
    if (!window) return RPC_E_DISCONNECTED;
    if (!dragged) return E_INVALIDARG;
    POINT p = {point.x, point.y};
    if (image) {
        image->DragEnter(window->hwnd, dragged, &p, *effect);
        window->drag_image_shown = 1;
    }
    if (data) data->Release();
    dragged->AddRef();
    data = dragged;
    _drop_target_store(window, key_state, point, *effect);
    _drop_target_update_folder(this);
    *effect = window->drag_effect;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE drop_target::DragOver(DWORD key_state, POINTL point, DWORD *effect)
{
    if (!window) return RPC_E_DISCONNECTED;
    POINT p = {point.x, point.y};
    // The helper wants the screen point, so it is called before p is converted to list coordinates
    // for the hover position.
    if (image) image->DragOver(&p, *effect);
    ScreenToClient(window->list, &p);
    // OLE has the mouse captured during a drag, so the list gets no mouse messages of its own; the
    // hover position has to be fed from here.
    window->list_mouse_x = p.x;
    window->list_mouse_y = p.y;
    listview_update_hover(window);
    _drop_target_store(window, key_state, point, *effect);
    _drop_target_update_folder(this);
    *effect = window->drag_effect;
    if (listview_drag_auto_scroll(window, 1)) {
        // DragOver arrives again and again, even with the mouse at rest, and SetTimer on a running
        // id restarts it. Without this flag the delay could be pushed back on every call and never
        // run out.
        if (!window->list_scroll_timer) {
            // The lower bound keeps a zero or negative setting from reaching the unsigned
            // parameter: -5 becomes 1 millisecond instead of a huge number.
            SetTimer(window->list, LISTVIEW_TIMER_DRAG_DELAY,
                     (UINT)std::max<int32_t>(auto_scroll_repeat_delay, 1), nullptr);
            window->list_scroll_timer = 1;
        }
    } else {
        _kill_scroll_timers(window);
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE drop_target::DragLeave()
{
    if (!window) return RPC_E_DISCONNECTED;
    if (folder) folder->DragLeave();
    _drop_target_release_folder(this);
    if (image) image->DragLeave();
    window->drag_image_shown = 0;
    _kill_scroll_timers(window);
    listview_set_drop_highlight(window, -1);
    // A position outside the list makes the hover update drop the row that was last under the
    // cursor.
    window->list_mouse_x = window->list_mouse_y = -1;
    listview_update_hover(window);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE drop_target::Drop(IDataObject *dropped, DWORD key_state, POINTL point,
                                            DWORD *effect)
{
    if (!window) return RPC_E_DISCONNECTED;
    if (!dropped) return E_INVALIDARG;
    // Comes before the shell target's Drop, which can show a menu or dialog and pump messages; a
    // timer still running would go on scrolling the list meanwhile.
    _kill_scroll_timers(window);
    if (folder) {
        // The target writes the effect it carried out into *effect, and the helper's Drop below
        // gets that value. No DragLeave follows, since Drop takes its place.
        folder->Drop(dropped, key_state, point, effect);
        _drop_target_release_folder(this);
    }
    POINT p = {point.x, point.y};
    if (image) image->Drop(dropped, &p, *effect);
    window->drag_image_shown = 0;
    listview_set_drop_highlight(window, -1);
    return S_OK;
}

namespace {

// -------------------------------------------------------------------------------------------
// The drag image

// 1 when the result is selected; the first and last selected rows of [from, to) through out.
void _selected_range(ui_window *window, int32_t from, int32_t to, int32_t *first, int32_t *last)
{
    *first = *last = -1;
    // The end is exclusive. With rows 7 and 9 selected in [5, 12) the result is 7 and 9, although
    // 8 is not selected, so callers must still test each row in between. Both stay -1 when nothing
    // in the range is selected.
    for (int32_t i = from; i < to; i++) {
        if (!result_source_is_result_selected(window, i)) continue;
        if (*first < 0) *first = i;
        *last = i;
    }
}

int _dpi_scale(int value)
{
    // Integer division rounds down: 6 pixels give 9 at 144 dpi, but 7 rather than 7.5 at 120 dpi.
    return value * os_dpi_x / 96;
}

// The icon and name of one result in the selected style, from x; the right end of what was
// drawn.
int _draw_name(ui_window *window, HDC dc, int32_t index, int x, int y, int row_height, bool measure_only)
{
    utf8_buf name;
    utf8_buf_init(&name);
    result_source_get_result_name(window, index, &name);
    wchar_buf wide;
    wchar_buf_init(&wide);
    wchar_buf_copy_utf8(&wide, name.buf);
    SIZE size = {};
    GetTextExtentPoint32W(dc, wide.buf, wide.len, &size);
    // Measuring and drawing share this sum, so the bitmap is as wide as its longest name needs. At
    // 96 dpi the fixed part is 6 + 4 + 2 = 12; a 16-pixel icon and 50 pixels of text make 78. The
    // text then starts at 4 + 16 + 2 = 22, which leaves 56 pixels for it.
    int width = _dpi_scale(6) + os_dpi_x / 24 + os_dpi_x / 48 + window->icon_width + size.cx;
    if (!measure_only) {
        COLORREF back = config_color_get_background(config_color_table, 4);
        RECT cell = {x, y, x + width, y + row_height};
        HBRUSH brush = CreateSolidBrush(back);
        FillRect(dc, &cell, brush);
        DeleteObject(brush);
        result_file_info info;
        result_file_info_init(&info);
        result_source_get_cached_result_file_info(window, index, RESULT_INFO_ICON, &info);
        // 128 draws the icon of a ghost result half transparent. Before Windows 6 it is drawn in
        // full like the others.
        int opacity = os_version_major >= 6 && result_source_is_ghost_result(window, index) ? 128 : 255;
        int icon_x = x + _dpi_scale(4), icon_y = y + (row_height - window->icon_height) / 2;
        os_draw_imagelist_icon(os_small_image_list, dc, icon_x, icon_y, window->icon_width,
                               window->icon_height, info.icon_index, back, back, 0, opacity);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, config_color_get_foreground(config_color_table, 4));
        RECT text = {icon_x + window->icon_width + os_dpi_x / 48, y, x + width, y + row_height};
        // DT_NOPREFIX keeps an ampersand in a file name visible; DrawText would otherwise swallow
        // it and underline the next character.
        DrawTextW(dc, wide.buf, wide.len, &text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_LEFT);
    }
    wchar_buf_kill(&wide);
    utf8_buf_kill(&name);
    return x + width;
}

// A whole row with full-row selection: every shown column in display order over the selected
// background, the columns starting 4 pixels in, the Name cell with its icon, right-aligned texts
// ending 3 * dpi / 96 before their cell's edge.
void _draw_row(ui_window *window, HDC dc, int32_t index, int y, int row_height, int width)
{
    HBRUSH brush = CreateSolidBrush(config_color_get_background(config_color_table, 4));
    RECT row = {0, y, width, y + row_height};
    FillRect(dc, &row, brush);
    DeleteObject(brush);
    utf8_buf text;
    utf8_buf_init(&text);
    wchar_buf wide;
    wchar_buf_init(&wide);
    int margin = _dpi_scale(3);
    int n = listview_header_get_count(window);
    for (int order = 0; order < n; order++) {
        int kind = listview_header_get_column_at_order(window, order);
        RECT cell;
        if (!listview_column_get_rect(window, kind, &cell)) continue;
        // The 4-pixel shift must match the 4 added to the bitmap width and to the hot spot in
        // _drag_image_create. At 96 dpi a column from 100 to 200 gets the cell 104 to 204 and its
        // text the box 107 to 201.
        int left = cell.left + 4, right = cell.right + 4;
        // Nothing of a cell reaches into the next one.
        SaveDC(dc);
        IntersectClipRect(dc, left, y, right, y + row_height);
        if (kind == UI_COLUMN_NAME) {
            _draw_name(window, dc, index, left, y, row_height, false);
        } else {
            listview_get_cell_text(window, &text, nullptr, index, kind, window->rtl, 0);
            wchar_buf_copy_utf8(&wide, text.buf ? text.buf : "");
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, config_color_get_foreground(config_color_table, 4));
            RECT box = {left + margin, y, right - margin, y + row_height};
            UINT align = listview_column_is_right_aligned(window, kind) ? DT_RIGHT : DT_LEFT;
            DrawTextW(dc, wide.buf, wide.len, &box,
                      DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS | align);
        }
        // Undoes the clipping along with the text colour and background mode; otherwise the next
        // column would be clipped to the overlap of both cells, which is empty.
        RestoreDC(dc, -1);
    }
    wchar_buf_kill(&wide);
    utf8_buf_kill(&text);
}

// Every pixel of a drawn row is part of the image: its alpha becomes 255.
void _make_opaque(uint32_t *pixels, int width, int x0, int x1, int y0, int y1)
{
    // GDI fills and text leave the alpha byte at 0, and _drag_image_finish would erase such
    // pixels. Columns are limited to the bitmap here, rows are not: callers must keep y0 and y1
    // within its height.
    for (int y = y0; y < y1; y++)
        for (int x = std::max(x0, 0); x < std::min(x1, width); x++)
            pixels[(size_t)y * width + x] |= 0xFF000000u;
}

// A zeroed top-down 32-bit DIB selected into a new memory DC compatible with the list's.
struct drag_canvas {
    HDC dc;
    // The previous bitmap has to be selected back before the DC is deleted, because the new one
    // outlives the DC and is returned to the caller.
    HBITMAP bitmap, old_bitmap;
    uint32_t *bits;
};

int _drag_canvas_open(ui_window *window, int width, int height, drag_canvas *out)
{
    HDC list_dc = GetDC(window->list);
    out->dc = CreateCompatibleDC(list_dc);
    ReleaseDC(window->list, list_dc);
    BITMAPINFO bi = {};
    // The negative height puts the top row first in memory, so pixel (x, y) lies at y * width + x,
    // as _make_opaque assumes.
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void *bits = nullptr;
    out->bitmap = CreateDIBSection(out->dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!out->bitmap || !bits) {
        if (out->bitmap) DeleteObject(out->bitmap);
        DeleteDC(out->dc);
        return 0;
    }
    out->bits = (uint32_t *)bits;
    // Alpha 0 everywhere marks the whole bitmap as not drawn; gaps between selected rows keep it
    // and end up transparent.
    memset(bits, 0, (size_t)width * height * 4);
    out->old_bitmap = (HBITMAP)SelectObject(out->dc, out->bitmap);
    if (window->rtl) SetTextAlign(out->dc, GetTextAlign(out->dc) | TA_RTLREADING);
    return 1;
}

// Thumbnails view: each selected item of the span at its place in the grid, its thumbnail or large
// icon over the selected colour with its name below.
HBITMAP _drag_image_create_thumbnails(ui_window *window, int x, int y, SIZE *size, POINT *hot_spot)
{
    // The lower bounds of 1 protect the divisions by per_row and cell_h below when the view has
    // not been laid out yet.
    int per_row = std::max(window->per_row, 1);
    int cell_w = std::max(window->cell_width, 1), cell_h = std::max(window->cell_height, 1);
    int t = listview_thumbnail_width(window), ty = listview_thumbnail_height(window);
    int pad = os_dpi_x / 24, label_h = std::max(window->row_height, 1);
    int32_t count = result_source_get_result_count(window);
    int32_t top = listview_get_top_index(window);
    int32_t visible = listview_get_visible_count(window, top);
    // Here fit counts items, not rows: one screen of whole grid rows, at least one. With 6 per
    // row, cells 200 high and a 1080-pixel screen it is 6 * 5 = 30.
    int32_t fit = std::max(per_row, per_row * (GetSystemMetrics(SM_CYSCREEN) / cell_h));
    // Only selected items up to one screenful before or after the visible part are considered,
    // which bounds the work for huge selections. The image alone is limited by this. The 64-bit
    // sum keeps top + visible + fit from overflowing.
    int32_t from = std::max(0, top - fit),
            to = (int32_t)std::min<int64_t>(count, (int64_t)top + visible + fit);
    int32_t first_selected, last_selected;
    _selected_range(window, from, to, &first_selected, &last_selected);
    drag_image_span span = _drag_image_span(top, visible, count, fit, first_selected, last_selected);
    int32_t end = span.first + span.rows;

    // The grid rows and columns the drawn items take.
    int32_t first_row = -1, last_row = -1;
    int left_column = per_row, right_column = -1;
    for (int32_t i = span.first; i < end && first_selected >= 0; i++) {
        if (!result_source_is_result_selected(window, i)) continue;
        int32_t row = i / per_row;
        int column = (int)(i % per_row);
        if (first_row < 0) first_row = row;
        last_row = row;
        left_column = std::min(left_column, column);
        right_column = std::max(right_column, column);
    }
    // With nothing selected in range the bitmap shrinks to one empty cell, so the sizes below stay
    // positive.
    if (first_row < 0) {
        first_row = last_row = top / per_row;
        left_column = right_column = 0;
    }
    // Crops the empty columns left of the selection. With cells 120 wide, 96-pixel thumbnails, a
    // pad of 4 and columns 1 to 3 taken, left is 116 and width is 360 + 96 + 8 - 116 = 348. The
    // first cell starts at 0, and the last thumbnail spans 248 to 344.
    int left = left_column * cell_w - 4;
    int width = std::max(1, right_column * cell_w + t + 2 * pad - left);
    int height = (last_row - first_row) * cell_h + ty + 2 * pad + label_h;
    debug_printf("dragdrop bitmap %d x %d (thumbnails)\n", width, height);

    drag_canvas canvas;
    if (!_drag_canvas_open(window, width, height, &canvas)) return nullptr;
    HFONT old_font = (HFONT)SelectObject(canvas.dc, listview_get_font(window, 0, 0));
    COLORREF back = config_color_get_background(config_color_table, 4);
    HBRUSH brush = CreateSolidBrush(back);
    SetBkMode(canvas.dc, TRANSPARENT);
    SetTextColor(canvas.dc, config_color_get_foreground(config_color_table, 4));
    utf8_buf name;
    utf8_buf_init(&name);
    wchar_buf wide;
    wchar_buf_init(&wide);
    for (int32_t i = span.first; i < end && first_selected >= 0; i++) {
        if (!result_source_is_result_selected(window, i)) continue;
        int cell_x = (int)(i % per_row) * cell_w - 4 - left;
        int cell_y = (int)(i / per_row - first_row) * cell_h;
        int image_x = cell_x + 4 + pad, image_y = cell_y + pad;
        RECT image = {image_x, image_y, image_x + t, image_y + ty};
        FillRect(canvas.dc, &image, brush);
        result_file_info info;
        result_file_info_init(&info);
        result_source_get_cached_result_file_info(window, i, RESULT_INFO_ICON | RESULT_INFO_THUMBNAIL, &info);
        int opacity = os_version_major >= 6 && result_source_is_ghost_result(window, i) ? 128 : 255;
        if (info.thumbnail && !listview_is_icons_only(window))
            thumbnail_draw(&window->large_icons, canvas.dc, image_x, image_y, t, ty, info.thumbnail, back,
                           opacity);
        else
            large_icon_cache_draw(&window->large_icons, canvas.dc, image_x, image_y, t, ty, info.icon_index,
                                  back, opacity);
        result_source_get_result_name(window, i, &name);
        wchar_buf_copy_utf8(&wide, name.buf);
        SIZE text = {};
        GetTextExtentPoint32W(canvas.dc, wide.buf, wide.len, &text);
        int cell_right = cell_x + 4 + t + 2 * pad;
        // A name that fits is centred under the thumbnail: 40 pixels of text under 96 start 28 in.
        // A longer one starts at the cell's pad and is cut at cell_right by the label rectangle.
        int label_x = text.cx <= t ? image_x + (t - text.cx) / 2 : cell_x + pad;
        RECT label = {label_x, image_y + ty + pad, std::min(label_x + (int)text.cx, cell_right),
                      image_y + ty + pad + label_h};
        FillRect(canvas.dc, &label, brush);
        DrawTextW(canvas.dc, wide.buf, wide.len, &label, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_LEFT);
        // GDI may batch drawing calls, so they are flushed before the pixels are touched directly;
        // late drawing could otherwise reset the alpha set here.
        GdiFlush();
        _make_opaque(canvas.bits, width, image.left, image.right, image.top,
                     std::min<int>(image.bottom, height));
        _make_opaque(canvas.bits, width, label.left, label.right, label.top,
                     std::min<int>(label.bottom, height));
    }
    wchar_buf_kill(&wide);
    utf8_buf_kill(&name);
    DeleteObject(brush);
    GdiFlush();
    _drag_image_finish((uint8_t *)canvas.bits, (size_t)width * height, os_version_major);
    SelectObject(canvas.dc, canvas.old_bitmap);
    SelectObject(canvas.dc, old_font);
    DeleteDC(canvas.dc);

    POINT client = {x, y};
    ScreenToClient(window->list, &client);
    // The hot spot is the cursor's place within the bitmap, so the cropped left part is
    // subtracted. Vertically the distance from the top row to the first drawn row is added: top
    // row 2, first row 4, cells 150 high and a client y of 340 at 96 dpi give (2 - 4) * 150 + 340
    // - 12 = 28.
    int hot_x = client.x - os_dpi_x / 6 - left;
    if (window->rtl) hot_x = width - hot_x;
    *size = {width, height};
    *hot_spot = {hot_x, (int)(top / per_row - first_row) * cell_h + client.y - 12 * os_dpi_y / 96};
    return canvas.bitmap;
}

}  // namespace

HBITMAP _drag_image_create(ui_window *window, int x, int y, SIZE *size, POINT *hot_spot)
{
    if (window->view == 1) return _drag_image_create_thumbnails(window, x, y, size, hot_spot);
    int row_height = std::max(window->row_height, 1);
    int32_t count = result_source_get_result_count(window);
    int32_t top = listview_get_top_index(window);
    int32_t visible = listview_get_visible_count(window, top);
    int screen_height = GetSystemMetrics(SM_CYSCREEN);
    int32_t fit = std::max(1, screen_height / row_height);
    int32_t from = std::max(0, top - fit),
            to = (int32_t)std::min<int64_t>(count, (int64_t)top + visible + fit);
    int32_t first_selected, last_selected;
    _selected_range(window, from, to, &first_selected, &last_selected);
    drag_image_span span = _drag_image_span(top, visible, count, fit, first_selected, last_selected);

    // The names are measured with the list font on a DC of the list's kind before the image exists.
    HDC list_dc = GetDC(window->list);
    HDC measure = CreateCompatibleDC(list_dc);
    ReleaseDC(window->list, list_dc);
    HFONT measure_font = (HFONT)SelectObject(measure, listview_get_font(window, 0, 0));
    int width = 1;
    if (full_row_select) {
        width = listview_get_total_column_width(window) + 4;
    } else {
        // Testing first_selected keeps the loop from asking about row top when nothing is
        // selected; in an empty list that row does not exist, though the span still holds one row.
        for (int32_t i = span.first; i < span.first + span.rows && first_selected >= 0; i++)
            if (result_source_is_result_selected(window, i))
                width = std::max(width, _draw_name(window, measure, i, 0, 0, row_height, true));
    }
    SelectObject(measure, measure_font);
    DeleteDC(measure);
    int height = span.rows * row_height;
    debug_printf("dragdrop bitmap %d x %d screen_high %d\n", width, height, screen_height);

    drag_canvas canvas;
    if (!_drag_canvas_open(window, width, height, &canvas)) return nullptr;
    HDC dc = canvas.dc;
    HFONT old_font = (HFONT)SelectObject(dc, listview_get_font(window, 0, 0));
    RECT name_rect = {};
    listview_column_get_rect(window, UI_COLUMN_NAME, &name_rect);
    // Without focus the value -1 matches no row, so no focus rectangle is drawn.
    int32_t focus = listview_has_focus(window) ? result_source_itemref_get(window, UI_ITEMREF_FOCUS) : -1;
    for (int32_t i = span.first; i < span.first + span.rows && first_selected >= 0; i++) {
        if (!result_source_is_result_selected(window, i)) continue;
        // Rows keep their distance from one another as in the list; unselected ones between them
        // stay transparent.
        int row_y = (i - span.first) * row_height;
        int right = width;
        if (full_row_select)
            _draw_row(window, dc, i, row_y, row_height, width);
        else
            right = _draw_name(window, dc, i, 0, row_y, row_height, false);
        if (i == focus)
            os_draw_focus_rect(dc, 0, row_y, right, row_height, 0, 0,
                               config_color_get_background(config_color_table, 4));
        GdiFlush();
        _make_opaque(canvas.bits, width, 0, right, row_y, row_y + row_height);
    }
    GdiFlush();
    _drag_image_finish((uint8_t *)canvas.bits, (size_t)width * height, os_version_major);
    SelectObject(dc, canvas.old_bitmap);
    SelectObject(dc, old_font);
    DeleteDC(dc);

    POINT client = {x, y};
    ScreenToClient(window->list, &client);
    // Header and scroll position are taken out so that the grabbed row stays under the cursor.
    // With a header of 24, rows of 20, top 10 and span.first 8, a client y of 89 is in row 13; 89
    // - 24 + 40 = 105 lies in the bitmap's sixth row, which is row 13 too.
    int hot_y = client.y - window->header_height - row_height * (span.first - top);
    // Column positions do not include horizontal scrolling, hence the added scroll offset. Names
    // alone are drawn from x 0, so the Name column's left edge is subtracted in that mode.
    int hot_x = full_row_select ? client.x + listview_get_hscroll_pos(window) + 4
                                : client.x + listview_get_hscroll_pos(window) - name_rect.left;
    if (window->rtl) hot_x = width - hot_x;
    *size = {width, height};
    *hot_spot = {hot_x, hot_y};
    return canvas.bitmap;
}

IDropSource *_drop_source_create()
{
    return new drop_source;
}

IDropTarget *_drop_target_shell_folder_lookup(HWND owner, const wchar_t *path)
{
    IShellFolder *desktop = nullptr;
    if (FAILED(SHGetDesktopFolder(&desktop)) || !desktop) return nullptr;
    IDropTarget *target = nullptr;
    ITEMIDLIST *list = nullptr;
    if (SUCCEEDED(desktop->ParseDisplayName(nullptr, nullptr, (LPWSTR)path, nullptr, &list, nullptr)) &&
        list) {
        IShellFolder *parent = nullptr;
        PCUITEMID_CHILD last = nullptr;
        if (SUCCEEDED(os_sh_bind_to_parent(list, IID_IShellFolder, (void **)&parent, &last)) && parent) {
            // GetAttributesOf reads this as the set of attributes asked about and leaves only
            // those the item has, so it must be filled in before the call.
            SFGAOF attributes = SFGAO_DROPTARGET;
            if (SUCCEEDED(parent->GetAttributesOf(1, &last, &attributes)) &&
                (attributes & SFGAO_DROPTARGET)) {
                if (FAILED(
                        parent->GetUIObjectOf(owner, 1, &last, IID_IDropTarget, nullptr, (void **)&target)))
                    target = nullptr;
            }
            parent->Release();
        }
        // Freed only after the parent is done with the item, because last points into this list. A
        // target that was found carries its own reference, which passes to the caller.
        CoTaskMemFree(list);
    }
    desktop->Release();
    return target;
}

drag_image_span _drag_image_span(int32_t top, int32_t visible, int32_t count, int32_t fit,
                                 int32_t first_selected, int32_t last_selected)
{
    // Nothing selected nearby still yields one row, so the caller's bitmap never gets a height of
    // 0.
    if (first_selected < 0) return {top, 1};
    int32_t rows = last_selected - first_selected + 1;
    if (rows <= fit) return {first_selected, rows};
    int32_t first;
    if (first_selected < top) {
        if (last_selected >= top + visible) {
            // The selection runs past both edges, so the span is centred on the visible rows. With
            // top 100, visible 30 and fit 50 it starts at 100 + 15 - 25 = 90 and ends at 139. The
            // two limits then keep it within the list; count - fit is positive because more than
            // fit rows are selected.
            first = top + visible / 2 - fit / 2;
            first = std::min(first, count - fit);
            first = std::max(first, 0);
        } else {
            // The selection starts above the view and ends in or above it, so its last rows are
            // kept: 60 to 120 with fit 50 gives 71 to 120.
            first = last_selected - fit + 1;
        }
    } else {
        first = first_selected;
    }
    return {first, fit};
}

void _drag_image_finish(uint8_t *pixels, size_t count, int32_t windows_major)
{
    // Before Windows 6 the image is colour-keyed on black, so drawn black must stay above it.
    int threshold = windows_major >= 6 ? 16 : 128;
    for (size_t i = 0; i < count; i++) {
        uint8_t *p = pixels + i * 4;
        // Rows that were drawn have alpha 255 and pass either threshold; untouched pixels have 0
        // and become fully transparent black.
        if (p[3] < threshold) {
            p[0] = p[1] = p[2] = p[3] = 0;
            continue;
        }
        // Maps 0..255 to 16..239: black gives 0 + 16 and white 223 + 16. No drawn pixel can then
        // equal the black colour key, and the sum cannot overflow a byte.
        for (int c = 0; c < 3; c++) p[c] = (uint8_t)(((p[c] * 7) >> 3) + 16);
        if (windows_major < 6) p[3] = 0;
    }
}

void ui_drag_selection(ui_window *window, int x, int y)
{
    if (!allow_drag_drop) return;
    search_history_add(window->search ? window->search : "");
    ui_goto_history_add(window);
    SIZE size;
    POINT hot_spot;
    HBITMAP bitmap = _drag_image_create(window, x, y, &size, &hot_spot);
    // No drag takes place without an image. Nothing else has been acquired at this point, so there
    // is nothing to release.
    if (!bitmap) return;
    IShellFolder *wrapper = nullptr;
    IDataObject *data = nullptr;
    if (FAILED(shell_folder_wrapper_create(window, &wrapper))) wrapper = nullptr;
    // No items need to be passed, since the wrapper answers IID_IDataObject with the selection's
    // data object whatever it is asked about.
    if (wrapper &&
        FAILED(wrapper->GetUIObjectOf(nullptr, 0, nullptr, IID_IDataObject, nullptr, (void **)&data)))
        data = nullptr;
    IDropSource *source = data ? _drop_source_create() : nullptr;
    if (!source) {
        DeleteObject(bitmap);
        if (data) data->Release();
        if (wrapper) wrapper->Release();
        return;
    }
    window->drag_effect = 0;
    // Makes this window's own drop target refuse selected rows. It has to cover the whole of
    // DoDragDrop, which calls back into that target, and be cleared right after, or later drags
    // from other programs would be refused on those rows too.
    window->own_drag = 1;
    IDragSourceHelper *helper = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_DragDropHelper, nullptr, CLSCTX_INPROC_SERVER, IID_IDragSourceHelper,
                                   (void **)&helper)) &&
        helper) {
        // The final 0 is the colour key, black, which is why _drag_image_finish keeps drawn pixels
        // above it.
        SHDRAGIMAGE image = {size, hot_spot, bitmap, 0};
        // On success the helper owns the bitmap.
        if (SUCCEEDED(helper->InitializeFromBitmap(&image, data))) bitmap = nullptr;
    }
    if (bitmap) DeleteObject(bitmap);
    DWORD effect = 0;
    // Returns only when the drag has ended. The effect is just logged; nothing is removed from the
    // list here after a move.
    DoDragDrop(data, source, DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK, &effect);
    debug_printf("drop effect %d\n", (int)effect);
    window->own_drag = 0;
    if (helper) helper->Release();
    source->Release();
    data->Release();
    wrapper->Release();
}

HRESULT drop_target_register(ui_window *window)
{
    // OLE accepts one target per window, so an earlier registration has to go before
    // RegisterDragDrop can succeed.
    if (window->drop_target) drop_target_revoke(window);
    drop_target *t = new drop_target(window);
    if (!t) return E_OUTOFMEMORY;
    // The helper only supplies the drag image; without it drops still work, and every use of image
    // tests for null.
    if (FAILED(CoCreateInstance(CLSID_DragDropHelper, nullptr, CLSCTX_INPROC_SERVER, IID_IDropTargetHelper,
                                (void **)&t->image)))
        t->image = nullptr;
    // The window keeps the creation reference, and RegisterDragDrop takes its own. The pointer is
    // also set when registration fails, so drop_target_revoke is needed to free the object in
    // either case.
    window->drop_target = t;
    return RegisterDragDrop(window->list, t);
}

// OLE or a shell extension may hold the target past the window: it is cut loose first, so that
// later calls answer RPC_E_DISCONNECTED instead of touching the freed window.
void drop_target_revoke(ui_window *window)
{
    drop_target *t = window->drop_target;
    if (!t) return;
    RevokeDragDrop(window->list);
    window->drop_target = nullptr;
    // Has to be done here, since the destructor skips the highlight once the window pointer is
    // null.
    result_source_itemref_set(window, UI_ITEMREF_DROP_HIGHLIGHT, -1);
    t->window = nullptr;
    // Gives back the window's reference. If someone else still holds the object, its shell target
    // and data object stay referenced until that holder lets go.
    t->Release();
}

void drop_target_show_drag_image(drop_target *t, int show)
{
    // drag_image_shown is 1 only between DragEnter and DragLeave or Drop, so the helper is not
    // asked to show an image when no drag is over the list. Callers hide the image before painting
    // under it and show it again afterwards.
    if (t && t->image && t->window && t->window->drag_image_shown) t->image->Show(show ? TRUE : FALSE);
}
