// The call record of the interim functions.
#include "db/db_interim.h"

#include <windows.h>

#include <cstdarg>
#include <cstring>

#include "base/debug.h"
#include "base/format.h"
#include "base/mem.h"

namespace {

// The record serves tests; a program that runs for weeks must not grow it without end.
constexpr int32_t DB_INTERIM_LOG_LIMIT = 1 << 20;

// Interim functions run on the UI thread and on job threads.
SRWLOCK _db_interim_lock = SRWLOCK_INIT;
utf8_buf _db_interim_text = {0, 0, nullptr, {}};

// Preset answers: few names, set by tests before the call they shape.
constexpr int DB_INTERIM_ANSWER_MAX = 32;
struct _db_interim_preset {
    const char *name;
    intptr_t value;
};
_db_interim_preset _db_interim_answers[DB_INTERIM_ANSWER_MAX];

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
    debug_printf("interim %s", line);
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

intptr_t db_interim_answer(const char *name)
{
    intptr_t value = 0;
    AcquireSRWLockShared(&_db_interim_lock);
    for (const _db_interim_preset &preset : _db_interim_answers) {
        if (preset.name && strcmp(preset.name, name) == 0) value = preset.value;
    }
    ReleaseSRWLockShared(&_db_interim_lock);
    return value;
}

void db_interim_set_answer(const char *name, intptr_t value)
{
    AcquireSRWLockExclusive(&_db_interim_lock);
    _db_interim_preset *free_slot = nullptr;
    for (_db_interim_preset &preset : _db_interim_answers) {
        if (preset.name && strcmp(preset.name, name) == 0) {
            preset.value = value;
            if (!value) preset.name = nullptr;
            ReleaseSRWLockExclusive(&_db_interim_lock);
            return;
        }
        if (!preset.name && !free_slot) free_slot = &preset;
    }
    if (value && free_slot) *free_slot = {name, value};
    ReleaseSRWLockExclusive(&_db_interim_lock);
}
