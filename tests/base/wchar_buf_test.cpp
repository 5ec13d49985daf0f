/*
 * Checks the UTF-16 buffer: its setters from UTF-8 and ANSI text, its in-place edits and a few
 * string helpers. The path setters carry most of the rules: they convert a path and put the
 * long-path prefix in front when it reaches 260 units or when a name in it ends in a dot or blank.
 * Path cases run through both the NUL-terminated and the counted setter. Many tests reuse one
 * buffer for several calls, so each setter must fully replace the text before it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cwchar>
#include <string>

#include "base/wchar_buf.h"
#include "support/test_buf.h"

namespace wchar_buf_test {

namespace {

// Widens byte by byte, which is right for ASCII only; expectations with other characters are
// written as wide literals.
std::wstring wide(const std::string &ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
}

// A path of exactly `units` characters under `root`.
std::string path_of(const std::string &root, size_t units)
{
    // A backslash goes to each index that leaves 19 when divided by 20, so added names stay at 19
    // characters or fewer and hold no dot or blank that would trigger the prefix by itself. A
    // length of 260 therefore ends in a backslash, and 262 in a letter.
    std::string p = root;
    while (p.size() < units) {
        p += (p.size() % 20 == 19) ? '\\' : 'd';
    }
    return p;
}

}  // namespace

TEST(WcharBuf, PathsGetTheLongPathPrefixFrom260Units)
{
    const std::string p259 = path_of("C:\\", 259);
    const std::string p260 = path_of("C:\\", 260);
    const std::string prefixed = "\\\\?\\" + path_of("C:\\", 296);
    const std::string unc260 = path_of("\\\\server\\share\\", 260);
    const std::string unc_short = "\\\\server\\share\\file";
    // The 262-unit part ends in a letter, so the two backslashes after it are the path's only
    // doubled separator.
    const std::string doubled = path_of("C:\\", 262) + "\\\\f.txt";
    const std::string single = path_of("C:\\", 262) + "\\f.txt";
    struct Case {
        const char *what;
        std::string path;
        std::wstring expected;
    };
    // The prefix switches off the system's own path parsing. That keeps a trailing dot or blank,
    // but it would also stop dot-dot segments and relative paths from being resolved, so those
    // rows stay without it.
    const Case cases[] = {
        {"259 units pass unchanged", p259, wide(p259)},
        {"260 units get the prefix", p260, L"\\\\?\\" + wide(p260)},
        {"an existing prefix stays alone", prefixed, wide(prefixed)},
        {"a bare drive gets its root", "D:", L"D:\\"},
        {"a drive-relative path is left alone", "D:x", L"D:x"},
        {"a short UNC path passes unchanged", unc_short, wide(unc_short)},
        {"a long UNC path takes the UNC form", unc260, L"\\\\?\\UNC" + wide(unc260.substr(1))},
        {"a doubled separator of a long path collapses", doubled, L"\\\\?\\" + wide(single)},
        {"non-ASCII counts in UTF-16 units", "C:\\\xC3\xA9", L"C:\\\u00E9"},
        // The system strips a trailing '.' or ' ' from a name of a path without the prefix.
        {"a folder ending in a dot", "C:\\dirdot.\\in.txt", L"\\\\?\\C:\\dirdot.\\in.txt"},
        {"a folder ending in a blank", "C:\\dirsp \\in.txt", L"\\\\?\\C:\\dirsp \\in.txt"},
        {"a file ending in a dot", "C:\\x\\name.", L"\\\\?\\C:\\x\\name."},
        {"a listing pattern inside such a folder", "C:\\d.\\*", L"\\\\?\\C:\\d.\\*"},
        {"such a folder with a trailing separator", "C:\\d.\\", L"\\\\?\\C:\\d.\\"},
        {"such a name on a share", "\\\\srv\\share\\d.\\f", L"\\\\?\\UNC\\srv\\share\\d.\\f"},
        {"a dot inside a name", "C:\\a.b\\c", L"C:\\a.b\\c"},
        {"a dot-dot segment is left to the system", "C:\\x\\..\\y.", L"C:\\x\\..\\y."},
        {"a relative path is left to the system", "dirdot.\\x", L"dirdot.\\x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestWBuf b;
        EXPECT_EQ(int32_t(c.expected.size()), wchar_buf_copy_utf8_path(&b.b, c.path.c_str()));
        EXPECT_EQ(c.expected, b.str());
        EXPECT_EQ(0, b.b.buf[b.b.len]);
        TestWBuf counted;
        // The extra text behind the counted path shows up in the result if the setter reads past
        // its count.
        std::string padded = c.path + "tail";
        EXPECT_EQ(int32_t(c.expected.size()),
                  wchar_buf_copy_utf8_path_counted(&counted.b, padded.c_str(), int32_t(c.path.size())));
        EXPECT_EQ(c.expected, counted.str());
    }
}

TEST(WcharBuf, SeparatorsAreAddedOrStrippedBeforeThePathRule)
{
    struct Case {
        const char *path;
        const wchar_t *added;
        const wchar_t *stripped;
    };
    // A trailing slash of either kind is not doubled. The added one follows the text: a forward
    // slash for the URL, a backslash otherwise. Stripping leaves a bare drive as it is, while the
    // plain path setter would give it its root.
    const Case cases[] = {
        {"", L"\\", L""},
        {"C:", L"C:\\", L"C:"},
        {"C:\\", L"C:\\", L"C:"},
        {"C:\\dir", L"C:\\dir\\", L"C:\\dir"},
        {"C:\\dir/", L"C:\\dir/", L"C:\\dir"},
        {"http://host/a", L"http://host/a/", L"http://host/a"},
        {"a:b//c", L"a:b//c\\", L"a:b//c"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        TestWBuf b;
        wchar_buf_copy_utf8_path_add_separator(&b.b, c.path);
        EXPECT_EQ(std::wstring(c.added), b.str());
        wchar_buf_copy_utf8_path_strip_separator(&b.b, c.path);
        EXPECT_EQ(std::wstring(c.stripped), b.str());
    }
    // The separator counts toward the 260 units.
    TestWBuf b;
    std::string p259 = path_of("C:\\", 259);
    // 259 units plus the separator reach 260, so the four units of the prefix are added: 264.
    EXPECT_EQ(264, wchar_buf_copy_utf8_path_add_separator(&b.b, p259.c_str()));
    EXPECT_EQ(L"\\\\?\\" + wide(p259) + L"\\", b.str());
}

TEST(WcharBuf, SettersWriteTheirForms)
{
    TestWBuf b;
    EXPECT_EQ(3, wchar_buf_copy_utf8(&b.b, "a\xC3\xA9z"));
    EXPECT_EQ(std::wstring(L"a\u00E9z"), b.str());
    EXPECT_EQ(2, wchar_buf_copy_utf8_counted(&b.b, "abc", 2));
    EXPECT_EQ(std::wstring(L"ab"), b.str());
    EXPECT_EQ(2, wchar_buf_copy_utf8_counted_no_tabs(&b.b, "a\tb", 3));
    EXPECT_EQ(std::wstring(L"ab"), b.str());

    // The second NUL lies beyond len, so five units are compared although the call returns 3.
    EXPECT_EQ(3, wchar_buf_copy_utf8_double_nul(&b.b, "x y"));
    EXPECT_EQ(std::wstring(L"x y\0\0", 5), std::wstring(b.b.buf, 5));

    EXPECT_EQ(9, wchar_buf_copy_utf8_double_ampersands(&b.b, "a&b&&c"));
    EXPECT_EQ(std::wstring(L"a&&b&&&&c"), b.str());

    EXPECT_EQ(3, wchar_buf_copy_ansi(&b.b, "abc"));
    EXPECT_EQ(std::wstring(L"abc"), b.str());
    EXPECT_EQ(2, wchar_buf_copy_ansi_counted(&b.b, "abc", 2));
    EXPECT_EQ(std::wstring(L"ab"), b.str());
    // With a count of 0 the text is not measured up to its NUL; the result is an empty, terminated
    // string.
    EXPECT_EQ(0, wchar_buf_copy_ansi_counted(&b.b, "abc", 0));
    EXPECT_EQ(0, b.b.buf[0]);

    // A long setter text moves to a 64K-unit block.
    std::string big(70000, 'q');
    // 70000 units pass one step of 65536, so the capacity is two steps, counted in units and not
    // bytes.
    EXPECT_EQ(70000, wchar_buf_copy_utf8(&b.b, big.c_str()));
    EXPECT_EQ(131072, b.b.size);
    wchar_t *block = b.b.buf;
    EXPECT_EQ(block, wchar_buf_empty(&b.b));
    EXPECT_EQ(0, b.b.len);
}

TEST(WcharBuf, TabsAndMnemonicsAreRemovedInPlace)
{
    TestWBuf b;
    wchar_buf_copy_utf8(&b.b, "\ta\tb\t");
    wchar_buf_remove_tabs(&b.b);
    EXPECT_EQ(std::wstring(L"ab"), b.str());
    EXPECT_EQ(0, b.b.buf[2]);

    struct Case {
        const wchar_t *in;
        const wchar_t *out;
    };
    // A single ampersand is dropped even at the end of the text, and a doubled one leaves one.
    const Case cases[] = {
        {L"&Open", L"Open"}, {L"A&&B", L"A&B"}, {L"x&", L"x"}, {L"plain", L"plain"}, {L"&", L""},
    };
    for (const Case &c : cases) {
        std::wstring text = c.in;
        int32_t n = wchar_strip_mnemonics(text.data());
        // The edit is made in place and the std::wstring keeps its old size, so only the text up
        // to the new NUL is compared.
        EXPECT_EQ(std::wstring(c.out), std::wstring(text.c_str())) << text;
        EXPECT_EQ(int32_t(wcslen(c.out)), n);
    }
}

TEST(WcharBuf, SmallHelpers)
{
    EXPECT_EQ(0, wchar_length(L""));
    EXPECT_EQ(3, wchar_length(L"abc"));
    EXPECT_EQ(0, wchar_compare(L"abc", L"abc"));
    EXPECT_LT(wchar_compare(L"ab", L"abc"), 0);
    // Units compare unsigned: a high unit sorts after ASCII.
    EXPECT_EQ(0xFFFF - 'a', wchar_compare(L"x\xFFFF", L"xa"));
    // The NUL sits at index 2: within the first 3 units, but not within the first 2. Counts of 0
    // and below look at nothing.
    EXPECT_EQ(1, wchar_has_nul_within(L"ab\0cd", 3));
    EXPECT_EQ(0, wchar_has_nul_within(L"ab\0cd", 2));
    EXPECT_EQ(0, wchar_has_nul_within(L"ab", 0));
    EXPECT_EQ(0, wchar_has_nul_within(L"ab", -1));
    wchar_t swapped[] = {0x4100, 0x00E9, 0x3DD8};
    wchar_byte_swap(swapped, 3);
    EXPECT_EQ(0x0041, swapped[0]);
    EXPECT_EQ(0xE900, swapped[1]);
    EXPECT_EQ(0xD83D, swapped[2]);
}

TEST(WcharBuf, MultiStringListsConvertWithTheirNuls)
{
    char out[16];
    // The count is 1 + NUL + 2 + NUL = 5; the list's closing NUL is written as a sixth byte but
    // not counted.
    const wchar_t list[] = L"a\0\u00E9\0\0";
    EXPECT_EQ(5, wchar_multi_utf8_length(list));
    EXPECT_EQ(5, wchar_multi_to_utf8(out, list));
    EXPECT_EQ(std::string("a\0\xC3\xA9\0\0", 6), std::string(out, 6));
}

}  // namespace wchar_buf_test
