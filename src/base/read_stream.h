#pragma once
// Buffered front-to-back reader over any source. Past the end of the data it yields zeros;
// only a failing read callback (or a line too long to hold) raises its error flag.
#include <cstdint>

#include "base/utf8_buf.h"

// A line longer than this is dropped by read_stream_read_line (the error flag is set and the
// next line is returned), so a file without line breaks cannot grow a buffer without bound.
constexpr int32_t READ_STREAM_MAX_LINE_LENGTH = 16 << 20;
constexpr uint32_t READ_STREAM_BUFFER_SIZE = 65536;

typedef void (*read_stream_close_proc)(void *handle);
// 1 on success (done may be 0 at the end of the data), 0 on failure.
typedef int (*read_stream_read_proc)(void *handle, void *dst, uint32_t count, uint32_t *done);

struct read_stream {
    uint8_t *buffer;  // READ_STREAM_BUFFER_SIZE bytes
    uint8_t *cursor;  // next unread byte
    uint8_t *end;     // past the last buffered byte
    int32_t failed;
    int32_t past_end;  // a read, skip or peek needed bytes beyond the source's data
    void *handle;
    read_stream_close_proc close_proc;
    read_stream_read_proc read_proc;
};

read_stream *read_stream_open(void *handle, read_stream_close_proc close_proc,
                              read_stream_read_proc read_proc);
// Null when the file cannot be opened.
read_stream *read_stream_open_file(const char *path);
// The same, and the file's size; null when the file cannot be opened or sized.
read_stream *read_stream_open_file_size(const char *path, uint64_t *size);
void read_stream_close(read_stream *s);
void read_stream_read(read_stream *s, void *dst, uint32_t n);
void read_stream_skip(read_stream *s, uint64_t n);
uint32_t read_stream_read_u32(read_stream *s);
uint16_t read_stream_read_u16(read_stream *s);
uint8_t read_stream_read_byte(read_stream *s);
// The next line without its LF or CR LF; 0 when no line is left.
int read_stream_read_line(read_stream *s, utf8_buf *line);
int read_stream_get_error(const read_stream *s);
// 1 once a read, skip or peek needed bytes beyond the data (reads then give zeros and a skip
// stops at once), so a walk over counted blocks can tell the end from a block of zeros.
int read_stream_past_end(const read_stream *s);
// With nothing buffered, buffers one read of at most n bytes. Returns the end of the buffered data.
const uint8_t *read_stream_peek(read_stream *s, uint32_t n);
