#include "services/advanced_search_filelist.h"

#include <cstring>

#include "base/compare.h"
#include "base/csv_reader.h"
#include "base/debug.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/paths.h"

advanced_search_filelist_limits advanced_search_filelist_limit = {ADVANCED_SEARCH_FILELIST_MAX_VALUE_BYTES};

namespace {

// A "|" inside a name would split it: the search language's character code stands in for it.
constexpr const char *_ADVANCED_SEARCH_BAR = "\"#124:\"";
constexpr int32_t _ADVANCED_SEARCH_BAR_LENGTH = 7;

// Appends to the value without ever reaching the fatal path of the string buffer: the value grows
// by doubling, stops at the bound, and an allocation the heap refuses fails the append.
int _advanced_search_value_cat(utf8_buf *out, const char *text, int32_t count)
{
    int64_t need = int64_t(out->len) + count + 1;
    if (need > advanced_search_filelist_limit.max_value_bytes) return 0;
    if (need > out->size) {
        int64_t size = out->size > 0 ? out->size : UTF8_BUF_STACK_SIZE;
        while (size < need) size *= 2;
        if (size > advanced_search_filelist_limit.max_value_bytes)
            size = advanced_search_filelist_limit.max_value_bytes;
        // The buffer's heap state is a block of `size` bytes that it owns (see utf8_buf).
        char *block = static_cast<char *>(mem_try_alloc(uint64_t(size)));
        if (!block) return 0;
        mem_copy(block, out->buf, uint64_t(out->len) + 1);
        if (out->size > UTF8_BUF_STACK_SIZE) mem_free(out->buf);
        out->buf = block;
        out->size = int32_t(size);
    }
    mem_copy(out->buf + out->len, text, uint64_t(count));
    out->len += count;
    out->buf[out->len] = 0;
    return 1;
}

// One name of the list, its bars written as their character code.
int _advanced_search_value_cat_name(utf8_buf *out, const char *name, int32_t len)
{
    const char *end = name + len;
    for (const char *p = name;;) {
        const char *bar = static_cast<const char *>(memchr(p, '|', size_t(end - p)));
        if (!bar) bar = end;
        if (!_advanced_search_value_cat(out, p, int32_t(bar - p))) return 0;
        if (bar == end) return 1;
        if (!_advanced_search_value_cat(out, _ADVANCED_SEARCH_BAR, _ADVANCED_SEARCH_BAR_LENGTH)) return 0;
        p = bar + 1;
    }
}

// Bytes that end a run of a text list.
constexpr bool _advanced_search_is_text_stop(uint8_t c)
{
    return c == 0 || c == '\r' || c == '\n' || c == '|';
}

int _advanced_search_filelist_from_text(utf8_buf *out, const char *path)
{
    char *text = utf8_alloc_from_file(path);
    if (!text) return 1;
    int ok = 1;
    // Lists saved with a byte-order mark would otherwise give a first name that never matches.
    const char *p = utf8_skip_bom(text);
    while (*p && ok) {
        const char *run = p;
        while (!_advanced_search_is_text_stop((uint8_t)*p)) p++;
        ok = _advanced_search_value_cat(out, run, int32_t(p - run));
        if (!ok || !*p) break;
        if (*p == '|') {
            ok = _advanced_search_value_cat(out, _ADVANCED_SEARCH_BAR, _ADVANCED_SEARCH_BAR_LENGTH);
            p++;
            continue;
        }
        p += (p[0] == '\r' && p[1] == '\n') ? 2 : 1;
        // A line break at the very end adds no empty name.
        if (*p) ok = _advanced_search_value_cat(out, "|", 1);
    }
    mem_free(text);
    return ok;
}

int _advanced_search_filelist_from_csv(utf8_buf *out, const char *path)
{
    csv_reader *reader = csv_reader_open(path);
    if (!reader) return 1;
    int32_t column = -1;
    int32_t index = 0;
    for (char *field; (field = csv_reader_get_field(reader)); index++)
        if (!utf8_compare_ascii_nocase_to_folded(field, "filename")) column = index;
    int ok = 1;
    if (column >= 0) {
        utf8_buf folder, name;
        utf8_buf_init(&folder);
        utf8_buf_init(&name);
        utf8_buf_copy_path_parent(&folder, path);
        int first = 1;
        while (ok && csv_reader_next_row(reader)) {
            const char *value = nullptr;
            index = 0;
            for (char *field; (field = csv_reader_get_field(reader)); index++)
                if (index == column) value = field;
            // A short row has no name; an empty field names no file (joined to the folder it
            // would list the folder itself).
            if (!value || !*value) continue;
            utf8_buf_path_resolve_list_name(&name, value, folder.buf);
            if (!first) ok = _advanced_search_value_cat(out, "|", 1);
            if (ok) ok = _advanced_search_value_cat_name(out, name.buf, name.len);
            first = 0;
        }
        utf8_buf_kill(&name);
        utf8_buf_kill(&folder);
    }
    csv_reader_close(reader);
    return ok;
}

}  // namespace

int advanced_search_filelist_from_file(utf8_buf *out, const char *path)
{
    utf8_buf_empty(out);
    const char *extension = path_get_extension(path);
    int ok = !utf8_compare_ascii_nocase_to_folded(extension, "cfl") ||
                     !utf8_compare_ascii_nocase_to_folded(extension, "csv")
                 ? _advanced_search_filelist_from_csv(out, path)
                 : _advanced_search_filelist_from_text(out, path);
    if (!ok) {
        // Past the bound, or the heap refused: no value at all rather than a cut list.
        utf8_buf_kill(out);
        utf8_buf_init(out);
        utf8_buf_empty(out);
        debug_printf("filelist: %s is too large\n", path);
        return 0;
    }
    return out->len > 0;
}
