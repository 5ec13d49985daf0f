#include "base/wchar_buf.h"

#include <windows.h>

#include <cstring>

#include "base/mem.h"
#include "base/parse.h"
#include "base/utf8_buf_internal.h"

namespace {

// ---------------------------------------------------------------------------------------------
// UTF-16 to UTF-8. Every encoder and length function runs this one loop (out null measures).

template <bool Counted> int32_t _wchar_encode(char *out, const wchar_t *text, int32_t count)
{
    int32_t n = 0;
    int32_t i = 0;
    for (;;) {
        if constexpr (Counted) {
            if (i >= count) {
                break;
            }
        }
        uint32_t v = uint16_t(text[i]);
        if constexpr (!Counted) {
            if (!v) {
                break;
            }
        }
        i++;
        if (v >= 0xD800 && v <= 0xDBFF && (!Counted || i < count)) {
            uint32_t low = uint16_t(text[i]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
                i++;
            }
        }
        // A lone surrogate is encoded like any other unit, as three bytes.
        if (v < 0x80) {
            if (out) {
                out[n] = char(v);
            }
            n++;
        } else if (v < 0x800) {
            if (out) {
                out[n] = char(0xC0 | (v >> 6));
                out[n + 1] = char(0x80 | (v & 0x3F));
            }
            n += 2;
        } else if (v < 0x10000) {
            if (out) {
                out[n] = char(0xE0 | (v >> 12));
                out[n + 1] = char(0x80 | ((v >> 6) & 0x3F));
                out[n + 2] = char(0x80 | (v & 0x3F));
            }
            n += 3;
        } else {
            if (out) {
                out[n] = char(0xF0 | (v >> 18));
                out[n + 1] = char(0x80 | ((v >> 12) & 0x3F));
                out[n + 2] = char(0x80 | ((v >> 6) & 0x3F));
                out[n + 3] = char(0x80 | (v & 0x3F));
            }
            n += 4;
        }
    }
    return n;
}

// Bytes of a UTF-16 list of NUL-terminated strings ended by an empty one, each string's NUL
// counted; out null measures. Writes the final NUL too.
int32_t _wchar_multi_encode(char *out, const wchar_t *list)
{
    int32_t n = 0;
    while (*list) {
        int32_t units = wchar_length(list);
        n += _wchar_encode<true>(out ? out + n : nullptr, list, units);
        if (out) {
            out[n] = 0;
        }
        n++;
        list += units + 1;
    }
    if (out) {
        out[n] = 0;
    }
    return n;
}

// Sets the content to n units produced by write(out); the setter rule sizes the storage with room
// for `extra` units beyond the text (the NUL and, for the double-NUL form, one more).
template <typename Write> int32_t _wchar_buf_set(wchar_buf *b, int32_t n, int32_t extra, Write write)
{
    wchar_t *out = wchar_buf_grow_no_copy(b, n + extra);
    write(out);
    out[n] = 0;
    b->len = n;
    return n;
}

// Paths of this many units or more only reach the file system through the long-path form.
constexpr int32_t _long_path_units = 260;

// A long path keeps its exact form behind the prefix only when it is already absolute and
// normal: "X:\" or "\\server\share" at the start, '\' separators only, no empty, "." or ".." segment
// (one trailing separator aside). The index holds such paths to names that end in '.' or ' ':
// normalising them would drop those characters (and turn device names into device paths), naming
// another file.
bool _path_is_literal(const char *path, int32_t count)
{
    bool drive = count >= 3 && path[1] == ':' && path[2] == '\\';
    bool unc = count >= 2 && path[0] == '\\' && path[1] == '\\';
    if (!drive && !unc) {
        return false;
    }
    int32_t start = 0;
    for (int32_t i = 0; i <= count; i++) {
        if (i < count && path[i] == '/') {
            return false;
        }
        if (i == count || path[i] == '\\') {
            int32_t len = i - start;
            // An empty segment (a doubled separator; the two leading ones of a UNC path aside) would
            // reach the system literally and name no file: the system collapses it first.
            if (len == 0 && !(unc && i < 2) && !(i == count && i > 3)) {
                return false;
            }
            if ((len == 1 || len == 2) && path[start] == '.' && path[start + len - 1] == '.') {
                return false;
            }
            start = i + 1;
        }
    }
    return true;
}

// Any other long path ('/' separators, "." or ".." segments, relative) is made absolute and
// normal by the system first, then prefixed: the long-path form takes names literally. -1 when
// the system cannot.
int32_t _wchar_buf_copy_full_path(wchar_buf *b, const char *path, int32_t count)
{
    wchar_buf in, full;
    wchar_buf_init(&in);
    wchar_buf_init(&full);
    wchar_buf_copy_utf8_counted(&in, path, count);
    DWORD room = DWORD(full.size);
    DWORD n;
    for (;;) {
        n = GetFullPathNameW(in.buf, room, full.buf, nullptr);
        if (n < room || n > 0x40000000) {
            break;
        }
        wchar_buf_grow_no_copy(&full, int32_t(n));
        room = DWORD(full.size);
    }
    int32_t len = -1;
    if (n > 0 && n < room) {
        const wchar_t *p = full.buf;
        bool device =
            n >= 4 && p[0] == L'\\' && p[1] == L'\\' && (p[2] == L'?' || p[2] == L'.') && p[3] == L'\\';
        bool unc = !device && n >= 2 && p[0] == L'\\' && p[1] == L'\\';
        const wchar_t *head = device ? L"" : unc ? L"\\\\?\\UNC" : L"\\\\?\\";
        int32_t head_len = device ? 0 : unc ? 7 : 4;
        int32_t skip = unc ? 1 : 0;
        len = head_len + int32_t(n) - skip;
        wchar_t *out = wchar_buf_grow_no_copy(b, len + 1);
        mem_copy(out, head, uint64_t(head_len) * sizeof(wchar_t));
        mem_copy(out + head_len, p + skip, uint64_t(int32_t(n) - skip) * sizeof(wchar_t));
        out[len] = 0;
        b->len = len;
    }
    wchar_buf_kill(&full);
    wchar_buf_kill(&in);
    return len;
}

// The path rule for a counted UTF-8 path.
int32_t _wchar_buf_copy_path(wchar_buf *b, const char *path, int32_t count)
{
    int32_t n = utf8_wchar_length_counted(path, count);
    // "\\?\" and device paths ("\\.\") go to the system as they are.
    bool prefixed = count >= 4 && path[0] == '\\' && path[1] == '\\' && (path[2] == '?' || path[2] == '.') &&
                    path[3] == '\\';
    if (n >= _long_path_units && !prefixed && !_path_is_literal(path, count)) {
        int32_t len = _wchar_buf_copy_full_path(b, path, count);
        if (len >= 0) {
            return len;
        }
    }
    // A short path takes the prefix only for a name ending in '.' or ' ', and only when it is
    // literal: the prefix would pass a relative or unnormalised path to the system unresolved.
    bool whole = n >= _long_path_units ||
                 (path_has_stripped_name_counted(path, count) && _path_is_literal(path, count));
    if (!whole || prefixed) {
        // Room for the '\' that a bare drive gets.
        wchar_t *out = wchar_buf_grow_no_copy(b, n + 2);
        utf8_to_wchar_counted(out, path, count);
        if (n == 2 && out[1] == L':') {
            out[n++] = L'\\';
        }
        out[n] = 0;
        b->len = n;
        return n;
    }
    if (count >= 2 && path[0] == '\\' && path[1] == '\\') {
        // "\\server\share\..." becomes "\\?\UNC\server\share\...": a "\\?\" put in front of the
        // two backslashes would name no file at all.
        static const wchar_t unc[] = L"\\\\?\\UNC";
        int32_t len = n + 6;
        wchar_t *out = wchar_buf_grow_no_copy(b, len + 1);
        mem_copy(out, unc, 7 * sizeof(wchar_t));
        utf8_to_wchar_counted(out + 7, path + 1, count - 1);
        out[len] = 0;
        b->len = len;
        return len;
    }
    int32_t len = n + 4;
    wchar_t *out = wchar_buf_grow_no_copy(b, len + 1);
    out[0] = L'\\';
    out[1] = L'\\';
    out[2] = L'?';
    out[3] = L'\\';
    utf8_to_wchar_counted(out + 4, path, count);
    out[len] = 0;
    b->len = len;
    return len;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Life and storage

void utf8_buf_init(wchar_buf *b)
{
    // An empty text, so that a buffer appended to before any setter starts from nothing
    // rather than from whatever length the stack held.
    b->len = 0;
    b->stack_buf[0] = 0;
    b->buf = b->stack_buf;
    b->size = UTF8_BUF_STACK_SIZE;
}

void utf8_buf_kill(wchar_buf *b)
{
    if (b->size > UTF8_BUF_STACK_SIZE) {
        mem_free(b->buf);
    }
}

wchar_t *wchar_buf_empty(wchar_buf *b)
{
    if (b->size <= 0) {
        b->buf = b->stack_buf;
        b->size = UTF8_BUF_STACK_SIZE;
    }
    b->buf[0] = 0;
    b->len = 0;
    return b->buf;
}

wchar_t *wchar_buf_grow_no_copy(wchar_buf *b, int32_t n)
{
    int64_t need = n;
    if (b->size > 0 && b->size >= need) {
        return b->buf;
    }
    int32_t size = _utf8_buf_setter_size(need);
    if (size < need) {
        _utf8_buf_too_long(need * int64_t(sizeof(wchar_t)));
    }
    if (b->size > UTF8_BUF_STACK_SIZE) {
        mem_free(b->buf);
    }
    if (size <= UTF8_BUF_STACK_SIZE) {
        b->buf = b->stack_buf;
    } else {
        b->buf = static_cast<wchar_t *>(mem_alloc(uint64_t(size) * sizeof(wchar_t)));
    }
    b->size = size;
    return b->buf;
}

// ---------------------------------------------------------------------------------------------
// Setters

int32_t wchar_buf_copy_utf8(wchar_buf *b, const char *text)
{
    return wchar_buf_copy_utf8_counted(b, text, (int32_t)strlen(text));
}

int32_t wchar_buf_copy_utf8_counted(wchar_buf *b, const char *text, int32_t count)
{
    int32_t n = utf8_wchar_length_counted(text, count);
    return _wchar_buf_set(b, n, 1, [&](wchar_t *out) { utf8_to_wchar_counted(out, text, count); });
}

int32_t wchar_buf_copy_utf8_counted_no_tabs(wchar_buf *b, const char *text, int32_t count)
{
    int32_t n = utf8_wchar_length_counted_no_tabs(text, count);
    return _wchar_buf_set(b, n, 1, [&](wchar_t *out) { utf8_to_wchar_counted_no_tabs(out, text, count); });
}

int32_t wchar_buf_copy_ansi(wchar_buf *b, const char *ansi)
{
    int units = MultiByteToWideChar(CP_ACP, 0, ansi, -1, nullptr, 0);
    if (units <= 0) {
        wchar_buf_empty(b);
        return 0;
    }
    // The system's count includes the NUL.
    wchar_t *out = wchar_buf_grow_no_copy(b, units);
    int written = MultiByteToWideChar(CP_ACP, 0, ansi, -1, out, units);
    if (written <= 0) {
        wchar_buf_empty(b);
        return 0;
    }
    b->len = written - 1;
    out[b->len] = 0;
    return b->len;
}

int32_t wchar_buf_copy_ansi_counted(wchar_buf *b, const char *ansi, int32_t count)
{
    int units = count > 0 ? MultiByteToWideChar(CP_ACP, 0, ansi, count, nullptr, 0) : 0;
    if (units <= 0) {
        wchar_buf_empty(b);
        return 0;
    }
    wchar_t *out = wchar_buf_grow_no_copy(b, units + 1);
    int written = MultiByteToWideChar(CP_ACP, 0, ansi, count, out, units);
    if (written < 0) {
        written = 0;
    }
    out[written] = 0;
    b->len = written;
    return written;
}

int32_t wchar_buf_copy_utf8_double_nul(wchar_buf *b, const char *text)
{
    int32_t n = utf8_wchar_length(text);
    return _wchar_buf_set(b, n, 2, [&](wchar_t *out) {
        utf8_to_wchar(out, text);
        out[n + 1] = 0;
    });
}

int32_t wchar_buf_copy_utf8_double_ampersands(wchar_buf *b, const char *text)
{
    int32_t n = utf8_to_wchar_double_ampersands(nullptr, text);
    return _wchar_buf_set(b, n, 1, [&](wchar_t *out) { utf8_to_wchar_double_ampersands(out, text); });
}

int32_t wchar_buf_copy_utf8_path(wchar_buf *b, const char *path)
{
    return _wchar_buf_copy_path(b, path, (int32_t)strlen(path));
}

int32_t wchar_buf_copy_utf8_path_counted(wchar_buf *b, const char *path, int32_t count)
{
    return _wchar_buf_copy_path(b, path, count > 0 ? count : 0);
}

int32_t wchar_buf_copy_utf8_path_add_separator(wchar_buf *b, const char *path)
{
    int32_t count = (int32_t)strlen(path);
    if (count && path_is_separator(path[count - 1])) {
        return _wchar_buf_copy_path(b, path, count);
    }
    utf8_buf with;
    utf8_buf_init(&with);
    utf8_buf_copy_counted(&with, path, count);
    utf8_buf_cat_char(&with, path_is_url(path) ? '/' : '\\');
    int32_t n = _wchar_buf_copy_path(b, with.buf, with.len);
    utf8_buf_kill(&with);
    return n;
}

int32_t wchar_buf_copy_utf8_path_strip_separator(wchar_buf *b, const char *path)
{
    int32_t n = _wchar_buf_copy_path(b, path, (int32_t)strlen(path));
    if (n > 0 && (b->buf[n - 1] == L'\\' || b->buf[n - 1] == L'/')) {
        n--;
        b->buf[n] = 0;
        b->len = n;
    }
    return n;
}

// ---------------------------------------------------------------------------------------------
// In-place edits

void wchar_buf_remove_tabs(wchar_buf *b)
{
    wchar_t *out = b->buf;
    for (int32_t i = 0; i < b->len; i++) {
        if (b->buf[i] != L'\t') {
            *out++ = b->buf[i];
        }
    }
    *out = 0;
    b->len = int32_t(out - b->buf);
}

int32_t wchar_strip_mnemonics(wchar_t *text)
{
    wchar_t *in = text;
    wchar_t *out = text;
    while (*in) {
        if (*in == L'&') {
            in++;
            if (!*in) {
                break;
            }
        }
        *out++ = *in++;
    }
    *out = 0;
    return int32_t(out - text);
}

// ---------------------------------------------------------------------------------------------
// UTF-16 to UTF-8 into caller storage

int32_t wchar_to_utf8(char *out, const wchar_t *text)
{
    int32_t n = _wchar_encode<false>(out, text, 0);
    out[n] = 0;
    return n;
}

int32_t wchar_to_utf8_counted(char *out, const wchar_t *text, int32_t count)
{
    return _wchar_encode<true>(out, text, count);
}

int32_t wchar_multi_to_utf8(char *out, const wchar_t *list)
{
    return _wchar_multi_encode(out, list);
}

int32_t wchar_utf8_length(const wchar_t *text)
{
    return _wchar_encode<false>(nullptr, text, 0);
}

int32_t wchar_utf8_length_counted(const wchar_t *text, int32_t count)
{
    return _wchar_encode<true>(nullptr, text, count);
}

int32_t wchar_multi_utf8_length(const wchar_t *list)
{
    return _wchar_multi_encode(nullptr, list);
}

// ---------------------------------------------------------------------------------------------
// UTF-16 to the ANSI code page

int32_t wchar_ansi_length_counted(const wchar_t *text, int32_t count)
{
    if (count <= 0) {
        return 0;
    }
    return WideCharToMultiByte(CP_ACP, 0, text, count, nullptr, 0, nullptr, nullptr);
}

int32_t wchar_to_ansi_counted(char *out, const wchar_t *text, int32_t count)
{
    int32_t n = wchar_ansi_length_counted(text, count);
    if (n > 0) {
        n = WideCharToMultiByte(CP_ACP, 0, text, count, out, n, nullptr, nullptr);
    }
    if (n < 0) {
        n = 0;
    }
    out[n] = 0;
    return n;
}

// ---------------------------------------------------------------------------------------------
// Small helpers

int32_t wchar_length(const wchar_t *text)
{
    const wchar_t *e = text;
    while (*e) {
        e++;
    }
    return int32_t(e - text);
}

int32_t wchar_compare(const wchar_t *a, const wchar_t *b)
{
    while (*a && *a == *b) {
        a++;
        b++;
    }
    return int32_t(uint16_t(*a)) - int32_t(uint16_t(*b));
}

int wchar_has_nul_within(const wchar_t *text, int32_t n)
{
    for (int32_t i = 0; i < n; i++) {
        if (!text[i]) {
            return 1;
        }
    }
    return 0;
}

void wchar_byte_swap(wchar_t *text, int32_t n)
{
    for (int32_t i = 0; i < n; i++) {
        uint16_t u = uint16_t(text[i]);
        text[i] = wchar_t(uint16_t((u >> 8) | (u << 8)));
    }
}
