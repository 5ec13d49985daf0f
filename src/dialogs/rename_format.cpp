// The rename format language: an old format reads each old name into up to ten captures, a new
// format writes the new name from them (literal text, escapes and eight text functions); the
// regex mode replaces both with a PCRE pattern and a replacement. Also the generator of the default
// formats, which reproduce every name until the user edits them.
#include <pcre.h>

#include <cstring>

#include "base/compare.h"
#include "base/fold.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/pool.h"
#include "dialogs/rename_dialog_internal.h"

namespace {

// A group repeat recurses once per subject character on the C stack; names of Move To mode are
// whole paths, so without this bound one hostile pattern ends the program with a stack overflow.
// A match that reaches it fails, and the name stays unchanged.
constexpr unsigned long RENAME_REGEX_RECURSION_LIMIT = 2000;

// New names above this size get a block of their own in the dialog's pool.
constexpr uint32_t RENAME_POOL_LARGE_LIMIT = 4096;

// ----------------------------------------------------------------------------------------------
// Matching the old format

// One character of the name against one of the format at the current positions; on equality
// advances both and returns 1. The format is already lower case when match case is off.
int _rename_match_literal(const uint8_t **name, const uint8_t *name_end, const uint8_t **format,
                          int match_case)
{
    const uint8_t *n = *name;
    const uint8_t *f = *format;
    if (n >= name_end) return 0;
    if (match_case || (*n < 0x80 && *f < 0x80)) {
        uint8_t nb = match_case ? *n : ascii_lower_table[*n];
        if (nb != *f) return 0;
        *name = n + 1;
        *format = f + 1;
        return 1;
    }
    int32_t cp;
    int32_t n_len = utf8_decode_counted(n, name_end, &cp);
    int32_t f_len = utf8_decode(f, &cp);
    if (utf8_compare_nocase_to_folded((const char *)n, n_len, (const char *)f, f_len) != 0) return 0;
    *name = n + n_len;
    *format = f + f_len;
    return 1;
}

// The look-ahead of a capture: whether the rest of the format, read from this name position, meets
// the next capture or ends together with the name without a mismatch.
int _rename_lookahead(const uint8_t *name, const uint8_t *name_end, const uint8_t *format, int match_case)
{
    for (;;) {
        if (*format == 0) return name == name_end;
        if (*format == '%') {
            uint8_t next = format[1];
            if (next == 0) return name == name_end;
            if (next >= '0' && next <= '9') return 1;
            if (next == '%') {
                if (name >= name_end || *name != '%') return 0;
                name++;
            }
            format += 1 + utf8_char_length((const char *)format + 1);
            continue;
        }
        if (!_rename_match_literal(&name, name_end, &format, match_case)) return 0;
    }
}

// Matches the whole name; fills the capture slots on success.
int _rename_match(const char *name_text, int32_t name_len, int match_case, const char *old_format,
                  const char **captures, int32_t *capture_lens)
{
    const uint8_t *name = (const uint8_t *)name_text;
    const uint8_t *name_end = name + name_len;
    const uint8_t *format = (const uint8_t *)old_format;
    for (;;) {
        if (*format == 0) return name == name_end;
        if (*format != '%') {
            if (!_rename_match_literal(&name, name_end, &format, match_case)) return 0;
            continue;
        }
        uint8_t next = format[1];
        if (next == 0) return name == name_end;
        format += 1 + utf8_char_length((const char *)format + 1);
        if (next == '%') {
            if (name >= name_end || *name != '%') return 0;
            name++;
            continue;
        }
        if (next < '0' || next > '9') continue;
        // Lazy: the shortest capture after which the rest of the format can go on.
        int32_t left = (int32_t)(name_end - name);
        int32_t n = 0;
        while (n < left && !_rename_lookahead(name + n, name_end, format, match_case)) n++;
        captures[next - '0'] = (const char *)name;
        capture_lens[next - '0'] = n;
        name += n;
    }
}

// ----------------------------------------------------------------------------------------------
// Evaluating the new format

enum class rename_function { pathpart, strippath, striproot, uppercase, lowercase, titlecase };

struct rename_function_name {
    const char *name;  // lower case, with its '('
    rename_function function;
};

constexpr rename_function_name RENAME_FUNCTIONS[] = {
    {"pathpart(", rename_function::pathpart},   {"parent(", rename_function::pathpart},
    {"strippath(", rename_function::strippath}, {"filenamepart(", rename_function::strippath},
    {"striproot(", rename_function::striproot}, {"uppercase(", rename_function::uppercase},
    {"lowercase(", rename_function::lowercase}, {"titlecase(", rename_function::titlecase},
};

// The function whose name (with its '(') starts the text; advances past it.
const rename_function_name *_rename_find_function(const char **text)
{
    for (const rename_function_name &f : RENAME_FUNCTIONS) {
        const char *cursor = *text;
        if (utf8_consume_prefix_ascii_nocase(&cursor, f.name)) {
            *text = cursor;
            return &f;
        }
    }
    return nullptr;
}

// Simple one-to-one case mapping of one UTF-16 unit.
int32_t _rename_lower_unit(int32_t unit)
{
    if (unit < 0x80) return ascii_lower_table[unit];
    return unicode_lower(unit);
}

int32_t _rename_upper_unit(int32_t unit)
{
    if (unit < 0x80) return unit >= 'a' && unit <= 'z' ? unit - 32 : unit;
    return unicode_pair_lookup(unicode_upper_table_keys, unicode_upper_table_values,
                               unicode_upper_table_count, unit);
}

// Upper, lower or title case of the text, unit by unit as in UTF-16: characters outside the
// basic plane (surrogate pairs) map to themselves, and bytes that are not UTF-8 are dropped as
// the conversion to UTF-16 drops them.
void _rename_change_case(utf8_buf *out, const char *text, int32_t len, rename_function function)
{
    const uint8_t *p = (const uint8_t *)text;
    const uint8_t *end = p + len;
    // Written through a small local area: a name is mapped byte by byte on every key press.
    uint8_t area[256];
    int32_t used = 0;
    int word = 0;
    while (p < end) {
        if (used > (int32_t)sizeof area - 4) {
            utf8_buf_cat_counted(out, (const char *)area, used);
            used = 0;
        }
        uint8_t b = *p;
        if (b < 0x80) {
            int32_t unit = b;
            if (function == rename_function::lowercase || (function == rename_function::titlecase && word))
                unit = _rename_lower_unit(unit);
            else
                unit = _rename_upper_unit(unit);
            if (function == rename_function::titlecase && unit != '\'')
                word = (unit >= 'a' && unit <= 'z') || (unit >= 'A' && unit <= 'Z') ||
                       (unit >= '0' && unit <= '9');
            area[used++] = (uint8_t)unit;
            p++;
            continue;
        }
        int32_t cp;
        int32_t n = utf8_decode_counted(p, end, &cp);
        if (cp == 0) {
            p++;
            continue;
        }
        if (cp <= 0xFFFF) {
            if (function == rename_function::lowercase || (function == rename_function::titlecase && word))
                cp = _rename_lower_unit(cp);
            else
                cp = _rename_upper_unit(cp);
        }
        // Every unit at or above U+0080 counts as a letter of a word, surrogates too.
        word = 1;
        used += utf8_encode(area + used, cp);
        p += n;
    }
    utf8_buf_cat_counted(out, (const char *)area, used);
}

int32_t _rename_last_separator(const char *text, int32_t len)
{
    for (int32_t i = len - 1; i >= 0; i--)
        if (text[i] == '\\' || text[i] == '/') return i;
    return -1;
}

// Appends the function's result for the argument's text.
void _rename_apply_function(utf8_buf *out, rename_function function, const utf8_buf *arg)
{
    const char *x = arg->buf;
    int32_t len = arg->len;
    switch (function) {
    case rename_function::pathpart: {
        int32_t sep = _rename_last_separator(x, len);
        if (sep > 0) utf8_buf_cat_counted(out, x, sep);
        break;
    }
    case rename_function::strippath: {
        int32_t sep = _rename_last_separator(x, len);
        utf8_buf_cat_counted(out, x + sep + 1, len - sep - 1);
        break;
    }
    case rename_function::striproot: {
        int32_t root = path_root_length(x);
        if (root < len && (x[root] == '\\' || x[root] == '/')) root++;
        utf8_buf_cat_counted(out, x + root, len - root);
        break;
    }
    default: _rename_change_case(out, x, len, function); break;
    }
}

// ----------------------------------------------------------------------------------------------
// Regular expressions

constexpr pcre_extra RENAME_REGEX_LIMITS = {
    .flags = PCRE_EXTRA_MATCH_LIMIT_RECURSION,
    .study_data = nullptr,
    .match_limit = 0,
    .callout_data = nullptr,
    .tables = nullptr,
    .match_limit_recursion = RENAME_REGEX_RECURSION_LIMIT,
    .mark = nullptr,
    .executable_jit = nullptr,
};

// One run of the pattern over name[start..end) with the POSIX wrapper's meaning of its answer, but
// with the recursion bound above. The slots come back relative to start.
int _rename_regexec(const regex_t *pattern, const char *name, int32_t start, int32_t end, int not_bol,
                    regmatch_t *slots)
{
    int ovector[RENAME_CAPTURE_COUNT * 3];
    int rc = pcre_exec((const pcre *)pattern->re_pcre, &RENAME_REGEX_LIMITS, name + start, end - start, 0,
                       not_bol ? PCRE_NOTBOL : 0, ovector, RENAME_CAPTURE_COUNT * 3);
    if (rc == PCRE_ERROR_NOMATCH) return REG_NOMATCH;
    if (rc < 0) {
        if (rc == PCRE_ERROR_MATCHLIMIT) return REG_ESPACE;
        if (rc == PCRE_ERROR_BADUTF8 || rc == PCRE_ERROR_BADUTF8_OFFSET) return REG_INVARG;
        return REG_ASSERT;
    }
    if (rc == 0) rc = RENAME_CAPTURE_COUNT;
    for (int i = 0; i < RENAME_CAPTURE_COUNT; i++) {
        slots[i].rm_so = i < rc ? ovector[2 * i] : -1;
        slots[i].rm_eo = i < rc ? ovector[2 * i + 1] : -1;
    }
    return 0;
}

// The language's three steps append to out, so that the list computation writes each new name
// straight into the joined text.
const char *_rename_eval_append(utf8_buf *out, const char *const *captures, const int32_t *capture_lens,
                                const char *format, int depth)
{
    const char *p = format;
    const char *literal = p;  // start of the pending run of ordinary bytes
    for (;;) {
        char c = *p;
        if (c != 0 && c != '%' && c != '$' && !(c == ')' && depth > 0)) {
            p++;
            continue;
        }
        utf8_buf_cat_counted(out, literal, (int32_t)(p - literal));
        if (c == 0) return p;
        if (c == ')') return p + 1;
        char next = p[1];
        if (c == '%') {
            if (next == 0) return p + 1;
            if (next == '%')
                utf8_buf_cat_char(out, '%');
            else if (next >= '0' && next <= '9')
                utf8_buf_cat_counted(out, captures[next - '0'], capture_lens[next - '0']);
            p += 1 + utf8_char_length(p + 1);
        } else if (next == '$' || next == '(' || next == ')') {
            utf8_buf_cat_char(out, next);
            p += 2;
        } else if (depth > RENAME_MAX_FUNCTION_DEPTH) {
            // Too deep for another function: the '$' and whatever follows are plain text.
            literal = p;
            p++;
            continue;
        } else {
            const char *after = p + 1;
            const rename_function_name *function = _rename_find_function(&after);
            if (function) {
                utf8_buf arg;
                utf8_buf_init(&arg);
                utf8_buf_empty(&arg);
                after = _rename_eval_append(&arg, captures, capture_lens, after, depth + 1);
                _rename_apply_function(out, function->function, &arg);
                utf8_buf_kill(&arg);
            }
            p = after;
        }
        literal = p;
    }
}

int _rename_apply_append(const char *name, int32_t name_len, int match_case, const char *old_format,
                         const char *new_format, utf8_buf *out)
{
    const char *captures[RENAME_CAPTURE_COUNT];
    int32_t capture_lens[RENAME_CAPTURE_COUNT];
    for (int i = 0; i < RENAME_CAPTURE_COUNT; i++) {
        captures[i] = "";
        capture_lens[i] = 0;
    }
    if (!_rename_match(name, name_len, match_case, old_format, captures, capture_lens)) {
        utf8_buf_cat_counted(out, name, name_len);
        return 0;
    }
    _rename_eval_append(out, captures, capture_lens, new_format, 0);
    return 1;
}

// Collects the short pieces of one new name in a local area and hands them to the buffer in
// large runs: a replacement adds a handful of pieces per match, for every name on every key press.
struct rename_writer {
    utf8_buf *out;
    int32_t used;
    char area[512];

    void flush()
    {
        utf8_buf_cat_counted(out, area, used);
        used = 0;
    }
    void put(const char *text, int32_t n)
    {
        if (used + n > (int32_t)sizeof area) {
            flush();
            if (n > (int32_t)sizeof area) {
                utf8_buf_cat_counted(out, text, n);
                return;
            }
        }
        memcpy(area + used, text, (size_t)n);
        used += n;
    }
};

int _rename_regex_append(const char *name, int32_t name_len, const regex_t *pattern, const char *replacement,
                         utf8_buf *out)
{
    int32_t start = out->len;
    if (!pattern || name_len == 0) {
        utf8_buf_cat_counted(out, name, name_len);
        return 1;
    }
    rename_writer w;
    w.out = out;
    w.used = 0;
    int32_t p = 0;
    int not_bol = 0;
    while (p < name_len) {
        regmatch_t slots[RENAME_CAPTURE_COUNT];
        int rc = _rename_regexec(pattern, name, p, name_len, not_bol, slots);
        if (rc == REG_NOMATCH) break;
        if (rc != 0) {
            out->len = start;
            out->buf[start] = 0;
            utf8_buf_cat_counted(out, name, name_len);
            return 0;
        }
        not_bol = 1;
        if (slots[0].rm_eo == 0) break;
        w.put(name + p, slots[0].rm_so);
        const char *r = replacement;
        const char *literal = r;
        for (;;) {
            while (*r && *r != '\\') r++;
            w.put(literal, (int32_t)(r - literal));
            if (*r == 0 || r[1] == 0) break;
            char next = r[1];
            if (next >= '0' && next <= '9') {
                const regmatch_t &slot = slots[next - '0'];
                if (slot.rm_so >= 0 && slot.rm_eo >= slot.rm_so)
                    w.put(name + p + slot.rm_so, slot.rm_eo - slot.rm_so);
            } else {
                w.put(&next, 1);
            }
            r += 2;
            literal = r;
        }
        p += slots[0].rm_eo;
    }
    w.put(name + p, name_len - p);
    w.flush();
    return 1;
}

}  // namespace

// ----------------------------------------------------------------------------------------------

const char *_rename_format_eval(utf8_buf *out, const char *const *captures, const int32_t *capture_lens,
                                const char *format, int depth)
{
    utf8_buf_empty(out);
    return _rename_eval_append(out, captures, capture_lens, format, depth);
}

int _rename_format_apply(const char *name, int32_t name_len, int match_case, const char *old_format,
                         const char *new_format, utf8_buf *out)
{
    utf8_buf_empty(out);
    return _rename_apply_append(name, name_len, match_case, old_format, new_format, out);
}

int _rename_regex_replace(const char *name, int32_t name_len, const regex_t *pattern, const char *replacement,
                          utf8_buf *out)
{
    utf8_buf_empty(out);
    return _rename_regex_append(name, name_len, pattern, replacement, out);
}

rename_compute_result _rename_compute_new_names(rename_line *lines, int32_t count, const char *old_format,
                                                const char *new_format, int match_case, int regex,
                                                chunk_pool *pool, utf8_buf *joined)
{
    rename_compute_result result = {1, 0};
    chunk_pool_clear(pool);
    utf8_buf_empty(joined);

    regex_t pattern;
    int compiled = 0;
    utf8_buf folded;
    utf8_buf_init(&folded);
    if (regex) {
        compiled = regcomp(&pattern, old_format, REG_UTF8 | REG_UCP | (match_case ? 0 : REG_ICASE)) == 0;
        result.pattern_compiled = compiled;
    } else if (!match_case) {
        utf8_buf_copy_lower(&folded, old_format);
        old_format = folded.buf;
    }

    for (int32_t i = 0; i < count; i++) {
        rename_line *line = &lines[i];
        if (i) utf8_buf_cat_counted(joined, "\r\n", 2);
        int32_t start = joined->len;
        if (regex) {
            if (!_rename_regex_append(line->text, line->len, compiled ? &pattern : nullptr, new_format,
                                      joined))
                result.failed_names++;
        } else {
            _rename_apply_append(line->text, line->len, match_case, old_format, new_format, joined);
        }
        int32_t len = joined->len - start;
        char *copy = (char *)chunk_pool_alloc(pool, (uint32_t)len + 1, RENAME_POOL_LARGE_LIMIT);
        memcpy(copy, joined->buf + start, (size_t)len);
        copy[len] = 0;
        line->new_name = copy;
        line->new_len = len;
    }
    utf8_buf_kill(&folded);
    if (compiled) regfree(&pattern);
    return result;
}

// ----------------------------------------------------------------------------------------------
// Generating the default formats

namespace {

// Appends one character of common text to both formats, escaped for the mode.
void _rename_cat_escaped(utf8_buf *old_format, utf8_buf *new_format, const char *text, int32_t len, int regex)
{
    for (int32_t i = 0; i < len; i++) {
        char c = text[i];
        if (regex) {
            if (c && strchr("$()*+.?[\\^{|", c)) utf8_buf_cat_char(old_format, '\\');
            utf8_buf_cat_char(old_format, c);
            if (c == '\\') utf8_buf_cat_char(new_format, '\\');
            utf8_buf_cat_char(new_format, c);
        } else {
            if (c == '%') {
                utf8_buf_cat_counted(old_format, "%%", 2);
                utf8_buf_cat_counted(new_format, "%%", 2);
                continue;
            }
            utf8_buf_cat_char(old_format, c);
            if (c == '$' || c == '(' || c == ')') utf8_buf_cat_char(new_format, '$');
            utf8_buf_cat_char(new_format, c);
        }
    }
}

void _rename_cat_capture(utf8_buf *old_format, utf8_buf *new_format, int number, int regex)
{
    char digit = (char)('0' + number);
    if (regex) {
        utf8_buf_cat_utf8(old_format, "(.*?)");
        utf8_buf_cat_char(new_format, '\\');
    } else {
        utf8_buf_cat_char(old_format, '%');
        utf8_buf_cat_char(old_format, digit);
        utf8_buf_cat_char(new_format, '%');
    }
    utf8_buf_cat_char(new_format, digit);
}

// Bytes of the character that ends at last (distance bytes from the line's end are still free):
// a multi-byte character when its lead byte announces exactly that length and it fits.
int32_t _rename_char_length_backwards(const uint8_t *last, int32_t room)
{
    if (*last < 0x80) return 1;
    if (room >= 2 && (last[-1] & 0xE0) == 0xC0) return 2;
    if (room >= 3 && (last[-2] & 0xF0) == 0xE0) return 3;
    if (room >= 4 && (last[-3] & 0xF8) == 0xF0) return 4;
    return 1;
}

int32_t _rename_lead_length(uint8_t b)
{
    if ((b & 0xE0) == 0xC0) return 2;
    if ((b & 0xF0) == 0xE0) return 3;
    if ((b & 0xF8) == 0xF0) return 4;
    return 1;
}

}  // namespace

void _rename_generate_formats(const rename_line *lines, int32_t count, int regex, utf8_buf *old_format,
                              utf8_buf *new_format)
{
    utf8_buf_empty(old_format);
    utf8_buf_empty(new_format);
    if (regex) utf8_buf_cat_char(old_format, '^');
    if (count > 0) {
        const char *first = lines[0].text;
        int32_t first_len = lines[0].len;
        int32_t s = first_len;
        int32_t l = first_len;
        for (int32_t i = 1; i < count; i++) {
            if (lines[i].len < s) s = lines[i].len;
            if (lines[i].len > l) l = lines[i].len;
        }

        // Common suffix, one character at a time from the end. Agreement runs back from the end,
        // so one pass per line finds the bytes all lines share there, and the characters are
        // then counted against that.
        int32_t shared = s;
        for (int32_t i = 1; i < count && shared; i++) {
            const char *mine = first + first_len;
            const char *other = lines[i].text + lines[i].len;
            int32_t m = 0;
            while (m < shared && mine[-m - 1] == other[-m - 1]) m++;
            shared = m;
        }
        int32_t n = 0;
        while (n < s) {
            int32_t k = _rename_char_length_backwards((const uint8_t *)first + first_len - n - 1, s - n);
            if (n + k > shared) break;
            n += k;
        }

        // Common prefix, with a capture for each run of differing characters. One pass per line
        // marks the offsets where any line differs from the first.
        int32_t stop = s - n;
        uint8_t *differs = (uint8_t *)mem_alloc((uint64_t)stop + 1);
        memset(differs, 0, (size_t)stop + 1);
        for (int32_t i = 1; i < count; i++) {
            const uint8_t *mine = (const uint8_t *)first;
            const uint8_t *other = (const uint8_t *)lines[i].text;
            int32_t j = 0;
            for (; j + 8 <= stop; j += 8) {
                uint64_t x, y, d;
                memcpy(&x, mine + j, 8);
                memcpy(&y, other + j, 8);
                memcpy(&d, differs + j, 8);
                d |= x ^ y;
                memcpy(differs + j, &d, 8);
            }
            for (; j < stop; j++) differs[j] |= mine[j] ^ other[j];
        }
        int32_t last_common = 0;
        int captures = 0;
        int in_capture = 0;
        for (int32_t at = 0; at < stop;) {
            int32_t k = _rename_lead_length((uint8_t)first[at]);
            if (at + k > stop) k = 1;
            int same = 1;
            for (int32_t j = 0; j < k; j++) same &= differs[at + j] == 0;
            if (same) {
                _rename_cat_escaped(old_format, new_format, first + at, k, regex);
                last_common = at;
                in_capture = 0;
            } else if (!in_capture) {
                _rename_cat_capture(old_format, new_format, ++captures, regex);
                in_capture = 1;
                if (captures == 9) break;
            }
            at += k;
        }
        mem_free(differs);

        if (s != l && !in_capture) _rename_cat_capture(old_format, new_format, ++captures, regex);

        // A common extension split gives the extension a capture of its own.
        if (in_capture && captures < 9) {
            int split = 1;
            for (int32_t i = 0; i < count && split; i++) {
                const char *text = lines[i].text;
                const char *dot = (const char *)memchr(text, '.', (size_t)lines[i].len);
                split = dot && dot - text > last_common && dot - text < lines[i].len - n &&
                        !memchr(dot + 1, '.', (size_t)(lines[i].len - (dot + 1 - text)));
            }
            if (split) {
                utf8_buf_cat_utf8(old_format, regex ? "\\." : ".");
                utf8_buf_cat_char(new_format, '.');
                _rename_cat_capture(old_format, new_format, ++captures, regex);
            }
        }

        _rename_cat_escaped(old_format, new_format, first + first_len - n, n, regex);
    }
    if (regex) utf8_buf_cat_char(old_format, '$');
}
