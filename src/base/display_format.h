#pragma once
// Texts the user reads: grouped numbers, sizes, dates, versions, titles, menu texts and the
// bidirectional marks that keep paths readable inside a right-to-left interface. Every
// function replaces the buffer's content unless it says otherwise.
#include <windows.h>

#include <cstdint>

#include "base/utf8_buf.h"
#include "base/wchar_buf.h"

// Size modes of utf8_buf_format_size: 1 bytes, 2 KB, 3 MB, 4 GB, anything else automatic.
constexpr int SIZE_FORMAT_AUTO = 0;
constexpr int SIZE_FORMAT_BYTES = 1;
constexpr int SIZE_FORMAT_KB = 2;
constexpr int SIZE_FORMAT_MB = 3;
constexpr int SIZE_FORMAT_GB = 4;

// Decimal with the user's digit grouping; a negative value in parentheses.
void utf8_buf_format_number(utf8_buf *buf, int64_t value);
// A size that is not available (all ones) gives an empty text.
void utf8_buf_format_size(utf8_buf *buf, int mode, uint64_t size);
// Local date and time in the user's format; empty when the time cannot be converted.
void utf8_buf_format_filetime(utf8_buf *buf, uint64_t filetime, int rtl);
// "YYYY-MM-DD hh:mm:ss" in local time; empty when the time cannot be converted.
void utf8_buf_format_filetime_iso(utf8_buf *buf, uint64_t filetime);
// Today at that minute after midnight, hours and minutes only; 0 with an empty buffer on failure.
int utf8_buf_format_minutes_time(utf8_buf *buf, int minutes);
// The attribute letters RHSDAVNTPLCOIE of the set bits.
void utf8_buf_format_attributes(utf8_buf *buf, uint32_t attributes);
// "1.4.1.895 (x64)"
void utf8_buf_format_version(utf8_buf *buf);
// "1.4.1.895"
void utf8_buf_format_version_number(utf8_buf *buf);
// Expands a title format ($s search text, $i instance, $t program name, $v version,
// $x?{then}:{else}); returns the length of the result.
int32_t utf8_buf_format_title(utf8_buf *buf, const char *search, const char *format);
// Tabs become blanks and, with menu_escape_amp, each '&' is doubled. Returns the end of the text.
char *utf8_buf_copy_menu_text(utf8_buf *buf, const char *text);
// GetLocaleInfoW as UTF-8; empty on failure.
void utf8_buf_get_locale_info(utf8_buf *buf, LCID locale, LCTYPE type);

// Right-to-left text.
int wchar_is_rtl(wchar_t unit);
// 1 when the text holds a right-to-left character.
int utf8_has_rtl(const char *text);
// Appends LRE, LRM, the text, PDF, RLM.
void utf8_buf_cat_bidi_ltr(utf8_buf *buf, const char *text);
// In place: LRE, LRM, the text, PDF, RLM.
void utf8_buf_bidi_wrap_ltr(utf8_buf *buf);
// In place: LRO, the text, PDF, RLM.
void utf8_buf_bidi_override_ltr(utf8_buf *buf);
// In place: each path segment embedded left to right, the separators between them in order.
void wchar_buf_bidi_wrap_path(wchar_buf *buf);
void utf8_buf_bidi_wrap_path(utf8_buf *buf);
// The form in which control texts are set: left-to-right text is wrapped while the interface
// reads right to left, everything else converted plainly.
void wchar_buf_copy_utf8_bidi(wchar_buf *buf, const char *text);
