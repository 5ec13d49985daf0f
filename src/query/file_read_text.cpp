// The text readers of whole files: raw bytes, UTF-16 and the ANSI code page. They read the file
// themselves and need nothing of Windows beyond the file calls.
#include "query/file_read.h"

#include "base/mem.h"
#include "base/paths.h"
#include "base/utf8_buf.h"
#include "base/wchar_buf.h"
#include "os/os_file.h"
#include "query/file_read_internal.h"

// Bounds the text handed to a matcher, not the file read: the converting readers load up to
// PATHS_MAX_LOAD_SIZE and apply this limit to the UTF-8 result.
uint64_t _file_read_text_limit = PATHS_MAX_LOAD_SIZE;

// On success with a non-empty file the caller owns *out and frees it with mem_try_free. Both
// outputs are cleared first, so a failure leaves null and 0.
int _file_read_bytes(const char *path, uint64_t limit, char **out, uint64_t *length)
{
    *out = nullptr;
    *length = 0;
    HANDLE h = os_file_open_read(path, 1);
    if (h == INVALID_HANDLE_VALUE) return 0;
    uint64_t size = 0;
    int ok = 0;
    // The size is tested before the allocation, so a file over the limit costs no memory. An empty
    // file is a success with a null block.
    if (os_file_get_size(h, &size) && size <= limit) {
        if (size == 0) {
            ok = 1;
        } else if (char *bytes = static_cast<char *>(mem_try_alloc(size + 1))) {
            if (os_file_read(h, bytes, size)) {
                // The NUL lies outside *length; size + 1 bytes were allocated to make room for it.
                bytes[size] = 0;
                *out = bytes;
                *length = size;
                ok = 1;
            } else {
                mem_try_free(bytes);
            }
        }
    }
    CloseHandle(h);
    return ok;
}

// The length is narrowed to int32_t here, so a caller must already have held it to the text limit.
int _file_read_match(db_query_match_function match, const char *text, uint64_t length, const char *pattern,
                     int32_t pattern_length, int32_t pattern_slack)
{
    return match(length ? text : nullptr, static_cast<int32_t>(length), pattern, pattern_length,
                 pattern_slack);
}

namespace {

// Converted with the try twins: a text that would pass the bound or cannot be allocated is unreadable.
int _match_converted(utf8_buf *text, int converted, db_query_match_function match, const char *pattern,
                     int32_t pattern_length, int32_t pattern_slack)
{
    const int result = converted ? _file_read_match(match, text->buf, uint64_t(text->len), pattern,
                                                    pattern_length, pattern_slack)
                                 : 0;
    // Released after the match, because the matcher reads text->buf directly, and also when the
    // conversion failed.
    utf8_buf_kill(text);
    return result;
}

}  // namespace

int file_read_whole(const char *path, db_query_match_function match, const char *pattern,
                    int32_t pattern_length, int32_t pattern_slack)
{
    char *bytes;
    uint64_t length;
    if (!_file_read_bytes(path, _file_read_text_limit, &bytes, &length)) return 0;
    const int result = _file_read_match(match, bytes, length, pattern, pattern_length, pattern_slack);
    mem_try_free(bytes);
    return result;
}

// Swaps in place in the loaded block, converts to UTF-8, then matches.
int file_read_utf16(const char *path, int swap, db_query_match_function match, const char *pattern,
                    int32_t pattern_length, int32_t pattern_slack)
{
    char *bytes;
    uint64_t length;
    if (!_file_read_bytes(path, PATHS_MAX_LOAD_SIZE, &bytes, &length)) return 0;
    // The bound on what is read keeps the unit count within the 32-bit helpers.
    const uint64_t count = length / 2;
    // An odd last byte belongs to no unit and is ignored: 7 bytes give 3 units.
    wchar_t *units = reinterpret_cast<wchar_t *>(bytes);
    if (swap) wchar_byte_swap(units, static_cast<int32_t>(count));
    utf8_buf text;
    utf8_buf_init(&text);
    const int converted = utf8_buf_try_copy_wchar_counted(&text, units, count, _file_read_text_limit);
    // The raw bytes go before the match, so file and converted text are not both held while the
    // matcher runs.
    mem_try_free(bytes);
    return _match_converted(&text, converted, match, pattern, pattern_length, pattern_slack);
}

// Same path as file_read_utf16 without the unit step: load, convert under the text limit, free the
// raw bytes, match.
int file_read_ansi(const char *path, db_query_match_function match, const char *pattern,
                   int32_t pattern_length, int32_t pattern_slack)
{
    char *bytes;
    uint64_t length;
    if (!_file_read_bytes(path, PATHS_MAX_LOAD_SIZE, &bytes, &length)) return 0;
    utf8_buf text;
    utf8_buf_init(&text);
    const int converted = utf8_buf_try_copy_ansi_counted(&text, bytes, length, _file_read_text_limit);
    mem_try_free(bytes);
    return _match_converted(&text, converted, match, pattern, pattern_length, pattern_slack);
}
