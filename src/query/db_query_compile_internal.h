#pragma once
// The term compilers that search compilation offers a term to, for the compilers' own tests.
#include <cstdint>

#include "query/db_query.h"
#include "query/db_query_op.h"
#include "query/db_query_parse.h"

// (query, term): 0 when the term is not of the compiler's kind (nothing created), 1 when one
// folder node and one file node were appended.
// Parses the search and filter texts and compiles them into the query's folder and file programs
// (which must be empty), the search's end without the job: what db_query_search runs before it
// starts the job. A null filter is none.
void _db_query_compile_search(db_query *query, int match_case, int match_whole_word, int match_path,
                              int match_diacritics, int match_regex, int hide_empty_search_results,
                              const char *search, int filter_flags, const char *filter);
typedef int (*db_query_term_compiler)(db_query *query, db_query_term *term);

int _db_query_compile_ext(db_query *query, db_query_term *term);
int _db_query_compile_regex(db_query *query, db_query_term *term);
// shell: terms: the shell's name resolved to a path, then that path compiled into path ops
// over the roots and folders found for it (constant ops for a path of no drive or server).
int _db_query_compile_shell(db_query *query, db_query_term *term);
int _db_query_compile_shell_path(db_query *query, db_query_term *term, const char *path);
// Content and media terms: content: and its twins, the image and the audio tag terms.
int _db_query_compile_content(db_query *query, db_query_term *term);
// A regex node of opcode 226-229, or a constant node when the pattern does not compile.
db_query_op *_db_query_op_new_regex(db_query_op **head, db_query_op **tail, uint32_t flags,
                                    const char *pattern, uint32_t filter_mark);

// The folder op and the file op of a term. A files-only term's folder op and a folders-only
// term's file op are the constants of the term's always bits; build makes the others (is_folder
// tells which program it appends to).
template <class Build> void _db_query_both_ops(db_query *query, db_query_term *term, Build build)
{
    const uint32_t flags = term->flags;
    const uint32_t mark = term->filter_mark;
    if (flags & TERM_FILES_ONLY) {
        term->folderop = _db_query_op_new_const(&query->folder_ops, &query->folder_ops_tail,
                                                flags & TERM_FOLDER_ALWAYS, mark);
    } else {
        term->folderop = build(&query->folder_ops, &query->folder_ops_tail, 1);
    }
    if (flags & TERM_FOLDERS_ONLY) {
        term->fileop =
            _db_query_op_new_const(&query->file_ops, &query->file_ops_tail, flags & TERM_FILE_ALWAYS, mark);
    } else {
        term->fileop = build(&query->file_ops, &query->file_ops_tail, 0);
    }
}

// An op of the opcode followed by a copy of the operand bytes.
db_query_op *_db_query_op_new_bytes(db_query_op **head, db_query_op **tail, int32_t opcode,
                                    const void *operands, size_t size, uint32_t filter_mark);
