// CTP server: the query extension. Each connection keeps its options and its own query; QUERY
// searches, sorts or answers from the current results, and the result reply is produced as the
// socket takes it, so that neither a large index nor a peer that does not read holds memory or
// the UI thread.
#include "net/ctp_server_internal.h"

#include "base/mem.h"
#include "base/output_file.h"
#include "db/db.h"
#include "db/db_internal.h"
#include "db/db_results.h"
#include "net/net_turns.h"
#include "query/db_query.h"
#include "query/db_query_getters.h"
#include "query/db_query_results.h"

namespace {

constexpr int32_t COMPARED_OPTIONS[] = {
    CTP_OPTION_CASE,
    CTP_OPTION_WHOLE_WORD,
    CTP_OPTION_PATH,
    CTP_OPTION_DIACRITICS,
    CTP_OPTION_REGEX,
    CTP_OPTION_HIDE_EMPTY_SEARCH_RESULTS,
    CTP_OPTION_SIZE_COLUMN,
    CTP_OPTION_ATTRIBUTES_COLUMN,
    CTP_OPTION_DATE_MODIFIED_COLUMN,
    CTP_OPTION_DATE_CREATED_COLUMN,
    CTP_OPTION_PATH_COLUMN,
    CTP_OPTION_FILE_LIST_FILENAME_COLUMN,
    CTP_OPTION_DATE_RECENTLY_CHANGED_COLUMN,
};

const char *_text(const char *text)
{
    return text ? text : "";
}

// The options of the last run equal the current ones, sort, offset and count aside.
int _same_as_last_run(const ctp_connection *c)
{
    if (!c->has_last_run) return 0;
    for (int32_t option : COMPARED_OPTIONS) {
        if (c->options.value[option] != c->last.value[option]) return 0;
    }
    return c->options.filter_flags == c->last.filter_flags &&
           strcmp(_text(c->options.search), _text(c->last.search)) == 0 &&
           strcmp(_text(c->options.filter_search), _text(c->last.filter_search)) == 0;
}

void _copy_to_last_run(ctp_connection *c)
{
    mem_copy(c->last.value, c->options.value, sizeof(c->last.value));
    c->last.filter_flags = c->options.filter_flags;
    c->last.search = utf8_realloc_copy(c->last.search, _text(c->options.search));
    c->last.filter_search = utf8_realloc_copy(c->last.filter_search, _text(c->options.filter_search));
}

void _ctp_connection_query(ctp_connection *c)
{
    db_query *query = _ctp_connection_db_query(c);
    const uint32_t *v = c->options.value;
    int32_t sort = static_cast<int32_t>(v[CTP_OPTION_SORT]);
    if (_same_as_last_run(c)) {
        if (sort == static_cast<int32_t>(c->last.value[CTP_OPTION_SORT])) {
            _ctp_connection_send_results(c);
            return;
        }
        c->owed = 1;
        c->last.value[CTP_OPTION_SORT] = static_cast<uint32_t>(sort);
        c->query_tick = GetTickCount64();
        db_sort(query, sort, 0, 0);
        return;
    }
    _copy_to_last_run(c);
    c->has_last_run = 1;
    c->owed = 1;
    c->query_tick = GetTickCount64();
    db_query_search(query, v[CTP_OPTION_CASE] != 0, v[CTP_OPTION_WHOLE_WORD] != 0, v[CTP_OPTION_PATH] != 0,
                    v[CTP_OPTION_DIACRITICS] != 0, v[CTP_OPTION_REGEX] != 0,
                    v[CTP_OPTION_HIDE_EMPTY_SEARCH_RESULTS] != 0, 1, _text(c->options.search),
                    static_cast<int>(c->options.filter_flags), _text(c->options.filter_search), sort, 0, 0,
                    0);
}

// The wanted bits of the information columns of the last run (0 when none is on).
uint32_t _info_wanted(const ctp_connection *c)
{
    const uint32_t *v = c->last.value;
    return (v[CTP_OPTION_SIZE_COLUMN] ? 0x1u : 0) | (v[CTP_OPTION_DATE_CREATED_COLUMN] ? 0x2u : 0) |
           (v[CTP_OPTION_DATE_MODIFIED_COLUMN] ? 0x4u : 0) | (v[CTP_OPTION_ATTRIBUTES_COLUMN] ? 0x10u : 0);
}

uint32_t _result_count(ctp_connection *c)
{
    int32_t count = db_get_result_count(c->query);
    return count > 0 ? static_cast<uint32_t>(count) : 0;
}

// The file list a result came from; empty when none.
void _result_file_list_filename(ctp_connection *c, uint32_t index, utf8_buf *out)
{
    utf8_buf_empty(out);
    db_result_item result;
    if (!_db_query_get_result(c->query, &result, static_cast<int32_t>(index))) return;
    db_index *owner = _db_item_get_index(result.item);
    if (owner && owner->type == DB_INDEX_FILE_LIST) {
        utf8_buf_copy_utf8(out, static_cast<db_index_file_list *>(owner)->file_name);
    }
}

uint64_t _result_date_recently_changed(ctp_connection *c, uint32_t index)
{
    db_result_item result;
    if (!_db_query_get_result(c->query, &result, static_cast<int32_t>(index))) return CTP_UNKNOWN;
    return _db_query_get_date_recently_changed(c->query, result.is_folder, result.item);
}

// One result's lines, in the column order of the reply.
void _send_result(ctp_connection *c, uint32_t index, utf8_buf *text)
{
    const uint32_t *v = c->last.value;
    int32_t i = static_cast<int32_t>(index);
    if (v[CTP_OPTION_PATH_COLUMN]) {
        db_get_result_path(c->query, i, text);
        _ctp_connection_printf(c, " PATH %s\r\n", text->buf);
    }
    uint32_t wanted = _info_wanted(c);
    if (wanted) {
        file_info fd;
        file_info_init(&fd);
        db_get_result_file_attributes(c->query, i, wanted, text, &fd);
        if (v[CTP_OPTION_ATTRIBUTES_COLUMN]) _ctp_connection_printf(c, " ATTRIBUTES %u\r\n", fd.attributes);
        if (v[CTP_OPTION_SIZE_COLUMN]) {
            uint64_t size = fd.size;
            if (db_is_folder_result(c->query, i) && !db_is_folder_size_indexed(_ctp_server_get_db())) {
                size = CTP_UNKNOWN;
            }
            _ctp_connection_printf(c, " SIZE %I64u\r\n", size);
        }
        if (v[CTP_OPTION_DATE_MODIFIED_COLUMN])
            _ctp_connection_printf(c, " DATE_MODIFIED %I64u\r\n", fd.date_modified);
        if (v[CTP_OPTION_DATE_CREATED_COLUMN])
            _ctp_connection_printf(c, " DATE_CREATED %I64u\r\n", fd.date_created);
    }
    if (v[CTP_OPTION_FILE_LIST_FILENAME_COLUMN]) {
        _result_file_list_filename(c, index, text);
        _ctp_connection_printf(c, " FILE_LIST_FILENAME %s\r\n", text->buf);
    }
    if (v[CTP_OPTION_DATE_RECENTLY_CHANGED_COLUMN]) {
        _ctp_connection_printf(c, " DATE_RECENTLY_CHANGED %I64u\r\n",
                               _result_date_recently_changed(c, index));
    }
    int folder = db_is_folder_result(c->query, i);
    db_get_result_name(c->query, i, text);
    _ctp_connection_printf(c, " %s %s\r\n", folder ? "FOLDER" : "FILE", text->buf);
}

// Result lines while the unsent output is below the mark; "200 End." after the last.
void _produce(ctp_connection *c)
{
    if (c->reply_head) {
        c->reply_head = 0;
        _ctp_connection_printf(c, "200-Query results\r\n");
        _ctp_connection_printf(c, " RESULT_COUNT %u\r\n", _result_count(c));
    }
    utf8_buf text;
    utf8_buf_init(&text);
    while (c->replying && c->output.unsent <= _ctp_limits.output_high_water_bytes) {
        // A rebuild or a live change may have removed results since the reply began.
        if (!c->reply_left || c->reply_next >= _result_count(c)) {
            c->replying = 0;
            _ctp_connection_printf(c, "200 End.\r\n");
            break;
        }
        _send_result(c, c->reply_next, &text);
        c->reply_next++;
        c->reply_left--;
    }
    utf8_buf_kill(&text);
}

// The reply is set up; _produce writes it.
void _begin_reply(ctp_connection *c)
{
    c->replying = 1;
    c->reply_head = 1;
    c->reply_next = c->options.value[CTP_OPTION_OFFSET];
    c->reply_left = c->options.value[CTP_OPTION_COUNT];
}

// One slice of the first pass: the file information of the results to send is read (from the
// disk where the index lacks it) before any line goes out, and a byte from the peer gives up.
void _first_pass_slice(ctp_connection *c)
{
    uint32_t wanted = _info_wanted(c);
    uint32_t count = _result_count(c);
    utf8_buf name;
    utf8_buf_init(&name);
    for (uint32_t done = 0; c->pass_left && c->pass_next < count; done++) {
        if (done == CTP_FIRST_PASS_SLICE) {
            utf8_buf_kill(&name);
            _ctp_connection_wake(c);
            return;
        }
        // A look at the socket is a round trip through the platform's socket layer that costs
        // far more than reading one result's information: it is taken before the first result
        // and then before every few, which still gives up long before any line is queued.
        int look = done % CTP_FIRST_PASS_PEEK_EVERY == 0;
        if (look && _ctp_first_pass_hook) _ctp_first_pass_hook(c->socket);
        char byte;
        if (look && recv(c->socket, &byte, 1, MSG_PEEK) == 1) {
            utf8_buf_kill(&name);
            c->first_pass = 0;
            _ctp_connection_printf(c, "426 query aborted.\r\n");
            return;
        }
        file_info fd;
        file_info_init(&fd);
        db_get_result_file_attributes(c->query, static_cast<int32_t>(c->pass_next), wanted, &name, &fd);
        c->pass_next++;
        c->pass_left--;
    }
    utf8_buf_kill(&name);
    c->first_pass = 0;
    _begin_reply(c);
    _produce(c);
}

}  // namespace

void _ctp_connection_option(ctp_connection *c, char *argument)
{
    char *value;
    ctp_split_word(argument, &value);
    utf8_buf reply;
    utf8_buf_init(&reply);
    utf8_buf_empty(&reply);
    if (ctp_query_options_set(&c->options, argument, value, &reply) == CTP_SET_QUERY) {
        _ctp_connection_query(c);
    } else {
        _ctp_connection_printf(c, "%s", reply.buf);
    }
    utf8_buf_kill(&reply);
}

void _ctp_connection_query_proc(void *user_data, int32_t code)
{
    ctp_connection *c = static_cast<ctp_connection *>(user_data);
    if (code == DB_QUERY_EVENT_RESULTS_CHANGED) {
        c->query_tick = 0;
        if (c->owed) {
            c->owed = 0;
            c->turn = 0;
            _ctp_connection_send_results(c);
            // Its turn is given back: the next waiting request of either server goes on.
            _ctp_server_index_ready();
        }
    } else if (code == DB_QUERY_EVENT_REBUILD_STARTED) {
        c->has_last_run = 0;
    } else if (code == DB_QUERY_EVENT_READY) {
        c->query_tick = 0;
        _ctp_server_index_ready();
    }
}

void _ctp_connection_send_results(ctp_connection *c)
{
    if (_info_wanted(c)) {
        c->first_pass = 1;
        c->pass_next = c->options.value[CTP_OPTION_OFFSET];
        c->pass_left = c->options.value[CTP_OPTION_COUNT];
    } else {
        _begin_reply(c);
    }
    _ctp_connection_continue_reply(c);
}

void _ctp_connection_continue_reply(ctp_connection *c)
{
    // Reading results waits for a job on the index: the reply goes on in its turn once the job
    // has ended.
    if (_ctp_db_busy()) {
        c->index_waiting = 1;
        if (!c->turn) c->turn = net_turns_take();
        return;
    }
    c->index_waiting = 0;
    c->turn = 0;
    if (c->first_pass) {
        _first_pass_slice(c);
    } else if (c->replying) {
        _produce(c);
    }
}
