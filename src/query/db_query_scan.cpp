// The search's copy of the name arrays, and the ops that read it.
#include "query/db_query_scan.h"

#include <cstring>

#include "base/block_array.h"
#include "base/mem.h"
#include "db/db_internal.h"
#include "query/db_query_eval_internal.h"

// The copy of one block: a run of names with the stamp of the block it was made from, in one
// allocation with its long lengths, its length bytes and its name bytes behind it.
struct db_scan_block {
    // A copy is valid only while this equals the stamp the array holds for the block; the records
    // themselves are not compared.
    uint64_t stamp;
    uint64_t size;  // bytes of the allocation
    // Its pointers lead into this same allocation, so one mem_free releases everything, and the
    // struct must not be moved away from the bytes behind it.
    name_run run;
};

struct db_scan_cache {
    uint64_t synced;  // the array's stamp when the copies were last lined up with its blocks
    int32_t count;    // entries of blocks: the array's blocks then
    // An entry is null until _db_scan_run first needs that block. The cache owns the pointer array
    // and the copies.
    db_scan_block **blocks;
};

namespace {

// Blocks that a change may have dropped between two kept ones; a kept copy further on is made
// again instead of being found.
constexpr int32_t SYNC_LOOKAHEAD = 8;

// Only the folder and file name arrays have a cache slot, recognised by address. For another array
// the null result makes _db_scan_sync return null too.
db_scan_cache **_slot(struct db *db, const block_array *array)
{
    if (array == &db->folder_name_array) return &db->name_scans[0];
    if (array == &db->file_name_array) return &db->name_scans[1];
    return nullptr;
}

// Works in two passes, one to measure and one to fill. Both read the lengths from the records, so
// no name may change in between or the second pass would overrun the size from the first.
db_scan_block *_copy_block(const block_array_block *block, uint64_t stamp)
{
    void *const *items =
        reinterpret_cast<void *const *>(reinterpret_cast<const char *>(block) + block->item_offset);
    const int32_t count = block->count;
    uint64_t bytes = 0;
    int32_t longs = 0;
    for (int32_t i = 0; i < count; i++) {
        // The records lie scattered in memory, so the one eight places ahead is requested early;
        // the bound keeps the read of items inside the block.
        if (i + 8 < count) __builtin_prefetch(items[i + 8]);
        const uint32_t length = _db_item_get_name_length(items[i]);
        bytes += length;
        // Such a length does not go into the length byte; it takes a 32-bit slot, and these are
        // counted to size that table.
        if (length >= NAME_RUN_LONG) longs++;
    }
    // The layout is header, long lengths, one length byte per name, name bytes, padding. Three
    // names of 5, 7 and 9 bytes, none of them long, need 3 + 21 bytes besides header and padding.
    // The 32-bit table comes before the byte arrays so that it stays aligned.
    const uint64_t size = sizeof(db_scan_block) + sizeof(uint32_t) * static_cast<uint64_t>(longs) +
                          static_cast<uint64_t>(count) + bytes + NAME_RUN_PADDING;
    char *memory = static_cast<char *>(mem_alloc(size));
    db_scan_block *copy = reinterpret_cast<db_scan_block *>(memory);
    uint32_t *long_lengths = reinterpret_cast<uint32_t *>(memory + sizeof(db_scan_block));
    uint8_t *lengths = reinterpret_cast<uint8_t *>(long_lengths + longs);
    uint8_t *names = lengths + count;
    copy->stamp = stamp;
    copy->size = size;
    copy->run = {names, lengths, long_lengths, count, static_cast<uint32_t>(bytes)};
    uint8_t *at = names;
    for (int32_t i = 0, l = 0; i < count; i++) {
        const uint32_t length = _db_item_get_name_length(items[i]);
        if (length >= NAME_RUN_LONG) {
            // The byte holds NAME_RUN_LONG as a marker, and the real length is the next unused
            // entry of long_lengths. A reader must therefore take the long entries in name order.
            lengths[i] = NAME_RUN_LONG;
            long_lengths[l++] = length;
        } else {
            lengths[i] = static_cast<uint8_t>(length);
        }
        // Names are packed without terminators; the start of a name is the sum of the lengths
        // before it.
        memcpy(at, _db_item_get_name(items[i]), length);
        at += length;
    }
    // Reads that run up to NAME_RUN_PADDING bytes past the last name stay in the allocation and
    // see zeros, not leftover memory.
    memset(at, 0, NAME_RUN_PADDING);
    return copy;
}

// The full check of one name, given to the plan as a callback. The context is the db_scan_op that
// _db_scan_bind filled.
int _text_test(const void *context, const char *name, int32_t length)
{
    const db_scan_op *s = static_cast<const db_scan_op *>(context);
    return s->match(name, length, s->pattern, s->pattern_length, s->pattern_slack);
}

// The counterpart for extension lists: it passes the entry count and first entry in place of a
// pattern.
int _ext_test(const void *context, const char *name, int32_t length)
{
    const db_scan_op *s = static_cast<const db_scan_op *>(context);
    return s->ext(name, length, s->ext_count, s->ext_first);
}

// The fold of a matcher group's flavour index.
name_fold _fold_of(int32_t f)
{
    // The order must match that of the matcher groups, as both are indexed with the same f: bit 0
    // makes case count, bit 1 diacritics. Callers mask f to 0 to 3.
    static constexpr name_fold folds[4] = {name_fold::nocase_nodiacritics, name_fold::nodiacritics,
                                           name_fold::nocase, name_fold::exact};
    return folds[f];
}

bool _is_wildcard(char c)
{
    return c == '*' || c == '?';
}

// What a wildcard pattern's name must hold: each run of literal bytes somewhere (the scan looks for
// one of them, an ASCII one and the longest where it can choose), and with `whole`, the first run
// at the start and the last one at the end unless a wildcard stands there.
void _need_runs(name_scan_plan *plan, const char *text, int32_t length, bool whole)
{
    // Null means no such run. A pattern of wildcards alone leaves all three null, and no need is
    // added to the plan.
    const char *start = nullptr, *end = nullptr, *best = nullptr;
    int32_t start_length = 0, end_length = 0, best_length = 0;
    bool best_ascii = false, best_anchored = true;
    for (int32_t i = 0; i < length;) {
        if (_is_wildcard(text[i])) {
            i++;
            continue;
        }
        // Extends j to the next wildcard or the end, so text[i] to text[j - 1] is one literal run
        // and is never empty.
        int32_t j = i;
        while (j < length && !_is_wildcard(text[j])) j++;
        const char *run = text + i;
        const int32_t run_length = j - i;
        // With whole set, a run touching either end of the pattern has a fixed place in the name.
        // A pattern without wildcards is one run that is both start and end.
        const bool anchored = whole && (i == 0 || j == length);
        if (whole && i == 0) {
            start = run;
            start_length = run_length;
        }
        if (whole && j == length) {
            end = run;
            end_length = run_length;
        }
        bool ascii = true;
        // At most the first three bytes of the run decide whether it ranks as ASCII.
        for (int32_t k = 0; k < run_length && k < 3; k++)
            ascii = ascii && static_cast<uint8_t>(run[k]) < 0x80;
        // An anchored run is checked at its place anyway: the scan looks for another one first.
        const bool better =
            !best || (ascii && !best_ascii) ||
            (ascii == best_ascii &&
             ((!anchored && best_anchored) || (anchored == best_anchored && run_length > best_length)));
        // Preference goes to ASCII, then to unanchored, then to the longer run; on a tie the
        // earlier one stays. For "ab*cdef?g" with whole set, the start is "ab", the end is "g" and
        // the scan looks for "cdef".
        if (better) {
            best = run;
            best_length = run_length;
            best_ascii = ascii;
            best_anchored = anchored;
        }
        i = j;
    }
    // Finding the runs does not settle a wildcard match, since their order and gaps are still
    // open. These needs therefore pass false where the plain text families pass true, and the
    // matcher decides.
    if (start) name_scan_need_start(plan, start, start_length, false);
    if (end) name_scan_need_end(plan, end, end_length, false);
    if (best) name_scan_need_anywhere(plan, best, best_length, false, false);
}

}  // namespace

db_scan_cache *_db_scan_sync(struct db *db, const block_array *array)
{
    db_scan_cache **slot = _slot(db, array);
    // An array with stamp 0 gets no cache either, so callers must be ready for null.
    if (!slot || !array->stamp) return nullptr;
    if (!*slot) {
        *slot = static_cast<db_scan_cache *>(mem_alloc(sizeof(db_scan_cache)));
        // Zeroed, the cache has no entries and no pointer array, so the first sync finds nothing
        // to keep and nothing to free.
        memset(*slot, 0, sizeof(db_scan_cache));
    }
    db_scan_cache *cache = *slot;
    // Nothing changed since the last sync, so the copies already line up with the blocks.
    if (cache->synced == array->stamp && cache->count == array->block_count) return cache;
    // Blocks keep their order: a copy that still matches its block's stamp is found a little
    // further on among the old entries, past the blocks a change dropped.
    const int32_t n = array->block_count;
    db_scan_block **blocks =
        n ? static_cast<db_scan_block **>(mem_alloc(sizeof(db_scan_block *) * static_cast<size_t>(n)))
          : nullptr;
    // The first old entry not yet kept or freed. It only moves forward, which works because kept
    // blocks do not change their order.
    int32_t old = 0;
    for (int32_t b = 0; b < n; b++) {
        blocks[b] = nullptr;
        const uint64_t stamp = array->stamps[b];
        // With old stamps 10, 11, 12, 13 and new ones 10, 12, 20, 13: 10 is kept, 12 is found one
        // further on and 11 is freed, 20 finds nothing and stays null, and 13 is still there to be
        // kept.
        for (int32_t d = 0; d < SYNC_LOOKAHEAD && old + d < cache->count; d++) {
            db_scan_block *copy = cache->blocks[old + d];
            if (!copy || copy->stamp != stamp) continue;
            // The entries skipped over belong to blocks that are gone, and old moves past them, so
            // this is the last chance to free them.
            for (int32_t k = old; k < old + d; k++) {
                if (cache->blocks[k]) mem_free(cache->blocks[k]);
            }
            blocks[b] = copy;
            old += d + 1;
            break;
        }
    }
    // Old copies behind the last match have no block left to serve.
    for (int32_t k = old; k < cache->count; k++) {
        if (cache->blocks[k]) mem_free(cache->blocks[k]);
    }
    // Frees only the old pointer array; the copies that were kept now belong to the new one.
    if (cache->blocks) mem_free(cache->blocks);
    cache->blocks = blocks;
    cache->count = n;
    cache->synced = array->stamp;
    return cache;
}

// Needs a cache that _db_scan_sync has just lined up with this array, or the block number may lie
// outside its entries. The returned run belongs to the cache and ends when its copy is remade,
// dropped by a sync or freed.
const name_run *_db_scan_run(db_scan_cache *cache, const block_array *array, int32_t block)
{
    const uint64_t stamp = array->stamps[block];
    db_scan_block *copy = cache->blocks[block];
    // Copies are made on first use, so blocks a search never reaches cost no memory.
    if (copy && copy->stamp == stamp) return &copy->run;
    if (copy) mem_free(copy);
    copy = _copy_block(array->blocks[block], stamp);
    cache->blocks[block] = copy;
    return &copy->run;
}

void _db_scan_free(struct db *db)
{
    // The reference lets the loop clear the database's own slots, so a later sync builds new
    // caches instead of using freed ones.
    for (db_scan_cache *&cache : db->name_scans) {
        if (!cache) continue;
        for (int32_t b = 0; b < cache->count; b++) {
            if (cache->blocks[b]) mem_free(cache->blocks[b]);
        }
        if (cache->blocks) mem_free(cache->blocks);
        mem_free(cache);
        cache = nullptr;
    }
}

int64_t _db_scan_memory_size(const struct db *db)
{
    int64_t bytes = 0;
    for (const db_scan_cache *cache : db->name_scans) {
        if (!cache) continue;
        // Counts the header and the pointer array; the copies are added below with the allocation
        // size each one recorded.
        bytes += static_cast<int64_t>(sizeof(db_scan_cache) +
                                      sizeof(db_scan_block *) * static_cast<size_t>(cache->count));
        for (int32_t b = 0; b < cache->count; b++) {
            if (cache->blocks[b]) bytes += static_cast<int64_t>(cache->blocks[b]->size);
        }
    }
    return bytes;
}

int _db_scan_bind(db_scan_op *out, const db_query_op *op)
{
    const int32_t opcode = op->opcode;
    // Checked before the opcode is used to look up its family.
    if (opcode < 0 || opcode >= DB_QUERY_OPCODE_COUNT) return 0;
    const db_query_opcode_info info = _db_query_opcode_info(opcode);
    // The opcode's place within its family. Its bits give the variant, and each case below has its
    // own bit layout.
    const int32_t k = opcode - info.first;
    // Clears the pattern too, so the extension families run with a null text and length 0. After a
    // return of 0 the output may be partly filled and must not be used.
    memset(out, 0, sizeof(*out));
    name_scan_plan *plan = &out->plan;
    const bool text_family = info.family == DB_FAMILY_CONTAINS || info.family == DB_FAMILY_WILD ||
                             info.family == DB_FAMILY_CONTAINS_ASCII || info.family == DB_FAMILY_WILD_ASCII ||
                             info.family == DB_FAMILY_WILD_NAME || info.family == DB_FAMILY_STARTS ||
                             info.family == DB_FAMILY_ENDS || info.family == DB_FAMILY_WILD_NAME_ASCII ||
                             info.family == DB_FAMILY_STARTS_ASCII || info.family == DB_FAMILY_ENDS_ASCII;
    if (text_family) {
        out->pattern = _db_query_op_text(op);
        out->pattern_length = _db_query_op_text_length(op);
        out->pattern_slack = op->pattern_slack;
    }
    const char *text = out->pattern;
    const int32_t length = out->pattern_length;
    switch (info.family) {
    case DB_FAMILY_CONTAINS:
    case DB_FAMILY_WILD: {
        // Bit 0 is whole word, bits 1 and 2 the fold, bit 3 the path, bit 4 negation. For k = 21
        // that is a whole-word, negated match on the name with f = 2, the nocase fold.
        const bool word = k & 1;
        const int32_t f = (k >> 1) & 3;
        if (k & 8) return 0;  // the path
        out->negate = (k & 16) != 0;
        if (info.family == DB_FAMILY_CONTAINS) {
            out->match = word ? db_query_contains_word_group[f] : db_query_contains_group[f];
            // The plan gets the address of out as its callback context, so a bound db_scan_op must
            // stay where it is while the plan is in use.
            name_scan_plan_init(plan, _fold_of(f), _text_test, out);
            name_scan_need_anywhere(plan, text, length, true, word);
        } else {
            out->match = word ? db_query_wild_word_group[f] : db_query_wild_anywhere_group[f];
            name_scan_plan_init(plan, _fold_of(f), _text_test, out);
            _need_runs(plan, text, length, false);
        }
        return 1;
    }
    case DB_FAMILY_CONTAINS_ASCII:
    case DB_FAMILY_WILD_ASCII: {
        const bool word = k & 1;
        // The ASCII families have a single fold, so the path flag moves down to bit 1 and negation
        // to bit 2: k = 5 is whole word, negated, on the name.
        if (k & 2) return 0;
        out->negate = (k & 4) != 0;
        if (info.family == DB_FAMILY_CONTAINS_ASCII) {
            out->match =
                word ? _db_query_contains_word_ascii_nocase : db_query_unbounded<utf8_contains_ascii_nocase>;
            name_scan_plan_init(plan, name_fold::ascii_nocase, _text_test, out);
            name_scan_need_anywhere(plan, text, length, true, word);
        } else {
            out->match = word ? db_query_unbounded<utf8_wildcard_match_whole_word_ascii_nocase>
                              : db_query_unbounded<utf8_wildcard_match_anywhere_ascii_nocase>;
            name_scan_plan_init(plan, name_fold::ascii_nocase, _text_test, out);
            _need_runs(plan, text, length, false);
        }
        return 1;
    }
    case DB_FAMILY_WILD_NAME:
    case DB_FAMILY_STARTS:
    case DB_FAMILY_ENDS: {
        // There is no word bit here: bits 0 and 1 are the fold, bit 2 the path, bit 3 negation. So
        // k = 10 is a negated nocase match.
        const int32_t f = k & 3;
        if (k & 4) return 0;
        out->negate = (k & 8) != 0;
        out->match = info.family == DB_FAMILY_WILD_NAME ? db_query_wild_name_group[f]
                     : info.family == DB_FAMILY_STARTS  ? db_query_starts_group[f]
                                                        : db_query_ends_group[f];
        name_scan_plan_init(plan, _fold_of(f), _text_test, out);
        if (info.family == DB_FAMILY_WILD_NAME) {
            // The pattern must cover the whole name, so its outer runs are tied to the name's
            // start and end.
            _need_runs(plan, text, length, true);
        } else if (info.family == DB_FAMILY_STARTS) {
            name_scan_need_start(plan, text, length, true);
        } else {
            name_scan_need_end(plan, text, length, true);
        }
        return 1;
    }
    case DB_FAMILY_WILD_NAME_ASCII:
    case DB_FAMILY_STARTS_ASCII:
    case DB_FAMILY_ENDS_ASCII: {
        // Only two bits remain: bit 0 is the path, which the name copies cannot answer, and bit 1
        // is negation.
        if (k & 1) return 0;
        out->negate = (k & 2) != 0;
        out->match = info.family == DB_FAMILY_WILD_NAME_ASCII
                         ? db_query_unbounded<utf8_wildcard_match_ascii_nocase>
                     : info.family == DB_FAMILY_STARTS_ASCII ? _db_query_starts_with_ascii_nocase
                                                             : _db_query_ends_with_ascii_nocase;
        name_scan_plan_init(plan, name_fold::ascii_nocase, _text_test, out);
        if (info.family == DB_FAMILY_WILD_NAME_ASCII) {
            _need_runs(plan, text, length, true);
        } else if (info.family == DB_FAMILY_STARTS_ASCII) {
            name_scan_need_start(plan, text, length, true);
        } else {
            name_scan_need_end(plan, text, length, true);
        }
        return 1;
    }
    case DB_FAMILY_EXT:
    case DB_FAMILY_EXT_ASCII:
    case DB_FAMILY_EXT_LOOKUP:
    case DB_FAMILY_EXT_LOOKUP_ASCII: {
        const bool ascii = info.family == DB_FAMILY_EXT_ASCII || info.family == DB_FAMILY_EXT_LOOKUP_ASCII;
        const bool lookup = info.family == DB_FAMILY_EXT_LOOKUP || info.family == DB_FAMILY_EXT_LOOKUP_ASCII;
        const int32_t f = ascii ? 0 : k & 3;
        // The ASCII forms have just a plain and a negated variant; the others keep the fold in
        // bits 0 and 1 and negation in bit 2.
        out->negate = ascii ? k == 1 : (k & 4) != 0;
        out->ext_count = _db_query_operand<int32_t>(op, 0);
        // The entries start 8 bytes into the operands, after the count at offset 0. They are read
        // in place, so the op must outlive the binding.
        out->ext_first =
            reinterpret_cast<const db_query_ext_entry *>(reinterpret_cast<const char *>(op + 1) + 8);
        if (ascii) {
            out->ext = lookup ? _db_query_ext_lookup_ascii_nocase : _db_query_ext_in_list_ascii_nocase;
        } else {
            out->ext = lookup ? db_query_ext_lookup_group[f] : db_query_ext_in_list_group[f];
        }
        name_scan_plan_init(plan, ascii ? name_fold::ascii_nocase : _fold_of(f), _ext_test, out);
        // A name that a suffix entry ends with ends with the entry's last character. The lookup
        // form holds an empty entry, which names without an extension match: no such need.
        if (!lookup) {
            for (int32_t i = 0; i < out->ext_count; i++) {
                // The entry's text pointer addresses its last byte, so text + 1 - length is the
                // first one: for a length of 3 it lies two bytes before.
                const db_query_ext_entry *entry = out->ext_first + i;
                name_scan_allow_last(plan, entry->text + 1 - entry->length, entry->length);
            }
        }
        return 1;
    }
    // The remaining families are not evaluated from the name copies, so the caller must evaluate
    // such an op another way.
    default: return 0;
    }
}

// Runs a full bind on a local that is then thrown away, so this answer cannot differ from what
// _db_scan_bind accepts.
int _db_scan_reads_names(const db_query_op *op)
{
    db_scan_op scan;
    return _db_scan_bind(&scan, op);
}
