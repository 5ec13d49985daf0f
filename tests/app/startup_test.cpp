// Start-up roads that Wine cannot take in a real process (elevation, a receiver that vanishes),
// run in children through main_run's twin with the levers set.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>

#include "app/main_internal.h"
#include "base/paths_internal.h"
#include "os/os_init.h"
#include "os/os_shell.h"
#include "os/os_shell_internal.h"
#include "os/os_window.h"
#include "support/harness.h"

namespace startup_test {

namespace {

// What the child's levers answer, from its arguments: "not-admin", "decline".
bool child_has(const char *word)
{
    for (const std::string &arg : child_arguments()) {
        if (arg == word) return true;
    }
    return false;
}

BOOL WINAPI not_admin()
{
    return FALSE;
}

BOOL WINAPI record_execute(SHELLEXECUTEINFOW *info)
{
    printf("execute verb=%s params=%s wait=%d\n", to_utf8(info->lpVerb ? info->lpVerb : L"").c_str(),
           to_utf8(info->lpParameters ? info->lpParameters : L"").c_str(),
           (info->fMask & SEE_MASK_NOCLOSEPROCESS) ? 1 : 0);
    fflush(stdout);
    info->hProcess = nullptr;
    if (child_has("decline")) {
        SetLastError(ERROR_CANCELLED);
        return FALSE;
    }
    return TRUE;
}

int WINAPI record_box(HWND, LPCWSTR text, LPCWSTR, UINT)
{
    printf("box %s\n", to_utf8(text).c_str());
    fflush(stdout);
    return IDOK;
}

}  // namespace

// Runs the whole start-up on the command line after "--": its folder holds the ini and data files.
TEST_CHILD(startup_run)
{
    std::vector<std::string> args = child_arguments();
    std::string line;
    std::string folder;
    for (size_t i = 0; i < args.size(); i++) {
        if (args[i] == "--folder" && i + 1 < args.size()) folder = args[++i];
        if (args[i] == "--line" && i + 1 < args.size()) line = args[++i];
    }
    _paths_override_folders(folder.c_str(), folder.c_str(), folder.c_str());
    EntryOverride admin(os_IsUserAnAdmin, child_has("not-admin") ? not_admin : os_IsUserAnAdmin);
    auto saved_execute = _os_shell_execute_ex_proc;
    _os_shell_execute_ex_proc = record_execute;
    auto saved_box = os_message_box_proc;
    os_message_box_proc = record_box;
    int code = _main_run_from(SW_SHOWNORMAL, line.c_str());
    _os_shell_execute_ex_proc = saved_execute;
    os_message_box_proc = saved_box;
    printf("exit %d\n", code);
    fflush(stdout);
    return code;
}

namespace {

RunResult run_startup(const TempDir &dir, const std::string &line, const std::string &levers)
{
    RunOptions opts;
    opts.stdout_mode = ChildStdout::file;
    opts.args = "--folder " + to_utf8(quote_command_argument(to_wide(dir.path()))) + " --line " +
                to_utf8(quote_command_argument(to_wide(line))) + (levers.empty() ? "" : " " + levers);
    return run_child("startup_run", opts);
}

}  // namespace

TEST(StartupElevation, RelaunchesElevatedAndEndsWithTheRelaunchOutcome)
{
    struct Case {
        const char *name;
        const char *ini;  // extra ini lines
        const char *options;
        const char *levers;
        DWORD exit_code;
        const char *expected;  // a line of the output
    };
    const Case cases[] = {
        {"install", "", "-install C:\\nowhere", "not-admin", 0,
         "execute verb=runas params=-isrunas -instance el -debug -install C:\\nowhere wait=1"},
        {"service command", "", "-start-service", "not-admin", 0, "execute verb=runas params=-isrunas"},
        {"declined", "", "-app-data", "not-admin decline", 1, "execute verb=runas"},
        {"relaunch still not elevated", "", "-isrunas -install C:\\nowhere", "not-admin", 1,
         "box Failed to run as administrator"},
        {"run_as_admin", "run_as_admin=1\r\n", "-startup", "not-admin", 0,
         "execute verb=runas params=-isrunas -instance el -debug -startup wait=1"},
        {"already elevated", "", "-first-instance -no-first-instance", "", 0, "mutex exists"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_TRUE(write_file(dir.file("Corvenlake-el.ini"), std::string("[Corvenlake]\r\n") + c.ini));
        RunResult run =
            run_startup(dir, std::string("Corvenlake.exe -instance el -debug ") + c.options, c.levers);
        EXPECT_EQ(c.exit_code, run.exit_code) << run.out;
        EXPECT_NE(std::string::npos, run.out.find(c.expected)) << run.out;
        if (std::string(c.levers).find("not-admin") == std::string::npos) {
            EXPECT_EQ(std::string::npos, run.out.find("execute verb=runas")) << run.out;
        }
    }
}

namespace {

// A stand-in for a running instance that answers the probe, then goes away before the command
// line arrives: window and mutex are gone once WM_COPYDATA comes in.
struct VanishingInstance {
    HANDLE mutex = nullptr;
    HWND window = nullptr;
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread thread;

    static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
    {
        if (message == WM_USER) return 1;
        if (message == WM_COPYDATA) {
            VanishingInstance *self = (VanishingInstance *)GetWindowLongPtrW(hwnd, GWLP_USERDATA);
            CloseHandle(self->mutex);
            self->mutex = nullptr;
            DestroyWindow(hwnd);
            return 0;
        }
        if (message == WM_DESTROY) PostQuitMessage(0);
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }

    explicit VanishingInstance(const std::wstring &instance)
    {
        thread = std::thread([this, instance] {
            mutex = CreateMutexW(nullptr, FALSE, (L"Corvenlake_MUTEX_(" + instance + L")").c_str());
            std::wstring class_name = L"Corvenlake_TASKBAR_NOTIFICATION_(" + instance + L")";
            WNDCLASSW wc = {};
            wc.lpfnWndProc = proc;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.lpszClassName = class_name.c_str();
            RegisterClassW(&wc);
            window = CreateWindowExW(0, class_name.c_str(), L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                     wc.hInstance, nullptr);
            SetWindowLongPtrW(window, GWLP_USERDATA, (LONG_PTR)this);
            SetEvent(ready);
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
        });
        WaitForSingleObject(ready, INFINITE);
    }
    ~VanishingInstance()
    {
        if (window) PostMessageW(window, WM_CLOSE, 0, 0);
        thread.join();
        if (mutex) CloseHandle(mutex);
        CloseHandle(ready);
    }
};

}  // namespace

// A receiver that ends between the probe and the command line has not got it: the second start
// keeps trying, becomes the first instance itself and runs its own "-exit".
TEST(StartupForwarding, ALineTheReceiverNeverTookIsNotCountedAsDelivered)
{
    std::wstring instance = L"vanish" + std::to_wstring(GetCurrentProcessId());
    VanishingInstance receiver(instance);
    TempDir dir;
    ASSERT_TRUE(write_file(dir.file("Corvenlake-" + to_utf8(instance) + ".ini"), "[Corvenlake]\r\n"));
    RunResult run =
        run_startup(dir, "Corvenlake.exe -instance " + to_utf8(instance) + " -debug -nodb -exit", "");
    EXPECT_EQ(0u, run.exit_code) << run.out;
    size_t failed = run.out.find("send message failed");
    EXPECT_NE(std::string::npos, failed) << run.out;
    EXPECT_EQ(std::string::npos, run.out.find("send message ok")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("enter main loop", failed)) << run.out;
}

}  // namespace startup_test
