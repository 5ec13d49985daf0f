#include "base/debug.h"

#include <windows.h>
#include <shlwapi.h>

#include <atomic>
#include <cstdarg>

#include "base/debug_internal.h"
#include "base/format.h"
#include "base/mem.h"
#include "base/ui_text.h"
#include "base/wchar_buf.h"
#include "os/os_init.h"
#include "os/os_thread.h"
#include "os/os_window.h"

int32_t debug_verbose = 0;
int32_t debug_is_service = 0;
// 8 MiB: days of an ordinary run's lines, and with the previous part at most twice that on disk.
uint64_t _debug_log_max_bytes = 8u << 20;

namespace {

constexpr char _program_name[] = "Corvenlake";
constexpr wchar_t _event_source[] = L"Corvenlake";
constexpr wchar_t _log_name[] = L"Corvenlake Debug Log.txt";
constexpr wchar_t _service_log_name[] = L"Corvenlake Service Debug Log.txt";
// Where the log's previous part goes when it reaches its bound.
constexpr wchar_t _old_log_name[] = L"Corvenlake Debug Log (previous).txt";
constexpr wchar_t _old_service_log_name[] = L"Corvenlake Service Debug Log (previous).txt";
constexpr int _temp_path_room = 260;
constexpr SHORT _console_columns = 80;
constexpr SHORT _console_rows = 4096;
constexpr uint64_t _micro_per_second = 1000000;

// Re-entrant on purpose: a fatal error raised while a message is being written logs its own line
// on the same thread.
CRITICAL_SECTION _log_lock;
HANDLE _log_file = INVALID_HANDLE_VALUE;
// The open log's path and that of its previous part, and the bytes written to it since it began.
wchar_t _log_path[MAX_PATH];
wchar_t _old_log_path[MAX_PATH];
uint64_t _log_bytes = 0;
int32_t _console_shown = 0;
// Read without the lock as the fast exit of every message: while nothing is open a message costs
// one flag test.
std::atomic<int32_t> _output_enabled{0};
// Thread id of the thread on the fatal path, 0 while none is.
std::atomic<DWORD> _fatal_thread{0};

void _write_file(HANDLE file, const char *bytes, int32_t count)
{
    DWORD written;
    if (count > 0) {
        WriteFile(file, bytes, DWORD(count), &written, nullptr);
    }
}

void _write_log(const char *bytes, int32_t count)
{
    _write_file(_log_file, bytes, count);
    if (count > 0) _log_bytes += uint64_t(count);
}

// One line of the log file: the stamp, then the message; a message ending in a bare LF gets the
// CR LF of a text file, breaks inside it stay.
void _write_log_line(const char *stamp, int32_t stamp_length, const char *text, int32_t len)
{
    _write_log(stamp, stamp_length);
    if (len >= 2 && text[len - 1] == '\n' && text[len - 2] != '\r') {
        _write_log(text, len - 1);
        _write_log("\r\n", 2);
    } else {
        _write_log(text, len);
    }
}

// A log that a line would take past its bound starts anew, its previous part kept once (replacing
// the one before): a long run, or a flood of connections, cannot fill the disk. Called with the
// lock held.
void _start_new_part(const char *stamp, int32_t stamp_length)
{
    CloseHandle(_log_file);
    _log_file = INVALID_HANDLE_VALUE;
    _log_bytes = 0;
    // When the old part cannot be replaced (a reader holds it), the log still starts anew.
    MoveFileExW(_log_path, _old_log_path, MOVEFILE_REPLACE_EXISTING);
    HANDLE file = CreateFileW(_log_path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        _output_enabled = _console_shown;
        return;
    }
    _log_file = file;
    static const char note[] = "the log reached its bound and began anew; its previous part is in the file "
                               "of the same name with \"(previous)\"\n";
    _write_log_line(stamp, stamp_length, note, int32_t(sizeof(note) - 1));
}

// Writes a message to the console or the redirected standard output, line by line, each break
// (CR LF or a lone LF) written as CR LF.
void _write_console(uint32_t color, const char *text, int32_t len)
{
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (GetFileType(out) != FILE_TYPE_CHAR) {
        // Redirected to a file or a pipe: UTF-8 bytes, no colour.
        int32_t start = 0;
        for (int32_t i = 0; i <= len; i++) {
            if (i == len || text[i] == '\n') {
                int32_t end = i;
                if (i < len && end > start && text[end - 1] == '\r') {
                    end--;
                }
                _write_file(out, text + start, end - start);
                if (i < len) {
                    _write_file(out, "\r\n", 2);
                }
                start = i + 1;
            }
        }
        return;
    }

    wchar_buf w;
    utf8_buf_init(&w);
    wchar_buf_copy_utf8_counted(&w, text, len);
    int32_t start = 0;
    for (int32_t i = 0; i <= w.len; i++) {
        if (i < w.len && w.buf[i] != L'\n') {
            continue;
        }
        if (i == w.len && start == w.len) {
            break;  // nothing after the last break
        }
        int32_t end = i;
        if (i < w.len && end > start && w.buf[end - 1] == L'\r') {
            end--;
        }
        WORD saved = 7;
        bool colored = (color >> 24) != 0;
        if (colored) {
            CONSOLE_SCREEN_BUFFER_INFO info;
            if (GetConsoleScreenBufferInfo(out, &info)) {
                saved = info.wAttributes;
            }
            // Any non-zero byte of a colour channel turns that channel on, always bright.
            WORD attr = FOREGROUND_INTENSITY;
            if ((color >> 16) & 0xFF) {
                attr |= FOREGROUND_RED;
            }
            if ((color >> 8) & 0xFF) {
                attr |= FOREGROUND_GREEN;
            }
            if (color & 0xFF) {
                attr |= FOREGROUND_BLUE;
            }
            SetConsoleTextAttribute(out, WORD((saved & ~0x0F) | attr));
        }
        DWORD written;
        if (end > start) {
            WriteConsoleW(out, w.buf + start, DWORD(end - start), &written, nullptr);
        }
        if (i < w.len) {
            WriteConsoleW(out, L"\r\n", 2, &written, nullptr);
        }
        if (colored) {
            SetConsoleTextAttribute(out, saved);
        }
        start = i + 1;
    }
    utf8_buf_kill(&w);
}

void _debug_vprintf(uint32_t color, const char *format, va_list args)
{
    if (!_output_enabled.load(std::memory_order_relaxed)) {
        return;
    }
    EnterCriticalSection(&_log_lock);
    if (_log_file != INVALID_HANDLE_VALUE || _console_shown) {
        utf8_buf message;
        utf8_buf_init(&message);
        utf8_buf_vprintf(&message, format, args);
        if (_log_file != INVALID_HANDLE_VALUE) {
            SYSTEMTIME t;
            GetLocalTime(&t);
            char stamp[64];
            int32_t n = utf8_sprintf(stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d: ", t.wYear, t.wMonth, t.wDay,
                                     t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
            // The line's bytes with a CR that may be added: the file stays within its bound.
            const uint64_t line_bytes = uint64_t(n) + uint64_t(message.len) + 1;
            if (_log_bytes && _log_bytes + line_bytes > _debug_log_max_bytes) _start_new_part(stamp, n);
            if (_log_file != INVALID_HANDLE_VALUE) _write_log_line(stamp, n, message.buf, message.len);
        }
        if (_console_shown) {
            _write_console(color, message.buf, message.len);
        }
        utf8_buf_kill(&message);
    }
    LeaveCriticalSection(&_log_lock);
}

// Whether the log left by the last run may become the previous part: an empty one holds nothing
// to keep, and one that a running instance writes stays where it is (a second start that only
// hands its command line over opens the log as well, and its log then stays closed, as opening it
// fails).
bool _last_log_may_be_kept(const wchar_t *path)
{
    HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size;
    const bool keep = GetFileSizeEx(file, &size) && size.QuadPart > 0;
    CloseHandle(file);
    return keep;
}

DWORD WINAPI _debug_fatal_error_thread_proc(void *param)
{
    os_message_box(nullptr, MB_ICONHAND, ui_text(0), "%s", static_cast<const char *>(param));
    return 0;
}

}  // namespace

uint64_t _debug_counter_to_microseconds(uint64_t count, uint64_t frequency)
{
    return count / frequency * _micro_per_second + count % frequency * _micro_per_second / frequency;
}

void debug_init()
{
    InitializeCriticalSection(&_log_lock);
}

void debug_open_log(int is_service)
{
    EnterCriticalSection(&_log_lock);
    if (_log_file == INVALID_HANDLE_VALUE) {
        wchar_t temp[_temp_path_room];
        wchar_t path[MAX_PATH];
        DWORD n = GetTempPathW(_temp_path_room, temp);
        if (n > 0 && n < _temp_path_room &&
            PathCombineW(path, temp, is_service ? _service_log_name : _log_name) &&
            PathCombineW(_old_log_path, temp, is_service ? _old_service_log_name : _old_log_name)) {
            // The last run's log becomes the previous part (replacing the one before it), so that
            // its end, a shutdown or what led up to a crash, outlives this start. Each part stays
            // within the bound, the two within twice it.
            if (_last_log_may_be_kept(path)) MoveFileExW(path, _old_log_path, MOVEFILE_REPLACE_EXISTING);
            // Shared for deleting too: the file is renamed to its previous part while it is open
            // nowhere but here, and a reader may hold it meanwhile.
            HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                lstrcpynW(_log_path, path, MAX_PATH);
                _log_bytes = 0;
                _log_file = file;
                _output_enabled = 1;
            }
        }
    }
    LeaveCriticalSection(&_log_lock);
}

void debug_show_console(int show)
{
    EnterCriticalSection(&_log_lock);
    if (show && !_console_shown) {
        HANDLE previous = GetStdHandle(STD_OUTPUT_HANDLE);
        DWORD previous_type = GetFileType(previous);
        FreeConsole();
        if (!AllocConsole()) {
            os_message_box(nullptr, MB_ICONHAND, _program_name, "AllocConsole failed %d",
                           int32_t(GetLastError()));
        }
        HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
        // A redirected output keeps receiving the log.
        if (previous_type == FILE_TYPE_DISK || previous_type == FILE_TYPE_PIPE) {
            SetStdHandle(STD_OUTPUT_HANDLE, previous);
        }
        if (os_version_major >= 5) {
            SetConsoleScreenBufferSize(console, COORD{_console_columns, _console_rows});
        }
        _console_shown = 1;
        _output_enabled = 1;
    } else if (!show && _console_shown) {
        FreeConsole();
        _console_shown = 0;
        _output_enabled = _log_file != INVALID_HANDLE_VALUE;
    }
    LeaveCriticalSection(&_log_lock);
}

int debug_is_console_shown()
{
    EnterCriticalSection(&_log_lock);
    int shown = _console_shown;
    LeaveCriticalSection(&_log_lock);
    return shown;
}

void _debug_printf(const char *format, ...)
{
    if (!_output_enabled.load(std::memory_order_relaxed)) {
        return;
    }
    va_list args;
    va_start(args, format);
    _debug_vprintf(0, format, args);
    va_end(args);
}

void _debug_color_printf(uint32_t color, const char *format, ...)
{
    if (!_output_enabled.load(std::memory_order_relaxed)) {
        return;
    }
    va_list args;
    va_start(args, format);
    _debug_vprintf(color, format, args);
    va_end(args);
}

void debug_summary_flush(debug_summary *s)
{
    const uint64_t now = GetTickCount64();
    if (!s->left_out || now - s->written_tick < DEBUG_SUMMARY_MS) return;
    debug_printf("%s: %u more in the last %I64u ms\n", s->kind, s->left_out, now - s->written_tick);
    s->left_out = 0;
    s->written_tick = now;
}

void _debug_summary_printf(debug_summary *s, const char *format, ...)
{
    const uint64_t now = GetTickCount64();
    if (s->written_tick && now - s->written_tick < DEBUG_SUMMARY_MS) {
        s->left_out++;
        return;
    }
    debug_summary_flush(s);
    s->written_tick = now;
    if (!_output_enabled.load(std::memory_order_relaxed)) {
        return;
    }
    va_list args;
    va_start(args, format);
    _debug_vprintf(0, format, args);
    va_end(args);
}

void debug_close_log()
{
    EnterCriticalSection(&_log_lock);
    if (_log_file != INVALID_HANDLE_VALUE) {
        CloseHandle(_log_file);
        _log_file = INVALID_HANDLE_VALUE;
    }
    LeaveCriticalSection(&_log_lock);
    // The lock goes away now, so nothing may take it any more, console or not.
    _output_enabled = 0;
    DeleteCriticalSection(&_log_lock);
}

uint64_t debug_get_microseconds()
{
    LARGE_INTEGER frequency;
    if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0) {
        return 1;
    }
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    return _debug_counter_to_microseconds(uint64_t(count.QuadPart), uint64_t(frequency.QuadPart));
}

uint32_t debug_elapsed(uint64_t start)
{
    const uint64_t elapsed = debug_get_microseconds() - start;
    return elapsed > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(elapsed);
}

void _debug_fatal_error(const char *file, uint32_t line, const char *function, const char *format, ...)
{
    // A fatal error inside the fatal path (say, no memory left to format with) must not recurse;
    // a second thread failing meanwhile waits for the first one to end the process.
    DWORD self = GetCurrentThreadId();
    DWORD expected = 0;
    if (!_fatal_thread.compare_exchange_strong(expected, self)) {
        if (expected == self) {
            ExitProcess(1);
        }
        Sleep(INFINITE);
    }
    utf8_buf message;
    utf8_buf_init(&message);
    va_list args;
    va_start(args, format);
    utf8_buf_vprintf(&message, format, args);
    va_end(args);

    utf8_buf text;
    utf8_buf_init(&text);
    utf8_buf_printf(&text, "%s(%d): %s(): Fatal error: %s", file, int32_t(line), function, message.buf);
    debug_printf("%s\n", text.buf);

    if (debug_is_service) {
        wchar_buf w;
        utf8_buf_init(&w);
        wchar_buf_copy_utf8(&w, text.buf);
        HANDLE source = RegisterEventSourceW(nullptr, _event_source);
        if (source) {
            const wchar_t *strings[1] = {w.buf};
            ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
            DeregisterEventSource(source);
        }
    } else {
        // The box runs on a thread of its own, so that the failing thread's state (a held lock, a
        // broken message loop) cannot keep it from showing.
        HANDLE thread = os_thread_create_unpooled(_debug_fatal_error_thread_proc, text.buf, nullptr);
        if (thread) {
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        } else {
            _debug_fatal_error_thread_proc(text.buf);
        }
    }
    ExitProcess(1);
}
