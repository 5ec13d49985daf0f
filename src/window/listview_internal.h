#pragma once
// What the result list's files share among themselves and with their tests.
#include <windows.h>

#include <cstdint>

#include "os/os_highlight.h"

struct ui_window;

// The thumbnail cell box of a result (image and label, without the gaps).
void listview_get_cell_box(ui_window *window, int32_t index, RECT *out);
// The Name column's edges after the horizontal shift.
void listview_name_edges(ui_window *window, int *left, int *right);
// The width of a cell's text as painted, search terms in their own font.
int listview_measure_cell_text(ui_window *window, int32_t index, int kind);
// The file information the visible results need, for result_source_request_fileinfo.
uint32_t listview_request_flags(ui_window *window);

// The colours and fonts of one cell: the two runs of the highlighted-text drawing, the slots they
// came from and the cell's own background.
struct listview_cell_style {
    os_text_styles text;
    int32_t text_slot, background_slot, highlight_text_slot, highlight_background_slot;
    COLORREF cell_background;
};
// kind -1 is the area right of the last column; as_selected forces the selected colours.
void listview_get_cell_style(ui_window *window, int32_t index, int kind, listview_cell_style *out,
                             int as_selected);
// What a cell's colours depend on besides its own row: read once for a whole paint (or band move),
// since each of them is a call into the result source or the system.
struct listview_style_inputs {
    int32_t hot, under_mouse, drop, rename;
    int underline;
    bool one_click, focus;
};
void listview_read_style_inputs(ui_window *window, listview_style_inputs *out);
// listview_get_cell_style from inputs read before, the row selected or not (-1: ask the source); the
// fonts do not depend on the selection.
void listview_get_cell_style_with(ui_window *window, const listview_style_inputs &in, int32_t index, int kind,
                                  int selected, listview_cell_style *out);
// Frees the small icons kept as drawn (the paint makes them again on first use).
void listview_icon_cache_free(ui_window *window);
// The list font of that weight and underline, made on first use.
HFONT listview_get_font(ui_window *window, int bold, int underline);

// The header's right-click menu: kind under the click, or -1.
HMENU listview_header_build_menu(ui_window *window, int kind);
// The first-click direction of a column: 1 ascending.
int listview_first_click_ascending(int kind);

// The list-view message answers; *answered 0 when the message goes on as a window message.
LRESULT listview_emulate(ui_window *window, UINT message, WPARAM wparam, LPARAM lparam, int *answered);

// The list's own popup menu (View, Sort By, the direction toggle when it applies, Refresh); the
// caller destroys it.
HMENU _listview_build_popup(ui_window *window);
// The most rename loops that ran inside one another: one, however many results are renamed one
// after another.
extern int32_t _listview_rename_deepest;
// The rename of listview_begin_rename; the edit it used (gone by now), null when none opened.
HWND _listview_begin_rename(ui_window *window);
