/*
 * Checks that one named section of an INI text is parsed into a sorted list of entries and that
 * lookups in it follow the folding rules. The tests parse a literal, query it with a fallback
 * value that tells a missing key from an empty one, and free the result. A parse that finds no
 * entries gives null, so the result is checked before use.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/ini_section.h"

namespace ini_section_test {

TEST(IniSection, KeysAreFoldedValuesAreRawAndTheLastLineWins)
{
    // The text mixes both line endings, starts with a byte order mark and reopens the section
    // later with text after the bracket. The CR in cr=1\r2 is not at the line end, so it stays in
    // the value.
    const char *text = "\xEF\xBB\xBF"
                       "top=outside\r\n"
                       "[CORVENLAKE]\r\n"
                       "Key = Value\r\n"
                       "a=1\n"
                       "A=2\n"
                       "x=\n"
                       "=y\n"
                       "url=a=b\n"
                       " ;comment\n"
                       ";a=3\n"
                       "#a=4\n"
                       "cr=1\r2\n"
                       "[Corvenlake2]\n"
                       "a=5\n"
                       "[corvenlake] trailing text\n"
                       "late=yes\r\n"
                       "[Other]\n"
                       "late=no\n";
    ini_section *s = ini_section_parse(text, "Corvenlake");
    ASSERT_NE(nullptr, s);
    struct Case {
        const char *key;
        const char *value;
    };
    // Blanks around the equals sign are kept, so the key is "key " and a lookup of "Key" falls
    // back to "-".
    const Case cases[] = {
        {"key ", " Value"}, {"KEY ", " Value"}, {"Key", "-"},       {"a", "2"},
        {"x", ""},          {"", "y"},          {"url", "a=b"},     {"top", "-"},
        {"cr", "1\r2"},     {"late", "yes"},    {" ;comment", "-"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_STREQ(c.value, ini_section_get(s, c.key, "-"));
    }
    // key , a, x, "", url, cr, late: equal keys collapsed to one entry each.
    EXPECT_EQ(7, s->count);
    // Strictly ascending order is what bisection needs, and it also rules out duplicate keys.
    for (int i = 1; i < s->count; i++)
        EXPECT_LT(std::string(s->entries[i - 1]->key), std::string(s->entries[i]->key));
    ini_section_free(s);
}

TEST(IniSection, SectionsOfTheSameNameAddUpAndEmptyOnesGiveNull)
{
    // The [T] line between the two S sections must not leak in, so k is 2 and not 9.
    ini_section *s = ini_section_parse("[S]\nk=1\nj=0\n[T]\nk=9\n[s]\nk=2\n", "S");
    ASSERT_NE(nullptr, s);
    EXPECT_STREQ("2", ini_section_get(s, "k", ""));
    EXPECT_STREQ("0", ini_section_get(s, "J", ""));
    ini_section_free(s);
    EXPECT_EQ(nullptr, ini_section_parse("[S]\n; only a comment\nno equals sign\n", "S"));
    EXPECT_EQ(nullptr, ini_section_parse("k=1\n", "S"));
    EXPECT_EQ(nullptr, ini_section_parse("", "S"));
    // Non-ASCII keys are folded to lower case too.
    s = ini_section_parse("[S]\n\xC3\x89t\xC3\xA9=1\n", "S");
    ASSERT_NE(nullptr, s);
    EXPECT_STREQ("\xC3\xA9t\xC3\xA9", s->entries[0]->key);
    ini_section_free(s);
}

TEST(IniSection, ManyKeysAreFoundByBisection)
{
    std::string text = "[Big]\n";
    for (int i = 0; i < 5000; i++) text += "Key" + std::to_string(i) + "=" + std::to_string(i * 3) + "\n";
    ini_section *s = ini_section_parse(text.c_str(), "big");
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(5000, s->count);
    for (int i = 0; i < 5000; i += 7)
        EXPECT_EQ(std::to_string(i * 3), ini_section_get(s, ("KEY" + std::to_string(i)).c_str(), ""));
    // In byte order this key would fall between key500 and key501, so the miss happens inside the
    // list and not past its end.
    EXPECT_STREQ("none", ini_section_get(s, "key5000", "none"));
    ini_section_free(s);
}

}  // namespace ini_section_test
