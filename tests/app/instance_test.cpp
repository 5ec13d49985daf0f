// Real instances of the program: single instance, forwarding, the hidden window's requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/harness.h"
#include "support/ipc_client.h"
#include "support/program_copy.h"

namespace {

// Position of the first line holding text at or after from, or npos.
size_t find_line(const std::string &out, const std::string &text, size_t from = 0)
{
    return out.find(text, from);
}

void expect_in_order(const std::string &out, const std::vector<std::string> &texts)
{
    size_t at = 0;
    for (const std::string &text : texts) {
        size_t found = find_line(out, text, at);
        if (found == std::string::npos) {
            ADD_FAILURE() << "missing or out of order: \"" << text << "\" in\n" << out;
            return;
        }
        at = found + text.size();
    }
}

LRESULT user_request(IpcClient &client, HWND window, WPARAM request, LPARAM lparam = 0)
{
    LRESULT result = -1;
    EXPECT_TRUE(client.user(window, request, lparam, &result)) << request;
    return result;
}

}  // namespace

TEST(SingleInstance, SecondStartForwardsAndForwardedExitEndsTheFirstAfterItsSaves)
{
    ProgramCopy copy;
    ASSERT_TRUE(copy.start());
    RunResult second = copy.run("-newwindow");
    EXPECT_EQ(0u, second.exit_code);
    expect_in_order(second.out, {"create mutex", "send message ok", "mutex exists", "shutdown", "kill"});
    ProgramProcess *first = copy.instance_process();
    EXPECT_TRUE(first->output.read_until("Corvenlake_IPC_COPYDATA_COMMAND_LINE_UTF8\r\n"));
    EXPECT_TRUE(first->output.read_until("interim ui_create")) << copy.output();

    EXPECT_EQ(0u, copy.stop());
    // The run history is saved with the database, so counts set through requests survive.
    expect_in_order(copy.output(), {"Corvenlake_IPC_COPYDATA_COMMAND_LINE_UTF8", "shutdown",
                                    "interim db_run_history_save", "db_save", "kill"});
    EXPECT_TRUE(file_exists(copy.ini_path()));
}

TEST(SingleInstance, StartOptionsEndWithTheirExitCodes)
{
    struct Case {
        const char *args;
        bool instance_running;
        DWORD exit_code;
        std::vector<std::string> lines;  // in this order; "kill" always ends them
        const char *absent;              // a line that must not appear, or null
    };
    const Case cases[] = {
        {"-first-instance", true, 1, {"create mutex", "mutex exists", "shutdown"}, "send message"},
        {"-no-first-instance", false, 0, {"create mutex", "mutex exists", "shutdown"}, "create tray"},
        {"-rename a.txt",
         false,
         0,
         {"load Corvenlake icon", "interim rename_dialog_open", "shutdown"},
         "create mutex"},
        {"-language 1031", false, 0, {"ole initialize", "shutdown"}, "create mutex"},
        {"-svc", false, 0, {}, nullptr},
        {"-client-svc", false, 0, {}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        ProgramCopy copy;
        if (c.instance_running) {
            ASSERT_TRUE(copy.start());
        }
        RunResult run = copy.run(c.args);
        EXPECT_EQ(c.exit_code, run.exit_code) << run.out;
        if (!c.lines.empty()) {
            std::vector<std::string> lines = c.lines;
            lines.push_back("kill");
            expect_in_order(run.out, lines);
        }
        if (c.absent) {
            EXPECT_EQ(std::string::npos, run.out.find(c.absent)) << run.out;
        }
    }
}

TEST(SingleInstance, InstanceNameWithBackslashNamesMutexClassAndIni)
{
    ProgramCopy copy({{"index_size", "1"}, {"index_attributes", "0"}}, "a\\b");
    EXPECT_EQ(copy.folder() + "\\Corvenlake-a%5Cb.ini", copy.ini_path());
    ASSERT_TRUE(copy.start());
    HWND window = FindWindowW(L"Corvenlake_TASKBAR_NOTIFICATION_(a\\b)", nullptr);
    ASSERT_NE(nullptr, window);
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, L"Corvenlake_MUTEX_(a_b)");
    EXPECT_NE(nullptr, mutex);
    if (mutex) CloseHandle(mutex);
    IpcClient client;
    // The keys come from the escaped ini's name.
    EXPECT_EQ(1, user_request(client, window, 411, 1));
    EXPECT_EQ(0, user_request(client, window, 411, 6));
    EXPECT_EQ(0u, copy.stop());
}

TEST(HiddenWindow, AnswersStateRequestsOnlyWhileIpcIsOn)
{
    struct Request {
        WPARAM request;
        LPARAM lparam;
        LRESULT with_ipc;
    };
    const Request requests[] = {
        {0, 0, 1},   {1, 0, 4},   {2, 0, 1},   {3, 0, 895},  {5, 0, 2},   {306, 0, 0}, {403, 0, 1},
        {404, 0, 0}, {410, 1, 1}, {410, 0, 0}, {410, 27, 0}, {411, 1, 1}, {411, 7, 0}, {999, 0, 0},
    };
    for (const char *ipc : {"1", "0"}) {
        SCOPED_TRACE(std::string("ipc=") + ipc);
        ProgramCopy copy(IniKeys{{"ipc", ipc}, {"index_size", "1"}});
        ASSERT_TRUE(copy.start());
        HWND window = copy.window();
        ASSERT_NE(nullptr, window);
        IpcClient client;
        for (const Request &r : requests) {
            EXPECT_EQ(*ipc == '1' ? r.with_ipc : 0, user_request(client, window, r.request, r.lparam))
                << r.request << " " << r.lparam;
        }
        DWORD_PTR answer = 0;
        EXPECT_TRUE(SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, 0, SMTO_BLOCK, 60000, &answer));
        EXPECT_EQ(1u, answer);
        EXPECT_EQ(0u, copy.close());
    }
}

TEST(HiddenWindow, ForwardedInstallConfigReadsFromSenderFolderAndEndSessionSavesOnlyWhenEnding)
{
    ProgramCopy copy(IniKeys{{"index_size", "0"}});
    ASSERT_TRUE(copy.start());
    HWND window = copy.window();
    ASSERT_NE(nullptr, window);
    TempDir sender;
    ASSERT_TRUE(write_file(sender.file("extra.ini"), "[Corvenlake]\r\nindex_size=1\r\n"));
    IpcClient client;
    LRESULT result = 0;
    ASSERT_TRUE(client.copydata(window, 0,
                                IpcClient::command_line_message(
                                    1, "Corvenlake.exe -install-config extra.ini -startup", sender.path()),
                                &result));
    EXPECT_EQ(1, result);
    EXPECT_EQ(1, user_request(client, window, 411, 1));

    // A session that goes on changes no file.
    std::string before;
    ASSERT_TRUE(read_file(copy.ini_path(), &before));
    DWORD_PTR answer = 1;
    EXPECT_TRUE(SendMessageTimeoutW(window, WM_ENDSESSION, 0, 0, SMTO_BLOCK, 60000, &answer));
    EXPECT_EQ(0u, answer);
    std::string after;
    ASSERT_TRUE(read_file(copy.ini_path(), &after));
    EXPECT_EQ(before, after);

    // A session that ends saves the settings and the database, and the instance keeps running.
    EXPECT_TRUE(SendMessageTimeoutW(window, WM_ENDSESSION, 1, 0, SMTO_BLOCK, 60000, &answer));
    ASSERT_TRUE(read_file(copy.ini_path(), &after));
    EXPECT_NE(std::string::npos, after.find("index_size=1")) << after;
    EXPECT_TRUE(copy.instance_process()->output.read_until("endsession 0000000000000001"));
    expect_in_order(copy.output(), {"endsession 0000000000000001", "interim db_run_history_save", "db_save"});
    EXPECT_EQ(1, user_request(client, window, 0));
    EXPECT_EQ(0u, copy.stop());
}
