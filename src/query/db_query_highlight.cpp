// Highlighting: the program is replayed on the record to learn which ops contributed to its
// match, and each contributing op of the search text marks the bytes it matched.
#include "base/list.h"
#include "query/db_query_highlight.h"

#include <cstring>

#include "base/fold.h"
#include "base/match.h"
#include "base/mem.h"
#include "base/parse.h"
#include "db/db_internal.h"
#include "query/db_query.h"
#include "query/db_query_eval.h"
#include "query/db_query_eval_internal.h"
#include "query/db_query_match.h"
#include "query/db_query_op.h"

// One op met on the replay; contributes is cleared when a later failure undoes its chain.
struct db_query_highlight_item {
    db_query_highlight_item *next;
    db_query_highlight_item *prev;
    const db_query_op *op;
    int32_t contributes;
};

namespace {

struct db_highlight_list {
    db_query_highlight_item *head;
    db_query_highlight_item *tail;
    db_query_highlight_item **free_items;  // where items are taken from before the heap
};

db_query_highlight_item *_append(db_highlight_list *list, const db_query_op *op)
{
    db_query_highlight_item *item = *list->free_items;
    if (item) {
        *list->free_items = item->next;
    } else {
        item = static_cast<db_query_highlight_item *>(mem_alloc(sizeof(*item)));
    }
    item->op = op;
    item->contributes = 1;
    list_link_tail(&list->head, &list->tail, item);
    return item;
}

// A failing op clears, from the newest item back to stop (exclusive), the items whose op shares
// its no-match link, up to the first that does not; on the first walk a failure with no such link
// ends the program and clears everything.
void _clear_chain(db_highlight_list *list, db_query_highlight_item *stop, const db_query_op *failed,
                  bool first)
{
    const bool all = first && !failed->nomatch_next;
    for (db_query_highlight_item *item = list->tail; item && item != stop; item = item->prev) {
        if (!all && item->op->nomatch_next != failed->nomatch_next) break;
        item->contributes = 0;
    }
}

struct db_highlight {
    db_query *query;
    int is_folder;
    const void *record;
    utf8_buf *scratch;  // the evaluator's
    const char *full;   // the full path
    int32_t full_length;
    int32_t name_start;  // the name's offset in the full path
    uint8_t *mask;
};

int _matches(db_highlight *h, const db_query_op *op)
{
    // Pre-pass ops count as failing, content and media ops as matching without a read.
    return _db_query_eval_op(h->query, op, h->is_folder, h->record, h->scratch, 0, 1);
}

void _mark(db_highlight *h, int32_t at, int32_t length)
{
    if (length > 0) memset(h->mask + at, 1, static_cast<size_t>(length));
}

// The name or the full path, and where it starts in the full path.
db_query_subject _subject(const db_highlight *h, bool path, int32_t *offset)
{
    *offset = path ? 0 : h->name_start;
    return {h->full + *offset, h->full_length - *offset};
}

constexpr utf8_starts_with_func starts_by_flavour[4] = {utf8_starts_with_nocase_nodiacritics,
                                                        utf8_starts_with_nodiacritics,
                                                        utf8_starts_with_nocase, utf8_starts_with};

// Every match of the kernel at every byte offset of the subject; with word, only whole words.
void _mark_everywhere(db_highlight *h, utf8_starts_with_func kernel, bool path, bool word,
                      const char *pattern, int32_t pattern_length)
{
    int32_t offset;
    db_query_subject s = _subject(h, path, &offset);
    for (int32_t i = 0; i < s.length; i++) {
        int32_t n = kernel(s.text + i, s.length - i, pattern, pattern_length);
        if (!n) continue;
        if (word &&
            !utf8_is_whole_word_match(s.text, s.text + s.length, s.text + i, n, pattern, pattern_length))
            continue;
        _mark(h, offset + i, n);
    }
}

void _mark_start(db_highlight *h, utf8_starts_with_func kernel, bool path, const char *pattern,
                 int32_t pattern_length)
{
    int32_t offset;
    db_query_subject s = _subject(h, path, &offset);
    _mark(h, offset, kernel(s.text, s.length, pattern, pattern_length));
}

void _mark_end(db_highlight *h, int32_t n)
{
    _mark(h, h->full_length - n, n);
}

void _mark_extension(db_highlight *h)
{
    const char *name = h->full + h->name_start;
    const int32_t length = h->full_length - h->name_start;
    for (int32_t i = length - 1; i >= 0; i--) {
        if (name[i] == '.') {
            _mark(h, h->name_start + i + 1, length - i - 1);
            return;
        }
    }
}

void _mark_regex(db_highlight *h, const db_query_op *op, bool path)
{
    // regexec writes into the compiled record: work on a copy.
    regex_t compiled;
    memcpy(&compiled, op + 1, sizeof(compiled));
    int32_t base;
    db_query_subject s = _subject(h, path, &base);
    // The name must end where the subject ends: it is the tail of the terminated full path.
    for (int32_t offset = 0; offset < s.length;) {
        regmatch_t slots[10];
        slots[0].rm_so = offset;
        slots[0].rm_eo = s.length;
        int flags = REG_STARTEND | (offset > 0 ? REG_NOTBOL : 0);
        if (regexec(&compiled, s.text, 10, slots, flags) != 0) break;
        // The matcher runs on text + offset and counts its offsets from there.
        if (slots[0].rm_so < 0 || slots[0].rm_eo <= 0) break;
        if (slots[0].rm_so != slots[0].rm_eo) {
            _mark(h, base + offset + slots[0].rm_so, slots[0].rm_eo - slots[0].rm_so);
        }
        offset += slots[0].rm_eo;
    }
}

void _mark_op(db_highlight *h, const db_query_op *op)
{
    const int32_t opcode = op->opcode;
    const db_query_opcode_info info = _db_query_opcode_info(opcode);
    const int32_t k = opcode - info.first;
    switch (info.family) {
    case DB_FAMILY_CONTAINS:
        if (k & 16) return;
        _mark_everywhere(h, starts_by_flavour[(k >> 1) & 3], k & 8, k & 1, _db_query_op_text(op),
                         _db_query_op_text_length(op));
        return;
    case DB_FAMILY_CONTAINS_ASCII:
        if (k & 4) return;
        _mark_everywhere(h, utf8_starts_with_ascii_nocase, k & 2, k & 1, _db_query_op_text(op),
                         _db_query_op_text_length(op));
        return;
    case DB_FAMILY_WHOLE:
        if (k & 8) return;
        if (k & 4) {
            _mark(h, 0, h->full_length);
        } else {
            _mark(h, h->name_start, h->full_length - h->name_start);
        }
        return;
    case DB_FAMILY_STARTS:
        if (k & 8) return;
        _mark_start(h, starts_by_flavour[k & 3], k & 4, _db_query_op_text(op), _db_query_op_text_length(op));
        return;
    case DB_FAMILY_STARTS_ASCII:
        if (k & 2) return;
        _mark_start(h, utf8_starts_with_ascii_nocase, k & 1, _db_query_op_text(op),
                    _db_query_op_text_length(op));
        return;
    case DB_FAMILY_ENDS:
    case DB_FAMILY_ENDS_ASCII: {
        const bool ascii = info.family == DB_FAMILY_ENDS_ASCII;
        if (ascii ? (k & 2) : (k & 8)) return;
        const char *p = _db_query_op_text(op);
        const int32_t m = _db_query_op_text_length(op);
        const int32_t slack = op->pattern_slack;
        int32_t n;
        if (ascii) {
            n = utf8_ends_with_ascii_nocase(h->full, h->full_length, p, m);
        } else {
            switch (k & 3) {
            case 0: n = utf8_ends_with_nocase_nodiacritics(h->full, h->full_length, p, m, slack); break;
            case 1: n = utf8_ends_with_nodiacritics(h->full, h->full_length, p, m, slack); break;
            case 2: n = utf8_ends_with_nocase(h->full, h->full_length, p, m, slack); break;
            default: n = m; break;
            }
        }
        _mark_end(h, n);
        return;
    }
    case DB_FAMILY_EXT:
    case DB_FAMILY_EXT_LOOKUP:
        if (k & 4) return;
        _mark_extension(h);
        return;
    case DB_FAMILY_EXT_ASCII:
    case DB_FAMILY_EXT_LOOKUP_ASCII:
        if (k) return;
        _mark_extension(h);
        return;
    case DB_FAMILY_REGEX:
        if (k & 2) return;
        _mark_regex(h, op, k & 1);
        return;
    case DB_FAMILY_PATH_ROOTS:
    case DB_FAMILY_PATH_FOLDERS:
    case DB_FAMILY_PATH_FOLDER:
    case DB_FAMILY_PATH: {
        const int32_t v = k % 10;
        if (v == 9 || (v < 8 && (v & 4))) return;
        db_query_subject text = _db_query_path_text(op, info.family);
        _mark_start(h, v == 8 ? utf8_starts_with_ascii_nocase : starts_by_flavour[v & 3], true, text.text,
                    text.length);
        return;
    }
    case DB_FAMILY_COMPONENT: {
        const int32_t v = k % 10;
        if (v == 9 || (v < 8 && (v & 4))) return;
        _mark_everywhere(h, v == 8 ? utf8_starts_with_ascii_nocase : starts_by_flavour[v & 3], true, false,
                         _db_query_op_text(op), _db_query_op_text_length(op));
        return;
    }
    default: return;
    }
}

// Walks from op until stop or a null link, appending the ops that match; a failure clears the
// items of its chain that this walk appended.
void _walk(db_highlight *h, db_highlight_list *list, const db_query_op *op, const db_query_op *stop,
           db_query_highlight_item *before)
{
    while (op && op != stop) {
        if (_matches(h, op)) {
            _append(list, op);
            op = op->match_next;
        } else {
            _clear_chain(list, before, op, !before);
            op = op->nomatch_next;
        }
    }
}

}  // namespace

void db_highlight_work_init(db_highlight_work *work)
{
    utf8_buf_init(&work->full);
    utf8_buf_init(&work->marks);
    utf8_buf_init(&work->eval);
    work->name_length = 0;
    work->free_items = nullptr;
}

void db_highlight_work_kill(db_highlight_work *work)
{
    while (work->free_items) {
        db_query_highlight_item *next = work->free_items->next;
        mem_free(work->free_items);
        work->free_items = next;
    }
    utf8_buf_kill(&work->eval);
    utf8_buf_kill(&work->marks);
    utf8_buf_kill(&work->full);
}

void _db_query_highlight_record(db_query *query, db_highlight_work *work, int is_folder, const void *record)
{
    utf8_buf &full = work->full;
    _db_get_full_path(&full, record);
    const int32_t name_length = static_cast<int32_t>(_db_item_get_name_length(record));
    work->name_length = name_length;
    utf8_buf_grow_no_copy(&work->marks, full.len + 1);
    memset(work->marks.buf, 0, static_cast<size_t>(full.len) + 1);

    db_highlight h = {query,
                      is_folder,
                      record,
                      &work->eval,
                      full.buf,
                      full.len,
                      full.len - name_length,
                      reinterpret_cast<uint8_t *>(work->marks.buf)};
    db_highlight_list list = {nullptr, nullptr, &work->free_items};
    // The first walk: the program as the evaluator walks it.
    _walk(&h, &list, is_folder ? query->folder_ops : query->file_ops, nullptr, nullptr);
    // The alternatives of every contributing op: each OR branch that also matches contributes.
    for (db_query_highlight_item *item = list.head; item; item = item->next) {
        if (!item->contributes || !item->op->nomatch_next) continue;
        _walk(&h, &list, item->op->nomatch_next, item->op->match_next, list.tail);
    }
    for (db_query_highlight_item *item = list.head; item;) {
        if (item->contributes && item->op->filter_mark == 0) _mark_op(&h, item->op);
        db_query_highlight_item *next = item->next;
        item->next = work->free_items;
        work->free_items = item;
        item = next;
    }
}

void _db_query_highlight_take(const db_highlight_work *work, int32_t kind, utf8_buf *text, utf8_buf *mask)
{
    const utf8_buf &full = work->full;
    const int32_t name_length = work->name_length;
    int32_t start = 0;
    int32_t length = full.len;
    if (kind == DB_HIGHLIGHT_NAME) {
        start = full.len - name_length;
        length = name_length;
    } else if (kind == DB_HIGHLIGHT_PATH) {
        // The bytes before the name, without the separator in front of it.
        length = full.len > name_length ? full.len - name_length - 1 : 0;
    }
    if (text->size < length + 1) utf8_buf_grow_no_copy(text, length + 1);
    memcpy(text->buf, full.buf + start, static_cast<size_t>(length));
    text->buf[length] = 0;
    text->len = length;
    if (mask->size < length) utf8_buf_grow_no_copy(mask, length);
    memcpy(mask->buf, work->marks.buf + start, static_cast<size_t>(length));
    mask->len = length;
}

void _db_query_get_highlight(db_query *query, utf8_buf *text, utf8_buf *mask, int32_t kind, int is_folder,
                             const void *record)
{
    db_highlight_work work;
    db_highlight_work_init(&work);
    _db_query_highlight_record(query, &work, is_folder, record);
    _db_query_highlight_take(&work, kind, text, mask);
    db_highlight_work_kill(&work);
}
