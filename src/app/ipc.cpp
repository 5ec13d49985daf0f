#include "app/ipc.h"

#include "services/event.h"
#include "app/ipc_internal.h"
#include "base/format.h"
#include "base/list.h"
#include "db/db_internal.h"
#include "os/os_thread.h"
#include "query/db_query.h"
#include "query/db_query_fileinfo.h"
#include "query/db_query_getters.h"
#include "query/db_query_highlight.h"
#include "query/db_query_results.h"

#include "app/app.h"
#include "app/app_internal.h"
#include "services/cmdline.h"
#include "services/config.h"
#include "base/debug.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/wchar_buf.h"
#include "services/app_window.h"
#include "base/utf8_buf.h"
#include "db/db_file.h"
#include "db/db_folders.h"
#include "db/db_job.h"
#include "db/db_listing.h"
#include "db/db_results.h"
#include "db/db_run_history.h"
#include "dialogs/options.h"
#include "services/integration.h"
#include "index/db_rebuild.h"
#include "os/os_init.h"
#include "window/result_source.h"

namespace {

// Position of the first NUL of the counted bytes, or -1.
int64_t _ipc_find_nul(const uint8_t *data, uint64_t size)
{
    for (uint64_t i = 0; i < size; i++) {
        if (!data[i]) return (int64_t)i;
    }
    return -1;
}

int64_t _ipc_find_wide_nul(const uint8_t *data, uint64_t size)
{
    for (uint64_t i = 0; i + 1 < size; i += 2) {
        if (!data[i] && !data[i + 1]) return (int64_t)(i / 2);
    }
    return -1;
}

}  // namespace

int _ipc_read_path(int wide, const uint8_t *data, uint64_t size, utf8_buf *out)
{
    if (!data) return 0;
    if (wide) {
        int64_t units = _ipc_find_wide_nul(data, size);
        if (units < 0) return 0;
        // The data need not be aligned for wchar_t: copy it out first.
        wchar_t *text = (wchar_t *)mem_alloc((size_t)(units + 1) * sizeof(wchar_t));
        memcpy(text, data, (size_t)units * sizeof(wchar_t));
        text[units] = 0;
        utf8_buf_copy_wchar(out, text);
        mem_free(text);
        return 1;
    }
    if (_ipc_find_nul(data, size) < 0) return 0;
    utf8_buf_copy_ansi(out, (const char *)data);
    return 1;
}

namespace {

// One pending query requester.
struct ipc_client {
    ipc_client *next;
    ipc_client *prev;
    HWND reply_window;
    uint32_t reply_id;
    db_query *query;
    uint32_t offset;
    uint32_t max_results;
    int wide;
    int version;
    uint32_t request_flags;
    HANDLE thread;
    // Replied, or its window's thread ended, while a job worked on the index: freeing the query
    // would wait for that job, so the client goes once the index is free.
    int retired;
};

// A query that arrived while a job worked on the index. Starting it would make the UI thread wait
// for that job (a server's search may run for its whole budget), so it waits here instead, one per
// reply window: a later request of the same window replaces it, as a later search replaces an
// earlier one.
struct _ipc_waiting {
    _ipc_waiting *next;
    HWND reply_window;
    uint32_t reply_id;
    char *search;
    uint32_t search_flags;
    uint32_t offset;
    uint32_t max_results;
    uint32_t request_flags;
    int32_t sort;
    int wide;
    int version;
};

ipc_client *_ipc_client_head = nullptr;
ipc_client *_ipc_client_tail = nullptr;
os_thread *_ipc_watch_thread = nullptr;
HANDLE _ipc_watch_stop_event = nullptr;
os_wait_set *_ipc_watch_set = nullptr;

constexpr uint32_t _IPC_V1_HEADER = 20;
constexpr uint32_t _IPC_V2_HEADER = 28;
constexpr uint32_t _IPC_ALL = 0xFFFFFFFF;
constexpr DWORD _IPC_REPLY_TIMEOUT_MS = 3000;
// How often waiting queries and retired clients look whether the index is free again. A job's end
// reaches only the queries that exist, and a waiting request may have none yet.
constexpr UINT _IPC_INDEX_CHECK_MS = 50;

_ipc_waiting *_ipc_waiting_head = nullptr;
UINT_PTR _ipc_index_timer = 0;

void _ipc_watch_start();
void _ipc_drop_ended_clients_event(void *);

void _ipc_watch_stop()
{
    if (!_ipc_watch_thread) return;
    SetEvent(_ipc_watch_stop_event);
    os_thread_join(_ipc_watch_thread, INFINITE);
    _ipc_watch_thread = nullptr;
    CloseHandle(_ipc_watch_stop_event);
    _ipc_watch_stop_event = nullptr;
    mem_free(_ipc_watch_set);
    _ipc_watch_set = nullptr;
    event_cancel(_ipc_drop_ended_clients_event, nullptr);
}

void _ipc_free_client(ipc_client *client)
{
    debug_color_printf(DEBUG_CYAN, "IPC: Client disconnected.\n");
    db_destroy_query(client->query);
    CloseHandle(client->thread);
    list_unlink(&_ipc_client_head, &_ipc_client_tail, client);
    mem_free(client);
}

void _ipc_watch_thread_proc(void *)
{
    debug_color_printf(DEBUG_CYAN, "IPC: wait %d\n", (int)_ipc_watch_set->count);
    os_wait_set_wait(_ipc_watch_set, _ipc_watch_set->overflow ? 1000 : INFINITE);
    debug_color_printf(DEBUG_CYAN, "IPC: watch awake\n");
    event_post(_ipc_drop_ended_clients_event, nullptr);
}

void _ipc_watch_start()
{
    _ipc_watch_stop();
    if (!_ipc_client_head) return;
    _ipc_watch_stop_event = os_event_create();
    _ipc_watch_set = (os_wait_set *)mem_alloc(sizeof(os_wait_set));
    os_wait_set_clear(_ipc_watch_set);
    os_wait_set_add(_ipc_watch_set, _ipc_watch_stop_event);
    for (ipc_client *client = _ipc_client_head; client; client = client->next) {
        os_wait_set_add(_ipc_watch_set, client->thread);
    }
    _ipc_watch_thread = os_thread_create(_ipc_watch_thread_proc, nullptr);
}

// The reply builder's view of one item.
struct _ipc_item {
    int32_t index;
    void *item;
    int is_folder;
};

void _ipc_item_name(utf8_buf *out, const void *item)
{
    utf8_buf_copy_counted(out, _db_item_get_name(item), (int32_t)_db_item_get_name_length(item));
}

// The reply being written: its bytes so far, in a heap block while the reply is small (most are
// answers of a page of results), then in address space reserved for the largest reply it may
// become. There it grows in place: the next bytes are committed as they are needed, so none is
// copied to a larger block and none untouched costs memory. A failed growth is remembered and
// leaves the bytes as they were.
struct _ipc_output {
    uint8_t *data;
    uint64_t size;
    int failed;
    uint64_t reserve;   // the address space of a reply that outgrows the heap block
    mem_region memory;  // no base while data is the heap block
    uint64_t touched;   // the bytes below this have had their pages faulted in
};

// A reply's heap block. A reserved region's first pages are fresh and fault on their first write,
// which costs tens of microseconds a page; a heap block of this size is mostly reused, its pages
// already there.
constexpr uint64_t _IPC_SMALL_REPLY = 65536;
// The most of a reply's pages faulted in at once ahead of its writes.
constexpr uint64_t _IPC_TOUCH_AHEAD = (uint64_t)1 << 20;

// Room for count more bytes at data + size; null when there is no memory for them.
uint8_t *_ipc_output_room(_ipc_output *o, uint64_t count)
{
    if (o->failed) return nullptr;
    const uint64_t needed = o->size + count;
    if (!o->memory.base && needed <= _IPC_SMALL_REPLY) {
        if (!o->data) o->data = (uint8_t *)mem_try_alloc(_IPC_SMALL_REPLY);
        if (!o->data) o->failed = 1;
        return o->data ? o->data + o->size : nullptr;
    }
    if (!o->memory.base) {
        // Outgrown: what the heap block holds moves once into the reserved space.
        if (!mem_region_reserve(&o->memory, o->reserve) || !mem_region_commit(&o->memory, needed)) {
            mem_region_release(&o->memory);
            o->failed = 1;
            return nullptr;
        }
        if (o->data) {
            memcpy(o->memory.base, o->data, o->size);
            mem_try_free(o->data);
        }
        o->data = o->memory.base;
        o->touched = o->size;
    }
    if (!mem_region_commit(&o->memory, needed)) {
        o->failed = 1;
        return nullptr;
    }
    if (needed > o->touched) {
        // A new page's first write faults, and faults taken one between each few texts cost more
        // than the same faults taken back to back: the pages ahead are faulted in a stretch at a
        // time, as long as what was written so far, and at most what was committed. Nothing was
        // written from o->touched on.
        const uint64_t ahead = needed < _IPC_TOUCH_AHEAD ? needed : _IPC_TOUCH_AHEAD;
        uint64_t end = needed + ahead;
        if (end > o->memory.committed) end = o->memory.committed;
        for (uint64_t at = o->touched; at < end; at = (at | 4095) + 1) o->data[at] = 0;
        o->touched = end;
    }
    return o->data + o->size;
}

// Frees a reply's bytes, in its reserved region when it has one, else in its heap block.
void _ipc_bytes_free(mem_region *memory, uint8_t **data)
{
    if (memory->base) {
        mem_region_release(memory);
    } else {
        mem_free(*data);
    }
    *data = nullptr;
}

// Per-reply scratch: texts reused across items, so no item allocates.
struct _ipc_builder {
    db_query *query;
    int wide;
    int version;
    uint32_t fields;
    utf8_buf name;
    utf8_buf path;
    utf8_buf full;        // the item's full path, built once for every field that needs it
    wchar_buf units;      // a text in UTF-16 on its way into the reply
    uint64_t name_field;  // the bytes of the name field of version 1
    utf8_buf text;
    utf8_buf mask;
    utf8_buf marked;
    _ipc_mark_scratch scratch;    // the highlighted forms' working texts, kept across items
    db_highlight_work highlight;  // the item's replay, taken once for its three highlighted texts
};

void _ipc_extension(utf8_buf *out, const _ipc_item &it)
{
    utf8_buf_empty(out);
    if (it.is_folder) return;
    const char *name = _db_item_get_name(it.item);
    int32_t length = (int32_t)_db_item_get_name_length(it.item);
    for (int32_t i = length - 1; i >= 0; i--) {
        if (name[i] == '.') {
            utf8_buf_copy_counted(out, name + i + 1, length - i - 1);
            return;
        }
    }
}

void _ipc_file_list_name(utf8_buf *out, const _ipc_item &it)
{
    db_index *index = _db_item_get_index(it.item);
    if (index && index->type == DB_INDEX_FILE_LIST) {
        utf8_buf_copy_utf8(out, ((db_index_file_list *)index)->file_name);
    } else {
        utf8_buf_empty(out);
    }
}

// The highlighted form of one kind of text, from the item's replay in b->highlight.
void _ipc_highlighted(_ipc_builder *b, int kind)
{
    _db_query_highlight_take(&b->highlight, kind, &b->text, &b->mask);
    _ipc_mark_highlights(&b->marked, b->text.buf, (const uint8_t *)b->mask.buf, &b->scratch);
}

// Appends one string field: a uint32 length in characters (version 2), the characters and a NUL,
// in the reply's character set; each text is converted once, into its place. 0 when there is no
// memory for it.
uint64_t _ipc_put_string(_ipc_builder *b, _ipc_output *o, const char *text)
{
    const uint64_t counted = b->version == 2 ? 4 : 0;
    // Every ANSI code page keeps ASCII as it is: most names need no conversion through the system.
    const char *end = text;
    while (*end && !((uint8_t)*end & 0x80)) end++;
    if (!b->wide && !*end) {
        const uint32_t bytes = (uint32_t)(end - text);
        uint8_t *at = _ipc_output_room(o, counted + bytes + 1);
        if (!at) return 0;
        if (counted) memcpy(at, &bytes, 4);
        memcpy(at + counted, text, (size_t)bytes + 1);
        o->size += counted + bytes + 1;
        return counted + bytes + 1;
    }
    if (b->wide) {
        // Straight into its place: a text never has more UTF-16 units than UTF-8 bytes. Every
        // field of a wide reply has an even size, so the characters land 2-aligned.
        const uint64_t bytes = (uint64_t)(end - text) + strlen(end);
        uint8_t *at = _ipc_output_room(o, counted + (bytes + 1) * 2);
        if (!at) return 0;
        const int32_t units = utf8_to_wchar((wchar_t *)(at + counted), text);
        if (counted) memcpy(at, &units, 4);
        const uint64_t n = counted + ((uint64_t)units + 1) * 2;
        o->size += n;
        return n;
    }
    wchar_buf_copy_utf8(&b->units, text);
    const int32_t units = b->units.len;
    // An ANSI code page takes at most two bytes for a UTF-16 unit.
    uint8_t *at = _ipc_output_room(o, counted + (uint64_t)units * 2 + 1);
    if (!at) return 0;
    char *chars = (char *)at + counted;
    int32_t bytes =
        units ? WideCharToMultiByte(CP_ACP, 0, b->units.buf, units, chars, units * 2, nullptr, nullptr) : 0;
    if (bytes < 0) bytes = 0;
    chars[bytes] = 0;
    if (counted) memcpy(at, &bytes, 4);
    o->size += counted + (uint64_t)bytes + 1;
    return counted + (uint64_t)bytes + 1;
}

// Appends one item's data after the records (names for version 1, fields for version 2) to the
// output, each text built once; its bytes, or 0 with the output failed.
uint64_t _ipc_item_data(_ipc_builder *b, const _ipc_item &it, _ipc_output *o)
{
    const uint64_t start = o->size;
    auto string = [&](const char *text) { return _ipc_put_string(b, o, text); };
    auto bytes = [&](const void *value, uint64_t n) {
        uint8_t *at = _ipc_output_room(o, n);
        if (!at) return;
        memcpy(at, value, n);
        o->size += n;
    };
    auto u64 = [&](uint64_t value) { bytes(&value, 8); };
    auto u32 = [&](uint32_t value) { bytes(&value, 4); };
    const uint32_t f = b->fields;
    // The highlighted texts share one replay of the search, which builds the full path as well.
    const bool highlights = b->version == 2 && (f & 0xE000);
    if (highlights) _db_query_highlight_record(b->query, &b->highlight, it.is_folder, it.item);
    int full_built = 0;
    auto full_path = [&]() {
        if (highlights) return b->highlight.full.buf;
        if (!full_built) _db_get_full_path(&b->full, it.item);
        full_built = 1;
        return b->full.buf;
    };
    if (b->version == 1) {
        _ipc_item_name(&b->name, it.item);
        _db_get_parent_path(&b->path, it.item);
        b->name_field = string(b->name.buf);
        string(b->path.buf);
        return o->failed ? 0 : o->size - start;
    }
    if (f & 0x1) {
        _ipc_item_name(&b->name, it.item);
        string(b->name.buf);
    }
    if (f & 0x2) {
        _db_get_parent_path(&b->path, it.item);
        string(b->path.buf);
    }
    if (f & 0x4) string(full_path());
    if (f & 0x8) {
        _ipc_extension(&b->text, it);
        string(b->text.buf);
    }
    if (f & 0x1F0) {
        result_file_info info;
        db_get_result_file_info(b->query, it.index, (f >> 4) & 0x1F, &info);
        const file_info &fd = info.fd;
        if (f & 0x10) u64(fd.size);
        if (f & 0x20) u64(fd.date_created);
        if (f & 0x40) u64(fd.date_modified);
        if (f & 0x80) u64(fd.date_accessed);
        if (f & 0x100) u32(fd.attributes);
    }
    if (f & 0x200) {
        _ipc_file_list_name(&b->text, it);
        string(b->text.buf);
    }
    if (f & 0x400) u32(db_get_run_count_by_filename(b->query->db, full_path()));
    // No date run is kept apart from the run history, which answers only counts here.
    if (f & 0x800) u64(UINT64_MAX);
    if (f & 0x1000) u64(_db_query_get_date_recently_changed(b->query, it.is_folder, it.item));
    if (f & 0x2000) {
        _ipc_highlighted(b, DB_HIGHLIGHT_NAME);
        string(b->marked.buf);
    }
    if (f & 0x4000) {
        _ipc_highlighted(b, DB_HIGHLIGHT_PATH);
        string(b->marked.buf);
    }
    if (f & 0x8000) {
        _ipc_highlighted(b, DB_HIGHLIGHT_FULL_PATH);
        string(b->marked.buf);
    }
    return o->failed ? 0 : o->size - start;
}

void _ipc_on_command_line(const COPYDATASTRUCT *cds)
{
    debug_color_printf(DEBUG_GREEN, "Corvenlake_IPC_COPYDATA_COMMAND_LINE_UTF8\n");
    const uint8_t *data = (const uint8_t *)cds->lpData;
    uint64_t size = data ? cds->cbData : 0;
    uint32_t show = SW_SHOWNORMAL;
    const char *line = "";
    const char *folder = nullptr;
    if (size >= 4) {
        memcpy(&show, data, 4);
        int64_t line_end = _ipc_find_nul(data + 4, size - 4);
        if (line_end >= 0) {
            line = (const char *)data + 4;
            uint64_t rest = size - 4 - (uint64_t)line_end - 1;
            const uint8_t *after = data + 4 + line_end + 1;
            if (_ipc_find_nul(after, rest) >= 0) folder = (const char *)after;
        }
    }
    cmdline_options *options = cmdline_parse(line, folder, 0);
    app_apply_command_line(options, show, 1);
    cmdline_options_free(options);
}

}  // namespace

uint64_t _ipc_reply_cap = (uint64_t)1 << 30;

namespace {

// A text of ASCII without tabs is its own UTF-16, one unit a byte: its runs are marked straight
// from its bytes, with no conversion and nothing allocated but the output. 0 when the text is
// anything else.
int _ipc_mark_ascii(utf8_buf *out, const char *text, int32_t length, const uint8_t *mask)
{
    int32_t needed = length;
    int inside = 0;
    for (int32_t i = 0; i < length; i++) {
        const uint8_t c = (uint8_t)text[i];
        if (c & 0x80 || c == '\t') return 0;
        if ((mask[i] != 0) != (inside != 0)) {
            needed++;
            inside = !inside;
        }
        if (c == '*') needed++;
    }
    if (inside) needed++;
    char *marked = utf8_buf_grow_no_copy(out, needed + 1);
    int32_t n = 0;
    inside = 0;
    for (int32_t i = 0; i < length; i++) {
        if ((mask[i] != 0) != (inside != 0)) {
            marked[n++] = '*';
            inside = !inside;
        }
        marked[n++] = text[i];
        if (text[i] == '*') marked[n++] = '*';
    }
    if (inside) marked[n++] = '*';
    marked[n] = 0;
    out->len = n;
    return 1;
}

}  // namespace

void _ipc_mark_highlights(utf8_buf *out, const char *text, const uint8_t *mask, _ipc_mark_scratch *scratch)
{
    int32_t length = (int32_t)strlen(text);
    if (_ipc_mark_ascii(out, text, length, mask)) return;
    // Any other text goes through UTF-16, where the mask's units are counted.
    wchar_buf_copy_utf8(&scratch->wide, text);
    utf8_buf_highlight_mask_to_wchar(&scratch->units, text, length, mask);
    const wchar_buf &wide = scratch->wide;
    const utf8_buf &units = scratch->units;
    // Measure, then write.
    int32_t needed = 0;
    wchar_t *marked = nullptr;
    for (int pass = 0; pass < 2; pass++) {
        int32_t n = 0;
        int inside = 0;
        auto emit = [&](wchar_t c) {
            if (marked) marked[n] = c;
            n++;
        };
        for (int32_t i = 0; i < wide.len; i++) {
            int marked_unit = i < units.len && units.buf[i];
            if (marked_unit && !inside) {
                emit(L'*');
                inside = 1;
            } else if (!marked_unit && inside) {
                emit(L'*');
                inside = 0;
            }
            emit(wide.buf[i]);
            if (wide.buf[i] == L'*') emit(L'*');
        }
        if (inside) emit(L'*');
        if (pass == 0) {
            needed = n;
            marked = wchar_buf_grow_no_copy(&scratch->marked, needed + 1);
        } else {
            marked[n] = 0;
        }
    }
    utf8_buf_copy_wchar_counted(out, marked, needed);
}

void _ipc_mark_scratch_init(_ipc_mark_scratch *scratch)
{
    wchar_buf_init(&scratch->wide);
    utf8_buf_init(&scratch->units);
    wchar_buf_init(&scratch->marked);
}

void _ipc_mark_scratch_kill(_ipc_mark_scratch *scratch)
{
    wchar_buf_kill(&scratch->marked);
    utf8_buf_kill(&scratch->units);
    wchar_buf_kill(&scratch->wide);
}

void ipc_mark_highlights(utf8_buf *out, const char *text, const uint8_t *mask)
{
    _ipc_mark_scratch scratch;
    _ipc_mark_scratch_init(&scratch);
    _ipc_mark_highlights(out, text, mask, &scratch);
    _ipc_mark_scratch_kill(&scratch);
}

void _ipc_build_reply(db_query *query, uint32_t offset, uint32_t max_results, int wide, int version,
                      uint32_t request_flags, ipc_reply *out)
{
    const uint64_t folders = (uint64_t)db_get_folder_result_count(query);
    const uint64_t files = (uint64_t)db_get_file_result_count(query);
    // Version 2 pages over every result, the history results of a run or change sort included.
    const uint64_t count = version == 1 ? folders + files : (uint64_t)db_get_result_count(query);
    uint64_t n = 0;
    if (offset < count) {
        n = count - offset;
        if (max_results != _IPC_ALL && max_results < n) n = max_results;
    }
    const uint64_t header = version == 1 ? 28 : 20;
    const uint64_t record = version == 1 ? 12 : 8;

    _ipc_builder b = {query, wide, version, request_flags & 0xFFFF, {}, {}, {}, {}, 0, {}, {}, {}, {}, {}};
    utf8_buf_init(&b.name);
    utf8_buf_init(&b.path);
    utf8_buf_init(&b.full);
    wchar_buf_init(&b.units);
    utf8_buf_init(&b.text);
    utf8_buf_init(&b.mask);
    utf8_buf_init(&b.marked);
    _ipc_mark_scratch_init(&b.scratch);
    db_highlight_work_init(&b.highlight);

    // One pass: each item's data is written once, after room for the records of every item asked
    // for. The records hold offsets into the data until the number of items that fit is known.
    // The reserve holds the records, the capped data and the one item that may cross the cap
    // before it is cut again: no item comes near a sixteenth of a gigabyte.
    _ipc_output o = {};
    o.reserve = header + record * n + _ipc_reply_cap + ((uint64_t)1 << 26);
    _ipc_output_room(&o, header + record * n);
    o.size = header + record * n;
    const uint64_t data_start = o.size;
    uint64_t size = header;
    uint64_t fit = 0;
    uint64_t folders_here = 0;
    for (; fit < n && !o.failed; fit++) {
        _ipc_item it = {(int32_t)(offset + fit), nullptr, 0};
        db_result_item result;
        if (!_db_query_get_result(query, &result, it.index)) break;
        it.item = result.item;
        it.is_folder = result.is_folder;
        const uint64_t at = o.size - data_start;
        const uint64_t item_size = record + _ipc_item_data(&b, it, &o);
        if (o.failed) break;
        if (size + item_size > _ipc_reply_cap) {
            debug_color_printf(DEBUG_RED, "IPC: reply cut to %u of %u items at %I64u bytes\n", (unsigned)fit,
                               (unsigned)n, size);
            o.size -= item_size - record;
            break;
        }
        size += item_size;
        if (it.is_folder) folders_here++;
        uint32_t flags = (it.is_folder ? 1u : 0u) | (_db_item_get_parent(it.item) ? 0u : 2u);
        uint8_t *rec = o.data + header + record * fit;
        memcpy(rec, &flags, 4);
        // Within the capped reply every offset fits 32 bits.
        uint32_t name_at = (uint32_t)at;
        memcpy(rec + 4, &name_at, 4);
        if (version == 1) {
            uint32_t path_at = (uint32_t)(at + b.name_field);
            memcpy(rec + 8, &path_at, 4);
        }
    }
    if (o.failed) {
        debug_color_printf(DEBUG_RED, "IPC: no memory for a reply of %I64u bytes\n",
                           size + (o.size - data_start));
        _ipc_bytes_free(&o.memory, &o.data);
        fit = 0;
        folders_here = 0;
        size = header;
        o.data = (uint8_t *)mem_alloc(size);
    }
    uint8_t *data = o.data;
    if (fit) {
        // The data follows the records of the items that fit.
        const uint64_t base = header + record * fit;
        if (base != data_start) memmove(data + base, data + data_start, o.size - data_start);
        for (uint64_t i = 0; i < fit; i++) {
            uint8_t *rec = data + header + record * i;
            for (uint64_t field = 4; field < record; field += 4) {
                uint32_t at;
                memcpy(&at, rec + field, 4);
                at += (uint32_t)base;
                memcpy(rec + field, &at, 4);
            }
        }
        if (version == 2) {
            const uint64_t pos = base + (o.size - data_start);
            debug_printf("SIZE CHECK %d %d diff %d count %d\n", (int)size, (int)pos, (int)(size - pos),
                         (int)fit);
        }
    }
    uint32_t total = (uint32_t)(folders + files);
    if (version == 1) {
        uint32_t fields[7] = {
            (uint32_t)folders, (uint32_t)files, total, (uint32_t)folders_here, (uint32_t)(fit - folders_here),
            (uint32_t)fit,     offset};
        memcpy(data, fields, sizeof(fields));
    } else {
        uint32_t fields[5] = {total, (uint32_t)fit, offset, request_flags & 0xFFFF,
                              ipc_get_ipc_sort(db_get_sort(query))};
        memcpy(data, fields, sizeof(fields));
    }
    db_highlight_work_kill(&b.highlight);
    _ipc_mark_scratch_kill(&b.scratch);
    utf8_buf_kill(&b.marked);
    utf8_buf_kill(&b.mask);
    utf8_buf_kill(&b.text);
    utf8_buf_kill(&b.full);
    wchar_buf_kill(&b.units);
    utf8_buf_kill(&b.path);
    utf8_buf_kill(&b.name);
    out->memory = o.memory;
    out->data = data;
    out->size = size;
    out->items = (uint32_t)fit;
}

void _ipc_reply_free(ipc_reply *reply)
{
    _ipc_bytes_free(&reply->memory, &reply->data);
}

namespace {

int _ipc_index_busy()
{
    return db_is_busy(app_get_db());
}

void CALLBACK _ipc_index_check_proc(HWND, UINT, UINT_PTR, DWORD);

// Looks again shortly whether the index is free.
void _ipc_index_check_later()
{
    if (!_ipc_index_timer)
        _ipc_index_timer = SetTimer(nullptr, 0, _IPC_INDEX_CHECK_MS, _ipc_index_check_proc);
}

// Frees a client now if that waits for nothing, else once the index is free.
void _ipc_retire(ipc_client *client)
{
    if (_ipc_index_busy()) {
        client->retired = 1;
        _ipc_index_check_later();
        return;
    }
    _ipc_watch_stop();
    _ipc_free_client(client);
    _ipc_watch_start();
}

void _ipc_send_reply(void *user_data, int32_t code)
{
    ipc_client *client = (ipc_client *)user_data;
    if (client->retired || code != 0 || !db_query_is_loaded(client->query)) return;
    ipc_reply reply;
    _ipc_build_reply(client->query, client->offset, client->max_results, client->wide, client->version,
                     client->request_flags, &reply);
    debug_color_printf(DEBUG_CYAN, "IPC: query complete: %u max results, offset %d, reply hwnd %d\n",
                       client->max_results, (int)client->offset, (int)(uintptr_t)client->reply_window);
    COPYDATASTRUCT cds = {client->reply_id, (DWORD)reply.size, reply.data};
    DWORD_PTR answer;
    SendMessageTimeoutW(client->reply_window, WM_COPYDATA, (WPARAM)app_window, (LPARAM)&cds,
                        SMTO_BLOCK | SMTO_ABORTIFHUNG, _IPC_REPLY_TIMEOUT_MS, &answer);
    _ipc_reply_free(&reply);
    _ipc_retire(client);
}

void _ipc_drop_ended_clients_event(void *)
{
    int busy = _ipc_index_busy();
    int dropped = 0;
    for (ipc_client *client = _ipc_client_head; client;) {
        ipc_client *next = client->next;
        if (os_event_is_set(client->thread) || client->retired) {
            if (busy) {
                // Nobody waits for its results: the search stops now, the client goes later.
                db_cancel_query_no_wait(client->query);
                client->retired = 1;
            } else {
                if (!dropped) _ipc_watch_stop();
                _ipc_free_client(client);
                dropped = 1;
            }
        }
        client = next;
    }
    // The watch thread has ended: it watches again unless retired clients wait for the index
    // (their ended threads would wake it at once), in which case the check does it later.
    if (busy && _ipc_client_head) {
        _ipc_index_check_later();
    } else {
        _ipc_watch_start();
    }
}

void _ipc_query_start(HWND reply_window, uint32_t reply_id, const char *search, uint32_t search_flags,
                      uint32_t offset, uint32_t max_results, uint32_t request_flags, int32_t sort, int wide,
                      int version)
{
    debug_color_printf(DEBUG_CYAN, "IPC: execute query: %s\n", search);
    ipc_client *client = _ipc_client_head;
    while (client && (client->retired || client->reply_window != reply_window)) client = client->next;
    if (!client) {
        if (!IsWindow(reply_window) || !os_OpenThread) return;
        DWORD thread_id = GetWindowThreadProcessId(reply_window, nullptr);
        if (!thread_id) return;
        HANDLE thread = os_OpenThread(SYNCHRONIZE, FALSE, thread_id);
        if (!thread) return;
        client = (ipc_client *)mem_alloc(sizeof(ipc_client));
        mem_set(client, 0, sizeof(*client));
        client->reply_window = reply_window;
        client->thread = thread;
        client->query = db_query_create(app_get_db(), 0, _ipc_send_reply, client);
        list_link_tail(&_ipc_client_head, &_ipc_client_tail, client);
        _ipc_watch_start();
    }
    client->reply_id = reply_id;
    client->offset = offset;
    client->max_results = max_results;
    client->wide = wide;
    client->version = version;
    client->request_flags = request_flags;
    db_query_search(client->query, (search_flags & 0x1) ? 1 : 0, (search_flags & 0x2) ? 1 : 0,
                    (search_flags & 0x4) ? 1 : 0, (search_flags & 0x10) ? 1 : 0, (search_flags & 0x8) ? 1 : 0,
                    0, 1, search, 0, "", sort, 0, 0, 0);
}

void _ipc_waiting_free(_ipc_waiting *w)
{
    mem_free(w->search);
    mem_free(w);
}

// Starts the waiting queries in the order they came, while the index stays free: each start is a
// job of its own, and the next waits for it.
void _ipc_run_waiting()
{
    while (_ipc_waiting_head && !_ipc_index_busy()) {
        _ipc_waiting *w = _ipc_waiting_head;
        _ipc_waiting_head = w->next;
        _ipc_query_start(w->reply_window, w->reply_id, w->search, w->search_flags, w->offset, w->max_results,
                         w->request_flags, w->sort, w->wide, w->version);
        _ipc_waiting_free(w);
    }
    if (_ipc_waiting_head) _ipc_index_check_later();
}

void CALLBACK _ipc_index_check_proc(HWND, UINT, UINT_PTR, DWORD)
{
    if (_ipc_index_busy()) return;
    KillTimer(nullptr, _ipc_index_timer);
    _ipc_index_timer = 0;
    _ipc_drop_ended_clients_event(nullptr);
    _ipc_run_waiting();
}

void _ipc_query(HWND reply_window, uint32_t reply_id, const char *search, uint32_t search_flags,
                uint32_t offset, uint32_t max_results, uint32_t request_flags, int32_t sort, int wide,
                int version)
{
    if (!_ipc_waiting_head && !_ipc_index_busy()) {
        _ipc_query_start(reply_window, reply_id, search, search_flags, offset, max_results, request_flags,
                         sort, wide, version);
        return;
    }
    debug_color_printf(DEBUG_CYAN, "IPC: query waits for the index: %s\n", search);
    _ipc_waiting **link = &_ipc_waiting_head;
    while (*link && (*link)->reply_window != reply_window) link = &(*link)->next;
    _ipc_waiting *w = *link;
    if (w) {
        mem_free(w->search);
    } else {
        w = (_ipc_waiting *)mem_alloc(sizeof(_ipc_waiting));
        w->next = nullptr;
        w->reply_window = reply_window;
        *link = w;
    }
    w->reply_id = reply_id;
    w->search = utf8_alloc(search);
    w->search_flags = search_flags;
    w->offset = offset;
    w->max_results = max_results;
    w->request_flags = request_flags;
    w->sort = sort;
    w->wide = wide;
    w->version = version;
    _ipc_index_check_later();
}

}  // namespace

int ipc_on_copydata_query(int wide, int version, const void *data, uint32_t size)
{
    const uint32_t header = version == 2 ? _IPC_V2_HEADER : _IPC_V1_HEADER;
    // The size is checked before anything is read: a short request may end where memory ends.
    if (!data || size < header) {
        debug_printf("bad query size in COPYDATA_IPC_QUERY %d >= %d\n", (int)size, (int)header);
        return 0;
    }
    uint32_t fields[7] = {};
    memcpy(fields, data, header);
    HWND reply_window = (HWND)(uintptr_t)fields[0];
    uint32_t request_flags = version == 2 ? fields[5] : 0;
    int32_t sort = version == 2 ? ipc_get_db_sort(fields[6]) : 0;
    if (sort < 0) sort = 0;
    const uint8_t *text = (const uint8_t *)data + header;
    uint32_t text_size = size - header;
    utf8_buf search;
    utf8_buf_init(&search);
    int ok = _ipc_read_path(wide, text, text_size, &search);
    if (!ok) {
        debug_printf("expected null terminator at the end of IPC query struct (search string)\n");
    } else {
        _ipc_query(reply_window, fields[1], search.buf, fields[2], fields[3], fields[4], request_flags, sort,
                   wide, version);
    }
    utf8_buf_kill(&search);
    return ok;
}

int32_t ipc_get_db_sort(uint32_t sort_number)
{
    return (sort_number >= 1 && sort_number <= 26) ? (int32_t)sort_number - 1 : -1;
}

uint32_t ipc_get_run_count(int wide, const void *data, uint32_t size)
{
    utf8_buf path;
    utf8_buf_init(&path);
    uint32_t count = 0;
    if (_ipc_read_path(wide, (const uint8_t *)data, size, &path)) {
        count = db_get_run_count_by_filename(app_get_db(), path.buf);
        debug_printf("get runcount %d %s\n", (int)count, path.buf);
    }
    utf8_buf_kill(&path);
    return count;
}

uint32_t ipc_set_run_count(int wide, const void *data, uint32_t size)
{
    if (!data || size < 4) return 0;
    uint32_t requested;
    memcpy(&requested, data, 4);
    utf8_buf path;
    utf8_buf_init(&path);
    uint32_t result = 0;
    if (_ipc_read_path(wide, (const uint8_t *)data + 4, size - 4, &path)) {
        uint32_t count = db_set_run_count_by_filename(app_get_db(), path.buf, 0, requested);
        debug_printf("set runcount %d %s\n", (int)requested, path.buf);
        result = count ? 1 : 0;
    }
    utf8_buf_kill(&path);
    return result;
}

uint32_t ipc_inc_run_count(int wide, const void *data, uint32_t size)
{
    utf8_buf path;
    utf8_buf_init(&path);
    uint32_t count = 0;
    if (_ipc_read_path(wide, (const uint8_t *)data, size, &path)) {
        count = db_set_run_count_by_filename(app_get_db(), path.buf, 1, 1);
        debug_printf("inc runcount %d %s\n", (int)count, path.buf);
    }
    utf8_buf_kill(&path);
    return count;
}

int ipc_on_copydata(const COPYDATASTRUCT *cds, LRESULT *result)
{
    switch (cds->dwData) {
    case 0:
        _ipc_on_command_line(cds);
        *result = 1;
        return 1;
    case 1:
    case 2:
    case 17:
    case 18:
        *result = ipc_on_copydata_query(cds->dwData == 2 || cds->dwData == 18, cds->dwData >= 17 ? 2 : 1,
                                        cds->lpData, cds->cbData);
        return 1;
    case 19:
    case 20: *result = ipc_get_run_count(cds->dwData == 20, cds->lpData, cds->cbData); return 1;
    case 21:
    case 22: *result = ipc_set_run_count(cds->dwData == 22, cds->lpData, cds->cbData); return 1;
    case 23:
    case 24: *result = ipc_inc_run_count(cds->dwData == 24, cds->lpData, cds->cbData); return 1;
    }
    return 0;
}

LRESULT ipc_on_user_request(WPARAM request, LPARAM lparam)
{
    struct db *db = _app_peek_db();
    switch (request) {
    case 0: return 1;
    case 1: return 4;
    case 2: return 1;
    case 3: return 895;
    case 4: app_exit(); return 1;
    case 5: return 2;
    case 100: integration_remove_start_menu_shortcuts(); return 1;
    case 101: integration_remove_quick_launch_shortcut(); return 1;
    case 102: integration_remove_desktop_shortcut(); return 1;
    case 103: integration_remove_folder_context_menu(); return 1;
    case 104: integration_remove_run_on_system_startup(); return 1;
    case 105: integration_remove_url_protocol(); return 1;
    case 200: integration_install_start_menu_shortcuts(); return 1;
    case 201: integration_install_quick_launch_shortcut(); return 1;
    case 202: integration_install_desktop_shortcut(); return 1;
    case 203: integration_install_folder_context_menu(); return 1;
    case 204: integration_install_run_on_system_startup(); return 1;
    case 205: integration_install_url_protocol(); return 1;
    case 300: return integration_check_start_menu_shortcuts();
    case 301: return integration_check_quick_launch_shortcut();
    case 302: return integration_check_desktop_shortcut();
    case 303: return integration_check_folder_context_menu();
    case 304: return integration_check_run_on_system_startup();
    case 305: return integration_check_url_protocol();
    case 306: return options_get_service_state();
    case 400: return db ? db_is_ntfs_drive_indexed(db, (int)lparam) : 0;
    case 401: return db ? db_is_loaded(db) : 0;
    case 402: return db ? db_is_busy(db) : 0;
    case 403: return os_is_user_an_admin() ? 1 : 0;
    case 404: return app_data ? 1 : 0;
    case 405: db_rebuild(app_get_db(), 1); return 1;
    case 406: db_folders_update_all_now(app_get_db()); return 1;
    case 407: app_save_db(app_get_db(), 0); return 1;
    case 408: db_run_history_save(app_get_db()); return 1;
    case 409: db_run_history_delete(app_get_db()); return 1;
    case 410: {
        int32_t sort = ipc_get_db_sort((uint32_t)lparam);
        return sort >= 0 ? db_is_fast_sort(sort) : 0;
    }
    case 411:
        switch (lparam) {
        case 1: return index_size ? 1 : 0;
        case 2: return index_folder_size ? 1 : 0;
        case 3: return index_date_created ? 1 : 0;
        case 4: return index_date_modified ? 1 : 0;
        case 5: return index_date_accessed ? 1 : 0;
        case 6: return index_attributes ? 1 : 0;
        }
        return 0;
    }
    return 0;
}

void ipc_kill()
{
    if (_ipc_index_timer) KillTimer(nullptr, _ipc_index_timer);
    _ipc_index_timer = 0;
    while (_ipc_waiting_head) {
        _ipc_waiting *w = _ipc_waiting_head;
        _ipc_waiting_head = w->next;
        _ipc_waiting_free(w);
    }
    _ipc_watch_stop();
    while (_ipc_client_head) _ipc_free_client(_ipc_client_head);
}
