// Expanding bookmark and filter macros. One reader serves both passes: with no output it counts
// what it would write, so the measured length and the written text can never disagree.
#include "window/ui_macro.h"

#include <cstring>

#include "services/bookmarks.h"
#include "services/filters.h"
#include "base/debug.h"
#include "base/mem.h"

namespace {

// The output of one expansion: out null while measuring. The running length also decides when
// inner search texts are left out, and it grows the same way in both passes.
struct _macro_out {
    char *out;
    size_t length;

    void put(char c)
    {
        if (out) out[length] = c;
        length++;
    }
    void put(const char *text, size_t count)
    {
        if (out) memcpy(out + length, text, count);
        length += count;
    }
    void put(const char *text) { put(text, strlen(text)); }
};

void _expand(_macro_out *o, const char *text, const char *end, int depth);

// The five match options as "filtercase:" or "nofiltercase:" prefixes, in the order case, path,
// whole word, diacritics, regex; only those in the mask.
void _put_prefixes(_macro_out *o, uint32_t values, uint32_t mask)
{
    struct option {
        uint32_t bit;
        const char *name;
    };
    static constexpr option options[] = {
        {FILTER_MATCH_CASE, "case:"},
        {FILTER_MATCH_PATH, "path:"},
        {FILTER_MATCH_WHOLE_WORD, "wholeword:"},
        {FILTER_MATCH_DIACRITICS, "diacritics:"},
        {FILTER_REGEX, "regex:"},
    };
    for (const option &opt : options) {
        if (!(mask & opt.bit)) continue;
        o->put(values & opt.bit ? "filter" : "nofilter");
        o->put(opt.name);
    }
}

constexpr uint32_t ALL_OPTIONS =
    FILTER_MATCH_CASE | FILTER_MATCH_WHOLE_WORD | FILTER_MATCH_PATH | FILTER_MATCH_DIACRITICS | FILTER_REGEX;

// '<', the inner text expanded one level deeper (left out beyond the limits), ' ', '>'.
void _put_group(_macro_out *o, const char *inner, size_t inner_length, int depth)
{
    o->put('<');
    if (depth <= UI_MACRO_DEPTH_MAX && o->length <= UI_MACRO_EXPANSION_MAX) {
        _expand(o, inner, inner + inner_length, depth + 1);
    }
    o->put(' ');
    o->put('>');
}

// A bookmark's filter when it names one that exists.
search_filter *_bookmark_filter(const bookmark *mark)
{
    if (!(mark->flags & BOOKMARK_HAS_FILTER) || !*mark->filter) return nullptr;
    return filter_find(mark->filter);
}

void _put_bookmark(_macro_out *o, const bookmark *mark, int depth)
{
    search_filter *filter = _bookmark_filter(mark);
    if (filter) o->put('<');
    // The bookmark's own bits for the options sit at 0x100-0x1000, in the same order as the values.
    _put_prefixes(o, mark->flags, (mark->flags >> 8) & ALL_OPTIONS);
    _put_group(o, mark->search, strlen(mark->search), depth);
    if (filter) {
        o->put(' ');
        _put_prefixes(o, filter->flags, ALL_OPTIONS);
        _put_group(o, filter->search, strlen(filter->search), depth);
        o->put('>');
    }
}

// Where a macro parameter's argument ends, from its first byte.
const char *_argument_end(const char *p, const char *end)
{
    if (p < end && *p == '<') {
        int nesting = 0, quoted = 0;
        for (; p < end; p++) {
            if (*p == '"') {
                quoted = !quoted;
            } else if (!quoted && *p == '<') {
                nesting++;
            } else if (!quoted && *p == '>' && --nesting == 0) {
                return p + 1;
            }
        }
        return end;
    }
    int quoted = 0;
    for (; p < end; p++) {
        if (*p == '"') {
            quoted = !quoted;
            continue;
        }
        if (quoted) continue;
        if (strchr(" \t\r\n|<>", *p)) break;
    }
    return p;
}

// The macro's parameter name (between '<' and the next '>'), or null for a plain macro.
const char *_macro_parameter(const char *macro, size_t *name_length)
{
    const char *open = strchr(macro, '<');
    if (!open) return nullptr;
    const char *close = strchr(open + 1, '>');
    if (!close) return nullptr;
    *name_length = (size_t)(close - open - 1);
    return open + 1;
}

void _put_filter_with_argument(_macro_out *o, const search_filter *filter, const char *name,
                               size_t name_length, const char *argument, size_t argument_length, int depth)
{
    _put_prefixes(o, filter->flags, ALL_OPTIONS);
    if (depth > UI_MACRO_DEPTH_MAX || o->length > UI_MACRO_EXPANSION_MAX) {
        _put_group(o, "", 0, depth);
        return;
    }
    size_t length = search_text_substitute_parameter(nullptr, filter->search, name, name_length, argument,
                                                     argument_length);
    char *inner = (char *)mem_alloc(length + 1);
    search_text_substitute_parameter(inner, filter->search, name, name_length, argument, argument_length);
    _put_group(o, inner, length, depth);
    mem_free(inner);
}

// A macro call at p; returns where scanning goes on, or null when no macro matches.
const char *_try_macro(_macro_out *o, const char *p, const char *end, int depth)
{
    for (const bookmark *mark = bookmark_head; mark; mark = mark->next) {
        size_t n = strlen(mark->macro);
        if (!n || (size_t)(end - p) <= n || memcmp(p, mark->macro, n) != 0 || p[n] != ':') continue;
        _put_bookmark(o, mark, depth);
        return p + n + 1;
    }
    for (const search_filter *filter = filter_head; filter; filter = filter->next) {
        const char *macro = filter->macro;
        if (!*macro) continue;
        size_t name_length = 0;
        const char *name = _macro_parameter(macro, &name_length);
        if (!name) {
            size_t n = strlen(macro);
            if ((size_t)(end - p) <= n || memcmp(p, macro, n) != 0 || p[n] != ':') continue;
            _put_prefixes(o, filter->flags, ALL_OPTIONS);
            _put_group(o, filter->search, strlen(filter->search), depth);
            return p + n + 1;
        }
        size_t n = (size_t)(name - 1 - macro);
        if ((size_t)(end - p) <= n || memcmp(p, macro, n) != 0 || p[n] != ':') continue;
        const char *argument = p + n + 1;
        const char *argument_end = _argument_end(argument, end);
        _put_filter_with_argument(o, filter, name, name_length, argument, (size_t)(argument_end - argument),
                                  depth);
        return argument_end;
    }
    return nullptr;
}

void _expand(_macro_out *o, const char *p, const char *end, int depth)
{
    int quoted = 0, group_depth = 0, word_start = 1;
    while (p < end) {
        char c = *p;
        if (c == '"') {
            quoted = !quoted;
            word_start = 0;
            o->put(*p++);
            continue;
        }
        if (quoted) {
            o->put(*p++);
            continue;
        }
        if (c == '<' || (c == '>' && group_depth > 0) || c == ':' || c == '|' || c == ' ' || c == '\t' ||
            c == '\r' || c == '\n') {
            if (c == '<') group_depth++;
            if (c == '>') group_depth--;
            word_start = 1;
            o->put(*p++);
            continue;
        }
        if (word_start && c == '!') {
            o->put(*p++);
            continue;
        }
        if (word_start) {
            const char *next = _try_macro(o, p, end, depth);
            if (next) {
                p = next;
                continue;
            }
        }
        word_start = 0;
        o->put(*p++);
    }
}

}  // namespace

size_t search_text_substitute_parameter(char *out, const char *text, const char *name, size_t name_length,
                                        const char *argument, size_t argument_length)
{
    _macro_out o = {out, 0};
    while (*text) {
        if (name_length && strncmp(text, name, name_length) == 0 && text[name_length] == ':') {
            o.put(argument, argument_length);
            text += name_length + 1;
        } else {
            o.put(*text++);
        }
    }
    if (out) out[o.length] = 0;
    return o.length;
}

size_t ui_build_search_text(char *out, const char *text, int depth)
{
    _macro_out o = {out, 0};
    _expand(&o, text, text + strlen(text), depth);
    if (out) out[o.length] = 0;
    return o.length;
}

char *ui_build_search_text_alloc(const char *text)
{
    size_t length = ui_build_search_text(nullptr, text, 0);
    char *out = (char *)mem_alloc(length + 1);
    size_t written = ui_build_search_text(out, text, 0);
#ifndef NDEBUG
    if (written != length)
        DEBUG_FATAL_ERROR("search text measured %I64u bytes, wrote %I64u", (uint64_t)length,
                          (uint64_t)written);
#else
    (void)written;
#endif
    return out;
}
