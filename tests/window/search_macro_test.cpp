// Bookmark and filter macros in the search text: both passes of the expansion, nesting, the cap
// on the expanded length, and parameter substitution.
#include <gtest/gtest.h>

#include <string>

#include "services/bookmarks.h"
#include "services/filters.h"
#include "base/mem.h"
#include "window/ui_macro.h"

namespace search_macro_test {

namespace {

// This is what a filter without flags writes in front of its group: each option is spelled out as
// off. A filter with FILTER_MATCH_CASE differs in the first prefix alone.
const std::string ALL_OFF = "nofiltercase:nofilterpath:nofilterwholeword:nofilterdiacritics:nofilterregex:";

class SearchMacro : public testing::Test {
protected:
    void SetUp() override
    {
        // A bookmark writes prefixes just for the options it names. Here it names match case and
        // sets it; "bmf" names match path without setting it, which gives "nofilterpath:".
        add_bookmark("bm", "abc", BOOKMARK_HAS_MATCH_CASE | BOOKMARK_MATCH_CASE, "");
        add_bookmark("bmf", "abc", BOOKMARK_HAS_MATCH_PATH | BOOKMARK_HAS_FILTER, "fxname");
        add_bookmark("bmgone", "abc", BOOKMARK_HAS_REGEX | BOOKMARK_REGEX | BOOKMARK_HAS_FILTER, "nosuch");
        // These entries refer to themselves: "self" once per level, "dbl" twice, and "ping"
        // through the filter macro "pong", which leads back to "ping" twice. They test the limits
        // on depth and length.
        add_bookmark("self", "x self:", 0, "");
        add_bookmark("dbl", "dbl: dbl:", 0, "");
        add_bookmark("ping", "pong: pong:", 0, "");
        filter_list_add(&filter_head, &filter_tail, "fxname", 0, "ext:x", "fx", 0, 0);
        filter_list_add(&filter_head, &filter_tail, "size", FILTER_MATCH_CASE, "size:>n:", "sz<n>", 0, 0);
        filter_list_add(&filter_head, &filter_tail, "pongname", 0, "ping: ping:", "pong", 0, 0);
    }
    void TearDown() override
    {
        // The lists are global, so they are emptied after every test. Otherwise the next SetUp
        // would add each macro a second time.
        bookmark_list_free(&bookmark_head, &bookmark_tail);
        filter_list_free(&filter_head, &filter_tail);
    }
    static void add_bookmark(const char *macro, const char *search, uint32_t flags, const char *filter)
    {
        bookmark_list_add(&bookmark_head, &bookmark_tail, macro, flags | BOOKMARK_HAS_SEARCH, 0, -1, filter,
                          search, 0, "", "", 0, macro, 0, 0);
    }
};

// Measures, writes, and checks that both passes agree with the text written.
std::string expand(const std::string &text)
{
    // The first pass has no buffer and returns the length without the terminator, hence the extra
    // byte in the allocation. The second pass must write exactly that much, or it would run past
    // the buffer.
    size_t measured = ui_build_search_text(nullptr, text.c_str(), 0);
    char *out = (char *)mem_alloc(measured + 1);
    size_t written = ui_build_search_text(out, text.c_str(), 0);
    std::string result(out);
    mem_free(out);
    EXPECT_EQ(measured, written) << text;
    EXPECT_EQ(written, result.size()) << text;
    return result;
}

size_t count_of(const std::string &text, const std::string &part)
{
    size_t n = 0;
    // The search moves on by one character after each hit, so neighbouring brackets are counted
    // one by one: "<<" gives 2.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

}  // namespace

TEST_F(SearchMacro, MacrosExpandToPrefixesAndGroupsWhereAWordStarts)
{
    const std::string size_prefixes =
        "filtercase:nofilterpath:nofilterwholeword:nofilterdiacritics:nofilterregex:";
    // A macro expands at the start of a word, after a colon, a leading "!" or a closed group, but
    // not inside quotes. "<a>bm:" expands while "a>bm:" does not. An argument in brackets is taken
    // with its spaces and bars, so "sz:<1mb|2mb>" puts the whole group after "size:>".
    struct Case {
        const char *text;
        std::string expected;
    } cases[] = {
        {"bm:", "filtercase:<abc >"},
        {"fx:", ALL_OFF + "<ext:x >"},
        {"sz:10kb", size_prefixes + "<size:>10kb >"},
        {"sz:<1mb|2mb> rest", size_prefixes + "<size:><1mb|2mb> > rest"},
        {"\"bm:\" bm:", "\"bm:\" filtercase:<abc >"},
        {"a:bm:", "a:filtercase:<abc >"},
        {"!bm:", "!filtercase:<abc >"},
        {"a!bm:", "a!bm:"},
        {"a>bm:", "a>bm:"},
        {"<a>bm:", "<a>filtercase:<abc >"},
        {"abm:", "abm:"},
        {"zz: bm", "zz: bm"},
        {"bmf:", "<nofilterpath:<abc > " + ALL_OFF + "<ext:x >>"},
        {"bmgone:", "filterregex:<abc >"},
        {"fx:|bm:", ALL_OFF + "<ext:x >|filtercase:<abc >"},
        {"", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(expand(c.text), c.expected) << c.text;
}

TEST_F(SearchMacro, ASelfReferenceStopsAfterSixtyFourLevels)
{
    std::string out = expand("self:");
    // Each of the 64 levels writes "x " once inside its own group. The reference at the innermost
    // level still opens a group but leaves it empty, which makes the 65th bracket and the "< >".
    EXPECT_EQ(count_of(out, "x "), 64u);
    EXPECT_EQ(count_of(out, "<"), 65u);
    EXPECT_NE(out.find("< >"), std::string::npos);
}

TEST_F(SearchMacro, MacrosThatDoubleAtEachLevelStopNearTheCap)
{
    for (const char *text : {"dbl: dbl:", "ping:"}) {
        std::string out = expand(text);
        // With two references per level, the depth limit alone would allow about 2 to the 64th
        // expansions, so the length has to stop them. The cap ends the expansion without cutting
        // the text, so the result is a little longer than the cap.
        EXPECT_GT(out.size(), UI_MACRO_EXPANSION_MAX) << text;
        EXPECT_LT(out.size(), UI_MACRO_EXPANSION_MAX + 64 * 1024) << text;
    }
}

TEST_F(SearchMacro, ALongTypedTextComesBackWholeAndLaterMacrosKeepOnlyTheirPrefixes)
{
    std::string typed(4 * 1024 * 1024, 'q');
    // The spaces split the text into words. The one at position 0 also matters: it follows "bm:"
    // directly, so the macro gets no argument and the typed text stays outside its group.
    for (size_t i = 0; i < typed.size(); i += 100) typed[i] = ' ';
    std::string out = expand("bm:" + typed + " bm:");
    EXPECT_EQ(out, "filtercase:<abc >" + typed + " filtercase:< >");
}

TEST(SearchTextParameter, EveryNameWithAColonTakesTheArgument)
{
    struct Case {
        // The name is replaced together with its colon: in "n:n:n" the first two become "a" and
        // the last, without a colon, stays, giving "aan". An empty name replaces nothing.
        const char *text, *name, *argument, *expected;
    } cases[] = {
        {"x: ext:txt", "x", "foo bar", "foo bar ext:txt"},
        {"size:>n:", "n", "10kb", "size:>10kb"},
        {"n:n:n", "n", "a", "aan"},
        {"x: ext:txt", "", "foo", "x: ext:txt"},
        {"", "x", "foo", ""},
    };
    for (const Case &c : cases) {
        size_t n = strlen(c.name), a = strlen(c.argument);
        size_t measured = search_text_substitute_parameter(nullptr, c.text, c.name, n, c.argument, a);
        // The buffer is filled with a byte that is not zero, so the comparison through c_str
        // succeeds only if the second pass wrote its own terminator.
        std::string out(measured + 1, '\x7f');
        size_t written = search_text_substitute_parameter(&out[0], c.text, c.name, n, c.argument, a);
        EXPECT_EQ(measured, written) << c.text;
        EXPECT_EQ(out.c_str(), std::string(c.expected)) << c.text;
    }
}

}  // namespace search_macro_test
