#pragma once
// Buffered writer of every text file the program produces but the database, and the record
// in which every source of file data hands over size, dates and attributes.
#include <cstdint>

#include "base/format_args.h"

// Value of a size or date that is not available.
constexpr uint64_t FILE_INFO_NOT_AVAILABLE = 0xFFFFFFFFFFFFFFFFull;

// 40 bytes wherever it travels. Dates are UTC FILETIMEs.
struct file_info {
    uint64_t size;
    uint64_t date_modified;
    uint64_t date_created;
    uint64_t date_accessed;
    uint32_t attributes;
};
static_assert(sizeof(file_info) == 40);

// Every value not available: sizes and dates all ones, attributes 0.
void file_info_init(file_info *fi);
void file_info_copy(file_info *dst, const file_info *src);

struct output_file;

// Create (replacing any file) or open for appending; null when the file cannot be had.
output_file *output_file_create(const char *path);
output_file *output_file_open_append(const char *path);
void output_file_write_char(output_file *f, char c);
void output_file_write(output_file *f, const void *bytes, uint64_t n);
void output_file_write_string(output_file *f, const char *text);
void _output_file_printf(output_file *f, const char *format, ...);
template <typename... A> inline void output_file_printf(output_file *f, const char *format, A... args)
{
    static_assert(
        format_args_ok<A...>,
        "a formatting function takes no floating-point argument: %f takes a uint32_t of microseconds");
    _output_file_printf(f, format, args...);
}
// A CSV field: always quoted, inner double quotes doubled.
void output_file_write_csv_string(output_file *f, const char *text);
void output_file_write_csv_string_counted(output_file *f, const char *text, uint32_t length);
// A quoted text with backslash escapes, the form of list values in the ini file.
void output_file_write_escaped_string(output_file *f, const char *text);
// Writes what is buffered and closes; 1 when no write ever failed, else 0 with the first failed
// write's reason as the thread's last error.
int output_file_close(output_file *f);
