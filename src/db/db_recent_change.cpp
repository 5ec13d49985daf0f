// Recent changes.
#include "db/db_internal.h"

// Placeholder until recent changes exist: there are none to load.
void _db_recent_change_load(struct db *) {}
