/*
 * Shows the focused file of a result window in a child pane, either hosted in a COM preview
 * handler or as a thumbnail bitmap. preview_pane_update picks the route: a handler load is posted
 * as an event, while a thumbnail is extracted on a worker thread whose done event hands over the
 * pixels. Both routes go through preview_unload before new content is installed. While
 * pane->worker is set the thread reads the path, load size and background from the shared pane, so
 * updates wait and closing joins the thread first. The splitter keeps its requested position apart
 * from the clamped one in use.
 */
#include "window/preview.h"

#include <propsys.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <windowsx.h>

#include <algorithm>
#include <cstring>

#include "services/config_keys.h"
#include "services/event.h"
#include "services/main_startup.h"
#include "base/compare.h"
#include "base/debug.h"
#include "base/format.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "base/wchar_buf.h"
#include "os/os_draw.h"
#include "os/os_file.h"
#include "os/os_init.h"
#include "os/os_menu.h"
#include "os/os_registry.h"
#include "os/os_shell.h"
#include "os/os_thread.h"
#include "os/os_window.h"
#include "window/drop_target.h"
#include "window/ui_context_menu.h"
#include "window/preview_internal.h"
#include "window/result_source.h"
#include "window/thumbnail_internal.h"
#include "window/ui.h"
#include "window/ui_menu.h"
#include "window/ui_selection.h"
#include "window/ui_window.h"

namespace {

constexpr int SPLITTER_WIDTH_96 = 6;
// Files up to this size reach a handler as a copy in memory.
constexpr uint64_t PREVIEW_STREAM_COPY_MAX = 16ull << 20;
constexpr const char *PANE_CLASS = "Corvenlake_PREVIEW";
constexpr int PANE_TITLE = 1312;
constexpr const char *HANDLER_KEY = "ShellEx\\{8895b1c6-b41f-4c1c-a562-0d564250836f}";
constexpr const char *EXPLORER_ADVANCED = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";

preview_pane *_pane(ui_window *window)
{
    return window->preview;
}

RECT _client(HWND hwnd)
{
    RECT r;
    GetClientRect(hwnd, &r);
    return r;
}

// The handler's CLSID under "<key>\ShellEx\{preview handler}", when it parses.
int _handler_under(const char *key, CLSID *out)
{
    char *subkey = utf8_alloc_printf("%s\\%s", key, HANDLER_KEY);
    utf8_buf value;
    utf8_buf_init(&value);
    int found =
        os_reg_get_string(HKEY_CLASSES_ROOT, subkey, nullptr, &value) && os_clsid_from_string(value.buf, out);
    utf8_buf_kill(&value);
    mem_free(subkey);
    return found;
}

// The list owns the one reference to each handler, and pane->active merely borrows it. The active
// preview must therefore be unloaded and its pointer cleared before this runs, as preview_unload
// does.
void _release_handlers(ui_window *window)
{
    preview_handler_node *node = window->preview_handler;
    while (node) {
        preview_handler_node *next = node->next;
        node->handler->Release();
        mem_free(node);
        node = next;
    }
    // The tail is cleared with the head, otherwise the next handler created would be appended to a
    // freed node.
    window->preview_handler = window->preview_handler_extra = nullptr;
}

// Initialises the handler with the file through the first of its interfaces that takes it.
int _initialize(IPreviewHandler *handler, const char *path)
{
    IInitializeWithStream *with_stream = nullptr;
    if (SUCCEEDED(handler->QueryInterface(IID_IInitializeWithStream, (void **)&with_stream)) && with_stream) {
        debug_printf("got iws\n");
        // A copy in memory keeps the file free to be renamed or deleted while it is shown, but
        // reading a large file whole would stall every window: above the cap the handler reads
        // the file itself, on demand, through a handle that shares the same freedom.
        file_info info;
        os_file_get_info(path, &info);
        // A file of exactly 16 MiB is still copied, and so is one whose size is not available,
        // because that marker is tested before the comparison.
        IStream *stream = info.size != FILE_INFO_NOT_AVAILABLE && info.size > PREVIEW_STREAM_COPY_MAX
                              ? os_file_open_read_stream(path)
                              : os_file_open_stream(path);
        int done = 0;
        if (stream) {
            debug_printf("got stream\n");
            if (SUCCEEDED(with_stream->Initialize(stream, STGM_READ))) {
                debug_printf("iws initialized\n");
                done = 1;
            }
            // Only the local reference is dropped here: under COM rules a handler that goes on
            // reading holds its own.
            stream->Release();
        }
        with_stream->Release();
        if (done) return 1;
    }
    IInitializeWithFile *with_file = nullptr;
    if (SUCCEEDED(handler->QueryInterface(IID_IInitializeWithFile, (void **)&with_file)) && with_file) {
        debug_printf("got iwf\n");
        wchar_buf wide;
        wchar_buf_init(&wide);
        wchar_buf_copy_utf8(&wide, path);
        HRESULT result = with_file->Initialize(wide.buf, STGM_READ);
        wchar_buf_kill(&wide);
        with_file->Release();
        if (SUCCEEDED(result)) {
            debug_printf("iwf initialized\n");
            return 1;
        }
    }
    IInitializeWithItem *with_item = nullptr;
    if (SUCCEEDED(handler->QueryInterface(IID_IInitializeWithItem, (void **)&with_item)) && with_item) {
        debug_printf("got iwi\n");
        IShellItem *item = os_shell_create_item(path);
        HRESULT result = item ? with_item->Initialize(item, STGM_READ) : E_FAIL;
        if (item) item->Release();
        with_item->Release();
        if (SUCCEEDED(result)) {
            debug_printf("iwi initialized\n");
            return 1;
        }
    }
    return 0;
}

// Needed before the pane is freed. The thread posts its done event as its last step, so joining
// first and cancelling afterwards leaves no event behind; the other order could cancel too early.
void _stop_worker(preview_pane *pane, ui_window *window)
{
    if (pane->worker) {
        os_thread_join(pane->worker, INFINITE);
        pane->worker = nullptr;
    }
    // Pixels that the done event never took over still belong to the pane's loading slot and are
    // freed here.
    mem_free(pane->loading);
    pane->loading = nullptr;
    event_cancel(_preview_thumbnail_done_proc, window);
}

}  // namespace

// Scales with the horizontal DPI and truncates: 6 at 96 DPI, 7 at 120, 9 at 144.
int _preview_splitter_width()
{
    return SPLITTER_WIDTH_96 * os_dpi_x / 96;
}

// Looks under the extension's own key first, then the class named by that key's default value,
// then SystemFileAssociations, and takes the first hit. Files registered with the perceived type
// "text" fall back to the text handler.
int preview_get_handler_clsid(const char *path, CLSID *out)
{
    // The dot is searched in the last path component alone, so "C:\a.b\readme" has no extension
    // and yields 0, while "x.tar.gz" yields ".gz".
    const char *name = path;
    for (const char *p = path; *p; p++)
        if (*p == '\\' || *p == '/') name = p + 1;
    const char *dot = strrchr(name, '.');
    if (!dot) return 0;
    if (_handler_under(dot, out)) {
        debug_printf("got preview handler from ext\n");
        return 1;
    }
    utf8_buf value;
    utf8_buf_init(&value);
    int found = 0;
    // An empty default value names no class, and without the length test the lookup would run on a
    // key path with nothing before the backslash.
    if (os_reg_get_string(HKEY_CLASSES_ROOT, dot, nullptr, &value) && value.len &&
        _handler_under(value.buf, out)) {
        debug_printf("got preview handler from class\n");
        found = 1;
    }
    if (!found) {
        char *sfa = utf8_alloc_printf("SystemFileAssociations\\%s", dot);
        if (_handler_under(sfa, out)) {
            debug_printf("got preview handler from sfa\n");
            found = 1;
        }
        mem_free(sfa);
    }
    if (!found && os_reg_get_string(HKEY_CLASSES_ROOT, dot, "PerceivedType", &value) &&
        utf8_compare_ascii_nocase_to_folded(value.buf, "text") == 0) {
        *out = PREVIEW_TEXT_HANDLER;
        found = 1;
    }
    utf8_buf_kill(&value);
    return found;
}

// Returns 1 to use preview handlers and 2 to show thumbnails only. The answer is worked out once
// and kept in window->preview_refresh, where 0 means not yet decided, so later changes of the
// setting show only after that field is reset.
int _preview_handler_mode(ui_window *window)
{
    if (!window->preview_refresh) {
        int mode = 1;
        if (show_preview_handlers_in_preview_pane == 2)
            mode = 2;
        else if (show_preview_handlers_in_preview_pane != 1) {
            // Neither 1 nor 2 in the setting means following Explorer: handlers stay on unless its
            // ShowPreviewHandlers value exists and is 0.
            uint32_t value = 1;
            if (os_reg_get_user_dword(EXPLORER_ADVANCED, "ShowPreviewHandlers", &value, 0) && value == 0)
                mode = 2;
        }
        window->preview_refresh = mode;
        debug_printf("show_preview_handlers %d\n", mode);
    }
    return window->preview_refresh;
}

// Returns a cached instance for the CLSID or creates and appends one. The list keeps the
// reference, so callers must not release the result. A failed creation is not remembered and is
// tried again on the next call.
IPreviewHandler *_preview_get_handler(ui_window *window, const CLSID &clsid)
{
    for (preview_handler_node *node = window->preview_handler; node; node = node->next)
        if (IsEqualCLSID(node->clsid, clsid)) return node->handler;
    IPreviewHandler *handler = nullptr;
    // Without an override the handler is requested as a local server, which runs its code in
    // another process.
    DWORD context = preview_context ? preview_context : (DWORD)CLSCTX_LOCAL_SERVER;
    HRESULT result = CoCreateInstance(clsid, nullptr, context, IID_IPreviewHandler, (void **)&handler);
    if (FAILED(result) || !handler) {
        debug_printf("CoCreateInstance %08x\n", (uint32_t)result);
        return nullptr;
    }
    preview_handler_node *node = (preview_handler_node *)mem_alloc(sizeof(preview_handler_node));
    node->next = nullptr;
    node->handler = handler;
    node->clsid = clsid;
    preview_handler_node *tail = window->preview_handler_extra;
    if (tail)
        tail->next = node;
    else
        window->preview_handler = node;
    window->preview_handler_extra = node;
    return handler;
}

// Clears handler and thumbnail content alike and cancels a queued handler load, but leaves
// pane->path and a running worker alone. Calling it with nothing shown is harmless.
void preview_unload(ui_window *window)
{
    preview_pane *pane = _pane(window);
    if (!pane) return;
    if (pane->active) {
        RECT empty = {0, 0, 0, 0};
        pane->active->SetRect(&empty);
        if (FAILED(pane->active->Unload())) debug_printf("failed to unload preview\n");
        // Cleared before the handlers may be released below, since this pointer holds no reference
        // of its own.
        pane->active = nullptr;
    }
    mem_free(pane->shown);
    pane->shown = nullptr;
    pane->shown_width = pane->shown_height = 0;
    event_cancel(_preview_load_handler_proc, window);
    if (preview_release_handler_on_clear) _release_handlers(window);
}

// Runs the handler's fixed sequence: initialise, set window, colours and rectangle, then
// DoPreview. pane->active is set only after DoPreview succeeds, so the rest of the code never
// talks to a half-started handler.
void _preview_load_handler_proc(void *param)
{
    ui_window *window = (ui_window *)param;
    preview_pane *pane = _pane(window);
    if (!pane || !pane->path) return;
    uint64_t start = debug_get_microseconds();
    // The new file may use the same cached handler instance as the old one, so that one has to be
    // unloaded before it is initialised again.
    preview_unload(window);
    InvalidateRect(pane->hwnd, nullptr, TRUE);
    IPreviewHandler *handler = _preview_get_handler(window, pane->clsid);
    if (!handler) {
        debug_printf("can not instance preview CLSID\n");
        return;
    }
    debug_printf("got preview handler %f seconds\n", debug_elapsed(start));
    if (!_initialize(handler, pane->path)) {
        debug_printf("bad preview init - couldn't create source class\n");
        return;
    }
    RECT client = _client(pane->hwnd);
    HRESULT result = handler->SetWindow(pane->hwnd, &client);
    if (FAILED(result)) {
        debug_printf("failed to set preview window %08x\n", (uint32_t)result);
    } else {
        // Colours are optional: a handler without this interface simply draws with its own.
        IPreviewHandlerVisuals *visuals = nullptr;
        if (SUCCEEDED(handler->QueryInterface(IID_IPreviewHandlerVisuals, (void **)&visuals)) && visuals) {
            visuals->SetBackgroundColor(pane->background);
            visuals->SetTextColor(pane->text);
            visuals->Release();
        }
        handler->SetRect(&client);
        debug_printf("setup %f seconds\n", debug_elapsed(start));
        result = handler->DoPreview();
        if (FAILED(result)) {
            debug_printf("failed to dopreview %08x\n", (uint32_t)result);
        } else {
            debug_printf("DoPreview ok\n");
            // WM_SIZE passes nothing on while pane->active is null, so the size is read again here
            // in case the pane changed during the call.
            client = _client(pane->hwnd);
            HRESULT rect_result = handler->SetRect(&client);
            if (FAILED(rect_result)) debug_printf("failed to set rect %08x\n", (uint32_t)rect_result);
            debug_printf("DoPreview ok: %d, %f seconds\n", (int)result, debug_elapsed(start));
            pane->active = handler;
            return;
        }
    }
    // Reached when SetWindow or DoPreview failed: the handler was already initialised, so it is
    // collapsed and unloaded to be reusable from the cache.
    RECT empty = {0, 0, 0, 0};
    handler->SetRect(&empty);
    handler->Unload();
}

// Runs on the worker thread and hands its result over through pane->loading. Failure leaves that
// null, but the done event is posted on every path, because only its handler joins the thread and
// lets updates continue.
void _preview_thumbnail_thread_proc(void *param)
{
    ui_window *window = (ui_window *)param;
    preview_pane *pane = _pane(window);
    IShellFolder *desktop = nullptr;
    if (SUCCEEDED(SHGetDesktopFolder(&desktop)) && desktop) {
        LPITEMIDLIST pidl = os_shell_parse_path(pane->path);
        HBITMAP bitmap = nullptr;
        if (pidl && _thumbnail_extract(pidl, pane->load_size, &bitmap, nullptr)) {
            int32_t width, height, bits;
            uint8_t *pixels = _thumbnail_read_bitmap(bitmap, &width, &height, &bits);
            if (!pixels) {
                if (bits >= 0) debug_printf("thumbnail getbitmap %s\n", pane->path);
            } else {
                int64_t count = (int64_t)width * height;
                // The pane draws without alpha: real transparency is composited here, once.
                if (_thumbnail_classify_alpha(pixels, count) == thumbnail_alpha::mixed) {
                    // The order is blue, green, red to match the bytes of each 4-byte pixel.
                    const int back[3] = {GetBValue(pane->background), GetGValue(pane->background),
                                         GetRValue(pane->background)};
                    for (int64_t i = 0; i < count; i++) {
                        uint8_t *p = pixels + i * 4;
                        // Blends by the alpha byte: background 255, colour 0 and alpha 128 give
                        // 255 - 128 = 127. Alpha 255 keeps the colour and alpha 0 leaves the
                        // background.
                        for (int c = 0; c < 3; c++) p[c] = (uint8_t)(back[c] + (p[c] - back[c]) * p[3] / 255);
                    }
                }
                pane->loading = pixels;
                pane->loading_width = width;
                pane->loading_height = height;
            }
        }
        if (bitmap) DeleteObject(bitmap);
        if (pidl) CoTaskMemFree(pidl);
        desktop->Release();
    }
    event_post(_preview_thumbnail_done_proc, window);
}

// Installs the worker's pixels. A null pane or worker means there is nothing to collect, so the
// event is ignored.
void _preview_thumbnail_done_proc(void *param)
{
    ui_window *window = (ui_window *)param;
    preview_pane *pane = _pane(window);
    if (!pane || !pane->worker) return;
    os_thread_join(pane->worker, INFINITE);
    pane->worker = nullptr;
    // Must come before the hand-over, as it frees pane->shown and would otherwise discard the new
    // pixels.
    preview_unload(window);
    pane->shown = pane->loading;
    pane->shown_width = pane->loading_width;
    pane->shown_height = pane->loading_height;
    // Ownership has moved to pane->shown; a pointer left here would be freed a second time by
    // _stop_worker.
    pane->loading = nullptr;
    InvalidateRect(pane->hwnd, nullptr, TRUE);
    // Paints at once, because the update below may start another worker and the thumbnail is not
    // drawn while one runs.
    UpdateWindow(pane->hwnd);
    // Catches up with focus changes ignored during the load. If the focus went from A to B to C
    // while A was loading, C is loaded next and B is skipped.
    preview_pane_update(window, 0);
}

// Does nothing while a worker runs, which keeps pane->path stable for the thread; the done event
// calls this again. A folder, no focused item or a pane with no room beside the splitter clears
// the preview.
void preview_pane_update(ui_window *window, int force)
{
    preview_pane *pane = _pane(window);
    if (!pane || pane->worker) return;
    int32_t focus = result_source_itemref_get(window, UI_ITEMREF_FOCUS);
    if (preview_get_width(window) - _preview_splitter_width() > 0 && focus >= 0 &&
        !result_source_is_folder_result(window, focus)) {
        utf8_buf path;
        utf8_buf_init(&path);
        result_source_get_result_full_path_name(window, focus, &path);
        if (!force && pane->path && strcmp(pane->path, path.buf) == 0) {
            utf8_buf_kill(&path);
            return;
        }
        mem_free(pane->path);
        pane->path = utf8_alloc(path.buf);
        utf8_buf_kill(&path);
        CLSID clsid;
        if (_preview_handler_mode(window) == 1 && preview_get_handler_clsid(pane->path, &clsid)) {
            pane->clsid = clsid;
            // A held arrow key queues one load per step: only the last file's load stays queued.
            event_cancel(_preview_load_handler_proc, window);
            event_post(_preview_load_handler_proc, window);
        } else {
            // An unset size means 1024 pixels at 96 DPI, scaled up with the display: 1536 at 144
            // DPI.
            pane->load_size = preview_load_size > 0 ? preview_load_size : 1024 * os_dpi_y / 96;
            pane->worker = os_thread_create(_preview_thumbnail_thread_proc, window);
        }
        return;
    }
    if (pane->path) {
        preview_unload(window);
        InvalidateRect(pane->hwnd, nullptr, TRUE);
        mem_free(pane->path);
        pane->path = nullptr;
    }
}

// Fits the thumbnail into the pane with its proportions kept and centres it. Without one, or while
// a worker or handler is busy with the pane, it fills the background only.
void _preview_paint(ui_window *window, HDC dc, int width, int height)
{
    preview_pane *pane = _pane(window);
    if (!pane->worker && !pane->active && pane->shown && width > 0 && height > 0) {
        int iw = pane->shown_width, ih = pane->shown_height;
        // Tries full height first, then full width if that is too wide. A 400x200 image in a
        // 300x300 pane gives d = 600, so d becomes 300 and e 150, placed at x 0, y 75.
        int e = height, d = (int)((int64_t)height * iw / ih);
        if (d >= width) {
            d = width;
            e = std::max(1, (int)((int64_t)width * ih / iw));
        }
        // A very narrow image can round down to no width: 1x2000 in a height of 300 gives 0.
        if (d == 0) d = 1;
        // Unless filling is on, small images are not enlarged: 48x48 in a 300x300 pane stays 48x48
        // at 126, 126.
        if (!preview_fill && (d > iw || e > ih)) {
            d = iw;
            e = ih;
        }
        int x = width / 2 - d / 2, y = height / 2 - e / 2;
        HBRUSH brush = os_create_brush(dc, pane->background);
        os_draw_fill_frame(dc, 0, 0, width, height, x, y, d, e, brush);
        DeleteObject(brush);
        // Averaging with HALFTONE pays off only when pixels are dropped in both directions; at
        // natural size or larger the plain mode is the default. A nonzero filter setting replaces
        // either default.
        int shrinking = d < iw && e < ih;
        int mode = shrinking ? (preview_min_filter ? preview_min_filter : HALFTONE)
                             : (preview_mag_filter ? preview_mag_filter : COLORONCOLOR);
        int old_mode = SetStretchBltMode(dc, mode);
        POINT old_origin;
        if (mode == HALFTONE) SetBrushOrgEx(dc, 0, 0, &old_origin);
        _thumbnail_blit(dc, x, y, d, e, pane->shown, iw, ih);
        SetStretchBltMode(dc, old_mode);
        return;
    }
    RECT r = {0, 0, width, height};
    if (preview_background_color >> 24) {
        HBRUSH brush = os_create_brush(dc, pane->background);
        FillRect(dc, &r, brush);
        DeleteObject(brush);
    } else {
        // The system brush is shared and must not be deleted, unlike the one created above.
        FillRect(dc, &r, GetSysColorBrush(COLOR_WINDOW));
    }
}

LRESULT CALLBACK preview_pane_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    ui_window *window = (ui_window *)os_window_get_user_data(hwnd);
    preview_pane *pane = window ? _pane(window) : nullptr;
    // Messages sent during creation and destruction arrive while the user data or pane->hwnd is
    // not set, and go to the default procedure.
    if (!pane || pane->hwnd != hwnd) return DefWindowProcW(hwnd, message, wparam, lparam);
    switch (message) {
    case WM_SIZE:
        // With a worker running the active preview is about to be unloaded by the done event, so
        // resizing it is skipped.
        if (!pane->worker && pane->active) {
            RECT client = _client(hwnd);
            pane->active->SetRect(&client);
        }
        return 0;
    case WM_SETFOCUS:
        if (!pane->worker && pane->active) pane->active->SetFocus();
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT client = _client(hwnd);
        _preview_paint(window, dc, client.right, client.bottom);
        EndPaint(hwnd, &ps);
        return 0;
    }
    // WM_PAINT covers the whole client area itself, so erasing first would only add flicker.
    case WM_ERASEBKGND: return 1;
    // This call frees the pane, so nothing may touch it afterwards.
    case WM_CLOSE: preview_pane_show(window, 0); return 1;
    case WM_CONTEXTMENU:
        ui_menu_show_bars_popup(window, GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
        return 0;
    case WM_LBUTTONDBLCLK: ui_open_selection(window, nullptr, nullptr, 0, close_on_execute); return 0;
    default: break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

void preview_pane_show(ui_window *window, int on)
{
    preview_pane *pane = _pane(window);
    if (on) {
        if (pane) return;
        pane = (preview_pane *)mem_alloc(sizeof(preview_pane));
        // Null pointers and zero sizes are what the other functions read as "no content", so the
        // block has to start cleared.
        memset(pane, 0, sizeof(*pane));
        os_register_class(CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, PANE_CLASS, preview_pane_proc,
                          main_get_large_icon(), main_get_small_icon(), LoadCursor(nullptr, IDC_ARROW));
        // The setting is laid out as 0xAARRGGBB, and its top byte serves only as a switch:
        // 0xFF102030 gives RGB(0x10, 0x20, 0x30), while a top byte of 0 selects the system window
        // colour.
        pane->background = preview_background_color >> 24
                               ? RGB((preview_background_color >> 16) & 0xFF,
                                     (preview_background_color >> 8) & 0xFF, preview_background_color & 0xFF)
                               : GetSysColor(COLOR_WINDOW);
        pane->text = GetSysColor(COLOR_WINDOWTEXT);
        DWORD ex_style = os_IsAppThemed() && os_IsThemeActive() ? 0 : WS_EX_CLIENTEDGE;
        if (window->rtl) ex_style |= WS_EX_LAYOUTRTL | WS_EX_RTLREADING;
        window->preview = pane;
        pane->hwnd = os_create_window(ex_style, PANE_CLASS, ui_text(PANE_TITLE),
                                      WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 0, 0,
                                      window->hwnd, (HMENU)(INT_PTR)UI_ID_PREVIEW_PANE, os_instance, nullptr);
        os_window_set_user_data(pane->hwnd, window);
        ui_layout(window);
        preview_pane_update(window, 0);
        return;
    }
    if (!pane) return;
    // The thread reads the pane and finds it through window->preview, so it must have ended before
    // anything below is torn down.
    _stop_worker(pane, window);
    preview_unload(window);
    event_cancel(_preview_load_handler_proc, window);
    HWND hwnd = pane->hwnd;
    pane->hwnd = nullptr;
    // Detached before the layout at the end, so preview_get_width reports 0 there and the list
    // gets the whole width.
    window->preview = nullptr;
    DestroyWindow(hwnd);
    mem_free(pane->path);
    mem_free(pane);
    _release_handlers(window);
    ui_layout(window);
}

// Asks the handler first and checks whether the focus really moved, then tries the pane's child
// windows, and finally focuses the pane itself.
void preview_focus(ui_window *window)
{
    preview_pane *pane = _pane(window);
    if (!pane) return;
    if (pane->active) {
        HWND before = GetFocus();
        if (SUCCEEDED(pane->active->SetFocus())) {
            if (GetFocus() != before) {
                debug_printf("SetFocus OK\n");
                return;
            }
            // The handler took the call but left the focus: give it to one of its windows.
            int shift = (os_get_modifier_state() & 4) != 0;
            HWND pick = nullptr, tab_stop = nullptr;
            for (HWND child = GetWindow(pane->hwnd, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
                // With shift held the first child met is kept, otherwise the last one wins; the
                // same rule picks among tab stops, which are preferred over other children.
                if (!pick || !shift) pick = child;
                if ((GetWindowLongW(child, GWL_STYLE) & WS_TABSTOP) && (!tab_stop || !shift))
                    tab_stop = child;
            }
            HWND target = tab_stop ? tab_stop : pick;
            if (target) {
                SetFocus(target);
                if (GetFocus() != before) {
                    debug_printf("SetFocus child\n");
                    return;
                }
            }
        }
    }
    debug_printf("SetFocus failed\n");
    SetFocus(pane->hwnd);
}

// preview_x keeps the position asked for and splitter_x the one in use, so a splitter pushed left
// by a small window returns when it grows. In a client width of 1000 with a 6 pixel splitter, a
// request of 1200 gives 994.
void preview_clamp_splitter(ui_window *window)
{
    RECT client = _client(window->hwnd);
    int actual = std::max(0, std::min(window->preview_x, (int)client.right - _preview_splitter_width()));
    if (actual != window->splitter_x) {
        int difference = actual - window->splitter_x;
        window->splitter_x = actual;
        // Shifts the pixels already drawn by the distance moved and invalidates just the uncovered
        // strip.
        ScrollWindowEx(window->hwnd, difference, 0, nullptr, nullptr, nullptr, nullptr, SW_INVALIDATE);
    }
}

// The result includes the splitter itself, so callers subtract its width to get the room left for
// content.
int preview_get_width(ui_window *window)
{
    if (!window->preview) return 0;
    RECT client = _client(window->hwnd);
    return std::max((int)client.right - window->splitter_x, _preview_splitter_width());
}

// Only the lower bound is applied here; the upper one depends on the current window size and is
// left to preview_clamp_splitter.
void preview_set_splitter(ui_window *window, int x)
{
    window->preview_x = std::max(0, x);
    ui_layout(window);
    RedrawWindow(window->hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
}

void preview_pane_place(ui_window *window, int x, int y, int width, int height)
{
    preview_pane *pane = _pane(window);
    if (pane) SetWindowPos(pane->hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void preview_pane_set_layout(ui_window *window)
{
    preview_pane *pane = _pane(window);
    if (!pane) return;
    DWORD bits = WS_EX_LAYOUTRTL | WS_EX_RTLREADING;
    os_window_change_ex_style(pane->hwnd, bits, window->rtl ? bits : 0);
    InvalidateRect(pane->hwnd, nullptr, TRUE);
}

int preview_splitter_hit_test(ui_window *window, int x)
{
    int hit =
        window->preview && x >= window->splitter_x && x < window->splitter_x + _preview_splitter_width();
    window->splitter_hot = hit;
    return hit;
}

// Called for each message during a drag. Escape or a left or right button message ends it without
// being dispatched; everything else is passed on as usual.
int preview_splitter_drag_message(ui_window *window, MSG *msg, int offset)
{
    switch (msg->message) {
    case WM_KEYDOWN:
        if (msg->wParam == VK_ESCAPE) return 0;
        break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP: return 0;
    case WM_MOUSEMOVE:
        // The coordinates are relative to the window that got the message, so moves over a child
        // window cannot be used.
        if (msg->hwnd == window->hwnd) {
            // Subtracting the offset keeps the grabbed point under the mouse: pressed at 503 on a
            // splitter at 500, a move to 520 gives 517. The signed macro matters left of the
            // window, where x is negative and becomes 0.
            int x = std::max(0, GET_X_LPARAM(msg->lParam) - offset);
            if (x != window->preview_x) {
                window->preview_x = x;
                ui_layout(window);
                RedrawWindow(window->hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
            }
        }
        break;
    default: break;
    }
    TranslateMessage(msg);
    DispatchMessageW(msg);
    return 1;
}
