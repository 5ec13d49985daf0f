/*
 * Installs, checks, starts, stops and removes this program's Windows service. The functions keep
 * nothing between calls: each opens the service manager afresh and derives the service name from
 * the instance name, so all of them address the same service. Installation removes the old
 * registration, builds the command line, registers it and starts it; the check builds the same
 * kind of command line and compares it with the registered one. Failures in the installing,
 * starting, stopping and removing functions appear as message boxes, while the check only returns
 * a state.
 */
#include "volume/service.h"

#include <cwchar>

#include "base/debug.h"
#include "base/format.h"
#include "base/mem.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "base/wchar_buf.h"
#include "os/os_file.h"
#include "os/os_init.h"
#include "os/os_settings.h"
#include "os/os_window.h"
#include "volume/service_internal.h"

// When set, this path goes into the command line in place of the running module's own. It affects
// installation and the check alike.
const char *_service_executable_path = nullptr;
// Used between installation attempts: 31 attempts have 30 pauses, so about 30 seconds in all at
// this value.
DWORD _service_install_retry_pause_ms = 1000;

namespace {

constexpr int INSTALL_ATTEMPTS = 31;
// The most that QueryServiceConfigW needs, so one call does without asking for the size first.
constexpr DWORD CONFIG_BYTES = 8192;

// An error box: the string's format with the Win32 code.
void _service_error(int id, DWORD error)
{
    // Pass the error code in as a value read right after the failure; closing a handle in between
    // could replace the last error.
    os_message_box(nullptr, MB_ICONERROR, ui_text(0), ui_text(id), (int)error);
}

// Stop control, or the process ended when the control fails (not running, not answering).
void _service_stop_or_kill(SC_HANDLE manager, const wchar_t *name, SC_HANDLE service)
{
    SERVICE_STATUS status;
    // The service handle must carry SERVICE_STOP. A successful control only means that the request
    // was accepted; the process may still be running on return.
    if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) service_kill(manager, name);
}

}

// The name is built as UTF-8, widened, then cut to 256 units and ended with a NUL. An instance
// named a/b appears as "(a b)", so instances that differ only in such separators share one service
// name.
void service_get_name(wchar_t out[SERVICE_NAME_CAPACITY])
{
    wchar_buf name;
    wchar_buf_init(&name);
    const char *instance = os_get_instance_name();
    if (instance) {
        utf8_buf text;
        utf8_buf_init(&text);
        utf8_buf_printf(&text, "Corvenlake (%s)", instance);
        wchar_buf_copy_utf8(&name, text.buf);
        utf8_buf_kill(&text);
    } else {
        wchar_buf_copy_utf8(&name, "Corvenlake");
    }
    int32_t length = name.len < SERVICE_NAME_CAPACITY - 1 ? name.len : SERVICE_NAME_CAPACITY - 1;
    for (int32_t i = 0; i < length; i++) {
        wchar_t c = name.buf[i];
        // The service manager reserves both separators in service names.
        out[i] = (c == L'\\' || c == L'/') ? L' ' : c;
    }
    out[length] = 0;
    wchar_buf_kill(&name);
}

void service_kill(SC_HANDLE manager, const wchar_t *name)
{
    // Opens its own handle because the callers' handles allow stopping but no status query.
    SC_HANDLE service = OpenServiceW(manager, name, SERVICE_QUERY_STATUS);
    if (!service) return;
    SERVICE_STATUS_PROCESS status = {};
    DWORD needed = 0;
    // A stopped service reports process id 0, and then there is nothing to end.
    if (os_QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, (BYTE *)&status, sizeof(status), &needed) &&
        status.dwProcessId) {
        HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, status.dwProcessId);
        if (process) {
            TerminateProcess(process, 0);
            CloseHandle(process);
        }
    }
    CloseServiceHandle(service);
}

// Quotes keep a path with blanks in one piece. The instance name has to be part of the line, since
// the started process learns from it which instance it serves. The order of the arguments matters
// too: service_check compares the whole line.
void service_get_command_line(wchar_buf *out, const char *pipe_name, const char *security_descriptor)
{
    utf8_buf exe;
    utf8_buf_init(&exe);
    if (_service_executable_path) {
        utf8_buf_copy_utf8(&exe, _service_executable_path);
    } else {
        os_get_module_file_name(&exe, nullptr);
    }
    utf8_buf line;
    utf8_buf_init(&line);
    utf8_buf_printf(&line, "\"%s\" -svc", exe.buf);
    if (pipe_name) utf8_buf_cat_printf(&line, " -svc-pipe-name \"%s\"", pipe_name);
    if (security_descriptor)
        utf8_buf_cat_printf(&line, " -svc-security-descriptor \"%s\"", security_descriptor);
    const char *instance = os_get_instance_name();
    if (instance) utf8_buf_cat_printf(&line, " -instance \"%s\"", instance);
    wchar_buf_copy_utf8(out, line.buf);
    utf8_buf_kill(&line);
    utf8_buf_kill(&exe);
}

int service_check(int require_running, DWORD *current_state)
{
    if (current_state) *current_state = 0;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE);
    if (!manager) return 0;
    wchar_t name[SERVICE_NAME_CAPACITY];
    service_get_name(name);
    // Stays 2 unless the service proves missing or its command line matches, so a refused open or
    // a failed query also ends as 2.
    int state = 2;
    SC_HANDLE status_service = OpenServiceW(manager, name, SERVICE_QUERY_STATUS);
    if (!status_service) {
        // Read the error before closing the manager handle, which could replace it.
        if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) state = 0;
        CloseServiceHandle(manager);
        return state;
    }
    SERVICE_STATUS_PROCESS status;
    DWORD needed = 0;
    BOOL queried = os_QueryServiceStatusEx(status_service, SC_STATUS_PROCESS_INFO, (BYTE *)&status,
                                           sizeof status, &needed);
    CloseServiceHandle(status_service);
    if (queried && current_state) *current_state = status.dwCurrentState;
    // With require_running, a stopped service skips the comparison and yields 2, while
    // current_state still tells SERVICE_STOPPED.
    int wanted = queried && (!require_running || status.dwCurrentState == SERVICE_RUNNING);
    // A second handle with its own right: if reading the configuration is refused, the state has
    // already been reported.
    SC_HANDLE config_service = wanted ? OpenServiceW(manager, name, SERVICE_QUERY_CONFIG) : nullptr;
    if (config_service) {
        QUERY_SERVICE_CONFIGW *config = (QUERY_SERVICE_CONFIGW *)mem_alloc(CONFIG_BYTES);
        if (QueryServiceConfigW(config_service, config, CONFIG_BYTES, &needed) && config->lpBinaryPathName) {
            wchar_buf expected;
            wchar_buf_init(&expected);
            // A service installed with a pipe name or a descriptor has a longer line than this one
            // and therefore yields 2.
            service_get_command_line(&expected, nullptr, nullptr);
            if (wchar_compare(config->lpBinaryPathName, expected.buf) == 0) state = 1;
            wchar_buf_kill(&expected);
        }
        mem_free(config);
        CloseServiceHandle(config_service);
    }
    CloseServiceHandle(manager);
    return state;
}

int service_is_installed()
{
    return service_check(0, nullptr) == 1;
}

// Asks for full manager access, so without administrator rights it ends at the first error box.
void service_stop()
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) {
        _service_error(1041, GetLastError());
        return;
    }
    wchar_t name[SERVICE_NAME_CAPACITY];
    service_get_name(name);
    SC_HANDLE service = OpenServiceW(manager, name, SERVICE_STOP);
    if (!service) {
        _service_error(1039, GetLastError());
    } else {
        _service_stop_or_kill(manager, name, service);
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
}

void service_uninstall()
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) {
        _service_error(1041, GetLastError());
        return;
    }
    wchar_t name[SERVICE_NAME_CAPACITY];
    service_get_name(name);
    // Stopping and deleting use separate handles, so a refused stop right does not prevent the
    // deletion. A failure to open here stays silent, as the second open reports it if it matters.
    SC_HANDLE service = OpenServiceW(manager, name, SERVICE_STOP);
    if (service) {
        _service_stop_or_kill(manager, name, service);
        CloseServiceHandle(service);
    }
    service = OpenServiceW(manager, name, DELETE);
    if (service) {
        if (!DeleteService(service)) {
            DWORD error = GetLastError();
            // An earlier deletion that is still waiting for handles to close counts as done.
            if (error != ERROR_SERVICE_MARKED_FOR_DELETE) _service_error(1044, error);
        }
        CloseServiceHandle(service);
    } else {
        DWORD error = GetLastError();
        if (error != ERROR_SERVICE_DOES_NOT_EXIST) _service_error(1039, error);
    }
    CloseServiceHandle(manager);
}

void service_start()
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
    if (!manager) {
        _service_error(1041, GetLastError());
        return;
    }
    wchar_t name[SERVICE_NAME_CAPACITY];
    service_get_name(name);
    SC_HANDLE service = OpenServiceW(manager, name, SERVICE_START);
    if (!service) {
        _service_error(1039, GetLastError());
    } else {
        if (!StartServiceW(service, 0, nullptr)) {
            DWORD error = GetLastError();
            debug_printf("start service %08x\n", (uint32_t)error);
            // Another start may have come first, for example by the system; the wanted state is
            // reached either way.
            if (error != ERROR_SERVICE_ALREADY_RUNNING) _service_error(1042, error);
        }
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
}

void service_install(const char *pipe_name, const char *security_descriptor)
{
    // Errors in the removal show their own boxes and do not stop the installation.
    service_uninstall();
    wchar_t name[SERVICE_NAME_CAPACITY];
    service_get_name(name);
    wchar_buf line;
    wchar_buf_init(&line);
    service_get_command_line(&line, pipe_name, security_descriptor);
    for (int attempt = 1; attempt <= INSTALL_ATTEMPTS; attempt++) {
        debug_printf("install service...\n");
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
        if (!manager) {
            _service_error(1041, GetLastError());
            break;
        }
        // Null for the account makes the service run as LocalSystem. It starts with the system,
        // and SERVICE_ERROR_IGNORE lets the system start go on if it fails.
        SC_HANDLE service = CreateServiceW(
            manager, name, name, SERVICE_CHANGE_CONFIG, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
            SERVICE_ERROR_IGNORE, line.buf, nullptr, nullptr, nullptr, nullptr, nullptr);
        // Taken before the handles are closed, since 0 stands for success below.
        DWORD error = service ? 0 : GetLastError();
        if (service) CloseServiceHandle(service);
        CloseServiceHandle(manager);
        // An existing registration is accepted as it stands and started, with whatever command
        // line it holds.
        if (!error || error == ERROR_SERVICE_EXISTS) {
            service_start();
            break;
        }
        // Only this error is worth waiting for. On attempt 31 it falls through to the error box
        // instead of another pause.
        if (error == ERROR_SERVICE_MARKED_FOR_DELETE && attempt < INSTALL_ATTEMPTS) {
            // The old registration goes once its last handle closes.
            Sleep(_service_install_retry_pause_ms);
            continue;
        }
        _service_error(1040, error);
        break;
    }
    wchar_buf_kill(&line);
}
