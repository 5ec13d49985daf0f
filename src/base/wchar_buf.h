// Growable UTF-16 buffer for the moment of a Win32 call, and the UTF-16 side of the conversions.
#pragma once

#include <cstdint>

#include "base/utf8_buf.h"

// Same states and rules as utf8_buf, counted in UTF-16 units.
struct wchar_buf {
    int32_t len;   // units, without the NUL
    int32_t size;  // capacity in units, NUL included
    wchar_t *buf;
    wchar_t stack_buf[UTF8_BUF_STACK_SIZE];
};

// Life and storage (the init and kill of utf8_buf serve both types).
void utf8_buf_init(wchar_buf *b);
void utf8_buf_kill(wchar_buf *b);
inline void wchar_buf_init(wchar_buf *b)
{
    utf8_buf_init(b);
}
inline void wchar_buf_kill(wchar_buf *b)
{
    utf8_buf_kill(b);
}
wchar_t *wchar_buf_empty(wchar_buf *b);
wchar_t *wchar_buf_grow_no_copy(wchar_buf *b, int32_t n);

// Setters: replace the content; all return the new len.
int32_t wchar_buf_copy_utf8(wchar_buf *b, const char *text);
int32_t wchar_buf_copy_utf8_counted(wchar_buf *b, const char *text, int32_t count);
// Tabs dropped: the form in which text is drawn.
int32_t wchar_buf_copy_utf8_counted_no_tabs(wchar_buf *b, const char *text, int32_t count);
// When the system cannot convert, the buffer is made empty.
int32_t wchar_buf_copy_ansi(wchar_buf *b, const char *ansi);
int32_t wchar_buf_copy_ansi_counted(wchar_buf *b, const char *ansi, int32_t count);
// The text followed by two NULs (len excludes both): for shell file operations.
int32_t wchar_buf_copy_utf8_double_nul(wchar_buf *b, const char *text);
// Every '&' doubled, so that a control label shows it literally.
int32_t wchar_buf_copy_utf8_double_ampersands(wchar_buf *b, const char *text);
// The form of a path handed to file-system calls: paths of 260 units or more get the long-path
// prefix ("\\?\", or "\\?\UNC\" for "\\server\share"), a bare "X:" becomes "X:\".
int32_t wchar_buf_copy_utf8_path(wchar_buf *b, const char *path);
int32_t wchar_buf_copy_utf8_path_counted(wchar_buf *b, const char *path, int32_t count);
// Appends '\' ('/' for a URL) unless the path ends with a separator, then the path rule.
int32_t wchar_buf_copy_utf8_path_add_separator(wchar_buf *b, const char *path);
// The path rule, then one trailing '\' or '/' removed.
int32_t wchar_buf_copy_utf8_path_strip_separator(wchar_buf *b, const char *path);

// In-place edits.
void wchar_buf_remove_tabs(wchar_buf *b);
// "&x" becomes "x" ("&&" becomes "&"); a '&' at the very end ends the text. Returns the new length.
int32_t wchar_strip_mnemonics(wchar_t *text);

// UTF-16 to UTF-8 into caller storage. Unpaired surrogates become three-byte sequences.
int32_t wchar_to_utf8(char *out, const wchar_t *text);                         // NUL written
int32_t wchar_to_utf8_counted(char *out, const wchar_t *text, int32_t count);  // no NUL
// Each string with its NUL, then the final NUL; returns the bytes without the final NUL.
int32_t wchar_multi_to_utf8(char *out, const wchar_t *list);
int32_t wchar_utf8_length(const wchar_t *text);
int32_t wchar_utf8_length_counted(const wchar_t *text, int32_t count);
int32_t wchar_multi_utf8_length(const wchar_t *list);

// UTF-16 to the ANSI code page.
int32_t wchar_ansi_length_counted(const wchar_t *text, int32_t count);
// out must be large enough; writes the bytes and a NUL, returns the byte count.
int32_t wchar_to_ansi_counted(char *out, const wchar_t *text, int32_t count);

// Small UTF-16 helpers.
int32_t wchar_length(const wchar_t *text);
// Difference of the first differing units (unsigned), 0 when equal.
int32_t wchar_compare(const wchar_t *a, const wchar_t *b);
// 1 when a NUL occurs among the first n units (n <= 0: 0).
int wchar_has_nul_within(const wchar_t *text, int32_t n);
void wchar_byte_swap(wchar_t *text, int32_t n);
