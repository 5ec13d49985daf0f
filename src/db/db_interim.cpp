// The call record of the interim functions.
#include "db/db_interim.h"

#include <windows.h>

#include <cstdarg>

#include "base/format.h"
#include "base/mem.h"

namespace {

// The record serves tests; a program that runs for weeks must not grow it without end.
constexpr int32_t DB_INTERIM_LOG_LIMIT = 1 << 20;

// Interim functions run on the UI thread and on job threads.
SRWLOCK _db_interim_lock = SRWLOCK_INIT;
utf8_buf _db_interim_text = {0, 0, nullptr, {}};

}  // namespace

void db_interim_log(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char *line = utf8_alloc_vprintf(format, args);
    va_end(args);
    AcquireSRWLockExclusive(&_db_interim_lock);
    if (!_db_interim_text.buf) utf8_buf_init(&_db_interim_text);
    if (_db_interim_text.len > DB_INTERIM_LOG_LIMIT) utf8_buf_empty(&_db_interim_text);
    utf8_buf_cat_utf8(&_db_interim_text, line);
    ReleaseSRWLockExclusive(&_db_interim_lock);
    mem_free(line);
}

void db_interim_log_take(utf8_buf *out)
{
    AcquireSRWLockExclusive(&_db_interim_lock);
    if (_db_interim_text.buf) {
        utf8_buf_copy_counted(out, _db_interim_text.buf, _db_interim_text.len);
        utf8_buf_empty(&_db_interim_text);
    } else {
        utf8_buf_empty(out);
    }
    ReleaseSRWLockExclusive(&_db_interim_lock);
}
