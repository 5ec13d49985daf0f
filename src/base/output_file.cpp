/*
 * Collects small writes in a 64 KiB buffer and hands them to the system in larger pieces. Both
 * ways to open a file end in the same constructor, and the string, CSV, escaped and formatted
 * writers all go through the two raw writers, which flush when the buffer is full. Writers return
 * nothing: a failed flush is kept in the object, and output_file_close reports it. Close must come
 * last, as it writes the remaining bytes and frees the object.
 */
#include "base/output_file.h"

#include <windows.h>

#include <cstdarg>

#include "base/format.h"
#include "base/mem.h"
#include "base/parse.h"
#include "os/os_file.h"

namespace {

constexpr uint32_t _OUTPUT_FILE_BUFFER_SIZE = 65536;

}  // namespace

struct output_file {
    // Next free byte; it runs from buffer up to and including buffer_end, where the buffer is
    // full.
    uint8_t *cursor;
    uint8_t *buffer_end;
    uint8_t *buffer;
    HANDLE file;
    int32_t failed;
    DWORD error;  // the system's reason for the first failed write
};

void file_info_init(file_info *fi)
{
    fi->size = FILE_INFO_NOT_AVAILABLE;
    fi->date_modified = FILE_INFO_NOT_AVAILABLE;
    fi->date_created = FILE_INFO_NOT_AVAILABLE;
    fi->date_accessed = FILE_INFO_NOT_AVAILABLE;
    fi->attributes = 0;
}

void file_info_copy(file_info *dst, const file_info *src)
{
    *dst = *src;
}

namespace {

output_file *_output_file_new(HANDLE file)
{
    output_file *f = (output_file *)mem_alloc(sizeof(output_file));
    f->buffer = (uint8_t *)mem_alloc(_OUTPUT_FILE_BUFFER_SIZE);
    f->cursor = f->buffer;
    f->buffer_end = f->buffer + _OUTPUT_FILE_BUFFER_SIZE;
    f->file = file;
    f->failed = 0;
    f->error = 0;
    return f;
}

}  // namespace

output_file *output_file_create(const char *path)
{
    HANDLE h = os_create_file(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, 0);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return _output_file_new(h);
}

output_file *output_file_open_append(const char *path)
{
    HANDLE h = os_create_file(path, GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS, 0);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    // OPEN_ALWAYS leaves the position at the start of an existing file, so without the seek the
    // new text would overwrite the old.
    if (!os_file_seek(h, 0, FILE_END)) {
        // CloseHandle may change the thread's last error, so the seek's reason is saved around it.
        DWORD error = GetLastError();
        CloseHandle(h);
        SetLastError(error);
        return nullptr;
    }
    return _output_file_new(h);
}

namespace {

// Writes the buffered bytes. A failure is remembered and the bytes are dropped all the same,
// so later writes still go on and the caller learns of it once, at close.
void _output_file_flush(output_file *f)
{
    uint32_t n = (uint32_t)(f->cursor - f->buffer);
    // An empty buffer makes no system call, and only the first failure takes the error code.
    if (n && !os_write(f->file, f->buffer, n) && !f->failed) {
        f->failed = 1;
        f->error = GetLastError();
    }
    f->cursor = f->buffer;
}

}  // namespace

void output_file_write_char(output_file *f, char c)
{
    if (f->cursor == f->buffer_end) _output_file_flush(f);
    *f->cursor++ = (uint8_t)c;
}

void output_file_write(output_file *f, const void *bytes, uint64_t n)
{
    const uint8_t *p = (const uint8_t *)bytes;
    while (n) {
        // Flushing a full buffer first leaves room for at least one byte, so each round makes
        // progress. 100000 bytes into an empty buffer go as 65536, a flush, then 34464.
        if (f->cursor == f->buffer_end) _output_file_flush(f);
        uint64_t room = (uint64_t)(f->buffer_end - f->cursor);
        uint64_t piece = n < room ? n : room;
        mem_copy(f->cursor, p, piece);
        f->cursor += piece;
        p += piece;
        n -= piece;
    }
}

void output_file_write_string(output_file *f, const char *text)
{
    uint64_t n = 0;
    while (text[n]) n++;
    output_file_write(f, text, n);
}

void _output_file_printf(output_file *f, const char *format, ...)
{
    utf8_buf b;
    utf8_buf_init(&b);
    va_list args;
    va_start(args, format);
    utf8_buf_vprintf(&b, format, args);
    va_end(args);
    output_file_write(f, b.buf, (uint64_t)b.len);
    utf8_buf_kill(&b);
}

void output_file_write_csv_string_counted(output_file *f, const char *text, uint32_t length)
{
    output_file_write_char(f, '"');
    for (uint32_t i = 0; i < length; i++) {
        // The text a"b comes out as "a""b".
        if (text[i] == '"') output_file_write_char(f, '"');
        output_file_write_char(f, text[i]);
    }
    output_file_write_char(f, '"');
}

void output_file_write_csv_string(output_file *f, const char *text)
{
    output_file_write_char(f, '"');
    for (; *text; text++) {
        if (*text == '"') output_file_write_char(f, '"');
        output_file_write_char(f, *text);
    }
    output_file_write_char(f, '"');
}

void output_file_write_escaped_string(output_file *f, const char *text)
{
    output_file_write_char(f, '"');
    for (; *text; text++) {
        // Zero means the character needs no escape. A line feed comes out as a backslash and n.
        int letter = escape_char((uint8_t)*text);
        if (letter) {
            output_file_write_char(f, '\\');
            output_file_write_char(f, (char)letter);
        } else {
            output_file_write_char(f, *text);
        }
    }
    output_file_write_char(f, '"');
}

int output_file_close(output_file *f)
{
    _output_file_flush(f);
    CloseHandle(f->file);
    // Both are read out before the object that holds them is freed.
    int ok = !f->failed;
    DWORD error = f->error;
    mem_free(f->buffer);
    mem_free(f);
    // The caller tells the user why; later writes and the close must not stand in for the reason.
    if (!ok) SetLastError(error);
    return ok;
}
