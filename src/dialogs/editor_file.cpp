// The File List Editor's rows as a cfl file list: written under a temporary name and moved over
// the old file, read back with the header mapping and the name rules of the cfl format.
#include <cstring>

#include "app/config_keys.h"
#include "base/compare.h"
#include "base/csv_reader.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/paths.h"
#include "dialogs/editor.h"
#include "dialogs/editor_internal.h"
#include "os/os_file.h"
#include "os/os_window.h"

namespace {

constexpr const char *EDITOR_CAPTION = "Corvenlake File List Editor";
constexpr const char *EDITOR_FILE_HEADER = "Filename,Size,Date Modified,Date Created,Attributes\r\n";

// The known columns, in the order of the header the editor writes.
enum editor_file_column {
    EDITOR_FILE_FILENAME,
    EDITOR_FILE_SIZE,
    EDITOR_FILE_DATE_MODIFIED,
    EDITOR_FILE_DATE_CREATED,
    EDITOR_FILE_ATTRIBUTES,
    EDITOR_FILE_COLUMNS,
};

constexpr const char *EDITOR_FILE_COLUMN_NAMES[EDITOR_FILE_COLUMNS] = {
    "Filename", "Size", "Date Modified", "Date Created", "Attributes",
};

// The bytes every name shares with the list's folder, when relative names are on and all names
// lie below it (compared byte for byte, so letter case counts); else 0.
int32_t _editor_relative_prefix(const editor *e, const char *path)
{
    if (!file_list_relative_paths) return 0;
    int32_t len = 0;
    for (int32_t i = 0; path[i]; i++)
        if (path[i] == '\\' || path[i] == '/') len = i + 1;
    if (len == 0) return 0;
    for (int32_t i = 0; i < e->count; i++)
        if (strncmp(e->entries[i]->name, path, (size_t)len) != 0) return 0;
    return len;
}

// 1 when every byte reached the file.
int _editor_write_rows(const editor *e, output_file *f, int32_t prefix)
{
    output_file_write_string(f, EDITOR_FILE_HEADER);
    for (int32_t i = 0; i < e->count; i++) {
        const editor_entry *entry = e->entries[i];
        output_file_write_csv_string(f, entry->name + prefix);
        output_file_write_char(f, ',');
        if (entry->size != FILE_INFO_NOT_AVAILABLE) output_file_printf(f, "%I64u", entry->size);
        output_file_write_char(f, ',');
        if (entry->date_modified) output_file_printf(f, "%I64u", entry->date_modified);
        output_file_write_char(f, ',');
        if (entry->date_created) output_file_printf(f, "%I64u", entry->date_created);
        output_file_printf(f, ",%u\r\n", entry->attributes);
    }
    return output_file_close(f);
}

// A name of a row as a full path: absolute names unchanged, a name starting with one separator
// under the root of the list's folder, any other name under that folder, then made canonical.
// Returns the name itself when it is absolute, else the text of out.
const char *_editor_resolve_name(utf8_buf *out, const char *name, const char *base)
{
    if ((name[0] && name[1] == ':') || (name[0] == '\\' && name[1] == '\\') || path_has_scheme_or_drive(name))
        return name;
    if (name[0] == '\\')
        utf8_buf_path_cat_counted(out, base, path_root_length(base), name + 1, (int32_t)strlen(name + 1));
    else
        utf8_buf_path_cat(out, base, name);
    utf8_buf_path_canonicalize(out);
    return out->buf;
}

}  // namespace

int _editor_save_file(editor *e, const char *path)
{
    // A save goes to "<path>.tmp" first and replaces the file only when complete, so a failed
    // write (a full disk, a share that drops) keeps the previous list. Where no such file can be
    // made the list is written in place.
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
    if (f) {
        ok = _editor_write_rows(e, f, _editor_relative_prefix(e, path));
        if (target != path) {
            if (ok) ok = os_file_move(tmp.buf, path, 1, 0);
            if (!ok) os_file_delete(tmp.buf);
        }
    }
    utf8_buf_kill(&tmp);
    if (!ok) {
        os_message_box(e->hwnd, MB_ICONERROR, EDITOR_CAPTION, "Error saving file list.");
        return 0;
    }
    e->modified = 0;
    return 1;
}

void editor_load_file(editor *e, const char *path)
{
    csv_reader *r = csv_reader_open(path);
    if (!r) {
        os_message_box(e->hwnd, MB_ICONERROR, EDITOR_CAPTION, "Error opening file list.");
        return;
    }
    _editor_clear(e);
    utf8_buf base, name;
    utf8_buf_init(&base);
    utf8_buf_init(&name);
    utf8_buf_copy_path_parent(&base, path);

    // The first row is always the header; a later duplicate of a name wins.
    int32_t position[EDITOR_FILE_COLUMNS];
    for (int32_t &p : position) p = -1;
    int32_t n = 0;
    for (char *field; (field = csv_reader_get_field(r)); n++)
        for (int32_t k = 0; k < EDITOR_FILE_COLUMNS; k++)
            if (utf8_compare_nocase(field, EDITOR_FILE_COLUMN_NAMES[k]) == 0) position[k] = n;

    while (csv_reader_next_row(r)) {
        const char *values[EDITOR_FILE_COLUMNS] = {};
        int32_t i = 0;
        for (char *field; (field = csv_reader_get_field(r)); i++) {
            if (i >= n) continue;
            for (int32_t k = 0; k < EDITOR_FILE_COLUMNS; k++)
                if (position[k] == i) values[k] = field;
        }
        const char *file_name = values[EDITOR_FILE_FILENAME];
        if (!file_name || !*file_name) continue;
        file_info fi;
        file_info_init(&fi);
        const char *v = values[EDITOR_FILE_ATTRIBUTES];
        fi.attributes = v && *v ? parse_u32(v) : 0;
        v = values[EDITOR_FILE_SIZE];
        if (v && *v) fi.size = parse_u64(v);
        v = values[EDITOR_FILE_DATE_MODIFIED];
        if (v && *v) fi.date_modified = parse_filetime(v);
        v = values[EDITOR_FILE_DATE_CREATED];
        if (v && *v) fi.date_created = parse_filetime(v);
        editor_entry_insert(e, e->count, _editor_resolve_name(&name, file_name, base.buf), &fi);
    }
    csv_reader_close(r);
    utf8_buf_kill(&name);
    utf8_buf_kill(&base);
    e->file_name = utf8_alloc(path);
}
