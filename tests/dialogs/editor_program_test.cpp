// "-edit" on the command line of a real copy of the program: the editor opens on the file without a
// search window, a second start hands its file to the running instance, a missing file is
// reported, and closing the editor writes its placement to the copy's ini.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dialogs/editor_window_fixture.h"
#include "support/harness.h"
#include "support/program_copy.h"

namespace editor_program_test {

namespace {

struct EditorWindowOf {
    DWORD pid;
    std::vector<HWND> found;
};

BOOL CALLBACK collect_editor(HWND window, LPARAM data)
{
    EditorWindowOf *search = (EditorWindowOf *)data;
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == search->pid && wcscmp(name, L"Corvenlake_EDITOR") == 0) search->found.push_back(window);
    return TRUE;
}

// The editor windows of the copy's resident process, by title, in no particular order.
std::vector<std::string> editor_titles(ProgramCopy &copy, std::vector<HWND> *windows = nullptr)
{
    EditorWindowOf search = {copy.instance_process()->pi.dwProcessId, {}};
    EnumWindows(collect_editor, (LPARAM)&search);
    std::vector<std::string> titles;
    for (HWND window : search.found) {
        wchar_t text[256] = {};
        GetWindowTextW(window, text, 256);
        titles.push_back(to_utf8(text));
    }
    std::sort(titles.begin(), titles.end());
    if (windows) *windows = search.found;
    return titles;
}

bool search_window_exists(const ProgramCopy &copy)
{
    return FindWindowW(to_wide("Corvenlake_(" + copy.instance() + ")").c_str(), nullptr) != nullptr;
}

void write_list(const std::string &path)
{
    write_cfl(path, {"C:\\one.txt"});
}

}  // namespace

TEST(EditorCommandLine, EditOpensAnEditorWithoutASearchWindowAndASecondStartAddsOne)
{
    ProgramCopy copy;
    write_list(copy.folder() + "\\x.cfl");
    write_list(copy.folder() + "\\y.cfl");
    ASSERT_TRUE(copy.start("-edit \"" + copy.folder() + "\\x.cfl\""));
    EXPECT_EQ(std::vector<std::string>{"x.cfl - Corvenlake File List Editor"}, editor_titles(copy));
    EXPECT_FALSE(search_window_exists(copy));

    RunResult second = copy.run("-edit \"" + copy.folder() + "\\y.cfl\"");
    EXPECT_EQ(0u, second.exit_code) << second.out;
    EXPECT_EQ((std::vector<std::string>{"x.cfl - Corvenlake File List Editor",
                                        "y.cfl - Corvenlake File List Editor"}),
              editor_titles(copy));
    EXPECT_FALSE(search_window_exists(copy));
    EXPECT_TRUE(copy.instance_process()->dismisser->boxes().empty());

    // Closing an editor saves its placement in the copy's ini.
    std::vector<HWND> windows;
    editor_titles(copy, &windows);
    ASSERT_FALSE(windows.empty());
    HWND editor = windows[0];
    ASSERT_TRUE(SetWindowPos(editor, nullptr, 30, 40, 640, 480, SWP_NOZORDER | SWP_NOACTIVATE));
    DWORD_PTR answer = 0;
    ASSERT_TRUE(SendMessageTimeoutW(editor, WM_CLOSE, 0, 0, SMTO_BLOCK, 60000, &answer));
    EXPECT_FALSE(IsWindow(editor));
    std::string ini;
    ASSERT_TRUE(read_file(copy.ini_path(), &ini));
    for (const char *line :
         {"editor_x=30\r\n", "editor_y=40\r\n", "editor_wide=640\r\n", "editor_high=480\r\n"})
        EXPECT_NE(std::string::npos, ini.find(line)) << line << ini;
    EXPECT_EQ(0u, copy.stop());
}

TEST(EditorCommandLine, EditOfAMissingFileReportsItAndLeavesAnUntitledEditor)
{
    ProgramCopy copy;
    ASSERT_TRUE(copy.start("-edit \"" + copy.folder() + "\\missing.cfl\""));
    ModalDismisser &boxes = *copy.instance_process()->dismisser;
    ASSERT_TRUE(boxes.wait_for_boxes(1));
    EXPECT_EQ("Corvenlake File List Editor", boxes.boxes()[0].caption);
    EXPECT_EQ("Error opening file list.", boxes.boxes()[0].text);
    EXPECT_EQ(std::vector<std::string>{"Untitled - Corvenlake File List Editor"}, editor_titles(copy));
    EXPECT_FALSE(search_window_exists(copy));
    EXPECT_EQ(0u, copy.stop());
}

}  // namespace editor_program_test
