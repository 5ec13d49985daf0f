#pragma once
// Drag and drop parts that tests reach directly.
#include <windows.h>
#include <ole2.h>

#include <cstdint>

#include "window/drop_target.h"

struct ui_window;

// A new drop source (no buttons seen yet, count 1); null when memory runs out.
IDropSource *_drop_source_create();

// Test seam: finds the shell drop target of a path (desktop, parse, bind to the parent, the
// SFGAO_DROPTARGET attribute, GetUIObjectOf), owned by `owner`; null when the item takes no drops.
// Tests put a stand-in here for the folder target the platform lacks; no setting reaches it.
extern IDropTarget *(*_drop_target_folder_lookup)(HWND owner, const wchar_t *path);
IDropTarget *_drop_target_shell_folder_lookup(HWND owner, const wchar_t *path);

// The rows of the drag image in details view: from `first`, `rows` of them. `top` is the top
// row, `visible` the rows on screen, `fit` the rows a screen holds; first and last selected are
// -1 when nothing in the range is selected.
struct drag_image_span {
    int32_t first, rows;
};
drag_image_span _drag_image_span(int32_t top, int32_t visible, int32_t count, int32_t fit,
                                 int32_t first_selected, int32_t last_selected);
// Draws the selected rows around the visible ones into a new 32-bit DIB for a drag started at
// screen point (x, y); the image size and the cursor's place in it through out. Null when nothing
// can be drawn.
HBITMAP _drag_image_create(ui_window *window, int x, int y, SIZE *size, POINT *hot_spot);
// The finishing pass over BGRA pixels for a system of that major version.
void _drag_image_finish(uint8_t *pixels, size_t count, int32_t windows_major);
