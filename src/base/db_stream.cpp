#include "base/db_stream.h"

#include <windows.h>

#include <bzlib.h>

#include "base/debug.h"
#include "base/mem.h"
#include "os/os_file.h"
#include "os/os_init.h"

namespace {

// I/O goes to and from the file in blocks of this size.
constexpr uint32_t _DB_STREAM_BLOCK = 65536;
// bzip2: 900 KB blocks, quiet, the library's default work factor.
constexpr int _DB_STREAM_BZ_BLOCK_SIZE = 9;
constexpr int _DB_STREAM_BZ_WORK_FACTOR = 30;

}  // namespace

// Reads and writes go through a window of plain bytes: in the raw form that is the file block
// itself; in the compressed form a second block of decompressed bytes (or bytes still to be
// compressed), so that bzip2 runs over whole blocks instead of once per value.
struct db_stream {
    db_stream_window window;  // bytes ready to read, or room to write into
    HANDLE file;
    bz_stream bz;          // the compressed form's codec; bz.opaque holds the file block
    int32_t failed;        // sticky
    uint32_t raw;          // 1 raw, 0 bzip2
    uint8_t *block;        // the file-side block
    uint8_t *plain;        // the compressed form's plain block (null when raw)
    int32_t writing;       // created for writing: the codec is the compressor
    int32_t codec_active;  // the compressor or decompressor is started and not yet ended
    int32_t stream_end;    // the decompressor reached the end of the bzip2 stream
};

namespace {

void _db_stream_end_codec(db_stream *s)
{
    if (!s->codec_active) return;
    if (s->writing)
        BZ2_bzCompressEnd(&s->bz);
    else
        BZ2_bzDecompressEnd(&s->bz);
    s->codec_active = 0;
}

void _db_stream_fail(db_stream *s)
{
    _db_stream_end_codec(s);
    s->failed = 1;
    s->window.cur = s->window.end;
}

db_stream *_db_stream_new(HANDLE file, int raw)
{
    db_stream *s = (db_stream *)mem_alloc(sizeof(db_stream));
    mem_set(s, 0, sizeof(db_stream));
    s->file = file;
    s->raw = raw ? 1 : 0;
    s->block = (uint8_t *)mem_alloc(_DB_STREAM_BLOCK);
    if (!raw) s->plain = (uint8_t *)mem_alloc(_DB_STREAM_BLOCK);
    s->bz.bzalloc = os_bz_alloc;
    s->bz.bzfree = mem_free_callback;
    s->bz.opaque = s->block;
    return s;
}

db_stream *_db_stream_open(const char *path, int raw)
{
    HANDLE h = os_file_open_read(path, 1);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    db_stream *s = _db_stream_new(h, raw);
    s->window.cur = s->window.end = raw ? s->block : s->plain;
    if (!raw) {
        if (BZ2_bzDecompressInit(&s->bz, 0, 0) == BZ_OK)
            s->codec_active = 1;
        else
            _db_stream_fail(s);
    }
    return s;
}

db_stream *_db_stream_create(const char *path, int raw)
{
    HANDLE h = os_create_file(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, 0);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    db_stream *s = _db_stream_new(h, raw);
    s->writing = 1;
    if (raw) {
        s->window.cur = s->block;
        s->window.end = s->block + _DB_STREAM_BLOCK;
    } else {
        s->window.cur = s->plain;
        s->window.end = s->plain + _DB_STREAM_BLOCK;
        s->bz.next_out = (char *)s->block;
        s->bz.avail_out = _DB_STREAM_BLOCK;
        if (BZ2_bzCompressInit(&s->bz, _DB_STREAM_BZ_BLOCK_SIZE, 0, _DB_STREAM_BZ_WORK_FACTOR) == BZ_OK)
            s->codec_active = 1;
        else
            _db_stream_fail(s);
    }
    return s;
}

}  // namespace

db_stream *db_stream_open_compressed(const char *path)
{
    return _db_stream_open(path, 0);
}
db_stream *db_stream_open_raw(const char *path)
{
    return _db_stream_open(path, 1);
}
db_stream *db_stream_create_compressed(const char *path)
{
    return _db_stream_create(path, 0);
}
db_stream *db_stream_create_raw(const char *path)
{
    return _db_stream_create(path, 1);
}

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

// The next block of the file; 0 (logged) on a read error or at the end of the file.
uint32_t _db_stream_read_block(db_stream *s)
{
    DWORD got = 0;
    SetLastError(NO_ERROR);
    if (!ReadFile(s->file, s->block, _DB_STREAM_BLOCK, &got, nullptr) || got == 0) {
        debug_printf("ReadFile(): %d: Failed to read.\n", (int)GetLastError());
        return 0;
    }
    return got;
}

// Puts new plain bytes into the window; 0 after failing the stream.
int _db_stream_refill(db_stream *s)
{
    if (s->raw) {
        uint32_t got = _db_stream_read_block(s);
        if (!got) {
            _db_stream_fail(s);
            return 0;
        }
        s->window.cur = s->block;
        s->window.end = s->block + got;
        return 1;
    }
    if (s->stream_end) {
        debug_printf("BZ2_bzDecompress(): %d: Unexpected EOF in decompression stream.\n", BZ_STREAM_END);
        _db_stream_fail(s);
        return 0;
    }
    s->bz.next_out = (char *)s->plain;
    s->bz.avail_out = _DB_STREAM_BLOCK;
    for (;;) {
        int r = BZ2_bzDecompress(&s->bz);
        if (r != BZ_OK && r != BZ_STREAM_END) {
            debug_printf("BZ2_bzDecompress(): %d: Failed to decompress.\n", r);
            _db_stream_fail(s);
            return 0;
        }
        uint32_t produced = _DB_STREAM_BLOCK - s->bz.avail_out;
        if (r == BZ_STREAM_END) {
            s->stream_end = 1;
            if (!produced) {
                debug_printf("BZ2_bzDecompress(): %d: Unexpected EOF in decompression stream.\n", r);
                _db_stream_fail(s);
                return 0;
            }
        }
        // Hand over what there is rather than read ahead: the file may hold no more.
        if (produced && (s->bz.avail_out == 0 || s->bz.avail_in == 0 || s->stream_end)) {
            s->window.cur = s->plain;
            s->window.end = s->plain + produced;
            return 1;
        }
        if (s->bz.avail_in == 0) {
            uint32_t got = _db_stream_read_block(s);
            if (!got) {
                _db_stream_fail(s);
                return 0;
            }
            s->bz.next_in = (char *)s->block;
            s->bz.avail_in = got;
        }
    }
}

}  // namespace

void db_stream_read(db_stream *s, void *dst, uint32_t n)
{
    uint8_t *out = (uint8_t *)dst;
    if (s->failed) {
        mem_set(dst, 0, n);
        return;
    }
    uint32_t left = n;
    while (left) {
        if (s->window.cur == s->window.end && !_db_stream_refill(s)) {
            // Nothing of a failed read counts, not even the part delivered.
            mem_set(dst, 0, n);
            return;
        }
        uint32_t have = (uint32_t)(s->window.end - s->window.cur);
        uint32_t piece = left < have ? left : have;
        mem_copy(out, s->window.cur, piece);
        s->window.cur += piece;
        out += piece;
        left -= piece;
    }
}

// Little-endian values: the host is x86-64, so the bytes copy straight into the value.
template <typename T> static inline T _db_stream_read_value(db_stream *s)
{
    T v;
    if (s->window.end - s->window.cur >= (intptr_t)sizeof(T)) {
        mem_copy(&v, s->window.cur, sizeof(T));
        s->window.cur += sizeof(T);
        return v;
    }
    db_stream_read(s, &v, sizeof(T));
    return v;
}

uint8_t db_stream_read_byte(db_stream *s)
{
    if (s->window.cur != s->window.end) return *s->window.cur++;
    return _db_stream_read_value<uint8_t>(s);
}

uint32_t db_stream_read_u32(db_stream *s)
{
    return _db_stream_read_value<uint32_t>(s);
}
uint64_t db_stream_read_u64(db_stream *s)
{
    return _db_stream_read_value<uint64_t>(s);
}

uint32_t db_stream_read_length(db_stream *s)
{
    uint8_t b = db_stream_read_byte(s);
    return b == DB_STREAM_LONG_LENGTH ? db_stream_read_u32(s) : b;
}

void db_stream_read_string(db_stream *s, utf8_buf *buf)
{
    uint32_t length = db_stream_read_length(s);
    // A length past the bound is corrupt data: fail without touching the heap.
    if (length > DB_STREAM_MAX_STRING_LENGTH ||
        (buf->size < (int32_t)length + 1 && !utf8_buf_try_grow_no_copy(buf, (int32_t)length + 1))) {
        db_stream_set_failed(s);
        utf8_buf_empty(buf);
        return;
    }
    buf->len = (int32_t)length;
    db_stream_read(s, buf->buf, length);
    buf->buf[length] = 0;
}

namespace {

char *_db_stream_empty_string()
{
    char *text = (char *)mem_alloc(1);
    text[0] = 0;
    return text;
}

}  // namespace

char *db_stream_read_alloc_string(db_stream *s)
{
    uint32_t length = db_stream_read_length(s);
    if (length > DB_STREAM_MAX_STRING_LENGTH) {
        db_stream_set_failed(s);
        return _db_stream_empty_string();
    }
    char *text = (char *)mem_try_alloc((uint64_t)length + 1);
    if (!text) {
        db_stream_set_failed(s);
        return _db_stream_empty_string();
    }
    db_stream_read(s, text, length);
    text[length] = 0;
    return text;
}

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

int _db_stream_write_block(db_stream *s, uint32_t n)
{
    if (os_write(s->file, s->block, n)) return 1;
    debug_printf("os_write(): %d: Failed to write %d bytes\n", (int)GetLastError(), (int)n);
    _db_stream_fail(s);
    return 0;
}

// Runs the plain bytes gathered so far through the compressor, writing every full block.
int _db_stream_compress_plain(db_stream *s)
{
    s->bz.next_in = (char *)s->plain;
    s->bz.avail_in = (unsigned)(s->window.cur - s->plain);
    while (s->bz.avail_in) {
        int r = BZ2_bzCompress(&s->bz, BZ_RUN);
        if (r != BZ_RUN_OK) {
            debug_printf("BZ2_bzCompress(): %d: Failed to compress\n", r);
            _db_stream_fail(s);
            return 0;
        }
        if (s->bz.avail_out == 0) {
            if (!_db_stream_write_block(s, _DB_STREAM_BLOCK)) return 0;
            s->bz.next_out = (char *)s->block;
            s->bz.avail_out = _DB_STREAM_BLOCK;
        }
    }
    s->window.cur = s->plain;
    s->window.end = s->plain + _DB_STREAM_BLOCK;
    return 1;
}

// Empties the full window; 0 after failing the stream.
int _db_stream_drain(db_stream *s)
{
    if (!s->raw) return _db_stream_compress_plain(s);
    if (!_db_stream_write_block(s, _DB_STREAM_BLOCK)) return 0;
    s->window.cur = s->block;
    s->window.end = s->block + _DB_STREAM_BLOCK;
    return 1;
}

}  // namespace

void db_stream_write(db_stream *s, const void *bytes, uint32_t n)
{
    if (s->failed) return;
    const uint8_t *p = (const uint8_t *)bytes;
    while (n) {
        if (s->window.cur == s->window.end && !_db_stream_drain(s)) return;
        uint32_t room = (uint32_t)(s->window.end - s->window.cur);
        uint32_t piece = n < room ? n : room;
        mem_copy(s->window.cur, p, piece);
        s->window.cur += piece;
        p += piece;
        n -= piece;
    }
}

template <typename T> static inline void _db_stream_write_value(db_stream *s, T v)
{
    if (s->window.end - s->window.cur >= (intptr_t)sizeof(T) && !s->failed) {
        mem_copy(s->window.cur, &v, sizeof(T));
        s->window.cur += sizeof(T);
        return;
    }
    db_stream_write(s, &v, sizeof(T));
}

void db_stream_write_byte(db_stream *s, uint8_t value)
{
    _db_stream_write_value(s, value);
}
void db_stream_write_u32(db_stream *s, uint32_t value)
{
    _db_stream_write_value(s, value);
}
void db_stream_write_u64(db_stream *s, uint64_t value)
{
    _db_stream_write_value(s, value);
}

void db_stream_write_length(db_stream *s, uint32_t value)
{
    if (value < DB_STREAM_LONG_LENGTH) {
        db_stream_write_byte(s, (uint8_t)value);
    } else {
        db_stream_write_byte(s, DB_STREAM_LONG_LENGTH);
        db_stream_write_u32(s, value);
    }
}

void db_stream_write_string(db_stream *s, const char *text)
{
    uint32_t n = 0;
    while (text[n]) n++;
    db_stream_write_length(s, n);
    db_stream_write(s, text, n);
}

namespace {

// Writes everything still held: the compressor's tail, then the last partial block.
void _db_stream_finish(db_stream *s)
{
    if (s->failed) return;
    uint32_t pending;
    if (s->raw) {
        pending = (uint32_t)(s->window.cur - s->block);
    } else {
        if (!_db_stream_compress_plain(s)) return;
        int r;
        for (;;) {
            r = BZ2_bzCompress(&s->bz, BZ_FINISH);
            if (r != BZ_FINISH_OK) break;
            if (s->bz.avail_out == 0) {
                if (!_db_stream_write_block(s, _DB_STREAM_BLOCK)) return;
                s->bz.next_out = (char *)s->block;
                s->bz.avail_out = _DB_STREAM_BLOCK;
            }
        }
        if (r != BZ_STREAM_END) {
            debug_printf("BZ2_bzCompress(): %d: Failed to finish compressing\n", r);
            _db_stream_fail(s);
            return;
        }
        pending = _DB_STREAM_BLOCK - s->bz.avail_out;
    }
    if (pending) _db_stream_write_block(s, pending);
}

}  // namespace

void db_stream_set_failed(db_stream *s)
{
    _db_stream_fail(s);
}

int db_stream_failed(const db_stream *s)
{
    return s->failed;
}

void *db_stream_get_file(const db_stream *s)
{
    return s->file;
}

db_stream_window *db_stream_get_window(db_stream *s)
{
    return &s->window;
}

namespace {

int _db_stream_close(db_stream *s)
{
    _db_stream_end_codec(s);
    int ok = !s->failed;
    CloseHandle(s->file);
    mem_free(s->plain);
    mem_free(s->block);
    mem_free(s);
    return ok;
}

}  // namespace

int db_stream_close_read(db_stream *s)
{
    return _db_stream_close(s);
}

int db_stream_close_write(db_stream *s)
{
    _db_stream_finish(s);
    return _db_stream_close(s);
}
