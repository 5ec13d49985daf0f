/*
 * Builds and reads the text that travels over a CTP control connection, with no socket work of its
 * own. Incoming lines are trimmed and split into words, option words are looked up in a constant
 * table and stored in a ctp_query_options, and path arguments are turned into Windows paths. In
 * the other direction, formatters fill a caller's buffer with replies, listing lines and virtual
 * paths. The methods share nothing but constant tables. A ctp_query_options must go through init
 * before set, and through kill at its end, as it owns its two texts.
 */
#include "net/ctp_protocol.h"

#include <windows.h>

#include "base/compare.h"
#include "base/display_format.h"
#include "base/format.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/paths.h"
#include "os/os_file.h"

// Read in both directions, so row order matters: an id that occurs twice is sent under its earlier
// name. Ids 4 and 5 are accepted under the "inverse_size" names too, but go out as the "size"
// names. The first row also serves as the name for ids not in the table.
const ctp_sort_name ctp_sort_names[CTP_SORT_NAME_COUNT] = {
    {"name_ascending", 0},
    {"name_descending", 1},
    {"path_ascending", 2},
    {"path_descending", 3},
    {"size_ascending", 4},
    {"size_descending", 5},
    {"inverse_size_ascending", 4},
    {"inverse_size_descending", 5},
    {"extension_ascending", 6},
    {"extension_descending", 7},
    {"date_created_ascending", 10},
    {"date_created_descending", 11},
    {"date_modified_ascending", 12},
    {"date_modified_descending", 13},
    {"attributes_ascending", 14},
    {"attributes_descending", 15},
    {"file_list_filename_ascending", 16},
    {"file_list_filename_descending", 17},
    {"date_recently_changed_ascending", 20},
    {"date_recently_changed_descending", 21},
};

// Rows must stand in the order of ctp_option, because the index of a matched row is used as the
// option's id and as its slot in value[]. "offset", for example, is row 7 and CTP_OPTION_OFFSET is
// 7.
const ctp_option_row ctp_option_rows[CTP_OPTION_TOTAL] = {
    {"size_column", CTP_KIND_COLUMN, "Size column", 0},
    {"attributes_column", CTP_KIND_COLUMN, "Attributes column", 0},
    {"date_modified_column", CTP_KIND_COLUMN, "Date modified column", 0},
    {"date_created_column", CTP_KIND_COLUMN, "Date created column", 0},
    {"path_column", CTP_KIND_COLUMN, "Path column", 0},
    {"file_list_filename_column", CTP_KIND_COLUMN, "File list filename column", 0},
    {"date_recently_changed_column", CTP_KIND_COLUMN, "Date recently changed column", 0},
    {"offset", CTP_KIND_UNSIGNED, "Offset", 0},
    {"count", CTP_KIND_UNSIGNED, "Count", 0},
    {"case", CTP_KIND_MATCH, "Case", 0},
    {"whole_word", CTP_KIND_MATCH, "Whole word", 0},
    {"path", CTP_KIND_MATCH, "Path", 0},
    {"diacritics", CTP_KIND_MATCH, "Diacritics", 0},
    {"regex", CTP_KIND_MATCH, "Regex", 0},
    {"hide_empty_search_results", CTP_KIND_MATCH, "Hide empty search results", 0},
    {"search", CTP_KIND_TEXT, "Search", 0},
    {"filter_case", CTP_KIND_FILTER, "Filter case", CTP_FILTER_CASE},
    // The misspelling is what clients have always received.
    {"filter_diacritics", CTP_KIND_FILTER, "Filter diactritics", CTP_FILTER_DIACRITICS},
    {"filter_path", CTP_KIND_FILTER, "Filter path", CTP_FILTER_PATH},
    {"filter_regex", CTP_KIND_FILTER, "Filter regex", CTP_FILTER_REGEX},
    {"filter_whole_word", CTP_KIND_FILTER, "Filter whole word", CTP_FILTER_WHOLE_WORD},
    {"filter_search", CTP_KIND_TEXT, "Filter search", 0},
    {"sort", CTP_KIND_SORT, "Sort", 0},
};

namespace {

const char *const _ctp_months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The local time of a FILETIME; a zeroed time and 0 when it is missing or cannot be converted.
int _ctp_local_time(SYSTEMTIME *st, uint64_t filetime)
{
    // The unknown marker is tested first, so it is never handed to the conversion as if it were a
    // date.
    if (filetime != CTP_UNKNOWN && os_filetime_to_local_time(st, filetime)) return 1;
    *st = SYSTEMTIME{};
    return 0;
}

// The facts of MLSD and MLST: type, then modify and size when known.
void _ctp_cat_facts(utf8_buf *out, int is_folder, uint64_t size, uint64_t date_modified)
{
    utf8_buf_cat_printf(out, "type=%s;", is_folder ? "dir" : "file");
    SYSTEMTIME st;
    if (_ctp_local_time(&st, date_modified)) {
        // Fourteen digits without separators: 5 March 2024, 07:08:09 becomes
        // "modify=20240305070809;".
        utf8_buf_cat_printf(out, "modify=%04d%02d%02d%02d%02d%02d;", st.wYear, st.wMonth, st.wDay, st.wHour,
                            st.wMinute, st.wSecond);
    }
    // A size of 0 is a known size and is written; only the unknown marker leaves the fact out.
    if (size != CTP_UNKNOWN) utf8_buf_cat_printf(out, "size=%I64u;", size);
}

}  // namespace

// Expands %n to a new line, %v to the version and %% to a percent sign; a percent sign with any
// other character is dropped together with it. Each line is begun as a continuation line, since
// the last one is known only when the text ends. "Hi%nBye" gives "220-Hi" and then "220 Bye".
void ctp_format_banner(utf8_buf *out, const char *message)
{
    const char *text = message && *message ? message : "Welcome to Corvenlake CTP/FTP";
    utf8_buf version;
    utf8_buf_init(&version);
    utf8_buf_format_version(&version);
    utf8_buf_empty(out);
    utf8_buf_cat_utf8(out, "220-");
    // Where the line being built begins, so that its "220-" can become "220 " when it is the last.
    int32_t line_start = 0;
    for (const char *p = text; *p; p++) {
        // Raw line breaks in the setting are dropped, as they would start a line without its
        // "220-"; only %n breaks a line.
        if (*p == '\r' || *p == '\n') continue;
        if (*p != '%') {
            utf8_buf_cat_char(out, *p);
            continue;
        }
        char next = p[1];
        // A lone percent sign at the end has no character to go with it; stopping here keeps the
        // loop from stepping over the terminator.
        if (!next) break;
        p++;
        if (next == 'n') {
            utf8_buf_cat_utf8(out, "\r\n");
            line_start = out->len;
            utf8_buf_cat_utf8(out, "220-");
        } else if (next == 'v') {
            utf8_buf_cat_utf8(out, version.buf);
        } else if (next == '%') {
            utf8_buf_cat_char(out, '%');
        }
    }
    // Turns the dash of the last line into a space, which tells the client that the reply is
    // complete. For "Hi%nBye" the last line starts at 8, so position 11 is changed. A text ending
    // in %n leaves an empty last line, "220 ".
    out->buf[line_start + 3] = ' ';
    utf8_buf_cat_utf8(out, "\r\n");
    utf8_buf_kill(&version);
}

size_t ctp_line_length(const char *line, size_t length)
{
    // The length is tested first, so an empty line is not read before its start. One CR at most is
    // removed.
    return length && line[length - 1] == '\r' ? length - 1 : length;
}

// Works in place: *rest points into the same text and is valid only as long as it. "size  a b"
// becomes "size" with the rest "a b". Text that begins with a blank gives an empty word.
void ctp_split_word(char *text, char **rest)
{
    char *p = text;
    while (*p && !utf8_is_blank(*p)) p++;
    // Without a blank, p stands on the terminator, and going on to p + 1 would read past the text.
    if (!*p) {
        *rest = p;
        return;
    }
    *p = 0;
    *rest = (char *)utf8_skip_blanks(p + 1);
}

int32_t ctp_reply_code(const char *line)
{
    // A terminator is not a digit, so a line shorter than three characters ends the check before
    // anything behind it is read.
    for (int i = 0; i < 3; i++) {
        if (line[i] < '0' || line[i] > '9') return -1;
    }
    // "226 Done" gives 226, while "226-Done" and a bare "226" give -1.
    if (line[3] != ' ') return -1;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

int ctp_sort_from_name(const char *name, int32_t *sort)
{
    for (const ctp_sort_name &row : ctp_sort_names) {
        if (utf8_compare_ascii_nocase_to_folded(name, row.name) == 0) {
            *sort = row.sort;
            return 1;
        }
    }
    // *sort is left as it was, so a caller can keep its former order.
    return 0;
}

void ctp_client_sort_name(utf8_buf *out, int32_t sort)
{
    // The first row of an id is its name; ids the server has no name for travel as the first row.
    const char *name = ctp_sort_names[0].name;
    for (const ctp_sort_name &row : ctp_sort_names) {
        if (row.sort == sort) {
            name = row.name;
            // Stopping at the first match makes id 4 "SIZE_ASCENDING" rather than
            // "INVERSE_SIZE_ASCENDING".
            break;
        }
    }
    utf8_buf_copy_utf8(out, name);
    for (int32_t i = 0; i < out->len; i++) {
        if (out->buf[i] >= 'a' && out->buf[i] <= 'z') out->buf[i] = (char)(out->buf[i] - 'a' + 'A');
    }
}

void ctp_query_options_init(ctp_query_options *o)
{
    *o = ctp_query_options{};
    o->value[CTP_OPTION_COUNT] = CTP_COUNT_ALL;
    // Both texts are allocated even when empty, so that set can replace them and kill can free
    // them without a special case.
    o->search = utf8_alloc("");
    o->filter_search = utf8_alloc("");
}

void ctp_query_options_kill(ctp_query_options *o)
{
    mem_free(o->search);
    mem_free(o->filter_search);
    o->search = o->filter_search = nullptr;
}

// Finds the option's row and lets its kind decide how the value is read. A value that is refused
// still returns CTP_SET_DONE, since the option was recognised; only the reply in out tells the
// client, and the stored option keeps its old value.
int ctp_query_options_set(ctp_query_options *o, const char *option, const char *value, utf8_buf *out)
{
    // Tested ahead of the table because it asks for a search to run and has no row or value of its
    // own.
    if (utf8_compare_ascii_nocase_to_folded(option, "query") == 0) return CTP_SET_QUERY;
    int32_t id = 0;
    while (id < CTP_OPTION_TOTAL && utf8_compare_ascii_nocase_to_folded(option, ctp_option_rows[id].key) != 0)
        id++;
    if (id == CTP_OPTION_TOTAL) {
        utf8_buf_copy_utf8(out, "500 Unknown Corvenlake command.\r\n");
        return CTP_SET_UNKNOWN;
    }
    const ctp_option_row &row = ctp_option_rows[id];
    switch (row.kind) {
    case CTP_KIND_MATCH:
    case CTP_KIND_FILTER: {
        int32_t number;
        if (!parse_int_checked(value, &number)) {
            utf8_buf_copy_utf8(out, CTP_REPLY_SYNTAX_ERROR);
            break;
        }
        uint32_t on = number != 0;
        o->value[id] = on;
        // Filter options are kept twice, in value[] and as a bit of filter_flags, and both must
        // change together. With flags 1, turning on diacritics (8) gives 9; turning case (1) off
        // then leaves 8.
        if (row.kind == CTP_KIND_FILTER)
            o->filter_flags = on ? o->filter_flags | row.bit : o->filter_flags & ~row.bit;
        utf8_buf_printf(out, "200 %s set to (%d).\r\n", row.label, (int32_t)on);
        break;
    }
    case CTP_KIND_TEXT: {
        // The table has just two text rows, so whatever is not the search is the filter search. A
        // third one would need its own case here.
        char **text = id == CTP_OPTION_SEARCH ? &o->search : &o->filter_search;
        *text = utf8_realloc_copy(*text, value);
        utf8_buf_printf(out, "200 %s set to (%s).\r\n", row.label, value);
        break;
    }
    case CTP_KIND_SORT: {
        int32_t sort;
        if (!ctp_sort_from_name(value, &sort)) {
            utf8_buf_copy_utf8(out, "500 Unknown sort type.\r\n");
            break;
        }
        o->value[id] = (uint32_t)sort;
        // Echoes the name as the client wrote it, not the table's spelling.
        utf8_buf_printf(out, "200 %s set to (%s).\r\n", row.label, value);
        break;
    }
    // Serves both the unsigned and the column kinds. The number is kept as read: 5 for a column is
    // stored and answered as 5, where a match option would store 1.
    default: {
        // A number that does not fit would change the option to another value.
        uint32_t number;
        if (!parse_u32_checked(value, &number)) {
            utf8_buf_copy_utf8(out, CTP_REPLY_SYNTAX_ERROR);
            break;
        }
        o->value[id] = number;
        utf8_buf_printf(out, "200 %s set to (%u).\r\n", row.label, o->value[id]);
        break;
    }
    }
    return CTP_SET_DONE;
}

// A leading slash makes the argument absolute; otherwise it is joined to the current folder. With
// current "C:\Users", "docs/a/" gives "C:\Users\docs\a", "/C:/Windows" gives "C:\Windows" and "/"
// gives the empty root. The argument must not lie in out's own buffer, which is overwritten before
// the argument is appended.
void ctp_path_resolve(utf8_buf *out, const char *current, const char *argument)
{
    if (*argument == '/') {
        utf8_buf_copy_utf8(out, argument + 1);
    } else if (!*argument || !*current) {
        utf8_buf_copy_utf8(out, *argument ? argument : current);
    } else {
        utf8_buf_copy_utf8(out, current);
        utf8_buf_cat_char(out, '\\');
        utf8_buf_cat_utf8(out, argument);
    }
    for (int32_t i = 0; i < out->len; i++) {
        if (out->buf[i] == '/') out->buf[i] = '\\';
    }
    // Only one trailing backslash goes, after the slashes were converted, so that "docs" and
    // "docs/" name the same folder.
    if (out->len && out->buf[out->len - 1] == '\\') out->buf[--out->len] = 0;
    utf8_buf_path_canonicalize(out);
}

// The leading backslashes of a network path stay, so that the result can be resolved again:
// "\\server\share" becomes "/\\server/share", and ctp_path_resolve takes off the slash and
// restores the original.
void ctp_path_virtual(utf8_buf *out, const char *path)
{
    utf8_buf_copy_utf8(out, "/");
    utf8_buf_cat_utf8(out, path);
    int32_t i = 1;
    while (i < out->len && out->buf[i] == '\\') i++;
    for (; i < out->len; i++) {
        if (out->buf[i] == '\\') out->buf[i] = '/';
    }
}

void ctp_list_argument(utf8_buf *out, const char *argument)
{
    utf8_buf_empty(out);
    int quoted = 0;
    // Option words are only those that come before the first character of a name.
    int options = 1;
    // "-la docs" leaves "docs", and "a -l" leaves "a-l", since a name has begun by then. An option
    // word is skipped whole, so a dash met while options is set always begins a word.
    for (const char *p = argument; *p; p++) {
        if (*p == '"') {
            quoted = !quoted;
            // A quote begins a name, so a quoted "-x" is kept as a name instead of being skipped
            // as an option.
            options = 0;
        } else if (!quoted && utf8_is_blank(*p)) {
            // dropped
        } else if (options && *p == '-') {
            while (p[1] && !utf8_is_blank(p[1])) p++;
        } else {
            options = 0;
            utf8_buf_cat_char(out, *p);
        }
    }
}

void ctp_format_list_line(utf8_buf *out, int is_folder, uint64_t size, uint64_t date_modified,
                          const char *name)
{
    SYSTEMTIME st;
    _ctp_local_time(&st, date_modified);
    // An unknown date leaves month 0, which must not index the table at -1; it is shown as
    // January.
    const char *month = _ctp_months[st.wMonth >= 1 && st.wMonth <= 12 ? st.wMonth - 1 : 0];
    // This layout has fixed columns, so missing values need a filler: an unknown size prints as 0
    // and an unknown date as day 00 of January 1900.
    utf8_buf_printf(out, "%cr--r--r-- 1 ftp ftp %13I64u %s %02d %5d %s\r\n", is_folder ? 'd' : '-',
                    size == CTP_UNKNOWN ? 0 : size, month, (int32_t)st.wDay,
                    st.wYear < 1900 ? 1900 : st.wYear, name);
}

void ctp_format_mlsd_line(utf8_buf *out, int is_folder, uint64_t size, uint64_t date_modified,
                          const char *name)
{
    // The facts are appended, so text left from an earlier line has to go first.
    utf8_buf_empty(out);
    _ctp_cat_facts(out, is_folder, size, date_modified);
    utf8_buf_cat_printf(out, " %s\r\n", name);
}

void ctp_format_mlst_reply(utf8_buf *out, const char *path, int is_folder, uint64_t size,
                           uint64_t date_modified)
{
    utf8_buf virtual_path;
    utf8_buf_init(&virtual_path);
    if (path) {
        ctp_path_virtual(&virtual_path, path);
    } else {
        utf8_buf_copy_utf8(&virtual_path, "/");
        is_folder = 1;
        // The root has no size or date, so whatever the caller passed is overridden and only the
        // type fact remains.
        size = date_modified = CTP_UNKNOWN;
    }
    // The space after the line break begins the facts line and marks it as part of the reply's
    // body. The root's reply reads "250-Listing /", " type=dir; /", "250 End.".
    utf8_buf_printf(out, "250-Listing %s\r\n ", virtual_path.buf);
    _ctp_cat_facts(out, is_folder, size, date_modified);
    utf8_buf_cat_printf(out, " %s\r\n250 End.\r\n", virtual_path.buf);
    utf8_buf_kill(&virtual_path);
}

int ctp_format_mdtm_reply(utf8_buf *out, uint64_t date_modified)
{
    SYSTEMTIME st;
    if (!_ctp_local_time(&st, date_modified)) return 0;
    // Unlike the modify fact, this carries milliseconds, padded to three digits: 45 ms ends in
    // ".045".
    utf8_buf_printf(out, "213 %04d%02d%02d%02d%02d%02d.%03d\r\n", st.wYear, st.wMonth, st.wDay, st.wHour,
                    st.wMinute, st.wSecond, st.wMilliseconds);
    return 1;
}
