// Search and filter texts through the term parser and every term compiler: the search's road up to
// the job, over an empty database. Byte 0 holds the five search switches, byte 1 the filter's; the
// rest is the search text, then a NUL and the filter text. The compiled programs must link only to
// their own nodes and free without leaks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db/db_internal.h"
#include "fuzz_start.h"
#include "query/db_query.h"
#include "query/db_query_compile_internal.h"
#include "query/db_query_op.h"

namespace {

struct db *fake_db;

// Every link of a program points at a node of the same program, and every opcode is one there is.
void check_program(db_query_op *head)
{
    size_t count = 0;
    for (db_query_op *op = head; op; op = op->list_next) count++;
    for (db_query_op *op = head; op; op = op->list_next) {
        if (op->opcode < 0 || op->opcode > 387) __builtin_trap();
        for (db_query_op *next : {op->match_next, op->nomatch_next}) {
            if (!next) continue;
            bool found = false;
            for (db_query_op *o = head; o && !found; o = o->list_next) found = o == next;
            if (!found) __builtin_trap();
        }
    }
    (void)count;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_start();
    fake_db = _db_new(nullptr);
    fake_db->loaded = 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 4096) return 0;
    uint8_t search_flags = data[0], filter_flags = data[1];
    std::string text(reinterpret_cast<const char *>(data + 2), size - 2);
    std::string search = text.substr(0, text.find('\0'));
    std::string filter = text.size() > search.size() ? text.substr(search.size() + 1) : std::string();
    filter = filter.substr(0, filter.find('\0'));

    // The compilers read only the query's database; the rest of the record stays empty.
    db_query *query = static_cast<db_query *>(calloc(1, sizeof(db_query)));
    query->db = fake_db;
    _db_query_compile_search(query, search_flags & 1, search_flags & 2, search_flags & 4, search_flags & 8,
                             search_flags & 16, search_flags & 32, search.c_str(), filter_flags & 31,
                             filter.c_str());
    check_program(query->folder_ops);
    check_program(query->file_ops);
    _db_query_op_free_list(query->folder_ops);
    _db_query_op_free_list(query->file_ops);
    free(query);
    return 0;
}
