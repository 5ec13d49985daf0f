// Registry reads, writes and deletes in the default and the 32-bit view.
#include <gtest/gtest.h>

#include <string>

#include "base/utf8_buf.h"
#include "os/os_registry.h"
#include "os/os_registry_internal.h"

namespace os_registry_test {

namespace {

// Every test has a key of its own: CTest runs the tests in parallel processes, and they all share
// the prefix's registry.
class RegistryTest : public ::testing::Test {
protected:
    // The members are initialised in declaration order: first the narrow string, then its wide
    // copy, then the pointers into both. Copying char by char into wide characters is enough
    // because the prefix and the test names are ASCII.
    RegistryTest()
        : test_key_string_(std::string("Software\\CorvenlakeRegistryTest_") +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name()),
          test_key_wstring_(test_key_string_.begin(), test_key_string_.end()),
          test_key(test_key_string_.c_str()), test_key_w(test_key_wstring_.c_str())
    {
        utf8_buf_init(&out_);
    }
    // Cleans both roots, as some tests write to each of them. Being a destructor, it also runs
    // after a failed ASSERT has left the test body early.
    ~RegistryTest() override
    {
        utf8_buf_kill(&out_);
        os_reg_delete_tree(HKEY_CURRENT_USER, test_key);
        os_reg_delete_tree(HKEY_LOCAL_MACHINE, test_key);
    }
    // The key below, with a subkey path appended.
    std::string sub(const char *path) const { return test_key_string_ + "\\" + path; }
    std::wstring sub_w(const wchar_t *path) const { return test_key_wstring_ + L"\\" + path; }
    // Answers false for any failure to open, not just for a missing key. The view flag is added to
    // the access rights; 0 means the default view of the process.
    bool key_exists(HKEY root, const wchar_t *subkey, REGSAM view = 0)
    {
        HKEY key;
        if (RegOpenKeyExW(root, subkey, 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
        RegCloseKey(key);
        return true;
    }
    const std::string test_key_string_;
    const std::wstring test_key_wstring_;
    // Points into test_key_string_, which is const so that the pointer stays valid for the
    // fixture's life.
    const char *const test_key;
    const wchar_t *const test_key_w;
    utf8_buf out_;
};

TEST_F(RegistryTest, LongValueIsReadWhole)
{
    std::string text(300, 'x');
    // The accented letter is two bytes in UTF-8 but one UTF-16 unit. The value is 303 units, 304
    // with the terminator, which is more than the first read holds.
    text += "\xC3\xA9nd";
    os_reg_set_string(HKEY_CURRENT_USER, test_key, "long", text.c_str());
    ASSERT_TRUE(os_reg_get_string(HKEY_CURRENT_USER, test_key, "long", &out_));
    EXPECT_EQ(std::string(out_.buf, out_.len), text);
}

TEST_F(RegistryTest, ValueFillingTheFirstBufferExactlyIsReadWhole)
{
    // 260 units with the terminator fill the first read exactly.
    std::string text(259, 'y');
    os_reg_set_string(HKEY_CURRENT_USER, test_key, "exact", text.c_str());
    ASSERT_TRUE(os_reg_get_string(HKEY_CURRENT_USER, test_key, "exact", &out_));
    EXPECT_EQ(std::string(out_.buf, out_.len), text);
}

TEST_F(RegistryTest, ValueWithoutTerminatorIsReadWithoutGarbage)
{
    HKEY key;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, test_key_w, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), 0);
    // Stored as REG_BINARY, since a REG_SZ read adds the terminator itself; the type is not looked at.
    const wchar_t text[] = L"abcXYZ";
    // Just the three units of "abc" are stored. The XYZ behind them is left out, and so is any
    // terminator, so the reader has to take the end from the stored size.
    RegSetValueExW(key, L"raw", 0, REG_BINARY, (const BYTE *)text, 3 * sizeof(wchar_t));
    // The harder case: 260 units without a terminator fill the first buffer and leave no room to
    // append one.
    std::wstring units(260, L'q');
    RegSetValueExW(key, L"raw260", 0, REG_BINARY, (const BYTE *)units.c_str(), 260 * sizeof(wchar_t));
    RegCloseKey(key);
    utf8_buf_copy_utf8(&out_, "untouched");
    ASSERT_TRUE(os_reg_get_string(HKEY_CURRENT_USER, test_key, "raw", &out_));
    EXPECT_STREQ(out_.buf, "abc");
    ASSERT_TRUE(os_reg_get_string(HKEY_CURRENT_USER, test_key, "raw260", &out_));
    EXPECT_EQ(std::string(out_.buf, out_.len), std::string(260, 'q'));
}

TEST_F(RegistryTest, NullNameIsTheDefaultValueWithItsTerminatorCounted)
{
    os_reg_set_string(HKEY_CURRENT_USER, test_key, nullptr, "default text");
    ASSERT_TRUE(os_reg_get_string(HKEY_CURRENT_USER, test_key, nullptr, &out_));
    EXPECT_STREQ(out_.buf, "default text");
    HKEY key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, test_key_w, 0, KEY_READ, &key), 0);
    DWORD type = 0, size = 0;
    // With a null data pointer the query reports just the type and the size.
    EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size), 0);
    RegCloseKey(key);
    EXPECT_EQ(type, (DWORD)REG_SZ);
    // The text has 12 characters, and the terminator makes it 13 units, 26 bytes.
    EXPECT_EQ(size, (DWORD)(13 * sizeof(wchar_t)));
}

TEST_F(RegistryTest, MissingKeyOrValueReadsFalse)
{
    // Here the key itself does not exist yet. The write that follows creates it, so the second
    // read fails on the value instead.
    EXPECT_FALSE(os_reg_get_string(HKEY_CURRENT_USER, test_key, "none", &out_));
    os_reg_set_string(HKEY_CURRENT_USER, test_key, "present", "1");
    EXPECT_FALSE(os_reg_get_string(HKEY_CURRENT_USER, test_key, "none", &out_));
}

TEST_F(RegistryTest, UserValuesPreferTheCurrentUser)
{
    os_reg_set_string(HKEY_CURRENT_USER, test_key, "who", "user");
    os_reg_set_string(HKEY_LOCAL_MACHINE, test_key, "who", "machine");
    ASSERT_TRUE(os_reg_get_user_string(test_key, "who", &out_, 0));
    EXPECT_STREQ(out_.buf, "user");
    // The last argument set to 1 reads the machine's value although the user has one of the same
    // name.
    ASSERT_TRUE(os_reg_get_user_string(test_key, "who", &out_, 1));
    EXPECT_STREQ(out_.buf, "machine");

    HKEY key;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, test_key_w, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), 0);
    // Four different bytes, so that a truncated or swapped read would show.
    DWORD value = 0x12345678;
    RegSetValueExW(key, L"number", 0, REG_DWORD, (const BYTE *)&value, sizeof(value));
    RegCloseKey(key);
    uint32_t read = 0;
    ASSERT_TRUE(os_reg_get_user_dword(test_key, "number", &read, 0));
    EXPECT_EQ(read, 0x12345678u);
    EXPECT_FALSE(os_reg_get_user_dword(test_key, "missing", &read, 0));
}

TEST_F(RegistryTest, DeleteTreeRemovesSubkeysInEveryView)
{
    // Creates the levels a and b on the way. A registry key that still has subkeys can't be
    // removed by a plain delete, so the tree has to be taken down from the leaves.
    os_reg_set_string(HKEY_CURRENT_USER, sub("a\\b\\c").c_str(), "v", "1");
    os_reg_set_string(HKEY_CURRENT_USER, sub("d").c_str(), "v", "2");
    // A key that exists only in the 32-bit view (HKLM\Software is split by view; HKCU\Software is not).
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, sub_w(L"only32").c_str(), 0, nullptr, 0,
                              KEY_WRITE | KEY_WOW64_32KEY, nullptr, &key, nullptr),
              0);
    RegCloseKey(key);
    // Checks the starting point: the key is seen in the 32-bit view and not in the default one,
    // otherwise the deletion below would prove nothing about views.
    ASSERT_TRUE(key_exists(HKEY_LOCAL_MACHINE, test_key_w, KEY_WOW64_32KEY));
    ASSERT_FALSE(key_exists(HKEY_LOCAL_MACHINE, test_key_w));

    os_reg_delete_tree(HKEY_CURRENT_USER, test_key);
    os_reg_delete_tree(HKEY_LOCAL_MACHINE, test_key);
    EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, test_key_w));
    EXPECT_FALSE(key_exists(HKEY_LOCAL_MACHINE, test_key_w, KEY_WOW64_32KEY));
    // Deleting a tree that is already gone reports false.
    EXPECT_FALSE(_os_reg_delete_tree_view(HKEY_CURRENT_USER, 0, test_key_w));
}

TEST_F(RegistryTest, DeleteValueInAllViews)
{
    os_reg_set_string(HKEY_CURRENT_USER, test_key, "gone", "1");
    os_reg_set_string(HKEY_CURRENT_USER, test_key, "kept", "2");
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, test_key_w, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY,
                              nullptr, &key, nullptr),
              0);
    // The size is in bytes: the digit and its terminator are two units of two bytes each.
    RegSetValueExW(key, L"gone", 0, REG_SZ, (const BYTE *)L"3", 4);
    RegCloseKey(key);

    os_reg_delete_value(HKEY_CURRENT_USER, test_key, "gone");
    os_reg_delete_value(HKEY_LOCAL_MACHINE, test_key, "gone");
    EXPECT_FALSE(os_reg_get_string(HKEY_CURRENT_USER, test_key, "gone", &out_));
    EXPECT_TRUE(os_reg_get_string(HKEY_CURRENT_USER, test_key, "kept", &out_));
    // Opened in the 32-bit view, where the value was written. That the key still opens shows that
    // just the value was removed.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, test_key_w, 0, KEY_READ | KEY_WOW64_32KEY, &key), 0);
    EXPECT_EQ(RegQueryValueExW(key, L"gone", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

}  // namespace

}  // namespace os_registry_test
