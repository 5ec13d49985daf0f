/*
 * Checks path helpers against expected texts: canonical forms, joins to a base, edits made in
 * place, the folders data files go to, and loading whole files into a buffer. Most tests walk a
 * table, hand the inner utf8_buf of a Buf to a helper and compare the text left in it. Where a
 * result depends on program state, FolderOverride and Settings change that shared state for a
 * scope and put it back in their destructors, so they must be alive while the helper runs. The
 * tests of the real folders use no override.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <string>

#include "base/mem.h"
#include "base/paths.h"
#include "base/paths_internal.h"
#include "os/os_file.h"
#include "os/os_settings.h"
#include "support/harness.h"
#include "support/test_buf.h"

namespace paths_test {

namespace {

using Buf = TestBuf;

// Points the program's folders at temp folders for a scope.
struct FolderOverride {
    // The strings are copied into members before the body runs, so the pointers handed over stay
    // valid for the whole scope even when the caller passed temporaries.
    FolderOverride(const std::string &exe, const std::string &appdata, const std::string &local)
        : exe_(exe), appdata_(appdata), local_(local)
    {
        _paths_override_folders(exe_.c_str(), appdata_.c_str(), local_.c_str());
    }
    // Three nulls end the override. This body runs before the member strings are destroyed, so the
    // pointers are withdrawn first.
    ~FolderOverride() { _paths_override_folders(nullptr, nullptr, nullptr); }
    std::string exe_, appdata_, local_;
};

// Sets the instance name and app_data settings for a scope.
struct Settings {
    // The old values are saved in the initialiser list, before the body overwrites the globals.
    Settings(const char *instance, int8_t data) : saved_instance_(instance_name), saved_app_data_(app_data)
    {
        text_ = instance;
        // The global now points into text_, so this object has to outlive each use of
        // instance_name in the scope.
        instance_name = text_.data();
        app_data = data;
    }
    // Puts the old pointer back before text_ is destroyed, so instance_name does not dangle.
    // Nested objects unwind in reverse order, each restoring what it found.
    ~Settings()
    {
        instance_name = saved_instance_;
        app_data = saved_app_data_;
    }
    std::string text_;
    char *saved_instance_;
    int8_t saved_app_data_;
};

std::string temp_folder()
{
    wchar_t temp[MAX_PATH];
    // On success the count leaves out the terminating zero, so the string below gets just the
    // characters of the value.
    DWORD n = GetEnvironmentVariableW(L"TEMP", temp, MAX_PATH);
    return to_utf8(std::wstring(temp, n));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Canonical forms

TEST(PathsCanonical, SegmentsAreRebuiltWithClimbsHeldAtTheRoot)
{
    struct Case {
        const char *path;
        const char *expected;
    };
    // A segment of n dots climbs n - 1 levels: in "C:\a\b\c\...\d" the three dots drop c and b,
    // which leaves "C:\a\d". The kind of path picks the separator, '/' for a URL and '\'
    // otherwise, whichever one the input used.
    const Case cases[] = {
        {"C:\\a\\.\\b", "C:\\a\\b"},
        {"C:\\a\\b\\..\\c", "C:\\a\\c"},
        {"C:\\a\\b\\c\\...\\d", "C:\\a\\d"},
        {"C:/a/b", "C:\\a\\b"},
        {"http://host/a/../b", "http://host/b"},
        {"http://host\\a\\b", "http://host/a/b"},
        {"\\\\server\\share\\x", "\\\\server\\share\\x"},
        {"\\\\.\\C:\\a", "\\\\.\\C:\\a"},
        {"C:\\a\\", "C:\\a\\"},
        {"a\\..\\b", "\\b"},
        {"", ""},
        // A climb never leaves a drive, a share or a server when a name follows it.
        {"C:\\..\\x", "C:\\x"},
        {"C:\\a\\..\\..\\..\\x", "C:\\x"},
        {"C:\\....\\x", "C:\\x"},
        {"\\\\srv\\share\\..\\..\\evil\\x", "\\\\srv\\share\\evil\\x"},
        {"http://host/../x", "http://host/x"},
        {"\\\\.\\C:\\..\\x", "\\\\.\\C:\\x"},
        // Without a name after it the climb goes all the way: the empty path is the root of all.
        {"C:\\..", ""},
        {"C:\\a\\..\\..", ""},
        {"C:\\..\\.", ""},
        // Texts without a drive, share or server have no floor.
        {"a\\..\\b:c", "\\b:c"},
        {"a\\b\\..\\..\\..\\c", "\\c"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        Buf b(c.path);
        utf8_buf_path_canonicalize(&b.b);
        EXPECT_EQ(c.expected, b.str());
        // The stored length has to agree with the terminator. Comparing text alone could miss an
        // edit that moved one and not the other.
        EXPECT_EQ(size_t(b.b.len), strlen(b.b.buf));
    }
}

TEST(PathsResolve, RelativePathsJoinTheBaseAndStayOnItsDrive)
{
    TempDir exe;
    // A null base means the executable's folder, so pointing that at a temp folder makes the last
    // two rows predictable.
    FolderOverride folders(exe.path(), exe.path(), exe.path());
    struct Case {
        const char *path;
        const char *base;
        std::string expected;
    };
    // The join comes first and the canonical form after it: "..\..\..\x" on "C:\data" climbs past
    // the folder, is held at the drive and gives "C:\x". A leading separator replaces the folders
    // of the base but keeps its drive or share. Variables are expanded before the path is judged
    // relative, so "%TEMP%\z" does not land below "C:\data".
    const Case cases[] = {
        {"sub\\file.txt", "C:\\data", "C:\\data\\sub\\file.txt"},
        {"\\x", "D:\\data", "D:\\x"},
        {"/f.txt", "D:\\data", "D:\\f.txt"},  // a leading '/' reads like '\'
        {"/x", "\\\\srv\\share\\d", "\\\\srv\\share\\x"},
        {"E:\\y", "C:\\data", "E:\\y"},
        {"", "C:\\data", "C:\\data"},
        {"%TEMP%\\z", "C:\\data", temp_folder() + "\\z"},
        {"..\\..\\..\\x", "C:\\data", "C:\\x"},
        {"./a/../b", "\\\\srv\\share\\d", "\\\\srv\\share\\d\\b"},
        {"\\x", "\\\\srv\\share\\d", "\\\\srv\\share\\x"},
        {"sub", nullptr, exe.path() + "\\sub"},
        {"", nullptr, exe.path()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        Buf b;
        utf8_buf_path_resolve_base(&b.b, c.path, c.base);
        EXPECT_EQ(c.expected, b.str());
    }
    // The path may be the buffer's own text.
    Buf own("sub\\..\\file");
    // Here source and destination overlap, so the helper must not overwrite the buffer before it
    // has finished with the path. The climb removes "sub", leaving only the file name under the
    // base.
    utf8_buf_path_resolve(&own.b, own.b.buf);
    EXPECT_EQ(exe.path() + "\\file", own.str());
    // The allocating form uses the same default base and returns a block that the caller releases
    // with mem_free.
    char *copy = utf8_alloc_path_resolve("x\\y");
    EXPECT_EQ(exe.path() + "\\x\\y", std::string(copy));
    mem_free(copy);
}

TEST(PathsResolve, FileListNamesKeepAbsoluteFormsAndJoinTheListFolderOrItsRoot)
{
    struct Case {
        const char *name;
        const char *folder;
        const char *expected;
    };
    // Relative names are joined and then canonicalised, so "..\f.txt" in "D:\lists" becomes
    // "D:\f.txt". "D:f" counts as absolute although no separator follows the drive, and so it is
    // not joined to the folder on C.
    const Case cases[] = {
        {"sub\\f.txt", "D:\\lists", "D:\\lists\\sub\\f.txt"},
        {"\\f.txt", "D:\\lists", "D:\\f.txt"},
        {"..\\f.txt", "D:\\lists", "D:\\f.txt"},
        {".\\a\\..\\b", "D:\\lists", "D:\\lists\\b"},
        {"f.txt", "\\\\srv\\share\\lists", "\\\\srv\\share\\lists\\f.txt"},
        {"\\f.txt", "\\\\srv\\share\\lists", "\\\\srv\\share\\f.txt"},
        // Absolute names are taken as written, without canonicalising.
        {"C:\\x\\..\\y", "D:\\lists", "C:\\x\\..\\y"},
        {"D:f", "C:\\lists", "D:f"},
        {"\\\\srv\\s\\f", "C:\\lists", "\\\\srv\\s\\f"},
        {"http://host/a", "C:\\lists", "http://host/a"},
        // A ':' after the first separator is part of a relative name.
        {"a\\b:c", "C:\\lists", "C:\\lists\\a\\b:c"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Buf b;
        utf8_buf_path_resolve_list_name(&b.b, c.name, c.folder);
        EXPECT_EQ(c.expected, b.str());
    }
}

TEST(PathsEdit, NamesParentsSeparatorsAndQuotes)
{
    struct Case {
        const char *what;
        // Each helper edits its buffer in place and has the same signature, which lets one loop
        // run them all through a pointer.
        void (*edit)(utf8_buf *);
        const char *in;
        const char *out;
    };
    // Removing and keeping the name are counterparts: without a separator the whole text is the
    // name, so one leaves nothing and the other leaves everything. Stripping takes off a single
    // separator per call, so a doubled one leaves one behind. Unquoting needs two separate quote
    // characters, which is why a lone quote stays although it is both first and last.
    const Case cases[] = {
        {"remove name", utf8_buf_path_remove_name, "C:\\a\\b", "C:\\a"},
        {"remove name without separator", utf8_buf_path_remove_name, "b", ""},
        {"keep name", utf8_buf_path_keep_name, "C:\\a/b", "b"},
        {"keep name of a root", utf8_buf_path_keep_name, "C:\\", ""},
        {"keep name without separator", utf8_buf_path_keep_name, "b", "b"},
        {"strip separator", utf8_buf_path_strip_separator, "C:\\a\\\\", "C:\\a\\"},
        {"strip nothing", utf8_buf_path_strip_separator, "C:\\a", "C:\\a"},
        {"add separator", utf8_buf_path_add_separator, "C:\\a", "C:\\a\\"},
        {"add separator to a URL", utf8_buf_path_add_separator, "ftp://h", "ftp://h/"},
        {"add nothing", utf8_buf_path_add_separator, "C:\\a/", "C:\\a/"},
        {"add to empty", utf8_buf_path_add_separator, "", "\\"},
        {"drive root", utf8_buf_path_drive_root, "X:", "X:\\"},
        {"drive root only of a drive", utf8_buf_path_drive_root, "X:a", "X:a"},
        {"unquote", utf8_buf_unquote, "\"C:\\a b\"", "C:\\a b"},
        {"unquote two quotes", utf8_buf_unquote, "\"\"", ""},
        {"unquote one quote", utf8_buf_unquote, "\"", "\""},
        {"unquote half", utf8_buf_unquote, "\"abc", "\"abc"},
    };
    for (const Case &c : cases) {
        // The label is traced instead of the input, because several rows share the same input
        // text.
        SCOPED_TRACE(c.what);
        Buf b(c.in);
        c.edit(&b.b);
        EXPECT_EQ(c.out, b.str());
        EXPECT_EQ(size_t(b.b.len), strlen(b.b.buf));
    }
}

TEST(PathsJoin, SeparatorOnlyWhereNeeded)
{
    struct Case {
        const char *first, *second, *expected;
    };
    // Joining only decides whether a separator goes in between. An empty first part gets none, so
    // the second stays relative, and slashes already present are not converted, as "C:/a/x" shows.
    const Case cases[] = {
        {"", "x", "x"},
        {"C:\\", "x", "C:\\x"},
        {"C:\\a", "x", "C:\\a\\x"},
        {"ftp://h", "x", "ftp://h/x"},
        {"C:/a/", "x", "C:/a/x"},
    };
    for (const Case &c : cases) {
        Buf b;
        utf8_buf_path_cat(&b.b, c.first, c.second);
        EXPECT_EQ(c.expected, b.str()) << c.first;
    }
    Buf b;
    // The counts end both parts before their trailing letters: 7 covers "C:\data" and 4 covers
    // "file". The parts therefore need no terminator at that point.
    utf8_buf_path_cat_counted(&b.b, "C:\\dataXX", 7, "fileYY", 4);
    EXPECT_EQ("C:\\data\\file", b.str());
    // From here on the same buffer is reused without clearing, so each result also shows that the
    // copy replaces the earlier text instead of appending to it.
    utf8_buf_copy_path_parent(&b.b, "C:\\a\\b.txt");
    EXPECT_EQ("C:\\a", b.str());
    utf8_buf_copy_strip_separator(&b.b, "C:\\a\\");
    EXPECT_EQ("C:\\a", b.str());
    // The wide source is converted to UTF-8 as well, so the single unit U+00E9 arrives as the two
    // bytes C3 A9.
    utf8_buf_copy_wchar_strip_separator(&b.b, L"C:\\\u00E9\\");
    EXPECT_EQ("C:\\\xC3\xA9", b.str());
    utf8_buf_copy_wchar_add_separator(&b.b, L"C:\\a");
    EXPECT_EQ("C:\\a\\", b.str());
}

// ---------------------------------------------------------------------------------------------
// Locations

TEST(PathsData, FileNamesCarryTheEscapedInstanceAndFollowAppData)
{
    // Three different folders let a result show which one was chosen. With one shared folder a
    // wrong choice would go unnoticed.
    TempDir exe, roaming, local;
    FolderOverride folders(exe.path(), roaming.path(), local.path());
    struct Case {
        const char *instance;
        int8_t data;
        std::string name, path, exe_path, resolved, local_resolved;
    };
    // With app_data 0 everything lands in the executable's folder. With 1, data files and resolved
    // names move to the roaming folder and local data to the local one, while the exe variant
    // stays put. The instance is part of generated names only: "a:b" gives "Bookmarks-a%3Ab.csv",
    // but "log.txt" is unchanged.
    const Case cases[] = {
        {"", 0, "Bookmarks.csv", exe.file("Bookmarks.csv"), exe.file("Bookmarks.csv"), exe.file("log.txt"),
         exe.file("Corvenlake.db")},
        {"", 1, "Bookmarks.csv", roaming.file("Bookmarks.csv"), exe.file("Bookmarks.csv"),
         roaming.file("log.txt"), local.file("Corvenlake.db")},
        {"a:b", 0, "Bookmarks-a%3Ab.csv", exe.file("Bookmarks-a%3Ab.csv"), exe.file("Bookmarks-a%3Ab.csv"),
         exe.file("log.txt"), exe.file("Corvenlake.db")},
        {"a:b", 1, "Bookmarks-a%3Ab.csv", roaming.file("Bookmarks-a%3Ab.csv"),
         exe.file("Bookmarks-a%3Ab.csv"), roaming.file("log.txt"), local.file("Corvenlake.db")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.instance) + " app_data " + std::to_string(c.data));
        // Created inside the loop, so the globals are restored after each row and no row inherits
        // the previous instance.
        Settings settings(c.instance, c.data);
        Buf b;
        utf8_buf_data_file_name(&b.b, "Bookmarks", ".csv");
        EXPECT_EQ(c.name, b.str());
        utf8_buf_data_file_path(&b.b, "Bookmarks", ".csv");
        EXPECT_EQ(c.path, b.str());
        utf8_buf_exe_data_file_path(&b.b, "Bookmarks", ".csv");
        EXPECT_EQ(c.exe_path, b.str());
        utf8_buf_path_resolve_data(&b.b, "log.txt");
        EXPECT_EQ(c.resolved, b.str());
        EXPECT_TRUE(utf8_buf_path_resolve_local_data(&b.b, "Corvenlake.db"));
        EXPECT_EQ(c.local_resolved, b.str());
    }
}

TEST(PathsData, EveryCharacterAFileNameCannotHoldIsEscaped)
{
    // The nine reserved characters become '%' and two upper-case hex digits, for example '*' to
    // %2A. The letter x and the two UTF-8 bytes of the accented letter pass through as they are.
    Settings settings("\"*/:<>?\\|x\xC3\xA9", 0);
    Buf b;
    utf8_buf_escaped_instance_name(&b.b);
    EXPECT_EQ("%22%2A%2F%3A%3C%3E%3F%5C%7Cx\xC3\xA9", b.str());
    // A second override on top of the first. The buffer still holds the long name, so the empty
    // result also proves that old text is cleared.
    Settings none("", 0);
    utf8_buf_escaped_instance_name(&b.b);
    EXPECT_EQ("", b.str());
}

TEST(PathsData, MissingDataFoldersFallBack)
{
    TempDir exe;
    FolderOverride folders(exe.path(), "", "");
    Settings settings("", 1);
    // The starting text makes it visible that a failed lookup leaves the buffer alone.
    Buf b("untouched");
    EXPECT_FALSE(utf8_buf_get_local_appdata_folder(&b.b));
    EXPECT_EQ("untouched", b.str());
    // Local data has no substitute folder: with app_data on, the failure is reported to the
    // caller. The roaming getter below returns no status and falls back to the executable's folder
    // instead.
    EXPECT_FALSE(utf8_buf_path_resolve_local_data(&b.b, "x.db"));
    utf8_buf_get_appdata_folder(&b.b);
    EXPECT_EQ(exe.path(), b.str());
}

TEST(PathsLocations, ApplicationDataFoldersComeFromTheShell)
{
    Buf roaming, local, exe;
    utf8_buf_get_appdata_folder(&roaming.b);
    ASSERT_TRUE(utf8_buf_get_local_appdata_folder(&local.b));
    Buf user;
    ASSERT_TRUE(os_get_user_name(&user.b));
    EXPECT_EQ("C:\\users\\" + user.str() + "\\AppData\\Roaming\\Corvenlake", roaming.str());
    EXPECT_EQ("C:\\users\\" + user.str() + "\\AppData\\Local\\Corvenlake", local.str());
    utf8_buf_get_exe_folder(&exe.b);
    EXPECT_EQ(exe_folder(), exe.str());
}

// Run by its own CTest entry from a copy of this executable in a folder nested past 260 units.
TEST(PathsLongExeIsolated, ExecutableFolderOfAPathLongerThan260Units)
{
    Buf folder;
    utf8_buf_get_exe_folder(&folder.b);
    // The length is measured after conversion to UTF-16, because the Windows limit counts UTF-16
    // units and the UTF-8 text may have more bytes than that.
    EXPECT_GT(to_wide(folder.str()).size(), 260u);
    EXPECT_EQ(exe_folder(), folder.str());
    // Finding the program itself in the folder shows that the long path was not cut short.
    EXPECT_TRUE(os_file_exists((folder.str() + "\\base_tests.exe").c_str()));
}

// ---------------------------------------------------------------------------------------------
// Whole files

TEST(PathsLoad, WholeFilesLoadAndTooLargeOnesFailWithoutGrowing)
{
    TempDir dir;
    ASSERT_TRUE(write_file(dir.file("empty"), ""));
    std::string text(70000, 'q');
    text[5] = '\0';  // bytes, not a C string
    ASSERT_TRUE(write_file(dir.file("normal"), text));
    // Creates a file of a given size by moving the file pointer and setting the end there, so the
    // test itself never has to hold or write two gigabytes.
    auto sparse = [&](const char *name, int64_t size) {
        HANDLE h = CreateFileW(to_wide(dir.file(name)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                               nullptr);
        LARGE_INTEGER at;
        at.QuadPart = size;
        bool ok =
            h != INVALID_HANDLE_VALUE && SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h);
        CloseHandle(h);
        return ok;
    };
    // This is the largest int32_t, so the length alone fits but one more byte for the terminator
    // does not.
    ASSERT_TRUE(sparse("2g-1", 2147483647));
    // This length plus a terminator, 0x7FFF0001, still fits an int32_t. Rounded up to a multiple
    // of 65536 it becomes 0x80000000, which no longer does.
    ASSERT_TRUE(sparse("round-up", 0x7FFF0000));

    // Starts with text so that loading the empty file has something to replace.
    Buf b("previous");
    EXPECT_TRUE(utf8_buf_load_file(&b.b, dir.file("empty").c_str()));
    EXPECT_EQ("", b.str());
    EXPECT_TRUE(utf8_buf_load_file(&b.b, dir.file("normal").c_str()));
    EXPECT_EQ(text, b.str());
    // The terminator follows the last byte loaded, whatever zeros the data holds itself.
    EXPECT_EQ(0, b.b.buf[b.b.len]);
    // Remembers the capacity after a good load. The failing loads below must leave it as it is,
    // which shows that the size is checked before memory is requested.
    int32_t size = b.b.size;
    EXPECT_FALSE(utf8_buf_load_file(&b.b, dir.file("missing").c_str()));
    EXPECT_FALSE(utf8_buf_load_file(&b.b, dir.file("2g-1").c_str()));
    EXPECT_EQ(size, b.b.size);
    EXPECT_FALSE(utf8_buf_load_file(&b.b, dir.file("round-up").c_str()));
    EXPECT_EQ(size, b.b.size);

    // An empty file yields an allocated empty string, so null is left to mean that loading failed.
    char *empty = utf8_alloc_from_file(dir.file("empty").c_str());
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(0, empty[0]);
    mem_free(empty);
    EXPECT_EQ(nullptr, utf8_alloc_from_file(dir.file("missing").c_str()));
    char *normal = utf8_alloc_from_file(dir.file("normal").c_str());
    ASSERT_NE(nullptr, normal);
    // The explicit length is needed because the zero at index 5 would otherwise end the string
    // there.
    EXPECT_EQ(text, std::string(normal, text.size()));
    EXPECT_EQ(0, normal[text.size()]);
    mem_free(normal);
}

}  // namespace paths_test
