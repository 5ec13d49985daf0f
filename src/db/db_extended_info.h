#pragma once
// The extended-information job: reads size, dates and attributes of every selected item, and the
// type names of their extensions, into the query's file-information caches.
#include <cstdint>

struct db_query;

// Starts the job (kind 2) for the query's selection with the wanted bits (0x1 size, 0x2 date
// created, 0x4 date modified, 0x8 date accessed, 0x10 attributes, 0x40 type name); x and y centre
// the DB wait's cancel box. Nothing while the database is not loaded.
void db_read_extended_info_on_selection(db_query *query, uint32_t wanted, int32_t x, int32_t y);
// The job's procedure (argument: its heap record, which it frees).
void _db_read_extended_info_thread_proc(void *job);
