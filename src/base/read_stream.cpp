/*
 * Reads a source front to back through one 64 KB buffer that a callback fills. The unread bytes
 * lie between cursor and end; reads and skips take from there and call _read_stream_refill when
 * the two meet, which overwrites the buffer, so nothing may be left unread at that point. Once the
 * source has no more to give, the buffer is filled with zeros instead, so a read still delivers
 * the full count and the caller learns of it from the flags afterwards. read_stream_read_line and
 * read_stream_peek call the source themselves instead of going through the refill. The stream owns
 * its handle from the open until read_stream_close.
 */
#include "base/read_stream.h"

#include <windows.h>

#include <cstring>

#include "base/mem.h"
#include "os/os_file.h"

// The stream takes over the handle: read_stream_close passes it to close_proc. Both callbacks are
// called without a null check, so both must be given.
read_stream *read_stream_open(void *handle, read_stream_close_proc close_proc,
                              read_stream_read_proc read_proc)
{
    read_stream *s = (read_stream *)mem_alloc(sizeof(read_stream));
    s->buffer = (uint8_t *)mem_alloc(READ_STREAM_BUFFER_SIZE);
    // Cursor equal to end means an empty buffer. Opening therefore asks nothing of the source; the
    // first read, skip, line or peek does.
    s->cursor = s->buffer;
    s->end = s->buffer;
    s->failed = 0;
    s->past_end = 0;
    s->handle = handle;
    s->close_proc = close_proc;
    s->read_proc = read_proc;
    return s;
}

namespace {

// Adapts ReadFile to the callback's contract. At the end of a file ReadFile succeeds with 0 bytes,
// so the end arrives as 1 with done 0 and stays distinct from a failure, which returns 0.
int _read_stream_file_read(void *handle, void *dst, uint32_t count, uint32_t *done)
{
    DWORD got = 0;
    int ok = ReadFile((HANDLE)handle, dst, count, &got, nullptr) ? 1 : 0;
    *done = ok ? got : 0;
    return ok;
}

void _read_stream_file_close(void *handle)
{
    CloseHandle((HANDLE)handle);
}

}  // namespace

read_stream *read_stream_open_file(const char *path)
{
    HANDLE h = os_file_open_read(path, 1);
    // A failed open is INVALID_HANDLE_VALUE, which is not null. It is turned into null here,
    // before a stream is allocated, so there is nothing to free.
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return read_stream_open(h, _read_stream_file_close, _read_stream_file_read);
}

// The size goes to the caller only. The stream keeps no length and finds the end of the data by
// reading up to it.
read_stream *read_stream_open_file_size(const char *path, uint64_t *size)
{
    HANDLE h = os_file_open_read(path, 1);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    if (!os_file_get_size(h, size)) {
        // No stream owns the handle yet, so read_stream_close cannot release it and it has to be
        // closed here.
        CloseHandle(h);
        return nullptr;
    }
    return read_stream_open(h, _read_stream_file_close, _read_stream_file_read);
}

// The stream must not be null and is gone afterwards, along with any pointer into its buffer, such
// as one from read_stream_peek.
void read_stream_close(read_stream *s)
{
    // The handle and the buffer pointer are both fields of the record, so the record itself is
    // freed last.
    s->close_proc(s->handle);
    mem_free(s->buffer);
    mem_free(s);
}

namespace {

// Makes the buffer look like a full read of 65536 zero bytes, so the copy loops of the callers
// need no special case for the end. When these are used up, the next refill ends here again unless
// the source has new data to give.
void _read_stream_zeros(read_stream *s)
{
    s->past_end = 1;
    // The buffer still holds bytes of the last real read, so all of it is cleared before end is
    // moved to cover it.
    mem_set(s->buffer, 0, READ_STREAM_BUFFER_SIZE);
    s->cursor = s->buffer;
    s->end = s->buffer + READ_STREAM_BUFFER_SIZE;
}

// Past the end of the data (or after a failure) the stream reads as zeros.
void _read_stream_refill(read_stream *s)
{
    // After a failure the source is not asked again; each later refill gives zeros at once.
    if (s->failed) {
        _read_stream_zeros(s);
        return;
    }
    uint32_t done = 0;
    int ok = s->read_proc(s->handle, s->buffer, READ_STREAM_BUFFER_SIZE, &done);
    // A short read is as good as a full one: if the callback gives 10 bytes, end is set 10 bytes
    // after the start and the next refill asks again. Success with 0 bytes is the end of the data
    // and falls through to the zeros below.
    if (ok && done > 0) {
        s->cursor = s->buffer;
        s->end = s->buffer + done;
        return;
    }
    // Only a failure raises this flag. A plain end of the data leaves it at 0 and shows in
    // past_end alone.
    if (!ok) s->failed = 1;
    _read_stream_zeros(s);
}

}  // namespace

// Copies in pieces of whatever is buffered. With 4 bytes left and n = 10, the first round copies
// 4, the second refills and copies the other 6. The output always gets n bytes, the missing ones
// as zeros; n = 0 touches neither the buffer nor the source.
void read_stream_read(read_stream *s, void *dst, uint32_t n)
{
    uint8_t *out = (uint8_t *)dst;
    while (n) {
        // A refill leaves at least one byte between cursor and end, even past the end of the data,
        // so each round makes progress and the loop ends.
        if (s->cursor == s->end) _read_stream_refill(s);
        uint32_t have = (uint32_t)(s->end - s->cursor);
        uint32_t piece = n < have ? n : have;
        mem_copy(out, s->cursor, piece);
        s->cursor += piece;
        out += piece;
        n -= piece;
    }
}

// Goes forward by reading and discarding, not by seeking, so it works on any source but costs as
// much as reading the bytes. With an empty buffer and full reads, a skip of 100000 drops 65536
// bytes and then 34464.
void read_stream_skip(read_stream *s, uint64_t n)
{
    while (n) {
        if (s->cursor == s->end) {
            _read_stream_refill(s);
            // Without this return, a huge count taken from damaged data would be worked off in
            // blocks of zeros. The cursor then stands at the start of a zero buffer, so the reads
            // that follow give zeros.
            if (s->past_end) return;
        }
        uint64_t have = (uint64_t)(s->end - s->cursor);
        uint64_t piece = n < have ? n : have;
        s->cursor += piece;
        n -= piece;
    }
}

// Takes a value straight from the buffer when all its bytes are there and leaves the rest to
// read_stream_read, which can cross a refill. A 4-byte value with 3 bytes buffered gets those 3,
// then 1 from the next refill; if the data ended there, that last byte is 0 and past_end is set.
template <typename T> static inline T _read_stream_value(read_stream *s)
{
    T v;
    // The pointer difference is signed, so sizeof is cast to a signed type to keep both sides of
    // the comparison alike.
    if (s->end - s->cursor >= (intptr_t)sizeof(T)) {
        // The cursor can stand at any address, so the value is copied out and not read through a
        // cast pointer, which would need alignment.
        mem_copy(&v, s->cursor, sizeof(T));
        s->cursor += sizeof(T);
    } else {
        read_stream_read(s, &v, sizeof(T));
    }
    return v;
}

// The bytes are taken in the order they are stored, which on Windows means lowest first: 01 00 00
// 00 reads as 1.
uint32_t read_stream_read_u32(read_stream *s)
{
    return _read_stream_value<uint32_t>(s);
}
uint16_t read_stream_read_u16(read_stream *s)
{
    return _read_stream_value<uint16_t>(s);
}
// A single byte cannot straddle two buffers, so the slower path is taken only when the buffer is
// empty.
uint8_t read_stream_read_byte(read_stream *s)
{
    return _read_stream_value<uint8_t>(s);
}

namespace {

// Appends to the line unless that would pass the limit. A line that would is dropped: it is
// emptied, the failed flag tells the caller, and the rest of it is skipped up to its LF.
void _read_stream_line_append(read_stream *s, utf8_buf *line, int pending_cr, const uint8_t *bytes, int64_t n,
                              int *dropping)
{
    // Once a line is being dropped, its later pieces are ignored until read_stream_read_line meets
    // its LF and clears the flag.
    if (*dropping) return;
    // Counts the held CR and one byte more than the text, so the longest line kept is 16777215
    // bytes, one less than READ_STREAM_MAX_LINE_LENGTH. The sum is made in 64 bits because n is,
    // and it is checked before anything is appended.
    if (line->len + pending_cr + n + 1 > READ_STREAM_MAX_LINE_LENGTH) {
        *dropping = 1;
        // The flag stays set for the life of the stream. The line read carries on regardless, but
        // _read_stream_refill and read_stream_peek give zeros from then on once the buffer is
        // empty.
        s->failed = 1;
        utf8_buf_empty(line);
        return;
    }
    // The held CR came before these bytes in the source, so it has to go in first.
    if (pending_cr) utf8_buf_cat_char(line, '\r');
    // The cast loses nothing: the check above has already kept n below the line limit.
    utf8_buf_cat_counted(line, (const char *)bytes, (int32_t)n);
}

}  // namespace

// Gathers a line from as many buffers as it spans and stops at the LF. A CR at the end of a buffer
// is held back in pending_cr until the next byte shows whether it belongs to a line end. With
// buffers "ab\r" and "\ncd", the first pass appends "ab" and holds the CR, the second finds the LF
// at once and returns "ab". With "ab\r" and "c\n" the result is "ab\rc".
int read_stream_read_line(read_stream *s, utf8_buf *line)
{
    // The caller's buffer is reused from line to line, and the old text goes even when no line is
    // left.
    utf8_buf_empty(line);
    int dropping = 0;
    // A CR that ended the previous data: part of the line unless the next data starts with LF.
    int pending_cr = 0;
    for (;;) {
        uint8_t *p = s->cursor;
        // An empty buffer is not searched; it goes straight to the read below.
        uint8_t *lf = p == s->end ? nullptr : (uint8_t *)memchr(p, '\n', (size_t)(s->end - p));
        if (lf) {
            // The cursor moves past the LF before the line is handed out, so the next call starts
            // on the following line whether this one is kept or dropped.
            s->cursor = lf + 1;
            int64_t n = lf - p;
            // The n > 0 test keeps lf[-1] inside the unread bytes. With n = 0, the byte before the
            // LF was already consumed, and a CR there is the held one.
            int cr = n > 0 && lf[-1] == '\r';
            // A held CR counts as text only when something stands between it and the LF. With n =
            // 0 it was the first half of a CR LF split over two buffers and is left out.
            _read_stream_line_append(s, line, pending_cr && n > 0, p, n - cr, &dropping);
            // An empty line also returns 1, with nothing in the buffer, so a blank line is not
            // mistaken for the end.
            if (!dropping) return 1;
            // The dropped line ends here; go on with the next one.
            dropping = 0;
            // A CR held from the dropped line must not turn up at the start of the next one. The
            // text itself was already emptied when the drop began.
            pending_cr = 0;
            continue;
        }
        // No LF in what is buffered: all of it belongs to this line and is taken before the buffer
        // is overwritten below.
        if (p != s->end) {
            int64_t n = s->end - p;
            // Safe to look at because there is at least one unread byte here.
            int cr = s->end[-1] == '\r';
            // An earlier held CR is now known to be text, since this piece does not start with LF,
            // so it is appended along with the piece. The piece's own last CR is kept back in its
            // turn.
            _read_stream_line_append(s, line, pending_cr, p, n - cr, &dropping);
            pending_cr = cr && !dropping;
        }
        // The line read asks the source itself, so neither the zeros of the other reads nor an
        // earlier dropped line get in the way of the lines after it.
        uint32_t done = 0;
        int ok = s->read_proc(s->handle, s->buffer, READ_STREAM_BUFFER_SIZE, &done);
        if (!ok || done == 0) {
            // Leaves the buffer empty, so the next call of any kind asks the source again and does
            // not see old bytes.
            s->cursor = s->end = s->buffer;
            // A CR at the very end of the data has no LF after it, so it is text: a last line
            // "ab\r" keeps its CR. The count is 0, so nothing is read through p.
            if (pending_cr) _read_stream_line_append(s, line, 1, p, 0, &dropping);
            // A last line without an LF is still returned if it has text. Data ending in LF gives
            // no extra empty line: "a\n" yields "a" and then 0. A last line that was dropped gives
            // 0 too.
            return !dropping && line->len > 0;
        }
        s->cursor = s->buffer;
        s->end = s->buffer + done;
    }
}

// Nothing here clears the flag, so it can be checked once after a whole run of reads.
int read_stream_get_error(const read_stream *s)
{
    return s->failed;
}

// Reading up to the last byte does not set this; needing one more does. On 8 bytes of data, two
// read_stream_read_u32 calls leave it at 0 and a third sets it. It stays set, and
// read_stream_read_line does not touch it.
int read_stream_past_end(const read_stream *s)
{
    return s->past_end;
}

// Does not consume: the caller looks at the bytes from the stream's cursor up to the returned end,
// and the next read gets them again. Fewer than n bytes may be there, because a non-empty buffer
// is returned as it is and a read may come up short. n must be at least 1, since a read of 0 bytes
// would pass for the end of the data.
const uint8_t *read_stream_peek(read_stream *s, uint32_t n)
{
    if (s->cursor != s->end) return s->end;
    // The source is not asked again after a failure; as with the other reads, the caller sees
    // zeros.
    if (s->failed) {
        _read_stream_zeros(s);
        return s->end;
    }
    // The callback writes straight into the buffer, so a larger count would run over its end.
    if (n > READ_STREAM_BUFFER_SIZE) n = READ_STREAM_BUFFER_SIZE;
    uint32_t done = 0;
    int ok = s->read_proc(s->handle, s->buffer, n, &done);
    s->cursor = s->buffer;
    // On failure the count is not used and the buffer is left empty.
    s->end = s->buffer + (ok ? done : 0);
    if (!ok) s->failed = 1;
    // Unlike a refill, the first peek beyond the data supplies no zeros: the returned end equals
    // the cursor, so the caller can see that nothing is there.
    if (s->end == s->buffer) s->past_end = 1;
    return s->end;
}
