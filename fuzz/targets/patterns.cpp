// Patterns typed by users: exclude and include patterns through their compiler and their matcher,
// wildcard terms through the clean-up and every matcher family, and rename formats through the
// computation of new names and the generator of formats. The input is a mode byte, then up to
// three parts separated by NUL bytes: a pattern (or old format), a new format, and the text (names
// one per line for the rename).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/fold.h"
#include "base/match.h"
#include "base/pool.h"
#include "base/utf8_buf.h"
#include "base/wildcard.h"
#include "dialogs/rename_dialog_internal.h"
#include "fuzz_start.h"
#include "index/exclude_filter.h"

namespace {

// Longest part handed on; the matchers are quadratic by design.
constexpr size_t part_max = 4096;

void exclude(const std::string &pattern, const std::string &text)
{
    exclude_pattern_list list = {};
    exclude_filter_parse_pattern(&list, pattern.c_str());
    const char *name = strrchr(text.c_str(), '\\');
    name = name ? name + 1 : text.c_str();
    for (const exclude_pattern *p = list.head; p; p = p->next) {
        exclude_filter_match_pattern(p, text.c_str(), int32_t(text.size()), name, int32_t(strlen(name)));
        exclude_filter_match_pattern_name(p, name, int32_t(strlen(name)));
    }
    exclude_filter filter;
    exclude_filter_init(&filter);
    filter.include_only_files = list;
    exclude_filter_update_full_path_flags(&filter);
    exclude_filter_is_file_name_included(&filter, text.c_str(), int32_t(text.size()), name,
                                         int32_t(strlen(name)));
    exclude_filter_kill(&filter);
}

// The pattern as each fold flavour's copy function leaves it, indexed like utf8_starts_with_by_options.
std::string folded(const std::string &pattern, int options)
{
    std::string out(pattern.size() * 4 + 4, '\0');
    int32_t n;
    switch (options) {
    case 0:
        n = utf8_copy_lower_nodiacritics_counted(out.data(), pattern.c_str(), int32_t(pattern.size()));
        break;
    case 1: n = utf8_copy_nodiacritics(out.data(), pattern.c_str()); break;
    case 2: n = utf8_copy_lower_counted(out.data(), pattern.c_str(), int32_t(pattern.size())); break;
    default: return pattern;
    }
    out.resize(size_t(n));
    return out;
}

void wildcards(const std::string &pattern, const std::string &text)
{
    std::string p = pattern;
    wildcard_collapse_stars(p.data());
    std::string q = p;
    wildcard_strip_outer_stars(q.data());
    q = p;
    wildcard_strip_leading_star(q.data());
    wildcard_strip_trailing_star(q.data());
    p.resize(strlen(p.c_str()));

    using wildcard_func = int (*)(const char *, int32_t, const char *, int32_t);
    // Indexed like the fold flavours: 0 no case no diacritics, 1 no diacritics, 2 no case, 3 exact.
    static const wildcard_func families[][4] = {
        {utf8_wildcard_match_nocase_nodiacritics, utf8_wildcard_match_nodiacritics,
         utf8_wildcard_match_nocase, utf8_wildcard_match},
        {utf8_wildcard_match_whole_word_nocase_nodiacritics, utf8_wildcard_match_whole_word_nodiacritics,
         utf8_wildcard_match_whole_word_nocase, utf8_wildcard_match_whole_word},
        {utf8_wildcard_match_anywhere_nocase_nodiacritics, utf8_wildcard_match_anywhere_nodiacritics,
         utf8_wildcard_match_anywhere_nocase, utf8_wildcard_match_anywhere},
    };
    static const utf8_starts_with_func ends_with[4] = {
        utf8_ends_with_nocase_nodiacritics, utf8_ends_with_nodiacritics, utf8_ends_with_nocase, nullptr};
    const char *t = text.c_str();
    int32_t tl = int32_t(text.size());
    for (int options = 0; options < 4; options++) {
        std::string f = folded(p, options);
        for (const auto &family : families) family[options](t, tl, f.c_str(), int32_t(f.size()));
        utf8_starts_with_by_options[options](t, tl, f.c_str(), int32_t(f.size()));
        if (ends_with[options]) ends_with[options](t, tl, f.c_str(), int32_t(f.size()));
    }
    // The ASCII flavour reads patterns lowered byte by byte.
    std::string a = p;
    for (char &c : a) c = char(ascii_lower_table[uint8_t(c)]);
    utf8_wildcard_match_ascii_nocase(t, tl, a.c_str(), int32_t(a.size()));
    utf8_wildcard_match_whole_word_ascii_nocase(t, tl, a.c_str(), int32_t(a.size()));
    utf8_wildcard_match_anywhere_ascii_nocase(t, tl, a.c_str(), int32_t(a.size()));
    utf8_starts_with_ascii_nocase(t, tl, a.c_str(), int32_t(a.size()));
    utf8_ends_with_ascii_nocase(t, tl, a.c_str(), int32_t(a.size()));
    utf8_contains(t, tl, p.c_str(), int32_t(p.size()));
}

void rename(const std::string &old_format, const std::string &new_format, const std::string &names,
            uint8_t mode)
{
    std::vector<rename_line> lines;
    for (size_t at = 0; at <= names.size() && lines.size() < 64;) {
        size_t end = names.find('\n', at);
        if (end == std::string::npos) end = names.size();
        lines.push_back({names.c_str() + at, int32_t(end - at), nullptr, 0});
        at = end + 1;
    }
    int match_case = mode & 1, regex = (mode >> 1) & 1;
    chunk_pool pool;
    chunk_pool_init(&pool);
    utf8_buf joined, old_generated, new_generated;
    utf8_buf_init(&joined);
    utf8_buf_init(&old_generated);
    utf8_buf_init(&new_generated);
    _rename_compute_new_names(lines.data(), int32_t(lines.size()), old_format.c_str(), new_format.c_str(),
                              match_case, regex, &pool, &joined);
    _rename_generate_formats(lines.data(), int32_t(lines.size()), regex, &old_generated, &new_generated);
    // The generated formats give every name back unchanged.
    _rename_compute_new_names(lines.data(), int32_t(lines.size()), old_generated.buf ? old_generated.buf : "",
                              new_generated.buf ? new_generated.buf : "", 1, regex, &pool, &joined);
    utf8_buf_kill(&new_generated);
    utf8_buf_kill(&old_generated);
    utf8_buf_kill(&joined);
    chunk_pool_kill(&pool);
}

}  // namespace

FUZZ_INITIALIZE_WITH_START_ONLY()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    uint8_t mode = data[0];
    std::string parts[3];
    size_t at = 1;
    for (std::string &part : parts) {
        const uint8_t *nul = static_cast<const uint8_t *>(memchr(data + at, 0, size - at));
        size_t end = nul ? size_t(nul - data) : size;
        part.assign(reinterpret_cast<const char *>(data + at), end - at < part_max ? end - at : part_max);
        at = end < size ? end + 1 : size;
    }
    switch (mode % 3) {
    case 0: exclude(parts[0], parts[2]); break;
    case 1: wildcards(parts[0], parts[2]); break;
    default: rename(parts[0], parts[1], parts[2], uint8_t(mode / 3)); break;
    }
    return 0;
}
