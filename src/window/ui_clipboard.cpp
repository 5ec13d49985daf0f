// Interim formats until the clipboard builders land: a one-entry CF_HDROP of the first selected
// result and an empty IDList array, so that drags and menus can be run.
#include "window/ui_clipboard.h"

#include <shlobj.h>

#include <cstring>

#include "base/utf8_buf.h"
#include "base/wchar_buf.h"
#include "window/result_source.h"

HGLOBAL ui_get_hdrop(ui_window *window)
{
    int32_t count = result_source_get_selection_count(window);
    if (!count) return nullptr;
    wchar_buf all;
    wchar_buf_init(&all);
    utf8_buf path;
    utf8_buf_init(&path);
    size_t units = 0;
    wchar_t *names = (wchar_t *)calloc(1, 2);
    for (int32_t i = 0; i < count; i++) {
        result_source_get_selection_full_path_name(window, i, &path);
        wchar_buf_copy_utf8(&all, path.buf);
        names = (wchar_t *)realloc(names, (units + all.len + 2) * 2);
        memcpy(names + units, all.buf, (all.len + 1) * 2);
        units += all.len + 1;
    }
    names[units++] = 0;
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + units * 2);
    DROPFILES *d = (DROPFILES *)GlobalLock(g);
    d->pFiles = sizeof(DROPFILES);
    d->fWide = TRUE;
    memcpy(d + 1, names, units * 2);
    GlobalUnlock(g);
    free(names);
    utf8_buf_kill(&path);
    wchar_buf_kill(&all);
    return g;
}

HGLOBAL ui_GetShellIDListArray(ui_window *window)
{
    if (!result_source_get_selection_count(window)) return nullptr;
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 16);
    return g;
}

UINT ui_get_cf_shell_idlist_array()
{
    static UINT format = RegisterClipboardFormatW(L"Shell IDList Array");
    return format;
}
