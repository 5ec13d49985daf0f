// Small text routines shared by the parsers and writers of the program: numbers, FILETIME values
// written as numbers or ISO 8601 dates, backslash escapes, attribute letters, cursor-based literal
// matching, two-pass text building, path text, heap strings and IPv4/IPv6 address texts.
//
// Text is NUL-terminated UTF-8 unless a byte count is given. A cursor is a pointer to a text
// pointer that a routine advances on success. Numbers are read without skipping blanks and stop at
// the first character that does not belong; a number too large for its type never wraps: the
// checked forms refuse it and the plain forms saturate. Paths accept '\' and '/' as separators. Heap strings come from mem_alloc and belong to the caller.
#pragma once

#include <cstdint>

struct sockaddr_in;
struct sockaddr_in6;

// Numbers.
// "0x"/"0X" and hexadecimal digits (up to 32 bits, read as the bits of the value), or an optional
// '-' and decimal digits; no digits give 0, a number outside the type the nearest limit (all bits
// for hexadecimal).
int32_t parse_int(const char *text);
// Decimal digits; no digits give 0, a larger number than the type holds its largest value.
uint64_t parse_u64(const char *text);
uint32_t parse_u32(const char *text);
// The same numbers for fields where a value that does not fit must not stand in for another: 1
// with the value as the plain form reads it (no digits give 0), 0 with the value untouched when the
// number does not fit.
int parse_int_checked(const char *text, int32_t *value);
int parse_u64_checked(const char *text, uint64_t *value);
int parse_u32_checked(const char *text, uint32_t *value);
// The decimal digits at the cursor, which is left at the first character that is not a digit; 0
// with the cursor unmoved when no digit stands there. Digits beyond 64 bits wrap.
uint64_t advanced_search_parse_decimal(const char **cursor);
// 0..15 for a hexadecimal digit, -1 for anything else.
int hex_digit_value(int c);
// '0'..'9', 'A'..'F' for 0..15.
char hex_digit_upper(int value);
// The next item of a comma- or semicolon-separated list as a number, or the default when the item
// is empty or missing. Returns the cursor after the item, null at the end of the list.
const char *utf8_list_next_int(const char *cursor, int32_t *value, int32_t default_value);

// A FILETIME from a plain decimal number or an ISO 8601 date and time
// (YYYY[-]MM[-]DD[T]hh[:]mm[:]ss[.fraction] with 'Z', an offset, or nothing for local time);
// 0 when the date cannot be converted.
uint64_t parse_filetime(const char *text);

// Backslash escapes: unescape_char('n') is a line feed, '0' is NUL, other letters stand for
// themselves; escape_char gives the letter to write after a backslash, or 0 when the character is
// written as it is.
int unescape_char(int letter);
int escape_char(int c);

// One letter per attribute bit in the order R H S D A V N T P L C O I E, then a NUL (at most 15
// bytes).
void file_attributes_to_letters(char *out, uint32_t attributes);

// Scanning and literal matching.
// Tab, LF, CR and space.
inline bool utf8_is_blank(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}
const char *utf8_skip_blanks(const char *text);  // past tab, LF, CR and space
int utf8_consume_prefix(const char **cursor, const char *literal);
int utf8_peek_prefix(const char **cursor, const char *literal);
// Text bytes through ascii_lower_table; the literal must be lower case.
int utf8_consume_prefix_ascii_nocase(const char **cursor, const char *literal);
int utf8_has_prefix(const char *text, const char *literal);
const char *utf8_skip_bom(const char *text);
void utf8_cut_at_tab(char *text);
// For strings received from other processes: 1 when a NUL lies among the first count bytes.
int utf8_has_nul_within(const char *bytes, int32_t count);

// Two-pass text building: a first pass measures (no write flag, or no cursor), the second writes.
// utf8_emit_str copies the string and a NUL and returns the position of that NUL; without a
// cursor the result is the string's length as a pointer, without the write flag the cursor
// advanced by that length.
char *utf8_emit_str(int write, char *cursor, const char *string);
char *utf8_emit_char(int write, char *cursor, char c);
// Copies the string with its NUL and returns the position of the copied NUL; a null out gives the
// string's length as a pointer.
char *utf8_copy_end(char *out, const char *string);

// Path text; "separator" is '\' or '/'.
inline bool path_is_separator(char c)
{
    return c == '\\' || c == '/';
}
const char *path_get_name(const char *path);
char *path_get_name_mutable(char *path);
int32_t path_get_parent_length(const char *path);
// Folder (the path itself and the offset of its last separator) and name; without a separator the
// folder is null with length 0. Any out may be null.
void path_split(const char *path, const char **folder, int32_t *folder_len, const char **name,
                int32_t *name_len);
void path_split_counted(const char *path, int32_t len, const char **folder, int32_t *folder_len,
                        const char **name, int32_t *name_len);
// After the last '.' of the last component; "" when there is none (a trailing dot gives the empty
// text at the end).
const char *path_get_extension(const char *path);
// The same, pointing at the '.'.
const char *path_get_dot_extension(const char *path);
// After the last '.' of the counted name (no separator check), "" when there is none.
const char *path_get_extension_counted(const char *name, int32_t len);
// After the last '.' and the extension's length; null and 0 without a dot.
const char *path_find_extension_counted(const char *name, int32_t len, int32_t *ext_len);
int path_has_trailing_separator(const char *path);
int path_has_trailing_separator_counted(const char *path, int32_t position);
int path_is_drive_only(const char *path);        // exactly "X:"
int path_has_scheme_or_drive(const char *path);  // a ':' before any separator
// The first ':' is followed by "//".
int path_is_url(const char *path);
int path_is_url_counted(const char *path, int32_t len);
// C: of C:\x, \\server\share of a UNC path, scheme://server of a URL; else 0.
int32_t path_root_length(const char *path);
// Whether a name of the path (a "." or ".." step aside) ends in '.' or ' ', which the system drops
// from a path without the long-path prefix: "dir.\x" names "dir\x", another folder or none.
int path_has_stripped_name_counted(const char *path, int32_t len);
int path_has_stripped_name(const char *path);
// Rewrites the path in place without its "." names, its ".." names with the names they climb over,
// and its final separators, as the system reads a path ("dst\\new\\", "dst\\new\\.\\" and
// "dst\\x\\..\\new" are "dst\\new"); returns its new length (the caller ends it). Other separators
// stay as written. A ".." climbs no higher than a drive's root or a share's, and a drive's root
// keeps its own separator ("X:\\." is "X:\\"), as "X:" alone names the drive's current folder. A
// name that only ends in '.' ("new.txt.") is no step. A path without such a root, and a path after
// "\\\\?\\" (which the system reads as it is written, "." and ".." as names), lose only their final
// separators; a path of separators alone keeps its length.
int32_t path_resolve_steps(char *path, int32_t len);
// Looking up the folders that paths lie below, among a set of outer paths, each folder of a path
// up to its root at a binary search. path_sort_outer orders the indexes (into outer_paths) of the
// set, whatever the letter case; path_find_outer gives the index of an outer path that the path
// lies below (or, with equal, that is the path itself), other than self, or -1 for none. The paths
// are compared as they are written, whatever the letter case: one separator each, none final.
// With accept, an outer path met counts only when accept(context, index, length) says so, length
// being that of the path's part it met (its folder, or with equal the whole path); the search goes
// on to the next one met, whose letters may differ in case only.
using path_outer_accept = int (*)(void *context, int32_t index, int32_t length);
void path_sort_outer(const char *const *outer_paths, int32_t *order, int32_t count);
int32_t path_find_outer(const char *path, const char *const *outer_paths, const int32_t *order, int32_t count,
                        int equal, int32_t self, path_outer_accept accept = nullptr, void *context = nullptr);
// Whether a name of the path is one that Windows keeps for a device (CON, PRN, AUX, NUL, COM1 to
// COM9, LPT1 to LPT9 in any case, with or without an extension): such a path reaches the device,
// never a file.
int path_names_device(const char *path);

// Heap strings.
char *utf8_alloc(const char *text);
char *utf8_alloc_counted(const char *text, int32_t len);
// Frees the old string (may be null) and returns a copy of the bytes.
char *utf8_realloc_copy_counted(char *old, const char *text, int32_t len);
// The lower-case fold of the text (ini keys are stored this way).
char *utf8_alloc_lower_counted(const char *text, int32_t len);
char *utf8_alloc_from_wchar(const wchar_t *text);
// A copy without one trailing separator.
char *utf8_alloc_path_strip_separator(const char *path);

// Address texts of the file-transfer server's data-connection command; they never fail, bad text
// gives what the digit rules read. The port is left 0.
void ipv4_parse(const char *text, sockaddr_in *out);
void ipv6_parse(const char *text, sockaddr_in6 *out);
