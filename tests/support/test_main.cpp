// The main of every test executable: starts the runtime the way the program does, then runs either
// one child body (--child=<name>) or GoogleTest under the default modal watcher.
#include <gtest/gtest.h>

#include <cstdio>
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
    return result;
}
