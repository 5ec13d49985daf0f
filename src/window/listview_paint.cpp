#include "window/listview_paint.h"

#include "app/config_keys.h"
#include "base/display_format.h"
#include "os/os_settings.h"
#include "query/query_ops.h"
#include "window/result_source.h"
#include "window/ui_column.h"
#include "window/ui_window.h"

namespace {

// The file information field each date column shows.
uint64_t _file_date(const result_file_info &info, int kind)
{
    switch (kind) {
    case UI_COLUMN_DATE_MODIFIED: return info.fd.date_modified;
    case UI_COLUMN_DATE_CREATED: return info.fd.date_created;
    default: return info.fd.date_accessed;
    }
}

uint32_t _file_info_field(int kind)
{
    switch (kind) {
    case UI_COLUMN_SIZE: return RESULT_INFO_SIZE;
    case UI_COLUMN_TYPE: return RESULT_INFO_TYPE_NAME;
    case UI_COLUMN_DATE_MODIFIED: return RESULT_INFO_DATE_MODIFIED;
    case UI_COLUMN_DATE_CREATED: return RESULT_INFO_DATE_CREATED;
    case UI_COLUMN_DATE_ACCESSED: return RESULT_INFO_DATE_ACCESSED;
    default: return RESULT_INFO_ATTRIBUTES;
    }
}

void _format_date(utf8_buf *out, uint64_t date, int rtl)
{
    if (date == UINT64_MAX)
        utf8_buf_empty(out);
    else
        utf8_buf_format_filetime(out, date, rtl);
}

// 0 never right, 1 right only when mirrored, 2 right only when not, 3 always.
int _align(int value, int rtl)
{
    switch (value) {
    case 0: return -1;
    case 1: return rtl ? 1 : -1;
    case 2: return rtl ? -1 : 1;
    default: return 1;
    }
}

}  // namespace

void listview_get_cell_text(ui_window *window, utf8_buf *out, utf8_buf *highlight, int32_t index, int kind,
                            int rtl_dates, int status_form)
{
    if (kind == UI_COLUMN_NAME) {
        result_source_get_display_name(window, index, out, highlight);
        return;
    }
    if (kind == UI_COLUMN_PATH) {
        result_source_get_display_path(window, index, out, highlight);
        return;
    }
    if (highlight) utf8_buf_empty(highlight);
    switch (kind) {
    case UI_COLUMN_SIZE:
    case UI_COLUMN_TYPE:
    case UI_COLUMN_DATE_MODIFIED:
    case UI_COLUMN_DATE_CREATED:
    case UI_COLUMN_DATE_ACCESSED:
    case UI_COLUMN_ATTRIBUTES: {
        result_file_info info;
        result_source_get_cached_result_file_info(window, index, _file_info_field(kind), &info);
        if (kind == UI_COLUMN_SIZE) {
            if (info.fd.size == UINT64_MAX)
                utf8_buf_empty(out);
            else
                utf8_buf_format_size(out, status_form ? statusbar_size_format : size_format, info.fd.size);
        } else if (kind == UI_COLUMN_TYPE) {
            utf8_buf_copy_utf8(out, info.type_name ? info.type_name : "");
        } else if (kind == UI_COLUMN_ATTRIBUTES) {
            utf8_buf_format_attributes(out, info.fd.attributes);
        } else {
            _format_date(out, _file_date(info, kind), rtl_dates);
        }
        return;
    }
    case UI_COLUMN_EXTENSION: result_source_get_result_extension(window, index, out); return;
    case UI_COLUMN_DATE_RECENTLY_CHANGED:
        _format_date(out, result_source_get_result_date_recently_changed(window, index), rtl_dates);
        return;
    case UI_COLUMN_DATE_RUN:
        _format_date(out, result_source_get_result_date_run(window, index), rtl_dates);
        return;
    case UI_COLUMN_RUN_COUNT: {
        uint32_t count = result_source_get_result_run_count(window, index);
        if (count)
            utf8_buf_format_number(out, count);
        else
            utf8_buf_empty(out);
        return;
    }
    case UI_COLUMN_FILE_LIST_FILENAME:
        result_source_get_result_file_list_filename(window, index, out);
        return;
    default: utf8_buf_empty(out); return;
    }
}

// An unknown value keeps dates at the visual left and sizes at the visual
// right, in either reading direction.
int listview_date_align(ui_window *window)
{
    int value = date_time_align;
    return _align(value >= 0 && value <= 3 ? value : 1, window->rtl);
}

int listview_size_align(ui_window *window)
{
    int value = size_align;
    return _align(value >= 0 && value <= 3 ? value : 2, window->rtl);
}
