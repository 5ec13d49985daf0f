/*
 * Drives the file calls on real files in temporary folders: long paths, moves, log trimming, big
 * files, times, environment strings and a full disk. A test prepares its files, acts through the
 * os_ calls and compares what is then on disk. Where the debug log matters, the work is split: the
 * parent test prepares the folder and starts a TEST_CHILD by name, the child opens the log,
 * provokes the failures and reports by its exit code, and the parent then reads the log. The
 * current folder and os_is_nt belong to the whole process, so tests that change them put them
 * back.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/debug.h"
#include "base/output_file.h"
#include "base/utf8_buf.h"
#include "base/wchar_buf.h"
#include "os/os_file.h"
#include "os/os_file_internal.h"
#include "os/os_init.h"
#include "os/os_window.h"
#include "support/harness.h"
#include "support/import_hook.h"
#include "support/test_buf.h"

namespace os_file_test {

namespace {

using Buf = TestBuf;

// The child's temp folder is the test's own, which is where read_debug_log later looks for the log
// the child wrote.
RunOptions with_temp(const TempDir &dir, const std::string &args = "")
{
    RunOptions opts = temp_run_options(dir.path());
    opts.args = args;
    return opts;
}

std::string quoted(const std::string &s)
{
    return "\"" + s + "\"";
}

// Changes the current folder for a scope.
struct CurrentFolder {
    // Declare it after the TempDir it enters: destructors run in reverse order, so the process
    // leaves the folder before the TempDir is destroyed. Windows does not remove a folder that is
    // a process's current one.
    std::wstring saved;
    explicit CurrentFolder(const std::wstring &folder)
    {
        wchar_t w[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, w);
        saved = w;
        SetCurrentDirectoryW(folder.c_str());
    }
    ~CurrentFolder() { SetCurrentDirectoryW(saved.c_str()); }
};

// Path segments that take a path past 260 UTF-16 units below a temp folder.
std::string long_tail(char letter)
{
    // Six segments of 48 letters and a separator make 6 * 49 = 294 units, while each name stays
    // well below the 255 units a file system commonly allows. The letter keeps the folders of
    // different cases apart.
    std::string tail;
    for (int i = 0; i < 6; i++) tail += std::string(48, letter) + "\\";
    return tail;
}

// Writes through the os_ calls so that long paths work. CREATE_NEW makes it return 0 when the file
// exists already, which catches two names that end up as one file.
int write_all(const std::string &path, const std::string &bytes)
{
    HANDLE h = os_create_file(path.c_str(), GENERIC_WRITE, 0, CREATE_NEW, 0);
    if (h == INVALID_HANDLE_VALUE) return 0;
    int ok = os_write(h, bytes.data(), uint32_t(bytes.size()));
    CloseHandle(h);
    return ok;
}

// Removes the folders from `leaf` up to (not including) `stop`, deepest first.
void remove_folders(std::string leaf, const std::string &stop)
{
    // Expects leaf to begin with stop and to have no separator at its end, since the loop compares
    // lengths only: T\a\b is removed, then T\a, and at T it ends. A folder that cannot be removed
    // is passed over without a word.
    while (leaf.size() > stop.size()) {
        os_folder_remove(leaf.c_str());
        leaf.erase(leaf.find_last_of("\\/"));
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Long paths

TEST(OsFileLongPath, EveryFormReachesTheFileSystemPast260Units)
{
    TempDir dir;
    std::string share_dir = "\\\\localhost\\share\\" + dir.path().substr(dir.path().find_last_of('\\') + 1);
    ASSERT_TRUE(os_folder_create(share_dir.c_str(), nullptr))
        << "the test share \\\\localhost\\share is missing";
    CurrentFolder cwd(dir.wpath());

    struct Case {
        const char *what;
        std::string folder;     // created first, removed at the end
        std::string path;       // what the calls get
        std::string found;      // the name the find returns
        std::string remove_to;  // removal of the created folders stops here
    };
    const std::string d = dir.path() + "\\";
    // Only separators after the temp folder's prefix become slashes. The pointer comparison starts
    // at the first letter of the tail, so the prefix taken from d keeps its backslashes.
    std::string slashed = d + long_tail('c');
    for (char &c : slashed)
        if (c == '\\' && &c > &slashed[d.size()]) c = '/';
    // In the dot segments row, x is taken back by the .. after it, so the file lies directly in
    // folder. No folder x may be left over: the folders could not be removed then, and the last
    // check of the round would fail.
    const Case cases[] = {
        {"drive", d + long_tail('a'), d + long_tail('a') + "file.txt", "file.txt", dir.path()},
        {"name ending in a dot", d + long_tail('b'), d + long_tail('b') + "name.", "name.", dir.path()},
        {"slashes", d + long_tail('c'), slashed + "file.txt", "file.txt", dir.path()},
        {"dot segments", d + long_tail('e'), d + long_tail('e') + "x\\.\\..\\.\\file.txt", "file.txt",
         dir.path()},
        {"relative", d + long_tail('f'), long_tail('f') + "file.txt", "file.txt", dir.path()},
        {"UNC share", share_dir + "\\" + long_tail('g'), share_dir + "\\" + long_tail('g') + "file.txt",
         "file.txt", share_dir},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GE(to_wide(c.path).size(), 260u);
        os_folder_create_path(c.path.c_str());
        EXPECT_TRUE(os_folder_exists(c.folder.c_str()));
        EXPECT_TRUE(write_all(c.path, "12345"));
        EXPECT_TRUE(os_file_exists(c.path.c_str()));

        Buf name;
        file_info fi;
        HANDLE find = os_find_first(c.path.c_str(), &name.b, &fi);
        ASSERT_NE(INVALID_HANDLE_VALUE, find);
        FindClose(find);
        EXPECT_EQ(c.found, name.str());
        EXPECT_EQ(5u, fi.size);
        file_info info;
        os_file_get_info(c.path.c_str(), &info);
        EXPECT_EQ(5u, info.size);
        EXPECT_EQ(fi.date_modified, info.date_modified);

        // Moving there and back puts the form under test once in the source and once in the
        // target.
        std::string moved = c.folder + "moved.txt";
        EXPECT_TRUE(os_file_move(c.path.c_str(), moved.c_str(), 0, 0));
        EXPECT_FALSE(os_path_exists(c.path.c_str()));
        EXPECT_TRUE(os_file_exists(moved.c_str()));
        EXPECT_TRUE(os_file_move(moved.c_str(), c.path.c_str(), 0, 0));
        EXPECT_TRUE(os_file_delete(c.path.c_str()));
        EXPECT_FALSE(os_path_exists(c.path.c_str()));
        std::string leaf = c.folder.substr(0, c.folder.size() - 1);
        remove_folders(leaf, c.remove_to);
        EXPECT_FALSE(os_path_exists(c.folder.c_str()));
    }
    // Created by this test and not by the TempDir, so it is removed here; the last row stopped its
    // own removal just short of it.
    os_folder_remove(share_dir.c_str());
}

TEST(OsFileLongPath, ConversionNormalisesOnlyPathsThatNeedIt)
{
    const std::string seg(300, 's');
    std::wstring wseg = to_wide(seg);
    wchar_t cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, cwd);
    struct Case {
        const char *what;
        std::string path;
        std::wstring expected;
    };
    const Case cases[] = {
        {"a clean drive path is taken literally", "C:\\" + seg + "\\name. ",
         L"\\\\?\\C:\\" + wseg + L"\\name. "},
        {"a clean share path is taken literally", "\\\\srv\\share\\" + seg + "\\nul",
         L"\\\\?\\UNC\\srv\\share\\" + wseg + L"\\nul"},
        {"slashes", "C:\\" + seg + "/x", L"\\\\?\\C:\\" + wseg + L"\\x"},
        {"dot segments", "C:\\" + seg + "\\a\\.\\..\\x", L"\\\\?\\C:\\" + wseg + L"\\x"},
        {"a share with a climb", "\\\\srv\\share\\" + seg + "\\a\\..\\x",
         L"\\\\?\\UNC\\srv\\share\\" + wseg + L"\\x"},
        {"relative", seg + "\\x", L"\\\\?\\" + std::wstring(cwd) + L"\\" + wseg + L"\\x"},
        {"a device path stays", "\\\\.\\" + seg + "\\..\\x", L"\\\\.\\" + wseg + L"\\..\\x"},
        {"a prefixed path stays", "\\\\?\\C:\\" + seg + "/..", L"\\\\?\\C:\\" + wseg + L"/.."},
        {"short paths are not touched", "C:\\a/../b", L"C:\\a/../b"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        wchar_buf w;
        wchar_buf_init(&w);
        int32_t n = wchar_buf_copy_utf8_path(&w, c.path.c_str());
        // n counts the units before the terminator, which is why the terminator is looked for at
        // index n.
        EXPECT_EQ(c.expected, std::wstring(w.buf, size_t(n)));
        EXPECT_EQ(0, w.buf[n]);
        wchar_buf_kill(&w);
    }
}

// Ordinary path handling drops a closing dot, which would make name. and name the same file. Past
// 260 units they have to stay two: the second write_all succeeds only because its name is still
// free, and the sizes 3 and 6 tell the files apart.
TEST(OsFileLongPath, NameEndingInADotIsNotAnotherFile)
{
    TempDir dir;
    std::string folder = dir.path() + "\\" + long_tail('h');
    std::string dotted = folder + "name.";
    std::string plain = folder + "name";
    os_folder_create_path(dotted.c_str());
    ASSERT_TRUE(write_all(dotted, "dot"));
    EXPECT_TRUE(os_file_exists(dotted.c_str()));
    EXPECT_FALSE(os_path_exists(plain.c_str()));
    ASSERT_TRUE(write_all(plain, "plain!"));
    file_info a, b;
    os_file_get_info(dotted.c_str(), &a);
    os_file_get_info(plain.c_str(), &b);
    EXPECT_EQ(3u, a.size);
    EXPECT_EQ(6u, b.size);
    EXPECT_TRUE(os_file_delete(dotted.c_str()));
    EXPECT_TRUE(os_file_delete(plain.c_str()));
    remove_folders(folder.substr(0, folder.size() - 1), dir.path());
}

// ---------------------------------------------------------------------------------------------
// Logged failures (the log belongs to a child process)

TEST_CHILD(os_file_failure_lines)
{
    std::string d = child_arguments().at(0);
    debug_open_log(0);
    // A missing file is no news; a missing folder is.
    HANDLE h = os_file_open_read((d + "\\missing.txt").c_str(), 0);
    int ok = h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND;
    h = os_file_open_read((d + "\\no folder\\missing.txt").c_str(), 0);
    // Results are gathered with &= instead of an early return: the later calls still have to run,
    // because the parent compares the log lines of all of them.
    ok &= h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PATH_NOT_FOUND;
    ok &= os_file_move((d + "\\a.txt").c_str(), (d + "\\b.txt").c_str(), 0, 0) == 0;
    ok &= GetLastError() == ERROR_ALREADY_EXISTS;
    ok &= os_folder_open((d + "\\no folder").c_str(), 0) == INVALID_HANDLE_VALUE;
    debug_close_log();
    return ok ? 0 : 1;
}

// The child's moves: the first reports success and leaves the name as it was (as a file system
// that takes a change of case for no change does), the second (to the temporary name) is made,
// every later one fails.
ImportHook *stranding_hook = nullptr;
// Counts over the whole process; the child makes a single os_file_move, so the numbers are the
// steps of that move.
int stranding_calls = 0;
BOOL WINAPI stranding_move(LPCWSTR from, LPCWSTR to, DWORD flags)
{
    int call = ++stranding_calls;
    if (call == 1) return TRUE;
    // Here the file really goes from case.txt to CASE.txt.0~. The step on to CASE.txt and the way
    // back to case.txt then both fail, which strands it there.
    if (call == 2)
        return ((BOOL(WINAPI *)(LPCWSTR, LPCWSTR, DWORD))stranding_hook->original())(from, to, flags);
    // The reason os_file_move has to hand on as its own last error, and the 5 that the log line
    // begins with.
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

TEST_CHILD(os_file_case_stranded)
{
    std::string d = child_arguments().at(0);
    debug_open_log(0);
    // Routes MoveFileExW to stranding_move. stranding_hook must be set before the move starts,
    // since the second call goes through it to the real function.
    ImportHook hook("kernel32.dll", "MoveFileExW", (void *)stranding_move);
    stranding_hook = &hook;
    // hooked() is tested first: without the hook the real system call would run, and the && keeps
    // the move from being made at all.
    int ok = hook.hooked() && !os_file_move((d + "\\case.txt").c_str(), (d + "\\CASE.txt").c_str(), 0, 0) &&
             GetLastError() == ERROR_ACCESS_DENIED;
    debug_close_log();
    return ok ? 0 : 1;
}

TEST(OsFileLog, AChangeOfCaseThatCannotGoBackNamesWhereTheItemIs)
{
    TempDir dir;
    ASSERT_TRUE(write_file(dir.file("case.txt"), "bytes"));
    RunResult r = run_child("os_file_case_stranded", with_temp(dir, quoted(dir.path())));
    ASSERT_EQ(0u, r.exit_code) << r.out;
    // The folder is listed because an existence test ignores letter case and could not tell
    // case.txt from CASE.txt.
    std::vector<std::string> names = names_in(dir.path());
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "CASE.txt.0~"));
    EXPECT_EQ(names.end(), std::find_if(names.begin(), names.end(), [](const std::string &name) {
                  return name == "case.txt" || name == "CASE.txt";
              }));
    std::vector<std::string> lines = read_debug_log(dir.path());
    std::string said = "5: failed to change the case of " + dir.file("case.txt") + " to " +
                       dir.file("CASE.txt") + ", and to give it its name back: it is now " +
                       dir.file("CASE.txt.0~") + "\r\n";
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), said)) << testing::PrintToString(lines);
}

TEST(OsFileLog, FailuresAreLoggedInTheirWordsButAMissingFileIsNot)
{
    TempDir dir;
    ASSERT_TRUE(write_file(dir.file("a.txt"), "a"));
    ASSERT_TRUE(write_file(dir.file("b.txt"), "b"));
    RunResult r = run_child("os_file_failure_lines", with_temp(dir, quoted(dir.path())));
    ASSERT_EQ(0u, r.exit_code);
    std::vector<std::string> lines = read_debug_log(dir.path());
    // The whole log is compared, so a line about the missing file in the existing folder would
    // fail the test. 3 and 183 are ERROR_PATH_NOT_FOUND and ERROR_ALREADY_EXISTS, the codes the
    // child checked.
    std::vector<std::string> expected = {
        "CreateFileW(): 3: Failed to open file " + dir.path() + "\\no folder\\missing.txt\r\n",
        "MoveFileExW(): GetLastError(): 183: Failed to move file from " + dir.path() + "\\a.txt to " +
            dir.path() + "\\b.txt\r\n",
        "failed to open directory 2\r\n",
    };
    EXPECT_EQ(expected, lines);
    std::string b;
    ASSERT_TRUE(read_file(dir.file("b.txt"), &b));
    EXPECT_EQ("b", b);
}

// ---------------------------------------------------------------------------------------------
// Information and names

TEST(OsFileInfo, DriveRootHasItsAttributesAndAMissingFileHasNone)
{
    file_info root;
    os_file_get_info("C:\\", &root);
    EXPECT_TRUE(root.attributes & FILE_ATTRIBUTE_DIRECTORY);

    TempDir dir;
    file_info missing;
    missing.attributes = 0x20;
    os_file_get_info(dir.file("missing").c_str(), &missing);
    EXPECT_EQ(FILE_INFO_NOT_AVAILABLE, missing.size);
    EXPECT_EQ(FILE_INFO_NOT_AVAILABLE, missing.date_modified);
    EXPECT_EQ(FILE_INFO_NOT_AVAILABLE, missing.date_created);
    EXPECT_EQ(FILE_INFO_NOT_AVAILABLE, missing.date_accessed);
    EXPECT_EQ(0u, missing.attributes);

    // Different values in the fields show what this variant does on failure: it returns 0 and
    // leaves the struct alone, where os_file_get_info fills in FILE_INFO_NOT_AVAILABLE.
    file_info kept = {1, 2, 3, 4, 5};
    EXPECT_FALSE(os_file_get_info_ok(dir.file("missing").c_str(), &kept));
    EXPECT_EQ(1u, kept.size);
    EXPECT_EQ(2u, kept.date_modified);
    EXPECT_EQ(5u, kept.attributes);

    ASSERT_TRUE(write_file(dir.file("seven.txt"), "1234567"));
    EXPECT_TRUE(os_file_get_info_ok(dir.file("seven.txt").c_str(), &kept));
    EXPECT_EQ(7u, kept.size);
    EXPECT_FALSE(kept.attributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_LE(kept.date_modified, os_get_system_time());
}

TEST(OsFileInfo, ExistenceTestsTellFilesFromFolders)
{
    TempDir dir;
    ASSERT_TRUE(write_file(dir.file("f"), "x"));
    std::string folder_sep = dir.path() + "\\";
    struct Case {
        std::string path;
        int file, path_exists, folder;
    };
    const Case cases[] = {
        {dir.file("f"), 1, 1, 0},    {dir.path(), 0, 1, 1}, {folder_sep, 0, 1, 1},
        {dir.file("none"), 0, 0, 0}, {"", 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.file, os_file_exists(c.path.c_str()));
        EXPECT_EQ(c.path_exists, os_path_exists(c.path.c_str()));
        EXPECT_EQ(c.folder, os_folder_exists(c.path.c_str()));
    }
}

TEST(OsFileNames, NineCharactersCannotBePartOfAFileName)
{
    // The loop covers 0 to 255, so control characters, even 0, are expected to pass; only the nine
    // are refused.
    for (uint32_t c = 0; c < 0x100; c++) {
        bool forbidden = c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' ||
                         c == '\\' || c == '|';
        EXPECT_EQ(!forbidden, os_is_filename_char(c) != 0) << c;
    }
    EXPECT_TRUE(os_is_filename_char(0x263A));
}

TEST(OsFileNames, ModuleComputerAndUserNamesComeBack)
{
    Buf module, computer, user;
    os_get_module_file_name(&module.b, nullptr);
    EXPECT_EQ(exe_folder() + "\\os_tests.exe", module.str());
    EXPECT_TRUE(os_get_computer_name(&computer.b));
    EXPECT_GT(computer.b.len, 0);
    EXPECT_TRUE(os_get_user_name(&user.b));
    EXPECT_GT(user.b.len, 0);
}

TEST(OsFileNames, LongPathNameOfAMissingPathIsThePathItself)
{
    TempDir dir;
    Buf out;
    // The short form PROGRA~1 is not expanded when the whole path cannot be found; the input comes
    // back instead of an empty text.
    os_get_long_path_name(&out.b, "C:\\PROGRA~1\\nothing-here");
    EXPECT_EQ("C:\\PROGRA~1\\nothing-here", out.str());
    ASSERT_TRUE(write_file(dir.file("present.txt"), ""));
    os_get_long_path_name(&out.b, dir.file("present.txt").c_str());
    EXPECT_EQ(dir.file("present.txt"), out.str());
}

// ---------------------------------------------------------------------------------------------
// Creating, moving, trimming

TEST(OsFileFolders, CreatePathMakesEveryMissingAncestorOfTheFile)
{
    TempDir dir;
    // The last segment counts as a file name and is not made; both kinds of separator split the
    // path.
    std::string file = dir.path() + "\\a\\b/c\\file.txt";
    EXPECT_EQ(1, os_folder_create_path(file.c_str()));
    EXPECT_TRUE(os_folder_exists(dir.file("a\\b\\c").c_str()));
    EXPECT_FALSE(os_path_exists(file.c_str()));
    // A folder that stands already counts as made.
    EXPECT_EQ(1, os_folder_create_path(file.c_str()));

    // A file where a folder would go: nothing is made, and the system's reason is the last error.
    ASSERT_TRUE(write_file(dir.file("a\\blocker"), "b"));
    // Once the file is the direct parent and once a higher ancestor. The last error is cleared
    // first, so that a value left by an earlier call cannot pass for the reason.
    for (const char *below : {"a\\blocker\\file.txt", "a\\blocker\\deeper\\file.txt"}) {
        SetLastError(0);
        EXPECT_EQ(0, os_folder_create_path(dir.file(below).c_str())) << below;
        EXPECT_NE(0u, GetLastError()) << below;
    }
    EXPECT_TRUE(os_file_exists(dir.file("a\\blocker").c_str()));

    // A bare file name has no folder to create.
    {
        CurrentFolder cwd(dir.wpath());
        EXPECT_EQ(1, os_folder_create_path("bare.txt"));
        Buf here;
        os_get_current_directory(&here.b);
        EXPECT_EQ(dir.path(), here.str());
    }
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW((dir.wpath() + L"\\*").c_str(), &fd);
    int entries = 0;
    do entries += fd.cFileName[0] != L'.';
    while (FindNextFileW(find, &fd));
    FindClose(find);
    EXPECT_EQ(1, entries);  // only "a"
}

TEST(OsFileMove, ReplacesOnlyWhenAsked)
{
    TempDir dir;
    ASSERT_TRUE(write_file(dir.file("from"), "new"));
    ASSERT_TRUE(write_file(dir.file("to"), "old"));
    EXPECT_FALSE(os_file_move(dir.file("from").c_str(), dir.file("to").c_str(), 0, 0));
    EXPECT_EQ(DWORD(ERROR_ALREADY_EXISTS), GetLastError());
    EXPECT_TRUE(os_file_move(dir.file("from").c_str(), dir.file("to").c_str(), 1, 0));
    std::string bytes;
    ASSERT_TRUE(read_file(dir.file("to"), &bytes));
    EXPECT_EQ("new", bytes);
    EXPECT_FALSE(file_exists(dir.file("from")));
    ASSERT_TRUE(CreateDirectoryW(to_wide(dir.file("sub")).c_str(), nullptr));
    EXPECT_TRUE(os_file_move(dir.file("sub").c_str(), dir.file("sub2").c_str(), 0, 1));
    EXPECT_TRUE(os_folder_exists(dir.file("sub2").c_str()));
}

TEST(OsFileMove, AChangeOfLetterCaseOnlyEndsWithTheNewCaseOnDisk)
{
    struct Case {
        const char *from, *to;
        bool folder;
    } const cases[] = {
        {"case_test.txt", "CASE_TEST.txt", false},
        {"Mixed", "mixed", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.to);
        TempDir dir;
        if (c.folder)
            ASSERT_TRUE(CreateDirectoryW(to_wide(dir.file(c.from)).c_str(), nullptr));
        else
            ASSERT_TRUE(write_file(dir.file(c.from), "bytes"));
        // A temporary name that is taken already is passed over.
        ASSERT_TRUE(write_file(dir.file(std::string(c.to) + ".0~"), "taken"));
        // To a file system that ignores letter case both names are one item, so the target seems
        // taken although replacing is not asked for; the move has to succeed all the same.
        EXPECT_TRUE(os_file_move(dir.file(c.from).c_str(), dir.file(c.to).c_str(), 0, c.folder));
        WIN32_FIND_DATAW fd;
        std::vector<std::string> names;
        HANDLE find = FindFirstFileW((dir.wpath() + L"\\*").c_str(), &fd);
        do
            if (fd.cFileName[0] != L'.') names.push_back(to_utf8(fd.cFileName));
        while (FindNextFileW(find, &fd));
        FindClose(find);
        // The order of a search depends on the file system, so the names are sorted before
        // comparing. Expecting exactly two also shows that no further temporary name is left.
        std::sort(names.begin(), names.end());
        EXPECT_EQ((std::vector<std::string>{c.to, std::string(c.to) + ".0~"}), names);
        std::string bytes;
        if (!c.folder) {
            EXPECT_TRUE(read_file(dir.file(c.to), &bytes) && bytes == "bytes");
        }
    }
}

// A file of max bytes keeps its last max - delta bytes, cut further to the next line start. With
// 100 and 35 the tail would begin at byte 35, inside the fourth line, so it starts at 40 and 60
// bytes stay; with delta 40 the tail begins on a line and nothing more is lost. If the tail has no
// line break, nothing remains.
TEST(OsFileTrim, LogIsCutAtALineStartOnceItReachesMax)
{
    std::string lines;
    for (int i = 0; i < 10; i++) lines += "line " + std::to_string(i) + "..\r\n";  // 10 bytes each
    ASSERT_EQ(100u, lines.size());
    struct Case {
        const char *what;
        std::string content;
        int64_t max, delta;
        std::string expected;
    };
    const Case cases[] = {
        {"exactly max is trimmed", lines, 100, 35, lines.substr(40)},
        {"one byte less stays", lines.substr(1), 100, 35, lines.substr(1)},
        {"no line break leaves an empty file", std::string(100, 'x'), 100, 35, ""},
        {"max below delta does nothing", lines, 20, 30, lines},
        {"no delta does nothing", lines, 100, 0, lines},
        {"a tail of exactly max - delta is kept whole", lines, 100, 40, lines.substr(40)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_TRUE(write_file(dir.file("log.txt"), c.content));
        os_text_file_trim(dir.file("log.txt").c_str(), c.max, c.delta);
        std::string bytes;
        ASSERT_TRUE(read_file(dir.file("log.txt"), &bytes));
        EXPECT_EQ(c.expected, bytes);
        EXPECT_FALSE(file_exists(dir.file("log.txt.tmp")));
    }
}

// ---------------------------------------------------------------------------------------------
// Reading

TEST(OsFileRead, ReadsSeeksAndSizesLargeSparseFiles)
{
    TempDir dir;
    std::string path = dir.file("sparse.bin");
    HANDLE h = os_create_file(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, 0);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    const int64_t big = 0x100000005ll;  // past 4 GiB: the high halves count
    ASSERT_TRUE(os_file_seek(h, big, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(h));
    uint64_t size = 0;
    EXPECT_TRUE(os_file_get_size(h, &size));
    EXPECT_EQ(uint64_t(big), size);
    // Five bytes before the end is offset 0x100000000; abcde fills the rest exactly, and stepping
    // back 3 leaves cde to read. The negative distances test that the sign reaches the high half.
    ASSERT_TRUE(os_file_seek(h, -5, FILE_END));
    EXPECT_TRUE(os_write(h, "abcde", 5));
    ASSERT_TRUE(os_file_seek(h, -3, FILE_CURRENT));
    char tail[3];
    EXPECT_TRUE(os_file_read(h, tail, 3));
    EXPECT_EQ(std::string("cde"), std::string(tail, 3));
    // The position is at the end of the file, where the system itself reports success with 0
    // bytes.
    EXPECT_FALSE(os_file_read(h, tail, 1));  // a short read fails
    CloseHandle(h);
    file_info fi;
    os_file_get_info(path.c_str(), &fi);
    EXPECT_EQ(uint64_t(big), fi.size);
}

TEST(OsFileRead, WholeFileComesBackAsAStream)
{
    TempDir dir;
    ASSERT_TRUE(write_file(dir.file("empty"), ""));
    ASSERT_TRUE(write_file(dir.file("small"), "hello stream"));
    struct Case {
        std::string name;
        bool exists;
        std::string content;
    };
    // An empty file is a stream of size 0; null is kept for a file that cannot be opened.
    const Case cases[] = {{"empty", true, ""}, {"small", true, "hello stream"}, {"missing", false, ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        IStream *stream = os_file_open_stream(dir.file(c.name).c_str());
        ASSERT_EQ(c.exists, stream != nullptr);
        if (!stream) continue;
        STATSTG stat;
        ASSERT_EQ(S_OK, stream->Stat(&stat, STATFLAG_NONAME));
        EXPECT_EQ(c.content.size(), stat.cbSize.QuadPart);
        char bytes[64] = {};
        ULONG got = 0;
        // Reads without a seek, so the stream has to be handed over at its start. 64 bytes is more
        // than the content, so got also shows where it ends.
        stream->Read(bytes, sizeof(bytes), &got);
        EXPECT_EQ(c.content, std::string(bytes, got));
        stream->Release();
    }
}

// ---------------------------------------------------------------------------------------------
// Times and environment

TEST(OsFileTime, LocalTimeRoundTripsAndImpossibleValuesFail)
{
    SYSTEMTIME local = {2020, 1, 4, 2, 3, 4, 5, 6};
    uint64_t ft = os_local_time_to_filetime(&local);
    // Units of 100 ns: midnight that day is 132223968000000000, and 3:04:05.006 is 11045.006
    // seconds or 110450060000 units more.
    EXPECT_EQ(132224078450060000ull, ft);  // TZ=UTC: 2020-01-02 03:04:05.006
    SYSTEMTIME back;
    ASSERT_TRUE(os_filetime_to_local_time(&back, ft));
    EXPECT_EQ(2020, back.wYear);
    EXPECT_EQ(3, back.wHour);
    EXPECT_EQ(6, back.wMilliseconds);

    SYSTEMTIME too_late = {30828, 1, 0, 1, 0, 0, 0, 0};
    EXPECT_EQ(0u, os_local_time_to_filetime(&too_late));
    EXPECT_FALSE(os_filetime_to_local_time(&back, FILE_INFO_NOT_AVAILABLE));
    EXPECT_FALSE(os_filetime_to_local_time(&back, 1ull << 63));
    uint64_t before = os_get_system_time();
    EXPECT_GT(before, 132224078450060000ull);
}

// Under a time zone east of UTC the fallback conversion would wrap the "not available" value
// into 1601-01-01 00:59; it must fail instead.
TEST(OsFileTimeIsolated, NotAvailableHasNoLocalTimeEastOfUtc)
{
    SYSTEMTIME local;
    // The zone really is Zurich: midnight UTC in January is 01:00 there.
    ASSERT_TRUE(os_filetime_to_local_time(&local, 132223968000000000ull));  // 2020-01-02 00:00 UTC
    // Checked first because in a zone without an offset nothing could wrap, and the test would
    // pass for the wrong reason.
    ASSERT_EQ(1, local.wHour);
    EXPECT_FALSE(os_filetime_to_local_time(&local, FILE_INFO_NOT_AVAILABLE));
}

TEST(OsFileEnvironment, VariablesExpandAndPlainTextStays)
{
    wchar_t temp[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"TEMP", temp, MAX_PATH);
    ASSERT_GT(n, 0u);
    Buf out;
    os_expand_environment_strings(&out.b, "%TEMP%\\z");
    EXPECT_EQ(to_utf8(temp) + "\\z", out.str());
    os_expand_environment_strings(&out.b, "no variables \xC3\xA9");
    EXPECT_EQ("no variables \xC3\xA9", out.str());
    std::string long_text(5000, 'x');
    os_expand_environment_strings(&out.b, ("%TEMP%" + long_text).c_str());
    EXPECT_EQ(to_utf8(temp) + long_text, out.str());
}

TEST(OsFileEnvironment, OldSystemsExpandSystemRootThemselves)
{
    wchar_t windows[MAX_PATH];
    UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
    ASSERT_GT(n, 0u);
    std::string win = to_utf8(windows);
    struct Case {
        const char *text;
        std::string expected;
    };
    // The name matches in any letter case and as often as it occurs; a name one letter short or
    // with another character in it is copied as it stands.
    const Case cases[] = {
        {"%SystemRoot%\\x", win + "\\x"},
        {"a%SYSTEMROOT%b%systemroot%", "a" + win + "b" + win},
        {"%systemroo%", "%systemroo%"},
        {"%system\xC3\xA9oot%", "%system\xC3\xA9oot%"},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The first pass only measures, with no output, and returns the length without the
        // terminator; the second must return the same. If the folder is C:\windows, %SystemRoot%\x
        // gives 10 + 2 = 12.
        int32_t measured = _os_expand_systemroot(nullptr, c.text);
        // One place more than measured, filled with ?, so that a terminator that is missing or in
        // the wrong place shows in the comparison.
        std::string out(size_t(measured) + 1, '?');
        EXPECT_EQ(measured, _os_expand_systemroot(out.data(), c.text));
        EXPECT_EQ(c.expected + '\0', out);
    }
    // Through the public call, with the platform flag of an old system.
    uint8_t saved = os_is_nt;
    os_is_nt = 0;
    Buf out;
    os_expand_environment_strings(&out.b, "%SystemRoot%\\x");
    // Put back before the check; the flag is shared by the process and would steer the tests that
    // follow.
    os_is_nt = saved;
    EXPECT_EQ(win + "\\x", out.str());
}

// A full disk: the folder CORVENLAKE_FULL_DISK lies on a small file system of its own (its entry in
// tests.cmake mounts one). Filled in pieces that do not divide its space, the last piece is written
// short, which the system answers with success; the write fails and says why.
TEST(OsWriteFullDiskIsolated, AShortWriteOnAFullDiskFailsWithTheReason)
{
    const char *folder = getenv("CORVENLAKE_FULL_DISK");
    ASSERT_TRUE(folder && *folder) << "run from its tests.cmake entry, on a small file system";
    std::string path = std::string("Z:") + folder + "\\fill.bin";
    HANDLE h = os_create_file(path.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS, 0);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    // Sizes of 1000 + n * 65536 are never a multiple of 1024, so on a disk measured in such blocks
    // the space cannot run out exactly between two pieces.
    const std::string head(1000, 'h'), piece(65536, 'p');
    ASSERT_TRUE(os_write(h, head.data(), uint32_t(head.size())));
    int pieces = 0, ok = 1;
    // 64 pieces fill far more than the few megabytes the entry mounts.
    while (ok && pieces < 64) {
        // Cleared each round, so that the error read after the loop belongs to the write that
        // failed.
        SetLastError(NO_ERROR);
        ok = os_write(h, piece.data(), uint32_t(piece.size()));
        if (ok) pieces++;
    }
    DWORD error = GetLastError();
    uint64_t size = 0;
    ASSERT_TRUE(os_file_get_size(h, &size));
    CloseHandle(h);
    // Deleted before the checks below, so the small disk is empty again even if they fail.
    os_file_delete(path.c_str());
    ASSERT_FALSE(ok) << "the disk never filled";
    // The failing piece went partly to disk: the system took it short, not refused it whole.
    EXPECT_GT(size, head.size() + uint64_t(pieces) * piece.size());
    EXPECT_EQ(DWORD(ERROR_DISK_FULL), error);
    utf8_buf text;
    utf8_buf_init(&text);
    os_cat_error_text(&text, error);
    // The system's words for a full disk (Wine's; Windows says "There is not enough space on the disk.").
    EXPECT_EQ("Disk full. (error 112)", std::string(text.buf, size_t(text.len)));
    utf8_buf_kill(&text);
}

TEST(OsFileShare, OldSystemsOpenWithoutDeleteSharing)
{
    TempDir dir;
    ASSERT_TRUE(write_file(dir.file("f"), "x"));
    uint8_t saved = os_is_nt;
    os_is_nt = 0;
    HANDLE h = os_file_open_read(dir.file("f").c_str(), 1);
    // Put back before the ASSERT, which on failure would leave the test with the flag still
    // changed. The second open below then runs with the saved value and does share deletion.
    os_is_nt = saved;
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    // Without FILE_SHARE_DELETE nobody may delete the open file.
    EXPECT_FALSE(DeleteFileW(to_wide(dir.file("f")).c_str()));
    CloseHandle(h);
    h = os_file_open_read(dir.file("f").c_str(), 1);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    EXPECT_TRUE(DeleteFileW(to_wide(dir.file("f")).c_str()));
    CloseHandle(h);
}

}  // namespace os_file_test
