// Debug log, debug console, microsecond clock and the one fatal-error path.
#pragma once

#include <cstdint>

#include "base/format_args.h"

// Console colours of debug messages, 0xAARRGGBB; alpha 0 means no colour.
constexpr uint32_t DEBUG_RED = 0xFFFF0000;      // failures and broken invariants
constexpr uint32_t DEBUG_YELLOW = 0xFFFFFF00;   // start-up and shutdown steps, progress
constexpr uint32_t DEBUG_BLUE = 0xFF0000FF;     // timings and waits
constexpr uint32_t DEBUG_GREEN = 0xFF00FF00;    // searches, scans, thread starts, message traces
constexpr uint32_t DEBUG_CYAN = 0xFF00FFFF;     // journal records, inter-process and server traffic
constexpr uint32_t DEBUG_MAGENTA = 0xFFFF00FF;  // index decisions, monitor set-up
constexpr uint32_t DEBUG_WHITE = 0xFFFFFFFF;    // clipboard and cut-state traces

// Set by whoever turns detail logging on or off; this module only holds it.
extern int32_t debug_verbose;
// Set once by the pipe service's dispatcher entry: the fatal path then reports to the event log
// instead of showing a message box.
extern int32_t debug_is_service;

// Initialises the log lock; the first thing start-up does.
void debug_init();
// Opens "Corvenlake Debug Log.txt" (or the service variant) in the temp folder, unless a log is open.
void debug_open_log(int is_service);
// Allocates (1) or frees (0) the debug console.
void debug_show_console(int show);
int debug_is_console_shown();
void _debug_printf(const char *format, ...);
template <typename... A> inline void debug_printf(const char *format, A... args)
{
    static_assert(
        format_args_ok<A...>,
        "a formatting function takes no floating-point argument: %f takes a uint32_t of microseconds");
    _debug_printf(format, args...);
}
// The colour (0xAARRGGBB) is used on the console only.
void _debug_color_printf(uint32_t color, const char *format, ...);
template <typename... A> inline void debug_color_printf(uint32_t color, const char *format, A... args)
{
    static_assert(
        format_args_ok<A...>,
        "a formatting function takes no floating-point argument: %f takes a uint32_t of microseconds");
    _debug_color_printf(color, format, args...);
}
// A kind of line that a flood may write thousands of times a second (a refused connection, one
// closed for a newcomer). The first line of a second is written and the others of that second
// are only counted; the count goes out as a line of its own ("<kind>: <n> more in the last <ms>
// ms") with the next line of the kind once the second has passed, or from debug_summary_flush,
// which the owner calls about once a second. A summary belongs to one thread.
constexpr uint64_t DEBUG_SUMMARY_MS = 1000;
struct debug_summary {
    const char *kind;       // what the count line names, such as "http connections refused"
    uint64_t written_tick;  // when a line of the kind or its count was last written (0: never)
    uint32_t left_out;      // lines of the kind left out since
};
void _debug_summary_printf(debug_summary *s, const char *format, ...);
template <typename... A> inline void debug_summary_printf(debug_summary *s, const char *format, A... args)
{
    static_assert(
        format_args_ok<A...>,
        "a formatting function takes no floating-point argument: %f takes a uint32_t of microseconds");
    _debug_summary_printf(s, format, args...);
}
// Writes the count of the lines left out once a second has passed since the last line written.
void debug_summary_flush(debug_summary *s);
// Last step of shutdown: closes the log file and deletes the log lock.
void debug_close_log();
// Microseconds of the performance counter; only differences of two readings mean anything.
uint64_t debug_get_microseconds();
// The microseconds since a reading of debug_get_microseconds, as %f takes them (at most
// UINT32_MAX, a little over 71 minutes).
uint32_t debug_elapsed(uint64_t start);

// Logs "<file>(<line>): <function>(): Fatal error: <message>", reports it (event log for the pipe
// service, else a message box) and ends the process with exit code 1.
[[noreturn]] void _debug_fatal_error(const char *file, uint32_t line, const char *function,
                                     const char *format, ...);
template <typename... A>
[[noreturn]] inline void debug_fatal_error(const char *file, uint32_t line, const char *function,
                                           const char *format, A... args)
{
    static_assert(
        format_args_ok<A...>,
        "a formatting function takes no floating-point argument: %f takes a uint32_t of microseconds");
    _debug_fatal_error(file, line, function, format, args...);
}

#define DEBUG_FATAL_ERROR(...) debug_fatal_error(__FILE__, __LINE__, __func__, __VA_ARGS__)
