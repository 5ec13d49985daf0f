// Clipboard and drag formats of the selection. The result source may run a nested message loop
// while it waits for the database, so the selection can change between measuring a block and
// writing it: the write pass keeps to the measured size, writes whole entries only, and the
// zeroed block stays properly terminated when fewer entries arrive.
#include "window/ui_clipboard.h"

#include <shlobj.h>

#include "services/config.h"
#include "base/mem.h"
#include "base/wchar_buf.h"
#include "os/os_init.h"
#include "os/pidl.h"
#include "window/result_source.h"
#include "window/ui_clipboard_internal.h"

int _ui_is_bare_drive(const char *path, int32_t length)
{
    char c = (char)(path[0] | 0x20);
    return length == 2 && c >= 'a' && c <= 'z' && path[1] == ':';
}

namespace {

int _is_separator(char c)
{
    return c == '\\' || c == '/';
}

// Selected path n; 0 when it came back empty.
int32_t _ui_selection_path(ui_window *window, int32_t n, utf8_buf *out)
{
    result_source_get_selection_full_path_name(window, n, out);
    if (!out->buf || !out->len) return 0;
    if (_ui_is_bare_drive(out->buf, out->len)) utf8_buf_cat_char(out, '\\');
    return out->len;
}

// Bytes a CF_HDROP entry takes with its NUL, 0 for an empty path.
uint64_t _hdrop_entry_size(const utf8_buf *path, int wide)
{
    if (!path->len) return 0;
    if (wide) return ((uint64_t)utf8_wchar_length_counted(path->buf, path->len) + 1) * sizeof(wchar_t);
    return (uint64_t)utf8_ansi_length(path->buf) + 1;
}

// A zeroed movable block of `bytes`, locked; null when memory cannot be had.
void *_alloc_locked(uint64_t bytes, HGLOBAL *out)
{
    *out = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (SIZE_T)bytes);
    if (!*out) return nullptr;
    void *p = GlobalLock(*out);
    if (!p) {
        GlobalFree(*out);
        *out = nullptr;
    }
    return p;
}

// Unlocks a block written through; a block that fails to unlock is freed (null).
HGLOBAL _unlock(HGLOBAL block)
{
    if (!GlobalUnlock(block) && GetLastError() != NO_ERROR) {
        GlobalFree(block);
        return nullptr;
    }
    return block;
}

}  // namespace

HGLOBAL ui_get_hdrop(ui_window *window)
{
    int32_t count = result_source_get_selection_count(window);
    if (count <= 0) return nullptr;
    int wide = os_is_nt ? 1 : 0;
    uint64_t unit = wide ? sizeof(wchar_t) : 1;
    utf8_buf path;
    utf8_buf_init(&path);
    uint64_t list = 0;
    for (int32_t n = 0; n < count; n++) {
        _ui_selection_path(window, n, &path);
        list += _hdrop_entry_size(&path, wide);
    }
    HGLOBAL block = nullptr;
    BYTE *p = (BYTE *)_alloc_locked(sizeof(DROPFILES) + list + unit, &block);
    if (p) {
        DROPFILES *header = (DROPFILES *)p;
        header->pFiles = sizeof(DROPFILES);
        header->fWide = wide;
        BYTE *at = p + sizeof(DROPFILES);
        uint64_t used = 0;
        for (int32_t n = 0; n < count; n++) {
            if (!_ui_selection_path(window, n, &path)) continue;
            uint64_t size = _hdrop_entry_size(&path, wide);
            if (used + size > list) break;
            if (wide)
                utf8_to_wchar((wchar_t *)(at + used), path.buf);
            else
                utf8_to_ansi((char *)(at + used), path.buf);
            used += size;
        }
        block = _unlock(block);
    }
    utf8_buf_kill(&path);
    return block;
}

UINT ui_get_cf_shell_idlist_array()
{
    static UINT format;
    if (!format) format = RegisterClipboardFormatW(L"Shell IDList Array");
    return format;
}

UINT ui_get_cf_preferred_drop_effect()
{
    static UINT format;
    if (!format) format = RegisterClipboardFormatW(L"Preferred DropEffect");
    return format;
}

HGLOBAL ui_GetShellIDListArray(ui_window *window)
{
    int32_t count = result_source_get_selection_count(window);
    if (count <= 0) return nullptr;
    IShellFolder *desktop = nullptr;
    if (FAILED(SHGetDesktopFolder(&desktop)) || !desktop) return nullptr;
    // Every path is parsed once and kept until the block is written, so the block is measured
    // from the very lists it holds.
    LPITEMIDLIST *lists = (LPITEMIDLIST *)mem_alloc((uint64_t)count * sizeof(LPITEMIDLIST));
    int32_t stored = 0;
    uint64_t bytes = 0;
    utf8_buf path;
    utf8_buf_init(&path);
    wchar_buf wide;
    wchar_buf_init(&wide);
    for (int32_t n = 0; n < count; n++) {
        result_source_get_selection_full_path_name(window, n, &path);
        if (!path.buf || !path.len) continue;
        wchar_buf_copy_utf8_path(&wide, path.buf);
        LPITEMIDLIST list = nullptr;
        if (FAILED(desktop->ParseDisplayName(nullptr, nullptr, wide.buf, nullptr, &list, nullptr)) || !list)
            continue;
        lists[stored++] = list;
        bytes += pidl_get_size(list) + sizeof(USHORT);
    }
    utf8_buf_kill(&path);
    utf8_buf_kill(&wide);
    desktop->Release();
    HGLOBAL block = nullptr;
    if (stored) {
        uint64_t head = sizeof(UINT) * (2 + (uint64_t)stored);
        BYTE *p = (BYTE *)_alloc_locked(head + sizeof(USHORT) + bytes, &block);
        if (p) {
            CIDA *cida = (CIDA *)p;
            cida->cidl = (UINT)stored;
            // The parent, the desktop, is the empty list: the 16-bit zero the zeroed block holds.
            cida->aoffset[0] = (UINT)head;
            uint64_t at = head + sizeof(USHORT);
            for (int32_t i = 0; i < stored; i++) {
                uint32_t size = pidl_get_size(lists[i]) + sizeof(USHORT);
                cida->aoffset[i + 1] = (UINT)at;
                mem_copy(p + at, lists[i], size);
                at += size;
            }
            block = _unlock(block);
        }
    }
    for (int32_t i = 0; i < stored; i++) CoTaskMemFree(lists[i]);
    mem_free(lists);
    return block;
}

HGLOBAL clipboard_alloc_dword(DWORD value)
{
    HGLOBAL block = nullptr;
    DWORD *p = (DWORD *)_alloc_locked(sizeof(DWORD), &block);
    if (!p) return nullptr;
    *p = value;
    return _unlock(block);
}

int32_t _ui_selection_line(ui_window *window, int32_t n, int mode, utf8_buf *path, utf8_buf *out)
{
    result_source_get_selection_full_path_name(window, n, path);
    if (!path->buf || !path->len) return -1;
    const char *text = path->buf;
    int32_t length = path->len;
    if (mode == 0 || mode == 1) {
        int32_t last = length - 1;
        while (last >= 0 && !_is_separator(text[last])) last--;
        if (mode == 0) {
            text += last + 1;
            length -= last + 1;
        } else {
            length = last < 0 ? 0 : last;
        }
    }
    utf8_buf_empty(out);
    if (double_quote_copy_as_path) utf8_buf_cat_char(out, '"');
    utf8_buf_cat_counted(out, text, length);
    if (_ui_is_bare_drive(text, length)) utf8_buf_cat_char(out, '\\');
    if (copy_path_folder_append_backslash && (mode == 1 || result_source_is_folder_selection(window, n))) {
        int32_t end = out->len;
        if (end == (double_quote_copy_as_path ? 1 : 0) || !_is_separator(out->buf[end - 1]))
            utf8_buf_cat_char(out, '\\');
    }
    if (double_quote_copy_as_path) utf8_buf_cat_char(out, '"');
    return out->len;
}

int64_t ui_build_selection_text(ui_window *window, int32_t count, wchar_t *out, int64_t room, int mode)
{
    // Both buffers live across the lines, so a long selection costs no allocation per line.
    utf8_buf path, line;
    utf8_buf_init(&path);
    utf8_buf_init(&line);
    int64_t used = 0;
    int lines = 0;
    for (int32_t n = 0; n < count; n++) {
        if (_ui_selection_line(window, n, mode, &path, &line) < 0) continue;
        int64_t size = utf8_wchar_length_counted(line.buf, line.len) + (lines ? 2 : 0);
        if (out) {
            if (used + size > room) break;
            if (lines) {
                out[used] = L'\r';
                out[used + 1] = L'\n';
            }
            utf8_to_wchar_counted(out + used + (lines ? 2 : 0), line.buf, line.len);
        }
        used += size;
        lines++;
    }
    if (out) out[used] = 0;
    utf8_buf_kill(&path);
    utf8_buf_kill(&line);
    return used;
}

HGLOBAL ui_selection_text_block(ui_window *window, int mode, int ansi)
{
    int32_t count = result_source_get_selection_count(window);
    if (count <= 0) return nullptr;
    int64_t length = ui_build_selection_text(window, count, nullptr, 0, mode);
    HGLOBAL block = nullptr;
    if (!ansi) {
        wchar_t *p = (wchar_t *)_alloc_locked(((uint64_t)length + 1) * sizeof(wchar_t), &block);
        if (!p) return nullptr;
        ui_build_selection_text(window, count, p, length, mode);
        return _unlock(block);
    }
    // The ANSI form is converted from the UTF-16 text, so one character outside the code page
    // becomes one replacement character.
    wchar_t *text = (wchar_t *)mem_try_alloc(((uint64_t)length + 1) * sizeof(wchar_t));
    if (!text) return nullptr;
    int32_t units = (int32_t)ui_build_selection_text(window, count, text, length, mode);
    int32_t bytes = wchar_ansi_length_counted(text, units);
    char *p = (char *)_alloc_locked((uint64_t)bytes + 1, &block);
    if (p) {
        wchar_to_ansi_counted(p, text, units);
        block = _unlock(block);
    }
    mem_free(text);
    return block;
}
