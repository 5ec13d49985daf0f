#pragma once
// The database file: loading it into a new db on a job thread, and saving a db into it.

struct db;

// Starts the load job of a new db; with the "no-db" option a rebuild instead.
void db_load(struct db *db);
// Writes the db into its file (through a temporary file, unless the "db" option names it). A db
// that was never built is not written; with rebuild_if_not_built it is rebuilt instead.
void db_save(struct db *db, int rebuild_if_not_built);
