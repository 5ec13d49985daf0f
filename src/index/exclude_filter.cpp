// The exclude filter's record and its place in the database file.
#include "index/exclude_filter.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/db_stream.h"
#include "base/debug.h"
#include "base/mem.h"
#include "base/utf8_buf.h"

// Regular expressions ignore case, read UTF-8 and class characters by their Unicode properties.
constexpr int EXCLUDE_REGEX_FLAGS = REG_ICASE | REG_UTF8 | REG_UCP;

namespace {

void _exclude_list_init(exclude_pattern_list *list)
{
    list->head = nullptr;
    list->tail = nullptr;
}

void _exclude_list_free(exclude_pattern_list *list)
{
    exclude_pattern *pattern = list->head;
    while (pattern) {
        exclude_pattern *next = pattern->next;
        if (pattern->regex) {
            regfree(pattern->regex);
            mem_free(pattern->regex);
        }
        mem_free(pattern);
        pattern = next;
    }
    _exclude_list_init(list);
}

}  // namespace

void exclude_filter_init(exclude_filter *filter)
{
    _exclude_list_init(&filter->exclude_folders);
    _exclude_list_init(&filter->include_only_files);
    _exclude_list_init(&filter->exclude_files);
    filter->files_need_full_path = 0;
    filter->folders_need_full_path = 0;
    filter->exclude_hidden = 0;
    filter->exclude_system = 0;
}

void exclude_filter_clear(exclude_filter *filter)
{
    _exclude_list_free(&filter->exclude_folders);
    _exclude_list_free(&filter->include_only_files);
    _exclude_list_free(&filter->exclude_files);
}

void exclude_filter_kill(exclude_filter *filter)
{
    exclude_filter_clear(filter);
}

void exclude_filter_write(db_stream *stream, const exclude_pattern_list *list)
{
    uint32_t count = 0;
    for (const exclude_pattern *p = list->head; p; p = p->next) count++;
    db_stream_write_length(stream, count);
    for (const exclude_pattern *p = list->head; p; p = p->next) {
        db_stream_write_byte(stream, static_cast<uint8_t>(p->kind));
        db_stream_write_length(stream, p->length);
        db_stream_write(stream, p->text, p->length);
    }
}

exclude_pattern_list exclude_filter_read(db_stream *stream)
{
    exclude_pattern_list list;
    _exclude_list_init(&list);
    uint32_t count = db_stream_read_length(stream);
    // Like every count of the database file, a pattern count fits a signed 32-bit value; larger
    // is damage.
    if (count > static_cast<uint32_t>(INT32_MAX)) {
        debug_color_printf(DEBUG_RED, "invalid exclude pattern count %u\n", count);
        db_stream_set_failed(stream);
        return list;
    }
    utf8_buf text;
    utf8_buf_init(&text);
    // Every pattern takes bytes of the file, and the loop ends at the first failed read: a count
    // that the file does not back allocates nothing beyond what was read.
    for (uint32_t i = 0; i < count && !db_stream_failed(stream); i++) {
        uint32_t kind = db_stream_read_byte(stream);
        if (kind == 3 || kind >= EXCLUDE_PATTERN_KIND_COUNT) {
            debug_color_printf(DEBUG_RED, "invalid exclude pattern kind %d\n", static_cast<int>(kind));
            db_stream_set_failed(stream);
            break;
        }
        db_stream_read_string(stream, &text);
        if (db_stream_failed(stream)) break;
        // The text's size comes from the file: the heap may refuse it without ending the program.
        auto *pattern = static_cast<exclude_pattern *>(
            mem_try_alloc(offsetof(exclude_pattern, text) + static_cast<uint64_t>(text.len) + 1));
        if (!pattern) {
            db_stream_set_failed(stream);
            break;
        }
        pattern->next = nullptr;
        pattern->length = static_cast<uint32_t>(text.len);
        pattern->kind = kind;
        pattern->regex = nullptr;
        memcpy(pattern->text, text.buf, static_cast<size_t>(text.len) + 1);
        if (kind == EXCLUDE_PATTERN_REGEX || kind == EXCLUDE_PATTERN_PATH_REGEX) {
            regex_t *regex = static_cast<regex_t *>(mem_alloc(sizeof(regex_t)));
            if (regcomp(regex, pattern->text, EXCLUDE_REGEX_FLAGS) == 0) {
                pattern->regex = regex;
            } else {
                mem_free(regex);
            }
        }
        if (list.tail) {
            list.tail->next = pattern;
        } else {
            list.head = pattern;
        }
        list.tail = pattern;
    }
    utf8_buf_kill(&text);
    return list;
}

namespace {

uint32_t _exclude_list_needs_full_path(const exclude_pattern_list *list)
{
    for (const exclude_pattern *p = list->head; p; p = p->next) {
        if (p->kind == EXCLUDE_PATTERN_PATH || p->kind == EXCLUDE_PATTERN_PATH_WILDCARD ||
            p->kind == EXCLUDE_PATTERN_PATH_REGEX) {
            return 1;
        }
    }
    return 0;
}

}  // namespace

void exclude_filter_update_full_path_flags(exclude_filter *filter)
{
    filter->files_need_full_path = _exclude_list_needs_full_path(&filter->include_only_files) ||
                                   _exclude_list_needs_full_path(&filter->exclude_files);
    filter->folders_need_full_path = _exclude_list_needs_full_path(&filter->exclude_folders);
}
