// winsock2.h must come before windows.h, which os_file.h brings in.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "base/parse.h"

#include <algorithm>
#include <cstring>

#include "base/compare.h"
#include "base/fold.h"
#include "base/list_item.h"
#include "base/mem.h"
#include "base/utf8_buf.h"
#include "base/wchar_buf.h"
#include "os/os_file.h"

namespace {

inline bool _is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Two decimal digits at p, or -1.
int _two_digits(const char *p)
{
    if (!_is_digit(p[0]) || !_is_digit(p[1])) return -1;
    return (p[0] - '0') * 10 + (p[1] - '0');
}

uint64_t _filetime_value(const FILETIME &ft)
{
    return (uint64_t)ft.dwHighDateTime << 32 | ft.dwLowDateTime;
}

// The fields as UTC; 0 when they are no valid date.
uint64_t _utc_filetime(const SYSTEMTIME *st)
{
    FILETIME ft;
    if (!SystemTimeToFileTime(st, &ft)) return 0;
    return _filetime_value(ft);
}

}  // namespace

namespace {

// The caller's value is written only with fits; none means no digit stood at the start.
enum class _number { none, fits, too_large };

// Decimal digits into a value no larger than max.
_number _parse_decimal(const char *p, uint64_t max, uint64_t *value)
{
    if (!_is_digit(*p)) return _number::none;
    uint64_t v = 0;
    for (; _is_digit(*p); p++) {
        uint64_t digit = (uint64_t)(*p - '0');
        // Tests before multiplying, so v * 10 + digit cannot wrap. With max 4294967295 and v
        // 429496729, digit 5 passes (4294967290 / 10 is 429496729) and digit 6 does not (the
        // quotient is 429496728). max must be at least 9, or max - digit could wrap.
        if (v > (max - digit) / 10) return _number::too_large;
        v = v * 10 + digit;
    }
    *value = v;
    return _number::fits;
}

// parse_int's forms: hexadecimal as 32 bits, or a signed decimal within int32_t.
_number _parse_int(const char *p, int32_t *value)
{
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
        if (hex_digit_value((uint8_t)*p) < 0) return _number::none;
        uint32_t v = 0;
        for (int d; (d = hex_digit_value((uint8_t)*p)) >= 0; p++) {
            // A set top hex digit would be shifted out by the next one. Leading zeros do not
            // count, and 0xFFFFFFFF fits and becomes -1.
            if (v >> 28) return _number::too_large;
            v = v * 16 + (uint32_t)d;
        }
        *value = (int32_t)v;
        return _number::fits;
    }
    bool negative = *p == '-';
    if (negative) p++;
    uint64_t v = 0;
    // The negative side reaches one further, so -2147483648 fits. Negating in 64 bits unsigned and
    // keeping the low 32 avoids signed overflow there.
    _number n = _parse_decimal(p, negative ? 2147483648ull : 2147483647ull, &v);
    if (n == _number::fits) *value = negative ? (int32_t)(0 - v) : (int32_t)v;
    return n;
}

}  // namespace

// Saturates instead of failing: 3000000000 gives INT32_MAX, -3000000000 INT32_MIN, and a
// hexadecimal number of more than 32 bits gives -1, all bits set. A text without a number gives 0,
// and whatever follows the digits is ignored.
int32_t parse_int(const char *text)
{
    int32_t value = 0;
    if (_parse_int(text, &value) != _number::too_large) return value;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return -1;
    return text[0] == '-' ? INT32_MIN : INT32_MAX;
}

uint64_t parse_u64(const char *text)
{
    uint64_t value = 0;
    return _parse_decimal(text, UINT64_MAX, &value) == _number::too_large ? UINT64_MAX : value;
}

uint32_t parse_u32(const char *text)
{
    uint64_t value = 0;
    return _parse_decimal(text, UINT32_MAX, &value) == _number::too_large ? UINT32_MAX : (uint32_t)value;
}

// Fails only on a number that is too large, and then leaves *value alone. A text with no digits
// counts as 0 and succeeds, so 1 does not prove that a number was there.
int parse_int_checked(const char *text, int32_t *value)
{
    int32_t v = 0;
    if (_parse_int(text, &v) == _number::too_large) return 0;
    *value = v;
    return 1;
}

int parse_u64_checked(const char *text, uint64_t *value)
{
    uint64_t v = 0;
    if (_parse_decimal(text, UINT64_MAX, &v) == _number::too_large) return 0;
    *value = v;
    return 1;
}

int parse_u32_checked(const char *text, uint32_t *value)
{
    uint64_t v = 0;
    if (_parse_decimal(text, UINT32_MAX, &v) == _number::too_large) return 0;
    *value = (uint32_t)v;
    return 1;
}

// Moves the cursor past the digits; with none it stays put and the result is 0. There is no limit
// check: unlike parse_u64, the value wraps modulo 2 to the 64th.
uint64_t advanced_search_parse_decimal(const char **cursor)
{
    uint64_t value = 0;
    const char *p = *cursor;
    for (; _is_digit(*p); p++) value = value * 10 + (uint64_t)(*p - '0');
    *cursor = p;
    return value;
}

int hex_digit_value(int c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

char hex_digit_upper(int value)
{
    return (char)(value < 10 ? '0' + value : 'A' + value - 10);
}

const char *utf8_list_next_int(const char *cursor, int32_t *value, int32_t default_value)
{
    utf8_buf item;
    utf8_buf_init(&item);
    const char *next = utf8_buf_next_list_item(&item, cursor);
    *value = next && item.len ? parse_int(item.buf) : default_value;
    utf8_buf_kill(&item);
    return next;
}

// The character after the leading digits picks the form: '-' or T starts the date branch, anything
// else makes the text a plain FILETIME number. So 20240131 is a number, while 20240131T10 and
// 2024-01-31 are dates.
uint64_t parse_filetime(const char *text)
{
    const char *p = text;
    while (_is_digit(*p)) p++;
    if (*p != '-' && *p != 'T' && *p != 't') {
        // A plain number too large for a FILETIME is no date either.
        uint64_t number = 0;
        _parse_decimal(text, UINT64_MAX, &number);
        return number;
    }

    // An ISO 8601 date from the start of the text.
    SYSTEMTIME st;
    memset(&st, 0, sizeof(st));
    p = text;
    if (_is_digit(p[0]) && _is_digit(p[1]) && _is_digit(p[2]) && _is_digit(p[3])) {
        st.wYear = (WORD)((p[0] - '0') * 1000 + (p[1] - '0') * 100 + (p[2] - '0') * 10 + (p[3] - '0'));
        p += 4;
    } else {
        return os_local_time_to_filetime(&st);
    }
    // The dashes are optional, as are the colons further down, so 20240131T101500 reads like
    // 2024-01-31T10:15:00.
    if (*p == '-') p++;
    int v = _two_digits(p);
    if (v < 0) return os_local_time_to_filetime(&st);
    st.wMonth = (WORD)v;
    p += 2;
    if (*p == '-') p++;
    v = _two_digits(p);
    if (v < 0) return os_local_time_to_filetime(&st);
    st.wDay = (WORD)v;
    p += 2;
    if (*p != 'T' && *p != 't') return os_local_time_to_filetime(&st);
    p++;

    // The time: each part two digits, reading stops at the first part that is not.
    uint64_t fraction = 0;
    if ((v = _two_digits(p)) >= 0) {
        st.wHour = (WORD)v;
        p += 2;
        if (*p == ':') p++;
        if ((v = _two_digits(p)) >= 0) {
            st.wMinute = (WORD)v;
            p += 2;
            if (*p == ':') p++;
            if ((v = _two_digits(p)) >= 0) {
                st.wSecond = (WORD)v;
                p += 2;
                if (*p == '.') {
                    p++;
                    // Tenths of a second in 100 ns units, then each digit a tenth of the last;
                    // digits past the seventh add nothing.
                    uint64_t weight = 1000000;
                    for (; _is_digit(*p); p++) {
                        // .25 gives 2 * 1000000 + 5 * 100000 = 2500000 units, a quarter of a
                        // second.
                        fraction += (uint64_t)(*p - '0') * weight;
                        weight /= 10;
                    }
                }
            }
        }
    }

    if (*p == 'Z' || *p == 'z') {
        uint64_t ft = _utc_filetime(&st);
        return ft ? ft + fraction : 0;
    }
    if (*p == '+' || *p == '-') {
        bool plus = *p == '+';
        p++;
        int64_t minutes = 0;
        if ((v = _two_digits(p)) >= 0) {
            // +05, +0530 and +05:30 are all taken; a sign with no two digits after it counts as
            // offset 0.
            minutes = v * 60;
            p += 2;
            if (*p == ':') p++;
            if ((v = _two_digits(p)) >= 0) minutes += v;
        }
        uint64_t ft = _utc_filetime(&st);
        if (!ft) return 0;
        // 600000000 units of 100 ns make a minute. A time marked +05:30 is 330 minutes ahead of
        // UTC, so its offset is subtracted to get UTC; a minus sign adds it.
        uint64_t offset = (uint64_t)minutes * 600000000ull;
        return (plus ? ft - offset : ft + offset) + fraction;
    }
    // Local time. A date that does not exist stays 0 rather than becoming the fraction alone.
    uint64_t ft = os_local_time_to_filetime(&st);
    return ft ? ft + fraction : 0;
}

// Letters without an entry stand for themselves, which is how an escaped quote or backslash comes
// back. Undoes what escape_char produces.
int unescape_char(int letter)
{
    switch (letter) {
    case '0': return 0;
    case 'a': return 7;
    case 'b': return 8;
    case 'f': return 12;
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    case 'v': return 11;
    default: return letter;
    }
}

// Returns the letter to put after a backslash, or 0 when the character is written as it is. A new
// entry needs its counterpart in unescape_char, or the text would not read back the same.
int escape_char(int c)
{
    switch (c) {
    case 7: return 'a';
    case 8: return 'b';
    case 9: return 't';
    case 10: return 'n';
    case 11: return 'v';
    case 12: return 'f';
    case 13: return 'r';
    case '"': return '"';
    case '\\': return '\\';
    default: return 0;
    }
}

// Letters come out in the table's order, so 0x21 gives RA; bits without an entry are left out. out
// needs 15 bytes: 14 letters and the terminator.
void file_attributes_to_letters(char *out, uint32_t attributes)
{
    static const struct {
        uint32_t bit;
        char letter;
    } letters[] = {
        {0x1, 'R'},   {0x2, 'H'},   {0x4, 'S'},   {0x10, 'D'},  {0x20, 'A'},   {0x40, 'V'},   {0x80, 'N'},
        {0x100, 'T'}, {0x200, 'P'}, {0x400, 'L'}, {0x800, 'C'}, {0x1000, 'O'}, {0x2000, 'I'}, {0x4000, 'E'},
    };
    for (const auto &l : letters)
        if (attributes & l.bit) *out++ = l.letter;
    *out = 0;
}

const char *utf8_skip_blanks(const char *text)
{
    while (utf8_is_blank(*text)) text++;
    return text;
}

int utf8_consume_prefix(const char **cursor, const char *literal)
{
    size_t n = strlen(literal);
    if (strncmp(*cursor, literal, n) != 0) return 0;
    *cursor += n;
    return 1;
}

int utf8_peek_prefix(const char **cursor, const char *literal)
{
    return strncmp(*cursor, literal, strlen(literal)) == 0;
}

// Only the text is lowered, so the literal must be given in lower case to match.
int utf8_consume_prefix_ascii_nocase(const char **cursor, const char *literal)
{
    const uint8_t *t = (const uint8_t *)*cursor;
    const uint8_t *l = (const uint8_t *)literal;
    for (; *l; t++, l++)
        if (ascii_lower_table[*t] != *l) return 0;
    *cursor = (const char *)t;
    return 1;
}

int utf8_has_prefix(const char *text, const char *literal)
{
    return strncmp(text, literal, strlen(literal)) == 0;
}

const char *utf8_skip_bom(const char *text)
{
    if ((uint8_t)text[0] == 0xEF && (uint8_t)text[1] == 0xBB && (uint8_t)text[2] == 0xBF) return text + 3;
    return text;
}

void utf8_cut_at_tab(char *text)
{
    char *tab = strchr(text, '\t');
    if (tab) *tab = 0;
}

int utf8_has_nul_within(const char *bytes, int32_t count)
{
    if (count <= 0) return 0;
    return memchr(bytes, 0, (size_t)count) != nullptr;
}

// Serves a measuring pass and a writing pass with the same calls. Measuring from a null cursor
// turns the pointer into a count: "abc" gives 3 and one utf8_emit_char after it 4. The terminator
// is written but not counted, so the next piece overwrites it.
char *utf8_emit_str(int write, char *cursor, const char *string)
{
    size_t n = strlen(string);
    if (write && cursor) {
        memcpy(cursor, string, n + 1);
        return cursor + n;
    }
    return (char *)((uintptr_t)cursor + n);
}

char *utf8_emit_char(int write, char *cursor, char c)
{
    if (write && cursor) *cursor = c;
    return (char *)((uintptr_t)cursor + 1);
}

char *utf8_copy_end(char *out, const char *string)
{
    size_t n = strlen(string);
    if (!out) return (char *)(uintptr_t)n;
    memcpy(out, string, n + 1);
    return out + n;
}

const char *path_get_name(const char *path)
{
    const char *name = path;
    for (const char *p = path; *p; p++)
        if (path_is_separator(*p)) name = p + 1;
    return name;
}

char *path_get_name_mutable(char *path)
{
    return (char *)path_get_name(path);
}

int32_t path_get_parent_length(const char *path)
{
    int32_t last = 0;
    for (int32_t i = 0; path[i]; i++)
        if (path_is_separator(path[i])) last = i;
    return last;
}

void path_split(const char *path, const char **folder, int32_t *folder_len, const char **name,
                int32_t *name_len)
{
    path_split_counted(path, (int32_t)strlen(path), folder, folder_len, name, name_len);
}

// Searches back from the end, so the last separator divides. C:\a\b.txt has length 10 and that
// separator at 4: folder_len is 4 and name_len 5. The results point into path, and each out
// pointer may be null. Without a separator the folder is null, while \a gives a non-null one of
// length 0.
void path_split_counted(const char *path, int32_t len, const char **folder, int32_t *folder_len,
                        const char **name, int32_t *name_len)
{
    int32_t sep = len - 1;
    while (sep >= 0 && !path_is_separator(path[sep])) sep--;
    if (sep >= 0) {
        if (folder) *folder = path;
        if (folder_len) *folder_len = sep;
        if (name) *name = path + sep + 1;
        if (name_len) *name_len = len - sep - 1;
    } else {
        if (folder) *folder = nullptr;
        if (folder_len) *folder_len = 0;
        if (name) *name = path;
        if (name_len) *name_len = len;
    }
}

// A separator forgets the dots before it, so a.b\c has no extension; the result is then an empty
// string, not null.
const char *path_get_dot_extension(const char *path)
{
    const char *dot = nullptr;
    for (const char *p = path; *p; p++) {
        if (*p == '.')
            dot = p;
        else if (path_is_separator(*p))
            dot = nullptr;
    }
    return dot ? dot : "";
}

const char *path_get_extension(const char *path)
{
    const char *dot = path_get_dot_extension(path);
    return *dot ? dot + 1 : dot;
}

// Looks for no separators, so name should be a bare file name. A result inside name runs on to
// wherever that text ends, not to len.
const char *path_get_extension_counted(const char *name, int32_t len)
{
    for (int32_t i = len - 1; i >= 0; i--)
        if (name[i] == '.') return name + i + 1;
    return "";
}

const char *path_find_extension_counted(const char *name, int32_t len, int32_t *ext_len)
{
    for (int32_t i = len - 1; i >= 0; i--) {
        if (name[i] == '.') {
            *ext_len = len - i - 1;
            return name + i + 1;
        }
    }
    *ext_len = 0;
    return nullptr;
}

int path_has_trailing_separator(const char *path)
{
    size_t n = strlen(path);
    return n > 0 && path_is_separator(path[n - 1]);
}

int path_has_trailing_separator_counted(const char *path, int32_t position)
{
    return position != 0 && path_is_separator(path[position - 1]);
}

int path_is_drive_only(const char *path)
{
    return path[0] && path[1] == ':' && path[2] == 0;
}

int path_has_scheme_or_drive(const char *path)
{
    for (const char *p = path; *p; p++) {
        if (*p == ':') return 1;
        if (path_is_separator(*p)) return 0;
    }
    return 0;
}

int path_is_url(const char *path)
{
    const char *colon = strchr(path, ':');
    return colon && colon[1] == '/' && colon[2] == '/';
}

int path_is_url_counted(const char *path, int32_t len)
{
    for (int32_t i = 0; i < len; i++)
        if (path[i] == ':') return i + 2 < len && path[i + 1] == '/' && path[i + 2] == '/';
    return 0;
}

int32_t path_root_length(const char *path)
{
    if (path[0] && path[1] == ':') return 2;
    if (path[0] == '\\' && path[1] == '\\') {
        const char *p = path + 2;
        while (*p && *p != '\\') p++;
        if (*p == '\\') {
            p++;
            while (*p && *p != '\\') p++;
        }
        return (int32_t)(p - path);
    }
    const char *colon = strchr(path, ':');
    if (colon) {
        const char *p = colon + 1;
        if (p[0] == '/' && p[1] == '/') p += 2;
        while (*p && *p != '/') p++;
        return (int32_t)(p - path);
    }
    return 0;
}

// Looks for a name that ends in a dot or blank, which Windows drops from ordinary paths; a\b.\c
// has one. The steps . and .. are exempt, but three dots are not.
int path_has_stripped_name_counted(const char *path, int32_t len)
{
    int32_t start = 0;
    for (int32_t i = 0; i <= len; i++) {
        if (i < len && !path_is_separator(path[i])) continue;
        int32_t n = i - start;
        bool step = (n == 1 || n == 2) && path[start] == '.' && path[i - 1] == '.';
        if (n > 0 && !step && (path[i - 1] == '.' || path[i - 1] == ' ')) return 1;
        start = i + 1;
    }
    return 0;
}

int path_has_stripped_name(const char *path)
{
    return path_has_stripped_name_counted(path, (int32_t)strlen(path));
}

int32_t path_resolve_steps(char *path, int32_t len)
{
    int literal = len >= 4 && !strncmp(path, "\\\\?\\", 4);
    int32_t floor = literal ? 4 : 0;
    char letter = floor < len ? (char)(path[floor] | 0x20) : 0;
    if (len >= floor + 3 && letter >= 'a' && letter <= 'z' && path[floor + 1] == ':' &&
        path_is_separator(path[floor + 2]))
        floor += 3;
    // Where the steps climb no higher: a drive's root, or a share's ("\\\\server\\share").
    int32_t root = literal ? -1 : floor ? floor : -1;
    if (!literal && !floor && len >= 2 && path_is_separator(path[0]) && path_is_separator(path[1])) {
        root = 2;
        // Steps over the server name, then over one separator and the share name; a path that ends
        // early leaves root at len.
        for (int names = 0; names < 2 && root < len; names++) {
            if (names) root++;
            while (root < len && !path_is_separator(path[root])) root++;
        }
    }
    if (root < 0) {
        int32_t end = len;
        while (end > floor && path_is_separator(path[end - 1])) end--;
        return end ? end : len;
    }
    // Each name with the separators before it, rewritten in place: the output never runs ahead.
    int32_t w = root;
    for (int32_t r = root; r < len;) {
        int32_t run = r;
        while (r < len && path_is_separator(path[r])) r++;
        int32_t name = r;
        while (r < len && !path_is_separator(path[r])) r++;
        int32_t n = r - name;
        if (!n || (n == 1 && path[name] == '.')) continue;
        // Drops the last name written, then the separators before it. Both loops stop at root, so
        // surplus .. steps climb no higher.
        if (n == 2 && path[name] == '.' && path[name + 1] == '.') {
            while (w > root && !path_is_separator(path[w - 1])) w--;
            while (w > root && path_is_separator(path[w - 1])) w--;
            continue;
        }
        memmove(path + w, path + run, (size_t)(r - run));
        w += r - run;
    }
    return w;
}

// Sorts indices and leaves outer_paths as it is. path_find_outer needs this order for its binary
// search. Equal paths may land in any order, as std::sort is not stable.
void path_sort_outer(const char *const *outer_paths, int32_t *order, int32_t count)
{
    std::sort(order, order + count, [outer_paths](int32_t a, int32_t b) {
        return utf8_compare_nocase(outer_paths[a], outer_paths[b]) < 0;
    });
}

// Tries the prefixes of path from the longest down, so the nearest outer path wins. With C:\a\b
// and equal set these are C:\a\b, C:\a and C:. To match a shorter prefix, an outer path has to be
// stored without a trailing separator. Returns an index into outer_paths, not a position in order,
// or -1.
int32_t path_find_outer(const char *path, const char *const *outer_paths, const int32_t *order, int32_t count,
                        int equal, int32_t self, path_outer_accept accept, void *context)
{
    auto meets = [outer_paths, order](int32_t j, const char *key, int32_t len) {
        const char *at = outer_paths[order[j]];
        return utf8_compare_nocase_counted(at, (int32_t)strlen(at), key, len);
    };
    int32_t path_len = (int32_t)strlen(path);
    for (int32_t len = equal ? path_len : path_len - 1; len > 0; len--) {
        // A prefix has to end where a name ends, so C:\ab does not count as inside C:\a.
        if (len < path_len && !path_is_separator(path[len])) continue;
        // The outer paths sort as the prefix does: a binary search finds the first of them.
        int32_t low = 0, high = count;
        while (low < high) {
            int32_t mid = (low + high) / 2;
            if (meets(mid, path, len) < 0)
                low = mid + 1;
            else
                high = mid;
        }
        // A path's own outer path is no other's.
        for (int32_t j = low; j < count && !meets(j, path, len); j++)
            if (order[j] != self && (!accept || accept(context, order[j], len))) return order[j];
    }
    return -1;
}

namespace {

// The name up to its first '.', its trailing blanks aside, is what the system compares with the
// device names.
bool _path_name_is_device(const char *name, int32_t len)
{
    int32_t n = 0;
    while (n < len && name[n] != '.') n++;
    while (n > 0 && name[n - 1] == ' ') n--;
    char base[5] = {};
    if (n < 3 || n > 4) return false;
    // Lower-cases letters and leaves the digits alone, since they have the 0x20 bit set already.
    for (int32_t i = 0; i < n; i++) base[i] = (char)(name[i] | 0x20);
    if (n == 3)
        return !strcmp(base, "con") || !strcmp(base, "prn") || !strcmp(base, "aux") || !strcmp(base, "nul");
    // com1 and com1.txt match, com0 does not.
    return (!strncmp(base, "com", 3) || !strncmp(base, "lpt", 3)) && base[3] >= '1' && base[3] <= '9';
}

}  // namespace

// Checks every name in the path, not just the last: C:\aux\x.txt counts. The terminator ends the
// last name, so that name is tested before the loop returns 0.
int path_names_device(const char *path)
{
    int32_t start = 0;
    for (int32_t i = 0;; i++) {
        if (path[i] && !path_is_separator(path[i])) continue;
        if (_path_name_is_device(path + start, i - start)) return 1;
        if (!path[i]) return 0;
        start = i + 1;
    }
}

char *utf8_alloc(const char *text)
{
    return utf8_alloc_counted(text, (int32_t)strlen(text));
}

char *utf8_alloc_counted(const char *text, int32_t len)
{
    char *copy = (char *)mem_alloc((uint64_t)len + 1);
    mem_copy(copy, text, (uint64_t)len);
    copy[len] = 0;
    return copy;
}

// old is freed first, so text must not point into it.
char *utf8_realloc_copy_counted(char *old, const char *text, int32_t len)
{
    if (old) mem_free(old);
    return utf8_alloc_counted(text, len);
}

char *utf8_alloc_lower_counted(const char *text, int32_t len)
{
    // Lowering can change how many bytes a character takes in UTF-8, so the result is measured
    // rather than assumed to be len.
    char *copy = (char *)mem_alloc((uint64_t)utf8_lower_length_counted(text, len) + 1);
    utf8_copy_lower_counted(copy, text, len);
    return copy;
}

char *utf8_alloc_from_wchar(const wchar_t *text)
{
    char *copy = (char *)mem_alloc((uint64_t)wchar_utf8_length(text) + 1);
    wchar_to_utf8(copy, text);
    return copy;
}

char *utf8_alloc_path_strip_separator(const char *path)
{
    int32_t len = (int32_t)strlen(path);
    if (len > 0 && path_is_separator(path[len - 1])) len--;
    return utf8_alloc_counted(path, len);
}

// Each part goes into the address in text order, which is network byte order. Missing parts stay
// 0, and so does the port.
void ipv4_parse(const char *text, sockaddr_in *out)
{
    memset(out, 0, sizeof(*out));
    out->sin_family = AF_INET;
    uint8_t *bytes = (uint8_t *)&out->sin_addr;
    const char *p = text;
    for (int i = 0; i < 4; i++) {
        uint32_t value = 0;
        for (; _is_digit(*p); p++) value = value * 10 + (uint32_t)(*p - '0');
        bytes[i] = (uint8_t)value;
        while (*p && *p != '.') p++;
        if (*p == '.') p++;
    }
}

// Groups before :: fill the address from the front and those after it from the back, while the gap
// keeps the zeros of the memset. With two groups after the ::, the slots are 8 - 2 + 0 = 6 and
// then 7, the last four bytes.
void ipv6_parse(const char *text, sockaddr_in6 *out)
{
    memset(out, 0, sizeof(*out));
    out->sin6_family = AF_INET6;
    uint16_t head[8], tail[8];
    int heads = 0, tails = 0;
    bool in_tail = false;
    const char *p = text;
    if (*p == '[') p++;
    // At most eight groups are read, which keeps head and tail in bounds and the two ends from
    // overlapping.
    while (heads + tails < 8 && *p) {
        uint32_t group = 0;
        for (int d; (d = hex_digit_value((uint8_t)*p)) >= 0; p++) group = (group * 16 + (uint32_t)d) & 0xFFFF;
        if (in_tail)
            tail[tails++] = (uint16_t)group;
        else
            head[heads++] = (uint16_t)group;
        while (*p && *p != ':') p++;
        if (*p == ':') {
            p++;
            if (*p == ':') {
                p++;
                in_tail = true;
            }
        }
    }
    uint8_t *address = out->sin6_addr.s6_addr;
    for (int i = 0; i < heads; i++) {
        address[2 * i] = (uint8_t)(head[i] >> 8);
        address[2 * i + 1] = (uint8_t)head[i];
    }
    for (int i = 0; i < tails; i++) {
        int slot = 8 - tails + i;
        address[2 * slot] = (uint8_t)(tail[i] >> 8);
        address[2 * slot + 1] = (uint8_t)tail[i];
    }
}
