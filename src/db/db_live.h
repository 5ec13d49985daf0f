// The dbs alive in the process. The value orders need the db of the records they compare for its
// layout, and finding it walks a record's chain up to its root, which costs as much as the rest
// of such a compare; while the process holds a single db, every record belongs to that one.
#pragma once

#include <atomic>

struct db;

// The db while it is the only one alive, else null.
extern std::atomic<struct db *> g_db_only;

// Called by the db's creation and, last, by its freeing.
void _db_live_add(struct db *db);
void _db_live_remove(struct db *db);
