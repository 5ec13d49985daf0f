// The CSV list files the program keeps in its data folder (bookmarks, filters, search history):
// columns found by header name in any order and case, and saves that replace the old file only
// once the new one is complete.
#pragma once

#include <cstdint>

struct csv_reader;
struct output_file;

struct list_file_header {
    int32_t count;     // fields of the header row
    int32_t *columns;  // per header field: the index of its name in the caller's table, or -1
};

// Reads the header row and maps its names (compared without case) to the caller's table; 0, with
// nothing allocated, when the file gives no header field.
int list_file_header_read(list_file_header *header, csv_reader *r, const char *const *names,
                          int32_t name_count);
void list_file_header_kill(list_file_header *header);
// Reads the next row: fields[i] is the field of name i (null when the row or the header lacks it),
// and empty_unquoted[i] (may be null) tells an empty unquoted field from an empty quoted one.
// Fields beyond the header's count are skipped. 0 at the end of the file.
int list_file_row_read(const list_file_header *header, csv_reader *r, char **fields, int *empty_unquoted,
                       int32_t name_count);
// After csv_reader_open gave no reader: 1 when the file does not exist, so that a save may create
// it; 0 (logged in red) when it exists and could not be read, another program holding it open, so
// that no save replaces the entries this session never saw.
int list_file_missing(const char *path);
// A number field that is given (not empty) and lies within [min, max]: 1 with the value. A number
// that does not fit, where it would wrap or saturate into another value, gives 0 and the field is
// taken as not given; a text without digits reads as 0, as it always did.
int list_file_number(const char *field, int32_t min, int32_t max, int32_t *value);
// CR and LF become spaces: the reader takes a file line by line, so a line break inside an entry
// would split it into two broken ones.
void list_file_one_line(char *text);

// Creates the file's folders, then the file; null when it cannot be created.
output_file *list_file_create(const char *path);
// Writes the data file base_name ".csv" through base_name ".csv.tmp": save(path) writes the
// temporary file and returns 1 when every write succeeded; only then is it moved over the old
// file, which otherwise keeps its bytes. 1 when the move succeeded; otherwise the temporary file
// is gone again.
int list_file_save(const char *base_name, int (*save)(const char *path));
// The same for a list whose file could not be read at load (unreadable set): nothing is written
// and 0 is returned, so the list stays marked as changed.
int list_file_save_loaded(const char *base_name, int unreadable, int (*save)(const char *path));
