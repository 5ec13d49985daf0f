/*
 * Writes a fixed series of start-up facts to the debug log, taking the version text from a
 * temporary buffer and the rest from process-wide state and system calls.
 */
#include "volume/debug_banner.h"

#include <windows.h>

#include "base/debug.h"
#include "base/display_format.h"
#include "base/utf8_buf.h"
#include "os/os_init.h"
#include "os/os_settings.h"
#include "volume/service.h"

void debug_print_banner()
{
    utf8_buf version;
    utf8_buf_init(&version);
    utf8_buf_format_version(&version);

    debug_printf("Corvenlake\n");
    debug_printf("Version %s\n", version.buf);
    debug_printf("Windows%s %d.%d\n", os_is_nt ? " NT" : "", os_version_major, os_version_minor);
    debug_printf("Processors %d\n", (int)os_processor_count);
    debug_printf("IsAdmin %d\n", (int)os_is_user_an_admin());
    debug_printf("AppData %d\n", (int)app_data);
    debug_printf("Service %d\n", service_check(1, nullptr));
    debug_printf("cmdline %S\n", GetCommandLineW());

    // The version text is read by its debug_printf above, so the buffer is released last.
    utf8_buf_kill(&version);
}
