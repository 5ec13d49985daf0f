/*
 * Runs the program as a Windows service and manages that service's registration.
 * client_service_run gives its thread to the dispatcher, which calls _client_service_main on
 * another thread; main_run works there until the control handler posts WM_QUIT to it. The thread
 * id and the status handle are shared by these callbacks, so both are set before the running state
 * is reported. The install, uninstall, start and stop commands open the service manager for
 * themselves and show the failures they do not tolerate.
 */
#include "app/client_service.h"

#include <windows.h>

#include "app/main.h"
#include "base/debug.h"
#include "base/format.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "base/wchar_buf.h"
#include "os/os_window.h"

int32_t client_service_flag = 0;

namespace {

// Used as service name and display name alike. Start, stop and uninstall look the service up by
// it, so a changed name would no longer find an existing registration.
const wchar_t _CLIENT_SERVICE_NAME[] = L"Corvenlake Client";
constexpr int _CLIENT_SERVICE_CREATE_ATTEMPTS = 30;

DWORD _client_service_thread_id = 0;
SERVICE_STATUS_HANDLE _client_service_status_handle = nullptr;

void _client_service_report(DWORD state, DWORD controls)
{
    // Zeroing leaves the exit code at 0 (NO_ERROR), so a stop is reported as a normal end.
    SERVICE_STATUS status = {};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS | SERVICE_WIN32_SHARE_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = controls;
    status.dwWaitHint = 3000;
    SetServiceStatus(_client_service_status_handle, &status);
}

void WINAPI _client_service_ctrl_handler(DWORD control)
{
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
        // The handler is called on the dispatcher's thread, so it reaches the service thread by
        // message: WM_QUIT makes GetMessageW return 0 there.
        PostThreadMessageW(_client_service_thread_id, WM_QUIT, 0, 0);
    }
}

void WINAPI _client_service_main(DWORD, wchar_t **)
{
    // Stored before the handler is registered, so that no control arrives while the id is still 0.
    _client_service_thread_id = GetCurrentThreadId();
    _client_service_status_handle =
        RegisterServiceCtrlHandlerW(_CLIENT_SERVICE_NAME, _client_service_ctrl_handler);
    if (!_client_service_status_handle) return;
    _client_service_report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);
    client_service_flag = 1;
    main_run(GetModuleHandleW(nullptr), SW_SHOWNORMAL);
    // Reported only after main_run has returned: once the service counts as stopped, the
    // dispatcher call in client_service_run returns and the process may end.
    _client_service_report(SERVICE_STOPPED, 0);
}

// An error box of the management commands: UI string id as the format, the last error as its number.
void _client_service_error(int id)
{
    // Read first, since fetching the texts could replace the thread's last error.
    DWORD error = GetLastError();
    os_message_box(nullptr, MB_ICONERROR, ui_text(0), ui_text(id), (int)error);
}

}  // namespace

int client_service_run()
{
    SERVICE_TABLE_ENTRYW table[] = {{(wchar_t *)_CLIENT_SERVICE_NAME, _client_service_main},
                                    {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 1 : 0;
}

void client_service_install()
{
    // An earlier registration goes first, so that the new one carries the current exe path. A
    // service that does not exist passes without an error box.
    client_service_uninstall();
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
    if (!manager) {
        _client_service_error(1041);
        return;
    }
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    utf8_buf path;
    utf8_buf_init(&path);
    // The quotes keep a path with spaces in one piece, as in "C:\Program Files\Corvenlake.exe"
    // -client-svc.
    utf8_buf_printf(&path, "\"%S\" -client-svc", exe);
    wchar_buf binary;
    wchar_buf_init(&binary);
    wchar_buf_copy_utf8(&binary, path.buf);
    // The old registration stays marked for deletion until its process has stopped: wait for it
    // as the pipe service's install does, or installing twice would fail on the old one.
    SC_HANDLE service = nullptr;
    for (int attempt = 0; attempt < _CLIENT_SERVICE_CREATE_ATTEMPTS; attempt++) {
        service = CreateServiceW(manager, _CLIENT_SERVICE_NAME, _CLIENT_SERVICE_NAME, SERVICE_CHANGE_CONFIG,
                                 SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_IGNORE,
                                 binary.buf, nullptr, nullptr, nullptr, nullptr, nullptr);
        // Only the marked-for-deletion error is worth waiting out; with 30 attempts one second
        // apart that takes up to about 30 seconds.
        if (service || GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE) break;
        Sleep(1000);
    }
    // A service that already exists is started just like a newly created one.
    if (service || GetLastError() == ERROR_SERVICE_EXISTS) {
        client_service_start();
    } else {
        _client_service_error(1040);
    }
    if (service) CloseServiceHandle(service);
    CloseServiceHandle(manager);
    wchar_buf_kill(&binary);
    utf8_buf_kill(&path);
}

void client_service_uninstall()
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) {
        _client_service_error(1041);
        return;
    }
    SC_HANDLE service = OpenServiceW(manager, _CLIENT_SERVICE_NAME, SERVICE_STOP);
    if (service) {
        SERVICE_STATUS status;
        // The result is ignored, because a service that is not running can be deleted as well.
        ControlService(service, SERVICE_CONTROL_STOP, &status);
        CloseServiceHandle(service);
    }
    // Opened again with DELETE alone, so that a refused stop right does not prevent the deletion.
    service = OpenServiceW(manager, _CLIENT_SERVICE_NAME, DELETE);
    if (service) {
        if (!DeleteService(service)) _client_service_error(1044);
        CloseServiceHandle(service);
    } else if (GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST) {
        _client_service_error(1039);
    }
    CloseServiceHandle(manager);
}

void client_service_start()
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
    if (!manager) {
        _client_service_error(1041);
        return;
    }
    SC_HANDLE service = OpenServiceW(manager, _CLIENT_SERVICE_NAME, SERVICE_START);
    if (!service) {
        _client_service_error(1039);
    } else {
        // A service that is already running counts as started.
        if (!StartServiceW(service, 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
            _client_service_error(1042);
        }
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
}

void client_service_stop()
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) {
        _client_service_error(1041);
        return;
    }
    SC_HANDLE service = OpenServiceW(manager, _CLIENT_SERVICE_NAME, SERVICE_STOP);
    if (!service) {
        _client_service_error(1039);
    } else {
        SERVICE_STATUS status;
        if (!ControlService(service, SERVICE_CONTROL_STOP, &status) &&
            GetLastError() != ERROR_SERVICE_NOT_ACTIVE) {
            _client_service_error(1043);
        }
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
}
