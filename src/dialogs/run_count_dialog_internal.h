#pragma once
// Internals of the Set Run Count dialog reached by its tests.
#include <cstdint>

// The run count a typed text means: its leading decimal digits, 0 without any, and 4294967295 for
// any larger number, however many digits it has.
uint32_t _run_count_dialog_parse(const char *text);
