#pragma once
// The term parser: a search or filter text becomes a list of terms whose match and no-match
// links form a decision graph (AND continues on a match, OR on no match, NOT negates and swaps
// the two links).
#include <cstdint>

struct db_query;
struct db_query_op;

// Term flags.
enum : uint32_t {
    TERM_CASE = 0x1,
    TERM_WHOLE_WORD = 0x2,
    TERM_PATH = 0x4,
    TERM_DIACRITICS = 0x8,
    TERM_FILES_ONLY = 0x10,
    TERM_FOLDERS_ONLY = 0x20,
    TERM_ASCII = 0x40,
    TERM_WILDCARDS = 0x100,
    TERM_WHOLE_FILENAME = 0x200,
    TERM_NOT = 0x400,
    TERM_REGEX = 0x800,
    TERM_WHOLE_FILENAME_WILDCARDS = 0x1000,
    TERM_FUNCTION = 0x2000,
    TERM_WILDCARDS_GIVEN = 0x4000,
    TERM_FOLDER_ALWAYS = 0x8000,
    TERM_FILE_ALWAYS = 0x10000,
    // Negation toggles these together, so a negated files-only term lets every folder pass.
    TERM_NEGATE_TOGGLE = TERM_NOT | TERM_FOLDER_ALWAYS | TERM_FILE_ALWAYS,
};

// One term; the text is stored inline (the record is allocated for the text and its NUL).
struct db_query_term {
    db_query_term *next;       // after a match; null: a match here is the result
    db_query_term *notnext;    // after no match; null: no match here is the result
    db_query_term *list_next;  // creation order
    db_query_op *fileop;       // set by the compiler
    db_query_op *folderop;
    uint32_t flags;
    uint32_t filter_mark;  // 0 search text, 1 filter text
    char text[1];
};

// The first term of the list (never null). The caller frees every term with mem_free. Reads the
// four parser settings at every call.
db_query_term *_db_query_term_parse_all(db_query *query, uint32_t flags, const char *text,
                                        uint32_t filter_mark);
