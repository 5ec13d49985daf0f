// What start-up does before any module folds, compares or parses, done once per fuzz process.
#pragma once

#include "base/debug.h"
#include "base/fold.h"

inline void fuzz_start()
{
    debug_init();
    utf8_init_tables();
}

// The initialisation of a target that needs nothing beyond the start.
#define FUZZ_INITIALIZE_WITH_START_ONLY()                                                                    \
    extern "C" int LLVMFuzzerInitialize(int *, char ***)                                                     \
    {                                                                                                        \
        fuzz_start();                                                                                        \
        return 0;                                                                                            \
    }
