#pragma once
// The database object and its job serialisation: creation and destruction, the loaded and busy
// states, the status texts. At most one background job works on a db at a time; every entry
// point of the database waits for it first.
#include <cstdint>

#include "base/utf8_buf.h"

struct db;
struct db_query;

// The global database: created and loaded from the database file.
struct db *db_create();
// A database over one file list, built from that list with every property indexed.
struct db *db_create_from_file_list(const char *file_list_path);
// Queries must have been destroyed first.
void db_destroy(struct db *db);

int db_is_loaded(struct db *db);
// 1 when loaded and a job is pending.
int db_is_busy(struct db *db);
int db_query_is_busy(db_query *query);
int db_query_is_loaded(db_query *query);
// Asks the query's own running job to stop and returns at once, where db_cancel_query waits for
// the job's end: a server's UI thread must not wait for a search. The job's end comes as any
// job's end does (the ready event); the query is not repaired, so its next search or sort starts
// over. 1 when a job of the query was running.
int db_cancel_query_no_wait(db_query *query);
// Process-wide read-only mode: no rebuild, no save, no monitors. Never switched off.
void db_set_read_only();
// The file-list path of the query's db, or "" for the global db.
const char *db_get_file_list_filename(db_query *query);
// The query's own status text, else the db's: 1 with the text, 0 when neither exists.
int db_get_status_text(db_query *query, utf8_buf *out);
// The text naming the folder index being rescanned: 1 with the text, 0 when there is none.
int db_get_folder_update_status(struct db *db, utf8_buf *out);
