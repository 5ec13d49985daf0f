#include "services/search_history.h"

#include "services/config_keys.h"
#include "services/list_file.h"
#include "services/search_history_internal.h"
#include "base/compare.h"
#include "base/fold.h"
#include "base/csv_reader.h"
#include "base/debug.h"
#include "base/mem.h"
#include "base/output_file.h"
#include "base/parse.h"
#include "base/paths.h"
#include "base/utf8_buf.h"
#include "os/os_file.h"
#include "os/sort.h"

#include <cstring>

namespace {

// One day in FILETIME units.
constexpr uint64_t _SEARCH_HISTORY_DAY = 864000000000ull;
constexpr const char *_SEARCH_HISTORY_FILE = "Search History";

enum _search_history_column { _SH_SEARCH, _SH_COUNT, _SH_DATE, _SH_COLUMN_COUNT };
const char *const _search_history_column_names[_SH_COLUMN_COUNT] = {"Search", "Search Count",
                                                                    "Last Search Date"};

// The rows of one file: their entries and texts packed one after the other in one block, so a
// load allocates a few times rather than once a row. An entry inside it goes with the block.
struct _entry_block {
    char *bytes;
    uint64_t used;
    uint64_t capacity;
};

struct _search_history {
    block_array views[3];  // by text, by count, by date
    _entry_block loaded;   // the entries the load read; later ones are allocated on their own
    char *last_added;
    int32_t changed;
    // The file existed but could not be read at load: no save replaces it.
    int32_t unreadable;
};

_search_history *_history = nullptr;

const block_array_compare _search_history_view_orders[3] = {
    search_history_compare_text_key,
    search_history_compare_count,
    search_history_compare_date,
};

int _entry_block_owns(const _entry_block *b, const search_history_entry *e)
{
    return b->bytes && (const char *)e >= b->bytes && (const char *)e < b->bytes + b->used;
}

// Room for the entry, its text and its NUL, rounded so that the next entry stays aligned.
uint64_t _entry_block_size(int32_t length)
{
    return (sizeof(search_history_entry) + (uint64_t)length + 1 + 7) & ~(uint64_t)7;
}

// Grows the block to hold at least room more bytes. Every page of memory touched for the first
// time costs more than the bytes it holds, so the block is sized once from what it will hold and
// grows only when that guess was short.
void _entry_block_reserve(_entry_block *b, uint64_t room)
{
    if (b->used + room <= b->capacity) return;
    uint64_t capacity = b->capacity * 2;
    if (capacity < b->used + room) capacity = b->used + room;
    char *grown = (char *)mem_alloc(capacity);
    if (b->used) mem_copy(grown, b->bytes, b->used);
    mem_free(b->bytes);
    b->bytes = grown;
    b->capacity = capacity;
}

// Appends a row while the rows are read. Until the rows are sorted (_search_history_keep_last)
// the text field holds the text's length and the length field the row's number: the text is
// right behind the entry.
void _entry_block_append(_entry_block *b, const char *text, int32_t length, uint32_t count, uint64_t date,
                         int32_t number)
{
    uint64_t size = _entry_block_size(length);
    _entry_block_reserve(b, size);
    search_history_entry *e = (search_history_entry *)(b->bytes + b->used);
    e->text = (char *)(uintptr_t)length;
    e->length = number;
    e->count = count;
    e->date = date;
    char *copy = (char *)(e + 1);
    mem_copy(copy, text, (uint64_t)length);
    copy[length] = 0;
    b->used += size;
}

void _entry_block_free(_entry_block *b)
{
    mem_free(b->bytes);
    *b = _entry_block{};
}

// The text lives right behind the entry, in the same block: one allocation per entry keeps a
// load of a long history fast.
search_history_entry *_entry_new(const char *text, int32_t length, uint32_t count, uint64_t date)
{
    search_history_entry *e =
        (search_history_entry *)mem_alloc(sizeof(search_history_entry) + (uint64_t)length + 1);
    e->text = (char *)(e + 1);
    mem_copy(e->text, text, (uint64_t)length);
    e->text[length] = 0;
    e->length = length;
    e->count = count;
    e->date = date;
    return e;
}

// Also frees entries of a list whose text was allocated on its own. Entries of the loaded block
// stay until the block goes.
void _entry_free(search_history_entry *e)
{
    if (_history && _entry_block_owns(&_history->loaded, e)) return;
    if (e->text != (char *)(e + 1)) mem_free(e->text);
    mem_free(e);
}

// The cut-off below which rows are dropped on load. Days below 1 keep everything, and so does a
// span that reaches back before 1601: the subtraction would wrap and drop every row.
uint64_t _search_history_cutoff()
{
    if (search_history_keep_forever || search_history_days_to_keep < 1) return 0;
    uint64_t now = os_get_system_time();
    uint64_t days = (uint64_t)search_history_days_to_keep;
    if (days >= now / _SEARCH_HISTORY_DAY) return 0;
    return now - days * _SEARCH_HISTORY_DAY;
}

int _search_history_all_digits(const char *text)
{
    if (!text || !*text) return 0;
    for (; *text; text++)
        if (*text < '0' || *text > '9') return 0;
    return 1;
}

// A date as the file writes it (a FILETIME number) or as an ISO date; anything else, such as a
// spreadsheet's "12/03/2024 10:00", is no date at all rather than the number its first digits
// happen to make.
uint64_t _search_history_date_field(const char *text)
{
    if (_search_history_all_digits(text)) return parse_filetime(text);
    if (!text) return 0;
    for (int i = 0; i < 4; i++)
        if (text[i] < '0' || text[i] > '9') return 0;
    return text[4] == '-' ? parse_filetime(text) : 0;
}

// Reads the file's rows into the block, numbered on from first_number in the length field. 0 when
// the file cannot be opened. Returns the number of rows read in *rows.
int _search_history_read_file(const char *path, uint64_t cutoff, _entry_block *block, int32_t first_number,
                              int32_t *rows)
{
    *rows = 0;
    csv_reader *r = csv_reader_open(path);
    if (!r) return 0;
    // An entry takes a few bytes more than the row that gives it; most rows leave room to spare.
    HANDLE h = os_file_open_read(path, 0);
    uint64_t size = 0;
    if (h != INVALID_HANDLE_VALUE) {
        if (os_file_get_size(h, &size)) _entry_block_reserve(block, size + size / 2 + 4096);
        CloseHandle(h);
    }
    list_file_header header;
    if (list_file_header_read(&header, r, _search_history_column_names, _SH_COLUMN_COUNT)) {
        char *fields[_SH_COLUMN_COUNT];
        int32_t number = first_number;
        while (list_file_row_read(&header, r, fields, nullptr, _SH_COLUMN_COUNT)) {
            const char *text = fields[_SH_SEARCH];
            if (!text || !*text) continue;
            uint32_t count = _search_history_all_digits(fields[_SH_COUNT]) ? parse_u32(fields[_SH_COUNT]) : 0;
            uint64_t date = _search_history_date_field(fields[_SH_DATE]);
            if (date < cutoff) continue;
            _entry_block_append(block, text, (int32_t)strlen(text), count, date, number++);
        }
        *rows = number - first_number;
        list_file_header_kill(&header);
    }
    csv_reader_close(r);
    return 1;
}

// Rows of a block while they are sorted: the text right behind the entry, then the row number kept
// in the length field. A total order, so that the unstable quicksort sorts as a stable one would.
int _search_history_compare_rows(const void *a, const void *b)
{
    const search_history_entry *x = (const search_history_entry *)a, *y = (const search_history_entry *)b;
    int c = strcmp((const char *)(x + 1), (const char *)(y + 1));
    if (c) return c;
    return x->length < y->length ? -1 : x->length > y->length ? 1 : 0;
}

// A run this short or texts this deep sort by whole compares.
constexpr int32_t _SH_RUN_COMPARED = 48;
constexpr int32_t _SH_DEPTH_COMPARED = 256;

// Sorts stably by text a run of rows whose texts share their bytes before depth, none ending
// there: by eight bytes of each text from depth as one number (the bytes of a shorter text end in
// zeros, which sort first as the end of a text does), then each run that shares them by the next
// eight. A run sorts in place; spare has room for as many rows.
void _search_history_sort_run(sort_key_pair *run, sort_key_pair *spare, int32_t count, int32_t depth)
{
    if (count < 2) return;
    if (count < _SH_RUN_COMPARED || depth >= _SH_DEPTH_COMPARED) {
        void **items = (void **)spare;
        for (int32_t i = 0; i < count; i++) items[i] = run[i].item;
        sort_quicksort(items, count, _search_history_compare_rows);
        for (int32_t i = 0; i < count; i++) run[i].item = items[i];
        return;
    }
    for (int32_t i = 0; i < count; i++) {
        const uint8_t *text = (const uint8_t *)((const search_history_entry *)run[i].item + 1) + depth;
        // Shifted in byte by byte, zeros past the text's end: a text that ends at depth gives 0,
        // and no shift ever reaches the key's width.
        uint64_t key = 0;
        int32_t k = 0;
        for (; k < 8 && text[k]; k++) key = key << 8 | text[k];
        for (; k < 8; k++) key <<= 8;
        run[i].key = key;
    }
    sort_key_pair *sorted = sort_stable_by_key(run, spare, count);
    if (sorted != run) mem_copy(run, sorted, sizeof(sort_key_pair) * (uint64_t)count);
    for (int32_t i = 0; i < count;) {
        int32_t end = i + 1;
        while (end < count && run[end].key == run[i].key) end++;
        // A zero byte in the number ends the texts: the run's texts are equal and stay in order.
        if ((run[i].key & 0xFF) != 0) _search_history_sort_run(run + i, spare, end - i, depth + 8);
        i = end;
    }
}

// Sorts the block's rows by text, stably, and keeps the last row of each text, giving the kept
// entries their texts and lengths. Rows numbered below listed were already in the caller's list:
// a row that replaces one of them and gives a count or a date of 0 (a field that did not parse)
// keeps the listed value, so a damaged file never costs the user a count or a date. pairs and
// spare hold room for every row; the kept entries end in pairs, in text order. Returns their
// count.
int32_t _search_history_keep_last(_entry_block *b, int32_t rows, int32_t listed, sort_key_pair *pairs,
                                  sort_key_pair *spare)
{
    int32_t count = 0;
    for (uint64_t at = 0; at < b->used && count < rows; count++) {
        search_history_entry *e = (search_history_entry *)(b->bytes + at);
        pairs[count].item = e;
        at += _entry_block_size((int32_t)(uintptr_t)e->text);
    }
    _search_history_sort_run(pairs, spare, count, 0);
    int32_t n = 0;
    for (int32_t i = 0; i < count;) {
        int32_t end = i + 1;
        while (end < count && strcmp((const char *)((search_history_entry *)pairs[i].item + 1),
                                     (const char *)((search_history_entry *)pairs[end].item + 1)) == 0)
            end++;
        search_history_entry *winner = (search_history_entry *)pairs[end - 1].item;
        // The later a replaced row, the more it counts.
        for (int32_t j = end - 2; j >= i && winner->length >= listed; j--) {
            const search_history_entry *e = (const search_history_entry *)pairs[j].item;
            if (e->length >= listed) continue;
            if (!winner->count) winner->count = e->count;
            if (!winner->date) winner->date = e->date;
        }
        winner->length = (int32_t)(uintptr_t)winner->text;
        winner->text = (char *)(winner + 1);
        pairs[n++].item = winner;
        i = end;
    }
    return n;
}

// Fills the pairs' keys with the entries' counts or dates, highest first, and sorts the pairs
// stably by them.
sort_key_pair *_search_history_sort_by(sort_key_pair *pairs, sort_key_pair *spare, int32_t count,
                                       int by_count)
{
    for (int32_t i = 0; i < count; i++) {
        const search_history_entry *e = (const search_history_entry *)pairs[i].item;
        pairs[i].key = by_count ? ~(uint64_t)e->count : ~e->date;
    }
    return sort_stable_by_key(pairs, spare, count);
}

// Fills the view from the pairs' items. items has room for every one. The neighbours are checked
// with the view's own order, which sorts them should a text compare ever disagree with the bytes;
// the pairs then hold the view's order.
void _search_history_fill_view(block_array *view, sort_key_pair *sorted, void **items, int32_t count,
                               block_array_compare order)
{
    int in_order = 1;
    for (int32_t i = 0; i < count; i++) {
        items[i] = sorted[i].item;
        if (order && i && in_order && order(items[i - 1], items[i]) >= 0) in_order = 0;
    }
    if (!in_order) {
        sort_multithreaded(items, count, order);
        for (int32_t i = 0; i < count; i++) sorted[i].item = items[i];
    }
    block_array_set_from_array(view, (void *const *)items, count);
}

// Fills the three views from pairs whose items are in text order; spare has room for as many.
// The by-count and by-date orders tie on the text last, so stable sorts by numbers give them
// without comparing texts: the text order by count, then by date, is the date order (date,
// count, text); the date order by count is the count order (count, date, text).
void _search_history_fill_views(sort_key_pair *by_text, sort_key_pair *spare, int32_t count)
{
    _search_history_fill_view(&_history->views[SEARCH_HISTORY_VIEW_TEXT], by_text, (void **)spare, count,
                              nullptr);
    sort_key_pair *sorted = _search_history_sort_by(by_text, spare, count, 1);
    sort_key_pair *other = sorted == by_text ? spare : by_text;
    sorted = _search_history_sort_by(sorted, other, count, 0);
    other = sorted == by_text ? spare : by_text;
    _search_history_fill_view(&_history->views[SEARCH_HISTORY_VIEW_DATE], sorted, (void **)other, count,
                              search_history_compare_date);
    sorted = _search_history_sort_by(sorted, other, count, 1);
    other = sorted == by_text ? spare : by_text;
    _search_history_fill_view(&_history->views[SEARCH_HISTORY_VIEW_COUNT], sorted, (void **)other, count,
                              search_history_compare_count);
}

// Room for the pairs of count rows.
sort_key_pair *_search_history_pairs(int32_t count)
{
    return (sort_key_pair *)mem_alloc(sizeof(sort_key_pair) * (uint64_t)(count ? count : 1));
}

void _search_history_free_entries()
{
    block_array *by_text = &_history->views[SEARCH_HISTORY_VIEW_TEXT];
    for (int32_t b = 0; b < by_text->block_count; b++) {
        block_array_block *block = by_text->blocks[b];
        void **items = block->items();
        for (int32_t i = 0; i < block->count; i++) _entry_free((search_history_entry *)items[i]);
    }
    for (block_array &view : _history->views) block_array_clear(&view);
    _entry_block_free(&_history->loaded);
}

void _search_history_write_header(output_file *f)
{
    output_file_printf(f, "%s,%s,%s\r\n", _search_history_column_names[_SH_SEARCH],
                       _search_history_column_names[_SH_COUNT], _search_history_column_names[_SH_DATE]);
}

void _search_history_write_row(output_file *f, const search_history_entry *e)
{
    output_file_write_csv_string_counted(f, e->text, (uint32_t)e->length);
    output_file_printf(f, ",%u,%I64u\r\n", e->count, e->date);
}

int _search_history_write(const char *path)
{
    output_file *f = list_file_create(path);
    if (!f) return 0;
    _search_history_write_header(f);
    const block_array *by_count = &_history->views[SEARCH_HISTORY_VIEW_COUNT];
    for (int32_t b = 0; b < by_count->block_count; b++) {
        block_array_block *block = by_count->blocks[b];
        void **items = block->items();
        for (int32_t i = 0; i < block->count; i++)
            _search_history_write_row(f, (search_history_entry *)items[i]);
    }
    return output_file_close(f);
}

// Every word of the folded text is contained in the entry's text.
int _search_history_contains_words(const search_history_entry *e, const char *folded, int32_t folded_len)
{
    const char *p = folded, *end = folded + folded_len;
    for (;;) {
        while (p < end && utf8_is_blank(*p)) p++;
        if (p == end) return 1;
        const char *word = p;
        while (p < end && !utf8_is_blank(*p)) p++;
        if (!utf8_contains_nocase_nodiacritics(e->text, e->length, word, (int32_t)(p - word))) return 0;
    }
}

}  // namespace

int search_history_compare_text_key(const void *item, const void *key)
{
    const search_history_entry *a = (const search_history_entry *)item,
                               *b = (const search_history_entry *)key;
    return utf8_compare_counted(a->text, a->length, b->text, b->length);
}

int search_history_compare_count(const void *a, const void *b)
{
    const search_history_entry *x = (const search_history_entry *)a, *y = (const search_history_entry *)b;
    if (x->count != y->count) return x->count > y->count ? -1 : 1;
    if (x->date != y->date) return x->date > y->date ? -1 : 1;
    return utf8_compare_counted(x->text, x->length, y->text, y->length);
}

int search_history_compare_date(const void *a, const void *b)
{
    const search_history_entry *x = (const search_history_entry *)a, *y = (const search_history_entry *)b;
    if (x->date != y->date) return x->date > y->date ? -1 : 1;
    if (x->count != y->count) return x->count > y->count ? -1 : 1;
    return utf8_compare_counted(x->text, x->length, y->text, y->length);
}

block_array *_search_history_view(int view)
{
    return _history ? &_history->views[view] : nullptr;
}

void search_history_load()
{
    if (_history) search_history_kill();
    _history = (_search_history *)mem_alloc(sizeof(_search_history));
    mem_set(_history, 0, sizeof(_search_history));
    for (block_array &view : _history->views) block_array_init(&view);
    utf8_buf path;
    utf8_buf_init(&path);
    utf8_buf_data_file_path(&path, _SEARCH_HISTORY_FILE, ".csv");
    int32_t rows = 0;
    if (!_search_history_read_file(path.buf, _search_history_cutoff(), &_history->loaded, 0, &rows))
        _history->unreadable = !list_file_missing(path.buf);
    utf8_buf_kill(&path);
    sort_key_pair *pairs = _search_history_pairs(rows), *spare = _search_history_pairs(rows);
    int32_t count = _search_history_keep_last(&_history->loaded, rows, 0, pairs, spare);
    _search_history_fill_views(pairs, spare, count);
    mem_free(pairs);
    mem_free(spare);
}

void search_history_save()
{
    if (!_history || !_history->changed) return;
    // The mark stays until the file was replaced, so a save that failed is tried again.
    if (list_file_save_loaded(_SEARCH_HISTORY_FILE, _history->unreadable, _search_history_write))
        _history->changed = 0;
}

void search_history_kill()
{
    if (!_history) return;
    _search_history_free_entries();
    for (block_array &view : _history->views) block_array_kill(&view);
    mem_free(_history->last_added);
    mem_free(_history);
    _history = nullptr;
}

void search_history_apply_settings()
{
    if (search_history_enabled && !_history) {
        search_history_load();
    } else if (!search_history_enabled && _history) {
        search_history_save();
        search_history_kill();
    }
}

void search_history_add(const char *text)
{
    if (!_history || !text || !*text) return;
    size_t length = strlen(text);
    if (length > (size_t)SEARCH_HISTORY_MAX_TEXT) return;
    utf8_buf one_line;
    utf8_buf_init(&one_line);
    if (strpbrk(text, "\r\n")) {
        utf8_buf_copy_utf8(&one_line, text);
        list_file_one_line(one_line.buf);
        text = one_line.buf;
    }
    if (_history->last_added && strcmp(_history->last_added, text) == 0) {
        utf8_buf_kill(&one_line);
        return;
    }
    uint64_t now = os_get_system_time();
    search_history_entry key = {(char *)text, (int32_t)length, 0, 0};
    block_array *views = _history->views;
    int32_t block, slot;
    search_history_entry *e = (search_history_entry *)block_array_find_insert_pos(
        &views[SEARCH_HISTORY_VIEW_TEXT], &block, &slot, search_history_compare_text_key, &key);
    if (e) {
        // The keys of the other two views change: out first, back in at their new places.
        if (!block_array_remove_ex(&views[SEARCH_HISTORY_VIEW_COUNT], search_history_compare_count, e))
            DEBUG_FATAL_ERROR("missing search history count");
        if (!block_array_remove_ex(&views[SEARCH_HISTORY_VIEW_DATE], search_history_compare_date, e))
            DEBUG_FATAL_ERROR("missing search history date");
        e->count++;
        e->date = now;
    } else {
        e = _entry_new(text, (int32_t)length, 1, now);
        block_array_insert_at(&views[SEARCH_HISTORY_VIEW_TEXT], block, slot, e);
    }
    block_array_insert(&views[SEARCH_HISTORY_VIEW_COUNT], search_history_compare_count, e, e);
    block_array_insert(&views[SEARCH_HISTORY_VIEW_DATE], search_history_compare_date, e, e);
    _history->changed = 1;
    _history->last_added = utf8_realloc_copy(_history->last_added, text);
    utf8_buf_kill(&one_line);
}

void search_history_remove(const char *text)
{
    if (!_history || !text || !*text) return;
    search_history_entry key = {(char *)text, (int32_t)strlen(text), 0, 0};
    block_array *views = _history->views;
    search_history_entry *e = (search_history_entry *)block_array_remove(
        &views[SEARCH_HISTORY_VIEW_TEXT], search_history_compare_text_key, &key);
    if (!e) return;
    if (!block_array_remove_ex(&views[SEARCH_HISTORY_VIEW_COUNT], search_history_compare_count, e) ||
        !block_array_remove_ex(&views[SEARCH_HISTORY_VIEW_DATE], search_history_compare_date, e))
        DEBUG_FATAL_ERROR("corrupt search history count");
    _entry_free(e);
    _history->changed = 1;
}

void search_history_forget_last_added()
{
    if (!_history) return;
    mem_free(_history->last_added);
    _history->last_added = nullptr;
}

search_history_suggestions *search_history_get_suggestions(const char *typed, int view, int32_t maximum)
{
    if (maximum <= 0 || !_history || view < 0 || view > 2) return nullptr;
    const block_array *a = &_history->views[view];
    if (!a->count) return nullptr;
    utf8_buf folded;
    utf8_buf_init(&folded);
    utf8_buf_copy_lower_nodiacritics(&folded, typed ? typed : "");
    int32_t room = maximum < a->count ? maximum : a->count;
    char **texts = (char **)mem_alloc(sizeof(char *) * (uint64_t)room);
    int32_t count = 0, prefix_matches = 0;
    // Pass 0 takes every entry (an empty typed text), pass 1 the prefixes, pass 2 the entries
    // that hold every word but did not start with the text.
    int first_pass = folded.len ? 1 : 0, last_pass = folded.len ? 2 : 0;
    const int32_t folded_slack = utf8_fold_slack(folded.buf, folded.len);
    for (int pass = first_pass; pass <= last_pass && count < room; pass++) {
        for (int32_t b = 0; b < a->block_count && count < room; b++) {
            block_array_block *block = a->blocks[b];
            void **items = block->items();
            for (int32_t i = 0; i < block->count && count < room; i++) {
                const search_history_entry *e = (const search_history_entry *)items[i];
                if (pass) {
                    int prefix = utf8_match_prefix_nocase_nodiacritics(e->text, e->length, folded.buf,
                                                                       folded.len, folded_slack);
                    if (pass == 1 ? !prefix
                                  : prefix || !_search_history_contains_words(e, folded.buf, folded.len))
                        continue;
                }
                texts[count++] = utf8_alloc_counted(e->text, e->length);
            }
        }
        // A first pass that filled the list leaves no place for a separator between the two kinds.
        if (pass == 1) prefix_matches = count < maximum ? count : 0;
    }
    utf8_buf_kill(&folded);
    if (!count) {
        mem_free(texts);
        return nullptr;
    }
    search_history_suggestions *s =
        (search_history_suggestions *)mem_alloc(sizeof(search_history_suggestions));
    s->count = count;
    s->prefix_match_count = prefix_matches;
    s->texts = texts;
    return s;
}

void search_history_suggestions_free(search_history_suggestions *s)
{
    if (!s) return;
    for (int32_t i = 0; i < s->count; i++) mem_free(s->texts[i]);
    mem_free(s->texts);
    mem_free(s);
}

search_history_suggestions *search_history_suggestions_copy(const search_history_suggestions *s)
{
    search_history_suggestions *copy =
        (search_history_suggestions *)mem_alloc(sizeof(search_history_suggestions));
    copy->count = s->count;
    copy->prefix_match_count = s->prefix_match_count;
    copy->texts = (char **)mem_alloc(sizeof(char *) * (uint64_t)(s->count ? s->count : 1));
    for (int32_t i = 0; i < s->count; i++) copy->texts[i] = utf8_alloc(s->texts[i]);
    return copy;
}

void search_history_suggestions_remove(search_history_suggestions *s, int32_t index)
{
    if (index < 0 || index >= s->count) return;
    mem_free(s->texts[index]);
    mem_move(&s->texts[index], &s->texts[index + 1], sizeof(char *) * (uint64_t)(s->count - index - 1));
    s->count--;
}

void search_history_clear()
{
    utf8_buf path;
    utf8_buf_init(&path);
    utf8_buf_data_file_path(&path, _SEARCH_HISTORY_FILE, ".csv");
    os_file_delete(path.buf);
    utf8_buf_kill(&path);
    if (!_history) return;
    _search_history_free_entries();
    _history->changed = 0;
    // What the file held is what the clearing drops.
    _history->unreadable = 0;
}

void search_history_list_init(search_history_list *list)
{
    list->count = 0;
    list->entries = nullptr;
}

void search_history_list_free(search_history_list *list)
{
    for (int32_t i = 0; i < list->count; i++) _entry_free(list->entries[i]);
    mem_free(list->entries);
    search_history_list_init(list);
}

void search_history_get_all(search_history_list *list)
{
    search_history_list_free(list);
    if (!_history) return;
    const block_array *by_count = &_history->views[SEARCH_HISTORY_VIEW_COUNT];
    if (!by_count->count) return;
    list->entries =
        (search_history_entry **)mem_alloc(sizeof(search_history_entry *) * (uint64_t)by_count->count);
    for (int32_t b = 0; b < by_count->block_count; b++) {
        block_array_block *block = by_count->blocks[b];
        void **items = block->items();
        for (int32_t i = 0; i < block->count; i++) {
            const search_history_entry *e = (const search_history_entry *)items[i];
            list->entries[list->count++] = _entry_new(e->text, e->length, e->count, e->date);
        }
    }
}

void search_history_set_all(const search_history_list *list)
{
    if (!_history) return;
    _history->changed = 1;
    _search_history_free_entries();
    mem_free(_history->last_added);
    _history->last_added = nullptr;
    search_history_entry **items = (search_history_entry **)mem_alloc(
        sizeof(search_history_entry *) * (uint64_t)(list->count ? list->count : 1));
    for (int32_t i = 0; i < list->count; i++) {
        const search_history_entry *e = list->entries[i];
        items[i] = _entry_new(e->text, e->length, e->count, e->date);
        list_file_one_line(items[i]->text);
    }
    sort_multithreaded((void **)items, list->count, search_history_compare_text_key);
    // Texts that became equal without their line breaks are one entry: the first stays.
    int32_t count = 0;
    for (int32_t i = 0; i < list->count; i++) {
        if (count && search_history_compare_text_key(items[count - 1], items[i]) == 0)
            _entry_free(items[i]);
        else
            items[count++] = items[i];
    }
    sort_key_pair *pairs = _search_history_pairs(count), *spare = _search_history_pairs(count);
    for (int32_t i = 0; i < count; i++) pairs[i].item = items[i];
    mem_free(items);
    _search_history_fill_views(pairs, spare, count);
    mem_free(pairs);
    mem_free(spare);
}

void search_history_import(search_history_list *list, const char *path)
{
    // The list's entries are read into the block first, numbered before the file's rows.
    _entry_block block = {};
    for (int32_t i = 0; i < list->count; i++) {
        const search_history_entry *e = list->entries[i];
        _entry_block_append(&block, e->text, e->length, e->count, e->date, i);
    }
    int32_t rows = 0;
    if (!_search_history_read_file(path, 0, &block, list->count, &rows)) {
        _entry_block_free(&block);
        return;
    }
    rows += list->count;
    sort_key_pair *pairs = _search_history_pairs(rows), *spare = _search_history_pairs(rows);
    int32_t count = _search_history_keep_last(&block, rows, list->count, pairs, spare);
    search_history_list_free(list);
    list->entries =
        (search_history_entry **)mem_alloc(sizeof(search_history_entry *) * (uint64_t)(count ? count : 1));
    // A list's entries are allocated each on its own.
    for (int32_t i = 0; i < count; i++) {
        const search_history_entry *e = (const search_history_entry *)pairs[i].item;
        list->entries[i] = _entry_new(e->text, e->length, e->count, e->date);
    }
    list->count = count;
    mem_free(pairs);
    mem_free(spare);
    _entry_block_free(&block);
}

int search_history_export(const search_history_list *list, const char *path)
{
    output_file *f = output_file_create(path);
    if (!f) return 0;
    _search_history_write_header(f);
    for (int32_t i = 0; i < list->count; i++) _search_history_write_row(f, list->entries[i]);
    return output_file_close(f);
}
