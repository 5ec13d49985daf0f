#pragma once
// CSV files row by row and field by field, parsed in place in one line buffer.
struct csv_reader;

// Null when the file cannot be opened.
csv_reader *csv_reader_open(const char *path);
void csv_reader_close(csv_reader *r);
// The next field of the current row; null at the end of the row (or of the file).
char *csv_reader_get_field(csv_reader *r);
// Also tells whether the field is empty, unquoted and directly followed by a comma.
char *csv_reader_get_field_ex(csv_reader *r, int *empty_before_comma);
// 1 when the last field read ended its row (the next field starts a new one); 0 at the end of file.
int csv_reader_next_row(csv_reader *r);
// 1 when the current row (the one whose fields are being read) holds a NUL byte: its fields are C
// texts, so a field holding one reads as a shorter text than the file has.
int csv_reader_row_holds_nul(const csv_reader *r);
