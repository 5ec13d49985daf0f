// The main of every test executable: starts the runtime the way the program does, then runs either
// one child body (--child=<name>) or GoogleTest under the default modal watcher.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/debug.h"
#include "base/fold.h"
#include "os/os_init.h"
#include "support/harness.h"

int harness_run_child_body(const char *name, int argc, char **argv);

namespace {

// Where CTest's emulator (cmake/wine-run) wants the exit code, and then the mark of the process's
// end. Wine's server may kill the ending process before its Linux side has finished, and Wine
// itself may crash there: the loader's status then says nothing of how the program ended. Only
// what comes after the mark is Wine's; a crash before it, in an exit handler, a static destructor
// or a thread the program still runs, is the program's own.
wchar_t exit_code_file[MAX_PATH];
using shutdown_query = BOOLEAN(NTAPI *)();
shutdown_query process_ending;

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

// The main thread's fiber data is freed in the loader's shutdown of the process: after main
// returned, after every exit handler and static destructor and the C runtime's own end, and after
// the other threads were ended; only Wine's own code runs after it. (A thread that ends alone frees
// its data too, then while the process goes on.)
void NTAPI mark_process_end(void *)
{
    if (process_ending && process_ending()) {
        append_to_exit_code_file("ended\n");
    }
}

// Writes the code the test main ends with, and arms the mark of the process's end.
void write_exit_code(int code)
{
    char line[16];
    snprintf(line, sizeof line, "%d\n", code);
    append_to_exit_code_file(line);
    process_ending = reinterpret_cast<shutdown_query>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlDllShutdownInProgress")));
    DWORD index = FlsAlloc(mark_process_end);
    if (index != FLS_OUT_OF_INDEXES) {
        FlsSetValue(index, exit_code_file);
    }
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
