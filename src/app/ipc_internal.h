#pragma once
// Internals of the inter-process requests that tests and benchmarks reach.
#include <cstdint>

#include "base/mem.h"
#include "base/utf8_buf.h"
#include "base/wchar_buf.h"

struct db_query;

// Replies above this size carry only the first items that fit. Tests lower it.
extern uint64_t _ipc_reply_cap;

// A reply as the client will read it: one buffer of size bytes (_ipc_reply_free it).
struct ipc_reply {
    uint8_t *data;
    uint64_t size;
    uint32_t items;     // items in this reply
    mem_region memory;  // where a large reply's data lies; no base for a heap block
};

// Builds the reply of a finished query for a client's paging, character set, version and fields.
void _ipc_build_reply(db_query *query, uint32_t offset, uint32_t max_results, int wide, int version,
                      uint32_t request_flags, ipc_reply *out);
void _ipc_reply_free(ipc_reply *reply);
// The highlighted form of a text: each matched run in '*', a literal '*' doubled.
void ipc_mark_highlights(utf8_buf *out, const char *text, const uint8_t *mask);
// The working texts of the highlighted form, kept from one text to the next by a reply builder.
struct _ipc_mark_scratch {
    wchar_buf wide;
    utf8_buf units;
    wchar_buf marked;
};
void _ipc_mark_scratch_init(_ipc_mark_scratch *scratch);
void _ipc_mark_scratch_kill(_ipc_mark_scratch *scratch);
void _ipc_mark_highlights(utf8_buf *out, const char *text, const uint8_t *mask, _ipc_mark_scratch *scratch);
// dwData 1, 2, 17, 18: validates and decodes a query request, then starts the client's search.
int ipc_on_copydata_query(int wide, int version, const void *data, uint32_t size);
// The NUL-terminated text of a request (the search of a query, the path of a run-count request),
// UTF-16 when wide, else in the ANSI code page, converted to UTF-8; 0 when it has no NUL.
int _ipc_read_path(int wide, const uint8_t *data, uint64_t size, utf8_buf *out);
