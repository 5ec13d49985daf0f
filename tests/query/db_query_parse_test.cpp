// The term parser: a golden table written by hand from the language's rules, robustness over
// seeded random texts under every combination of the settings, and deep nesting.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "services/config_keys.h"
#include "base/mem.h"
#include "query/db_query_parse.h"
#include "query/db_query_parse_internal.h"
#include "support/scoped_value.h"

namespace db_query_parse_test {

namespace {

// The brace lists below give the values in field order, so {1, 0, 0, 1} switches on exclamation
// and precedence. A new field belongs at the end, or those lists change their meaning. Left empty,
// only exclamation is on.
struct Settings {
    int8_t exclamation = 1;
    int8_t literal = 0;
    int8_t round = 0;
    int8_t precedence = 0;
};

// Sets the four parser settings for a scope.
struct ParserSettings {
    explicit ParserSettings(const Settings &s)
        : exclamation(allow_exclamation_point_not, s.exclamation),
          literal(allow_literal_operators, s.literal), round(allow_round_bracket_parenthesis, s.round),
          precedence(operator_precedence, s.precedence)
    {
    }
    // Each member holds one global setting while the object lives, so the object must outlive the
    // parse. A fresh one per case keeps settings from reaching the next case.
    ScopedValue<int8_t> exclamation, literal, round, precedence;
};

// Follows list_next, which chains all the terms in order, and not next or notnext, which are match
// links and may skip terms or be null. A null first gives an empty vector.
std::vector<db_query_term *> terms_of(db_query_term *first)
{
    std::vector<db_query_term *> terms;
    for (db_query_term *t = first; t; t = t->list_next) terms.push_back(t);
    return terms;
}

void free_terms(db_query_term *first)
{
    while (first) {
        db_query_term *next = first->list_next;
        mem_free(first);
        first = next;
    }
}

// "flags next notnext text", links as term numbers, "-" for none.
std::vector<std::string> describe(db_query_term *first)
{
    std::vector<db_query_term *> terms = terms_of(first);
    // Turns a link into the position of its target in the list. A link to a term outside the list
    // gives "?", which no golden line contains, so the comparison fails visibly.
    auto number = [&](const db_query_term *t) -> std::string {
        if (!t) return "-";
        for (size_t i = 0; i < terms.size(); i++) {
            if (terms[i] == t) return std::to_string(i);
        }
        return "?";
    };
    std::vector<std::string> lines;
    for (db_query_term *t : terms) {
        char flags[16];
        snprintf(flags, sizeof(flags), "%X", t->flags);
        lines.push_back(std::string(flags) + " " + number(t->next) + " " + number(t->notnext) + " " +
                        t->text);
    }
    return lines;
}

// The expected terms are lines in the form describe writes, in list order. Their flags are
// hexadecimal without a prefix, so 0x1140 reads 1140.
struct GoldenCase {
    Settings settings;
    uint32_t flags;
    const char *text;
    std::vector<std::string> terms;
};

const Settings defaults{};
const Settings literal{1, 1, 0, 0};
const Settings round{1, 0, 1, 0};
const Settings and_first{1, 0, 0, 1};
const Settings no_exclamation{0, 0, 0, 0};

// Matching goes to next when a term holds and to notnext when it does not; "-" ends it with that
// outcome. By default "a b|c" gives a the links "1 -" and b "- 2": a must hold, then b or else c.
// With and_first a gets "1 2", so c can still match when a fails, which is (a b) or c. In "!<a b>"
// both terms are negated and a has "- 1": a missing a is enough, otherwise b is tried. Comparing
// rows shows a modifier's flag: case: turns 3140 into 3141.
const GoldenCase golden[] = {
    // Empty texts, blanks, juxtaposition, OR, NOT.
    {defaults, 0x1140, "", {"3140 - - "}},
    {defaults, 0x1140, " \t ", {"3140 - - "}},
    {defaults, 0x1140, "a b", {"1140 1 - a", "3140 - - b"}},
    {defaults, 0x1140, "a ", {"1140 1 - a", "3140 - - "}},
    {defaults, 0x1140, "a|b", {"1140 - 1 a", "3140 - - b"}},
    {defaults, 0x1140, "!a", {"1B540 - - a"}},
    {defaults, 0x1140, "not:a", {"1B540 - - a"}},
    {no_exclamation, 0x1140, "!a", {"1140 - - !a"}},
    {defaults, 0x1140, "!<a b>", {"19540 - 1 a", "19540 - - b"}},
    // Modifiers bind to what follows them directly.
    {defaults, 0x1140, "case:abc", {"3141 - - abc"}},
    {defaults, 0x1140, "case: abc", {"1141 1 - ", "3140 - - abc"}},
    {defaults, 0x1140, "Case:abc", {"1140 - - Case:abc"}},
    {defaults, 0x1140, "file:abc", {"3150 - - abc"}},
    {defaults, 0x1140, "!file:abc", {"1B550 - - abc"}},
    {defaults, 0x1140, "case:<a nocase:b>", {"1141 1 - a", "1141 - - b"}},
    {defaults, 0x1140, "filtercase:<a nocase:b>", {"1141 1 - a", "1140 - - b"}},
    {defaults, 0x1140, "nocase:filtercase:a", {"3140 - - a"}},
    {defaults, 0x1140, "filtercase:nocase:a", {"3140 - - a"}},
    {defaults, 0x1140, "wholefilename:a", {"3340 - - a"}},
    {defaults, 0x1340, "nowfn:a", {"2140 - - a"}},
    {defaults, 0x1140, "folders:a", {"3160 - - a"}},
    {defaults, 0x19150, "folder:a", {"3160 - - a"}},
    {defaults, 0x1150, "nofileonly:a", {"3140 - - a"}},
    {defaults, 0x1160, "nofolderonly:a", {"3140 - - a"}},
    {defaults, 0x1140, "path:a", {"3144 - - a"}},
    {defaults, 0x1144, "nopath:a", {"3140 - - a"}},
    {defaults, 0x1140, "regex:a", {"3940 - - a"}},
    {defaults, 0x1140, "filterregex:noregex:a", {"3140 - - a"}},
    {defaults, 0x1140, "diacritics:a", {"3148 - - a"}},
    {defaults, 0x1148, "nodiacritics:a", {"3140 - - a"}},
    {defaults, 0x1140, "ww:a", {"3142 - - a"}},
    {defaults, 0x1142, "nowholewords:a", {"3140 - - a"}},
    {defaults, 0x1100, "ascii:a", {"3140 - - a"}},
    {defaults, 0x1140, "utf8:a", {"3100 - - a"}},
    {defaults, 0x1140, "wildcards:a", {"7140 - - a"}},
    {defaults, 0x1140, "nowildcards:a", {"3040 - - a"}},
    {defaults, 0x1140, "filterpath:a", {"3144 - - a"}},
    {defaults, 0x1142, "nofilterwholeword:a", {"3140 - - a"}},
    {defaults, 0x1140, "filterdiacritics:a", {"3148 - - a"}},
    {defaults, 0x1141, "nofiltercase:a", {"3140 - - a"}},
    // Quotes, escapes and character codes.
    {defaults, 0x1140, "\"a b\"", {"1140 - - a b"}},
    {defaults, 0x1140, "a\"|\"b", {"1140 - - a|b"}},
    {defaults, 0x1140, "quot:apos:amp:gt:", {"3140 - - \"'&>"}},
    {defaults, 0x1140, "lt:a", {"3140 - - <a"}},
    {defaults, 0x1140, "#65:", {"1140 - - A"}},
    {defaults, 0x1140, "#x41:#X4a:", {"1140 - - AJ"}},
    {defaults, 0x1140, "#65601:", {"1140 - - A"}},
    {defaults, 0x1140, "#xE9:", {"1140 - - \xC3\xA9"}},
    {defaults, 0x1140, "#6", {"1140 - - #6"}},
    {defaults, 0x1140, "#12", {"1140 - - #12"}},
    {defaults, 0x1140, "#:x", {"1140 - - x"}},
    // Compare suffixes, parameterless functions.
    {defaults, 0x1140, "size:<10", {"3140 - - size:<10"}},
    {defaults, 0x1140, "<size:>10>", {"3140 - - size:>10"}},
    {defaults, 0x1140, "abc:<10", {"3140 1 - abc:", "3140 - - 10"}},
    {defaults, 0x1140, "<dimension:>5>", {"3140 - - dimension:>5"}},
    {defaults, 0x1140, "<dimensions:>5>", {"3140 - - dimensions:>5"}},
    {defaults, 0x1140, "<dims:>5>", {"3140 1 - dims:", "1140 - - 5>"}},
    {defaults, 0x1140, "root:abc", {"3140 1 - root:", "3140 - - abc"}},
    {defaults, 0x1140, "\"root:\"", {"1140 - - root:"}},
    // Operator words.
    {defaults, 0x1140, "a OR b", {"1140 1 - a", "1140 2 - OR", "3140 - - b"}},
    {literal, 0x1140, "a OR b", {"1140 - 1 a", "3140 - - b"}},
    {literal, 0x1140, "ORDER", {"1140 - - ORDER"}},
    {literal, 0x1140, "a AND b", {"1140 1 - a", "3140 - - b"}},
    {literal, 0x1140, "NOT a", {"1B540 - - a"}},
    {defaults, 0x1140, "NOT a", {"1140 1 - NOT", "3140 - - a"}},
    // Groups.
    {defaults, 0x1140, "(a|b)", {"1140 - 1 (a", "1140 - - b)"}},
    {round, 0x1140, "(a|b)", {"1140 - 1 a", "1140 - - b"}},
    {defaults, 0x1140, "<a >", {"1140 1 - a", "1140 - - "}},
    {defaults, 0x1140, "a<b>", {"1140 1 - a", "1140 - - b"}},
    {defaults, 0x1140, "a>b", {"1140 - - a>b"}},
    {defaults, 0x1140, "<a", {"3140 - - a"}},
    // Precedence; chains nest to the right.
    {defaults, 0x1140, "a b|c", {"1140 1 - a", "1140 - 2 b", "3140 - - c"}},
    {and_first, 0x1140, "a b|c", {"1140 1 2 a", "1140 - 2 b", "3140 - - c"}},
    {defaults, 0x1140, "a|b c", {"1140 2 1 a", "1140 2 - b", "3140 - - c"}},
    {and_first, 0x1140, "a|b c", {"1140 - 1 a", "1140 2 - b", "3140 - - c"}},
    {defaults, 0x1140, "a|b|c", {"1140 - 1 a", "1140 - 2 b", "3140 - - c"}},
    // A regular expression is the whole text.
    {defaults, 0x1940, "a b|c", {"1940 - - a b|c"}},
    {defaults, 0x1940, "  x", {"1940 - -   x"}},
};

TEST(DbQueryParse, GoldenTable)
{
    for (const GoldenCase &c : golden) {
        ParserSettings settings(c.settings);
        // The last argument comes back as filter_mark, which is checked below on every term, not
        // just the first.
        db_query_term *first = _db_query_term_parse_all(nullptr, c.flags, c.text, 1);
        EXPECT_EQ(c.terms, describe(first)) << "text '" << c.text << "'";
        for (db_query_term *t : terms_of(first)) EXPECT_EQ(1u, t->filter_mark);
        free_terms(first);
    }
}

// A small deterministic generator, so every run sees the same texts.
struct Lcg {
    uint32_t state;
    uint32_t below(uint32_t n)
    {
        // Unsigned arithmetic wraps modulo 2^32, so the sequence does not depend on the platform.
        // The low eight bits are dropped before the remainder because the low bits of such a
        // generator repeat after short periods. n must not be 0. From state 12 the next state is
        // 1033878523, shifted 4038587, so below(24) returns 11.
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    }
};

TEST(DbQueryParse, RandomTextsAlwaysParseIntoForwardLinkedTerms)
{
    static const char *const pieces[] = {"<",      ">",           "(",    ")",     "|",    "!",
                                         "\"",     "#",           "x",    ":",     ";",    "\\",
                                         " ",      "a",           "b",    "Z",     "#65:", "#x4",
                                         "case:",  "filtercase:", "not:", "NOT ",  "AND",  "OR ",
                                         "size:>", "root:",       "lt:",  "quot:", "file:"};
    // One generator runs through all 16 combinations, so each gets its own 300 texts. An extra
    // draw anywhere changes all the texts after it.
    Lcg random{12};
    for (int combination = 0; combination < 16; combination++) {
        // The four bits of the number are the four settings: 5 is binary 0101 and switches on
        // exclamation and round.
        ParserSettings settings(Settings{
            static_cast<int8_t>(combination & 1), static_cast<int8_t>((combination >> 1) & 1),
            static_cast<int8_t>((combination >> 2) & 1), static_cast<int8_t>((combination >> 3) & 1)});
        for (int round = 0; round < 300; round++) {
            std::string text;
            // Gives 0 to 23 pieces. With 0 the text is empty, and even that must yield a term, as
            // the assertion below demands.
            uint32_t n = random.below(24);
            for (uint32_t i = 0; i < n; i++) text += pieces[random.below(sizeof(pieces) / sizeof(pieces[0]))];
            db_query_term *first = _db_query_term_parse_all(nullptr, 0x1140, text.c_str(), 0);
            std::vector<db_query_term *> terms = terms_of(first);
            ASSERT_FALSE(terms.empty()) << text;
            for (size_t i = 0; i < terms.size(); i++) {
                // A link must point to a later term. That keeps matching finite: each step moves
                // forward in the list, so the links cannot form a loop.
                for (const db_query_term *link : {terms[i]->next, terms[i]->notnext}) {
                    if (!link) continue;
                    bool later = false;
                    for (size_t j = i + 1; j < terms.size(); j++) later |= terms[j] == link;
                    EXPECT_TRUE(later) << text;
                }
            }
            free_terms(first);
            // The sizing pass and the filling pass of the reader agree at every position.
            for (size_t at = 0; at <= text.size(); at++) {
                for (int32_t depth = 0; depth < 2; depth++) {
                    const char *sized_cursor = text.c_str() + at;
                    const char *filled_cursor = sized_cursor;
                    // With a null buffer the reader only counts. The count leaves out the
                    // terminating zero, hence the extra byte below. The buffer is filled with 0x7F
                    // and not with zeros, so that a zero found by strlen is one the reader wrote
                    // itself.
                    int32_t sized = _db_query_read_term_text(nullptr, &sized_cursor, depth);
                    std::vector<char> buffer(static_cast<size_t>(sized) + 1, '\x7F');
                    int32_t filled = _db_query_read_term_text(buffer.data(), &filled_cursor, depth);
                    ASSERT_EQ(sized, filled) << text << " at " << at;
                    EXPECT_EQ(sized_cursor, filled_cursor);
                    EXPECT_EQ(static_cast<size_t>(sized), strlen(buffer.data()));
                }
            }
        }
    }
}

// A parser that called itself once per opening sign would need 100000 nested calls here, far more
// than a usual thread stack holds. The '<' groups are never closed, which is allowed: the result
// has the same flags as the "<a" row of the golden table.
TEST(DbQueryParse, DeepNestingUsesNoStack)
{
    ParserSettings settings(defaults);
    for (char c : {'<', '!'}) {
        std::string text(100000, c);
        text += "a";
        db_query_term *first = _db_query_term_parse_all(nullptr, 0x1140, text.c_str(), 0);
        ASSERT_EQ(1u, terms_of(first).size());
        EXPECT_STREQ("a", first->text);
        // An even number of negations leaves the term as it was.
        EXPECT_EQ(0x3140u, first->flags);
        free_terms(first);
    }
}

TEST(DbQueryParse, CharacterCodesNeedTheirClosingColon)
{
    // consumed is how far the cursor moves, with '#', digits and ':' counted: 4 for "#65:". An
    // incomplete code consumes nothing, so its characters can still be read as ordinary text, as
    // "#6" is in the golden table.
    struct Case {
        const char *text;
        int complete;
        uint16_t value;
        size_t consumed;
    };
    // Codes keep their low 16 bits: 70000 becomes 70000 - 65536 = 4464. The long row of nines
    // overflows and ends as 65535. Decimal digits may be missing, so "#:" is a complete code 0,
    // while after x at least one hexadecimal digit is needed.
    const Case cases[] = {
        {"#65:", 1, 65, 4},
        {"#x41:", 1, 0x41, 5},
        {"#XfF:", 1, 0xFF, 5},
        {"#:", 1, 0, 2},
        {"#70000:", 1, 70000 & 0xFFFF, 7},
        {"#99999999999999999999:", 1, 65535, 22},
        {"#6", 0, 0, 0},
        {"#x:", 0, 0, 0},
        {"#xg:", 0, 0, 0},
        {"a", 0, 0, 0},
    };
    for (const Case &c : cases) {
        const char *cursor = c.text;
        uint16_t value = 0;
        EXPECT_EQ(c.complete, _db_query_parse_char_code(&cursor, &value)) << c.text;
        EXPECT_EQ(c.consumed, static_cast<size_t>(cursor - c.text)) << c.text;
        EXPECT_EQ(c.value, value) << c.text;
    }
}

}  // namespace

}  // namespace db_query_parse_test
