// Internal functions of the debug module, for the module itself and its tests.
#pragma once

#include <cstdint>

// count / frequency in microseconds, without overflowing the product even after months of uptime:
// whole seconds and the remainder are scaled separately.
uint64_t _debug_counter_to_microseconds(uint64_t count, uint64_t frequency);

// The bytes at which the log file starts anew, keeping its previous part once (a test lowers it).
extern uint64_t _debug_log_max_bytes;
