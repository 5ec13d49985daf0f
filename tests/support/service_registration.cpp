/*
 * Registers services for a test and clears them away again. One guard owns a registration it
 * created itself; the other removes the service named after the current instance and ends its
 * process, which it finds through the service manager.
 */
#include "support/service_registration.h"

#include "volume/service.h"

TestService::TestService(const std::wstring &name, const std::wstring &binary)
{
    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    service_ = CreateServiceW(manager_, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                              SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                              binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    // Read before any other call can replace the thread's last error.
    error_ = service_ ? 0 : GetLastError();
}

TestService::~TestService()
{
    if (service_) {
        // Deletion only marks the service; the entry goes once its open handles are closed, so the
        // close must follow.
        DeleteService(service_);
        CloseServiceHandle(service_);
    }
    CloseServiceHandle(manager_);
}

HANDLE service_process()
{
    wchar_t name[SERVICE_NAME_CAPACITY];
    service_get_name(name);
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceW(manager, name, SERVICE_QUERY_STATUS);
    HANDLE process = nullptr;
    SERVICE_STATUS_PROCESS status = {};
    DWORD needed = 0;
    // A stopped service reports process id 0, which leaves the result null. Otherwise the caller
    // owns the returned handle and closes it.
    if (service &&
        QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, (BYTE *)&status, sizeof status, &needed) &&
        status.dwProcessId) {
        process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, status.dwProcessId);
    }
    if (service) CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return process;
}

UninstallGuard::~UninstallGuard()
{
    // Fetched before the uninstall, since the lookup needs the service still registered.
    HANDLE process = service_process();
    service_uninstall();
    if (process) {
        // Ended, not only asked to end: the program it runs may lie in a folder the test removes next.
        TerminateProcess(process, 0);
        WaitForSingleObject(process, 60000);
        CloseHandle(process);
    }
}
