// The File List Editor's rows as a cfl file list, through the program's one cfl writer and reader:
// written under a temporary name and moved over the old file, read back row by row.
#include <cstring>

#include "services/config_keys.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/ui_text.h"
#include "base/paths.h"
#include "dialogs/editor.h"
#include "dialogs/editor_internal.h"
#include "index/file_list.h"
#include "os/os_file.h"
#include "os/os_window.h"

namespace {

// Rows of a list read that held a NUL byte and were left out.
constexpr int _EDITOR_TEXT_ROWS_WITH_NUL = 1550;

// The bytes every name shares with the list's folder, when relative names are on and all names
// lie below it (compared byte for byte, so letter case counts); else 0.
int32_t _editor_relative_prefix(const editor *e, const char *path)
{
    if (!file_list_relative_paths) return 0;
    int32_t len = file_list_relative_prefix_length(path);
    if (len == 0) return 0;
    for (int32_t i = 0; i < e->count; i++)
        if (strncmp(e->entries[i]->name, path, (size_t)len) != 0) return 0;
    return len;
}

// 1 when every byte reached the file; *left_out counts the entries the list cannot hold.
int _editor_write_rows(const editor *e, output_file *f, int32_t prefix, int32_t *left_out)
{
    file_list_write_header(f);
    for (int32_t i = 0; i < e->count; i++) {
        const editor_entry *entry = e->entries[i];
        file_info fi = {entry->size, entry->date_modified, entry->date_created, entry->date_accessed,
                        entry->attributes};
        const char *name = entry->name + prefix;
        if (!file_list_write_row(f, name, (uint32_t)strlen(name), &fi, 0)) (*left_out)++;
    }
    return output_file_close(f);
}

}  // namespace

int _editor_save_file(editor *e, const char *path)
{
    // A save goes to "<path>.tmp" first and replaces the file only when complete, so a failed
    // write (a full disk, a share that drops) keeps the previous list. Where no such file can be
    // made the list is written in place.
    HCURSOR previous = _editor_busy_begin(e, EDITOR_TEXT_SAVING);
    utf8_buf tmp;
    utf8_buf_init(&tmp);
    utf8_buf_copy_utf8(&tmp, path);
    utf8_buf_cat_utf8(&tmp, ".tmp");
    const char *target = tmp.buf;
    output_file *f = output_file_create(target);
    if (!f) {
        target = path;
        f = output_file_create(target);
    }
    int ok = 0;
    int32_t left_out = 0;
    if (f) {
        ok = _editor_write_rows(e, f, _editor_relative_prefix(e, path), &left_out);
        if (target != path) {
            if (ok) ok = os_file_move(tmp.buf, path, 1, 0);
            if (!ok) os_file_delete(tmp.buf);
        }
    }
    utf8_buf_kill(&tmp);
    if (!ok) {
        os_message_box(e->hwnd, MB_ICONERROR, ui_text(EDITOR_TEXT_CAPTION), "%s",
                       ui_text(EDITOR_TEXT_SAVE_ERROR));
    } else if (left_out) {
        // The entries stay in the editor, which stays modified: the file does not hold them.
        os_message_box(e->hwnd, MB_ICONWARNING, ui_text(EDITOR_TEXT_CAPTION), FILE_LIST_LEFT_OUT_TEXT,
                       left_out, path);
    } else {
        e->modified = 0;
    }
    _editor_busy_end(e, previous);
    _editor_invalidate_list(e);
    _editor_update_status(e);
    return ok;
}

void editor_load_file(editor *e, const char *path)
{
    int32_t outcome;
    file_list_reader *r = file_list_reader_open(path, &outcome);
    // A file without a "Filename" column is some other table (bookmarks, a spreadsheet): taking its
    // name would make the next Save write a file list over it. Only an empty file starts a list.
    file_info fi;
    if (outcome == FILE_LIST_NOT_FOUND ||
        (outcome == FILE_LIST_NOT_VALID && !(os_file_get_info_ok(path, &fi) && fi.size == 0))) {
        os_message_box(e->hwnd, MB_ICONERROR, ui_text(EDITOR_TEXT_CAPTION), "%s",
                       ui_text(EDITOR_TEXT_OPEN_ERROR));
        return;
    }
    HCURSOR previous = _editor_busy_begin(e, EDITOR_TEXT_OPENING);
    _editor_clear(e);
    int32_t left_out = 0;
    if (r) {
        file_list_row row;
        while (file_list_reader_next(r, &row)) {
            // The editor reads no date accessed.
            row.info.date_accessed = FILE_INFO_NOT_AVAILABLE;
            editor_entry_insert(e, e->count, row.path, &row.info);
        }
        left_out = file_list_reader_left_out(r);
        file_list_reader_close(r);
    }
    e->file_name = utf8_alloc(path);
    _editor_busy_end(e, previous);
    _editor_refresh(e);
    _editor_update_title(e);
    // The user learns it now, not from a list that shrinks at the next save.
    if (left_out)
        os_message_box(e->hwnd, MB_ICONWARNING, ui_text(EDITOR_TEXT_CAPTION),
                       ui_text(_EDITOR_TEXT_ROWS_WITH_NUL), left_out, path);
}
