#include "dialogs/advanced_search.h"

#include <windows.h>

#include <shellapi.h>

#include <cstring>

#include "base/compare.h"
#include "base/format.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/paths.h"
#include "dialogs/advanced_search_internal.h"
#include "os/os_shell.h"
#include "os/sort.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Numbers

// The digits at the cursor. 0 (cursor unmoved) when no digit stands there or when the digits pass
// 2^64 - 1: a number that cannot be held must not come back as another one.
int _advanced_search_read_number(const char **cursor, uint64_t *value)
{
    const char *p = *cursor;
    if (!char_is_digit((uint8_t)*p)) return 0;
    uint64_t v = 0;
    for (; char_is_digit((uint8_t)*p); p++) {
        uint64_t digit = (uint64_t)(*p - '0');
        if (v > (UINT64_MAX - digit) / 10) return 0;
        v = v * 10 + digit;
    }
    *value = v;
    *cursor = p;
    return 1;
}

void _advanced_search_set_number(advanced_search_fields *fields, int32_t id, uint64_t value)
{
    char text[24];
    utf8_sprintf(text, "%I64u", value);
    _advanced_search_set_text(fields, id, text);
}

// ".." or "-", the separators of a range.
int _advanced_search_consume_range_separator(const char **cursor)
{
    return utf8_consume_prefix(cursor, "..") || utf8_consume_prefix(cursor, "-");
}

// A range of sizes or numbers as the read-back finds it.
struct _advanced_search_range {
    int has_min, has_max;
    uint64_t min, max;
    int min_unit, max_unit;
};

// One bound: its digits, and for sizes an optional unit (none means Bytes).
int _advanced_search_read_bound(const char **cursor, int with_units, uint64_t *value, int *unit)
{
    if (!_advanced_search_read_number(cursor, value)) return 0;
    *unit = with_units ? _advanced_search_parse_size_unit(cursor) : AS_UNIT_BYTES;
    return 1;
}

// ">=" N, "<=" N, N, N ".." M, N "-" M, N ".." or N "-" with nothing after; sizes (with units) also
// take ".." M and "-" M. The whole value must be used.
int _advanced_search_parse_range(const char *value, int with_units, _advanced_search_range *r)
{
    *r = {};
    const char *p = value;
    if (utf8_consume_prefix(&p, ">=")) {
        r->has_min = _advanced_search_read_bound(&p, with_units, &r->min, &r->min_unit);
        if (!r->has_min) return 0;
    } else if (utf8_consume_prefix(&p, "<=") ||
               (with_units && _advanced_search_consume_range_separator(&p))) {
        r->has_max = _advanced_search_read_bound(&p, with_units, &r->max, &r->max_unit);
        if (!r->has_max) return 0;
    } else {
        r->has_min = _advanced_search_read_bound(&p, with_units, &r->min, &r->min_unit);
        if (!r->has_min) return 0;
        if (!_advanced_search_consume_range_separator(&p)) {
            r->has_max = 1;
            r->max = r->min;
            r->max_unit = r->min_unit;
        } else if (*p) {
            r->has_max = _advanced_search_read_bound(&p, with_units, &r->max, &r->max_unit);
            if (!r->has_max) return 0;
        }
    }
    return !*p;
}

// Writes the bounds into their edits ("%I64u", so leading zeros vanish) and, with unit combo ids,
// selects their units.
void _advanced_search_apply_range(advanced_search_fields *fields, const _advanced_search_range *r,
                                  int32_t min_id, int32_t min_unit_id, int32_t max_id, int32_t max_unit_id)
{
    if (r->has_min) {
        _advanced_search_set_number(fields, min_id, r->min);
        if (min_unit_id) _advanced_search_set_selection(fields, min_unit_id, r->min_unit);
    }
    if (r->has_max) {
        _advanced_search_set_number(fields, max_id, r->max);
        if (max_unit_id) _advanced_search_set_selection(fields, max_unit_id, r->max_unit);
    }
}

// ---------------------------------------------------------------------------------------------
// Dates

// One number of a date: a picker field holds 16 bits, and a larger number must not pass as the
// other date it would wrap to.
int _advanced_search_read_date_number(const char **cursor, WORD *value)
{
    uint64_t v;
    if (!_advanced_search_read_number(cursor, &v) || v > 0xFFFF) return 0;
    *value = (WORD)v;
    return 1;
}

int _advanced_search_is_leap_year(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// A date the picker can show: a real day of the calendar inside the picker's own range. A date
// the picker cannot hold would be counted as read yet show nothing, and the next OK would drop
// the user's term; such a term stays in "Additional search options" instead.
int _advanced_search_is_valid_date(const SYSTEMTIME *date)
{
    constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (date->wMonth < 1 || date->wMonth > 12) return 0;
    int last = days[date->wMonth - 1] + (date->wMonth == 2 && _advanced_search_is_leap_year(date->wYear));
    if (date->wDay < 1 || date->wDay > last) return 0;
    uint32_t day = uint32_t(date->wYear) * 10000 + uint32_t(date->wMonth) * 100 + date->wDay;
    return day >= AS_DATE_FIRST && day <= AS_DATE_LAST;
}

void _advanced_search_set_date(advanced_search_fields *fields, int32_t id, const SYSTEMTIME *date)
{
    advanced_search_control *control = _advanced_search_control(fields, id);
    control->date = *date;
    control->has_date = 1;
}

// ---------------------------------------------------------------------------------------------
// Registered types

// A registry default value as UTF-16 text, 0 when it cannot be read. bytes is the buffer's size.
int _advanced_search_query_default(const wchar_t *subkey, wchar_t *value, LONG bytes)
{
    mem_set(value, 0, uint64_t(bytes));
    // One unit stays free so that a stored value without its NUL still ends.
    LONG size = bytes - LONG(sizeof(wchar_t));
    return RegQueryValueW(HKEY_CLASSES_ROOT, subkey, value, &size) == ERROR_SUCCESS;
}

void _advanced_search_add_type_item(advanced_search_fields *fields, const char *text, int32_t icon_index)
{
    if (fields->type_count == fields->type_capacity) {
        int32_t capacity = fields->type_capacity ? fields->type_capacity * 2 : 64;
        auto *items = static_cast<advanced_search_type_item *>(
            mem_alloc(sizeof(advanced_search_type_item) * uint64_t(capacity)));
        if (fields->type_count)
            mem_copy(items, fields->types, sizeof(advanced_search_type_item) * uint64_t(fields->type_count));
        mem_free(fields->types);
        fields->types = items;
        fields->type_capacity = capacity;
    }
    fields->types[fields->type_count].text = utf8_alloc(text);
    fields->types[fields->type_count].icon_index = icon_index;
    fields->type_count++;
}

int32_t _advanced_search_type_name_order(const advanced_search_type *a, const advanced_search_type *b)
{
    const char *an = a->type_name ? a->type_name : "";
    const char *bn = b->type_name ? b->type_name : "";
    int32_t order = utf8_compare_nocase_nodiacritics_counted(an, a->type_name_len, bn, b->type_name_len);
    if (order) return order;
    return utf8_compare_counted(an, a->type_name_len, bn, b->type_name_len);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Value parsers and setters

int _advanced_search_date_order()
{
    wchar_t value[8] = {};
    if (!GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_IDATE, value, 8)) return 1;
    int order = value[0] - L'0';
    return order == 0 || order == 2 ? order : 1;
}

int _advanced_search_parse_date(const char **cursor, SYSTEMTIME *date)
{
    mem_set(date, 0, sizeof(*date));
    int order = _advanced_search_date_order();
    const char *p = *cursor;
    WORD first, second, third;
    if (!_advanced_search_read_date_number(&p, &first)) return 0;
    if (!utf8_consume_prefix(&p, "/")) return 0;
    if (!_advanced_search_read_date_number(&p, &second)) return 0;
    if (!utf8_consume_prefix(&p, "/")) return 0;
    if (!_advanced_search_read_date_number(&p, &third)) return 0;
    if (order == 0) {
        date->wMonth = first;
        date->wDay = second;
        date->wYear = third;
    } else if (order == 2) {
        date->wYear = first;
        date->wMonth = second;
        date->wDay = third;
    } else {
        date->wDay = first;
        date->wMonth = second;
        date->wYear = third;
    }
    *cursor = p;
    return 1;
}

int _advanced_search_set_date_range(advanced_search_fields *fields, const char *value, int32_t from_id,
                                    int32_t to_id)
{
    const char *p = value;
    SYSTEMTIME from, to;
    int has_from = 1, has_to = 1;
    if (utf8_consume_prefix(&p, ">=")) {
        if (!_advanced_search_parse_date(&p, &from)) return 0;
        has_to = 0;
    } else if (utf8_consume_prefix(&p, "<=")) {
        if (!_advanced_search_parse_date(&p, &to)) return 0;
        has_from = 0;
    } else {
        if (!_advanced_search_parse_date(&p, &from)) return 0;
        if (utf8_consume_prefix(&p, "..")) {
            if (!_advanced_search_parse_date(&p, &to)) return 0;
        } else {
            to = from;
        }
    }
    if (*p) return 0;
    // A date the picker refuses would leave it empty while the term counts as read: the next OK
    // would drop the term. Such a term stays in the additional options instead.
    if (has_from && !_advanced_search_is_valid_date(&from)) return 0;
    if (has_to && !_advanced_search_is_valid_date(&to)) return 0;
    if (has_from) _advanced_search_set_date(fields, from_id, &from);
    if (has_to) _advanced_search_set_date(fields, to_id, &to);
    return 1;
}

int _advanced_search_parse_size_unit(const char **cursor)
{
    if (utf8_consume_prefix(cursor, "kb")) return AS_UNIT_KB;
    if (utf8_consume_prefix(cursor, "mb")) return AS_UNIT_MB;
    if (utf8_consume_prefix(cursor, "gb")) return AS_UNIT_GB;
    return AS_UNIT_BYTES;
}

int _advanced_search_set_size_range(advanced_search_fields *fields, const char *value, int32_t min_id,
                                    int32_t min_unit_id, int32_t max_id, int32_t max_unit_id)
{
    _advanced_search_range range;
    if (!_advanced_search_parse_range(value, 1, &range)) return 0;
    _advanced_search_apply_range(fields, &range, min_id, min_unit_id, max_id, max_unit_id);
    return 1;
}

int _advanced_search_set_number_range(advanced_search_fields *fields, const char *value, int32_t min_id,
                                      int32_t max_id)
{
    _advanced_search_range range;
    if (!_advanced_search_parse_range(value, 0, &range)) return 0;
    _advanced_search_apply_range(fields, &range, min_id, 0, max_id, 0);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Registered types

int _advanced_search_compare_type_description(const void *a, const void *b)
{
    auto *ta = static_cast<const advanced_search_type *>(a);
    auto *tb = static_cast<const advanced_search_type *>(b);
    return utf8_compare_counted(ta->description, ta->description_len, tb->description, tb->description_len);
}

int _advanced_search_compare_type_name(const void *a, const void *b)
{
    return _advanced_search_type_name_order(static_cast<const advanced_search_type *>(a),
                                            static_cast<const advanced_search_type *>(b));
}

void _advanced_search_load_types(advanced_search_fields *fields)
{
    // 1 and 2: every extension key whose class has a description.
    advanced_search_type *list = nullptr;
    int32_t count = 0;
    for (DWORD index = 0;; index++) {
        wchar_t extension[258];
        LONG result = RegEnumKeyW(HKEY_CLASSES_ROOT, index, extension, 258);
        if (result == ERROR_NO_MORE_ITEMS) break;
        if (result != ERROR_SUCCESS || extension[0] != L'.') continue;
        wchar_t class_name[261];
        if (!_advanced_search_query_default(extension, class_name, 522)) continue;
        if (!class_name[0] || class_name[0] == L'.') continue;
        wchar_t description[1025];
        if (!_advanced_search_query_default(class_name, description, sizeof(description))) continue;
        if (!description[0]) continue;
        auto *type = static_cast<advanced_search_type *>(mem_alloc(sizeof(advanced_search_type)));
        type->description = utf8_alloc_from_wchar(description);
        type->description_len = int32_t(strlen(type->description));
        type->type_name = nullptr;
        type->type_name_len = 0;
        utf8_buf sample;
        utf8_buf_init(&sample);
        utf8_buf_copy_utf8(&sample, "foo");
        utf8_buf_cat_wchar(&sample, extension);
        type->sample_name = utf8_alloc(sample.buf);
        utf8_buf_kill(&sample);
        type->icon_index = os_file_icon_index;
        type->next = list;
        list = type;
        count++;
    }
    void **items = static_cast<void **>(mem_alloc(sizeof(void *) * uint64_t(count ? count : 1)));
    int32_t n = 0;
    for (advanced_search_type *type = list; type; type = type->next) items[n++] = type;

    // 3 and 4: one shell query per description.
    sort_multithreaded(items, count, _advanced_search_compare_type_description);
    for (int32_t i = 0; i < count; i++) {
        auto *type = static_cast<advanced_search_type *>(items[i]);
        if (i && !_advanced_search_compare_type_description(items[i - 1], type)) continue;
        SHFILEINFOW info = {};
        if (!os_shell_get_file_info(type->sample_name, FILE_ATTRIBUTE_NORMAL, &info, sizeof(info),
                                    SHGFI_USEFILEATTRIBUTES | SHGFI_TYPENAME | SHGFI_SYSICONINDEX |
                                        SHGFI_SMALLICON))
            continue;
        if (info.hIcon) DestroyIcon(info.hIcon);
        type->type_name = utf8_alloc_from_wchar(info.szTypeName);
        type->type_name_len = int32_t(strlen(type->type_name));
        type->icon_index = info.iIcon;
    }

    // 5 and 6: by type name, each name once, none empty.
    sort_multithreaded(items, count, _advanced_search_compare_type_name);
    for (int32_t i = 0; i < count; i++) {
        auto *type = static_cast<advanced_search_type *>(items[i]);
        if (!type->type_name_len) continue;
        if (i && !_advanced_search_compare_type_name(items[i - 1], type)) continue;
        _advanced_search_add_type_item(fields, type->type_name, type->icon_index);
    }

    // 7.
    while (list) {
        advanced_search_type *next = list->next;
        mem_free(list->description);
        mem_free(list->type_name);
        mem_free(list->sample_name);
        mem_free(list);
        list = next;
    }
    mem_free(items);
    fields->types_loaded = 1;
}
