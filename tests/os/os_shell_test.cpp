// Shell wrappers: type names, shortcuts, execution, clipboard, rename and delete, the common
// dialogs and the first-use loads. Every box the shell may raise is answered by a dismisser.
#include <gtest/gtest.h>

#include <shlobj.h>
#include <commdlg.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/debug.h"
#include "base/utf8_buf.h"
#include "os/os_init.h"
#include "os/os_shell.h"
#include "os/os_shell_internal.h"
#include "support/harness.h"
#include "support/ui_test_util.h"
#include "support/unix_path.h"

namespace os_shell_test {

namespace {

// Each test runs in its own single-threaded apartment, as the UI thread does.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui_test_start_up();
        // The result is kept because it decides whether TearDown has to undo the call.
        com_ = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        utf8_buf_init(&out_);
    }
    void TearDown() override
    {
        utf8_buf_kill(&out_);
        // Each successful CoInitializeEx, including one that answers S_FALSE, needs its own
        // CoUninitialize. A failed one must not be balanced.
        if (SUCCEEDED(com_)) CoUninitialize();
    }
    HRESULT com_ = E_FAIL;
    utf8_buf out_;
};

TEST_F(ShellTest, TypeNameComesFromTheExtensionOnly)
{
    struct Case {
        const char *name;
        DWORD attributes;
        const char *type;
    };
    // None of these files is created: the name and the given attributes have to suffice. In the
    // second case the dot belongs to the folder, so README counts as having no extension. An
    // extension without a registered type is named after itself.
    const Case cases[] = {
        {"report.txt", FILE_ATTRIBUTE_NORMAL, "Text Document"},
        {"C:\\some.dir\\README", FILE_ATTRIBUTE_NORMAL, "File"},
        {"archive.zzq", FILE_ATTRIBUTE_NORMAL, ".zzq file"},
        {"Projects", FILE_ATTRIBUTE_DIRECTORY, "Folder"},
    };
    for (const Case &c : cases) {
        // Old text in the buffer shows that the call replaces it and doesn't append.
        utf8_buf_copy_utf8(&out_, "stale");
        os_shell_get_type_name(c.name, c.attributes, &out_);
        EXPECT_STREQ(out_.buf, c.type) << c.name;
    }
}

TEST_F(ShellTest, SystemImageListsAndGenericTypeNames)
{
    // Fills the two image lists and the two type names checked below.
    os_system_image_list_init();
    EXPECT_NE(os_small_image_list, nullptr);
    EXPECT_NE(os_large_image_list, nullptr);
    ASSERT_NE(os_folder_type_name, nullptr);
    ASSERT_NE(os_file_type_name, nullptr);
    EXPECT_STREQ(os_folder_type_name, "Folder");
    EXPECT_STREQ(os_file_type_name, "File");
    int cx = 0, cy = 0;
    ImageList_GetIconSize(os_small_image_list, &cx, &cy);
    EXPECT_EQ(cx, GetSystemMetrics(SM_CXSMICON));
}

TEST_F(ShellTest, ShortcutRoundTrip)
{
    TempDir dir;
    std::string target = dir.file("target.exe");
    ASSERT_TRUE(write_file(target, "MZ"));
    // The accented letter in the link's name checks that the path goes from UTF-8 to wide
    // characters properly.
    std::string link = dir.file("Target \xC3\xA9.lnk");
    ASSERT_TRUE(os_shell_create_shortcut(target.c_str(), link.c_str(), "-search \"a b\""));
    ASSERT_TRUE(file_exists(link));

    // The link is read back through the shell's own interfaces and not through a wrapper, so a
    // mistake in the wrapper can't hide itself.
    IShellLinkW *shell_link = nullptr;
    ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                           (void **)&shell_link)));
    IPersistFile *file = nullptr;
    ASSERT_TRUE(SUCCEEDED(shell_link->QueryInterface(IID_IPersistFile, (void **)&file)));
    ASSERT_TRUE(SUCCEEDED(file->Load(to_wide(link).c_str(), STGM_READ)));
    wchar_t text[MAX_PATH] = {};
    shell_link->GetPath(text, MAX_PATH, nullptr, 0);
    EXPECT_EQ(to_utf8(text), target);
    shell_link->GetArguments(text, MAX_PATH);
    EXPECT_STREQ(text, L"-search \"a b\"");
    shell_link->GetWorkingDirectory(text, MAX_PATH);
    // No working directory was passed to the wrapper: it is the folder of the target.
    EXPECT_EQ(to_utf8(text), dir.path());
    file->Release();
    shell_link->Release();
}

// Shell file operations take a list of paths, each ended by a null and the whole list by one more.
// Without the second null the shell would read on past the path.
std::wstring double_nul_list(const std::string &path)
{
    std::wstring list = to_wide(path);
    list.push_back(L'\0');
    list.push_back(L'\0');
    return list;
}

TEST_F(ShellTest, RenameMovesTheFileOrSaysWhetherItsOwnBoxToldTheFailure)
{
    // A taken name fails with no box of the shell's (the caller has to tell it); a copy onto an
    // existing file asks the shell's own question, and No there ends it unfinished.
    struct Case {
        const char *what;
        UINT operation;
        const char *to;
        bool succeeds, shown;
        const char *old_after;  // content at old.txt afterwards ("" gone)
    };
    const Case cases[] = {
        {"a free name", FO_RENAME, "new name.txt", true, false, ""},
        {"a taken name", FO_RENAME, "taken.txt", false, false, "x"},
        {"a copy onto a file, No to its question", FO_COPY, "taken.txt", false, true, "x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, so that a renamed or copied file does not carry over into
        // the next.
        TempDir dir;
        ASSERT_TRUE(write_file(dir.file("old.txt"), "x"));
        ASSERT_TRUE(write_file(dir.file("taken.txt"), "taken"));
        TestWindow owner;
        // Has to exist before the operation starts, since a box blocks this thread until it is
        // answered.
        ModalDismisser dismisser(GetCurrentProcessId(), IDNO);
        // Starts at -1, so that a call which never sets it is not taken for one that reported a
        // box.
        int shown = -1, result;
        if (c.operation == FO_RENAME) {
            result =
                os_shell_rename(owner.get(), dir.file("old.txt").c_str(), dir.file(c.to).c_str(), &shown);
        } else {
            // The structure below holds just pointers into these two strings, so they must live
            // until the operation returns.
            std::wstring from = double_nul_list(dir.file("old.txt")), to = double_nul_list(dir.file(c.to));
            SHFILEOPSTRUCTW op = {};
            op.hwnd = owner.get();
            op.wFunc = c.operation;
            op.pFrom = from.c_str();
            op.pTo = to.c_str();
            result = os_shell_file_operation(&op, &shown);
        }
        EXPECT_EQ(c.succeeds, result == 0) << result;
        EXPECT_EQ(c.shown, shown == 1);
        // The reported flag is checked against the boxes that really appeared, so a silent failure
        // can't claim that the user was told.
        EXPECT_EQ(c.shown ? 1u : 0u, dismisser.boxes().size());
        std::string bytes;
        // A missing file counts as empty content, which is how a successful rename looks at the
        // old name.
        EXPECT_EQ(c.old_after, read_file(dir.file("old.txt"), &bytes) ? bytes : std::string());
        if (c.succeeds && c.operation == FO_RENAME) {
            EXPECT_TRUE(file_exists(dir.file(c.to)));
        }
        // A modal box disables its owner while it is open. The owner must be usable again
        // afterwards.
        EXPECT_TRUE(IsWindowEnabled(owner.get()));
    }
}

TEST_F(ShellTest, PermanentDeleteIsConfirmedAndCanBeDeclined)
{
    TempDir dir;
    struct Case {
        int answer;
        bool kept;
        int result;  // a No reads as a cancel, though the shell reports it only as an aborted operation
    };
    const Case cases[] = {
        {IDNO, true, ERROR_CANCELLED}, {IDCANCEL, true, ERROR_CANCELLED}, {IDYES, false, 0}};
    for (const Case &c : cases) {
        std::string path = dir.file("doomed.txt");
        // Written again for each case: the first two leave the file in place, the last one deletes
        // it.
        ASSERT_TRUE(write_file(path, "x"));
        ModalDismisser dismisser(GetCurrentProcessId(), c.answer);
        // The start values are neither 0 nor 1, so kept_all and shown can match below only if the
        // call wrote them.
        os_shell_delete_answers answers = {-1, -1, -2};
        EXPECT_EQ(c.result, os_shell_delete(nullptr, double_nul_list(path).c_str(), 0, &answers)) << c.answer;
        EXPECT_EQ(file_exists(path), c.kept) << c.answer;
        // A lower bound, because what matters is that the deletion was not done without asking.
        EXPECT_GE(dismisser.boxes().size(), 1u);
        // The declined question is the first one, which confirms the whole list.
        EXPECT_EQ(c.kept ? 1 : 0, answers.kept_all) << c.answer;
        EXPECT_EQ(-1, answers.kept) << c.answer;
        EXPECT_EQ(0, answers.shown) << c.answer;
    }
}

TEST_CHILD(shell_delete_recycle)
{
    // Runs in a process of its own because the trash folder is chosen by an environment variable
    // that the parent test sets for it. Exit code 2 marks a wrong number of arguments.
    std::vector<std::string> args = child_arguments();
    if (args.size() != 1) return 2;
    std::wstring list = to_wide(args[0]);
    list.push_back(L'\0');
    list.push_back(L'\0');
    // The 1 asks for recycling where the test above passes 0 for a permanent delete. The answers
    // may be null when the caller does not need them.
    os_shell_delete(nullptr, list.c_str(), 1, nullptr);
    return 0;
}

TEST_F(ShellTest, RecyclingDeleteMovesTheFileToTheTrash)
{
    TempDir dir;
    std::string path = dir.file("recycled.txt");
    ASSERT_TRUE(write_file(path, "x"));
    CreateDirectoryW(to_wide(dir.file("xdg")).c_str(), nullptr);
    // The variable is read as a Unix path, so the Windows path of the folder has to be translated
    // first.
    std::string xdg = unix_path(dir.file("xdg"));
    ASSERT_FALSE(xdg.empty());

    // Created in on_started, since it needs the child's process id, but held out here so that it
    // outlives the callback and goes on answering while the child runs.
    std::unique_ptr<ModalDismisser> dismisser;
    RunOptions options;
    // Recycled files land in the Linux user's trash: keep them inside the temp folder.
    options.env = {{"XDG_DATA_HOME", xdg}};
    // Quoted, because the temp path may contain spaces and the child expects exactly one argument.
    options.args = "\"" + path + "\"";
    options.on_started = [&](DWORD pid) { dismisser = std::make_unique<ModalDismisser>(pid, IDYES); };
    RunResult result = run_child("shell_delete_recycle", options);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exit_code, 0u);
    EXPECT_FALSE(file_exists(path));
    EXPECT_TRUE(file_exists(dir.file("xdg\\Trash\\files\\recycled.txt")));
}

TEST_CHILD(shell_exit_with_marker)
{
    std::vector<std::string> args = child_arguments();
    // The file is written as the last act before the process ends, so its presence tells that the
    // process ran to its end.
    if (args.size() == 1) write_file(args[0], "done");
    return 0;
}

TEST_CHILD(shell_execute_wait)
{
    std::vector<std::string> args = child_arguments();
    if (args.size() != 1) return 2;
    // Set by hand, as this child does not call ui_test_start_up.
    os_instance = GetModuleHandleW(nullptr);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Opened before the call, so that its Enter and Leave lines reach the log that the parent test
    // reads.
    debug_open_log(0);
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    // The executable starts itself again as the marker child, so no other program is needed.
    std::string parameters = "--child=shell_exit_with_marker \"" + args[0] + "\"";
    // The final 1 asks to wait for the process to end.
    int ok =
        os_shell_execute(nullptr, to_utf8(exe).c_str(), nullptr, parameters.c_str(), nullptr, SW_HIDE, 1);
    // Waiting means the started process has ended, so its marker is there.
    int marked = file_exists(args[0]);
    debug_close_log();
    // Code 3 stands for a failed start or a missing marker, apart from the 2 for wrong arguments.
    return ok && marked ? 0 : 3;
}

TEST_F(ShellTest, ExecuteWaitsForTheStartedProcess)
{
    TempDir dir;
    RunOptions options = temp_run_options(dir.path());
    options.args = "\"" + dir.file("marker.txt") + "\"";
    RunResult result = run_child("shell_execute_wait", options);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exit_code, 0u);
    // Read after the child has ended, when it has already closed the log.
    std::vector<std::string> log = read_debug_log(dir.path());
    bool enter = false, leave = false;
    for (const std::string &line : log) {
        enter |= line == "Enter ShellExecute\r\n";
        leave |= line == "Leave ShellExecute\r\n";
    }
    EXPECT_TRUE(enter);
    EXPECT_TRUE(leave);
}

TEST_CHILD(shell_execute_url_item)
{
    os_instance = GetModuleHandleW(nullptr);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    debug_open_log(0);
    // The item wrapper is given a URL and no owner. The parent test sees from the log which route
    // the call took.
    os_shell_execute_item(nullptr, nullptr, "zzq://x", nullptr);
    debug_close_log();
    return 0;
}

TEST_F(ShellTest, ExecuteItemOfAUrlTakesThePlainPath)
{
    TempDir dir;
    std::unique_ptr<ModalDismisser> dismisser;
    RunOptions options = temp_run_options(dir.path());
    // The unregistered scheme launches nothing; the shell says so in a box.
    options.on_started = [&](DWORD pid) { dismisser = std::make_unique<ModalDismisser>(pid, IDOK); };
    RunResult result = run_child("shell_execute_url_item", options);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exit_code, 0u);
    std::vector<std::string> log = read_debug_log(dir.path());
    bool plain = false, item = false, failed = false;
    // Searching backwards from position 0 is a test for a prefix. The plain route logs a fixed
    // line, while the item route's line must not appear. The failure line holds an error text that
    // may differ between systems, so its start and its end are checked apart.
    for (const std::string &line : log) {
        plain |= line == "Enter ShellExecute\r\n";
        item |= line.rfind("Enter ShellExecuteExW", 0) == 0;
        failed |= line.rfind("ShellExecuteExW(): GetLastError(): ", 0) == 0 &&
                  line.find("failed to execute zzq://x") != std::string::npos;
    }
    EXPECT_TRUE(plain);
    EXPECT_FALSE(item);
    EXPECT_TRUE(failed);
}

// One test for both cases: the clipboard is shared by every process of the run, and CTest runs
// tests in parallel processes.
TEST_F(ShellTest, ClipboardHoldsTheTextInBothFormsUnlessHeldByAnother)
{
    TestWindow owner;
    // Manual-reset events: once set they stay set, so it does not matter which thread gets there
    // first.
    HANDLE opened = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The clipboard is held from a second thread, so that the wrapper on this one meets it already
    // open.
    std::thread holder([&] {
        OpenClipboard(nullptr);
        SetEvent(opened);
        // The time limit keeps a broken run from hanging for good.
        WaitForSingleObject(release, 60000);
        CloseClipboard();
    });
    ASSERT_EQ(WaitForSingleObject(opened, 60000), WAIT_OBJECT_0);
    EXPECT_FALSE(os_clipboard_set_text(owner.get(), "blocked"));
    SetEvent(release);
    // Joined before the next attempt, so that the clipboard has surely been closed by then, and
    // before the handles the thread waits on are closed.
    holder.join();
    CloseHandle(opened);
    CloseHandle(release);

    const char *text = "caf\xC3\xA9";
    ASSERT_TRUE(os_clipboard_set_text(owner.get(), text));
    ASSERT_TRUE(OpenClipboard(owner.get()));
    // The handle belongs to the clipboard: it is locked to read and unlocked again, but not freed
    // here. It may be used only while the clipboard is open.
    HANDLE unicode = GetClipboardData(CF_UNICODETEXT);
    ASSERT_NE(unicode, nullptr);
    EXPECT_STREQ((const wchar_t *)GlobalLock(unicode), L"caf\u00E9");
    GlobalUnlock(unicode);
    HANDLE ansi = GetClipboardData(CF_TEXT);
    ASSERT_NE(ansi, nullptr);
    char expected[16] = {};
    // The expected bytes are converted at run time, because the ANSI code page depends on the
    // system.
    WideCharToMultiByte(CP_ACP, 0, L"caf\u00E9", -1, expected, sizeof(expected), nullptr, nullptr);
    EXPECT_STREQ((const char *)GlobalLock(ansi), expected);
    GlobalUnlock(ansi);
    CloseClipboard();
}

// Each common dialog is answered by the dismisser. Cancelled, it returns false and leaves its
// outputs alone; the save dialog confirmed returns the initial path and the filter index.
TEST_F(ShellTest, CommonDialogsAnsweredByTheUser)
{
    TempDir dir;
    const std::string saved = dir.file("list.txt");
    // Pairs of label and pattern, separated by nulls. With nulls inside, the length can't be found
    // by strlen, so sizeof is passed along; it also counts the closing null that the compiler
    // adds.
    static const char filter[] = "Text files\0*.txt\0All files\0*.*\0";
    // The lambdas below capture this and the colour by reference, and both are reset before each
    // case.
    int chosen_filter = -1;
    COLORREF colour = RGB(12, 34, 56);
    struct Case {
        const char *name;
        int button;
        int result;
        std::function<int(utf8_buf *, HWND)> open;
        const char *out;   // null: the output is unchanged
        int filter_index;  // -1: not reported
    };
    const Case cases[] = {
        {"open", IDCANCEL, 0,
         [&](utf8_buf *out, HWND owner) {
             return os_dialog_open_file(out, owner, "Open list", "", filter, sizeof(filter), 1, "txt",
                                        OFN_FILEMUSTEXIST);
         },
         nullptr, -1},
        {"save cancelled", IDCANCEL, 0,
         [&](utf8_buf *out, HWND owner) {
             return os_dialog_save_file(out, owner, "Save list", saved.c_str(), filter, sizeof(filter), 2,
                                        "txt", &chosen_filter);
         },
         nullptr, -1},
        {"save", IDOK, 1,
         [&](utf8_buf *out, HWND owner) {
             return os_dialog_save_file(out, owner, nullptr, saved.c_str(), filter, sizeof(filter), 2, "",
                                        &chosen_filter);
         },
         saved.c_str(), 2},
        {"browse", IDCANCEL, 0,
         [&](utf8_buf *out, HWND owner) {
             return os_dialog_browse_folder(out, owner, "Folder", dir.path().c_str());
         },
         nullptr, -1},
        // The colour dialog cannot be made to pick another colour here: OK hands back the initial one.
        {"colour cancelled", IDCANCEL, 0,
         [&](utf8_buf *, HWND owner) { return os_dialog_choose_color(owner, &colour); }, nullptr, -1},
        {"colour", IDOK, 1, [&](utf8_buf *, HWND owner) { return os_dialog_choose_color(owner, &colour); },
         nullptr, -1},
    };
    TestWindow owner;
    for (const Case &c : cases) {
        ModalDismisser dismisser(GetCurrentProcessId(), c.button);
        utf8_buf_copy_utf8(&out_, "unchanged");
        // The -1 must survive a cancelled dialog. After OK it is replaced by 2, the index that was
        // passed in.
        chosen_filter = -1;
        colour = RGB(12, 34, 56);
        EXPECT_EQ(c.open(&out_, owner.get()), c.result) << c.name;
        // A dialog that could not open also returns false. No extended error means that it was
        // really cancelled by the user.
        EXPECT_EQ(CommDlgExtendedError(), 0u) << c.name;
        EXPECT_STREQ(out_.buf, c.out ? c.out : "unchanged") << c.name;
        EXPECT_EQ(chosen_filter, c.filter_index) << c.name;
        EXPECT_EQ(colour, RGB(12, 34, 56)) << c.name;
        // Makes sure that a dialog appeared, as a call that returned false at once would otherwise
        // pass the cancelled cases.
        EXPECT_TRUE(dismisser.wait_for_boxes(1)) << c.name;
    }
}

TEST_F(ShellTest, FilterLoaderLoadsOnceForConcurrentCallers)
{
    // The threads just count their successes and the checks follow on the main thread, after the
    // join.
    std::atomic<int> not_implemented{0};
    std::vector<std::thread> threads;
    // Holds back the eight threads and releases them together, so that their first calls overlap
    // as closely as possible.
    HANDLE start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    for (int i = 0; i < 8; i++)
        threads.emplace_back([&] {
            WaitForSingleObject(start, 60000);
            IUnknown *filter = nullptr;
            // A thread counts only if it got E_NOTIMPL and its output stayed null.
            if (os_load_ifilter(L"C:\\x.txt", &filter) == E_NOTIMPL && !filter) not_implemented++;
        });
    SetEvent(start);
    for (std::thread &t : threads) t.join();
    CloseHandle(start);
    EXPECT_EQ(not_implemented.load(), 8);
    EXPECT_EQ(_os_shell_ifilter_load_count, 1);
    IUnknown *filter = nullptr;
    // A later call, with the first load long finished, gets the same answer and does not load
    // again.
    EXPECT_EQ(os_load_ifilter(L"C:\\y.txt", &filter), E_NOTIMPL);
    EXPECT_EQ(_os_shell_ifilter_load_count, 1);
}

TEST_F(ShellTest, HtmlHelpLoadsItsLibraryOnceAndKeepsIt)
{
    // HH_CLOSE_ALL shows nothing; it answers no window.
    constexpr UINT close_all = 0x12;
    EXPECT_EQ(os_html_help(nullptr, "", close_all, 0), nullptr);
    // Remembered after the first call to show that the second one leaves the same library in
    // place.
    HMODULE library = os_hhctrl_library;
    EXPECT_NE(library, nullptr);
    EXPECT_EQ(os_html_help(nullptr, "", close_all, 0), nullptr);
    EXPECT_EQ(os_hhctrl_library, library);
}

TEST_F(ShellTest, ClsidFromText)
{
    CLSID clsid = {};
    // Empty text and text that is no GUID must both be refused. The valid form has its braces, and
    // the result is compared with the constant from the system headers.
    EXPECT_FALSE(os_clsid_from_string("", &clsid));
    EXPECT_FALSE(os_clsid_from_string("not a guid", &clsid));
    ASSERT_TRUE(os_clsid_from_string("{00021401-0000-0000-C000-000000000046}", &clsid));
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_ShellLink));
}

TEST_F(ShellTest, PathAndItemIdListRoundTrip)
{
    TempDir dir;
    ASSERT_TRUE(write_file(dir.file("item.txt"), "x"));
    LPITEMIDLIST pidl = os_shell_parse_path(dir.file("item.txt").c_str());
    ASSERT_NE(pidl, nullptr);
    ASSERT_TRUE(os_shell_get_path_from_pidl(pidl, &out_));
    EXPECT_EQ(std::string(out_.buf), dir.file("item.txt"));
    {
        // Without SHCreateItemFromIDList there are no shell items and no thumbnails.
        EntryOverride no_items(os_SHCreateItemFromIDList, nullptr);
        HBITMAP bitmap = nullptr;
        EXPECT_FALSE(os_shell_get_thumbnail(pidl, 32, 32, &bitmap));
        EXPECT_EQ(os_shell_create_item(dir.file("item.txt").c_str()), nullptr);
    }
    IShellItem *item = os_shell_create_item(dir.file("item.txt").c_str());
    ASSERT_NE(item, nullptr);
    item->Release();
    // The caller owns the list from os_shell_parse_path and frees it with the COM allocator, after
    // its last use in the thumbnail call.
    CoTaskMemFree(pidl);
    // A path that does not exist gives no list at all, so there is nothing to free.
    EXPECT_EQ(os_shell_parse_path(dir.file("missing.txt").c_str()), nullptr);
}

}  // namespace

namespace {

// The file-system path the shell gives for a name; empty when it gives none or a class id.
std::string shell_path_of(const char *name)
{
    // Parses the name into an item list and turns that back into a path. The list and the buffer
    // are both released before returning, and the text is copied out first.
    LPITEMIDLIST pidl = os_shell_parse_path(name);
    if (!pidl) return "";
    utf8_buf path;
    utf8_buf_init(&path);
    std::string out;
    // A leading double colon marks a class id in place of a file-system path. The second character
    // is looked at only when the first is a colon, so an empty result is not read past its end.
    if (os_shell_get_path_from_pidl(pidl, &path) && !(path.buf[0] == ':' && path.buf[1] == ':'))
        out = path.buf;
    utf8_buf_kill(&path);
    CoTaskMemFree(pidl);
    return out;
}

std::string lower(std::string text)
{
    // The cast matters: tolower is undefined for negative values, which bytes above 127 are where
    // char is signed.
    for (char &c : text) c = char(tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// Known folders named after "shell:" resolve to their paths, with the rest of the name appended;
// unknown and virtual folders give no path, and plain paths parse as before.
TEST_F(ShellTest, ShellNamesResolveToKnownFolderPaths)
{
    const std::string downloads = shell_path_of("shell:downloads");
    // Compares the last 10 characters, the length of "\downloads", since the part before it
    // depends on the user. For a shorter or empty result the start is 0, as the unsigned
    // subtraction would wrap and substr would throw.
    EXPECT_EQ("\\downloads", lower(downloads.substr(downloads.size() > 10 ? downloads.size() - 10 : 0)))
        << downloads;
    // The name used here differs from that of the folder it leads to: "Personal" resolves to the
    // documents folder.
    const std::string documents = shell_path_of("shell:Personal");
    EXPECT_EQ("\\documents", lower(documents.substr(documents.size() > 10 ? documents.size() - 10 : 0)))
        << documents;
    const std::string windows = shell_path_of("shell:windows");
    // Stops here on an empty path, since the next check builds its expected value from it.
    ASSERT_FALSE(windows.empty());
    EXPECT_EQ(lower(windows + "\\system32"), lower(shell_path_of("shell:windows\\system32")));
    EXPECT_EQ("", shell_path_of("shell:nosuchfolder"));
    // A virtual folder: it is known to the shell but has no place in the file system.
    EXPECT_EQ("", shell_path_of("shell:MyComputerFolder"));
    EXPECT_EQ("c:\\windows", lower(shell_path_of("C:\\windows")));
}

}  // namespace os_shell_test
