#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/compare.h"
#include "base/fold.h"
#include "base/fold_internal.h"
#include "base/match.h"

namespace fold_test {

namespace {

// UTF-8 of one code point.
std::string u8(int32_t cp)
{
    uint8_t buf[4];
    int32_t n = utf8_encode(buf, cp);
    return std::string((const char *)buf, (size_t)n);
}

enum class Fold {
    lower,
    lower_counted,
    lower_backwards,
    lower_nodiacritics,
    lower_nodiacritics_counted,
    nodiacritics
};
const Fold all_folds[] = {Fold::lower,
                          Fold::lower_counted,
                          Fold::lower_backwards,
                          Fold::lower_nodiacritics,
                          Fold::lower_nodiacritics_counted,
                          Fold::nodiacritics};

// Runs one copy function with its length function and checks that the two agree.
std::string fold(Fold f, const std::string &text)
{
    const char *t = text.c_str();
    int32_t n = (int32_t)text.size();
    std::string out;
    int32_t length = 0, written = 0;
    switch (f) {
    case Fold::lower:
        length = utf8_lower_length(t);
        out.assign((size_t)length + 1, '#');
        written = utf8_copy_lower(out.data(), t);
        break;
    case Fold::lower_counted:
        length = utf8_lower_length_counted(t, n);
        out.assign((size_t)length + 1, '#');
        written = utf8_copy_lower_counted(out.data(), t, n);
        break;
    case Fold::lower_backwards: {
        length = utf8_lower_length_counted_backwards(t, n);
        out.assign((size_t)length + 1, '#');
        char *first = utf8_copy_lower_counted_backwards(out.data() + length, t, n);
        EXPECT_EQ(first, out.data());
        written = length;
        out[(size_t)length] = 0;
        break;
    }
    case Fold::lower_nodiacritics:
        length = utf8_lower_nodiacritics_length(t);
        out.assign((size_t)length + 1, '#');
        written = utf8_copy_lower_nodiacritics(out.data(), t);
        break;
    case Fold::lower_nodiacritics_counted:
        length = utf8_lower_nodiacritics_length_counted(t, n);
        out.assign((size_t)length + 1, '#');
        written = utf8_copy_lower_nodiacritics_counted(out.data(), t, n);
        break;
    case Fold::nodiacritics:
        length = utf8_nodiacritics_length(t);
        out.assign((size_t)length + 1, '#');
        written = utf8_copy_nodiacritics(out.data(), t);
        break;
    }
    EXPECT_EQ(written, length);
    EXPECT_EQ(out[(size_t)length], 0) << "copy must end with a NUL";
    out.resize((size_t)length);
    return out;
}

TEST(FoldTables, PairCountsAndEdgesAreTheOnesTheDatabaseOrderRestsOn)
{
    struct Case {
        const uint16_t *keys;
        size_t bytes;
        size_t count;
        uint16_t first, last;
    } const cases[] = {
        {unicode_lower_table_keys, sizeof(unicode_lower_table_keys), 977, 0x00C0, 0xFF3A},
        {unicode_fold_table_keys, sizeof(unicode_fold_table_keys), 3095, 0x00A0, 0xFFEE},
        {unicode_fold_lower_table_keys, sizeof(unicode_fold_lower_table_keys), 3615, 0x00A0, 0xFFEE},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(c.bytes / sizeof(uint16_t), c.count);
        EXPECT_EQ(c.keys[0], c.first);
        EXPECT_EQ(c.keys[c.count - 1], c.last);
        for (size_t i = 1; i < c.count; i++) ASSERT_LT(c.keys[i - 1], c.keys[i]) << "keys must ascend";
    }
}

TEST(FoldTables, LowerCaseMapFollowsItsSourceVersion)
{
    struct Case {
        int32_t cp, lower;
    } const cases[] = {
        {0x0130, 0x0069},   {0x212A, 0x006B}, {0x212B, 0x00E5}, {0x2126, 0x03C9}, {0x1E9E, 0x00DF},
        {0x10A0, 0x2D00},   {0x2160, 0x2170}, {0x24B6, 0x24D0}, {0xFF21, 0xFF41}, {0x00E9, 0x00E9},
        {0x1F600, 0x1F600}, {-5, -5},         {0x41, 0x41},
    };
    for (const Case &c : cases) EXPECT_EQ(unicode_lower(c.cp), c.lower) << std::hex << c.cp;
    // The Cherokee letters had no lower case then.
    for (int32_t cp = 0x13A0; cp <= 0x13F4; cp++) EXPECT_EQ(unicode_lower(cp), cp) << std::hex << cp;
}

TEST(FoldTables, BaseCharacterMapsGiveEveryTellingRow)
{
    struct Case {
        int32_t cp, fold, fold_lower;
    } const cases[] = {
        {0x00A0, 0x0020, 0x0020}, {0x00C0, 'A', 'a'},          {0x00E9, 'e', 'e'},
        {0x00C6, 'A', 'a'},       {0x00D0, 'D', 0x00F0},       {0x00F0, 0x00F0, 0x00F0},
        {0x00DF, 0x00DF, 0x00DF}, {0x0130, 'I', 'i'},          {0x0131, 'i', 'i'},
        {0x01B5, 0x01B5, 'z'},    {0x01C4, 0x01F1, 0x01F3},    {0x03D2, 0x03A5, 0x03C5},
        {0x03F9, 0x03A3, 0x03C2}, {0x0400, 0x0415, 0x0435},    {0x0CC0, 0x0CD5, 0x0CD5},
        {0x2160, 'I', 'i'},       {0x2460, '1', '1'},          {0x2F00, 0x4E00, 0x4E00},
        {0xAC00, 0x326E, 0x326E}, {0xFB01, 0xFB01, 0xFB01},    {0xFEF5, 0xFEFB, 0xFEFB},
        {0xFF21, 'A', 'a'},       {0xFFEE, 0x25CB, 0x25CB},    {0x01E2, 'A', 'a'},
        {0x01FC, 'A', 'a'},       {0x2011, '-', '-'},          {0xFFE5, 'Y', 'y'},
        {0xFDD0, 0xFDCF, 0xFDCF}, {0x00C4, 'A', 'a'},          {0x00D6, 'O', 'o'},
        {0x00DC, 'U', 'u'},       {0x1F600, 0x1F600, 0x1F600},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(unicode_nodiacritics(c.cp), c.fold) << std::hex << c.cp;
        EXPECT_EQ(unicode_lower_nodiacritics(c.cp), c.fold_lower) << std::hex << c.cp;
    }
}

TEST(FoldTables, UmlautsFoldToLowerBaseAndCaseKeptBase)
{
    EXPECT_EQ(fold(Fold::lower, "ÄÖÜ"), "äöü");
    EXPECT_EQ(fold(Fold::lower_nodiacritics, "ÄÖÜ"), "aou");
    EXPECT_EQ(fold(Fold::nodiacritics, "ÄÖÜ"), "AOU");
}

// The byte-count bounds of the matchers allow a text to be shorter than a folded pattern by the
// pattern's slack: each character whose fold is longer in UTF-8 must be covered by exactly the
// growth the slack counts for the fold, and the slack must count nothing else, so that a change
// of a table cannot bring back a miss.
TEST(FoldTables, CharactersWhoseFoldIsLongerAreExactlyThoseTheSlackCovers)
{
    int32_t (*const tables[])(int32_t) = {unicode_lower, unicode_lower_nodiacritics, unicode_nodiacritics};
    std::vector<int32_t> grown;  // the folds that are longer than a character folding to them
    for (int32_t (*fold_cp)(int32_t) : tables) {
        for (int32_t cp = 0x80; cp <= 0xFFFF; cp++) {
            if (cp >= 0xD800 && cp <= 0xDFFF) continue;
            const int32_t folded = fold_cp(cp);
            const int32_t growth = utf8_encoded_length(folded) - utf8_encoded_length(cp);
            if (growth <= 0) continue;
            EXPECT_EQ(growth, utf8_fold_growth(folded)) << std::hex << cp << " folds to " << folded;
            grown.push_back(folded);
        }
    }
    for (int32_t cp = 0; cp < UTF8_INVALID_BYTE + 0x100; cp++) {
        if (!utf8_fold_growth(cp)) continue;
        EXPECT_NE(grown.end(), std::find(grown.begin(), grown.end(), cp)) << std::hex << cp;
    }
    // The slack of a pattern is the sum over its characters, decoded as the matchers decode it.
    EXPECT_EQ(2, utf8_fold_slack("\xE2\xB1\xA5x\xE2\xB1\xA6", 7));
    EXPECT_EQ(0, utf8_fold_slack("\xE2\xB1x\xA5", 4));
    EXPECT_EQ(0, utf8_fold_slack("\xC8\xBA", 2));
}

TEST(FoldCopy, EachFoldWritesWhatItsLengthFunctionCounts)
{
    struct Case {
        Fold fold;
        std::string text, expected;
    } const cases[] = {
        // U+0130 lower-cases to a one-byte i: the copy is one byte shorter.
        {Fold::lower, "\xC4\xB0stanbul", "istanbul"},
        {Fold::lower_counted, "\xC4\xB0X", "ix"},
        {Fold::lower, "Kelvin \xE2\x84\xAA, \xE2\x84\xAB", "kelvin k, \xC3\xA5"},
        {Fold::lower_nodiacritics, "Caf\xC3\xA9 MENU", "cafe menu"},
        {Fold::lower_nodiacritics_counted,
         "\xC3\x89"
         "clair",
         "eclair"},
        {Fold::nodiacritics,
         "\xC3\x89"
         "clair",
         "Eclair"},
        {Fold::lower_backwards, "Caf\xC3\x89", "caf\xC3\xA9"},
        // A NUL-terminated text ending in a cut character: its bytes stay as they are.
        {Fold::lower, std::string("AB\xC3"), std::string("ab\xC3")},
        {Fold::nodiacritics, std::string("\xE2\x82"), std::string("\xE2\x82")},
    };
    for (const Case &c : cases) EXPECT_EQ(fold(c.fold, c.text), c.expected) << c.text;
}

TEST(FoldCopy, SharpSLigatureAndEmojiStayUnchangedInEveryFold)
{
    for (const std::string &text : {u8(0xDF), u8(0xFB01), u8(0x1F600)})
        for (Fold f : all_folds) EXPECT_EQ(fold(f, text), text);
}

TEST(FoldCopy, MalformedBytesOfCountedTextStayAsTheyAre)
{
    // A lone continuation byte, a lead byte cut by the end of the count, and one followed by a byte
    // that continues nothing.
    for (const std::string &text : {std::string("A\xA9z"), std::string("aZ\xE2"), std::string("\xC3Z\xFF")}) {
        std::string expected = text;
        for (char &c : expected)
            if (c >= 'A' && c <= 'Z') c = (char)(c + 32);
        EXPECT_EQ(fold(Fold::lower_counted, text), expected);
        EXPECT_EQ(fold(Fold::lower_nodiacritics_counted, text), expected);
        EXPECT_EQ(fold(Fold::lower_backwards, text), expected);
        EXPECT_EQ(utf8_lower_length_counted(text.data(), (int32_t)text.size()), 3);
    }
    // A lead byte whose sequence is cut by the count, though bytes follow in memory.
    EXPECT_EQ(utf8_lower_length_counted("\xC3\xA9", 1), 1);
}

TEST(FoldCopy, BackwardCopyOfFourByteCharacterEqualsForwardCopy)
{
    std::string text = "A" + u8(0x1F600) + "B\xC3\x89";
    EXPECT_EQ(fold(Fold::lower_backwards, text), fold(Fold::lower_counted, text));
    EXPECT_EQ(fold(Fold::lower_backwards, text), "a" + u8(0x1F600) + "b\xC3\xA9");
}

TEST(FoldCopy, BackwardCopiesBuildALeafFirstPath)
{
    // The caller sizes the buffer from the parts, writes the leaf at the end, then each parent in
    // front of it with a backslash between.
    const char *parts[] = {"C:", "Users",
                           "\xC3\x89LO\xC3\x8F"
                           "SE"};
    int32_t total = 2;
    for (const char *p : parts) total += utf8_lower_length_counted_backwards(p, (int32_t)strlen(p));
    std::string out((size_t)total, '#');
    char *end = out.data() + total;
    for (int i = 2; i >= 0; i--) {
        end = utf8_copy_lower_counted_backwards(end, parts[i], (int32_t)strlen(parts[i]));
        if (i) *--end = '\\';
    }
    EXPECT_EQ(end, out.data());
    EXPECT_EQ(out, "c:\\users\\\xC3\xA9lo\xC3\xAFse");
}

TEST(Utf8CharLength, CountsOnlyCompleteLeadSequences)
{
    struct Case {
        const char *text;
        int32_t length;
    } const cases[] = {
        {"a", 1},
        {"\xC3\xA9", 2},
        {"\xE2\x82\xAC", 3},
        {"\xF0\x9F\x98\x80", 4},
        {"\xA9", 1},
        {"\xF8\x80\x80\x80", 1},
        {"\xE2\x82", 1},
        {"\xC3", 1},
        {"\xC3"
         "a",
         1},
        {"\xE2\x82"
         "a",
         1},
    };
    for (const Case &c : cases) EXPECT_EQ(utf8_char_length(c.text), c.length) << c.text;
}

TEST(WholeWord, PatternEdgesThatAreWordBytesMustNotTouchWordBytes)
{
    struct Case {
        const char *text, *pattern;
        int offset;
        int expected;
    } const cases[] = {
        {"cat food", "cat", 0, 1},
        {"concatenate", "cat", 3, 0},
        {"a.txt", ".txt", 1, 1},
        {"a.txts", ".txt", 1, 0},
        {"ab.txt", ".txt", 2, 1},
        {"\xC3\xA9"
         "cat",
         "cat", 2, 0},  // after é, as after any letter
        {"x_cat", "cat", 2, 0},
        {"x cat_", "cat", 2, 0},
        {"x cat!", "cat", 2, 1},
        {"anything", "", 3, 1},
    };
    for (const Case &c : cases) {
        int32_t tl = (int32_t)strlen(c.text), pl = (int32_t)strlen(c.pattern);
        EXPECT_EQ(utf8_is_whole_word_match(c.text, c.text + tl, c.text + c.offset, pl, c.pattern, pl),
                  c.expected)
            << c.text << " / " << c.pattern;
    }
}

}  // namespace

namespace {

using scan_func = const uint8_t *(*)(const utf8_start_scan *, const uint8_t *, const uint8_t *);

// The scan's promise, byte by byte: the first position of [s, last] whose bytes make it a candidate.
const uint8_t *scan_reference(const utf8_start_scan &scan, const uint8_t *s, const uint8_t *last)
{
    auto in = [](const uint8_t set[2], uint8_t b) { return b == set[0] || b == set[1]; };
    for (const uint8_t *p = s; p <= last; p++) {
        if (scan.high && *p >= 0x80) return p;
        if (!in(scan.first, *p)) continue;
        if (!scan.pair || in(scan.second, p[1]) || (scan.high && p[1] >= 0x80)) return p;
    }
    return nullptr;
}

std::vector<scan_func> scan_builds()
{
    std::vector<scan_func> builds = {_utf8_scan_starts_sse2};
    if (_utf8_scan_has_avx2()) builds.push_back(_utf8_scan_starts_avx2);
    return builds;
}

}  // namespace

TEST(StartScan, FindsTheFirstCandidateAtEveryAlignmentAndBlockEdge)
{
    const uint8_t alphabet[] = {'a', 'A', 'b', 'B', 'k', 'K', '.', 0x80, 0xC3, 0xA9, 0xFF};
    std::mt19937 rng(4711);
    // 64-byte aligned, so that ranges start and end at every offset of both block sizes.
    alignas(64) uint8_t buf[256];
    for (scan_func f : scan_builds()) {
        for (int round = 0; round < 20000; round++) {
            // Sparse candidates, so that whole blocks are skipped and pairs straddle block edges.
            for (uint8_t &b : buf) b = rng() % 8 ? '.' : alphabet[rng() % sizeof(alphabet)];
            utf8_start_scan scan;
            scan.first[0] = alphabet[rng() % sizeof(alphabet)];
            scan.first[1] = rng() % 2 ? scan.first[0] : alphabet[rng() % sizeof(alphabet)];
            scan.second[0] = alphabet[rng() % sizeof(alphabet)];
            scan.second[1] = alphabet[rng() % sizeof(alphabet)];
            scan.high = rng() % 2;
            scan.pair = rng() % 2;
            const int32_t start = (int32_t)(64 + rng() % 96);
            const int32_t count = (int32_t)(rng() % 70);
            const uint8_t *s = buf + start, *last = s + count - 1;
            ASSERT_EQ(f(&scan, s, last), scan_reference(scan, s, last))
                << "round " << round << " start " << start << " count " << count;
        }
    }
}

TEST(StartScan, MatchersReadNoByteOfAPageTheTextDoesNotTouch)
{
    // A text at the very end of a page whose next page is inaccessible, and one at the very start
    // of a page after an inaccessible one: the scans read around their range, but only within it.
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const size_t page = info.dwPageSize;
    uint8_t *mem = (uint8_t *)VirtualAlloc(nullptr, 3 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    ASSERT_NE(mem, nullptr);
    DWORD old;
    ASSERT_TRUE(VirtualProtect(mem, page, PAGE_NOACCESS, &old));
    ASSERT_TRUE(VirtualProtect(mem + 2 * page, page, PAGE_NOACCESS, &old));
    using match_func = int (*)(const char *, int32_t, const char *, int32_t);
    const struct {
        match_func f;
        const char *pattern;
    } matchers[] = {{utf8_contains, "xK"},
                    {utf8_contains_nocase, "xk"},
                    {utf8_contains_nocase_nodiacritics, "k"},
                    {utf8_contains_nodiacritics, "xK"},
                    {utf8_contains_ascii_nocase, "xk"},
                    {utf8_wildcard_match_nocase, "*xk"},
                    {utf8_wildcard_match, "*x*K"},
                    {utf8_wildcard_match_anywhere_nocase_nodiacritics, "x*k"}};
    for (size_t length = 1; length <= 40; length++) {
        for (int at_start = 0; at_start < 2; at_start++) {
            char *text = (char *)(at_start ? mem + page : mem + 2 * page - length);
            memset(text, 'a', length);
            if (length >= 2) memcpy(text + length - 2, "xK", 2);
            for (const auto &m : matchers) {
                const int expected = length >= 2 ? 1 : 0;
                EXPECT_EQ(m.f(text, (int32_t)length, m.pattern, (int32_t)strlen(m.pattern)), expected)
                    << m.pattern << " length " << length
                    << (at_start ? " at a page start" : " at a page end");
            }
        }
    }
    VirtualFree(mem, 0, MEM_RELEASE);
}

}  // namespace fold_test
