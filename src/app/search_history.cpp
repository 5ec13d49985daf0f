#include "app/search_history.h"

#include "app/config_keys.h"
#include "app/list_file.h"
#include "app/search_history_internal.h"
#include "base/compare.h"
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

struct _search_history {
    block_array views[3];  // by text, by count, by date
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

// A growable array of entry pointers.
struct _entry_array {
    search_history_entry **items;
    int32_t count;
    int32_t capacity;
};

void _entry_array_push(_entry_array *a, search_history_entry *e)
{
    if (a->count == a->capacity) {
        a->capacity = a->capacity ? a->capacity * 2 : 64;
        search_history_entry **grown =
            (search_history_entry **)mem_alloc(sizeof(search_history_entry *) * (uint64_t)a->capacity);
        if (a->count) mem_copy(grown, a->items, sizeof(search_history_entry *) * (uint64_t)a->count);
        mem_free(a->items);
        a->items = grown;
    }
    a->items[a->count++] = e;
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

// Also frees entries of a list whose text was allocated on its own.
void _entry_free(search_history_entry *e)
{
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

// Appends the file's rows to the array, numbered on from first_number in the length field. 0 when
// the file cannot be opened.
int _search_history_read_file(const char *path, uint64_t cutoff, _entry_array *out, int32_t first_number)
{
    csv_reader *r = csv_reader_open(path);
    if (!r) return 0;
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
            search_history_entry *e = _entry_new(text, (int32_t)strlen(text), count, date);
            e->length = number++;
            _entry_array_push(out, e);
        }
        list_file_header_kill(&header);
    }
    csv_reader_close(r);
    return 1;
}

// Sorts by text, the highest number first among equal texts, keeps that one of each text and
// gives the kept entries their lengths again. Returns the new count. Entries numbered below
// listed were already in the caller's list: a row that replaces one of them and gives a count or a
// date of 0 (a field that did not parse) keeps the listed value, so a damaged file never costs the
// user a count or a date.
// Sorts the entries into the text order: by the first eight bytes of each text as one number
// (the bytes of a shorter text end in zeros, which sort first as the end of a text does), then
// each run of entries that share those bytes by the whole order.
void _search_history_sort_by_text(search_history_entry **items, int32_t count)
{
    uint64_t bytes = sizeof(sort_key_pair) * (uint64_t)(count ? count : 1);
    sort_key_pair *pairs = (sort_key_pair *)mem_alloc(bytes);
    sort_key_pair *scratch = (sort_key_pair *)mem_alloc(bytes);
    for (int32_t i = 0; i < count; i++) {
        const uint8_t *text = (const uint8_t *)items[i]->text;
        uint64_t key = 0;
        int32_t k = 0;
        for (; k < 8 && text[k]; k++) key = key << 8 | text[k];
        pairs[i].key = key << (8 * (8 - k));
        pairs[i].item = items[i];
    }
    sort_key_pair *sorted = sort_stable_by_key(pairs, scratch, count);
    for (int32_t i = 0; i < count;) {
        int32_t end = i + 1;
        while (end < count && sorted[end].key == sorted[i].key) end++;
        for (int32_t j = i; j < end; j++) items[j] = (search_history_entry *)sorted[j].item;
        if (end - i > 1) sort_quicksort((void **)items + i, end - i, search_history_compare_text_order);
        i = end;
    }
    mem_free(pairs);
    mem_free(scratch);
}

int32_t _search_history_keep_last(search_history_entry **items, int32_t count, int32_t listed = 0)
{
    _search_history_sort_by_text(items, count);
    int32_t kept = 0;
    for (int32_t i = 0; i < count; i++) {
        if (kept && strcmp(items[kept - 1]->text, items[i]->text) == 0) {
            search_history_entry *winner = items[kept - 1];
            if (items[i]->length < listed && winner->length >= listed) {
                if (!winner->count) winner->count = items[i]->count;
                if (!winner->date) winner->date = items[i]->date;
            }
            _entry_free(items[i]);
            continue;
        }
        items[kept++] = items[i];
    }
    for (int32_t i = 0; i < kept; i++) items[i]->length = (int32_t)strlen(items[i]->text);
    return kept;
}

// Fills the view from entries in text order: the by-count and by-date orders tie on the text
// last, so a stable sort of the text order by the other two numbers (the second one first,
// highest first both) gives the view without comparing texts. The neighbours are checked with
// the view's own order, which sorts them should a text compare ever disagree with the bytes.
void _search_history_fill_view(block_array *view, search_history_entry *const *by_text, int32_t count,
                               int count_first, block_array_compare order)
{
    uint64_t bytes = sizeof(sort_key_pair) * (uint64_t)(count ? count : 1);
    sort_key_pair *pairs = (sort_key_pair *)mem_alloc(bytes);
    sort_key_pair *scratch = (sort_key_pair *)mem_alloc(bytes);
    for (int32_t i = 0; i < count; i++) pairs[i].item = by_text[i];
    sort_key_pair *sorted = pairs;
    for (int pass = 0; pass < 2; pass++) {
        // The tie-breaking number first, the deciding one last.
        int by_count = pass == 0 ? !count_first : count_first;
        for (int32_t i = 0; i < count; i++) {
            const search_history_entry *e = (const search_history_entry *)sorted[i].item;
            sorted[i].key = by_count ? ~(uint64_t)e->count : ~e->date;
        }
        sort_key_pair *other = sorted == pairs ? scratch : pairs;
        sorted = sort_stable_by_key(sorted, other, count);
    }
    void **items = (void **)(sorted == pairs ? scratch : pairs);
    int in_order = 1;
    for (int32_t i = 0; i < count; i++) {
        items[i] = sorted[i].item;
        if (i && in_order && order(items[i - 1], items[i]) >= 0) in_order = 0;
    }
    if (!in_order) sort_multithreaded(items, count, order);
    block_array_set_from_array(view, (void *const *)items, count);
    mem_free(pairs);
    mem_free(scratch);
}

// Fills the three views from entries ordered by text.
void _search_history_fill_views(search_history_entry **items, int32_t count)
{
    block_array_set_from_array(&_history->views[SEARCH_HISTORY_VIEW_TEXT], (void *const *)items, count);
    _search_history_fill_view(&_history->views[SEARCH_HISTORY_VIEW_COUNT], items, count, 1,
                              search_history_compare_count);
    _search_history_fill_view(&_history->views[SEARCH_HISTORY_VIEW_DATE], items, count, 0,
                              search_history_compare_date);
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

int search_history_compare_text_order(const void *a, const void *b)
{
    const search_history_entry *x = (const search_history_entry *)a, *y = (const search_history_entry *)b;
    int c = strcmp(x->text, y->text);
    if (c) return c;
    return x->length > y->length ? -1 : x->length < y->length ? 1 : 0;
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
    _entry_array entries = {};
    if (!_search_history_read_file(path.buf, _search_history_cutoff(), &entries, 0))
        _history->unreadable = !list_file_missing(path.buf);
    utf8_buf_kill(&path);
    int32_t count = _search_history_keep_last(entries.items, entries.count);
    _search_history_fill_views(entries.items, count);
    mem_free(entries.items);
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
    for (int pass = first_pass; pass <= last_pass && count < room; pass++) {
        for (int32_t b = 0; b < a->block_count && count < room; b++) {
            block_array_block *block = a->blocks[b];
            void **items = block->items();
            for (int32_t i = 0; i < block->count && count < room; i++) {
                const search_history_entry *e = (const search_history_entry *)items[i];
                if (pass) {
                    int prefix =
                        utf8_match_prefix_nocase_nodiacritics(e->text, e->length, folded.buf, folded.len);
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
    _search_history_fill_views(items, count);
    mem_free(items);
}

void search_history_import(search_history_list *list, const char *path)
{
    _entry_array merged = {list->entries, list->count, list->count};
    for (int32_t i = 0; i < list->count; i++) list->entries[i]->length = i;
    if (!_search_history_read_file(path, 0, &merged, list->count)) {
        for (int32_t i = 0; i < list->count; i++)
            list->entries[i]->length = (int32_t)strlen(list->entries[i]->text);
        return;
    }
    list->entries = merged.items;
    list->count = _search_history_keep_last(merged.items, merged.count, list->count);
}

int search_history_export(const search_history_list *list, const char *path)
{
    output_file *f = output_file_create(path);
    if (!f) return 0;
    _search_history_write_header(f);
    for (int32_t i = 0; i < list->count; i++) _search_history_write_row(f, list->entries[i]);
    return output_file_close(f);
}
