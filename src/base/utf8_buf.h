// Growable UTF-8 text buffer and the UTF-8 side of the text conversions.
#pragma once

#include <cstdint>

// Inline storage of both buffer types; the Win32 path limit sizes it.
constexpr int32_t UTF8_BUF_STACK_SIZE = 260;

// Three states: inline (buf == stack_buf, size 260), heap (size > 260, owned block of size bytes)
// and none (buf null, size 0: an absent text). Never move or copy a buffer as a whole: buf may
// point into it.
struct utf8_buf {
    int32_t len;   // bytes, without the NUL
    int32_t size;  // capacity in bytes, NUL included
    char *buf;
    char stack_buf[UTF8_BUF_STACK_SIZE];
};

// Life and storage.
void utf8_buf_init(utf8_buf *b);
void utf8_buf_kill(utf8_buf *b);
char *utf8_buf_empty(utf8_buf *b);
void utf8_buf_set_null(utf8_buf *b);
// Room for n bytes without keeping the content; len is not changed.
char *utf8_buf_grow_no_copy(utf8_buf *b, int32_t n);
// The same, but 1 on success and 0 (buffer back on its inline storage) when the heap refuses.
int utf8_buf_try_grow_no_copy(utf8_buf *b, int32_t n);
// Frees old (may be null) and returns a mem_alloc copy of text.
char *utf8_realloc_copy(char *old, const char *text);

// Setters: replace the content (the text must not be the buffer's own); all return the new len.
int32_t utf8_buf_copy_utf8(utf8_buf *b, const char *text);
int32_t utf8_buf_copy_counted(utf8_buf *b, const char *text, int32_t count);
int32_t utf8_buf_copy_wchar(utf8_buf *b, const wchar_t *text);
int32_t utf8_buf_copy_wchar_counted(utf8_buf *b, const wchar_t *text, int32_t count);
// A UTF-16 list of NUL-terminated strings ended by an empty one; len counts each string's NUL.
int32_t utf8_buf_copy_wchar_multi(utf8_buf *b, const wchar_t *list);
int32_t utf8_buf_copy_ansi(utf8_buf *b, const char *ansi);
int32_t utf8_buf_copy_ansi_counted(utf8_buf *b, const char *ansi, int32_t count);
// Try twins of the two counted copies for texts read from files: the count is 64-bit, the storage
// comes from mem_try_alloc, and a text whose UTF-8 form would pass limit bytes (or the buffer's
// own bound), or whose storage cannot be had, is refused: 0, the buffer left absent (null, 0).
// Otherwise 1, the text in the buffer. The ANSI twin refuses counts the code page's conversion
// cannot take at once (2^31 bytes and more).
int utf8_buf_try_copy_wchar_counted(utf8_buf *b, const wchar_t *text, uint64_t count, uint64_t limit);
int utf8_buf_try_copy_ansi_counted(utf8_buf *b, const char *ansi, uint64_t count, uint64_t limit);
// The buffer then holds the text in the ANSI code page, for peers that do not speak UTF-8.
int32_t utf8_buf_copy_utf8_to_ansi(utf8_buf *b, const char *text);
int32_t utf8_buf_copy_lower(utf8_buf *b, const char *text);
int32_t utf8_buf_copy_lower_counted(utf8_buf *b, const char *text, int32_t count);
int32_t utf8_buf_copy_nodiacritics(utf8_buf *b, const char *text);
int32_t utf8_buf_copy_lower_nodiacritics(utf8_buf *b, const char *text);
int32_t utf8_buf_copy_lower_nodiacritics_counted(utf8_buf *b, const char *text, int32_t count);

// Appenders: keep the content and add to its end; appending nothing changes nothing.
void utf8_buf_cat_utf8(utf8_buf *b, const char *text);
void utf8_buf_cat_counted(utf8_buf *b, const char *text, int32_t count);
void utf8_buf_cat_char(utf8_buf *b, char c);
// A CSV field: the text in double quotes, inner double quotes doubled.
void utf8_buf_cat_quoted(utf8_buf *b, const char *text);
void utf8_buf_cat_wchar(utf8_buf *b, const wchar_t *text);
void utf8_buf_cat_wchar_char(utf8_buf *b, wchar_t unit);

// In-place edit.
void utf8_buf_remove_ampersands(utf8_buf *b);

// UTF-8 to UTF-16 into caller storage. Malformed bytes are skipped, never failed on.
int32_t utf8_to_wchar(wchar_t *out, const char *text);                         // NUL written
int32_t utf8_to_wchar_counted(wchar_t *out, const char *text, int32_t count);  // no NUL
int32_t utf8_to_wchar_counted_no_tabs(wchar_t *out, const char *text, int32_t count);
// At most room - 1 units and a NUL; nothing when room <= 0.
int32_t utf8_to_wchar_n(wchar_t *out, int32_t room, const char *text);
// Every '&' doubled; out may be null to measure. NUL written.
int32_t utf8_to_wchar_double_ampersands(wchar_t *out, const char *text);
int32_t utf8_wchar_length(const char *text);
int32_t utf8_wchar_length_counted(const char *text, int32_t count);
int32_t utf8_wchar_length_counted_no_tabs(const char *text, int32_t count);
// Copies count bytes and a NUL; returns count.
int32_t utf8_copy_counted(char *out, const char *text, int32_t count);
// One mask byte per UTF-16 unit of the text drawn without tabs; out may be null to measure.
int32_t utf8_highlight_mask_to_wchar(uint8_t *out, const char *text, int32_t count, const uint8_t *mask);
int32_t utf8_buf_highlight_mask_to_wchar(utf8_buf *b, const char *text, int32_t count, const uint8_t *mask);

// UTF-8 to the ANSI code page (the system's answer used unchanged).
int32_t utf8_ansi_length(const char *text);
// out must be large enough; writes the bytes and a NUL, returns the byte count.
int32_t utf8_to_ansi(char *out, const char *text);
// Into a field of size bytes (NUL included). A text that does not fit is cut to size - 1 bytes
// and a NUL; size 0 writes nothing. Returns the bytes written without the NUL.
int32_t utf8_to_ansi_sized(char *out, int32_t size, const char *text);
