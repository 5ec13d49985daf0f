// The pipe service in the test prefix's service control manager. Services belong to the whole
// prefix, so the suites that touch the manager run one at a time with the other shell-integration
// suites; every service a test registers is deleted before it ends, and the ones it registers
// itself start on demand only (the prefix starts automatic services at its next start).
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "services/config_keys.h"
#include "base/debug.h"
#include "base/wchar_buf.h"
#include "os/os_settings.h"
#include "os/os_window.h"
#include "service_support.h"
#include "support/harness.h"
#include "support/program_copy.h"
#include "support/scoped_value.h"
#include "support/service_child.h"
#include "support/service_registration.h"
#include "volume/service.h"
#include "volume/service_client.h"
#include "volume/service_client_internal.h"
#include "volume/service_internal.h"

namespace service_install_test {

namespace {

std::vector<std::string> boxes;
int WINAPI record_box(HWND, LPCWSTR text, LPCWSTR, UINT)
{
    boxes.push_back(to_utf8(text));
    return IDOK;
}

std::wstring command_line(const char *pipe, const char *descriptor)
{
    wchar_buf line;
    wchar_buf_init(&line);
    service_get_command_line(&line, pipe, descriptor);
    std::wstring text(line.buf, line.len);
    wchar_buf_kill(&line);
    return text;
}

std::wstring name_of_service()
{
    wchar_t name[SERVICE_NAME_CAPACITY];
    service_get_name(name);
    return name;
}

// The descriptor of a pipe as a client reads it back, in the form the conversion gives.
std::string pipe_descriptor(const std::wstring &pipe)
{
    RawClient raw(pipe, true, GENERIC_READ | GENERIC_WRITE | READ_CONTROL);
    if (!raw.ok()) return "open failed " + std::to_string(raw.open_error());
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(raw.handle(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                        nullptr, &descriptor) != ERROR_SUCCESS) {
        return "no descriptor";
    }
    wchar_t *text = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                         DACL_SECURITY_INFORMATION, &text, nullptr);
    std::string result = text ? to_utf8(text) : "";
    LocalFree(text);
    LocalFree(descriptor);
    return result;
}

// A descriptor text after the same round trip through the system.
std::string round_trip(const char *sddl)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(to_wide(sddl).c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        return "";
    }
    wchar_t *text = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                         DACL_SECURITY_INFORMATION, &text, nullptr);
    std::string result = text ? to_utf8(text) : "";
    LocalFree(text);
    LocalFree(descriptor);
    return result;
}

std::string unique_instance(const char *tag)
{
    return std::string(tag) + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount());
}

}

// The service name and command line, with and without an instance name.
TEST(ServiceNames, InstanceSeparatorsAndLengthAndOptionOrder)
{
    ScopedValue<const char *> exe(_service_executable_path, "C:\\x\\Corvenlake.exe");
    struct Case {
        std::string instance;
        const char *pipe;
        const char *descriptor;
        std::wstring name;
        std::wstring line;
    };
    std::string long_instance(300, 'i');
    const Case cases[] = {
        {"", nullptr, nullptr, L"Corvenlake", L"\"C:\\x\\Corvenlake.exe\" -svc"},
        {"a/b\\c", nullptr, nullptr, L"Corvenlake (a b c)",
         L"\"C:\\x\\Corvenlake.exe\" -svc -instance \"a/b\\c\""},
        {long_instance, nullptr, nullptr, (L"Corvenlake (" + std::wstring(300, L'i')).substr(0, 256),
         L"\"C:\\x\\Corvenlake.exe\" -svc -instance \"" + std::wstring(300, L'i') + L"\""},
        {"n", "\\\\.\\PIPE\\p", "D:(A;;GA;;;WD)", L"Corvenlake (n)",
         L"\"C:\\x\\Corvenlake.exe\" -svc -svc-pipe-name \"\\\\.\\PIPE\\p\" -svc-security-descriptor "
         L"\"D:(A;;GA;;;WD)\" -instance \"n\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.instance.substr(0, 20));
        ScopedValue<char *> instance(instance_name, (char *)c.instance.c_str());
        EXPECT_EQ(name_of_service(), c.name);
        EXPECT_EQ(command_line(c.pipe, c.descriptor), c.line);
    }
}

// Which registrations count as this program's service, and the boxes of a missing one.
TEST(ServiceInstallShellIntegration, InstalledMeansThisCommandLineAndMissingOnesShowTheirBoxes)
{
    std::string name = unique_instance("is");
    ScopedValue<char *> instance(instance_name, (char *)name.c_str());
    ScopedValue<decltype(os_message_box_proc)> box(os_message_box_proc, record_box);
    boxes.clear();
    EXPECT_EQ(service_is_installed(), 0);
    {
        TestService exact(name_of_service(), command_line(nullptr, nullptr));
        ASSERT_TRUE(exact.ok()) << exact.error();
        EXPECT_EQ(service_is_installed(), 1);
    }
    {
        TestService piped(name_of_service(), command_line("\\\\.\\PIPE\\other", nullptr));
        ASSERT_TRUE(piped.ok()) << piped.error();
        EXPECT_EQ(service_is_installed(), 0);
    }
    EXPECT_EQ(service_is_installed(), 0);
    service_start();
    service_uninstall();
    EXPECT_EQ(boxes, std::vector<std::string>{"Unable to open the Corvenlake service: 1060"});
}

TEST_CHILD(service_install_waits)
{
    std::vector<std::string> args = child_arguments();
    debug_open_log(0);
    ScopedValue<char *> instance(instance_name, (char *)args[0].c_str());
    ScopedValue<decltype(os_message_box_proc)> box(os_message_box_proc, record_box);
    ScopedValue<DWORD> pause(_service_install_retry_pause_ms, 0);
    {
        // An old registration held open: deleting it only marks it, and every creation fails.
        TestService old(name_of_service(), command_line(nullptr, nullptr));
        if (!old.ok()) return 2;
        service_install(nullptr, nullptr);
        for (const std::string &b : boxes) printf("%s\n", b.c_str());
    }
    // Installed and never started: connecting keeps trying for its whole window. Each try asks the
    // service manager four times, which on a loaded machine takes most of a second: the window
    // leaves room for a second try whatever the load.
    TestService idle(name_of_service(), command_line(nullptr, nullptr));
    ScopedValue<DWORD> window(_service_client_connect_window_ms, 2000);
    ScopedValue<DWORD> retry(_service_client_retry_pause_ms, 100);
    printf("%s\n", service_client_connect(nullptr, nullptr) ? "connected" : "null");
    debug_close_log();
    return 0;
}

TEST(ServiceInstallShellIntegration, InstallWaitsOutAMarkedRegistrationAndConnectRetriesWhileInstalled)
{
    TempDir dir;
    RunOptions opts = temp_run_options(dir.path());
    opts.stdout_mode = ChildStdout::file;
    opts.args = unique_instance("iw");
    RunResult r = run_child("service_install_waits", opts);
    ASSERT_EQ(r.exit_code, 0u) << r.out;
    std::string out = r.out;
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
    EXPECT_EQ(out, "Unable to create the Corvenlake service: 1072\nnull\n");
    int installs = 0, attempts = 0;
    for (const std::string &l : read_debug_log(dir.path())) {
        installs += l == "install service...\r\n";
        attempts += l.rfind("Open pipe failed ", 0) == 0;
    }
    EXPECT_EQ(installs, 31);
    EXPECT_GE(attempts, 2);
}

// The one run through the manager: install, connect, commands, the descriptor, stop, uninstall.
TEST(ServiceInstallShellIntegration, InstalledServiceServesUntilStoppedAndUninstalled)
{
    ProgramCopy copy;
    std::string name = unique_instance("run");
    ScopedValue<char *> instance(instance_name, (char *)name.c_str());
    std::string exe = copy.exe();
    ScopedValue<const char *> path(_service_executable_path, exe.c_str());
    ScopedValue<decltype(os_message_box_proc)> box(os_message_box_proc, record_box);
    boxes.clear();
    UninstallGuard guard;

    service_install(nullptr, nullptr);
    EXPECT_EQ(service_is_installed(), 1);
    ClientEvents events;
    service_client *client = service_client_connect(ClientEvents::callback, &events);
    ASSERT_NE(client, nullptr);
    SetLastError(0);
    EXPECT_EQ(service_client_open_volume(client, "C:"), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
    std::wstring pipe = to_wide("\\\\.\\PIPE\\Corvenlake Service (" + name + ")");
    EXPECT_EQ(pipe_descriptor(pipe), round_trip("D:(A;OICI;GRGW;;;AU)"));
    service_start();

    HANDLE process = service_process();
    ASSERT_NE(process, nullptr);
    service_stop();
    // The loop ends first (the connection goes), then the process.
    ASSERT_TRUE(events.wait(SERVICE_CLIENT_EVENT_DISCONNECTED, 0));
    EXPECT_EQ(WaitForSingleObject(process, 60000), WAIT_OBJECT_0);
    CloseHandle(process);
    SetLastError(0);
    EXPECT_EQ(service_client_get_version(client), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_EQ(events.count(SERVICE_CLIENT_EVENT_DISCONNECTED), 1u);
    service_client_destroy(client);
    EXPECT_EQ(service_is_installed(), 1);

    service_uninstall();
    EXPECT_EQ(service_is_installed(), 0);
    EXPECT_TRUE(boxes.empty()) << boxes[0];
}

// The descriptor a "-svc-security-descriptor" gives the pipe; one that does not convert leaves
// no pipe.
TEST(ServiceDescriptor, PipeCarriesTheGivenDescriptorAndABadOneNoPipe)
{
    {
        ServiceChild child({}, "-svc-security-descriptor \"D:(A;;GA;;;WD)\"");
        ASSERT_TRUE(child.ready());
        EXPECT_EQ(pipe_descriptor(child.wpipe_name()), round_trip("D:(A;;GA;;;WD)"));
    }
    ServiceChild child({}, "-svc-security-descriptor \"D:(nonsense\"", false);
    ASSERT_TRUE(child.wait_for("ConvertStringSecurityDescriptorToSecurityDescriptor failed "));
    HANDLE h = CreateFileW(child.wpipe_name().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

}  // namespace service_install_test
