// The client service in the test prefix's service control manager. The services belong to the
// whole prefix: the suite is serialised with the other shell-integration suites.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "support/harness.h"
#include "support/program_copy.h"

namespace client_service_test {

namespace {

const wchar_t service_name[] = L"Corvenlake Client";

// The service's state and process id; state 0 when it is not installed.
DWORD service_state(DWORD *pid)
{
    *pid = 0;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) return 0;
    DWORD state = 0;
    SC_HANDLE service = OpenServiceW(manager, service_name, SERVICE_QUERY_STATUS);
    if (service) {
        SERVICE_STATUS_PROCESS status = {};
        DWORD needed = 0;
        if (QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, (BYTE *)&status, sizeof(status), &needed)) {
            state = status.dwCurrentState;
            *pid = status.dwProcessId;
        }
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return state;
}

// Waits (polling the manager) until the service reports that state.
bool wait_for_state(DWORD wanted, DWORD *pid)
{
    for (int i = 0; i < 1200; i++) {
        if (service_state(pid) == wanted) return true;
        Sleep(50);
    }
    return false;
}

bool mutex_exists(const std::string &instance)
{
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, to_wide("Corvenlake_MUTEX_(" + instance + ")").c_str());
    if (mutex) CloseHandle(mutex);
    return mutex != nullptr;
}

// Runs a command of the copy: it must end with 0 and show no box.
void run_command(ProgramCopy &copy, const char *args)
{
    SCOPED_TRACE(args);
    auto process = copy.launch(args);
    DWORD code = 259;
    EXPECT_TRUE(process->wait(&code));
    EXPECT_EQ(0u, code);
    EXPECT_TRUE(process->dismisser->boxes().empty()) << process->dismisser->boxes()[0].text;
}

// The running service's process, opened while it runs so that its end can be waited for.
HANDLE open_running_service()
{
    DWORD pid = 0;
    if (!wait_for_state(SERVICE_RUNNING, &pid) || !pid) return nullptr;
    return OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
}

// Waits for the service's process to end; its exit code (259 when it did not end).
DWORD wait_process(HANDLE process)
{
    DWORD code = 259;
    if (WaitForSingleObject(process, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return code;
}

}  // namespace

TEST(ClientServiceShellIntegration, InstallStartStopAndUninstallWithoutABox)
{
    // The service's command line takes no options: its instance comes from the copy's own ini.
    std::string instance = "svc" + std::to_string(GetCurrentProcessId());
    ProgramCopy copy(IniKeys{{"instance_name", instance}}, "", false);
    run_command(copy, "-uninstall-client-service");

    run_command(copy, "-install-client-service");
    run_command(copy, "-install-client-service");
    HANDLE process = open_running_service();
    ASSERT_NE(nullptr, process);
    for (int i = 0; i < 1200 && !mutex_exists(instance); i++) Sleep(50);
    EXPECT_TRUE(mutex_exists(instance));
    run_command(copy, "-start-client-service");

    run_command(copy, "-stop-client-service");
    EXPECT_EQ(0u, wait_process(process));
    EXPECT_FALSE(mutex_exists(instance));
    run_command(copy, "-stop-client-service");

    run_command(copy, "-start-client-service");
    process = open_running_service();
    ASSERT_NE(nullptr, process);
    run_command(copy, "-uninstall-client-service");
    EXPECT_EQ(0u, wait_process(process));
    DWORD pid = 0;
    EXPECT_EQ(0u, service_state(&pid));
    run_command(copy, "-uninstall-client-service");
}

}  // namespace client_service_test
