// Run history.
#include "db/db_internal.h"

// Placeholder until the run history exists: there is none to load.
void _db_run_history_load(struct db *) {}
