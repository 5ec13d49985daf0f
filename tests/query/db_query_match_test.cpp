// Match primitives, path-component tests and the evaluator's own rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <algorithm>

#include "base/compare.h"
#include "base/fold.h"
#include "base/match.h"
#include "base/mem.h"
#include "db/db_internal.h"
#include "query/db_query.h"
#include "query/db_query_component.h"
#include "query/db_query_compile_internal.h"
#include "query/db_query_eval.h"
#include "query/db_query_match.h"
#include "query/db_query_op.h"
#include "query/db_query_parse.h"
#include "query/db_query_results.h"
#include "query_test_util.h"
#include "support/db_test_support.h"
#include "support/db_test_util.h"
#include "support/query_fixture.h"

namespace db_query_match_test {

namespace {

// Calls a match function the way the evaluator's matchers are used: both lengths in bytes, plus
// the pattern's fold slack, which comes from the pattern alone.
int call(db_query_match_function f, const std::string &text, const std::string &pattern)
{
    const int32_t n = static_cast<int32_t>(pattern.size());
    return f(text.data(), static_cast<int32_t>(text.size()), pattern.data(), n,
             utf8_fold_slack(pattern.data(), n));
}

}  // namespace

TEST(QueryMatch, WholeWordStartsAndEndsAtWordEdges)
{
    struct Case {
        const char *pattern;
        const char *text;
        int expected;
    };
    // The last rows: where the first bytes agree inside a word, and after other characters.
    const Case cases[] = {
        {"ab", "ab", 1},          {"ab", "x ab", 1},     {"ab", "ab cd", 1},
        {"ab", "ab.txt", 1},      {"ab", "a-ab", 1},     {"ab", "xab", 0},
        {"ab", "abc", 0},         {"ab", "xab abc", 0},  {".txt", "a.txt", 1},
        {".txt", "a.txt.bak", 1}, {".txt", "a.txtx", 0}, {"a b", "a b c", 1},
        {"a b", "xa b", 0},       {"", "", 1},           {"", "abc", 1},
        {"ab", "xab ab", 1},      {"ab", "xabab", 0},    {"xy", "\xC3\xA9 xy", 1},
        {"xy", "\xC3\xA9xy", 0},  {"b", "ab b", 1},      {"ab", "a", 0},
    };
    // The rows are in lowercase, and their accented letters only stand beside the word, so folding
    // cannot change a result and all five flavours must agree on each row.
    const db_query_match_function flavours[] = {
        _db_query_contains_word, _db_query_contains_word_nocase, _db_query_contains_word_nocase_nodiacritics,
        _db_query_contains_word_nodiacritics, _db_query_contains_word_ascii_nocase};
    for (const Case &c : cases) {
        for (db_query_match_function f : flavours) {
            EXPECT_EQ(c.expected, call(f, c.text, c.pattern)) << c.pattern << " in " << c.text;
        }
    }
    // The folding flavours fold the text's letters: the word still has to stand alone.
    EXPECT_EQ(1, call(_db_query_contains_word_nocase_nodiacritics, "Le R\xC3\xA9sum\xC3\xA9", "resume"));
    // The trailing s continues the word, so the folded match of "resume" ends inside it and does
    // not count.
    EXPECT_EQ(0, call(_db_query_contains_word_nocase_nodiacritics, "R\xC3\xA9sum\xC3\xA9s", "resume"));
    // The exact flavour folds nothing, so a capital A does not equal a lowercase one.
    EXPECT_EQ(0, call(_db_query_contains_word, "Ab", "ab"));
    // The first word ends in a two-byte letter and the second begins with one; the edge between
    // them must still be found and the capital folded to a plain e.
    EXPECT_EQ(1, call(_db_query_contains_word_nocase_nodiacritics, "Caf\xC3\xA9 \xC3\x89t\xC3\xA9", "ete"));
}

namespace {

// An extension list as the compiler lays it out, from entries already folded.
struct ExtList {
    // The entries point into the characters of these strings, so the strings must stay unchanged
    // for as long as the entries are used. Moving the struct keeps the pointers valid; a copy
    // would still point into the original.
    std::vector<std::string> texts;
    std::vector<db_query_ext_entry> entries;
    ExtList(std::vector<std::string> sorted, bool forward) : texts(std::move(sorted))
    {
        for (const std::string &t : texts) {
            const char *p = t.data();
            int32_t n = static_cast<int32_t>(t.size());
            // A forward entry points at its first byte, a backward one at its last: for "txt", p +
            // 2. An empty text has no last byte, so the backward lists here contain none.
            entries.push_back({n, forward ? p : p + n - 1});
        }
    }
};

// The arguments are the name, its length in bytes, the number of entries and the entries.
typedef int (*ext_function)(const char *, int32_t, int32_t, const db_query_ext_entry *);

// The list sorted as the compiler sorts it.
ExtList ext_list(std::vector<std::string> texts, bool forward)
{
    std::vector<db_query_text_item> items;
    for (const std::string &t : texts) {
        int32_t n = static_cast<int32_t>(t.size());
        // The items follow the same convention as the list entries: the reverse comparison starts
        // at the last byte and walks towards the front.
        items.push_back({forward ? t.data() : t.data() + n - 1, n});
    }
    // The comparators take pointers to items, so pointers are sorted and the items stay in place.
    std::vector<db_query_text_item *> order;
    for (db_query_text_item &item : items) order.push_back(&item);
    std::sort(order.begin(), order.end(), [&](db_query_text_item *a, db_query_text_item *b) {
        return (forward ? _db_query_compare_text(a, b) : _db_query_compare_text_reverse(a, b)) < 0;
    });
    std::vector<std::string> sorted;
    for (db_query_text_item *item : order) {
        // In the backward case the start is recovered from the last byte: for "txt" that byte has
        // offset 2, and 2 + 1 - 3 gives 0.
        sorted.push_back(forward ? std::string(item->text, item->length)
                                 : std::string(item->text + 1 - item->length, item->length));
    }
    return ExtList(sorted, forward);
}

int ext_call(ext_function f, const ExtList &list, const std::string &name)
{
    return f(name.data(), static_cast<int32_t>(name.size()), static_cast<int32_t>(list.entries.size()),
             list.entries.data());
}

}  // namespace

// An entry matches when the name ends with it and a dot stands right before it. "b.tar.gz" matches
// "gz", while "atxt" has no dot and "a.txt.bak" ends in something else. An entry that brings its
// own dot needs a second one: ".jpg" matches "a..jpg" but not "a.jpg".
TEST(QueryMatch, ExtensionSuffixListFindsTheTextAfterAnyDot)
{
    struct Case {
        std::vector<std::string> list;
        const char *name;
        int expected;
    };
    const Case cases[] = {
        {{"gz", "txt"}, "a.txt", 1},
        {{"gz", "txt"}, "b.tar.gz", 1},
        {{"gz", "txt"}, "txt", 0},
        {{"gz", "txt"}, "atxt", 0},
        {{"gz", "txt"}, "a.txt.bak", 0},
        {{"gz", "txt"}, "a", 0},
        {{".jpg"}, "a..jpg", 1},
        {{".jpg"}, "a.jpg", 0},
        // An entry that ends the name without a dot before it must not hide a shorter one.
        {{"gz", "tar.gz", "xz"}, "mytar.gz", 1},
        {{"jpg", "x.jpg", "zz"}, "ax.jpg", 1},
        {{"cd", "b.cd", "zz"}, "ab.cd", 1},
        {{"gz", "tar.gz", "xz"}, "a.tar.gz", 1},
    };
    const ext_function flavours[] = {_db_query_ext_in_list, _db_query_ext_in_list_nocase,
                                     _db_query_ext_in_list_nocase_nodiacritics,
                                     _db_query_ext_in_list_nodiacritics, _db_query_ext_in_list_ascii_nocase};
    for (const Case &c : cases) {
        // These functions search from the end of the name, so the list has to be built backward,
        // with the sort order to match.
        ExtList list = ext_list(c.list, false);
        for (ext_function f : flavours) EXPECT_EQ(c.expected, ext_call(f, list, c.name)) << c.name;
    }
    // Exact entries sorted by code points from the end: bytes from the end would order these
    // differently and lose a.<a macron>.
    ExtList accents = ext_list({"\xC3\xA9", "\xC3\xBC", "\xC4\x81"}, false);
    for (const char *name : {"a.\xC3\xA9", "a.\xC3\xBC", "a.\xC4\x81"}) {
        EXPECT_EQ(1, ext_call(_db_query_ext_in_list, accents, name)) << name;
    }
    ExtList txt = ext_list({"txt"}, false);
    EXPECT_EQ(1, ext_call(_db_query_ext_in_list_nocase, txt, "x.TXT"));
    EXPECT_EQ(0, ext_call(_db_query_ext_in_list, txt, "x.TXT"));
    ExtList tat = ext_list({"tat"}, false);
    EXPECT_EQ(1, ext_call(_db_query_ext_in_list_nocase_nodiacritics, tat, "x.t\xC3\xA4t"));
    EXPECT_EQ(1, ext_call(_db_query_ext_in_list_nodiacritics, tat, "x.t\xC3\xA4t"));
    // Ignoring case alone keeps the diacritic, so the accented letter does not equal a plain a.
    EXPECT_EQ(0, ext_call(_db_query_ext_in_list_nocase, tat, "x.t\xC3\xA4t"));
}

// Here just one text is looked up, the part after the last dot, so "b.gz.tar" asks for "tar" and
// misses "gz". A name with no dot, like "README", or with nothing after it, like "a.", asks for
// the empty text and matches an empty entry.
TEST(QueryMatch, ExtensionLookupTakesTheTextAfterTheLastDot)
{
    struct Case {
        std::vector<std::string> list;
        const char *name;
        int expected;
    };
    const Case cases[] = {
        {{"", "txt"}, "README", 1}, {{"", "txt"}, "a.", 1},  {{"", "txt"}, "a.txt", 1},
        {{"", "txt"}, "a.gz", 0},   {{"gz"}, "b.tar.gz", 1}, {{"gz"}, "b.gz.tar", 0},
    };
    const ext_function flavours[] = {_db_query_ext_lookup, _db_query_ext_lookup_nocase,
                                     _db_query_ext_lookup_nocase_nodiacritics,
                                     _db_query_ext_lookup_nodiacritics, _db_query_ext_lookup_ascii_nocase};
    for (const Case &c : cases) {
        // The lookup compares from the front, so the list is built forward. An empty entry is
        // allowed in this form, as it needs no last byte.
        ExtList list = ext_list(c.list, true);
        for (ext_function f : flavours) EXPECT_EQ(c.expected, ext_call(f, list, c.name)) << c.name;
    }
    ExtList txt = ext_list({"", "txt"}, true);
    EXPECT_EQ(1, ext_call(_db_query_ext_lookup_nocase, txt, "x.TXT"));
    EXPECT_EQ(0, ext_call(_db_query_ext_lookup, txt, "x.TXT"));
    ExtList tat = ext_list({"tat"}, true);
    EXPECT_EQ(1, ext_call(_db_query_ext_lookup_nocase_nodiacritics, tat, "x.t\xC3\xA4t"));
}

TEST(QueryMatch, AnEmptyPatternEqualsOnlyAnEmptyText)
{
    for (db_query_match_function f :
         {_db_query_equals, _db_query_equals_nocase, _db_query_equals_nocase_nodiacritics,
          _db_query_equals_nodiacritics, _db_query_equals_ascii_nocase}) {
        EXPECT_EQ(1, call(f, "", ""));
        EXPECT_EQ(0, call(f, "a", ""));
        EXPECT_EQ(0, call(f, "", "a"));
        EXPECT_EQ(1, call(f, "abc", "abc"));
        // The text must be used up together with the pattern; agreeing on the first three bytes is
        // not enough.
        EXPECT_EQ(0, call(f, "abcd", "abc"));
    }
    // Only the case differs between the two: the capital accented letter folds to the lowercase
    // accented one. The next check also drops the accents.
    EXPECT_EQ(1, call(_db_query_equals_nocase, "R\xC3\xA9SUM\xC3\x89", "r\xC3\xA9sum\xC3\xA9"));
    EXPECT_EQ(1, call(_db_query_equals_nocase_nodiacritics, "R\xC3\xA9SUM\xC3\x89", "resume"));
}

// Shows how the flags and the stars in the text together pick the cheapest fitting test. "*.txt"
// with 0x100 alone becomes a plain search for ".txt", and adding 0x1000 turns it into a suffix
// test. A star left in the middle needs a wildcard function, and "**a*b" is first shortened to
// "*a*b".
TEST(QueryMatch, BuilderChoosesTheTestForTheFlagsAndText)
{
    struct Case {
        uint32_t flags;
        const char *text;
        // The expected outcome: the function chosen, and the pattern after stars are stripped and
        // letters folded.
        db_query_match_function match;
        const char *pattern;
    };
    const Case cases[] = {
        {0x100, "*", utf8_contains_nocase_nodiacritics, ""},
        {0x100, "*.txt", utf8_contains_nocase_nodiacritics, ".txt"},
        {0x100 | 0x1000, "*.txt", utf8_match_suffix_nocase_nodiacritics, ".txt"},
        {0x100 | 0x1000, "abc*", utf8_match_prefix_nocase_nodiacritics, "abc"},
        {0x100 | 0x1000, "**a*b", db_query_unbounded<utf8_wildcard_match_nocase_nodiacritics>, "*a*b"},
        {0x100, "a*b", db_query_unbounded<utf8_wildcard_match_anywhere_nocase_nodiacritics>, "a*b"},
        {0x100 | 0x2, "a*b", db_query_unbounded<utf8_wildcard_match_whole_word_nocase_nodiacritics>, "a*b"},
        {0x100 | 0x2, "*ab*", utf8_contains_nocase_nodiacritics, "ab"},
        {0x2, "Ab", _db_query_contains_word_nocase_nodiacritics, "ab"},
        {0x200, "Ab", _db_query_equals_nocase_nodiacritics, "ab"},
        {0x1 | 0x8, "R\xC3\xA9", db_query_unbounded<utf8_contains>, "R\xC3\xA9"},
        {0x1, "R\xC3\xA9", utf8_contains_nodiacritics, "Re"},
        {0x8, "R\xC3\xA9", utf8_contains_nocase, "r\xC3\xA9"},
        // The fold of U+023A is a byte longer: the matcher carries the slack.
        {0x100, "\xC8\xBA*", utf8_contains_nocase_nodiacritics, "\xE2\xB1\xA5"},
    };
    for (const Case &c : cases) {
        std::string text = c.text;
        db_query_matcher matcher;
        utf8_buf pattern;
        utf8_buf_init(&pattern);
        // No length is passed, so the text must end in a zero byte, which the std::string
        // provides. The matcher and the pattern come back separately, and the caller owns the
        // pattern buffer.
        _db_query_matcher_new(c.flags, text.data(), &matcher, &pattern);
        EXPECT_EQ(c.match, matcher.match) << c.text;
        EXPECT_EQ(std::string(c.pattern), std::string(pattern.buf, pattern.len)) << c.text;
        // Length and slack describe the finished pattern, not the source text. For the row with
        // U+023A, two bytes of text and a star become three bytes of pattern.
        EXPECT_EQ(pattern.len, matcher.pattern_length);
        EXPECT_EQ(utf8_fold_slack(pattern.buf, pattern.len), matcher.pattern_slack);
        utf8_buf_kill(&pattern);
    }
}

TEST(QueryMatch, RegexMatcherIsSharedByReference)
{
    std::string text = "a.c";
    db_query_matcher matcher;
    utf8_buf pattern;
    utf8_buf_init(&pattern);
    _db_query_matcher_new(0x800, text.data(), &matcher, &pattern);
    // For a regex the pattern bytes are not text but the pointer to the compiled expression, hence
    // 8 bytes.
    ASSERT_EQ(8, matcher.pattern_length);
    db_query_regex *regex;
    memcpy(&regex, pattern.buf, sizeof(regex));
    // The dot takes the b, case is ignored and the match may start after the x. The length 8 is
    // given explicitly because a pointer's bytes can include zeros.
    EXPECT_EQ(1, call(matcher.match, "xAbC", std::string(pattern.buf, 8)));
    // An op copies the matcher and its pattern, as the compilers do.
    db_query_op *head = nullptr, *tail = nullptr;
    // One allocation holds the op header, then the matcher, then the 8 pattern bytes. The address
    // op + 1 is the first byte behind the header.
    db_query_op *op = _db_query_op_new(&head, &tail, sizeof(db_query_op) + sizeof(db_query_matcher) + 8,
                                       DB_QUERY_OP_TYPE, 0);
    // The op's reference is taken before the builder's is released, so the count goes from 1 to 2
    // and back to 1. In the other order it would reach 0 and the expression would be freed while
    // the op still points at it.
    matcher.addref(pattern.buf, 8);
    memcpy(op + 1, &matcher, sizeof(matcher));
    memcpy(reinterpret_cast<char *>(op + 1) + sizeof(matcher), pattern.buf, 8);
    matcher.release(pattern.buf, 8);
    // This frees just the buffer that held the pointer; the expression lives on through the op's
    // reference.
    utf8_buf_kill(&pattern);
    EXPECT_EQ(1, regex->references);
    _db_query_op_free_list(head);  // the last reference: frees the compiled pattern

    // An unclosed group does not compile. The matcher then has an empty pattern but still a
    // callable function, one that matches nothing, so callers need no special case.
    std::string bad = "(";
    utf8_buf_init(&pattern);
    _db_query_matcher_new(0x800, bad.data(), &matcher, &pattern);
    EXPECT_EQ(0, matcher.pattern_length);
    EXPECT_EQ(0, call(matcher.match, "(", ""));
    matcher.release(pattern.buf, 0);  // owns nothing
    utf8_buf_kill(&pattern);
}

// ---------------------------------------------------------------------------------------------
// Path components and evaluator rules, on the query fixture

class QueryEval : public ::testing::Test {
protected:
    // The query starts without filled results; tests that need a known result set fill it
    // themselves.
    void SetUp() override
    {
        ui_thread_init();
        db_ = query_fixture_build();
        ASSERT_NE(nullptr, db_);
        q_ = db_query_create(db_, 0, nullptr, nullptr);
    }
    void TearDown() override
    {
        // Events still queued for the query are run while it is alive.
        pump_queued();
        db_destroy_query(q_);
        db_fixture_free(db_);
    }
    void *folder(const std::string &path) { return find_record(db_, path, true); }
    void *file(const std::string &path) { return find_record(db_, path, false); }
    // A program of one op, built by hand.
    db_query_op *op(int32_t opcode, const void *operands = nullptr, size_t size = 0)
    {
        // The previous program is freed first, so a node from an earlier call must not be used
        // after the next one.
        _db_query_free_ops(q_);
        // The operands follow the header directly, so their size is added to the allocation. The
        // node belongs to the query's file program, which frees it.
        db_query_op *node = _db_query_op_new(&q_->file_ops, &q_->file_ops_tail,
                                             static_cast<int32_t>(sizeof(db_query_op) + size), opcode, 0);
        // Ops without operands pass a null pointer, which memcpy must not be given.
        if (size) memcpy(node + 1, operands, size);
        return node;
    }
    // Evaluates a single op outside of any search. prior is the result handed in from before the
    // op and skip_disk tells it to leave disk reads out; both default to 0. Each call gets its own
    // scratch buffer, so nothing carries over between evaluations.
    int eval(db_query_op *node, const void *record, bool is_folder, int prior = 0, int skip_disk = 0)
    {
        utf8_buf scratch;
        utf8_buf_init(&scratch);
        int result = _db_query_eval_op(q_, node, is_folder, record, &scratch, prior, skip_disk);
        utf8_buf_kill(&scratch);
        return result;
    }
    struct db *db_ = nullptr;
    db_query *q_ = nullptr;
};

// The arguments are the record, the pattern, its length in bytes and its fold slack.
typedef int (*component_function)(const void *, const char *, int32_t, int32_t);

// A backslash in the pattern marks the edge of a component. A leading one ties the match to a
// component's start, so "abc\\" with none before it may end any component. A trailing one needs
// something below the component: "\\abc\\" matches C:\q\abc\inside.txt but not the folder C:\q\abc
// itself, whose path stops there.
TEST_F(QueryEval, ComponentTestsWalkTheParentLinks)
{
    struct Case {
        component_function test;
        const char *path;
        bool is_folder;
        const char *pattern;
        int expected;
    };
    const Case cases[] = {
        {_db_file_component_begins_nocase_nodiacritics, "C:\\q\\abc\\inside.txt", false, "\\abc", 1},
        {_db_file_component_begins, "C:\\q\\Report.txt", false, "\\Rep", 1},
        {_db_file_component_begins, "C:\\q\\Report.txt", false, "\\rep", 0},
        {_db_file_component_begins_nocase, "C:\\q\\Report.txt", false, "\\rep", 1},
        {_db_item_component_ends_nocase_nodiacritics, "C:\\q\\xabc", true, "abc\\", 0},
        {_db_item_component_ends_nocase_nodiacritics, "C:\\q\\abc\\inside.txt", false, "abc\\", 1},
        {_db_item_component_equals_nocase_nodiacritics, "C:\\q\\abc\\inside.txt", false, "\\abc\\", 1},
        {_db_item_component_equals_nocase_nodiacritics, "C:\\q\\abc", true, "\\abc\\", 0},
        // A root named by several components.
        {_db_file_component_begins_nocase_nodiacritics, "D:\\data\\projects\\plan.txt", false, "\\proj", 1},
        {_db_item_component_ends_nocase_nodiacritics, "D:\\data\\projects\\plan.txt", false, "projects\\", 1},
        {_db_item_component_equals_nocase_nodiacritics, "D:\\data\\projects\\plan.txt", false, "\\data\\", 1},
        {_db_item_component_equals_nocase_nodiacritics, "D:\\data\\projects\\plan.txt", false, "\\projects\\",
         1},
        {_db_folder_component_begins_nocase_nodiacritics, "D:\\data\\projects", true, "\\proj", 1},
        {_db_item_component_ends_nocase_nodiacritics, "D:\\data\\projects", true, "projects\\", 0},
        {_db_item_component_equals_nocase_nodiacritics, "D:\\data\\projects", true, "\\projects\\", 0},
        // The first component of such a root is a component too.
        {_db_item_component_equals_nocase_nodiacritics, "D:\\data\\projects\\plan.txt", false, "\\d:\\", 1},
        {_db_item_component_equals_nocase_nodiacritics, "D:\\data\\projects\\src\\main.cpp", false, "\\d:\\",
         1},
        {_db_item_component_equals_nocase_nodiacritics, "D:\\data\\projects", true, "\\d:\\", 1},
        {_db_item_component_equals_nocase_nodiacritics, "C:\\q\\Report.txt", false, "\\c:\\", 1},
        {_db_item_component_equals_nocase_nodiacritics, "C:", true, "\\c:\\", 0},
        // Case kept, diacritics ignored.
        {_db_folder_component_begins_nodiacritics, "C:\\q\\R\xC3\xA9sum\xC3\xA9", true, "\\Resu", 1},
        {_db_folder_component_begins_nodiacritics, "C:\\q\\R\xC3\xA9sum\xC3\xA9", true, "\\resu", 0},
        // The twin: a multi-byte letter never equals an ASCII pattern byte.
        {_db_folder_component_begins_ascii_nocase, "C:\\q\\R\xC3\xA9sum\xC3\xA9", true, "\\r\xC3\xA9", 0},
        {_db_file_component_begins_ascii_nocase, "C:\\q\\\xC4\xB0stanbul.txt", false, "\\istanbul", 0},
        {_db_file_component_begins_nocase, "C:\\q\\\xC4\xB0stanbul.txt", false, "\\istanbul", 1},
        {_db_file_component_begins_ascii_nocase, "C:\\q\\Report.txt", false, "\\", 1},
        {_db_file_component_begins_ascii_nocase, "C:\\q\\Report.txt", false, "\\report", 1},
    };
    for (const Case &c : cases) {
        // Files and folders are looked up separately, so the row has to say which kind its path
        // names.
        void *record = c.is_folder ? folder(c.path) : file(c.path);
        // Stops at a path the fixture does not have, since the tests read the record directly.
        ASSERT_NE(nullptr, record) << c.path;
        const int32_t n = static_cast<int32_t>(strlen(c.pattern));
        EXPECT_EQ(c.expected, c.test(record, c.pattern, n, utf8_fold_slack(c.pattern, n)))
            << c.path << " " << c.pattern;
    }
}

TEST_F(QueryEval, ConstantsPrePassesAndReadersFollowTheirRules)
{
    void *report = file("C:\\q\\Report.txt");
    // Op 0 matches, op 1 does not, and the codes 400 and -1 give no match either.
    EXPECT_EQ(1, eval(op(0), report, false));
    EXPECT_EQ(0, eval(op(1), report, false));
    EXPECT_EQ(0, eval(op(400), report, false));
    EXPECT_EQ(0, eval(op(-1), report, false));
    _db_query_free_ops(q_);
    // An empty program matches nothing, unlike a program made of op 0.
    EXPECT_EQ(0, _db_query_match_file(q_, report, 1));
    // Ops whose operands begin with a text matcher get one that owns nothing.
    const char matcher[sizeof(db_query_matcher) + 16] = {};
    // For these ops the prior result comes back unchanged, 0 for 0 and 1 for 1, without the
    // matcher being consulted: its function pointer is null here.
    for (int32_t opcode : {194, 195, 366, 367, 368, 373, 384, 387}) {
        EXPECT_EQ(0, eval(op(opcode, matcher, sizeof(matcher)), report, false, 0)) << opcode;
        EXPECT_EQ(1, eval(op(opcode, matcher, sizeof(matcher)), report, false, 1)) << opcode;
    }
    // With skip_disk set, the op lets the record through even on a prior 0, and a prior 1 is
    // enough without it.
    EXPECT_EQ(1, eval(op(339, matcher, sizeof(matcher)), report, false, 0, 1));
    EXPECT_EQ(1, eval(op(339, matcher, sizeof(matcher)), report, false, 1, 0));
    // No reader reads yet: the plain op finds nothing and its NOT matches.
    EXPECT_EQ(1, eval(op(339, matcher, sizeof(matcher)), report, false, 0, 0));
    EXPECT_EQ(0, eval(op(338, matcher, sizeof(matcher)), report, false, 0, 0));
}

TEST_F(QueryEval, ValueOpsReadTheRecord)
{
    // Laid out as the ops read their operands, minimum first and both ends included. The bytes are
    // copied as they are, 8 for this struct and 16 for the 64-bit one.
    struct Range32 {
        int32_t minimum, maximum;
    };
    struct Range64 {
        uint64_t minimum, maximum;
    };
    void *report = file("C:\\q\\Report.txt");
    void *c = folder("C:");
    void *plan = file("D:\\data\\projects\\plan.txt");
    // Op 172 matches a record without a parent and 173 one with a parent, so the root folder and a
    // file inside a folder give opposite answers.
    EXPECT_EQ(1, eval(op(172), c, true));
    EXPECT_EQ(0, eval(op(172), report, false));
    EXPECT_EQ(1, eval(op(173), report, false));
    void *solo = file("E:\\solo.txt");
    // Checked only when the fixture has this file and it hangs under no folder.
    if (solo && !_db_item_get_parent(solo)) {
        EXPECT_EQ(1, eval(op(172), solo, false));
    }
    // The ids are read from the records, because the test cannot assume which index was given
    // which number.
    const uint32_t c_id = static_cast<uint32_t>(_db_item_get_index(report)->id);
    const uint32_t d_id = static_cast<uint32_t>(_db_item_get_index(plan)->id);
    ASSERT_NE(c_id, d_id);
    uint32_t only_c[2] = {c_id, c_id};
    EXPECT_EQ(1, eval(op(188, only_c, 8), report, false));
    EXPECT_EQ(0, eval(op(188, only_c, 8), plan, false));
    EXPECT_EQ(1, eval(op(189, only_c, 8), plan, false));
    // The smaller id goes first, whichever of the two indexes has it.
    uint32_t both[2] = {c_id < d_id ? c_id : d_id, c_id < d_id ? d_id : c_id};
    EXPECT_EQ(1, eval(op(188, both, 8), plan, false));
    // Depth: C:\q\Report.txt has two ancestors.
    Range32 two = {2, 2};
    EXPECT_EQ(1, eval(op(196, &two, 8), report, false));
    // A root has no ancestors, so its depth of 0 falls outside the range from 2 to 2.
    EXPECT_EQ(0, eval(op(196, &two, 8), c, true));
    // len: in UTF-16 units, with the path form counting the ancestors and separators.
    Range32 eight = {8, 8};  // never the length of that path
    void *inside = file("C:\\q\\abc\\inside.txt");
    Range32 ten = {10, 10};
    // "inside.txt" has 10 characters. The full path adds "C:", "q", "abc" and three separators, 2
    // + 1 + 3 + 3, which makes 19 for op 191 below.
    EXPECT_EQ(1, eval(op(190, &ten, 8), inside, false));
    Range32 path_len = {static_cast<int32_t>(strlen("C:\\q\\abc\\inside.txt")),
                        static_cast<int32_t>(strlen("C:\\q\\abc\\inside.txt"))};
    EXPECT_EQ(1, eval(op(191, &path_len, 8), inside, false));
    EXPECT_EQ(0, eval(op(191, &eight, 8), inside, false));
    // The stored size, and the unknown size against an open and a closed range.
    Range64 report_size = {_db_item_get_u64(report, 0), _db_item_get_u64(report, 0)};
    EXPECT_EQ(1, eval(op(200, &report_size, 16), report, false));
    EXPECT_EQ(0, eval(op(201, &report_size, 16), report, false));
    void *unknown = file(QUERY_FIXTURE_UNKNOWN_SIZE);
    ASSERT_NE(nullptr, unknown);
    // An unknown size behaves like the largest value: a range that reaches UINT64_MAX includes it,
    // one that ends at 1000 does not.
    Range64 to_all_ones = {0, UINT64_MAX};
    Range64 to_1000 = {0, 1000};
    EXPECT_EQ(1, eval(op(200, &to_all_ones, 16), unknown, false));
    EXPECT_EQ(0, eval(op(200, &to_1000, 16), unknown, false));
    // The getter reads the size the layout stores.
    EXPECT_EQ(1, eval(op(198, &to_1000, 16), report, false));
    EXPECT_EQ(0, eval(op(198, &to_1000, 16), unknown, false));
}

TEST_F(QueryEval, LengthCountsUtf16Units)
{
    struct Range32 {
        int32_t minimum, maximum;
    };
    // The accented letter takes two bytes in UTF-8 but one UTF-16 unit. The second name is a
    // single character of four bytes outside the basic plane, a surrogate pair of two units.
    // Counting bytes or code points would fail one of the checks.
    Range32 one = {1, 1}, two = {2, 2};
    // The standard fixture is extended with three files and built as a second database,
    // independent of db_ and with a query of its own.
    fixture_spec spec = query_fixture_spec();
    spec.items.push_back(fixture_file("C:\\len\\\xC3\xA9", 1, 1));
    spec.items.push_back(fixture_file("C:\\len\\\xF0\x9F\x98\x80", 1, 1));
    spec.items.push_back(fixture_file("C:\\dir\\a", 1, 1));
    struct db *db = db_fixture_build(spec);
    ASSERT_NE(nullptr, db);
    db_query *q = db_query_create(db, 0, nullptr, nullptr);
    utf8_buf scratch;
    utf8_buf_init(&scratch);
    auto len = [&](int32_t opcode, const Range32 &range, const std::string &path) {
        db_query_op *head = nullptr, *tail = nullptr;
        // The op belongs to a local list, not to the query's program, so the lambda frees it
        // itself after evaluating.
        db_query_op *node = _db_query_op_new(&head, &tail, sizeof(db_query_op) + 8, opcode, 0);
        memcpy(node + 1, &range, 8);
        int result = _db_query_eval_op(q, node, 0, find_record(db, path, false), &scratch, 0, 0);
        _db_query_op_free_list(head);
        return result;
    };
    EXPECT_EQ(1, len(190, one, "C:\\len\\\xC3\xA9"));
    EXPECT_EQ(1, len(190, two, "C:\\len\\\xF0\x9F\x98\x80"));
    Range32 eight = {8, 8};
    // "C:" and "dir" and "a" with two separators: 2 + 3 + 1 + 2 = 8.
    EXPECT_EQ(1, len(191, eight, "C:\\dir\\a"));
    utf8_buf_kill(&scratch);
    pump_queued();
    db_destroy_query(q);
    db_fixture_free(db);
}

TEST_F(QueryEval, CountStopsMatchingAtTheLimit)
{
    // The other operands stay zero; just the limit is set.
    db_query_count_operands limit = {};
    limit.limit = 5;
    void *report = file("C:\\q\\Report.txt");
    // A filter that rejects each record leaves the results empty, so the count starts from 0.
    query_fill_results(q_, [](const void *, bool) { return false; });
    std::vector<void *> files = items_of(&db_->file_name_array);
    // The loop below takes the first five files by index.
    ASSERT_GE(files.size(), 5u);
    for (int i = 0; i < 5; i++) {
        // Evaluated before each addition, so the op sees 0 to 4 results and still matches. After
        // the fifth addition the count equals the limit and it stops. The record tested stays the
        // same throughout: the answer depends on the number of results, not on the file.
        EXPECT_EQ(1, eval(op(334, &limit, sizeof(limit)), report, false)) << i;
        _db_query_add_file_result(q_, files[static_cast<size_t>(i)]);
    }
    EXPECT_EQ(0, eval(op(334, &limit, sizeof(limit)), report, false));
    // The opposite op starts to match exactly where 334 stops.
    EXPECT_EQ(1, eval(op(335, &limit, sizeof(limit)), report, false));
}

TEST_F(QueryEval, AddedFileJoinsAsItsRunHistoryEntry)
{
    void *report = file("C:\\q\\Report.txt");
    query_fill_results(q_, [](const void *, bool) { return false; });
    // A program that matches any record, so the query's special order alone decides where the file
    // goes.
    op(0);
    q_->special_order = DB_SPECIAL_ORDER_RUN_HISTORY;
    // One comparator serves both directions, since a single entry has no order to keep.
    q_->special_compare = special_compare;
    q_->special_compare_reversed = special_compare;
    special_entry link(5, report, false);
    // The file comes with its run history entry. As the query is in run history order, the entry
    // joins the special results and the file is not added a second time among the files.
    _db_query_add_file_if_match(q_, report, nullptr, link.get());
    EXPECT_EQ(1, q_->special_results.count);
    EXPECT_EQ(0, q_->file_results.count);
    _db_query_clear_results(q_);
    q_->special_order = DB_SPECIAL_ORDER_NONE;
    // The same call without a special order: the entry is passed over and the file joins the file
    // results as usual.
    _db_query_add_file_if_match(q_, report, nullptr, link.get());
    EXPECT_EQ(0, q_->special_results.count);
    EXPECT_EQ(1, q_->file_results.count);
    // Empties the results while the local entry still exists, as TearDown runs after it is gone.
    _db_query_clear_results(q_);
}

}  // namespace db_query_match_test
