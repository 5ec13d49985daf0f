// The search window of the program itself: a copy indexes a small folder, opens its window with
// a search, shows the count, and closes the window as the settings say.
#include <gtest/gtest.h>

#include <windows.h>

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

std::string status_text(HWND status)
{
    wchar_t text[256] = {};
    DWORD_PTR result = 0;
    SendMessageTimeoutW(status, WM_GETTEXT, 256, (LPARAM)text, SMTO_ABORTIFHUNG, 10000, &result);
    return to_utf8(text);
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
    // Each set of results is followed by its count; the window's own queue is written at once by
    // asking for it, so the text read is the one that belongs to the results just logged.
    std::string text;
    while (copy.instance_process()->output.read_until("new results")) {
        SendMessageTimeoutW(hwnd, WM_USER + 2, 0, 0, SMTO_ABORTIFHUNG, 10000, nullptr);
        text = status_text(status);
        if (text == "1 object") break;
    }
    EXPECT_EQ("1 object", text) << copy.output();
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
    HWND status = GetDlgItem(hwnd, 10010);
    ASSERT_NE(nullptr, edit);
    // The index may still be building when the text arrives: the count follows each rebuild.
    DWORD_PTR result = 0;
    SendMessageTimeoutW(edit, WM_SETTEXT, 0, (LPARAM)to_wide(ONCE_NAME).c_str(), SMTO_ABORTIFHUNG, 10000,
                        &result);
    std::string text;
    while (copy.instance_process()->output.read_until("new results")) {
        SendMessageTimeoutW(hwnd, WM_USER + 2, 0, 0, SMTO_ABORTIFHUNG, 10000, nullptr);
        text = status_text(status);
        if (text == "1 object") break;
    }
    EXPECT_EQ("1 object", text) << copy.output();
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

}  // namespace window_program_test
