#pragma once
// Preview pane internals reached by the tests.
#include <shobjidl.h>
#include <windows.h>

#include <cstdint>

struct ui_window;
struct os_thread;

// The pane of a window while it is shown.
struct preview_pane {
    HWND hwnd;
    IPreviewHandler *active;  // the handler previewing, borrowed from the window's instance list
    uint8_t *shown;           // the thumbnail shown: 32-bit top-down, drawn without alpha
    int32_t shown_width, shown_height;
    uint8_t *loading;  // the thumbnail the worker makes
    int32_t loading_width, loading_height;
    os_thread *worker;  // the thumbnail worker while it runs
    char *path;         // the file previewed
    COLORREF background, text;
    CLSID clsid;
    int32_t load_size;  // the size the worker asks of the shell
};

// One created handler instance; the window keeps them until the pane is hidden.
struct preview_handler_node {
    preview_handler_node *next;
    IPreviewHandler *handler;
    CLSID clsid;
};

// The system's text previewer, used for files whose perceived type is text.
constexpr CLSID PREVIEW_TEXT_HANDLER = {
    0x1531d583, 0x8375, 0x4d3f, {0xb5, 0xfb, 0xd2, 0x3b, 0xbd, 0x16, 0x9f, 0x22}};

LRESULT CALLBACK preview_pane_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
// The window's handler mode, decided once per window: 1 handlers on, 2 off.
int _preview_handler_mode(ui_window *window);
IPreviewHandler *_preview_get_handler(ui_window *window, const CLSID &clsid);
void _preview_load_handler_proc(void *window);
void _preview_thumbnail_thread_proc(void *window);
void _preview_thumbnail_done_proc(void *window);
// Paints the pane's thumbnail or background into the DC for a client of width x height.
void _preview_paint(ui_window *window, HDC dc, int width, int height);
// The splitter's width at the screen's DPI.
int _preview_splitter_width();
