#pragma once
// Sequential stream of the database file, raw or bzip2, with the file's primitive encodings:
// little-endian integers, the length (one byte below 255, else 255 and a 32-bit value) and the
// length-prefixed string. A failed stream stays failed: reads give zeros, writes are dropped,
// and the close reports the outcome once.
#include <cstdint>

#include "base/utf8_buf.h"

// Longest string the stream accepts from a file. Names, paths and patterns stay far below it
// (a Windows path is under 98,304 UTF-8 bytes); anything longer is a corrupt length.
constexpr uint32_t DB_STREAM_MAX_STRING_LENGTH = 16u << 20;

// The length byte that announces a 32-bit length.
constexpr uint8_t DB_STREAM_LONG_LENGTH = 255;

struct db_stream;

// The stream's window into its 64 KB buffer: while reading, the bytes ready to be read; while
// writing, the room left to write into. A reader or writer of millions of small values takes
// each value that fits the window straight from it (or puts it straight into it) and moves cur
// past it, and goes through the calls below only for a value that does not fit, which refill
// or drain the window. A failed stream's window is empty, so its values all take the calls.
struct db_stream_window {
    uint8_t *cur;
    uint8_t *end;
};

// Open for reading or create for writing; null when the file cannot be had.
db_stream *db_stream_open_compressed(const char *path);
db_stream *db_stream_open_raw(const char *path);
db_stream *db_stream_create_compressed(const char *path);
db_stream *db_stream_create_raw(const char *path);

// n bytes; the whole destination is zeros when the read fails.
void db_stream_read(db_stream *s, void *dst, uint32_t n);
uint8_t db_stream_read_byte(db_stream *s);
uint32_t db_stream_read_u32(db_stream *s);
uint64_t db_stream_read_u64(db_stream *s);
uint32_t db_stream_read_length(db_stream *s);
// A length-prefixed string into the buffer; a corrupt length fails the stream and empties it.
void db_stream_read_string(db_stream *s, utf8_buf *buf);
// A length-prefixed string as a new heap string (never null).
char *db_stream_read_alloc_string(db_stream *s);

void db_stream_write(db_stream *s, const void *bytes, uint32_t n);
void db_stream_write_byte(db_stream *s, uint8_t value);
void db_stream_write_u32(db_stream *s, uint32_t value);
void db_stream_write_u64(db_stream *s, uint64_t value);
void db_stream_write_length(db_stream *s, uint32_t value);
void db_stream_write_string(db_stream *s, const char *text);

// A reader that found the data inconsistent stops the rest of the load this way.
void db_stream_set_failed(db_stream *s);
// 1 once a read or a write has failed: a reader's loops stop there.
int db_stream_failed(const db_stream *s);
// The file under the stream (its HANDLE), for the reader that bounds counts by the file's size.
void *db_stream_get_file(const db_stream *s);
// The window, valid as long as the stream.
db_stream_window *db_stream_get_window(db_stream *s);
// 1 when no read failed / when every write succeeded.
int db_stream_close_read(db_stream *s);
int db_stream_close_write(db_stream *s);
