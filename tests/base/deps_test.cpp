/*
 * Exercises PCRE's POSIX interface and bzip2 through small calls whose results depend on how the
 * libraries were built and hooked up. Each test stands alone and works in memory.
 */
#include <gtest/gtest.h>

#include <pcreposix.h>

// The static PCRE must carry its Unicode tables: a property class has to see
// the case of a letter outside ASCII.
TEST(Deps, PcreUnicodePropertyMatchesUppercaseAccentedLetter)
{
    regex_t re;
    ASSERT_EQ(0, regcomp(&re, "^\\p{Lu}$", REG_UTF8 | REG_UCP));
    // C3 89 is U+00C9, an uppercase letter; C3 A9 is its lowercase form U+00E9, which the same
    // pattern must reject.
    EXPECT_EQ(0, regexec(&re, "\xC3\x89", 0, nullptr, 0));
    EXPECT_NE(0, regexec(&re, "\xC3\xA9", 0, nullptr, 0));
    regfree(&re);
}

#include <bzlib.h>

#include <string>

#include "base/mem.h"
#include "os/os_init.h"

// The static bzip2 with the program's own allocation hooks, both ways.
TEST(Deps, BzipRoundTripThroughTheProgramsAllocator)
{
    std::string text;
    for (int i = 0; i < 20000; i++) text += "line " + std::to_string(i * 7919 % 1000) + "\n";

    // One percent plus 600 bytes is bzip2's documented worst-case growth, so a single BZ_FINISH
    // call can reach BZ_STREAM_END.
    std::string packed(text.size() + text.size() / 100 + 600, '\0');
    bz_stream s = {};
    s.bzalloc = os_bz_alloc;
    s.bzfree = mem_free_callback;
    ASSERT_EQ(BZ_OK, BZ2_bzCompressInit(&s, 9, 0, 0));
    s.next_in = text.data();
    s.avail_in = (unsigned)text.size();
    s.next_out = packed.data();
    s.avail_out = (unsigned)packed.size();
    ASSERT_EQ(BZ_STREAM_END, BZ2_bzCompress(&s, BZ_FINISH));
    packed.resize(packed.size() - s.avail_out);
    ASSERT_EQ(BZ_OK, BZ2_bzCompressEnd(&s));
    EXPECT_LT(packed.size(), text.size() / 4);

    std::string unpacked(text.size(), '\0');
    // Clearing the stream also drops the hooks, so they are set again before the decompressor
    // allocates.
    s = {};
    s.bzalloc = os_bz_alloc;
    s.bzfree = mem_free_callback;
    ASSERT_EQ(BZ_OK, BZ2_bzDecompressInit(&s, 0, 0));
    s.next_in = packed.data();
    s.avail_in = (unsigned)packed.size();
    s.next_out = unpacked.data();
    s.avail_out = (unsigned)unpacked.size();
    ASSERT_EQ(BZ_STREAM_END, BZ2_bzDecompress(&s));
    EXPECT_EQ(0u, s.avail_out);
    ASSERT_EQ(BZ_OK, BZ2_bzDecompressEnd(&s));
    EXPECT_EQ(text, unpacked);
}
