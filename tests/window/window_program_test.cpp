// The search window of the program itself: a copy indexes a small folder, opens its window with
// a search, shows the count, and closes the window as the settings say.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <string>

#include "support/harness.h"
#include "support/program_copy.h"

namespace window_program_test {

namespace {

const char *const ONCE_NAME = "corvenlake_window_program_only_once.txt";

struct IndexedFolder {
    TempDir dir;
    IndexedFolder()
    {
        write_file(dir.file(ONCE_NAME), "x");
        write_file(dir.file("other.txt"), "y");
    }
};

HWND search_window(ProgramCopy &copy)
{
    return FindWindowW(to_wide("Corvenlake_(" + copy.instance() + ")").c_str(), nullptr);
}

// What WM_GETTEXT gives: the edit of another process answers it with its text.
std::string sent_text(HWND hwnd)
{
    wchar_t text[256] = {};
    DWORD_PTR result = 0;
    SendMessageTimeoutW(hwnd, WM_GETTEXT, 256, (LPARAM)text, SMTO_ABORTIFHUNG, 10000, &result);
    return to_utf8(text);
}

// Reads the results the copy logs from here on until `read` gives `wanted`; what it gave after
// the last results read.
template <typename T, typename Read> T once_shown(ProgramCopy &copy, Read read, const T &wanted)
{
    T got{};
    while (copy.instance_process()->output.read_until("new results")) {
        got = read();
        if (got == wanted) break;
    }
    return got;
}

// The status text of the results just logged: the window's own queue is written at once by
// asking for it.
std::string status_once_shown(ProgramCopy &copy, HWND hwnd, const std::string &wanted)
{
    return once_shown(
        copy,
        [hwnd] {
            SendMessageTimeoutW(hwnd, WM_USER + 2, 0, 0, SMTO_ABORTIFHUNG, 10000, nullptr);
            return sent_text(GetDlgItem(hwnd, 10010));
        },
        wanted);
}

// The rows of the list, through its list-view message.
DWORD_PTR rows_once_shown(ProgramCopy &copy, HWND list, DWORD_PTR wanted)
{
    return once_shown(
        copy,
        [list] {
            DWORD_PTR rows = 0;
            SendMessageTimeoutW(list, LVM_GETITEMCOUNT, 0, 0, SMTO_ABORTIFHUNG, 10000, &rows);
            return rows;
        },
        wanted);
}

}  // namespace

TEST(WindowProgram, OpensTheSearchWindowWithItsChildrenAndCount)
{
    IndexedFolder folder;
    ProgramCopy copy({{"folders", ini_list_item(folder.dir.path())}, {"search", ONCE_NAME}});
    ASSERT_TRUE(copy.start()) << copy.output();
    HWND hwnd = search_window(copy);
    ASSERT_NE(nullptr, hwnd) << copy.output();
    HWND toolbar = GetDlgItem(hwnd, 10006);
    HWND list = GetDlgItem(hwnd, 10020);
    HWND status = GetDlgItem(hwnd, 10010);
    ASSERT_NE(nullptr, toolbar);
    ASSERT_NE(nullptr, list);
    ASSERT_NE(nullptr, status);
    EXPECT_NE(nullptr, GetDlgItem(toolbar, 10007));
    EXPECT_NE(nullptr, GetDlgItem(list, 10009));
    // Each set of results is followed by its count.
    EXPECT_EQ("1 object", status_once_shown(copy, hwnd, "1 object")) << copy.output();
    copy.stop();
}

TEST(WindowProgram, CloseHidesDestroysOrEndsAsTheSettingsSay)
{
    struct Case {
        const char *what;
        IniKeys keys;
    };
    const Case cases[] = {
        {"hide", {{"hide_on_close", "1"}}},
        {"close", {}},
        {"exit", {{"run_in_background", "0"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        IndexedFolder folder;
        IniKeys keys = c.keys;
        keys.push_back({"folders", ini_list_item(folder.dir.path())});
        ProgramCopy copy(keys);
        ASSERT_TRUE(copy.start()) << copy.output();
        HWND hwnd = search_window(copy);
        ASSERT_NE(nullptr, hwnd);
        ProgramProcess *process = copy.instance_process();
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
        ASSERT_TRUE(process->output.read_until("ui_close")) << copy.output();
        if (std::string(c.what) == "hide") {
            SendMessageTimeoutW(hwnd, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 10000, nullptr);
            EXPECT_TRUE(IsWindow(hwnd));
            EXPECT_FALSE(IsWindowVisible(hwnd));
            EXPECT_TRUE(process->running());
            copy.stop();
        } else if (std::string(c.what) == "close") {
            EXPECT_TRUE(process->output.read_until("destroy ui")) << copy.output();
            EXPECT_TRUE(process->running());
            copy.stop();
        } else {
            DWORD code = 259;
            EXPECT_TRUE(process->wait(&code));
            EXPECT_EQ(0u, code);
        }
    }
}

TEST(WindowProgram, TextSetIntoTheSearchEditFromAnotherProcessIsSearched)
{
    IndexedFolder folder;
    ProgramCopy copy({{"folders", ini_list_item(folder.dir.path())}});
    ASSERT_TRUE(copy.start()) << copy.output();
    HWND hwnd = search_window(copy);
    ASSERT_NE(nullptr, hwnd) << copy.output();
    HWND edit = GetDlgItem(GetDlgItem(hwnd, 10006), 10007);
    ASSERT_NE(nullptr, edit);
    // The index may still be building when the text arrives: the count follows each rebuild.
    DWORD_PTR result = 0;
    SendMessageTimeoutW(edit, WM_SETTEXT, 0, (LPARAM)to_wide(ONCE_NAME).c_str(), SMTO_ABORTIFHUNG, 10000,
                        &result);
    EXPECT_EQ("1 object", status_once_shown(copy, hwnd, "1 object")) << copy.output();
    copy.stop();
}

TEST(WindowProgram, ADpiSettingPastItsRangeStillGivesAWholeWindowAndIsSavedInRange)
{
    IndexedFolder folder;
    // 96 x 44739243 wraps to 32 in 32 bits.
    ProgramCopy copy({{"folders", ini_list_item(folder.dir.path())}, {"dpi", "44739243"}});
    ASSERT_TRUE(copy.start()) << copy.output();
    HWND hwnd = search_window(copy);
    ASSERT_NE(nullptr, hwnd) << copy.output();
    RECT client = {}, list = {};
    GetClientRect(hwnd, &client);
    GetClientRect(GetDlgItem(hwnd, 10020), &list);
    EXPECT_GE(client.right, 300);
    EXPECT_GE(client.bottom, 200);
    EXPECT_GT(list.right, 0);
    EXPECT_GT(list.bottom, 0);
    copy.stop();
    std::string ini;
    ASSERT_TRUE(read_file(copy.ini_path(), &ini));
    EXPECT_NE(ini.find("\ndpi=480\r\n"), std::string::npos);
}

// Without search-as-you-type only Enter searches. A rebuild empties the window's results and
// must bring back the search that ran, with the rebuilt index's answer: the text committed with
// Enter, not text typed since, which stays in the edit as the user left it. Enter goes through the
// program's own key handling, which needs the search edit to hold the focus.
TEST(WindowProgramDesktopIsolated, ARebuildRunsTheCommittedSearchAgainWithoutSearchAsYouType)
{
    TempDir folder;
    for (const char *name : {"alpha1.txt", "alpha2.txt", "alpha3.txt", "other.txt"})
        ASSERT_TRUE(write_file(folder.file(name), "x"));
    // Without the folder's watch only the rebuild sees the files added before it.
    ProgramCopy copy({{"folders", ini_list_item(folder.path())},
                      {"search_as_you_type", "0"},
                      {"folder_monitor_changes", "0"}});
    ASSERT_TRUE(copy.start()) << copy.output();
    ProgramProcess *process = copy.instance_process();
    HWND hwnd = search_window(copy);
    ASSERT_NE(nullptr, hwnd) << copy.output();
    HWND edit = GetDlgItem(GetDlgItem(hwnd, 10006), 10007);
    HWND list = GetDlgItem(hwnd, 10020);
    ASSERT_NE(nullptr, edit);
    ASSERT_NE(nullptr, list);
    SetForegroundWindow(hwnd);
    DWORD_PTR result = 0;
    SendMessageTimeoutW(edit, WM_SETTEXT, 0, (LPARAM)L"alpha", SMTO_ABORTIFHUNG, 10000, &result);
    PostMessageW(edit, WM_KEYDOWN, VK_RETURN, 0x001C0001);
    PostMessageW(edit, WM_KEYUP, VK_RETURN, 0xC01C0001);
    // Enter moves the focus to the list, whose status text then tells the focused result: the rows
    // are counted.
    ASSERT_EQ(3u, rows_once_shown(copy, list, 3)) << copy.output();
    // Typed, not entered: nothing searches it.
    SendMessageTimeoutW(edit, WM_SETTEXT, 0, (LPARAM)L"other", SMTO_ABORTIFHUNG, 10000, &result);

    for (const char *name : {"alpha4.txt", "alpha5.txt"}) ASSERT_TRUE(write_file(folder.file(name), "x"));
    RunResult reindex = copy.run("-reindex");
    EXPECT_EQ(0u, reindex.exit_code) << reindex.out;
    // The rebuild's last line on its own thread, before it hands the index over. Only the
    // rebuilt index holds five: results read after it cannot be the first index's.
    ASSERT_TRUE(process->output.read_until("create db time taken")) << copy.output();
    EXPECT_EQ(5u, rows_once_shown(copy, list, 5)) << copy.output();
    EXPECT_EQ("other", sent_text(edit));
    copy.stop();
}

}  // namespace window_program_test
