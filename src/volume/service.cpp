#include "volume/service.h"

#include <cwchar>

#include "base/format.h"
#include "base/wchar_buf.h"
#include "db/db_interim.h"
#include "os/os_init.h"
#include "os/os_settings.h"

void service_get_name(wchar_t out[SERVICE_NAME_CAPACITY])
{
    wchar_buf name;
    wchar_buf_init(&name);
    const char *instance = main_get_instance_name();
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
    SC_HANDLE service = OpenServiceW(manager, name, SERVICE_QUERY_STATUS);
    if (!service) return;
    SERVICE_STATUS_PROCESS status = {};
    DWORD needed = 0;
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

void service_server_run(int console, int debug_log, int verbose, const char *pipe_name,
                        const char *security_descriptor)
{
    db_interim_log("service_server_run %d %d %d %s %s\n", console, debug_log, verbose,
                   pipe_name ? pipe_name : "(null)", security_descriptor ? security_descriptor : "(null)");
}

void service_install(const char *pipe_name, const char *security_descriptor)
{
    db_interim_log("service_install %s %s\n", pipe_name ? pipe_name : "(null)",
                   security_descriptor ? security_descriptor : "(null)");
}

void service_uninstall()
{
    db_interim_log("service_uninstall\n");
}

void service_start()
{
    db_interim_log("service_start\n");
}

void service_stop()
{
    db_interim_log("service_stop\n");
}
