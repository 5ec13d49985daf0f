#pragma once
// File lists (".cfl"): CSV text with a header row naming the columns "Filename", "Size",
// "Date Modified", "Date Created", "Date Accessed" and "Attributes" (any case, any order), then one
// row per file or folder. Every writer of the program writes through the two writer functions and
// every reader reads through the row reader, so the format lives here once.
#include <cstdint>

#include "base/output_file.h"

// Why a list gave no rows; the values are the file-list outcome a file-list db reports.
constexpr int32_t FILE_LIST_NOT_VALID = 1;  // no "Filename" column
constexpr int32_t FILE_LIST_NOT_FOUND = 2;  // the file cannot be opened, or its name is a device's

// The header line every writer writes; no writer writes a "Date Accessed" column.
void file_list_write_header(output_file *f);
// One row: the path quoted (inner quotes doubled), the size (empty when FILE_INFO_NOT_AVAILABLE),
// date modified and date created (each empty when equal to empty_date), the attributes, CR LF.
// The date accessed is not written. 1 when written; 0 for a path holding a line feed, which is left
// out (and logged): a quoted field never goes on to the next line, so its row would read back as a
// cut name and a phantom row. A lone CR reads back as it was written.
int file_list_write_row(output_file *f, const char *path, uint32_t path_length, const file_info *info,
                        uint64_t empty_date);
// The text that tells the user how many names (%d) were left out of the list written to %s.
constexpr const char *FILE_LIST_LEFT_OUT_TEXT =
    "%d names hold a line break and were left out of %s: a file list keeps one name per line.";
// The length of the prefix that relative rows of a list written to output_path leave out: the name
// as given up to and including its last '\' or '/' (0 without one).
int32_t file_list_relative_prefix_length(const char *output_path);

// One row as read: the path resolved against the list's folder (utf8_buf_path_resolve_list_name)
// and every value parsed; a value whose column is missing or empty is FILE_INFO_NOT_AVAILABLE
// (attributes 0). The size is read for folder rows too: callers that ignore it do so themselves.
// The path stays valid until the next row is read.
struct file_list_row {
    const char *path;
    int32_t path_length;
    file_info info;
};

struct file_list_reader;

// Opens the list and reads its header. Null when the file cannot be opened (*outcome
// FILE_LIST_NOT_FOUND) or its header has no "Filename" column (FILE_LIST_NOT_VALID); else *outcome 0.
file_list_reader *file_list_reader_open(const char *path, int32_t *outcome);
// 1 with the next row; rows whose Filename is empty are skipped. A row holding a NUL byte is left
// out (and logged): its name would read as another, shorter one. 0 at the end of the list.
int file_list_reader_next(file_list_reader *r, file_list_row *row);
// The rows left out so far for a NUL byte.
int32_t file_list_reader_left_out(const file_list_reader *r);
void file_list_reader_close(file_list_reader *r);
