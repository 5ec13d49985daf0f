// db_query_search: the compiled programs (a golden table written from the search language), the
// records a search leaves (against an oracle written apart from the code), the stored search, and
// regex safety.
#include <gtest/gtest.h>

#include <pcreposix.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "services/config_keys.h"
#include "base/debug.h"
#include "base/fold.h"
#include "base/mem.h"
#include "db/db_internal.h"
#include "db/db_results.h"
#include "query/db_query.h"
#include "query/db_query_eval.h"
#include "query/db_query_match.h"
#include "query/db_query_op.h"
#include "query/db_query_results.h"
#include "query/db_query_search.h"
#include "support/db_test_support.h"
#include "support/db_test_util.h"
#include "support/harness.h"
#include "support/query_fixture.h"
#include "support/scoped_value.h"

namespace db_query_search_test {

namespace {

// Search options as db_query_search takes them.
enum : uint32_t {
    O_CASE = 0x1,
    O_WORD = 0x2,
    O_PATH = 0x4,
    O_DIAC = 0x8,
    O_REGEX = 0x10,
    O_HIDE = 0x20,
};

// Settings a row changes; the rest keep their defaults.
struct Settings {
    int8_t whole_name_wildcards = 1;
    int8_t path_separator = 1;
    int8_t convert_slash = 0;
    int8_t fast_ascii = 1;
};

class Search {
public:
    Search(db_query *q, const char *text, uint32_t options, const Settings &s = {}, const char *filter = "",
           int filter_flags = 0, int sort = 0, int want_totals = 0, int clear_selection = 1)
        : wfn_(match_whole_filename_when_using_wildcards, s.whole_name_wildcards),
          sep_(match_path_when_search_contains_path_separator, s.path_separator),
          slash_(convert_forward_slash_to_backslash, s.convert_slash), ascii_(fast_ascii_search, s.fast_ascii)
    {
        db_query_search(q, options & O_CASE, (options & O_WORD) != 0, (options & O_PATH) != 0,
                        (options & O_DIAC) != 0, (options & O_REGEX) != 0, (options & O_HIDE) != 0,
                        clear_selection, text, filter_flags, filter, sort, 0, 0, want_totals);
        ok = pump_until_idle(q->db);
    }
    bool ok = false;

private:
    ScopedValue<int8_t> wfn_, sep_, slash_, ascii_;
};

std::vector<const db_query_op *> program(const db_query_op *head)
{
    std::vector<const db_query_op *> ops;
    for (; head; head = head->list_next) ops.push_back(head);
    return ops;
}

std::string text_of(const char *p, int32_t n)
{
    return std::string(p, static_cast<size_t>(n));
}

int32_t read_i32(const db_query_op *op, size_t offset)
{
    int32_t v;
    memcpy(&v, reinterpret_cast<const char *>(op + 1) + offset, 4);
    return v;
}

const void *read_ptr(const db_query_op *op, size_t offset)
{
    const void *v;
    memcpy(&v, reinterpret_cast<const char *>(op + 1) + offset, sizeof(v));
    return v;
}

// What a node holds, written as the golden table writes it: the folded text, then for rooted
// paths " @path/kind" per entry, for extension lists the entries joined by ';'.
std::string describe(const db_query_op *op)
{
    const int32_t code = op->opcode;
    if (code < 2 || (code >= 172 && code <= 229 && !(code >= 162 && code <= 171))) return "";
    if ((code >= 162 && code <= 171) || (code >= 374 && code <= 383)) {
        const bool forward = code >= 374;
        int32_t count = read_i32(op, 0);
        std::string out;
        for (int32_t i = 0; i < count; i++) {
            int32_t length = read_i32(op, 8 + 16 * static_cast<size_t>(i));
            const char *p = static_cast<const char *>(read_ptr(op, 8 + 16 * static_cast<size_t>(i) + 8));
            if (i) out += ";";
            out += forward ? text_of(p, length) : text_of(p + 1 - length, length);
        }
        return out;
    }
    if (code >= 230 && code <= 239) {
        int32_t count = read_i32(op, 0);
        int32_t length = read_i32(op, 4);
        std::string out = text_of(reinterpret_cast<const char *>(op + 1) + 8 + 16 * count, length);
        std::vector<std::string> entries;
        for (int32_t i = 0; i < count; i++) {
            entries.push_back(" @" + full_path(read_ptr(op, 8 + 16 * static_cast<size_t>(i))) + "/" +
                              std::to_string(read_i32(op, 8 + 16 * static_cast<size_t>(i) + 8)));
        }
        std::sort(entries.begin(), entries.end());
        for (const std::string &e : entries) out += e;
        return out;
    }
    if (code >= 240 && code <= 259) {
        int32_t count = read_i32(op, 0);
        int32_t length = read_i32(op, 4);
        std::string out = text_of(reinterpret_cast<const char *>(op + 1) + 8 + 8 * count, length);
        std::vector<std::string> entries;
        for (int32_t i = 0; i < count; i++) {
            entries.push_back(" @" + full_path(read_ptr(op, 8 + 8 * static_cast<size_t>(i))) + "/" +
                              (code >= 250 ? "1" : "0"));
        }
        std::sort(entries.begin(), entries.end());
        for (const std::string &e : entries) out += e;
        return out;
    }
    if (code >= 260 && code <= 279) {
        return text_of(reinterpret_cast<const char *>(op + 1) + 12, read_i32(op, 8)) + " @" +
               full_path(read_ptr(op, 0)) + "/" + (code >= 270 ? "1" : "0");
    }
    return text_of(_db_query_op_text(op), _db_query_op_text_length(op));
}

struct GoldenNode {
    int32_t folder;
    int32_t file;
    const char *text;  // both nodes' description; null: not compared
    uint32_t filter_mark = 0;
};

struct GoldenRow {
    const char *search;
    uint32_t options;
    std::vector<GoldenNode> nodes;
    Settings settings = {};
    const char *filter = "";
    uint32_t layout = 0x2505;
};

class QuerySearch : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui_thread_init();
        db_ = query_fixture_build();
        ASSERT_NE(nullptr, db_);
        q_ = db_query_create(db_, 0, callback, this);
        take_interim_log();
    }
    void TearDown() override
    {
        pump_queued();
        db_destroy_query(q_);
        db_fixture_free(db_);
    }
    static void callback(void *user_data, int32_t code)
    {
        static_cast<QuerySearch *>(user_data)->codes_.push_back(code);
    }
    void check_golden(db_query *q, const GoldenRow &row)
    {
        Search search(q, row.search, row.options, row.settings, row.filter);
        ASSERT_TRUE(search.ok) << row.search;
        std::vector<const db_query_op *> folders = program(q->folder_ops);
        std::vector<const db_query_op *> files = program(q->file_ops);
        ASSERT_EQ(row.nodes.size(), folders.size()) << row.search;
        ASSERT_EQ(row.nodes.size(), files.size()) << row.search;
        for (size_t i = 0; i < row.nodes.size(); i++) {
            const GoldenNode &node = row.nodes[i];
            EXPECT_EQ(node.folder, folders[i]->opcode) << row.search << " node " << i;
            EXPECT_EQ(node.file, files[i]->opcode) << row.search << " node " << i;
            EXPECT_EQ(node.filter_mark, folders[i]->filter_mark) << row.search << " node " << i;
            EXPECT_EQ(node.filter_mark, files[i]->filter_mark) << row.search << " node " << i;
            if (!node.text) continue;
            if (folders[i]->opcode > 1) {
                EXPECT_EQ(node.text, describe(folders[i])) << row.search << " node " << i;
            }
            if (files[i]->opcode > 1) {
                EXPECT_EQ(node.text, describe(files[i])) << row.search << " node " << i;
            }
        }
    }
    std::vector<int32_t> codes_;
    struct db *db_ = nullptr;
    db_query *q_ = nullptr;
};

}  // namespace

TEST_F(QuerySearch, CompilesTermsIntoTheExpectedNodes)
{
    Settings no_wfn;
    no_wfn.whole_name_wildcards = 0;
    const GoldenRow rows[] = {
        {"abc", 0, {{2, 2, "abc"}}},
        {"abc", O_DIAC, {{34, 34, "abc"}}},
        {"abc", O_CASE, {{4, 4, "abc"}}},
        {"abc", O_CASE | O_DIAC, {{8, 8, "abc"}}},
        {"abc", O_WORD, {{3, 3, "abc"}}},
        {"!abc", 0, {{18, 18, "abc"}}},
        {"ABC", 0, {{2, 2, "abc"}}},
        {"r\xC3\xA9sum\xC3\xA9", O_DIAC, {{6, 6, "r\xC3\xA9sum\xC3\xA9"}}},
        {"*.txt", 0, {{142, 142, ".txt"}}},
        {"*.txt", O_DIAC, {{158, 158, ".txt"}}},
        {"abc*", 0, {{122, 122, "abc"}}},
        {"*abc*", 0, {{2, 2, "abc"}}},
        {"a*c", 0, {{102, 102, "a*c"}}},
        {"*", 0, {{0, 0, nullptr}}},
        {"!*", 0, {{1, 1, nullptr}}},
        {"*.txt", 0, {{2, 2, ".txt"}}, no_wfn},
        {"a*c", 0, {{62, 62, "a*c"}}, no_wfn},
        {"\\abc", 0, {{296, 296, "\\abc"}}},
        {"abc\\", 0, {{306, 306, "abc\\"}}},
        {"\\abc\\", 0, {{316, 316, "\\abc\\"}}},
        {"\\abc", O_DIAC, {{304, 304, "\\abc"}}},
        {"a\\b", 0, {{10, 10, "a\\b"}}},
        {"C:", 0, {{250, 250, "c: @C:/1 @C:/1"}}},  // the file list keeps a C: root of its own
        {"C:\\", 0, {{240, 240, "c:\\ @C:/0 @C:/0"}}},
        {"D:\\data\\", 0, {{270, 270, "d:\\data\\ @D:\\data\\projects/1"}}},
        {"D:\\data\\projects\\", 0, {{260, 260, "d:\\data\\projects\\ @D:\\data\\projects/0"}}},
        {"D:\\data\\projects\\src", 0, {{126, 126, "d:\\data\\projects\\src"}}},
        {"\\\\srv", 0, {{270, 270, "\\\\srv @\\\\srv\\share/1"}}},
        {"Q:\\x\\", 0, {{286, 286, "q:\\x\\"}}},
        {"C:\\q\\", 0, {{240, 240, "c:\\q\\ @C:\\q/0 @C:\\q/0"}}},
        {"ext:jpg;png", 0, {{1, 162, "png;jpg"}}},
        {"!ext:jpg", 0, {{0, 166, "jpg"}}},
        {"ext:;jpg", 0, {{1, 374, ";jpg"}}},
        {"ext:jpg;", 0, {{1, 162, "jpg"}}},
        {"ext:jpg", O_DIAC, {{1, 170, "jpg"}}},
        {"ext:jpg;b\xC3\xA4k", O_DIAC, {{1, 164, "jpg;b\xC3\xA4k"}}},
        {"ext:JPG", O_CASE | O_DIAC, {{1, 165, "JPG"}}},
        {"a.b", O_REGEX, {{226, 226, nullptr}}},
        {"abc", O_REGEX, {{6, 6, "abc"}}},
        {"abc", O_REGEX | O_CASE, {{8, 8, "abc"}}},
        {"C:.*", O_REGEX, {{227, 227, nullptr}}},
        {"(", O_REGEX, {{1, 1, nullptr}}},
        {"", O_REGEX, {{0, 0, nullptr}}},
        {"root:", 0, {{172, 172, nullptr}}},
        {"empty:", 0, {{194, 1, nullptr}}},
        {"!empty:", 0, {{195, 0, nullptr}}},
        {"sizedupe:", 0, {{1, 178, nullptr}}},
        {"sizedupe:", 0, {{1, 1, nullptr}}, {}, "", 0},
        {"!sizedupe:", 0, {{0, 0, nullptr}}, {}, "", 0},
        {"file:abc", 0, {{1, 2, nullptr}}},
        {"!file:abc", 0, {{0, 18, nullptr}}},
        {"folder:abc", 0, {{2, 1, nullptr}}},
        {"file:ext:jpg", 0, {{1, 162, nullptr}}},
        {"folder:ext:jpg", 0, {{1, 1, nullptr}}},
        {"root:abc", 0, {{172, 172, nullptr}, {2, 2, "abc"}}},
        {"\"root:\"", 0, {{2, 2, "root:"}}},
        {"foo:bar", 0, {{2, 2, "foo:bar"}}},
        {"", O_HIDE, {{1, 1, nullptr}}, {}, "flt"},
        {"", 0, {{0, 0, nullptr}}},
        {"a b", 0, {{2, 2, "a"}, {2, 2, "b"}, {2, 2, "f", 1}}, {}, "f"},
    };
    struct db *layout0 = nullptr;
    db_query *q0 = nullptr;
    for (const GoldenRow &row : rows) {
        db_query *q = q_;
        if (row.layout != 0x2505) {
            if (!layout0) {
                layout0 = query_fixture_build(row.layout);
                ASSERT_NE(nullptr, layout0);
                q0 = db_query_create(layout0, 0, nullptr, nullptr);
            }
            q = q0;
        }
        check_golden(q, row);
    }
    if (q0) {
        pump_queued();
        db_destroy_query(q0);
        db_fixture_free(layout0);
    }
}

TEST_F(QuerySearch, LinksAndOrIntoTheFilter)
{
    Search and_search(q_, "a b", 0, {}, "f");
    ASSERT_TRUE(and_search.ok);
    for (db_query_op *head : {q_->folder_ops, q_->file_ops}) {
        std::vector<const db_query_op *> ops = program(head);
        ASSERT_EQ(3u, ops.size());
        EXPECT_EQ(ops[1], ops[0]->match_next);
        EXPECT_EQ(nullptr, ops[0]->nomatch_next);
        EXPECT_EQ(ops[2], ops[1]->match_next);
        EXPECT_EQ(nullptr, ops[1]->nomatch_next);
        EXPECT_EQ(nullptr, ops[2]->match_next);
        EXPECT_EQ(1u, ops[2]->filter_mark);
    }
    Search or_search(q_, "a|b", 0, {}, "f");
    ASSERT_TRUE(or_search.ok);
    for (db_query_op *head : {q_->folder_ops, q_->file_ops}) {
        std::vector<const db_query_op *> ops = program(head);
        ASSERT_EQ(3u, ops.size());
        EXPECT_EQ(ops[2], ops[0]->match_next);
        EXPECT_EQ(ops[1], ops[0]->nomatch_next);
        EXPECT_EQ(ops[2], ops[1]->match_next);
        EXPECT_EQ(1u, ops[2]->filter_mark);
    }
}

// ---------------------------------------------------------------------------------------------
// The oracle

namespace {

enum Kind {
    K_CONTAINS,
    K_WORD,
    K_WHOLE,
    K_STARTS,
    K_ENDS,
    K_WILD_ANYWHERE,
    K_WILD_NAME,
    K_COMP_BEGINS,
    K_COMP_ENDS,
    K_COMP_EQUALS,
    K_PATH_PREFIX,
    K_EXT,
    K_EXT_LOOKUP,
    K_REGEX,
};

enum Only { BOTH, FILES, FOLDERS };

struct OracleRow {
    const char *search;
    uint32_t options;
    Kind kind;
    const char *pattern;  // as the user means it, before any folding
    bool path;            // the subject is the full path
    bool negated = false;
    Only only = BOTH;
    Settings settings = {};
};

// The fold a row's options ask for; the twin maps every byte alone (a byte of 0x80 and above can
// never equal an ASCII pattern byte).
struct Fold {
    bool match_case;
    bool diacritics;
    bool twin;
};

std::u32string fold(const std::string &s, const Fold &f)
{
    std::u32string out;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(s.data()), *end = p + s.size();
    while (p < end) {
        if (f.twin) {
            out.push_back(*p < 0x80 ? static_cast<char32_t>(tolower(*p)) : 0xFF);
            p++;
            continue;
        }
        int32_t cp;
        p += utf8_decode_counted(p, end, &cp);
        if (cp < 0x80) {
            if (!f.match_case) cp = tolower(cp);
        } else if (!f.match_case && !f.diacritics) {
            cp = unicode_lower_nodiacritics(cp);
        } else if (!f.match_case) {
            cp = unicode_lower(cp);
        } else if (!f.diacritics) {
            cp = unicode_nodiacritics(cp);
        }
        out.push_back(static_cast<char32_t>(cp));
    }
    return out;
}

bool word_unit(char32_t c)
{
    return c >= 0x80 || isalnum(static_cast<int>(c)) || c == '_';
}

// A plain recursive wildcard match over code points: '*' any run, '?' one character.
bool wild(const char32_t *t, const char32_t *te, const char32_t *p, const char32_t *pe)
{
    if (p == pe) return t == te;
    if (*p == '*') {
        for (const char32_t *s = t;; s++) {
            if (wild(s, te, p + 1, pe)) return true;
            if (s == te) return false;
        }
    }
    if (t == te) return false;
    if (*p != '?' && *p != *t) return false;
    return wild(t + 1, te, p + 1, pe);
}

std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> parts;
    size_t at = 0;
    for (;;) {
        size_t next = s.find(sep, at);
        parts.push_back(s.substr(at, next == std::string::npos ? std::string::npos : next - at));
        if (next == std::string::npos) return parts;
        at = next + 1;
    }
}

bool starts(const std::u32string &s, const std::u32string &p)
{
    return s.size() >= p.size() && s.compare(0, p.size(), p) == 0;
}

bool ends(const std::u32string &s, const std::u32string &p)
{
    return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

// The path joined from the names along the parent links, by the test itself.
std::string joined_path(const void *item)
{
    std::string path = std::string(_db_item_get_name(item), _db_item_get_name_length(item));
    for (const void *p = _db_item_get_parent(item); p; p = _db_item_get_parent(p)) {
        path = std::string(_db_item_get_name(p), _db_item_get_name_length(p)) + "\\" + path;
    }
    return path;
}

bool oracle(const OracleRow &row, const void *item, bool is_folder)
{
    if (row.only == FILES && is_folder) return row.negated;
    if (row.only == FOLDERS && !is_folder) return row.negated;
    const std::string name(_db_item_get_name(item), _db_item_get_name_length(item));
    const std::string path = joined_path(item);
    const std::string subject = row.path ? path : name;
    const std::string pattern_text = row.pattern;
    const bool ascii_pattern = std::all_of(pattern_text.begin(), pattern_text.end(),
                                           [](char c) { return static_cast<uint8_t>(c) < 0x80; });
    Fold f = {(row.options & O_CASE) != 0, (row.options & O_DIAC) != 0, false};
    // The twin: case ignored, diacritics kept, an ASCII text, the fast ASCII setting on.
    f.twin = !f.match_case && f.diacritics && ascii_pattern && row.settings.fast_ascii;
    const std::u32string p = fold(pattern_text, f);
    const std::u32string s = fold(subject, f);
    bool result = false;
    switch (row.kind) {
    case K_CONTAINS:
    case K_WORD: {
        // Contains finds the pattern's characters at any character of the subject, however many
        // bytes they take there (U+023A takes two, its fold three); a whole word must start and
        // end at word edges.
        const std::u32string raw = fold(subject, {true, true, f.twin});
        for (size_t i = 0; i <= s.size() && !result; i++) {
            if (s.compare(i, p.size(), p) == 0 && s.size() - i >= p.size()) {
                bool ok = true;
                if (row.kind == K_WORD && !p.empty()) {
                    if (word_unit(p.front()) && i > 0 && word_unit(raw[i - 1])) ok = false;
                    if (word_unit(p.back()) && i + p.size() < s.size() && word_unit(raw[i + p.size()]))
                        ok = false;
                }
                result = ok;
            }
        }
        break;
    }
    case K_WHOLE: result = s == p; break;
    case K_STARTS:
    case K_PATH_PREFIX: result = starts(s, p); break;
    case K_ENDS: result = ends(s, p); break;
    case K_WILD_ANYWHERE:
        for (size_t i = 0; i < s.size() && !result; i++) {
            // A prefix of the subject from i: the pattern followed by anything.
            std::u32string any = p + U"*";
            result = wild(s.data() + i, s.data() + s.size(), any.data(), any.data() + any.size());
        }
        break;
    case K_WILD_NAME: result = wild(s.data(), s.data() + s.size(), p.data(), p.data() + p.size()); break;
    case K_COMP_BEGINS:
    case K_COMP_ENDS:
    case K_COMP_EQUALS: {
        // Components of the full path, split at '\'; ends and equals need a separator after the
        // component, begins a component start.
        std::vector<std::string> parts = split(path, '\\');
        for (size_t i = 0; i < parts.size() && !result; i++) {
            const bool followed = i + 1 < parts.size();
            std::u32string c = fold(parts[i], f);
            if (row.kind == K_COMP_BEGINS)
                result = starts(c, p);
            else if (row.kind == K_COMP_ENDS)
                result = followed && ends(c, p);
            else
                result = followed && c == p;
        }
        break;
    }
    case K_EXT:
    case K_EXT_LOOKUP: {
        if (is_folder) return row.negated;  // folders never match an extension term
        std::vector<std::u32string> entries;
        for (const std::string &e : split(pattern_text, ';')) entries.push_back(fold(e, f));
        if (!pattern_text.empty() && pattern_text.back() == ';') entries.pop_back();
        std::vector<size_t> dots;
        for (size_t i = 0; i < name.size(); i++) {
            if (name[i] == '.') dots.push_back(i);
        }
        if (row.kind == K_EXT_LOOKUP) {
            std::u32string key = dots.empty() ? U"" : fold(name.substr(dots.back() + 1), f);
            result = std::find(entries.begin(), entries.end(), key) != entries.end();
        } else {
            for (size_t dot : dots) {
                std::u32string after = fold(name.substr(dot + 1), f);
                if (std::find(entries.begin(), entries.end(), after) != entries.end()) result = true;
            }
        }
        break;
    }
    case K_REGEX: {
        regex_t re;
        if (regcomp(&re, row.pattern, REG_UTF8 | REG_UCP | (f.match_case ? 0 : REG_ICASE)) != 0) {
            result = false;
        } else {
            result = regexec(&re, subject.c_str(), 0, nullptr, 0) == 0;
            regfree(&re);
        }
        break;
    }
    }
    return result != row.negated;
}

}  // namespace

TEST_F(QuerySearch, FindsWhatTheOracleFinds)
{
    Settings no_wfn;
    no_wfn.whole_name_wildcards = 0;
    Settings slash;
    slash.convert_slash = 1;
    Settings names_only;
    names_only.path_separator = 0;
    const OracleRow rows[] = {
        {"abc", 0, K_CONTAINS, "abc", false},
        {"abc", O_DIAC, K_CONTAINS, "abc", false},
        {"Abc", O_CASE, K_CONTAINS, "Abc", false},
        {"ABC", O_CASE | O_DIAC, K_CONTAINS, "ABC", false},
        {"resume", 0, K_CONTAINS, "resume", false},
        {"r\xC3\xA9sum\xC3\xA9", O_DIAC, K_CONTAINS, "r\xC3\xA9sum\xC3\xA9", false},
        {"Resume", O_CASE, K_CONTAINS, "Resume", false},
        {"!abc", 0, K_CONTAINS, "abc", false, true},
        {"abc", O_PATH, K_CONTAINS, "abc", true},
        {"!report", O_PATH | O_DIAC, K_CONTAINS, "report", true, true},
        {"report", O_WORD, K_WORD, "report", false},
        {"txt", O_WORD | O_DIAC, K_WORD, "txt", false},
        {"kelvin", 0, K_CONTAINS, "kelvin", false},
        {"kelvin", O_DIAC, K_CONTAINS, "kelvin", false},
        {"istanbul", 0, K_CONTAINS, "istanbul", false},
        {"istanbul", O_DIAC, K_CONTAINS, "istanbul", false},
        // Names holding U+023A or U+023E, shorter than their folds, found as typed.
        {"\xC8\xBA", 0, K_CONTAINS, "\xC8\xBA", false},
        {"\xC8\xBA", O_DIAC, K_CONTAINS, "\xC8\xBA", false},
        {"\xE2\xB1\xA5", 0, K_CONTAINS, "\xE2\xB1\xA5", false},
        {"\xE2\xB1\xA5", O_DIAC, K_CONTAINS, "\xE2\xB1\xA5", false},
        {"\xC8\xBE", 0, K_CONTAINS, "\xC8\xBE", false},
        {"\xC8\xBE", O_DIAC, K_CONTAINS, "\xC8\xBE", false},
        {"\xC8\xBA\xC8\xBA", 0, K_CONTAINS, "\xC8\xBA\xC8\xBA", false},
        {"\xC8\xBA\xC8\xBA", O_DIAC, K_CONTAINS, "\xC8\xBA\xC8\xBA", false},
        {"\xC8\xBA*", 0, K_STARTS, "\xC8\xBA", false},
        {"\xC8\xBA*", O_DIAC, K_STARTS, "\xC8\xBA", false},
        {"*\xC8\xBA", 0, K_ENDS, "\xC8\xBA", false},
        {"*\xC8\xBA", O_DIAC, K_ENDS, "\xC8\xBA", false},
        {"ww:\xC8\xBA", 0, K_WORD, "\xC8\xBA", false},
        {"ww:\xC8\xBA", O_DIAC, K_WORD, "\xC8\xBA", false},
        {"wfn:report.txt", 0, K_WHOLE, "report.txt", false},
        {"wfn:Report.txt", O_CASE | O_DIAC, K_WHOLE, "Report.txt", false},
        {"*.txt", 0, K_ENDS, ".txt", false},
        {"*.TXT", O_DIAC, K_ENDS, ".txt", false},
        {"rep*", 0, K_STARTS, "rep", false},
        {"r*t.txt", 0, K_WILD_NAME, "r*t.txt", false},
        {"r?p*", O_DIAC, K_WILD_NAME, "r?p*", false, false, BOTH, {}},
        {"r*t", 0, K_WILD_ANYWHERE, "r*t", false, false, BOTH, no_wfn},
        {"*bc*", 0, K_CONTAINS, "bc", false},
        {"\\abc", 0, K_COMP_BEGINS, "abc", true},
        {"\\ab", O_DIAC, K_COMP_BEGINS, "ab", true},
        {"abc\\", 0, K_COMP_ENDS, "abc", true},
        {"\\abc\\", 0, K_COMP_EQUALS, "abc", true},
        {"\\D:\\", 0, K_COMP_EQUALS, "d:", true},
        {"\\proj", 0, K_COMP_BEGINS, "proj", true},
        {"projects\\", 0, K_COMP_ENDS, "projects", true},
        {"\\data\\", 0, K_COMP_EQUALS, "data", true},
        {"!\\abc\\", 0, K_COMP_EQUALS, "abc", true, true},
        {"C:", 0, K_PATH_PREFIX, "c:", true},
        {"C:\\", 0, K_PATH_PREFIX, "c:\\", true},
        {"C:\\q\\", 0, K_PATH_PREFIX, "c:\\q\\", true},
        {"D:\\data\\", 0, K_PATH_PREFIX, "d:\\data\\", true},
        {"D:\\data\\projects\\", 0, K_PATH_PREFIX, "d:\\data\\projects\\", true},
        {"D:\\data\\projects\\src", 0, K_PATH_PREFIX, "d:\\data\\projects\\src", true},
        {"\\\\srv", 0, K_PATH_PREFIX, "\\\\srv", true},
        {"!C:\\q\\", O_DIAC, K_PATH_PREFIX, "c:\\q\\", true, true},
        {"ext:txt;gz", 0, K_EXT, "txt;gz", false},
        {"ext:gz;tar.gz;xz", 0, K_EXT, "gz;tar.gz;xz", false},
        {"ext:TXT", O_CASE | O_DIAC, K_EXT, "TXT", false},
        {"ext:tat", 0, K_EXT, "tat", false},
        {"ext:txt", O_DIAC, K_EXT, "txt", false},
        {"!ext:txt", 0, K_EXT, "txt", false, true},
        {"ext:;txt", 0, K_EXT_LOOKUP, ";txt", false},
        {"ext:.jpg", 0, K_EXT, ".jpg", false},
        {"a.c", O_REGEX, K_REGEX, "a.c", false},
        {"^r.*t$", O_REGEX | O_CASE, K_REGEX, "^r.*t$", false},
        {"C:.*abc", O_REGEX, K_REGEX, "C:.*abc", true},
        {"file:abc", 0, K_CONTAINS, "abc", false, false, FILES},
        {"folder:abc", 0, K_CONTAINS, "abc", false, false, FOLDERS},
        {"q/abc", 0, K_CONTAINS, "q\\abc", true, false, BOTH, slash},
        {"q\\abc", 0, K_CONTAINS, "q\\abc", false, false, BOTH, names_only},
    };
    for (const OracleRow &row : rows) {
        Search search(q_, row.search, row.options, row.settings);
        ASSERT_TRUE(search.ok) << row.search;
        for (int is_folder = 1; is_folder >= 0; is_folder--) {
            std::vector<void *> expected;
            for (void *item : items_of(is_folder ? &db_->folder_name_array : &db_->file_name_array)) {
                if (oracle(row, item, is_folder)) expected.push_back(item);
            }
            std::vector<void *> found = items_of(is_folder ? &q_->folder_results : &q_->file_results);
            EXPECT_EQ(expected.size(), found.size()) << row.search << (is_folder ? " folders" : " files");
            size_t shown = 0;
            for (size_t i = 0; i < std::max(expected.size(), found.size()) && shown < 5; i++) {
                void *a = i < expected.size() ? expected[i] : nullptr;
                void *b = i < found.size() ? found[i] : nullptr;
                if (a == b) continue;
                shown++;
                ADD_FAILURE() << row.search << ": oracle " << (a ? joined_path(a) : "-") << ", search "
                              << (b ? joined_path(b) : "-");
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The search itself

TEST_F(QuerySearch, JobLeavesTheEvaluatorsMatchesInTheRequestedOrderWithTotals)
{
    Search search(q_, "report", 0, {}, "", 0, 7, 1);
    ASSERT_TRUE(search.ok);
    std::vector<void *> folders, files;
    for (void *f : items_of(&db_->folder_name_array)) {
        if (_db_query_match_folder(q_, f, 0)) folders.push_back(f);
    }
    uint64_t size = 0;
    for (void *f : items_of(&db_->file_name_array)) {
        if (!_db_query_match_file(q_, f, 0)) continue;
        files.push_back(f);
        if (_db_item_get_u64(f, 0) != UINT64_MAX) size += _db_item_get_u64(f, 0);
    }
    EXPECT_FALSE(files.empty());
    // Then sorted by the requested sort: extension, descending, with no presorted array.
    std::sort(folders.begin(), folders.end(),
              [](void *a, void *b) { return _db_folder_compare_name_descending(a, b) < 0; });
    std::sort(files.begin(), files.end(),
              [](void *a, void *b) { return _db_file_compare_extension_descending(a, b) < 0; });
    EXPECT_EQ(folders, items_of(&q_->folder_results));
    EXPECT_EQ(files, items_of(&q_->file_results));
    EXPECT_EQ(7, q_->sort);
    EXPECT_EQ(0, q_->folders_first);
    EXPECT_EQ(static_cast<int32_t>(files.size()), q_->result_count);
    EXPECT_EQ(size, q_->result_size);
    EXPECT_EQ(1, q_->sort_valid);
    EXPECT_EQ(7, q_->requested_sort);
}

TEST_F(QuerySearch, ClearSelectionDropsTheSelection)
{
    Search all(q_, "", 0);
    ASSERT_TRUE(all.ok);
    std::vector<void *> files = items_of(&q_->file_results);
    ASSERT_FALSE(files.empty());
    _db_query_select_file(q_, files[0]);
    Search keep(q_, "", 0, {}, "", 0, 0, 0, 0);
    ASSERT_TRUE(keep.ok);
    EXPECT_EQ(1, q_->file_selection.count);
    Search clear(q_, "", 0, {}, "", 0, 0, 0, 1);
    ASSERT_TRUE(clear.ok);
    EXPECT_EQ(0, q_->file_selection.count);
}

TEST_F(QuerySearch, HideEmptyFindsNothingForAnEmptyText)
{
    Search hidden(q_, "", O_HIDE, {}, "abc");
    ASSERT_TRUE(hidden.ok);
    EXPECT_EQ(0, q_->folder_results.count + q_->file_results.count);
    Search shown(q_, "", 0);
    ASSERT_TRUE(shown.ok);
    EXPECT_EQ(db_->folder_name_array.count, q_->folder_results.count);
    EXPECT_EQ(db_->file_name_array.count, q_->file_results.count);
}

TEST_F(QuerySearch, SearchBeforeTheLoadIsStoredAndReplayed)
{
    struct Case {
        const char *second;  // null: one search only
        const char *filter;
        bool sort_after;
    };
    const Case cases[] = {
        {nullptr, "flt", false},
        {"report", "flt", false},
        {nullptr, nullptr, false},
        {nullptr, "", true},
    };
    for (const Case &c : cases) {
        db_->loaded = 0;
        codes_.clear();
        db_query_search(q_, 0, 0, 0, 0, 0, 0, 1, "abc", 0, c.filter, 3, 10, 20, 0);
        if (c.second) db_query_search(q_, 0, 0, 0, 0, 0, 0, 1, c.second, 0, c.filter, 4, 10, 20, 0);
        if (c.sort_after) db_sort(q_, 13, 10, 20);
        EXPECT_EQ(nullptr, db_->job_thread);
        EXPECT_EQ(0, db_->pending_jobs);
        ASSERT_NE(nullptr, q_->pending_search);
        EXPECT_STREQ(c.second ? c.second : "abc", q_->pending_search);
        if (c.filter) {
            EXPECT_STREQ(c.filter, q_->pending_filter);
        } else {
            EXPECT_EQ(nullptr, q_->pending_filter);
        }
        pump_queued();
        // One results-changed event for each call that could not run.
        const size_t calls = 1 + (c.second ? 1 : 0) + (c.sort_after ? 1 : 0);
        EXPECT_EQ(std::vector<int32_t>(calls, DB_QUERY_EVENT_RESULTS_CHANGED), codes_);
        ScopedValue<int32_t> read_only(db_read_only, 1);  // no monitors for a fixture
        _db_load_complete_proc(db_);
        ASSERT_TRUE(pump_until_idle(db_));
        EXPECT_EQ(nullptr, q_->pending_search);
        EXPECT_EQ(nullptr, q_->pending_filter);
        EXPECT_EQ(c.sort_after ? 13 : c.second ? 4 : 3, q_->requested_sort);
        std::vector<const db_query_op *> ops = program(q_->file_ops);
        ASSERT_EQ(c.filter && c.filter[0] ? 2u : 1u, ops.size());
        EXPECT_EQ(c.second ? c.second : "abc", describe(ops[0]));
    }
}

// ---------------------------------------------------------------------------------------------
// Regex safety

TEST(QueryRegex, DeepRecursionAnswersNoMatchAndTheProcessGoesOn)
{
    ui_thread_init();
    fixture_spec spec = query_fixture_spec();
    std::string deep = "C:";
    for (int i = 0; i < 120; i++) deep += "\\" + std::string(250, 'a');
    spec.items.push_back(fixture_file(deep + "\\deep.txt", 1, 1));
    std::string ab;
    for (int i = 0; i < 255; i++) ab += (i % 3) ? 'a' : 'b';
    spec.items.push_back(fixture_file("C:\\rx\\" + ab, 1, 1));
    spec.items.push_back(fixture_file("C:\\rx\\" + std::string(254, 'x') + "q", 1, 1));
    spec.items.push_back(fixture_file("C:\\rx\\bad\xED\xA0\x80name", 1, 1));
    struct db *db = db_fixture_build(spec);
    ASSERT_NE(nullptr, db);
    db_query *q = db_query_create(db, 0, nullptr, nullptr);
    void *deep_file = find_record(db, deep + "\\deep.txt", false);
    ASSERT_NE(nullptr, deep_file);
    ASSERT_GT(full_path(deep_file).size(), 30000u);
    void *q_file = find_record(db, "C:\\rx\\" + std::string(254, 'x') + "q", false);
    void *ab_file = find_record(db, "C:\\rx\\" + ab, false);
    void *bad = find_record(db, "C:\\rx\\bad\xED\xA0\x80name", false);
    ASSERT_NE(nullptr, q_file);
    ASSERT_NE(nullptr, ab_file);
    ASSERT_NE(nullptr, bad);
    struct Case {
        const char *search;
        uint32_t options;
        void *record;
        int expected;
    };
    const Case cases[] = {
        {"(.)*q", O_REGEX | O_PATH, deep_file, 0},
        {"!regex:(.)*q", O_PATH, deep_file, 1},
        {"(.)*q", O_REGEX, q_file, 1},
        {"^(a|b)*$", O_REGEX, ab_file, 1},
        {"na.e", O_REGEX, bad, 0},
        {"!regex:na.e", 0, bad, 1},
    };
    for (const Case &c : cases) {
        Search search(q, c.search, c.options);
        ASSERT_TRUE(search.ok) << c.search;
        EXPECT_EQ(c.expected, _db_query_match_file(q, c.record, 0)) << c.search;
    }
    pump_queued();
    db_destroy_query(q);
    db_fixture_free(db);
}

// A search held a second inside its job, then sorted and its run history loaded, with the log on:
// each timing line reads the seconds the step took.
TEST_CHILD(query_timing_log)
{
    debug_open_log(0);
    ui_thread_init();
    struct db *db = query_fixture_build();
    if (!db) return 2;
    db_query *q = db_query_create(db, 0, nullptr, nullptr);
    _db_query_search_pause_hook = [](db_query *) { Sleep(1000); };
    db_query_search(q, 0, 0, 0, 0, 0, 0, 1, "e", 0, "", 0, 0, 0, 1);
    if (!pump_until_idle(db)) return 3;
    _db_query_search_pause_hook = nullptr;
    db_sort(q, 5, 0, 0);
    if (!pump_until_idle(db)) return 4;
    _db_run_history_load(db);
    pump_queued();
    db_destroy_query(q);
    db_fixture_free(db);
    return 0;
}

TEST(QuerySearchLog, TimingLinesReadTheSecondsEachStepTook)
{
    TempDir logs;
    RunOptions options = temp_run_options(logs.path());
    RunResult result = run_child("query_timing_log", options);
    ASSERT_EQ(0u, result.exit_code);
    // The line's seconds: the number before " seconds".
    std::map<std::string, std::vector<double>> seconds;
    const char *const lines[] = {"found ", "total size ", "finished sort", "update selection",
                                 "loaded run history"};
    for (const std::string &line : read_debug_log(logs.path())) {
        const size_t end = line.rfind(" seconds");
        if (end == std::string::npos) continue;
        const size_t begin = line.rfind(' ', end - 1) + 1;
        for (const char *start : lines) {
            if (line.rfind(start, 0) == 0)
                seconds[start].push_back(atof(line.substr(begin, end - begin).c_str()));
        }
    }
    for (const char *start : lines) {
        ASSERT_FALSE(seconds[start].empty()) << start;
        for (double s : seconds[start]) EXPECT_LT(s, 30.0) << start;
    }
    // The folders are searched first, in the span that held the job.
    EXPECT_GE(seconds["found "][0], 0.9);
}

}  // namespace db_query_search_test
