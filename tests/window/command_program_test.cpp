// Commands reaching a running instance's window from outside: a second start's command line and
// WM_COMMAND from another program, each read back through the window's state queries.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "support/harness.h"
#include "support/program_copy.h"
#include "window/result_source.h"
#include "services/ui_column.h"
#include "services/command_ids.h"

namespace command_program_test {

namespace {

// The class name carries the copy's instance name, so a window of another instance does not match.
// The null title accepts whatever title the window has, and the result is null when no such window
// exists.
HWND search_window(ProgramCopy &copy)
{
    return FindWindowW(to_wide("Corvenlake_(" + copy.instance() + ")").c_str(), nullptr);
}

// The state number travels in wParam and the window's reply comes back through answer. It starts
// at 0, so a window that does not reply within 10 seconds reads as 0.
LRESULT query(HWND hwnd, int which)
{
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(hwnd, WM_USER, (WPARAM)which, 0, SMTO_ABORTIFHUNG, 10000, &answer);
    return (LRESULT)answer;
}

std::string edit_text(HWND hwnd)
{
    // The edit is a grandchild of the window: 10007 is looked up inside 10006, not in the window
    // itself.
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
    // Finding the same handle after the second process has exited shows that the first window is
    // still the one that answers to this instance.
    EXPECT_EQ(before, search_window(copy));
    EXPECT_EQ("abc", edit_text(before));
    EXPECT_EQ(1, query(before, 500));
    // The window reports its sort in IPC numbering, so the expected column goes through the same
    // conversion before the two are compared.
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
    // Rows run in order on one window and build on each other: diacritics reads 1 before regex is
    // switched on, but 0 when the same command comes while regex is on.
    const Case cases[] = {
        {CMD_SHOW_FILTERS, 505, 1},
        {CMD_HIDE_FILTERS, 505, 0},
        {CMD_HIDE_STATUS_BAR, 507, 0},
        {CMD_SHOW_STATUS_BAR, 507, 1},
        {CMD_SET_VIEW_MEDIUM_THUMBNAILS, 508, 0},
        {CMD_SET_VIEW_MEDIUM_THUMBNAILS, 509, 96},
        {CMD_SET_VIEW_DETAILS, 508, 1},
        {CMD_SET_MATCH_CASE_ON, 500, 1},
        {CMD_SET_MATCH_CASE_OFF, 500, 0},
        {CMD_SET_MATCH_WHOLE_WORD_ON, 501, 1},
        {CMD_SET_MATCH_WHOLE_WORD_OFF, 501, 0},
        {CMD_SET_MATCH_PATH_ON, 502, 1},
        {CMD_SET_MATCH_PATH_OFF, 502, 0},
        {CMD_SET_MATCH_DIACRITICS_ON, 503, 1},
        {CMD_SET_MATCH_DIACRITICS_OFF, 503, 0},
        {CMD_SET_REGEX_ON, 504, 1},
        {CMD_SET_MATCH_DIACRITICS_ON, 503, 0},
        {CMD_SET_REGEX_OFF, 504, 0},
        {CMD_TOGGLE_FILTER_AUDIO, 512, 1},
        {CMD_TOGGLE_FILTER_AUDIO, 512, 0},
        {CMD_SET_FILTER_AUDIO, 512, 1},
        {CMD_SET_FILTER_AUDIO, 512, 1},
        {CMD_SET_FILTER_EVERYTHING, 512, 0},
        {CMD_SET_FILTER_VIDEO, 512, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        DWORD_PTR result = 0;
        // The send returns after the window has processed the command, so the query that follows
        // sees its effect.
        SendMessageTimeoutW(hwnd, WM_COMMAND, (WPARAM)c.id, 0, SMTO_ABORTIFHUNG, 10000, &result);
        EXPECT_EQ(c.answer, query(hwnd, c.which));
    }
    copy.stop();
}

}  // namespace command_program_test
