/*
 * Checks the UTF-8 compares and the contains, prefix and suffix tests, mostly by tables whose rows
 * name a function, two strings and the expected result. Three of the compares are then chained
 * into the database's name order, which is tried out by shuffling and sorting a list ordered by
 * hand. The functions differ in what they fold: both strings, the text alone against a pattern
 * that is folded already, or neither. Lengths passed to them are in bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/compare.h"
#include "base/fold.h"
#include "os/sort.h"

namespace compare_test {

namespace {

// The cases give signs, so the size of a result is dropped before comparing: 5 gives 1 - 0 = 1 and
// -3 gives 0 - 1 = -1.
int sign(int32_t v)
{
    return (v > 0) - (v < 0);
}

// A four-byte sequence, the longest UTF-8 has. Put in front of a letter, it shows whether folding
// goes on at the right byte after it.
const std::string emoji = "\xF0\x9F\x98\x80";

// The compares differ in their parameters, so a case names one by enumerator and compare() makes
// the call. A failing case prints the enumerator as a number, counted from 0 in this order.
enum class Cmp {
    nocase_nodiacritics_counted,
    nocase_counted,
    counted,
    nocase,
    counted_backwards,
    ascii_nocase_to_folded,
    nocase_nodiacritics_to_folded,
    nodiacritics_to_folded,
    nocase_to_folded,
    ptr,
};

int32_t compare(Cmp f, const std::string &a, const std::string &b)
{
    // The strings serve both kinds of function: those that take bare pointers rely on the closing
    // null byte, the counted ones on the sizes.
    const char *pa = a.c_str(), *pb = b.c_str();
    int32_t la = (int32_t)a.size(), lb = (int32_t)b.size();
    switch (f) {
    case Cmp::nocase_nodiacritics_counted: return utf8_compare_nocase_nodiacritics_counted(pa, la, pb, lb);
    case Cmp::nocase_counted: return utf8_compare_nocase_counted(pa, la, pb, lb);
    case Cmp::counted: return utf8_compare_counted(pa, la, pb, lb);
    case Cmp::nocase: return utf8_compare_nocase(pa, pb);
    // Reads from the end, so it gets pointers to the last bytes. For an empty string these would
    // lie before the buffer; the cases give it non-empty strings.
    case Cmp::counted_backwards: return utf8_compare_counted_backwards(pa + la - 1, la, pb + lb - 1, lb);
    case Cmp::ascii_nocase_to_folded: return utf8_compare_ascii_nocase_to_folded(pa, pb);
    case Cmp::nocase_nodiacritics_to_folded:
        return utf8_compare_nocase_nodiacritics_to_folded(pa, la, pb, lb);
    case Cmp::nodiacritics_to_folded: return utf8_compare_nodiacritics_to_folded(pa, la, pb, lb);
    case Cmp::nocase_to_folded: return utf8_compare_nocase_to_folded(pa, la, pb, lb);
    case Cmp::ptr: return utf8_ptr_compare(pa, pb);
    }
    // No enumerator gets here; the line gives the function a value to return after the switch.
    return 0;
}

TEST(Compare, EachCompareOrdersByItsFold)
{
    // With diacritics dropped but case kept, CAFÉ equals CAFE and sorts before cafe, because C
    // (0x43) is below c (0x63). The compares ending in to_folded expect b to be folded already. In
    // nocase_to_folded an empty pattern gives 0 even for a non-empty text, while photos against
    // photo gives -1.
    struct Case {
        Cmp f;
        std::string a, b;
        int sign;
    } const cases[] = {
        // ß has no fold and sorts after s.
        {Cmp::nocase_nodiacritics_counted,
         "Stra\xC3\x9F"
         "e",
         "STRASSE", 1},
        {Cmp::nocase_nodiacritics_counted,
         "\xC3\x89"
         "clair",
         "eclair", 0},
        {Cmp::nocase_nodiacritics_counted, "abc", "ABCD", -1},
        {Cmp::nocase_nodiacritics_counted, "", "a", -1},
        {Cmp::nocase_nodiacritics_counted, "", "", 0},
        {Cmp::nocase_nodiacritics_counted, "\xE2\x84\xA6", "\xCF\x89", 0},  // Ohm sign and omega
        {Cmp::nocase_nodiacritics_counted, emoji + "x", emoji + "X", 0},
        {Cmp::nocase_nodiacritics_counted, emoji + "x", emoji + "y", -1},
        {Cmp::nocase_counted, "\xC3\xA9", "\xC3\x89", 0},
        {Cmp::nocase_counted, "\xC3\xA9", "e", 1},
        {Cmp::nocase_counted, "\xE2\x84\xA6", "\xCF\x89", 0},
        {Cmp::nocase_counted, emoji + "a", emoji + "A", 0},
        {Cmp::counted, "abc", "ab", 1},
        {Cmp::counted, "", "", 0},
        {Cmp::counted, "A", "a", -1},
        {Cmp::counted, "\xC3\xA9", "z", 1},  // bytes compare unsigned
        {Cmp::nocase, "README", "readme", 0},
        {Cmp::nocase, "a", "ab", -1},
        {Cmp::nocase, "\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9", 0},
        {Cmp::nocase, emoji + "B", emoji + "a", 1},
        {Cmp::counted_backwards, "ab.txt", "b.txt", 1},
        {Cmp::counted_backwards, "x", "x", 0},
        {Cmp::counted_backwards, "a\xC3\xA9", "b\xC3\xA9", -1},
        {Cmp::counted_backwards, "x" + emoji, "y" + emoji, -1},
        {Cmp::ascii_nocase_to_folded, "NTFS", "ntfs", 0},
        {Cmp::ascii_nocase_to_folded, "ntfsx", "ntfs", 1},
        {Cmp::ascii_nocase_to_folded, "ntf", "ntfs", -1},
        {Cmp::ascii_nocase_to_folded, "\xC3\xA9", "\xC3\xA9", 1},  // non-ASCII never equals
        {Cmp::nocase_nodiacritics_to_folded, "Caf\xC3\xA9", "cafe", 0},
        {Cmp::nocase_nodiacritics_to_folded, "", "a", -1},
        {Cmp::nocase_nodiacritics_to_folded, "a", "", 1},
        {Cmp::nocase_nodiacritics_to_folded, "cafes", "cafe", 1},
        {Cmp::nodiacritics_to_folded, "CAF\xC3\x89", "CAFE", 0},
        {Cmp::nodiacritics_to_folded, "CAF\xC3\x89", "cafe", -1},
        // Pattern minus text: the reversed sign.
        {Cmp::nocase_to_folded, "Photo.JPG", "photo.jpg", 0},
        {Cmp::nocase_to_folded, "photos", "photo", -1},
        {Cmp::nocase_to_folded, "photo", "photos", 1},
        {Cmp::nocase_to_folded, "anything", "", 0},
        {Cmp::nocase_to_folded, "", "abc", 1},
        {Cmp::nocase_to_folded, "b", "a", -1},
        {Cmp::nocase_to_folded, "\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", 0},
        {Cmp::nocase_to_folded, emoji + "X", emoji + "x", 0},
        {Cmp::ptr, "abc", "abd", -1},
        {Cmp::ptr, "ab", "abc", -1},
        {Cmp::ptr, "\xC3\xA9", "z", 1},
        {Cmp::ptr, "same", "same", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sign(compare(c.f, c.a, c.b)), c.sign) << (int)c.f << ": " << c.a << " / " << c.b;
}

// The database's name order: base letters ignoring case, then lower case, then bytes.
int name_order(const void *a, const void *b)
{
    // The sort hands over the items themselves, so the arguments are the strings and not pointers
    // to them as with qsort.
    const char *x = (const char *)a, *y = (const char *)b;
    int32_t lx = (int32_t)strlen(x), ly = (int32_t)strlen(y);
    // Decides file against file (2), where the shorter one comes first. abc and Ábc tie here,
    // since both fold to abc.
    int32_t c = utf8_compare_nocase_nodiacritics_counted(x, lx, y, ly);
    // Keeps the diacritics, so a sorts before á and abc comes before Ábc.
    if (c == 0) c = utf8_compare_nocase_counted(x, lx, y, ly);
    // Café and café tie under both folds and are told apart here, C being the lower byte. What
    // still gives 0 is identical byte for byte.
    if (c == 0) c = utf8_compare_counted(x, lx, y, ly);
    return c;
}

// Neighbours in the list are compared before anything is sorted, so a misplaced entry shows up as
// such and not as a failed sort.
TEST(NameOrder, ShuffledGoldenListSortsBackIntoDatabaseOrder)
{
    // Written by hand in database name order.
    const std::vector<std::string> golden = {
        "",
        " space.txt",
        "!bang",
        "1.txt",
        "10.txt",
        "2.txt",
        "A",
        "a",
        "A.txt",
        "a.txt",
        "ab",
        "Ab.txt",
        "ab.txt",
        "abc",
        "\xC3\x81"
        "bc",           // Ábc: base abc, after abc under the second key
        "Caf\xC3\xA9",  // Café
        "caf\xC3\xA9",  // café
        "cafe.txt",
        "caf\xC3\xA9.txt",  // café.txt
        "e.txt",
        "\xC3\xA9.txt",  // é.txt
        "\xC3\x89"
        "clair",  // Éclair: base eclair
        "\xC3\xA9"
        "clair",  // éclair
        "file",
        "file (2)",
        "file.txt",
        "STRASSE",
        "Stra\xC3\x9F"
        "e",  // ß sorts after s
        "z",
        "\xC3\x9F",          // ß alone, above z
        "\xCF\x89",          // ω
        "\xE2\x84\xA6",      // Ohm sign: equal to ω under both folds, after it by bytes
        "\xF0\x9F\x98\x80",  // emoji
    };
    // Strictly below: without ties there is just one sorted order, so the result does not depend
    // on whether the sort is stable.
    for (size_t i = 1; i < golden.size(); i++)
        ASSERT_LT(name_order(golden[i - 1].c_str(), golden[i].c_str()), 0)
            << golden[i - 1] << " / " << golden[i];

    std::vector<void *> items;
    // The pointers lead into the strings of golden, which is const and outlives items, so they
    // stay valid.
    for (const std::string &s : golden) items.push_back((void *)s.c_str());
    std::mt19937 rng(1234);
    for (int round = 0; round < 20; round++) {
        std::shuffle(items.begin(), items.end(), rng);
        sort_quicksort(items.data(), (int32_t)items.size(), name_order);
        // One operand is a std::string, so this compares the text and not the addresses.
        for (size_t i = 0; i < golden.size(); i++) ASSERT_EQ((const char *)items[i], golden[i]) << i;
    }
}

// One row for the contains, prefix and suffix functions, which share a signature: text, its
// length, pattern, its length. The result is compared with expected directly, so a match must give
// exactly 1.
struct TestCase {
    int (*fn)(const char *, int32_t, const char *, int32_t);
    std::string text, pattern;
    int expected;
};

TEST(TextTests, ContainsPrefixAndSuffixFoldOnlyTheText)
{
    // Pairs of rows show what is folded: on photo.JPG the plain suffix test accepts .JPG and
    // refuses .jpg, which the nocase form accepts. Byte lengths cannot rule out a match early,
    // since the two-byte U+023A matches its three-byte lower case. An empty pattern is found even
    // in an empty text.
    const TestCase cases[] = {
        {utf8_contains_nocase, "README.TXT", "txt", 1},
        {utf8_contains_nocase_nodiacritics, "Caf\xC3\xA9 Menu", "cafe", 1},
        {utf8_contains_nocase_nodiacritics, "CAF\xC3\x89", "cafe", 1},
        {utf8_contains_nodiacritics, "CAF\xC3\x89", "cafe", 0},
        {utf8_contains_nodiacritics, "CAF\xC3\x89", "CAFE", 1},
        {utf8_contains_nocase, "", "", 1},
        {utf8_contains_nocase, "abc", "", 1},
        {utf8_contains_nocase, "ab", "abc", 0},
        // U+023A and U+023E lower-case to three bytes: a name holding them is still found by
        // the longer folded pattern, at its start, at its end and as all of it.
        {utf8_contains_nocase, "\xC8\xBA", "\xE2\xB1\xA5", 1},
        {utf8_contains_nocase, "x\xC8\xBA", "\xE2\xB1\xA5", 1},
        {utf8_contains_nocase, "\xC8\xBA\xC8\xBA", "\xE2\xB1\xA5\xE2\xB1\xA5", 1},
        {utf8_contains_nocase_nodiacritics, "a\xC8\xBE", "a\xE2\xB1\xA6", 1},
        {utf8_contains_nocase, "\xC8\xBA", "\xE2\xB1\xA5\xE2\xB1\xA5", 0},
        {utf8_contains_nocase, "\xC8\xBAx", "\xE2\xB1\xA5xy", 0},
        {utf8_match_prefix_nocase, "\xC8\xBA", "\xE2\xB1\xA5", 1},
        {utf8_match_prefix_nocase_nodiacritics, "\xC8\xBA\xC8\xBA", "\xE2\xB1\xA5\xE2\xB1\xA5", 1},
        {utf8_match_suffix_nocase, "x\xC8\xBE", "\xE2\xB1\xA6", 1},
        {utf8_match_suffix_nocase_nodiacritics, "\xC8\xBA", "\xE2\xB1\xA5", 1},
        {utf8_contains_nocase, "x" + emoji + "Ab", emoji + "ab", 1},
        {utf8_contains_nocase, "\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", 1},
        {utf8_contains_nocase, "abcabd", "abd", 1},
        {utf8_match_prefix, "Photo", "Pho", 1},
        {utf8_match_prefix, "Photo", "pho", 0},
        {utf8_match_prefix_nocase, "Photo.JPG", "photo", 1},
        {utf8_match_prefix_nocase_nodiacritics,
         "\xC3\x89"
         "clair",
         "ecl", 1},
        {utf8_match_prefix_nodiacritics,
         "\xC3\x89"
         "clair",
         "Ecl", 1},
        {utf8_match_prefix_nodiacritics,
         "\xC3\x89"
         "clair",
         "ecl", 0},
        {utf8_match_prefix_nocase, emoji + "AB", emoji + "a", 1},
        {utf8_match_prefix_nocase, "a", "ab", 0},
        {utf8_match_suffix, "photo.JPG", ".JPG", 1},
        {utf8_match_suffix, "photo.JPG", ".jpg", 0},
        {utf8_match_suffix_nocase, "photo.JPG", ".jpg", 1},
        {utf8_match_suffix_nocase_nodiacritics, "caf\xC3\xA9", "e", 1},
        {utf8_match_suffix_nodiacritics, "CAF\xC3\x89", "FE", 1},
        {utf8_match_suffix_nocase, "A" + emoji + "B", emoji + "b", 1},
        {utf8_match_suffix_nocase, "b", "ab", 0},
    };
    for (const TestCase &c : cases)
        EXPECT_EQ(c.fn(c.text.c_str(), (int32_t)c.text.size(), c.pattern.c_str(), (int32_t)c.pattern.size()),
                  c.expected)
            << c.text << " / " << c.pattern;
}

// Unlike the functions in the table above, these fold the prefix too, so neither side has to be
// prepared. The nodiacritics form takes the text first and the prefix second.
TEST(TextTests, FoldBothPrefixTestsLowerBothSides)
{
    // Kelvin sign as prefix accepts K and k; note the nocase form takes the prefix first.
    EXPECT_EQ(utf8_is_prefix_nocase("\xE2\x84\xAA", 3, "Kilo", 4), 1);
    // The sign takes 3 bytes and the k it matches takes 1, so the prefix length in bytes does not
    // tell how much of the text to compare.
    EXPECT_EQ(utf8_is_prefix_nocase("\xE2\x84\xAA", 3, "kilo", 4), 1);
    EXPECT_EQ(utf8_is_prefix_nocase("", 0, "kilo", 4), 1);
    // The prefix is one letter longer than the text, which is no match even though the text agrees
    // to its end.
    EXPECT_EQ(utf8_is_prefix_nocase("kilos", 5, "kilo", 4), 0);
    EXPECT_EQ(utf8_is_prefix_nocase("kim", 3, "kilo", 4), 0);
    // É takes 2 bytes, so École has length 6 here and Éco has length 4 in the next call.
    EXPECT_EQ(utf8_is_prefix_nocase_nodiacritics("\xC3\x89"
                                                 "cole",
                                                 6, "ECO", 3),
              1);
    EXPECT_EQ(utf8_is_prefix_nocase_nodiacritics("ecole", 5,
                                                 "\xC3\x89"
                                                 "co",
                                                 4),
              1);
    // The text ends inside the prefix, which again is no match.
    EXPECT_EQ(utf8_is_prefix_nocase_nodiacritics("ec", 2, "eco", 3), 0);
}

}  // namespace

}  // namespace compare_test
