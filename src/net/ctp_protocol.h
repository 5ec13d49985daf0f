// The CTP wire format, shared by the server and the client: the welcome banner, command and
// reply lines, the query options and their replies, sort names, virtual paths and the listing
// lines. Every formatter replaces the buffer's text and ends each line it writes in CR LF.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/utf8_buf.h"

// Sizes and dates that are not known travel as all ones.
constexpr uint64_t CTP_UNKNOWN = UINT64_MAX;
// The COUNT that means every result.
constexpr uint32_t CTP_COUNT_ALL = 4294967295u;

// The "220" lines of the banner for the welcome setting (empty or null: the built-in text).
void ctp_format_banner(utf8_buf *out, const char *message);

// The length of a received line without the CR that stands right before its end.
size_t ctp_line_length(const char *line, size_t length);
// Cuts the text at its first blank (space, tab, CR, LF) with a NUL; *rest is what follows the
// blanks after it (the empty text at the end). Serves the command word and the option word alike.
void ctp_split_word(char *text, char **rest);

// The code of a final reply line ("200 x"), -1 for any other line (a continuation line).
int32_t ctp_reply_code(const char *line);

// Sort names: the server's table (lower case, matched without regard to case).
struct ctp_sort_name {
    const char *name;
    int32_t sort;
};
constexpr int32_t CTP_SORT_NAME_COUNT = 20;
extern const ctp_sort_name ctp_sort_names[CTP_SORT_NAME_COUNT];
// 1 with the sort id of the name, 0 for a name the table lacks.
int ctp_sort_from_name(const char *name, int32_t *sort);
// The client's upper-case name of a sort id; ids without a name give "NAME_ASCENDING".
void ctp_client_sort_name(utf8_buf *out, int32_t sort);

// The options of the query extension, in the order the client sends them.
enum ctp_option : int32_t {
    CTP_OPTION_SIZE_COLUMN,
    CTP_OPTION_ATTRIBUTES_COLUMN,
    CTP_OPTION_DATE_MODIFIED_COLUMN,
    CTP_OPTION_DATE_CREATED_COLUMN,
    CTP_OPTION_PATH_COLUMN,
    CTP_OPTION_FILE_LIST_FILENAME_COLUMN,
    CTP_OPTION_DATE_RECENTLY_CHANGED_COLUMN,
    CTP_OPTION_OFFSET,
    CTP_OPTION_COUNT,
    CTP_OPTION_CASE,
    CTP_OPTION_WHOLE_WORD,
    CTP_OPTION_PATH,
    CTP_OPTION_DIACRITICS,
    CTP_OPTION_REGEX,
    CTP_OPTION_HIDE_EMPTY_SEARCH_RESULTS,
    CTP_OPTION_SEARCH,
    CTP_OPTION_FILTER_CASE,
    CTP_OPTION_FILTER_DIACRITICS,
    CTP_OPTION_FILTER_PATH,
    CTP_OPTION_FILTER_REGEX,
    CTP_OPTION_FILTER_WHOLE_WORD,
    CTP_OPTION_FILTER_SEARCH,
    CTP_OPTION_SORT,
    CTP_OPTION_TOTAL
};

// How an option's value is read and stored.
enum ctp_option_kind : int32_t {
    CTP_KIND_MATCH,     // integer, stored as 0 or 1
    CTP_KIND_TEXT,      // stored as it arrives
    CTP_KIND_FILTER,    // integer, one bit of the filter flags
    CTP_KIND_SORT,      // a sort name
    CTP_KIND_UNSIGNED,  // leading decimal digits (offset, count)
    CTP_KIND_COLUMN,    // leading decimal digits, kept as read
};

struct ctp_option_row {
    const char *key;    // lower case; the client sends it in upper case
    int32_t kind;       // ctp_option_kind
    const char *label;  // of the reply "200 <label> set to (<value>)."
    uint32_t bit;       // the filter flag of a filter option
};
extern const ctp_option_row ctp_option_rows[CTP_OPTION_TOTAL];

// The filter flag bits.
constexpr uint32_t CTP_FILTER_CASE = 1, CTP_FILTER_WHOLE_WORD = 2, CTP_FILTER_PATH = 4,
                   CTP_FILTER_DIACRITICS = 8, CTP_FILTER_REGEX = 16;

// One connection's search options.
struct ctp_query_options {
    // Numeric options by ctp_option; the sort id is stored as its bits. Text rows are unused.
    uint32_t value[CTP_OPTION_TOTAL];
    uint32_t filter_flags;
    char *search;
    char *filter_search;
};
// Every option 0, texts empty, count all.
void ctp_query_options_init(ctp_query_options *o);
void ctp_query_options_kill(ctp_query_options *o);
// Results of ctp_query_options_set.
constexpr int CTP_SET_UNKNOWN = 0, CTP_SET_DONE = 1, CTP_SET_QUERY = 2;
// The reply to an argument that cannot be read, such as a number too large for its field; what
// it names is left as it was.
constexpr const char *CTP_REPLY_SYNTAX_ERROR = "501 Syntax error in parameters or arguments.\r\n";
// One extension command (option word and value): CTP_SET_DONE with the option's reply in out,
// CTP_SET_QUERY for "query" (out untouched), CTP_SET_UNKNOWN with the 500 reply in out.
int ctp_query_options_set(ctp_query_options *o, const char *option, const char *value, utf8_buf *out);

// Paths. The Windows path of a path argument against the current folder (the empty path is the
// root that holds the index roots).
void ctp_path_resolve(utf8_buf *out, const char *current, const char *argument);
// "/" and the path with forward slashes (a leading run of backslashes kept).
void ctp_path_virtual(utf8_buf *out, const char *path);
// What is left of a LIST argument once its leading option words are dropped: quotes toggle and
// are dropped, blanks outside quotes are dropped, and "-" starts an option only at the beginning
// of a word that comes before any name.
void ctp_list_argument(utf8_buf *out, const char *argument);

// Listing lines; a size or date of CTP_UNKNOWN is missing.
void ctp_format_list_line(utf8_buf *out, int is_folder, uint64_t size, uint64_t date_modified,
                          const char *name);
void ctp_format_mlsd_line(utf8_buf *out, int is_folder, uint64_t size, uint64_t date_modified,
                          const char *name);
// The whole MLST reply of an indexed item; a null path gives the root's reply.
void ctp_format_mlst_reply(utf8_buf *out, const char *path, int is_folder, uint64_t size,
                           uint64_t date_modified);
// The MDTM reply; 0 with nothing written when the date is not known.
int ctp_format_mdtm_reply(utf8_buf *out, uint64_t date_modified);
