// What start-up does before any module folds, compares or parses, done once per fuzz process.
#pragma once

#include "base/debug.h"
#include "base/fold.h"

inline void fuzz_start()
{
    debug_init();
    utf8_init_tables();
}
