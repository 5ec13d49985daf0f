#pragma once
// Waiting on the journal monitors without waiting on time: the short delays the monitor tests run
// with, and the test that says a volume index has taken in all its journal holds.
#include <cstdint>
#include <string>

#include "services/config_keys.h"
#include "support/scoped_value.h"

struct db;

// Milliseconds small enough that no test waits for a delay to pass.
struct MonitorDelays {
    ScopedValue<int32_t> update{monitor_update_delay, 10};
    ScopedValue<int32_t> retry{monitor_retry_delay, 300};
};

// The db's index of `volume` ("\\?\Volume{...}") has read `journal` to its end, neither queue of its
// file system holds an update or a record, no update thread runs and no job is pending.
bool journal_applied(struct db *db, const std::string &volume, const std::string &journal);
