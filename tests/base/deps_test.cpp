#include <gtest/gtest.h>

#include <pcreposix.h>

// The static PCRE must carry its Unicode tables: a property class has to see
// the case of a letter outside ASCII.
TEST(Deps, PcreUnicodePropertyMatchesUppercaseAccentedLetter)
{
    regex_t re;
    ASSERT_EQ(0, regcomp(&re, "^\\p{Lu}$", REG_UTF8 | REG_UCP));
    EXPECT_EQ(0, regexec(&re, "\xC3\x89", 0, nullptr, 0));
    EXPECT_NE(0, regexec(&re, "\xC3\xA9", 0, nullptr, 0));
    regfree(&re);
}
