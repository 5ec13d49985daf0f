// Exports of a window's results (cfl, CSV, text), the Export dialog, and Copy as CSV, which shares
// the CSV columns with the CSV export.
#include "window/ui_export.h"

#include <windows.h>

#include "services/config.h"
#include "base/debug.h"
#include "base/display_format.h"
#include "base/format.h"
#include "base/parse.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "index/file_list.h"
#include "os/os_shell.h"
#include "os/os_window.h"
#include "window/listview_header.h"
#include "window/result_source.h"
#include "services/ui_column.h"
#include "window/ui_export_internal.h"
#include "window/ui_selection.h"
#include "window/ui_status.h"
#include "window/ui_window.h"

namespace {

using export_writer = int32_t (*)(ui_window *, output_file *);

// Indexed by export type.
constexpr export_writer _export_writers[] = {export_write_cfl, export_write_csv, export_write_txt};

// The file information each column needs.
constexpr uint32_t _export_column_wanted(int kind)
{
    switch (kind) {
    case UI_COLUMN_SIZE: return RESULT_INFO_SIZE;
    case UI_COLUMN_DATE_CREATED: return RESULT_INFO_DATE_CREATED;
    case UI_COLUMN_DATE_MODIFIED: return RESULT_INFO_DATE_MODIFIED;
    case UI_COLUMN_DATE_ACCESSED: return RESULT_INFO_DATE_ACCESSED;
    case UI_COLUMN_ATTRIBUTES: return RESULT_INFO_ATTRIBUTES;
    case UI_COLUMN_TYPE: return RESULT_INFO_TYPE_NAME;
    default: return 0;
    }
}

// The CSV columns: the header's columns in display order.
struct export_columns {
    int kinds[UI_COLUMN_KIND_COUNT];
    int count;
    uint32_t wanted;
};

// Each kept column adds its information bits to `wanted`, so a row can fetch everything it needs
// in one call. With Name, Size and Date Modified shown, count is 3 and wanted is RESULT_INFO_SIZE
// | RESULT_INFO_DATE_MODIFIED, as Name adds 0.
void _export_get_columns(ui_window *window, export_columns *out)
{
    out->count = 0;
    out->wanted = 0;
    int n = listview_header_get_count(window);
    // The count test keeps writes inside kinds[], whatever number of columns the header reports.
    for (int order = 0; order < n && out->count < UI_COLUMN_KIND_COUNT; order++) {
        int kind = listview_header_get_column_at_order(window, order);
        // An unknown kind takes no slot, so the columns after it close up and no empty column
        // appears.
        if (kind < 0 || kind >= UI_COLUMN_KIND_COUNT) continue;
        out->kinds[out->count++] = kind;
        out->wanted |= _export_column_wanted(kind);
    }
}

// The text columns read straight from the source.
using export_text_getter = void (*)(ui_window *, int32_t, utf8_buf *);

// Null means the column is not plain source text, and _export_row then fills it from its switch. A
// kind belongs in one of the two places, not both.
export_text_getter _export_text_getter(int kind)
{
    switch (kind) {
    case UI_COLUMN_NAME: return result_source_get_result_name;
    case UI_COLUMN_PATH: return result_source_get_result_path;
    case UI_COLUMN_EXTENSION: return result_source_get_result_extension;
    case UI_COLUMN_FILE_LIST_FILENAME: return result_source_get_result_file_list_filename;
    default: return nullptr;
    }
}

// Titles are quoted in both styles. The comma goes before each column but the first, as in
// _export_row, so titles and fields line up: three columns give two commas.
void _export_title_row(const export_columns *columns, utf8_buf *row)
{
    for (int i = 0; i < columns->count; i++) {
        if (i) utf8_buf_cat_char(row, ',');
        utf8_buf_cat_quoted(row, ui_column_get_display_name(columns->kinds[i]));
    }
    utf8_buf_cat_counted(row, "\r\n", 2);
}

// How a CSV row is written: the export leaves numbers and dates unquoted and dates in ISO form;
// Copy as CSV quotes every field and writes dates as the list shows them.
struct csv_style {
    int quote_all;
    int list_dates;
};

// Appends one field whose text is in `text` (quoted when the column is text or the style says so).
void _export_field(const csv_style *style, int text_column, const utf8_buf *text, utf8_buf *row)
{
    // An empty text field is still written as a quoted empty string, while an empty number or date
    // adds nothing between its commas unless quote_all is set. The buffer can be null when nothing
    // was put in it.
    if (text_column || style->quote_all)
        utf8_buf_cat_quoted(row, text->buf ? text->buf : "");
    else if (text->buf)
        utf8_buf_cat_counted(row, text->buf, text->len);
}

// The text is emptied first, so a date that is not available ends as an empty field instead of a
// formatted sentinel value.
void _export_date(const csv_style *style, uint64_t date, utf8_buf *text)
{
    utf8_buf_empty(text);
    if (date == FILE_INFO_NOT_AVAILABLE) return;
    if (style->list_dates)
        utf8_buf_format_filetime(text, date, 0);
    else
        utf8_buf_format_filetime_iso(text, date);
}

// One CSV row of a result, ended by CR LF.
void _export_row(ui_window *window, int32_t index, const export_columns *columns, const csv_style *style,
                 utf8_buf *row, utf8_buf *text)
{
    result_file_info info;
    result_file_info_init(&info);
    // The mask is 0 when the shown columns are, say, Name, Path and Run Count; the fetch is then
    // skipped, as no case below reads `info` for them.
    if (columns->wanted) result_source_get_cached_result_file_info(window, index, columns->wanted, &info);
    for (int i = 0; i < columns->count; i++) {
        if (i) utf8_buf_cat_char(row, ',');
        int text_column = 0;
        // One scratch buffer serves every field of the row. Without this, a case that writes
        // nothing would repeat the text of the column before it.
        utf8_buf_empty(text);
        if (export_text_getter get = _export_text_getter(columns->kinds[i])) {
            get(window, index, text);
            text_column = 1;
        }
        // The kinds served by _export_text_getter have no case here, so their text passes through
        // unchanged.
        switch (columns->kinds[i]) {
        case UI_COLUMN_SIZE:
            if (info.fd.size != FILE_INFO_NOT_AVAILABLE) utf8_buf_printf(text, "%I64u", info.fd.size);
            break;
        case UI_COLUMN_TYPE:
            // No type name writes nothing at all, not an empty quoted field.
            if (info.type_name) {
                utf8_buf_copy_utf8(text, info.type_name);
                text_column = 1;
            }
            break;
        case UI_COLUMN_DATE_MODIFIED: _export_date(style, info.fd.date_modified, text); break;
        case UI_COLUMN_DATE_CREATED: _export_date(style, info.fd.date_created, text); break;
        case UI_COLUMN_DATE_ACCESSED: _export_date(style, info.fd.date_accessed, text); break;
        case UI_COLUMN_ATTRIBUTES:
            utf8_buf_format_attributes(text, info.fd.attributes);
            text_column = 1;
            break;
        case UI_COLUMN_DATE_RECENTLY_CHANGED:
            // This date, the run count and the run date come from getters of their own, which is
            // why _export_column_wanted has no bits for them.
            _export_date(style, result_source_get_result_date_recently_changed(window, index), text);
            break;
        case UI_COLUMN_RUN_COUNT: {
            uint32_t runs = result_source_get_result_run_count(window, index);
            // A result that was never counted as run gets an empty field, not a 0.
            if (runs) utf8_buf_printf(text, "%u", runs);
            break;
        }
        case UI_COLUMN_DATE_RUN:
            _export_date(style, result_source_get_result_date_run(window, index), text);
            break;
        }
        _export_field(style, text_column, text, row);
    }
    utf8_buf_cat_counted(row, "\r\n", 2);
}

}  // namespace

int32_t export_write_txt(ui_window *window, output_file *f)
{
    utf8_buf path;
    utf8_buf_init(&path);
    int32_t count = result_source_get_result_count(window);
    for (int32_t i = 0; i < count; i++) {
        result_source_get_result_full_path_name(window, i, &path);
        // A missing path still gets its line ending below, so the number of line endings equals
        // the number of results.
        if (path.buf) output_file_write(f, path.buf, (uint64_t)path.len);
        output_file_write(f, "\r\n", 2);
    }
    utf8_buf_kill(&path);
    return 0;
}

// Writes the header once, then one row per result, and counts the rows that file_list_write_row
// refuses. The count goes back to _ui_export_to_file, which turns it into a warning.
int32_t export_write_cfl(ui_window *window, output_file *f)
{
    file_list_write_header(f);
    int32_t left_out = 0;
    utf8_buf path;
    utf8_buf_init(&path);
    int32_t count = result_source_get_result_count(window);
    for (int32_t i = 0; i < count; i++) {
        result_file_info info;
        result_file_info_init(&info);
        result_source_get_cached_result_file_info(window, i,
                                                  RESULT_INFO_SIZE | RESULT_INFO_DATE_CREATED |
                                                      RESULT_INFO_DATE_MODIFIED | RESULT_INFO_ATTRIBUTES,
                                                  &info);
        result_source_get_result_full_path_name(window, i, &path);
        // A refused row does not stop the export; the loop goes on with the next result. A null
        // path buffer is passed as an empty string of length 0.
        if (!file_list_write_row(f, path.buf ? path.buf : "", path.buf ? (uint32_t)path.len : 0, &info.fd,
                                 FILE_INFO_NOT_AVAILABLE))
            left_out++;
    }
    utf8_buf_kill(&path);
    return left_out;
}

// Builds each row in `row` and writes it before the next one starts, so memory holds one row at a
// time, not the whole table. `row` and `text` are reused and freed once at the end.
int32_t export_write_csv(ui_window *window, output_file *f)
{
    export_columns columns;
    _export_get_columns(window, &columns);
    // The caller has already created the file, so without a column it stays empty, with no title
    // row either.
    if (!columns.count) return 0;
    const csv_style style = {0, 0};
    utf8_buf row, text;
    utf8_buf_init(&row);
    utf8_buf_init(&text);
    utf8_buf_empty(&row);
    _export_title_row(&columns, &row);
    output_file_write(f, row.buf, (uint64_t)row.len);
    int32_t count = result_source_get_result_count(window);
    for (int32_t i = 0; i < count; i++) {
        utf8_buf_empty(&row);
        _export_row(window, i, &columns, &style, &row, &text);
        output_file_write(f, row.buf, (uint64_t)row.len);
    }
    utf8_buf_kill(&text);
    utf8_buf_kill(&row);
    return 0;
}

// Uses the same title and row code as the CSV export, but appends every row to `out`, because the
// clipboard takes one complete text.
void _ui_selection_csv(ui_window *window, utf8_buf *out)
{
    export_columns columns;
    _export_get_columns(window, &columns);
    // Emptied before the column check, so the early return cannot leave the caller's old text in
    // place.
    utf8_buf_empty(out);
    if (!columns.count) return;
    const csv_style style = {1, 1};
    utf8_buf text;
    utf8_buf_init(&text);
    _export_title_row(&columns, out);
    int32_t count = result_source_get_selection_count(window);
    for (int32_t n = 0; n < count; n++) {
        int32_t index = result_source_get_selection_result_index(window, n);
        // A negative index stands for no result; that selection entry is passed over without an
        // empty row.
        if (index >= 0) _export_row(window, index, &columns, &style, out, &text);
    }
    utf8_buf_kill(&text);
}

// With columns shown but nothing selected, the clipboard still receives the title row.
void ui_copy_selection_csv(ui_window *window)
{
    utf8_buf out;
    utf8_buf_init(&out);
    _ui_selection_csv(window, &out);
    os_clipboard_set_text(window->hwnd, out.buf);
    utf8_buf_kill(&out);
}

// The returned number is a 1-based position in the filters array of ui_export_dialog, so the two
// must change together. An unknown type is offered as cfl.
int _ui_export_offered_filter(int type, const char **extension)
{
    switch (type) {
    case UI_EXPORT_CSV: *extension = "csv"; return 1;
    case UI_EXPORT_TXT: *extension = "txt"; return 3;
    default: *extension = "cfl"; return 2;
    }
}

// Reverse of _ui_export_offered_filter for filters 1 to 3; filter 4, "*.*", has no type of its own
// and falls to the default.
int _ui_export_type_from_filter(int filter)
{
    switch (filter) {
    case 1: return UI_EXPORT_CSV;
    case 3: return UI_EXPORT_TXT;
    default: return UI_EXPORT_CFL;
    }
}

int _ui_export_to_file(ui_window *window, const char *path, int type)
{
    output_file *f = output_file_create(path);
    if (!f) {
        os_message_box(window->hwnd, MB_ICONERROR, ui_text(0), ui_text(560), path);
        return 0;
    }
    // The type is checked against the table's bounds before it is used as an index; a value such
    // as -1 or 3 selects the cfl writer.
    int32_t left_out = _export_writers[type >= 0 && type <= UI_EXPORT_TXT ? type : UI_EXPORT_CFL](window, f);
    // The writers do not look at what output_file_write returns, so the result of closing is where
    // a failed write shows up. It is tested before the left-out warning, so a failed export shows
    // only the error.
    if (!output_file_close(f)) {
        os_message_box(window->hwnd, MB_ICONERROR, ui_text(0), ui_text(561), path);
        return 0;
    }
    // Left-out results are a warning, not a failure: the function still returns 1.
    if (left_out)
        os_message_box(window->hwnd, MB_ICONWARNING, ui_text(0), FILE_LIST_LEFT_OUT_TEXT, left_out, path);
    return 1;
}

void ui_export_dialog(ui_window *window)
{
    // "Name (*.ext)", NUL, "*.ext", NUL for each filter, and a closing NUL.
    struct filter_entry {
        int title;
        const char *pattern;
    };
    // The order fixes the filter numbers, counted from 1, that _ui_export_offered_filter and
    // _ui_export_type_from_filter rely on.
    constexpr filter_entry filters[] = {{532, "*.csv"}, {533, "*.cfl"}, {112, "*.txt"}, {113, "*.*"}};
    utf8_buf filter;
    utf8_buf_init(&filter);
    utf8_buf_empty(&filter);
    for (const filter_entry &entry : filters) {
        utf8_buf_cat_printf(&filter, "%s (%s)", ui_text(entry.title), entry.pattern);
        // The one byte counted here is the literal's own terminator, which puts a NUL inside the
        // buffer.
        utf8_buf_cat_counted(&filter, "", 1);
        utf8_buf_cat_counted(&filter, entry.pattern, (int32_t)strlen(entry.pattern) + 1);
    }
    utf8_buf_cat_counted(&filter, "", 1);
    const char *extension = nullptr;
    int offered = _ui_export_offered_filter(last_export_type, &extension);
    utf8_buf chosen;
    utf8_buf_init(&chosen);
    // Starts as the offered filter, so the type stays defined if the dialog leaves it untouched.
    int chosen_filter = offered;
    int ok = os_dialog_save_file(&chosen, window->hwnd, ui_text(424),
                                 window->export_file ? window->export_file : "", filter.buf, filter.len,
                                 offered, extension, &chosen_filter);
    utf8_buf_kill(&filter);
    if (!ok) {
        utf8_buf_kill(&chosen);
        return;
    }
    // Path and type are remembered before the write, so the next dialog offers them even when this
    // export fails.
    window->export_file = utf8_realloc_copy(window->export_file, chosen.buf);
    ui_status_set_text_now(window, "%s", ui_text(910));
    HCURSOR cursor = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    int type = _ui_export_type_from_filter(chosen_filter);
    last_export_type = (int8_t)type;
    // The export runs on this thread and no messages are handled until it ends, so the area the
    // dialog covered is repainted now.
    RedrawWindow(window->hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    uint64_t start = debug_get_microseconds();
    _ui_export_to_file(window, chosen.buf, type);
    debug_printf("export: %f seconds\n", debug_elapsed(start));
    // Puts the usual status text back in place of the one set before the export.
    ui_update_status_text(window);
    SetCursor(cursor);
    utf8_buf_kill(&chosen);
}
