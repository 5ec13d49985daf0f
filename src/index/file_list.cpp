/*
 * Writes search results out as CSV rows and reads such lists back one row at a time. The writer
 * functions keep no state: the caller writes the header once, then each row, to the same output.
 * On the reading side, opening maps the header's names to field numbers, and each later call uses
 * that map to pick values out of a row, whatever the column order. The reader owns the CSV handle
 * and a path buffer that every returned row shares. Closing it releases both.
 */
#include "index/file_list.h"

#include <cstring>

#include "base/compare.h"
#include "base/csv_reader.h"
#include "base/debug.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/paths.h"
#include "base/utf8_buf.h"

namespace {

// The columns the reader knows, in the order of its field-number table.
enum : int32_t {
    // These values index the name table, the reader's column array and each row's value array, so
    // a new column needs its name at the same position.
    _FILE_LIST_COLUMN_FILENAME,
    _FILE_LIST_COLUMN_SIZE,
    _FILE_LIST_COLUMN_DATE_MODIFIED,
    _FILE_LIST_COLUMN_DATE_CREATED,
    _FILE_LIST_COLUMN_DATE_ACCESSED,
    _FILE_LIST_COLUMN_ATTRIBUTES,
    _FILE_LIST_COLUMN_COUNT
};

constexpr const char *_file_list_column_names[_FILE_LIST_COLUMN_COUNT] = {
    "Filename", "Size", "Date Modified", "Date Created", "Date Accessed", "Attributes",
};

void _file_list_write_date(output_file *f, uint64_t date, uint64_t empty_date)
{
    // The comma goes out even when the date does not, so later values keep their field position.
    output_file_write_char(f, ',');
    if (date != empty_date) output_file_printf(f, "%I64u", date);
}

// An empty or missing field is a value that is not available.
uint64_t _file_list_parse_size(const char *field)
{
    // An empty field and "0" differ: the first is not available, the second is parsed as a number.
    return field && *field ? parse_u64(field) : FILE_INFO_NOT_AVAILABLE;
}

uint64_t _file_list_parse_date(const char *field)
{
    return field && *field ? parse_filetime(field) : FILE_INFO_NOT_AVAILABLE;
}

}  // namespace

struct file_list_reader {
    // Null once the last row has been taken, which is how the row reader knows the end.
    csv_reader *csv;
    int32_t column[_FILE_LIST_COLUMN_COUNT];  // field number of each column, -1 when absent
    int32_t header_count;
    int32_t left_out;  // rows holding a NUL byte
    utf8_buf folder;   // the folder holding the list, for relative names
    utf8_buf path;     // the current row's resolved path
};

void file_list_write_header(output_file *f)
{
    // The order here must match the order in which file_list_write_row writes its values.
    output_file_write_string(f, "Filename,Size,Date Modified,Date Created,Attributes\r\n");
}

int file_list_write_row(output_file *f, const char *path, uint32_t path_length, const file_info *info,
                        uint64_t empty_date)
{
    // Tested before anything is written, so a refused path leaves no partial row in the output.
    if (memchr(path, '\n', path_length)) {
        debug_color_printf(DEBUG_RED, "file list: left out %t: a line feed in the name\n", path,
                           (int32_t)path_length);
        return 0;
    }
    output_file_write_csv_string_counted(f, path, path_length);
    output_file_write_char(f, ',');
    if (info->size != FILE_INFO_NOT_AVAILABLE) output_file_printf(f, "%I64u", info->size);
    _file_list_write_date(f, info->date_modified, empty_date);
    _file_list_write_date(f, info->date_created, empty_date);
    // A row with no size, no dates and attributes 16 ends in ",,,,16": five fields, like the
    // header.
    output_file_printf(f, ",%u\r\n", info->attributes);
    return 1;
}

int32_t file_list_relative_prefix_length(const char *output_path)
{
    int32_t length = 0;
    // Each separator overwrites the last, so "C:\lists\a.cfl" gives 9, the length of "C:\lists\".
    for (int32_t i = 0; output_path[i]; i++)
        if (output_path[i] == '\\' || output_path[i] == '/') length = i + 1;
    return length;
}

file_list_reader *file_list_reader_open(const char *path, int32_t *outcome)
{
    // A name that Windows keeps for a device opens the device, which would read as an empty list:
    // no file list can have it.
    if (path_names_device(path_get_name(path))) {
        debug_color_printf(DEBUG_RED, "%s names a device, not a file list\n", path);
        *outcome = FILE_LIST_NOT_FOUND;
        return nullptr;
    }
    csv_reader *csv = csv_reader_open(path);
    if (!csv) {
        *outcome = FILE_LIST_NOT_FOUND;
        return nullptr;
    }
    int32_t column[_FILE_LIST_COLUMN_COUNT];
    // Field numbers start at 0, so -1 matches no field and an absent column's value stays null in
    // every row.
    for (int32_t c = 0; c < _FILE_LIST_COLUMN_COUNT; c++) column[c] = -1;
    // Unknown names are counted too: "Size,Note,Filename" puts Size at 0 and Filename at 2.
    int32_t count = 0;
    // A name given twice refers to its last column.
    for (const char *field; (field = csv_reader_get_field(csv)) != nullptr; count++)
        for (int32_t c = 0; c < _FILE_LIST_COLUMN_COUNT; c++)
            if (utf8_compare_nocase(field, _file_list_column_names[c]) == 0) column[c] = count;
    if (column[_FILE_LIST_COLUMN_FILENAME] < 0) {
        csv_reader_close(csv);
        *outcome = FILE_LIST_NOT_VALID;
        return nullptr;
    }
    // A header that ends the file is a valid list without rows.
    if (!csv_reader_next_row(csv)) {
        csv_reader_close(csv);
        // With no handle, the first call for a row returns 0.
        csv = nullptr;
    }
    file_list_reader *r = (file_list_reader *)mem_alloc(sizeof(file_list_reader));
    r->csv = csv;
    mem_copy(r->column, column, sizeof(column));
    r->header_count = count;
    r->left_out = 0;
    utf8_buf_init(&r->folder);
    utf8_buf_init(&r->path);
    utf8_buf_copy_path_parent(&r->folder, path);
    *outcome = 0;
    return r;
}

int file_list_reader_next(file_list_reader *r, file_list_row *row)
{
    while (r->csv) {
        // Cleared for each row, so a row with too few fields leaves nulls, not the previous row's
        // values.
        const char *value[_FILE_LIST_COLUMN_COUNT] = {};
        int32_t n = 0;
        for (const char *field; (field = csv_reader_get_field(r->csv)) != nullptr; n++)
            for (int32_t c = 0; c < _FILE_LIST_COLUMN_COUNT; c++)
                if (r->column[c] == n) value[c] = field;
        // Asked before moving on, because the answer concerns the current row.
        int holds_nul = csv_reader_row_holds_nul(r->csv);
        // The field pointers are still used below, so this call must leave them readable.
        int more = csv_reader_next_row(r->csv);
        const char *name = value[_FILE_LIST_COLUMN_FILENAME];
        // Comes before the name test, so such a row is counted even if its name looks empty.
        if (holds_nul) {
            r->left_out++;
            debug_color_printf(DEBUG_RED, "file list: left out a row holding a NUL byte: %s\n",
                               name ? name : "");
        } else if (name && *name) {
            utf8_buf_path_resolve_list_name(&r->path, name, r->folder.buf);
            // Borrowed from the reader: closing the reader frees it too.
            row->path = r->path.buf;
            row->path_length = r->path.len;
            row->info.size = _file_list_parse_size(value[_FILE_LIST_COLUMN_SIZE]);
            row->info.date_modified = _file_list_parse_date(value[_FILE_LIST_COLUMN_DATE_MODIFIED]);
            row->info.date_created = _file_list_parse_date(value[_FILE_LIST_COLUMN_DATE_CREATED]);
            row->info.date_accessed = _file_list_parse_date(value[_FILE_LIST_COLUMN_DATE_ACCESSED]);
            const char *attributes = value[_FILE_LIST_COLUMN_ATTRIBUTES];
            row->info.attributes = attributes ? parse_u32(attributes) : 0;
            // The handle can go now because the row's path lives in the reader's own buffer and
            // the other values are already numbers.
            if (!more) {
                csv_reader_close(r->csv);
                r->csv = nullptr;
            }
            return 1;
        }
        // Reached for a skipped row; if it was the last, the loop ends and the result is 0.
        if (!more) {
            csv_reader_close(r->csv);
            r->csv = nullptr;
        }
    }
    return 0;
}

int32_t file_list_reader_left_out(const file_list_reader *r)
{
    // The count is final only once file_list_reader_next has returned 0.
    return r->left_out;
}

void file_list_reader_close(file_list_reader *r)
{
    // Still open only when the caller stops before the last row.
    if (r->csv) csv_reader_close(r->csv);
    utf8_buf_kill(&r->folder);
    utf8_buf_kill(&r->path);
    mem_free(r);
}
