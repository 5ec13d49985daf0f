#include "dialogs/advanced_search.h"

#include "base/mem.h"
#include "base/parse.h"
#include "base/paths.h"

namespace {

// A "|" inside a name would split it: the search language's character code stands in for it.
constexpr const char *_ADVANCED_SEARCH_BAR = "\"#124:\"";

// Whether the extension equals a lower-case literal, ignoring ASCII case.
int _advanced_search_extension_is(const char *extension, const char *literal)
{
    const char *p = extension;
    return utf8_consume_prefix_ascii_nocase(&p, literal) && !*p;
}

}  // namespace

void advanced_search_filelist_from_file(utf8_buf *out, const char *path)
{
    utf8_buf_empty(out);
    // CSV and file lists (their "Filename" column) come with the dialog itself; until then they
    // give no names.
    const char *extension = path_get_extension(path);
    if (_advanced_search_extension_is(extension, "cfl") || _advanced_search_extension_is(extension, "csv"))
        return;
    char *text = utf8_alloc_from_file(path);
    if (!text) return;
    for (const char *p = text; *p;) {
        if (*p == '\r' || *p == '\n') {
            p += (p[0] == '\r' && p[1] == '\n') ? 2 : 1;
            // A line break at the very end adds no empty name.
            if (*p) utf8_buf_cat_char(out, '|');
            continue;
        }
        if (*p == '|')
            utf8_buf_cat_utf8(out, _ADVANCED_SEARCH_BAR);
        else
            utf8_buf_cat_char(out, *p);
        p++;
    }
    mem_free(text);
}
