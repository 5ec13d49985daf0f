/*
 * Checks the rename dialog's format functions: matching an old format against a name, evaluating a
 * new format, computing new names in format or regex mode, and generating a pair of formats from a
 * set of lines. Small helpers wrap these functions so that tests pass in and get back std::string
 * values. Tables of cases drive the tests, with SCOPED_TRACE naming the one that fails. The last
 * two tests feed generated formats back through compute() and expect the original lines, which
 * ties generator, matcher and evaluator together.
 */
#include <gtest/gtest.h>

#include <pcreposix.h>

#include <random>
#include <string>
#include <vector>

#include "base/pool.h"
#include "base/utf8_buf.h"
#include "dialogs/rename_dialog_internal.h"
#include "support/test_buf.h"

namespace rename_format_test {

namespace {

// The dialog's way of applying an old format: lower-cased once when match case is off.
std::string apply(const std::string &name, const char *old_format, const char *new_format, int match_case)
{
    TestBuf folded(old_format);
    // Replaces the copy made above with a lower-cased one. Only the format is folded here; the
    // name goes in as it is, so captures keep their case: "%1.txt" on "Report.TXT" captures
    // "Report".
    if (!match_case) utf8_buf_copy_lower(&folded.b, old_format);
    TestBuf out;
    _rename_format_apply(name.data(), (int32_t)name.size(), match_case, folded.b.buf, new_format, &out.b);
    return out.str();
}

std::string eval(const char *format, const std::vector<std::string> &captures = {})
{
    const char *texts[RENAME_CAPTURE_COUNT];
    int32_t lens[RENAME_CAPTURE_COUNT];
    for (int i = 0; i < RENAME_CAPTURE_COUNT; i++) {
        // Slot 0 is not %1: with {"zero", "one"}, "<%1>" gives "<one>". Slots past the given
        // captures hold an empty string, so "%9" evaluates to nothing.
        texts[i] = i < (int)captures.size() ? captures[i].c_str() : "";
        lens[i] = i < (int)captures.size() ? (int32_t)captures[i].size() : 0;
    }
    // The old content shows that the evaluator replaces the buffer rather than appending to it:
    // "%9" must give "", not "junk".
    TestBuf out("junk");
    const char *end = _rename_format_eval(&out.b, texts, lens, format, 0);
    EXPECT_EQ(0, *end);
    return out.str();
}

struct Computed {
    std::vector<std::string> names;
    std::string joined;
    rename_compute_result result;
};

Computed compute(const std::vector<std::string> &names, const char *old_format, const char *new_format,
                 int match_case, int regex)
{
    std::vector<rename_line> lines;
    // Each line borrows its text from names, so names must outlive the call. The null pointer and
    // zero length are the slots for the new name.
    for (const std::string &n : names) lines.push_back({n.c_str(), (int32_t)n.size(), nullptr, 0});
    chunk_pool pool;
    chunk_pool_init(&pool);
    TestBuf joined;
    Computed c;
    c.result = _rename_compute_new_names(lines.data(), (int32_t)lines.size(), old_format, new_format,
                                         match_case, regex, &pool, &joined.b);
    for (const rename_line &line : lines) {
        EXPECT_EQ((int32_t)strlen(line.new_name), line.new_len);
        // Copies the name while the pool is still alive, as new names may be stored in it.
        c.names.push_back(std::string(line.new_name, (size_t)line.new_len));
    }
    c.joined = joined.str();
    chunk_pool_kill(&pool);
    return c;
}

void generate(const std::vector<std::string> &names, int regex, std::string *old_format,
              std::string *new_format)
{
    std::vector<rename_line> lines;
    for (const std::string &n : names) lines.push_back({n.c_str(), (int32_t)n.size(), nullptr, 0});
    TestBuf o, n;
    _rename_generate_formats(lines.data(), (int32_t)lines.size(), regex, &o.b, &n.b);
    *old_format = o.str();
    *new_format = n.str();
}

}  // namespace

TEST(RenameFormat, OldFormatMatchesAndCaptures)
{
    struct Case {
        const char *old_format;
        const char *name;
        int match_case;
        const char *expected;  // the new format "[%1|%2]" evaluated, or the name when unchanged
    };
    // Captures take as little as they can and the last literal must end the name: "%1-%2" splits
    // "a-b-c" into "a" and "b-c", while "%1%2" leaves %1 empty. "%1 (%2)" fails on a name ending
    // in ".mp3", so that name comes back without brackets. When %1 appears twice, the later
    // capture wins. An unknown escape such as "%q" and a lone '%' at the end match nothing and are
    // skipped.
    const Case cases[] = {
        {"%1.txt", "Report.TXT", 0, "[Report|]"},
        {"%1.txt", "Report.TXT", 1, "Report.TXT"},
        {"%1-%2", "a-b-c", 1, "[a|b-c]"},
        {"%1-%2", "a-b-c", 0, "[a|b-c]"},
        {"%1.%2.txt", "a.b.c.txt", 1, "[a|b.c]"},
        {"%1x", "abc", 1, "abc"},
        {"", "abc", 1, "abc"},
        {"", "", 1, "[|]"},
        {"%1%%%2", "50%off", 1, "[50|off]"},
        {"%1%%", "50off", 1, "50off"},
        {"%1%2", "abc", 1, "[|abc]"},
        {"%1-%1", "a-b", 1, "[b|]"},
        {"%1.txt%", "a.txt", 1, "[a|]"},
        {"%1%q.txt", "a.txt", 1, "[a|]"},
        {"%1%\xC3\xA4.txt", "a.txt", 1, "[a|]"},
        {"\xC3\x84RGER.%1", "\xC3\x84rger.txt", 0, "[txt|]"},
        {"\xC3\x84RGER.%1", "\xC3\x84rger.txt", 1, "\xC3\x84rger.txt"},
        {"%1 (%2)", "song (live) (2).mp3", 1, "song (live) (2).mp3"},
        {"%1 (%2).mp3", "song (live) (2).mp3", 1, "[song|live) (2]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.old_format) + " / " + c.name);
        EXPECT_EQ(c.expected, apply(c.name, c.old_format, "[%1|%2]", c.match_case));
    }
}

TEST(RenameFormat, NewFormatEvaluates)
{
    struct Case {
        const char *format;
        const char *expected;
    };
    // An inner '(' is plain text and the first bare ')' closes the function: "$uppercase(x(y)z)"
    // upper-cases "x(y" and then copies "z)" as it stands. "$)" puts a bracket inside an argument,
    // and an argument left open still runs to the end of the format. An unknown function loses
    // only its '$'. Case mapping is one character to one character, and the four-byte characters
    // here pass through unchanged.
    const Case cases[] = {
        {"%9", ""},
        {"<%1>", "<one>"},
        {"50%%", "50%"},
        {"a%qb", "ab"},
        {"a%\xC3\xA4"
         "b",
         "ab"},
        {"a%", "a"},
        {"a$", "a"},
        {"a)b", "a)b"},
        {"$uppercase(abc", "ABC"},
        {"$UPPERCASE(x)", "X"},
        {"$UpperCase(%1)", "ONE"},
        {"$foo", "foo"},
        {"$pathpart(C:\\a\\b.txt)", "C:\\a"},
        {"$parent(C:/a/b.txt)", "C:/a"},
        {"$strippath(C:\\a\\b.txt)", "b.txt"},
        {"$filenamepart(b.txt)", "b.txt"},
        {"$striproot(C:\\a\\b.txt)", "a\\b.txt"},
        {"$striproot(\\\\srv\\share\\x)", "x"},
        {"$striproot(\\x\\y)", "x\\y"},
        {"$striproot(rel\\y)", "rel\\y"},
        {"$pathpart(name)", ""},
        {"$$ $( $)", "$ ( )"},
        {"$uppercase(a$)b)c", "A)Bc"},
        {"$lowercase(A$(B)", "a(b"},
        {"$uppercase(x(y)z)", "X(Yz)"},
        {"$titlecase(hello wORLD_foo)", "Hello World_Foo"},
        {"$titlecase(don't)", "Don't"},
        {"$titlecase(o'neil)", "O'neil"},
        {"$titlecase(1st)", "1st"},
        {"$titlecase(\xC3\xA9t\xC3\xA9 \xC3\x89T\xC3\x89)", "\xC3\x89t\xC3\xA9 \xC3\x89t\xC3\xA9"},
        {"$uppercase(\xC3\x9F)", "\xC3\x9F"},
        {"$uppercase(\xC4\xB1)", "I"},
        {"$uppercase(\xC7\x86)", "\xC7\x84"},
        {"$uppercase(\xC3\xBF)", "\xC5\xB8"},
        {"$lowercase(\xC5\xB8\xC3\x84)", "\xC3\xBF\xC3\xA4"},
        {"$uppercase(\xF0\x90\x90\xA8)", "\xF0\x90\x90\xA8"},
        {"$lowercase(\xF0\x90\x90\x80)", "\xF0\x90\x90\x80"},
        {"$uppercase($lowercase(AbC)d)", "ABCD"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(c.expected, eval(c.format, {"zero", "one"}));
    }
}

TEST(RenameFormat, SeventeenNestedFunctionsCopyTheInnermostAsText)
{
    std::string format;
    for (int i = 0; i < 17; i++) format += "$uppercase(";
    format += "x";
    for (int i = 0; i < 17; i++) format += ")";
    // The sixteenth argument holds "$uppercase(x" as text, closed by the first ')'; the last ')'
    // then stands at the top level.
    EXPECT_EQ("$UPPERCASE(X)", eval(format.c_str()));

    // Sixteen levels are the most that still evaluate as functions, so here no function name is
    // left in the result.
    std::string sixteen;
    for (int i = 0; i < 16; i++) sixteen += "$lowercase(";
    sixteen += "X";
    for (int i = 0; i < 16; i++) sixteen += ")";
    EXPECT_EQ("x", eval(sixteen.c_str()));
}

TEST(RenameFormat, RegexReplacesEveryMatch)
{
    struct Case {
        const char *pattern;
        const char *replacement;
        int match_case;
        const char *name;
        const char *expected;
    };
    // Text between matches is kept, and '^' holds only at the start of the name: "^a" on "aaa"
    // gives "Xaa", not "XXX". An empty match replaces nothing, so "x*" leaves "abc" alone. In the
    // replacement, a group the pattern lacks is empty, "\\q" gives "q", and a single backslash at
    // the end is dropped.
    const Case cases[] = {
        {"(\\d+)", "<\\1>", 1, "a1b22", "a<1>b<22>"},
        {"^a", "X", 1, "aaa", "Xaa"},
        {"x*", "Y", 1, "abc", "abc"},
        {"b", "\\\\", 1, "abc", "a\\c"},
        {"(b)", "[\\2\\1\\q]", 1, "abc", "a[bq]c"},
        {"(b)", "[\\1\\", 1, "abc", "a[bc"},
        {"B", "x", 1, "abc", "abc"},
        {"B", "x", 0, "abc", "axc"},
        {"\xC3\x84", "e", 0, "\xC3\xA4rger", "erger"},
        {"(?<=a)b", "X", 1, "abab", "aXaX"},
        {"", "X", 1, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + c.name);
        Computed r = compute({c.name}, c.pattern, c.replacement, c.match_case, 1);
        EXPECT_EQ(1, r.result.pattern_compiled);
        EXPECT_EQ(0, r.result.failed_names);
        EXPECT_EQ(c.expected, r.names[0]);
    }

    Computed bad = compute({"a(b", "c"}, "a(", "x", 1, 1);
    EXPECT_EQ(0, bad.result.pattern_compiled);
    EXPECT_EQ((std::vector<std::string>{"a(b", "c"}), bad.names);
    EXPECT_EQ("a(b\r\nc", bad.joined);
}

// Patterns that recurse once per character or backtrack without end: on the main thread, which
// has the UI thread's stack, each name stays unchanged and the process goes on.
TEST(RenameFormat, HostilePatternsLeaveNamesUnchanged)
{
    struct Case {
        const char *pattern;
        std::string name;
    };
    // Thirty-one letters can be split among the nested groups in 2^30 ways, and the '!' makes each
    // fail. The byte FF never occurs in UTF-8, so the third name is invalid text.
    const Case cases[] = {
        {"(a|b)*c", std::string(10000, 'a')},
        {"(a+)+$", std::string(31, 'a') + "!"},
        {"(.)", std::string("ok\xFF")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        // The second name shows that a failure stays with its own line: failed_names must be 1,
        // not 2.
        Computed r = compute({c.name, "plain"}, c.pattern, "X", 1, 1);
        EXPECT_EQ(1, r.result.pattern_compiled);
        EXPECT_EQ(1, r.result.failed_names);
        EXPECT_EQ(c.name, r.names[0]);
    }
}

TEST(RenameFormat, ComputeJoinsNewNamesWithCrLf)
{
    // With match case off, ".JPG" matches ".jpg" and %1 takes "001". The two names that do not
    // match are joined unchanged, in their old places.
    Computed r = compute({"IMG_001.jpg", "Other.PNG", "x"}, "IMG_%1.JPG", "photo %1.$lowercase(jpg)", 0, 0);
    EXPECT_EQ((std::vector<std::string>{"photo 001.jpg", "Other.PNG", "x"}), r.names);
    EXPECT_EQ("photo 001.jpg\r\nOther.PNG\r\nx", r.joined);
    EXPECT_EQ(1, r.result.pattern_compiled);
    Computed none = compute({}, "%1", "%1", 1, 0);
    EXPECT_EQ("", none.joined);
}

TEST(RenameFormat, GeneratorBuildsFormatsThatReproduceTheLines)
{
    struct Case {
        std::vector<std::string> lines;
        int regex;
        const char *old_format;
        const char *new_format;
    };
    std::vector<std::string> ten_runs = {"a0b0c0d0e0f0g0h0i0j0k", "a1b1c1d1e1f1g1h1i1j1k"};
    // Text shared by the lines stays literal and the rest becomes captures. "IMG_1" and "IMG_10"
    // share "IMG_1", so %1 is empty for one and "0" for the other. Only nine captures exist: with
    // ten differing digits, %9 takes "0j0" whole. Two letters that share just their first UTF-8
    // byte are not split. Brackets and '$' are escaped in the new format only, '%' in both.
    const Case cases[] = {
        {{"IMG_001.jpg", "IMG_002.jpg"}, 0, "IMG_00%1.jpg", "IMG_00%1.jpg"},
        {{"IMG_001.jpg", "IMG_002.jpg"}, 1, "^IMG_00(.*?)\\.jpg$", "IMG_00\\1.jpg"},
        {{"a.txt", "bb.doc"}, 0, "%1.%2", "%1.%2"},
        {{"a.txt", "bb.doc"}, 1, "^(.*?)\\.(.*?)$", "\\1.\\2"},
        {{"x(1).txt"}, 0, "x(1).txt", "x$(1$).txt"},
        {{"x(1).txt"}, 1, "^x\\(1\\)\\.txt$", "x(1).txt"},
        {{"50% $off.txt"}, 0, "50%% $off.txt", "50%% $$off.txt"},
        {{"a\\b+c^$|{[?*"}, 1, "^a\\\\b\\+c\\^\\$\\|\\{\\[\\?\\*$", "a\\\\b+c^$|{[?*"},
        {ten_runs, 0, "a%1b%2c%3d%4e%5f%6g%7h%8i%9k", "a%1b%2c%3d%4e%5f%6g%7h%8i%9k"},
        {{"x\xC3\xA4", "yy\xC3\xA4"}, 0, "%1\xC3\xA4", "%1\xC3\xA4"},
        {{"a\xC3\xA4", "b\xC3\xB6"}, 0, "%1", "%1"},
        {{"a.b.txt", "c.txt"}, 0, "%1.txt", "%1.txt"},
        {{"IMG_1.jpg", "IMG_10.jpg"}, 0, "IMG_1%1.jpg", "IMG_1%1.jpg"},
        {{}, 0, "", ""},
        {{}, 1, "^$", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.lines.empty() ? std::string("none") : c.lines[0]) + (c.regex ? " regex" : " format"));
        std::string old_format, new_format;
        generate(c.lines, c.regex, &old_format, &new_format);
        EXPECT_EQ(c.old_format, old_format);
        EXPECT_EQ(c.new_format, new_format);
        Computed r = compute(c.lines, old_format.c_str(), new_format.c_str(), 1, c.regex);
        EXPECT_EQ(c.lines, r.names);
    }
}

// Whatever the lines, the generated formats give each line back, in both modes.
TEST(RenameFormat, GeneratedFormatsReproduceRandomLines)
{
    // Holds the special characters of both syntaxes and characters of two, three and four bytes.
    // Strings rather than chars keep each of those whole, so the lines are always valid UTF-8.
    const char *alphabet[] = {"a",
                              "b",
                              "I",
                              "M",
                              "G",
                              "_",
                              "0",
                              "1",
                              "2",
                              ".",
                              ".",
                              "%",
                              "$",
                              "(",
                              ")",
                              "\\",
                              "*",
                              "\xC3\xA4",
                              "\xE2\x82\xAC",
                              "\xF0\x9F\x98\x80",
                              " "};
    // The fixed seed and plain remainders give the same lines on every run. A set has one to six
    // lines; each may start with the shared stem, which makes common prefixes likely, and a line
    // may be empty or repeated.
    std::mt19937 rng(20261212);
    for (int set = 0; set < 200; set++) {
        std::vector<std::string> lines;
        int count = 1 + (int)(rng() % 6);
        std::string stem;
        for (int i = 0, len = (int)(rng() % 5); i < len; i++) stem += alphabet[rng() % std::size(alphabet)];
        for (int i = 0; i < count; i++) {
            std::string line = rng() % 2 ? stem : "";
            for (int j = 0, len = (int)(rng() % 8); j < len; j++)
                line += alphabet[rng() % std::size(alphabet)];
            if (rng() % 2) line += ".jpg";
            lines.push_back(line);
        }
        for (int regex = 0; regex < 2; regex++) {
            SCOPED_TRACE(testing::Message() << "set " << set << (regex ? " regex" : " format"));
            std::string old_format, new_format;
            generate(lines, regex, &old_format, &new_format);
            Computed r = compute(lines, old_format.c_str(), new_format.c_str(), 1, regex);
            // Stops at the first mismatch and prints the formats, which are enough to repeat the
            // failure with the lines shown.
            ASSERT_EQ(lines, r.names) << old_format << " -> " << new_format;
        }
    }
}

}  // namespace rename_format_test
