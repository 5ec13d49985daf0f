// The open-command language over the shell-start recorder: values, actions and failures.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <string>
#include <vector>

#include "os/os_init.h"
#include "support/harness.h"
#include "support/shell_exec_recorder.h"
#include "window/exec_command.h"

namespace exec_command_test {

namespace {

const char *const kPath = "C:\\My Files\\a b.txt";

// "verb|file|parameters" of each recorded start.
std::vector<std::string> starts(const ShellExecRecorder &recorder)
{
    std::vector<std::string> out;
    for (const RecordedExecute &call : recorder.calls())
        out.push_back(call.verb + "|" + call.file + "|" + call.parameters);
    return out;
}

std::string nested(int calls, const std::string &inner)
{
    std::string text;
    for (int i = 1; i < calls; i++) text += "$parent(";
    text += inner;
    for (int i = 1; i < calls; i++) text += ")";
    return text;
}

// The shell's starts register their owner window's class in the program's module.
void use_program_module()
{
    if (!os_instance) os_instance = GetModuleHandleW(nullptr);
}

TEST(ExecCommand, EvaluatesValuesAndRunsActionsAsWritten)
{
    use_program_module();
    struct Case {
        std::string command;
        bool fails;
        std::string value;
        std::vector<std::string> starts;
    };
    const std::string path = kPath;
    const Case cases[] = {
        // The defaults of the settings.
        {"$exec(\"%1\")", false, "", {"|" + path + "|"}},
        {"$exec(\"%SystemRoot%\\explorer.exe\" /n,/e,\"%1\")",
         false,
         "",
         {"|C:\\windows\\explorer.exe|/n,/e,\"" + path + "\""}},
        {"$exec(\"%SystemRoot%\\explorer.exe\" /n,/e,/select,\"%1\")",
         false,
         "",
         {"|C:\\windows\\explorer.exe|/n,/e,/select,\"" + path + "\""}},
        {"$exec(notepad.exe $namepart(%1))", false, "", {"|notepad.exe|a b.txt"}},
        {"$explore(%1)", false, "", {"explore|" + path + "|"}},
        {"$open(%1)", false, "", {"open|" + path + "|"}},
        // Values without actions.
        {"[$parent(%1)] [$namepart(%0)]", false, "[C:\\My Files] [a b.txt]", {}},
        {"[$pathpart(abc)] [$namepart(abc)]", false, "[] [abc]", {}},
        {"$$1 $(x$) a)b", false, "$1 (x) a)b", {}},
        {"%1%", false, path + "%", {}},
        {"%NOSUCHVAR% 50 % off", false, "%NOSUCHVAR% 50 % off", {}},
        {"$nosuch(x)", false, "nosuch(x)", {}},
        {"x$", false, "x", {}},
        // An action inside a value's argument runs; its value is empty.
        {"[$parent($exec(q.exe))]", false, "[]", {"|q.exe|"}},
        // Sixteen nested calls run; seventeen do nothing at all.
        {nested(16, "$exec(q.exe)"), false, "", {"|q.exe|"}},
        {nested(17, "$exec(q.exe)"), true, "", {}},
        // An argument left open fails the command; what ran before it stays done.
        {"$exec(a.exe)$exec(b.exe", true, "", {"|a.exe|"}},
    };
    for (const Case &c : cases) {
        ShellExecRecorder recorder;
        utf8_buf out;
        utf8_buf_init(&out);
        const char *end = exec_command_run(&out, c.command.c_str(), nullptr, kPath, 0);
        EXPECT_EQ(end == nullptr, c.fails) << c.command;
        if (end) {
            EXPECT_EQ(std::string(out.buf, out.len), c.value) << c.command;
        }
        EXPECT_EQ(starts(recorder), c.starts) << c.command;
        utf8_buf_kill(&out);
    }
}

// What the program asked of SHOpenFolderAndSelectItems: the folder and the items as paths.
std::vector<std::string> g_selected;

HRESULT WINAPI record_open_folder(PCIDLIST_ABSOLUTE folder, UINT count, PCUITEMID_CHILD_ARRAY items,
                                  DWORD flags)
{
    wchar_t path[MAX_PATH] = {};
    SHGetPathFromIDListW(folder, path);
    g_selected.push_back(to_utf8(path));
    for (UINT i = 0; i < count; i++) {
        SHGetPathFromIDListW((PCIDLIST_ABSOLUTE)items[i], path);
        g_selected.push_back(to_utf8(path));
    }
    g_selected.push_back(std::to_string(flags));
    return S_OK;
}

TEST(ExecCommand, OpenPathSelectsTheItemInItsFolderOrOpensTheFolder)
{
    use_program_module();
    TempDir dir;
    std::string file = dir.file("a b.txt");
    ASSERT_TRUE(write_file(file, "x"));
    {
        g_selected.clear();
        ShellExecRecorder recorder;
        EntryOverride entry(os_SHOpenFolderAndSelectItems, record_open_folder);
        exec_command_execute("$openpath(\"%1\")", nullptr, file.c_str());
        EXPECT_EQ(g_selected, (std::vector<std::string>{dir.path(), file, "0"}));
        EXPECT_TRUE(recorder.calls().empty());
    }
    {
        // Without the entry the folder itself is opened.
        ShellExecRecorder recorder;
        EntryOverride entry(os_SHOpenFolderAndSelectItems, nullptr);
        exec_command_execute("$openpath(\"%1\")", nullptr, file.c_str());
        EXPECT_EQ(starts(recorder), std::vector<std::string>{"|" + dir.path() + "|"});
    }
}

}  // namespace

}  // namespace exec_command_test
