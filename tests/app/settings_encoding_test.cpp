// A settings file saved in UTF-16 with its byte order mark (an editor's "Unicode"): a real copy of
// the program reads the settings in it, and saves them back in the same encoding.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "support/harness.h"
#include "support/program_copy.h"

namespace settings_encoding_test {

namespace {

std::string bytes_of(const std::string &path)
{
    std::string bytes;
    EXPECT_TRUE(read_file(path, &bytes)) << path;
    return bytes;
}

// UTF-8 text as UTF-16 bytes with their byte order mark, in either byte order.
std::string utf16_bytes(const std::string &utf8, bool big_endian)
{
    std::wstring wide = to_wide(utf8);
    std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (wchar_t unit : wide) {
        char low = char(unit & 0xFF), high = char(unit >> 8);
        bytes += big_endian ? high : low;
        bytes += big_endian ? low : high;
    }
    return bytes;
}

}  // namespace

TEST(SettingsEncoding, AUtf16IniIsReadAsItsTextAndSavedBackInItsOwnByteOrder)
{
    TempDir tree;
    ASSERT_TRUE(write_file(tree.file("indexed.txt"), "x"));
    const std::string folder_line = "folders=" + ini_list_item(tree.path());
    // A setting outside ASCII shows that the text, not just its bytes, went both ways.
    const std::string title_line = "window_title_format=\xC3\xA9t\xC3\xA9 \xE2\x82\xAC";
    ProgramCopy copy(
        {{"folders", ini_list_item(tree.path())}, {"window_title_format", title_line.substr(20)}});
    ASSERT_TRUE(copy.start()) << copy.output();
    ASSERT_EQ(0u, copy.stop());
    const std::string ini_text = bytes_of(copy.ini_path());
    ASSERT_NE(std::string::npos, ini_text.find(folder_line)) << ini_text;
    ASSERT_NE(std::string::npos, ini_text.find(title_line)) << ini_text;
    const std::string db = copy.data_file("Corvenlake", ".db");

    struct Case {
        const char *what;
        bool big_endian;
    };
    const Case cases[] = {{"little endian", false}, {"big endian", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A line the program does not keep shows that the file was written again.
        ASSERT_TRUE(write_file(copy.ini_path(), utf16_bytes(ini_text + "not_a_setting=1\r\n", c.big_endian)));
        ASSERT_TRUE(DeleteFileW(to_wide(db).c_str()));
        ASSERT_TRUE(copy.start()) << copy.output();
        ASSERT_EQ(0u, copy.stop());
        EXPECT_TRUE(copy.instance_process()->dismisser->boxes().empty());
        EXPECT_EQ(utf16_bytes(ini_text, c.big_endian), bytes_of(copy.ini_path()));
        // The index was built from the folders the file named.
        EXPECT_NE(std::string::npos, bytes_of(db).find("indexed.txt")) << copy.output();
        EXPECT_FALSE(file_exists(copy.ini_path() + ".tmp"));
    }
}

}  // namespace settings_encoding_test
