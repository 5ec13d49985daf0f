// Commands reaching a running instance's window from outside: a second start's command line and
// WM_COMMAND from another program, each read back through the window's state queries.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "support/harness.h"
#include "support/program_copy.h"
#include "window/result_source.h"
#include "services/ui_column.h"

namespace command_program_test {

namespace {

HWND search_window(ProgramCopy &copy)
{
    return FindWindowW(to_wide("Corvenlake_(" + copy.instance() + ")").c_str(), nullptr);
}

LRESULT query(HWND hwnd, int which)
{
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(hwnd, WM_USER, (WPARAM)which, 0, SMTO_ABORTIFHUNG, 10000, &answer);
    return (LRESULT)answer;
}

std::string edit_text(HWND hwnd)
{
    HWND edit = GetDlgItem(GetDlgItem(hwnd, 10006), 10007);
    wchar_t text[256] = {};
    DWORD_PTR result = 0;
    SendMessageTimeoutW(edit, WM_GETTEXT, 256, (LPARAM)text, SMTO_ABORTIFHUNG, 10000, &result);
    return to_utf8(text);
}

}  // namespace

TEST(CommandProgram, ASecondStartPutsItsCommandLineIntoTheOpenWindow)
{
    TempDir folder;
    write_file(folder.file("abc.txt"), "x");
    ProgramCopy copy({{"folders", ini_list_item(folder.path())}, {"ipc", "1"}});
    ASSERT_TRUE(copy.start()) << copy.output();
    HWND before = search_window(copy);
    ASSERT_NE(nullptr, before) << copy.output();
    RunResult second = copy.run("-search abc -case -sort size");
    EXPECT_EQ(0u, second.exit_code) << second.out;
    EXPECT_EQ(before, search_window(copy));
    EXPECT_EQ("abc", edit_text(before));
    EXPECT_EQ(1, query(before, 500));
    EXPECT_EQ((LRESULT)ipc_get_ipc_sort(sort_id_from_column(UI_COLUMN_SIZE, 0)), query(before, 510));
    copy.stop();
}

TEST(CommandProgram, CommandsOnlyOtherProgramsSendChangeTheWindow)
{
    ProgramCopy copy(IniKeys{{"ipc", "1"}, {"medium_thumbnail_size", "96"}});
    ASSERT_TRUE(copy.start()) << copy.output();
    HWND hwnd = search_window(copy);
    ASSERT_NE(nullptr, hwnd) << copy.output();
    struct Case {
        int id;
        int which;  // the state query that shows the effect
        LRESULT answer;
    };
    const Case cases[] = {
        {40096, 505, 1}, {40097, 505, 0}, {40101, 507, 0}, {40100, 507, 1}, {40103, 508, 0}, {40103, 509, 96},
        {40102, 508, 1}, {40106, 500, 1}, {40111, 500, 0}, {40107, 501, 1}, {40112, 501, 0}, {40108, 502, 1},
        {40113, 502, 0}, {40110, 503, 1}, {40115, 503, 0}, {40109, 504, 1}, {40110, 503, 0}, {40114, 504, 0},
        {40117, 512, 1}, {40117, 512, 0}, {40124, 512, 1}, {40124, 512, 1}, {40116, 512, 0}, {40130, 512, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        DWORD_PTR result = 0;
        SendMessageTimeoutW(hwnd, WM_COMMAND, (WPARAM)c.id, 0, SMTO_ABORTIFHUNG, 10000, &result);
        EXPECT_EQ(c.answer, query(hwnd, c.which));
    }
    copy.stop();
}

}  // namespace command_program_test
