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
    // Where CTest's emulator wants the exit code: Wine's server may kill the ending process before
    // its Linux side has finished, and the loader's status then says nothing of how the program
    // ended. The children start without it.
    static char exit_code_file[MAX_PATH];
    if (const char *file = getenv("CORVENLAKE_EXIT_CODE_FILE")) {
        snprintf(exit_code_file, sizeof exit_code_file, "%s", file);
        SetEnvironmentVariableA("CORVENLAKE_EXIT_CODE_FILE", nullptr);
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
        if (FILE *file = fopen(exit_code_file, "w")) {
            fprintf(file, "%d\n", result);
            fclose(file);
        }
    }
    return result;
}
