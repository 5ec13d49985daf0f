#include "base/ini_section.h"

#include <cstring>

#include "base/compare.h"
#include "base/fold.h"
#include "base/mem.h"
#include "base/parse.h"
#include "os/sort.h"

namespace {

// Key bytes as unsigned, then the order of the lines: equal keys end up next to each other with
// the last line last.
int _ini_section_compare(const void *a, const void *b)
{
    const ini_entry *x = (const ini_entry *)a;
    const ini_entry *y = (const ini_entry *)b;
    const uint8_t *p = (const uint8_t *)x->key;
    const uint8_t *q = (const uint8_t *)y->key;
    while (*p && *p == *q) {
        p++;
        q++;
    }
    if (*p != *q) return (int)*p - (int)*q;
    return x->order < y->order ? -1 : x->order > y->order;
}

int _ini_key_equal(const char *a, const char *b)
{
    while (*a && *a == *b) {
        a++;
        b++;
    }
    return *a == *b;
}

void _ini_entry_free(ini_entry *e)
{
    mem_free(e->key);
    mem_free(e->value);
    mem_free(e);
}

// Whether a header line "[name]..." opens the wanted section: the name matched without ASCII
// case, then ']'; the rest of the line does not count.
int _ini_section_header_matches(const char *p, const char *line_end, const char *name)
{
    p++;
    for (; *name; name++, p++) {
        if (p >= line_end || ascii_lower_table[(uint8_t)*p] != ascii_lower_table[(uint8_t)*name]) return 0;
    }
    return p < line_end && *p == ']';
}

}  // namespace

ini_section *ini_section_parse(const char *text, const char *section_name)
{
    return ini_section_parse_counted(text, strlen(text), section_name);
}

ini_section *ini_section_parse_counted(const char *text, uint64_t length, const char *section_name)
{
    const char *end = text + length;
    if (length >= 3) text = utf8_skip_bom(text);
    int32_t count = 0, room = 0;
    ini_entry **entries = nullptr;
    int in_section = 0;
    const char *p = text;
    while (p < end) {
        const char *line_end = p;
        while (line_end < end && *line_end != '\n') line_end++;
        const char *next = line_end < end ? line_end + 1 : line_end;
        // LF or CR LF ends a line; a lone CR belongs to it.
        if (line_end > p && line_end[-1] == '\r' && line_end < end) line_end--;
        // A NUL byte (a hand-edited file) ends the line's text there; the next line reads as usual.
        const char *nul = (const char *)memchr(p, 0, size_t(line_end - p));
        if (nul) line_end = nul;
        if (*p == '[') {
            in_section = _ini_section_header_matches(p, line_end, section_name);
        } else if (*p != '#' && *p != ';' && in_section) {
            const char *eq = p;
            while (eq < line_end && *eq != '=') eq++;
            if (eq < line_end) {
                if (count == room) {
                    room = room ? room * 2 : 64;
                    ini_entry **grown = (ini_entry **)mem_alloc((uint64_t)room * sizeof(ini_entry *));
                    if (count) mem_copy(grown, entries, (uint64_t)count * sizeof(ini_entry *));
                    mem_free(entries);
                    entries = grown;
                }
                ini_entry *e = (ini_entry *)mem_alloc(sizeof(ini_entry));
                e->order = count;
                e->key = utf8_alloc_lower_counted(p, (int32_t)(eq - p));
                e->value = utf8_alloc_counted(eq + 1, (int32_t)(line_end - eq - 1));
                entries[count++] = e;
            }
        }
        p = next;
    }
    if (!count) return nullptr;
    sort_multithreaded((void **)entries, count, _ini_section_compare);
    // Of equal keys only the last line's entry stays.
    int32_t kept = 0;
    for (int32_t i = 0; i < count; i++) {
        ini_entry *e = entries[i];
        if (i + 1 < count && _ini_key_equal(e->key, entries[i + 1]->key)) {
            _ini_entry_free(e);
            continue;
        }
        entries[kept++] = e;
    }
    ini_section *section = (ini_section *)mem_alloc(sizeof(ini_section));
    section->count = kept;
    section->entries = entries;
    return section;
}

const char *ini_section_get(const ini_section *section, const char *key, const char *default_value)
{
    if (!section) return default_value;
    int32_t lo = 0, hi = section->count - 1;
    while (lo <= hi) {
        int32_t mid = lo + (hi - lo) / 2;
        int32_t c = utf8_compare_ascii_nocase_to_folded(key, section->entries[mid]->key);
        if (c == 0) return section->entries[mid]->value;
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return default_value;
}

void ini_section_free(ini_section *section)
{
    for (int32_t i = 0; i < section->count; i++) _ini_entry_free(section->entries[i]);
    mem_free(section->entries);
    mem_free(section);
}
