// What the fuzzed sources take from the program's runtime beyond their own modules: the debug log
// (quiet unless CORVENLAKE_FUZZ_LOG is set; the fatal path aborts, so the fuzzer reports it as a
// crash with its stack) and the system facts that start-up would have filled in.
#include <windows.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/debug.h"
#include "base/format.h"
#include "base/utf8_buf.h"
#include "os/os_init.h"
#include "os/os_settings.h"
#include "os/os_thread.h"

int32_t debug_verbose = 0;
int32_t debug_is_service = 0;

int32_t os_version_major = 10;
int32_t os_version_minor = 0;
uint8_t os_is_nt = 1;
uint32_t os_processor_count = 1;
int32_t os_dpi_x = 96;
int32_t os_dpi_y = 96;
HINSTANCE os_instance = nullptr;

namespace {

bool log_wanted()
{
    static const bool wanted = getenv("CORVENLAKE_FUZZ_LOG") != nullptr;
    return wanted;
}

}

void debug_init() {}
void debug_open_log(int) {}
void debug_show_console(int) {}
int debug_is_console_shown()
{
    return 0;
}
void debug_close_log() {}

// The program's own formatter reads the program's conversions (%T, %I64u ...), which the C
// library's does not.
static void log_line(const char *format, va_list args)
{
    utf8_buf line;
    utf8_buf_init(&line);
    utf8_buf_vprintf(&line, format, args);
    fputs(line.buf ? line.buf : "", stderr);
    utf8_buf_kill(&line);
}

void _debug_printf(const char *format, ...)
{
    if (!log_wanted()) return;
    va_list args;
    va_start(args, format);
    log_line(format, args);
    va_end(args);
}

void _debug_color_printf(uint32_t, const char *format, ...)
{
    if (!log_wanted()) return;
    va_list args;
    va_start(args, format);
    log_line(format, args);
    va_end(args);
}

uint64_t debug_get_microseconds()
{
    using namespace std::chrono;
    return uint64_t(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

uint32_t debug_elapsed(uint64_t start)
{
    uint64_t elapsed = debug_get_microseconds() - start;
    return elapsed > UINT32_MAX ? UINT32_MAX : uint32_t(elapsed);
}

void _debug_fatal_error(const char *file, uint32_t line, const char *function, const char *format, ...)
{
    fprintf(stderr, "%s(%u): %s(): Fatal error: ", file, line, function);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
    abort();
}

// ---------------------------------------------------------------------------------------------
// The runtime's worker threads over std::thread (the setting that bounds them is the program's own,
// in os_settings.cpp).

struct os_thread {
    std::thread thread;
};

os_thread *os_thread_create(os_thread_job job, void *param)
{
    return new os_thread{std::thread(job, param)};
}

void os_thread_join(os_thread *thread, DWORD)
{
    thread->thread.join();
    delete thread;
}

// The optional entry points the fuzzed sources test before calling: the fuzz machine has none.
BOOL(WINAPI *os_TzSpecificLocalTimeToSystemTime)
(const TIME_ZONE_INFORMATION *zone, const SYSTEMTIME *local_time, LPSYSTEMTIME utc) = nullptr;
LANGID(WINAPI *os_GetUserDefaultUILanguage)() = nullptr;
