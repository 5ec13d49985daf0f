#pragma once
// The database file: loading it into a new db on a job thread, and saving a db into it.

#include <cstdint>

#include "base/utf8_buf.h"

struct db;

// Starts the load job of a new db; with the "no-db" option a rebuild instead.
void db_load(struct db *db);
// What a save that failed leaves behind, for whoever tells the user.
struct db_save_failure {
    utf8_buf path;   // the database file that could not be written
    uint32_t error;  // the system's error number
};

// Writes the db into its file (through a temporary file, unless the "db" option names it). A db
// that was never built is not written; with rebuild_if_not_built it is rebuilt instead. 0 when the
// file could not be written (failure, when given, then says why; its path must be initialised),
// else 1: written, or skipped on purpose.
int db_save(struct db *db, int rebuild_if_not_built, db_save_failure *failure = nullptr);
