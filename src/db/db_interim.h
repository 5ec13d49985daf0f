#pragma once
// A record of the calls that reach the functions of the query engine, the volume layer and the
// index builder which are still interim versions (they only note the call), so that tests can
// see which calls the database made and in which order. Each interim function says so where it
// is defined; their own modules replace them and this record goes with the last of them.
#include <cstdint>

#include "base/utf8_buf.h"

// Appends one formatted line ("name arguments...\n") to the record, and to the debug log behind
// "interim ", so that a running instance's calls show in its log; any thread.
void db_interim_log(const char *format, ...);
// Moves the record into out and empties it.
void db_interim_log_take(utf8_buf *out);
// The answer a test preset for the interim function of that name; 0 (or null) when none was set.
intptr_t db_interim_answer(const char *name);
// Presets (value non-zero) or clears (0) the answer of the interim function of that name.
void db_interim_set_answer(const char *name, intptr_t value);
