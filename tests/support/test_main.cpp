// The main of every test executable: starts the runtime the way the program does, then runs either
// one child body (--child=<name>) or GoogleTest under the default modal watcher.
#include <gtest/gtest.h>

#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/debug.h"
#include "base/fold.h"
#include "os/os_init.h"
#include "support/harness.h"

int harness_run_child_body(const char *name, int argc, char **argv);

namespace {

// Where CTest's emulator (cmake/wine-run) wants the exit code, the mark of the process's end and a
// line for each crash. Wine's server may kill the ending process before its Linux side has
// finished, and Wine itself may crash there: the loader's status then says nothing of how the
// program ended. Only what comes after the mark is Wine's; a crash before it, in an exit handler, a
// static destructor, a thread the program still runs or a DLL's detach, is the program's own.
wchar_t exit_code_file[MAX_PATH];
std::atomic<bool> code_written{false};
// Held while a crash is written and the process ended, and while the code is written: a main thread
// that reaches its code while a thread's crash is being written waits for the crash's end of the
// process instead of ending with 0 over it.
CRITICAL_SECTION record_lock;

void append_to_exit_code_file(const char *line)
{
    HANDLE file = CreateFileW(exit_code_file, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(strlen(line)), &written, nullptr);
    CloseHandle(file);
}

// Writes `value` in hex, at least `digits` wide, at `at`; returns the end. Without the C runtime's
// formatting, whose state may be gone when a crash comes in the loader's shutdown.
char *put_hex(char *at, uint64_t value, int digits)
{
    while (digits < 16 && (value >> (digits * 4)) != 0) {
        ++digits;
    }
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        *at++ = "0123456789abcdef"[(value >> shift) & 15];
    }
    return at;
}

// A crash of the test program's own process, in any thread: its line (the code, the thread, the
// address), then the process ends at once with the exception's code. Without this, Wine starts its
// debugger, which attaches late or not at all while the process goes on, and a passing case could
// end with 0 over a crashed thread, or hang.
[[noreturn]] void record_crash(const EXCEPTION_RECORD *exception)
{
    EnterCriticalSection(&record_lock);
    char line[96] = "crashed ";
    char *at = put_hex(line + strlen(line), exception->ExceptionCode, 8);
    memcpy(at, " in thread ", 11);
    at = put_hex(at + 11, GetCurrentThreadId(), 4);
    memcpy(at, " at ", 4);
    at = put_hex(at + 4, reinterpret_cast<uintptr_t>(exception->ExceptionAddress), 16);
    memcpy(at, "\n", 2);
    append_to_exit_code_file(line);
    TerminateProcess(GetCurrentProcess(), exception->ExceptionCode);
    for (;;) {
        Sleep(INFINITE);
    }
}

// Installed for the test run itself: an exception that nothing in its thread handled. The children
// the cases start are not covered (they get no file): a child's crash is its parent case's to
// check.
LONG WINAPI unhandled_exception(EXCEPTION_POINTERS *pointers)
{
    record_crash(pointers->ExceptionRecord);
}

// Installed once the code is written: any fault from then on, also one that something would handle.
// Wine's loader swallows a fault in a DLL's detach, and nothing of the program is meant to fault
// while it ends. Codes of lower severity (a debug string, a C++ exception) pass.
LONG WINAPI fault_at_the_end(EXCEPTION_POINTERS *pointers)
{
    if ((pointers->ExceptionRecord->ExceptionCode & 0xC0000000u) == 0xC0000000u) {
        record_crash(pointers->ExceptionRecord);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

// The modules loaded when the test main started: the C runtime, Wine's DLLs the program imports.
// Wine's loader detaches the DLLs at the process's end in the reverse order of their start, so the
// first of these to be detached comes after every DLL loaded later has been.
constexpr int MAX_FIRST_MODULES = 256;
HMODULE first_modules[MAX_FIRST_MODULES];
int first_module_count;

bool is_first_module(const void *base)
{
    for (int i = 0; i < first_module_count; ++i) {
        if (first_modules[i] == base) {
            return true;
        }
    }
    return false;
}

using shutdown_query = BOOLEAN(NTAPI *)();
shutdown_query process_ending;

// What the loader tells of a DLL it loaded or detached: the fields every kind of note shares.
struct dll_note {
    ULONG flags;
    const void *full_name;
    const void *base_name;
    void *base;
    ULONG size;
};
constexpr ULONG DLL_NOTE_UNLOADED = 2;

// The mark of the process's end, in the loader's shutdown right after the detach of the first of
// the modules that were there when the test main started: after main returned, after every exit
// handler and static destructor and the C runtime's own end, after the other threads were ended,
// after the main thread's fiber-local clean-up (which Wine runs before any DLL's detach, also for
// slots taken late), and after the detach of every DLL loaded later (an in-process COM server, a
// LoadLibrary of a case). Only the detach of Wine's own DLLs and Wine's own code run after it.
void CALLBACK mark_process_end(ULONG reason, const dll_note *note, void *)
{
    static bool marked = false;
    if (reason == DLL_NOTE_UNLOADED && !marked && code_written && process_ending && process_ending() &&
        is_first_module(note->base)) {
        marked = true;
        append_to_exit_code_file("ended\n");
    }
}

// Notes the modules there now and asks the loader to tell of each detach.
void watch_for_process_end()
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    process_ending = reinterpret_cast<shutdown_query>(
        reinterpret_cast<void *>(GetProcAddress(ntdll, "RtlDllShutdownInProgress")));
    using register_note =
        LONG(NTAPI *)(ULONG, void(CALLBACK *)(ULONG, const dll_note *, void *), void *, void **);
    auto register_dll_note = reinterpret_cast<register_note>(
        reinterpret_cast<void *>(GetProcAddress(ntdll, "LdrRegisterDllNotification")));
    DWORD bytes = 0;
    if (K32EnumProcessModules(GetCurrentProcess(), first_modules, sizeof first_modules, &bytes)) {
        first_module_count = static_cast<int>(std::min<DWORD>(bytes, sizeof first_modules) / sizeof(HMODULE));
    }
    void *cookie = nullptr;
    if (register_dll_note) {
        register_dll_note(0, mark_process_end, nullptr, &cookie);
    }
}

// Writes the code the test main ends with; from then on any fault is recorded, and the mark of the
// process's end follows.
void write_exit_code(int code)
{
    AddVectoredExceptionHandler(1, fault_at_the_end);
    char line[16];
    snprintf(line, sizeof line, "%d\n", code);
    EnterCriticalSection(&record_lock);
    append_to_exit_code_file(line);
    code_written = true;
    LeaveCriticalSection(&record_lock);
}

}  // namespace

int main(int argc, char **argv)
{
    // Unbuffered, so a process that dies shows how far it got instead of nothing at all.
    setvbuf(stdout, nullptr, _IONBF, 0);
    // CTest's emulator turns Wine's error messages on for this process only: the children it
    // starts, whose output tests compare, run as the caller asked.
    if (const char *child_debug = getenv("CORVENLAKE_CHILD_WINEDEBUG")) {
        SetEnvironmentVariableA("WINEDEBUG", child_debug);
        SetEnvironmentVariableA("CORVENLAKE_CHILD_WINEDEBUG", nullptr);
    }
    // The children start without the emulator's file: they are no test main of its.
    DWORD length = GetEnvironmentVariableW(L"CORVENLAKE_EXIT_CODE_FILE", exit_code_file, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        exit_code_file[0] = 0;
    }
    SetEnvironmentVariableW(L"CORVENLAKE_EXIT_CODE_FILE", nullptr);
    if (exit_code_file[0]) {
        InitializeCriticalSection(&record_lock);
        SetUnhandledExceptionFilter(unhandled_exception);
        watch_for_process_end();
    }
    debug_init();
    os_init();
    utf8_init_tables();

    static const char child_option[] = "--child=";
    if (argc > 1 && strncmp(argv[1], child_option, sizeof(child_option) - 1) == 0) {
        return harness_run_child_body(argv[1] + sizeof(child_option) - 1, argc - 2, argv + 2);
    }

    testing::InitGoogleTest(&argc, argv);
    default_watcher_start();
    int result = RUN_ALL_TESTS();
    default_watcher_stop();
    if (exit_code_file[0]) {
        write_exit_code(result);
    }
    return result;
}
