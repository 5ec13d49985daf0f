/*
 * Maps CSV columns to the caller's own field order and replaces data files through a temporary
 * one. The table built by list_file_header_read turns each position in a row into the caller's
 * index for list_file_row_read, and list_file_header_kill frees it. Saving runs the caller's
 * callback on the temporary path and moves the result into place.
 */
#include "services/list_file.h"

#include "base/compare.h"
#include "base/csv_reader.h"
#include "base/debug.h"
#include "base/mem.h"
#include "base/output_file.h"
#include "base/parse.h"
#include "base/paths.h"
#include "base/utf8_buf.h"
#include "os/os_file.h"

// Example: with names {"Name", "Path"}, a header row path,size,name gives columns {1, -1, 0}. The
// old contents of header are overwritten without being freed, so it must not own an array on
// entry.
int list_file_header_read(list_file_header *header, csv_reader *r, const char *const *names,
                          int32_t name_count)
{
    header->count = 0;
    header->columns = nullptr;
    int32_t capacity = 0;
    for (char *field; (field = csv_reader_get_field(r));) {
        if (header->count == capacity) {
            capacity = capacity ? capacity * 2 : 16;
            int32_t *grown = (int32_t *)mem_alloc(sizeof(int32_t) * (uint64_t)capacity);
            if (header->count) mem_copy(grown, header->columns, sizeof(int32_t) * (uint64_t)header->count);
            mem_free(header->columns);
            header->columns = grown;
        }
        int32_t column = -1;
        for (int32_t i = 0; i < name_count; i++) {
            if (utf8_compare_nocase(field, names[i]) == 0) {
                column = i;
                break;
            }
        }
        // Unknown columns are stored too, as -1; dropping them would shift every later column of
        // the rows.
        header->columns[header->count++] = column;
    }
    return header->count > 0;
}

void list_file_header_kill(list_file_header *header)
{
    mem_free(header->columns);
    header->columns = nullptr;
    header->count = 0;
}

int list_file_row_read(const list_file_header *header, csv_reader *r, char **fields, int *empty_unquoted,
                       int32_t name_count)
{
    if (!csv_reader_next_row(r)) return 0;
    // Cleared first because a short row never reaches its missing columns. At the end of the file
    // the arrays keep their previous contents.
    for (int32_t i = 0; i < name_count; i++) {
        fields[i] = nullptr;
        if (empty_unquoted) empty_unquoted[i] = 0;
    }
    int32_t index = 0;
    int empty_before_comma;
    // The row is read to its end, also past the header's count, so that the next row starts right.
    for (char *field; (field = csv_reader_get_field_ex(r, &empty_before_comma)); index++) {
        if (index >= header->count || header->columns[index] < 0) continue;
        // When two header fields carry the same name, the later column wins. The reader's pointer
        // is stored without a copy.
        fields[header->columns[index]] = field;
        if (empty_unquoted) empty_unquoted[header->columns[index]] = empty_before_comma;
    }
    return 1;
}

output_file *list_file_create(const char *path)
{
    os_folder_create_path(path);
    return output_file_create(path);
}

int list_file_missing(const char *path)
{
    // Must run directly after the failed open, as another system call may replace the error code.
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return 1;
    debug_color_printf(DEBUG_RED, "failed to read %s %d\n", path, (int)error);
    return 0;
}

int list_file_number(const char *field, int32_t min, int32_t max, int32_t *value)
{
    // Null is what list_file_row_read leaves for a missing column. Whenever 0 is returned, *value
    // is untouched, so a default set beforehand stays.
    if (!field || !*field) return 0;
    int32_t v = 0;
    if (!parse_int_checked(field, &v) || v < min || v > max) return 0;
    *value = v;
    return 1;
}

// Works in place and keeps the length: a CR LF pair becomes two spaces.
void list_file_one_line(char *text)
{
    for (char *p = text; *p; p++)
        if (*p == '\r' || *p == '\n') *p = ' ';
}

int list_file_save(const char *base_name, int (*save)(const char *path))
{
    utf8_buf path, tmp_path;
    utf8_buf_init(&path);
    utf8_buf_init(&tmp_path);
    utf8_buf_data_file_path(&path, base_name, ".csv");
    utf8_buf_data_file_path(&tmp_path, base_name, ".csv.tmp");
    // The move is tried only after save returned 1, so a failed write never reaches the old file.
    int ok = save(tmp_path.buf) && os_file_move(tmp_path.buf, path.buf, 1, 0);
    // A half-written file, or one the move could not put in place, is of no use to anyone.
    if (!ok) os_file_delete(tmp_path.buf);
    utf8_buf_kill(&tmp_path);
    utf8_buf_kill(&path);
    return ok;
}

int list_file_save_loaded(const char *base_name, int unreadable, int (*save)(const char *path))
{
    if (unreadable) {
        debug_color_printf(DEBUG_RED, "%s not saved: the file could not be read at load\n", base_name);
        return 0;
    }
    return list_file_save(base_name, save);
}
