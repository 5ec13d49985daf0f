/*
 * Checks the printf-style formatter through a table of conversions and through its buffer,
 * allocating and fixed-array callers. Each table row becomes a Case whose run pointer formats the
 * same arguments into whatever output it is given, so a row can run once without a buffer to
 * measure and once with one to write. The two counts have to agree, and the bytes just after the
 * text are checked too.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/format.h"
#include "base/mem.h"

namespace format_test {

namespace {

// With a null out the formatter only counts. Otherwise it writes the text and a NUL, and the
// returned length leaves the NUL out.
int32_t format_into(char *out, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int32_t n = utf8_vformat(out, format, args);
    va_end(args);
    return n;
}

struct Case {
    const char *call;           // the format and arguments as written, for the failure message
    std::string_view expected;  // may hold NULs and bytes above 0x7F
    // A plain function pointer is enough because the lambdas in the rows capture nothing, so row
    // arguments have to be constants, not locals of a test.
    int32_t (*run)(char *out);
};

// sizeof minus one drops only the literal's own terminator, so a\0b keeps its 3 bytes. The
// expected text has to be a literal: for a pointer, sizeof would give the size of the pointer.
#define ROW(expected, ...)                                                                                   \
    Case                                                                                                     \
    {                                                                                                        \
#__VA_ARGS__, std::string_view(expected, sizeof(expected) - 1),                                      \
            [](char *out) { return format_into(out, __VA_ARGS__); }                                          \
    }

// %f takes a count of millionths, and its width covers only the digits before the point: 2500000
// with %03f gives 002.500000. %t and %T take a pointer and a length, where a negative length
// counts as zero. For %T the length is in UTF-16 units, so 3 units of "ab" plus a surrogate pair
// split the pair, and the lone half comes out as ED A0 80.
const Case cases[] = {
    ROW("", ""),
    ROW("plain text", "plain text"),
    ROW("%", "%%"),
    ROW("%", "%5%"),
    ROW("100%", "%d%%", 100),
    ROW("A", "%c", 0x41),
    ROW("A", "%3c", 0x41),
    ROW("0", "%d", 0),
    ROW("-42", "%d", -42),
    ROW("-2147483648", "%d", INT32_MIN),
    ROW("2147483647", "%d", INT32_MAX),
    ROW("-0042", "%05d", -42),
    ROW("07", "%02d", 7),
    ROW("123", "%02d", 123),
    // A blank fill does not count the minus sign.
    ROW("   -42", "%5d", -42),
    ROW("   42", "%5d", 42),
    ROW("0", "%u", 0u),
    ROW("0000", "%04u", 0u),
    ROW("4294967295", "%u", UINT32_MAX),
    ROW("ffffffff", "%x", 0xFFFFFFFFu),
    ROW("000000FF", "%08X", 255u),
    ROW("  abc", "%5x", 0xABCu),
    ROW("-9223372036854775808", "%I64d", INT64_MIN),
    ROW("9223372036854775807", "%I64d", INT64_MAX),
    ROW("-000000005", "%010I64d", int64_t(-5)),
    ROW("18446744073709551615", "%I64u", UINT64_MAX),
    ROW("         1234", "%13I64u", uint64_t(1234)),
    ROW("000000000000001f", "%016I64x", uint64_t(0x1F)),
    ROW("FEDCBA9876543210", "%I64X", uint64_t(0xFEDCBA9876543210ull)),
    ROW("0000000000000000", "%p", static_cast<void *>(nullptr)),
    ROW("000000000000001a", "%p", reinterpret_cast<void *>(26)),
    ROW("0000000000000ABC", "%20P", reinterpret_cast<void *>(0xABC)),
    ROW("4000000000000000", "%p", uint64_t(1) << 62),
    ROW("h\xC3\xA9llo", "%s", "h\xC3\xA9llo"),
    ROW("ab", "%10s", "ab"),
    ROW("[h\xC3\xA9\xF0\x9F\x98\x80]", "[%S]", L"h\u00E9\U0001F600"),
    ROW("abc", "%t", "abcdef", 3),
    ROW("<>", "<%t>", "abcdef", 0),
    ROW("<>", "<%t>", "abcdef", -1),
    ROW("a\0b", "%t", "a\0b", 3),
    ROW("ab\xED\xA0\x80", "%T", L"ab\xD800\xDC00", 3),
    ROW("\xF0\x9F\x98\x80", "%T", L"\U0001F600x", 2),
    ROW("<>", "<%T>", L"ab", -2),
    ROW("0.000000", "%f", 0u),
    ROW("0.000001", "%f", 1u),
    ROW("1.500000", "%f", 1500000u),
    ROW("002.500000", "%03f", 2500000u),
    ROW("4294.967295", "%f", UINT32_MAX),
    ROW("saved db: 1.500000 seconds", "saved db: %f seconds", 1500000u),
    // Unknown letters are copied and take no argument.
    ROW("ld 7", "%ld %d", 7),
    ROW("z", "%5z"),
    ROW("I32d 7", "%I32d %d", 7),
    ROW("I6", "%I6"),
    ROW("I64", "%I64"),
    ROW("I64q", "%I64q"),
    // A format that ends inside a conversion keeps what came before and takes no argument.
    ROW("ab", "ab%"),
    ROW("ab", "ab%0"),
    ROW("ab", "ab%12"),
    ROW("5", "%d%", 5),
};

}  // namespace

TEST(Format, EveryConversionMeasuresWhatItWrites)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        std::string expected(c.expected);
        int32_t measured = c.run(nullptr);
        char out[128];
        // The fill is not zero, so a missing terminator cannot pass as a NUL that was there
        // before.
        mem_set(out, 0x55, sizeof(out));
        int32_t written = c.run(out);
        EXPECT_EQ(measured, written);
        // ASSERT leaves the test here, before a wrong count is used as a length and as an index
        // into out.
        ASSERT_EQ(int32_t(expected.size()), written);
        EXPECT_EQ(expected, std::string(out, size_t(written)));
        EXPECT_EQ(0, out[written]) << "no NUL after the output";
        EXPECT_EQ(0x55, out[written + 1]) << "written past the NUL";
    }
}

TEST(Format, BufferPrintfReplacesAndCatPrintfAppends)
{
    utf8_buf b;
    utf8_buf_init(&b);
    utf8_buf_copy_utf8(&b, "old content");
    EXPECT_EQ(6, utf8_buf_printf(&b, "%s=%d", "key", 42));
    EXPECT_STREQ("key=42", b.buf);
    EXPECT_EQ(6, b.len);
    utf8_buf_cat_printf(&b, ", %I64u", uint64_t(10000000000ull));
    EXPECT_STREQ("key=42, 10000000000", b.buf);
    // 6 bytes were there, and the comma, the blank and 11 digits make 19.
    EXPECT_EQ(19, b.len);

    // A long result goes through the setter rule.
    std::string big(70000, 'x');
    EXPECT_EQ(70001, utf8_buf_printf(&b, "%s!", big.c_str()));
    // 70001 bytes and the NUL do not fit in 65536, and 131072 is the next power of two.
    EXPECT_EQ(131072, b.size);
    EXPECT_EQ(big + "!", std::string(b.buf, size_t(b.len)));

    // Nothing appended: the buffer is untouched.
    utf8_buf_copy_utf8(&b, "same");
    utf8_buf_cat_printf(&b, "%s", "");
    EXPECT_STREQ("same", b.buf);
    EXPECT_EQ(4, b.len);
    utf8_buf_kill(&b);
}

TEST(Format, AllocPrintfHoldsExactlyTheText)
{
    char *s = utf8_alloc_printf("%s-%04x", "id", 0xBEEFu);
    EXPECT_STREQ("id-beef", s);
    // The returned text belongs to the caller and goes back through mem_free.
    mem_free(s);

    char out[32];
    EXPECT_EQ(5, utf8_sprintf(out, "%c%c%d", 'o', 'k', 123));
    EXPECT_STREQ("ok123", out);
}

}  // namespace format_test
