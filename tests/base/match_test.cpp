/*
 * Tests the UTF-8 matching functions with tables of fixed answers, with a random comparison
 * against the slow but simple matcher in Reference, and with long many-star inputs. The wildcard
 * functions sit in a table indexed by Family and Flavour, so one text and pattern can be run
 * through the fifteen combinations. Only the text side is folded during a comparison, so a pattern
 * has to arrive already folded for its flavour.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/fold.h"
#include "base/match.h"
#include "base/match_internal.h"

namespace match_test {

namespace {

using match_func = int (*)(const char *, int32_t, const char *, int32_t);
using kernel_func = int32_t (*)(const char *, int32_t, const char *, int32_t);

const std::string e_acute = "\xC3\xA9", E_acute = "\xC3\x89", euro = "\xE2\x82\xAC",
                  emoji = "\xF0\x9F\x98\x80";

// The values index flavour_names and the columns of families, so the three have to keep the same
// order. flavour_count stays last because it sizes the table and bounds the loops.
enum Flavour { exact, ascii_nocase, nocase, nocase_nodiacritics, nodiacritics, flavour_count };
const char *const flavour_names[] = {"exact", "ascii_nocase", "nocase", "nocase_nodiacritics",
                                     "nodiacritics"};
enum Family { whole_text, whole_word, anywhere, family_count };
const char *const family_names[] = {"whole_text", "whole_word", "anywhere"};

// Rows follow Family and columns follow Flavour. The signatures are all alike, so the compiler
// would not notice two swapped entries.
const match_func families[family_count][flavour_count] = {
    {utf8_wildcard_match, utf8_wildcard_match_ascii_nocase, utf8_wildcard_match_nocase,
     utf8_wildcard_match_nocase_nodiacritics, utf8_wildcard_match_nodiacritics},
    {utf8_wildcard_match_whole_word, utf8_wildcard_match_whole_word_ascii_nocase,
     utf8_wildcard_match_whole_word_nocase, utf8_wildcard_match_whole_word_nocase_nodiacritics,
     utf8_wildcard_match_whole_word_nodiacritics},
    {utf8_wildcard_match_anywhere, utf8_wildcard_match_anywhere_ascii_nocase,
     utf8_wildcard_match_anywhere_nocase, utf8_wildcard_match_anywhere_nocase_nodiacritics,
     utf8_wildcard_match_anywhere_nodiacritics},
};

int run(match_func f, const std::string &text, const std::string &pattern)
{
    return f(text.data(), (int32_t)text.size(), pattern.data(), (int32_t)pattern.size());
}

// The result is the number of text bytes covered. 0 stands for no match and also for an empty
// pattern, so the two cannot be told apart here.
int32_t extent(kernel_func f, const std::string &text, const std::string &pattern)
{
    return f(text.data(), (int32_t)text.size(), pattern.data(), (int32_t)pattern.size());
}

TEST(MatchKernels, StartsAndEndsWithReportTheMatchedExtent)
{
    // The extent counts bytes of the text, not of the pattern: the accented E takes two bytes, so
    // "ecl" covers 2 + 1 + 1 = 4. In the ASCII flavour a non-ASCII text byte is not compared as
    // itself, which is why the accented letter does not even match itself.
    struct Case {
        kernel_func f;
        std::string text, pattern;
        int32_t expected;
    } const cases[] = {
        {utf8_starts_with_nocase, E_acute + "clair", e_acute, 2},
        {utf8_starts_with_nocase, "a", "ab", 0},
        {utf8_starts_with_nocase, "abc", "", 0},
        {utf8_starts_with_nocase_nodiacritics, E_acute + "CLAIR", "ecl", 4},
        {utf8_starts_with_nocase_nodiacritics,
         "\xE2\x84\xAA"
         "g",
         "k", 3},  // Kelvin sign
        {utf8_starts_with_nodiacritics, E_acute + "clair", "Ec", 3},
        {utf8_starts_with_nodiacritics, E_acute + "clair", "ec", 0},
        {utf8_starts_with, "Photo", "Pho", 3},
        {utf8_starts_with, "Photo", "pho", 0},
        {utf8_starts_with, "Photo", "", 0},
        {utf8_starts_with_ascii_nocase, "PHOTO", "pho", 3},
        {utf8_starts_with_ascii_nocase, e_acute, e_acute, 0},
        {utf8_ends_with_nocase, "photo.JPG", ".jpg", 4},
        {utf8_ends_with_nocase, "caf" + E_acute, e_acute, 2},
        {utf8_ends_with_nocase, "ab", "", 0},
        // U+023A lower-cases to three bytes: the two bytes of the text are covered.
        {utf8_ends_with_nocase, "x\xC8\xBA", "\xE2\xB1\xA5", 2},
        {utf8_ends_with_nocase_nodiacritics, "\xC8\xBA\xC8\xBE", "\xE2\xB1\xA5\xE2\xB1\xA6", 4},
        {utf8_ends_with_nocase_nodiacritics, "caf" + E_acute, "fe", 3},
        {utf8_ends_with_nocase_nodiacritics, "x" + emoji + "Y", emoji + "y", 5},
        {utf8_ends_with_nodiacritics, "CAF" + E_acute, "FE", 3},
        {utf8_ends_with_nodiacritics, "CAF" + E_acute, "fe", 0},
        {utf8_ends_with_ascii_nocase, "a.TXT", ".txt", 4},
        {utf8_ends_with_ascii_nocase, "xt", ".txt", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(extent(c.f, c.text, c.pattern), c.expected) << c.text << " / " << c.pattern;
}

TEST(MatchKernels, SearchOptionsPickTheStartsWithFlavour)
{
    // Neither option, match case, match diacritics, both.
    EXPECT_EQ(extent(utf8_starts_with_by_options[0], E_acute + "x", "ex"), 3);
    // The index works as two bits, 1 for match case and 2 for match diacritics. Index 1 still
    // strips the accent, so "Ex" covers 3 bytes of text, but "ex" fails on the capital.
    EXPECT_EQ(extent(utf8_starts_with_by_options[1], E_acute + "x", "Ex"), 3);
    EXPECT_EQ(extent(utf8_starts_with_by_options[1], E_acute + "x", "ex"), 0);
    EXPECT_EQ(extent(utf8_starts_with_by_options[2], E_acute + "x", e_acute + "x"), 3);
    EXPECT_EQ(extent(utf8_starts_with_by_options[2], E_acute + "x", "ex"), 0);
    // With both bits set the comparison is exact, and the same two-byte letter covers 2 bytes.
    EXPECT_EQ(extent(utf8_starts_with_by_options[3], E_acute + "x", E_acute), 2);
}

TEST(MatchContains, ExactSubstringAtAnyCharacterBoundary)
{
    // The byte A9 is found when it stands alone in the text but not when it is the second byte of
    // a valid character. In the same way a lone C3 is found before a dot but not inside the
    // accented letter.
    struct Case {
        std::string text, pattern;
        int expected;
    } const cases[] = {
        {"", "", 1},
        {"abc", "", 1},
        {"abcabd", "abd", 1},
        {"abc", "abcd", 0},
        {"ABC", "b", 0},
        // Bytes that are not UTF-8 match only the same bytes, never a piece of a character.
        {"x" + e_acute + "y", "\xA9y", 0},
        {"x\xA9y", "\xA9y", 1},
        {"caf" + e_acute, "\xC3", 0},
        {"x\xC3.", "\xC3", 1},
    };
    for (const Case &c : cases) EXPECT_EQ(run(utf8_contains, c.text, c.pattern), c.expected) << c.text;
}

TEST(Wildcard, FamiliesAndFlavoursMatchAsTheSearchSyntaxPromises)
{
    // In the row with two euro signs the first star has to move on to the second sign: from the
    // first E2 the rest "82 AC" matches too early, with text left over. A matcher that retries
    // only its latest star would miss this. For whole words the underscore and non-ASCII bytes
    // count as word bytes, so "ber" is not found after a u with umlaut. The anywhere family finds
    // nothing in an empty text, not even for "*", because it has no start position.
    struct Case {
        Family family;
        Flavour flavour;
        std::string text, pattern;
        int expected;
    } const cases[] = {
        {whole_text, nocase, "Report 2020.PDF", "report*.pdf", 1},
        {whole_text, nocase, "abcd", "a?c", 0},
        {whole_text, nocase, "a", "a*?", 0},
        {whole_text, nocase, "", "*", 1},
        {whole_text, nocase, "", "", 1},
        {whole_text, nocase, "abc", "*", 1},
        {whole_text, nocase_nodiacritics, "CAF" + E_acute + ".txt", "cafe*", 1},
        {whole_text, nocase, "CAF" + E_acute + ".txt", "cafe*", 0},
        {whole_text, nocase, "CAF" + E_acute + ".txt", "caf" + e_acute + "*", 1},
        {whole_text, nodiacritics, "CAF" + E_acute + ".txt", "CAFE.???", 1},
        {whole_text, ascii_nocase, e_acute, e_acute, 0},
        {whole_text, ascii_nocase, e_acute, "?", 1},
        {whole_text, ascii_nocase, "A" + e_acute + "B", "a*b", 1},
        {whole_text, exact, "Abc", "A?c", 1},
        {whole_text, exact, "Abc", "a?c", 0},
        {whole_text, exact, euro + euro, "*\xE2*\x82\xAC", 1},  // a literal run that ends inside €
        {whole_text, nocase, "x" + emoji + "y", "x?y", 1},
        {whole_text, nocase, "ab", "a*b*", 1},
        {whole_word, nocase, "the report card", "re*t", 1},
        {whole_word, nocase, "reporting", "re*t", 0},
        {whole_word, nocase, "sub_report", "report", 0},
        {whole_word, nocase, "sub report", "report", 1},
        {whole_word, nocase,
         "\xC3\xBC"
         "ber",
         "ber", 0},
        {whole_word, nocase, "x.txt.bak", ".txt", 1},
        {whole_word, nocase, "anything", "", 1},
        {whole_word, exact, "one two", "t*o", 1},
        {anywhere, nocase, "", "*", 0},
        {anywhere, nocase, "", "a", 0},
        {anywhere, nocase, "abc", "", 1},
        {anywhere, nocase, "Invoice 2020.pdf", "inv*ce*2020", 1},
        {anywhere, nocase, "my invoice.pdf", "inv*ce*2020", 0},
        {anywhere, nocase_nodiacritics, "x" + E_acute + "t" + e_acute, "et?", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(run(families[c.family][c.flavour], c.text, c.pattern), c.expected)
            << family_names[c.family] << " " << flavour_names[c.flavour] << ": " << c.text << " / "
            << c.pattern;
}

TEST(Wildcard, QuestionMarkConsumesOneWholeCharacterInEveryFlavour)
{
    // The byte flavours are included: they compare literals byte by byte, yet '?' still steps over
    // a whole character.
    for (int f = 0; f < flavour_count; f++) {
        EXPECT_EQ(run(families[whole_text][f], e_acute, "?"), 1) << flavour_names[f];
        EXPECT_EQ(run(families[whole_text][f], e_acute, "??"), 0) << flavour_names[f];
        EXPECT_EQ(run(families[whole_text][f], emoji, "?"), 1) << flavour_names[f];
    }
}

// --- The search exactly as written: plain recursive backtracking, every star trying every
// position. Exponential, so only for short texts; the product's engines must give its answers.

struct Reference {
    Flavour flavour;

    // Gives the byte length of the character at t and ignores its value.
    static int32_t step(const uint8_t *t, const uint8_t *te)
    {
        int32_t cp;
        return utf8_decode_counted(t, te, &cp);
    }

    // Applied to text characters only. The exact and ASCII flavours compare bytes in literal and
    // do not come here.
    int32_t fold(int32_t cp) const
    {
        switch (flavour) {
        case nocase: return unicode_lower(cp);
        case nocase_nodiacritics: return unicode_lower_nodiacritics(cp);
        case nodiacritics: return unicode_nodiacritics(cp);
        default: return cp;
        }
    }

    // Compares one unit and moves both pointers by reference. In the last three flavours they have
    // moved even when the result is false, so the caller has to give up at once, as match does.
    bool literal(const uint8_t *&t, const uint8_t *te, const uint8_t *&p, const uint8_t *pe) const
    {
        // The byte flavours advance one byte at a time, so a literal run can end in the middle of
        // a text character and the next wildcard starts from there.
        if (flavour == exact || flavour == ascii_nocase) {
            uint8_t v = flavour == exact ? *t : ascii_lower_table[*t];
            if (v != *p) return false;
            t++;
            p++;
            return true;
        }
        int32_t tc, pc;
        if (*t < 0x80) {
            tc = flavour == nodiacritics ? *t : ascii_lower_table[*t];
            t++;
        } else {
            t += utf8_decode_counted(t, te, &tc);
            tc = fold(tc);
        }
        // The pattern character is decoded but not folded, so a capital in the pattern cannot
        // match in the nocase flavour: text "A" becomes "a" and differs from it.
        p += utf8_decode_counted(p, pe, &pc);
        return tc == pc;
    }

    // t and p are copies, so a failed branch leaves the caller's position intact. p0 is the start
    // of the whole pattern and serves only the empty-pattern test in the word-end rule.
    bool match(Family end, const uint8_t *t, const uint8_t *te, const uint8_t *p, const uint8_t *p0,
               const uint8_t *pe) const
    {
        while (p < pe) {
            if (*p == '?') {
                if (t == te) return false;
                t += step(t, te);
                p++;
            } else if (*p == '*') {
                // A final star takes the rest of the text, so it satisfies the three end rules
                // without looking at them.
                if (p + 1 == pe) return true;
                // Tries the shortest stretch first and moves on by whole characters. The position
                // te is left out here and handled by the two lines after the loop, where the star
                // takes everything and the rest of the pattern has to match nothing.
                for (const uint8_t *q = t; q < te; q += step(q, te))
                    if (match(end, q, te, p + 1, p0, pe)) return true;
                t = te;
                p++;
            } else {
                if (t == te) return false;
                if (!literal(t, te, p, pe)) return false;
            }
        }
        if (end == whole_text) return t == te;
        if (end == anywhere) return true;  // the prefix rule
        // The match fails only when word bytes stand on both sides of its end. A pattern ending in
        // '.' may therefore stop right before a letter. The first test also keeps pe[-1] from
        // reading before an empty pattern.
        return p0 == pe || !utf8_is_word_byte(pe[-1]) || t == te || !utf8_is_word_byte(*t);
    }

    int family(Family family, const std::string &text, const std::string &pattern) const
    {
        const uint8_t *t0 = (const uint8_t *)text.data(), *te = t0 + text.size();
        const uint8_t *p0 = (const uint8_t *)pattern.data(), *pe = p0 + pattern.size();
        if (family == whole_text) return match(whole_text, t0, te, p0, p0, pe);
        // A match begins only where a character begins, as '?' counts them.
        if (family == anywhere) {
            // An empty text never enters the loop, which gives 0 even for the pattern "*".
            for (const uint8_t *t = t0; t < te; t += step(t, te))
                if (match(anywhere, t, te, p0, p0, pe)) return 1;
            return 0;
        }
        // Has to come before the loop below, which reads the first pattern byte.
        if (pattern.empty()) return 1;
        if (match(whole_word, t0, te, p0, p0, pe)) return 1;
        const uint8_t *t = t0;
        for (;;) {
            t += step(t, te);
            if (t >= te) return 0;
            // A start is skipped only if it would cut a word, with word bytes on both sides. For
            // ".txt" in "x.txt.bak" the first pattern byte is no word byte, so the match may begin
            // right after the x.
            if (utf8_is_word_byte(*p0) && utf8_is_word_byte(t[-1])) continue;
            if (match(whole_word, t, te, p0, p0, pe)) return 1;
        }
    }
};

// Runs the product's families against the reference on random texts and patterns built from the
// given pieces; stops after a few reported differences.
template <size_t NT, size_t NP>
void differential(const char *const (&text_units)[NT], const char *const (&pattern_units)[NP], int rounds,
                  unsigned seed)
{
    // The sequence of mt19937 for a given seed is fixed by the C++ standard, so a reported
    // difference comes back on the next run. Taking the remainder directly keeps that, since the
    // library's distributions may differ between implementations.
    std::mt19937 rng(seed);
    auto pick = [&](auto &units, size_t count, int max_units) {
        std::string s;
        int n = (int)(rng() % (unsigned)(max_units + 1));
        for (int i = 0; i < n; i++) s += units[rng() % count];
        return s;
    };
    int differences = 0;
    // The limit is tested only between rounds, so the last round can still report more than ten in
    // total.
    for (int round = 0; round < rounds && differences < 10; round++) {
        // At most 8 text pieces and 6 pattern pieces keep the exponential reference fast enough
        // for many rounds.
        std::string text = pick(text_units, NT, 8);
        std::string pattern = pick(pattern_units, NP, 6);
        for (int f = 0; f < flavour_count; f++) {
            Reference ref{(Flavour)f};
            for (int family = 0; family < family_count; family++) {
                int expected = ref.family((Family)family, text, pattern);
                int got = run(families[family][f], text, pattern);
                if (got != expected) {
                    differences++;
                    ADD_FAILURE() << family_names[family] << " " << flavour_names[f] << ": text '" << text
                                  << "' pattern '" << pattern << "' gave " << got << ", expected "
                                  << expected;
                }
            }
        }
    }
}

TEST(Wildcard, EnginesGiveTheAnswersOfTheFullBacktrackingSearch)
{
    // Lone lead and continuation bytes are mixed with whole characters, and neighbours can join:
    // C3 followed by A9 becomes a valid letter.
    const char *const text_units[] = {
        "a",    "b",    "A",    ".",    " ",    "\xC3\x89", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
        "\xC3", "\xE2", "\xF0", "\x82", "\xA9", "\xFF"};
    // The star is listed twice, which doubles its chance to 2 in 17 and makes patterns with
    // several stars more common.
    const char *const pattern_units[] = {"a",
                                         "b",
                                         "A",
                                         "?",
                                         "*",
                                         "*",
                                         ".",
                                         " ",
                                         "\xC3\x89",
                                         "\xC3\xA9",
                                         "\xE2\x82\xAC",
                                         "\xF0\x9F\x98\x80",
                                         "\xC3",
                                         "\xE2",
                                         "\x82",
                                         "\xA9",
                                         "\xFF"};
    differential(text_units, pattern_units, 100000, 20240601);
    // Pieces of one three-byte character: literal runs of the byte flavours that end inside a
    // character of the text, where remembering only the last star is not enough.
    const char *const piece_text[] = {"a", "\xE2\x82\xAC", "\xE2", "\x82", "\xAC", "\xFF"};
    // The three bytes of the euro sign also appear singly, so a pattern can spell the character
    // whole or cut it with a wildcard at either inner boundary.
    const char *const piece_pattern[] = {"a", "?", "*", "*", "\xE2", "\x82", "\xAC", "\xFF", "\xE2\x82\xAC"};
    differential(piece_text, piece_pattern, 30000, 77);
}

TEST(Wildcard, ManyStarsFinishOnLongNamesInEveryFamilyAndFlavour)
{
    // A backtracking search would need on the order of n^6 steps for each of these.
    const std::string pattern = "*a*a*a*a*a*a*b";
    // Without any b the pattern cannot match, which is the costly case for backtracking: every way
    // to place the stars would have to fail first.
    const std::string only_a(300, 'a');
    // The b is the last byte, so the match also ends at the end of the text and holds under the
    // three end rules.
    const std::string b_at_end = std::string(254, 'a') + "b";
    for (int family = 0; family < family_count; family++) {
        for (int f = 0; f < flavour_count; f++) {
            EXPECT_EQ(run(families[family][f], only_a, pattern), 0)
                << family_names[family] << " " << flavour_names[f];
            EXPECT_EQ(run(families[family][f], b_at_end, pattern), 1)
                << family_names[family] << " " << flavour_names[f];
        }
    }
    // The byte flavours' exact engine, for patterns whose literal run ends inside a character: a
    // lead byte cut off before a wildcard (exact), a 0xFF byte that takes any non-ASCII byte
    // (ascii_nocase).
    const struct {
        Flavour flavour;
        std::string pattern;
    } cut[] = {{exact, "*a*a*a*a*\xC3*a*b"}, {ascii_nocase, "*a*a*a*a*\xFF*a*b"}};
    // The cut pattern matches here because its lone byte takes the first byte of the accented
    // letter and the following star passes over the second. only_a has no non-ASCII byte, so there
    // the same patterns fail.
    const std::string accent_then_b = std::string(250, 'a') + "\xC3\xA9" + "ab";
    for (int family = 0; family < family_count; family++) {
        for (const auto &c : cut) {
            match_func f = families[family][c.flavour];
            EXPECT_EQ(run(f, only_a, c.pattern), 0)
                << family_names[family] << " " << flavour_names[c.flavour];
            EXPECT_EQ(run(f, accent_then_b, c.pattern), 1)
                << family_names[family] << " " << flavour_names[c.flavour];
        }
    }
}

TEST(Wildcard, EnginesStopAtTheirEndRules)
{
    // Prefix: the text may go on. To word end: the match must end where a word ends.
    EXPECT_EQ(run(_utf8_wildcard_match_prefix_nocase, "reports", "rep*t"), 1);
    // The only t is followed by an s, so the match would end inside a word. In the next line a
    // blank follows it.
    EXPECT_EQ(run(_utf8_wildcard_match_to_word_end_nocase, "reports", "rep*t"), 0);
    EXPECT_EQ(run(_utf8_wildcard_match_to_word_end_nocase, "report s", "rep*t"), 1);
    EXPECT_EQ(run(_utf8_wildcard_match_to_word_end_nocase, "rep.x", "rep."), 1);
    EXPECT_EQ(run(_utf8_wildcard_match_to_word_end, "report", "rep*"), 1);
    // The engine itself accepts an empty text for "*". The 0 that the anywhere family gives for
    // the same input comes from its search for a start, not from the prefix rule.
    EXPECT_EQ(run(_utf8_wildcard_match_prefix_ascii_nocase, "", "*"), 1);
    EXPECT_EQ(run(_utf8_wildcard_match_prefix_nodiacritics, "\xC3\x89t\xC3\xA9", "Et"), 1);
    // After "et" comes the first byte of another accented letter. It counts as a word byte, so the
    // word goes on.
    EXPECT_EQ(run(_utf8_wildcard_match_to_word_end_nocase_nodiacritics, "\xC3\x89t\xC3\xA9", "et"), 0);
}

}  // namespace

}  // namespace match_test
