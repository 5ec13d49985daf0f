// Folder, list and name-text terms: infolder: (parent:, nosubfolders:), frn:, filelist:,
// startwith:, endwith:, type: and filelistfilename:.
#include <cstring>

#include "services/config_keys.h"
#include "base/compare.h"
#include "base/debug.h"
#include "base/mem.h"
#include "base/parse.h"
#include "db/db_internal.h"
#include "os/os_init.h"
#include "os/os_shell.h"
#include "os/os_volume.h"
#include "os/sort.h"
#include "query/db_query.h"
#include "query/db_query_compile_folder_internal.h"
#include "query/db_query_compile_internal.h"
#include "query/db_query_match.h"
#include "query/db_query_member.h"

namespace {

// Compiles terms about where an item sits or what it is called: parent folder, file id, file list,
// start or end of the name, type name and file list name. Each compile function tries its keyword
// and returns 0 if it does not fit; otherwise it prepares the value, adds the folder and file ops
// and returns 1. Much is settled here, before the search runs: folder paths become item pointers,
// file ids become parent and name entries read from the volumes, and type: is decided for folders.
// Text held in temporary buffers is copied into the ops, so the buffers are freed before
// returning.
inline int32_t _not(const db_query_term *term)
{
    return (term->flags & TERM_NOT) ? 1 : 0;
}

// Works in place and keeps the length. A '/' byte never occurs inside a multi-byte UTF-8
// character, so a plain byte scan is enough. Callers check convert_forward_slash_to_backslash
// first.
void _slashes_to_backslashes(utf8_buf *text)
{
    for (int32_t i = 0; i < text->len; i++) {
        if (text->buf[i] == '/') text->buf[i] = '\\';
    }
}

// Indexed by the flavour: 0 nocase_nodiacritics, 1 nodiacritics, 2 nocase, 3 exact.
const db_query_match_function infolder_equals[4] = {_db_query_equals_nocase_nodiacritics,
                                                    _db_query_equals_nodiacritics, _db_query_equals_nocase,
                                                    _db_query_equals};
// Uses the same flavour order as infolder_equals, so one index fits both tables. The folded
// variants need search text that was folded with the same flags.
const db_query_text_compare_function filelist_compares[4] = {
    utf8_compare_nocase_nodiacritics_to_folded, utf8_compare_nodiacritics_to_folded,
    utf8_compare_nocase_to_folded, utf8_compare_counted};

// U+FE68 and U+FF3C fold to '\' in the base-letter flavours: a name holding one may stand for
// several components of the text.
bool _name_holds_backslash_twin(const char *name, uint32_t length)
{
    // The twins are three bytes long in UTF-8. Writing the bound as i + 2 < length keeps it right
    // for names shorter than three bytes, where the unsigned length - 2 would wrap.
    for (uint32_t i = 0; i + 2 < length; i++) {
        const auto *p = reinterpret_cast<const unsigned char *>(name + i);
        if ((p[0] == 0xEF && p[1] == 0xB9 && p[2] == 0xA8) || (p[0] == 0xEF && p[1] == 0xBC && p[2] == 0xBC))
            return true;
    }
    return false;
}

// Visits the folders block by block in array order. The pointers handed to visit are the index's
// own items, not copies.
template <class Visit> void _each_folder(struct db *db, Visit visit)
{
    const block_array *folders = &db->folder_name_array;
    for (int32_t b = 0; b < folders->block_count; b++) {
        block_array_block *block = folders->blocks[b];
        void **items = block->items();
        for (int32_t i = 0; i < block->count; i++) visit(items[i]);
    }
}

// Overwrites path on each call. The caller owns it and passes the same buffer for a whole walk,
// which avoids a new buffer per folder.
bool _full_path_equals(const void *folder, db_query_match_function equals, const char *text, int32_t length,
                       utf8_buf *path)
{
    _db_get_full_path(path, folder);
    return equals(path->buf, path->len, text, length, 0) != 0;
}

// Writes one of three operand layouts, chosen by plain: 280 for no folder, 282 for one, 284 for a
// list. Code that reads the op must use the same offsets. The text is stored by length, without a
// terminating zero. memcpy is used since fields such as the pointer at offset 12 are not aligned.
void _append_infolder_op(db_query_op **head, db_query_op **tail, const db_query_term *term, int32_t plain,
                         db_query_match_function equals, const char *text, int32_t length,
                         void *const *folders, int32_t count)
{
    const int32_t opcode = plain + _not(term);
    const size_t n = static_cast<size_t>(count);
    if (plain == 280) {
        db_query_op *op = _db_query_op_new(
            head, tail, static_cast<int32_t>(sizeof(db_query_op) + 12) + length, opcode, term->filter_mark);
        char *o = static_cast<char *>(_db_query_op_operands(op));
        memcpy(o, &equals, 8);
        memcpy(o + 8, &length, 4);
        memcpy(o + 12, text, static_cast<size_t>(length));
    } else if (plain == 282) {
        db_query_op *op = _db_query_op_new(
            head, tail, static_cast<int32_t>(sizeof(db_query_op) + 20) + length, opcode, term->filter_mark);
        char *o = static_cast<char *>(_db_query_op_operands(op));
        memcpy(o, &equals, 8);
        memcpy(o + 8, &length, 4);
        // May be null: an empty infolder: value is compiled as one null folder.
        memcpy(o + 12, &folders[0], 8);
        memcpy(o + 20, text, static_cast<size_t>(length));
    } else {
        // The list layout has the count at 0, the compare function at 8, the text length at 16,
        // the folders from 24 and the text after them. Two folders and a 6 byte text take 24 + 16
        // + 6 = 46 bytes. The memset clears the gaps between the fields.
        db_query_op *op =
            _db_query_op_new(head, tail, static_cast<int32_t>(sizeof(db_query_op) + 24 + 8 * n) + length,
                             opcode, term->filter_mark);
        char *o = static_cast<char *>(_db_query_op_operands(op));
        memset(o, 0, 24);
        memcpy(o, &count, 4);
        memcpy(o + 8, &equals, 8);
        memcpy(o + 16, &length, 4);
        memcpy(o + 24, folders, 8 * n);
        memcpy(o + 24 + 8 * n, text, static_cast<size_t>(length));
    }
}

// Both text ops of a matcher term: the matcher, then a copy of its pattern, one reference each.
db_query_op *_new_matcher_op(db_query_op **head, db_query_op **tail, int32_t opcode,
                             const db_query_matcher &matcher, const utf8_buf *pattern, uint32_t filter_mark)
{
    const size_t size = sizeof(matcher) + static_cast<size_t>(matcher.pattern_length);
    db_query_op *op =
        _db_query_op_new(head, tail, static_cast<int32_t>(sizeof(db_query_op) + size), opcode, filter_mark);
    char *operands = static_cast<char *>(_db_query_op_operands(op));
    // Taken for the op being made, so the caller can release its own reference and free its
    // pattern buffer once the ops exist.
    matcher.addref(pattern->buf, matcher.pattern_length);
    memcpy(operands, &matcher, sizeof(matcher));
    memcpy(operands + sizeof(matcher), pattern->buf, static_cast<size_t>(matcher.pattern_length));
    return op;
}

// Input block for FSCTL_READ_FILE_USN_DATA, giving the range of record versions the caller
// accepts. The field order and sizes are fixed by Windows.
struct read_file_usn_data {
    uint16_t min_major_version;
    uint16_t max_major_version;
};

// Size of the one buffer that _db_query_compile_frn allocates and reuses for each index. The
// control call is told this size, so the allocation must not be smaller.
constexpr DWORD FRN_BUFFER_SIZE = 65536;

// Resolves the file id on one volume index into an entry of the chain.
db_query_frn_entry *_frn_entry_of(const db_index_volume *index, uint64_t low, uint64_t high, void *buffer)
{
    // The caller lets only types 0 and 3 through. Type 3 is looked up by the full 128-bit id, type
    // 0 by a 64-bit one.
    const bool refs = index->type == 3;
    HANDLE volume = os_volume_open(index->volume_name, 0, 0);
    if (volume == INVALID_HANDLE_VALUE || !volume) {
        debug_printf("frn: invalid volume handle\n");
        return nullptr;
    }
    FILE_ID_DESCRIPTOR id = {};
    id.dwSize = sizeof(id);
    if (refs) {
        // The value 2 is ExtendedFileIdType, a 16 byte id. ObjectId is a 16 byte member of the
        // same union, so its bytes are filled instead, low half first.
        id.Type = static_cast<FILE_ID_TYPE>(2);
        memcpy(&id.ObjectId, &low, 8);
        memcpy(reinterpret_cast<char *>(&id.ObjectId) + 8, &high, 8);
    } else {
        id.Type = FileIdType;
        id.FileId.QuadPart = static_cast<LONGLONG>(low);
    }
    // Asks for no access rights and allows all sharing, so a file that other programs hold open
    // can still be looked up.
    HANDLE file =
        os_OpenFileById(volume, &id, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, 0);
    if (file == INVALID_HANDLE_VALUE || !file) {
        debug_printf("NO file from frn %d\n", static_cast<int>(GetLastError()));
        // The volume handle is already open here, so this early exit has to close it.
        CloseHandle(volume);
        return nullptr;
    }
    if (refs) debug_color_printf(DEBUG_YELLOW, "got refs file handle from id\n");
    // Accepts version 3 records only, the ones with 128-bit parent ids. On the other volume type
    // no input is passed.
    read_file_usn_data versions = {3, 3};
    DWORD returned = 0;
    db_query_frn_entry *entry = nullptr;
    uint64_t parent_low, parent_high;
    utf8_buf name;
    utf8_buf_init(&name);
    const BOOL ok =
        os_device_io_control(file, FSCTL_READ_FILE_USN_DATA, refs ? &versions : nullptr,
                             refs ? sizeof(versions) : 0, buffer, FRN_BUFFER_SIZE, &returned, nullptr);
    // The parent halves are uninitialised until this succeeds, so they are read only inside the
    // branch.
    if (ok && _db_query_frn_read_record(buffer, returned, &parent_low, &parent_high, &name)) {
        // Keeps the high half at 0 for a 64-bit volume, whichever record version came back.
        if (!refs) parent_high = 0;
        // The entry and its name share one allocation, with the name right behind the struct. It
        // has no terminating zero, so name_length must be used. The entry passes to the caller,
        // who links it.
        entry = static_cast<db_query_frn_entry *>(
            mem_alloc(sizeof(db_query_frn_entry) + static_cast<size_t>(name.len)));
        entry->next = nullptr;
        entry->index_id = index->id;
        entry->parent_low = parent_low;
        entry->parent_high = parent_high;
        entry->name_length = name.len;
        memcpy(entry + 1, name.buf, static_cast<size_t>(name.len));
        if (refs) {
            debug_color_printf(DEBUG_YELLOW, "REFS parent frn %016I64x%016I64x %t\n", parent_high, parent_low,
                               name.buf, name.len);
        } else {
            debug_color_printf(DEBUG_YELLOW, "NTFS parent frn %016I64x %t\n", parent_low, name.buf, name.len);
        }
    } else if (refs) {
        debug_color_printf(DEBUG_YELLOW, "no refs FSCTL_READ_FILE_USN_DATA\n");
    }
    utf8_buf_kill(&name);
    CloseHandle(file);
    CloseHandle(volume);
    return entry;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// infolder:

void _db_query_infolder_walk(struct db *db, db_query_match_function equals, const char *text, int32_t length,
                             ptr_page_list *found)
{
    int32_t tail_start = length;
    while (tail_start > 0 && text[tail_start - 1] != '\\') tail_start--;
    const char *tail = text + tail_start;
    const int32_t tail_length = length - tail_start;
    utf8_buf path;
    utf8_buf_init(&path);
    _each_folder(db, [&](void *folder) {
        const char *name = _db_item_get_name(folder);
        const uint32_t name_length = _db_item_get_name_length(folder);
        bool candidate;
        if (!_db_item_get_parent(folder)) {
            // A root's full path is its name.
            candidate = equals(name, static_cast<int32_t>(name_length), text, length, 0) != 0;
            if (candidate) ptr_page_list_append(found, folder);
            return;
        }
        // A twin character breaks the shortcut. In a flavour that folds U+FF3C to a backslash, one
        // folder name can equal "a\b" while the tail is just "b", so such names go straight to the
        // full path test.
        candidate = _name_holds_backslash_twin(name, name_length) ||
                    equals(name, static_cast<int32_t>(name_length), tail, tail_length, 0);
        // An equal last component is not enough, as folders in different places can share a name;
        // the full path decides.
        if (candidate && _full_path_equals(folder, equals, text, length, &path))
            ptr_page_list_append(found, folder);
    });
    utf8_buf_kill(&path);
}

// Gives the same kind of result without the test on the last component. It builds the full path of
// each folder in the index, so it costs far more on a large one.
void _db_query_infolder_walk_literal(struct db *db, db_query_match_function equals, const char *text,
                                     int32_t length, ptr_page_list *found)
{
    utf8_buf path;
    utf8_buf_init(&path);
    _each_folder(db, [&](void *folder) {
        if (_full_path_equals(folder, equals, text, length, &path)) ptr_page_list_append(found, folder);
    });
    utf8_buf_kill(&path);
}

// Resolves the path to folders while compiling. The op stores raw item pointers, so it is usable
// only as long as those folders stay in the index. The walk can find several folders, for example
// when names differ only in case and the flavour ignores case.
int _db_query_compile_infolder(db_query *query, db_query_term *term)
{
    const char *cursor = term->text;
    if (!utf8_consume_prefix(&cursor, "infolder:") && !utf8_consume_prefix(&cursor, "parent:") &&
        !utf8_consume_prefix(&cursor, "nosubfolders:"))
        return 0;
    const db_query_match_function equals = infolder_equals[_db_query_flavour(term->flags)];
    utf8_buf text;
    utf8_buf_init(&text);
    _db_query_fold_copy(&text, cursor, term->flags);
    ptr_page_list found;
    ptr_page_list_init(&found);
    if (!cursor[0]) {
        // An empty value stands for the null parent, which is what a root folder has. It counts as
        // one folder, so it takes opcode 282.
        ptr_page_list_append(&found, nullptr);
    } else {
        if (convert_forward_slash_to_backslash) _slashes_to_backslashes(&text);
        // Drops one trailing backslash, so "c:\temp\" becomes "c:\temp". With it left on, the tail
        // would be empty and the test on the last component would reject the folder. This must
        // follow the slash conversion, so that "c:/temp/" is trimmed too.
        if (text.len && text.buf[text.len - 1] == '\\') text.buf[--text.len] = 0;
        _db_query_infolder_walk(query->db, equals, text.buf, text.len, &found);
    }
    const int32_t count = static_cast<int32_t>(ptr_page_list_get_count(&found));
    // Asks for at least one slot, so that finding no folder does not request zero bytes.
    void **folders = static_cast<void **>(mem_alloc(sizeof(void *) * static_cast<size_t>(count ? count : 1)));
    ptr_page_list_copy_to_array(&found, folders);
    // Orders the list by address, not by name or path. Lists of none or one need no sorting.
    if (count >= 2) sort_multithreaded(folders, count, _db_compare_pointer);
    const int32_t plain = count == 0 ? 280 : count == 1 ? 282 : 284;
    _db_query_both_ops(query, term, [&](db_query_op **head, db_query_op **tail, int) {
        _append_infolder_op(head, tail, term, plain, equals, text.buf, text.len, folders, count);
        // The helper has just appended the op, so the new op is the tail of its list.
        return *tail;
    });
    mem_free(folders);
    ptr_page_list_kill(&found);
    utf8_buf_kill(&text);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// frn:

int _db_query_frn_read_record(const void *buffer, uint32_t returned, uint64_t *parent_low,
                              uint64_t *parent_high, utf8_buf *name)
{
    // Reads a USN record: its length at 0 and major version at 4, with the rest depending on the
    // version. The outputs are written only after the checks have passed, so a return of 0 leaves
    // them untouched.
    const char *record = static_cast<const char *>(buffer);
    // The length and version fields lie within the first 8 bytes.
    if (returned < 8) return 0;
    uint32_t record_length;
    uint16_t major;
    memcpy(&record_length, record, 4);
    memcpy(&major, record + 4, 2);
    uint32_t fixed, length_at;
    if (major == 2) {
        // In version 2 the ids take 8 bytes each, in version 3 they take 16. Two ids make the 16
        // byte difference between 60 and 76, and between 56 and 72.
        fixed = 60;
        length_at = 56;
    } else if (major == 3) {
        fixed = 76;
        length_at = 72;
    } else {
        return 0;
    }
    // The record must hold its whole fixed part and end inside the returned bytes. The reads below
    // rely on both.
    if (record_length < fixed || record_length > returned) return 0;
    uint16_t name_length, name_offset;
    memcpy(&name_length, record + length_at, 2);
    memcpy(&name_offset, record + length_at + 2, 2);
    // The name must start after the fixed part, have an even byte count and end inside the record.
    // In a version 2 record of 72 bytes, offset 60 with length 12 just fits; length 14 is refused.
    if (name_offset < fixed || (name_length & 1) ||
        static_cast<uint32_t>(name_offset) + name_length > record_length)
        return 0;
    if (major == 2) {
        memcpy(parent_low, record + 16, 8);
        *parent_high = 0;
    } else {
        memcpy(parent_low, record + 24, 8);
        memcpy(parent_high, record + 32, 8);
    }
    // Copies the name to aligned memory before it is read as wchar_t. The two extra bytes keep the
    // size above zero for an empty name. name_length counts bytes, hence the halving in the
    // conversion.
    wchar_t *units = static_cast<wchar_t *>(mem_alloc(name_length + 2u));
    memcpy(units, record + name_offset, name_length);
    utf8_buf_copy_wchar_counted(name, units, name_length / 2);
    mem_free(units);
    return 1;
}

int _db_query_compile_frn(db_query *query, db_query_term *term)
{
    const char *cursor = term->text;
    if (!utf8_consume_prefix(&cursor, "frn:")) return 0;
    // 128 bits as two 64-bit halves, modulo 2^128.
    uint64_t low = 0, high = 0;
    // Adds one digit. For 0x1F the value goes from 0 to 1, then to 1 * 16 + 15 = 31. Parsing stops
    // at the first character that is not a digit, so no digits at all gives 0.
    auto step = [&](uint32_t base, uint32_t digit) {
        const unsigned __int128 wide = (static_cast<unsigned __int128>(high) << 64 | low) * base + digit;
        low = static_cast<uint64_t>(wide);
        high = static_cast<uint64_t>(wide >> 64);
    };
    if (cursor[0] == '0' && (cursor[1] == 'x' || cursor[1] == 'X')) {
        for (const char *p = cursor + 2; hex_digit_value(static_cast<unsigned char>(*p)) >= 0; p++)
            step(16, static_cast<uint32_t>(hex_digit_value(static_cast<unsigned char>(*p))));
    } else {
        for (const char *p = cursor; *p >= '0' && *p <= '9'; p++) step(10, static_cast<uint32_t>(*p - '0'));
    }
    const int32_t opcode = 336 + _not(term);
    db_query_frn_operands operands = {low, high, nullptr};
    db_query_frn_entry *chain = nullptr, **link = &chain;
    // The function pointer is tested, as it may be null. The chain then stays empty and the op
    // carries only the id.
    if (!(term->flags & TERM_FOLDERS_ONLY) && os_OpenFileById) {
        void *buffer = mem_alloc(FRN_BUFFER_SIZE);
        for (db_index *index = query->db->index_first; index; index = index->next) {
            // The cast to db_index_volume below depends on this filter.
            if (index->type != 0 && index->type != 3) continue;
            db_query_frn_entry *entry =
                _frn_entry_of(static_cast<db_index_volume *>(index), low, high, buffer);
            // An index where the file cannot be opened or read adds no entry and does not stop the
            // loop.
            if (!entry) continue;
            *link = entry;
            // link points at the last next field, so entries keep the order of the indexes without
            // a search for the end.
            link = &entry->next;
        }
        mem_free(buffer);
    }
    _db_query_both_ops(query, term, [&](db_query_op **head, db_query_op **tail, int is_folder) {
        db_query_frn_operands o = operands;
        // Only the file op receives the chain; the folder op keeps a null one. Clearing the local
        // pointer ensures that the chain is never held by two ops.
        if (!is_folder) {
            o.chain = chain;
            chain = nullptr;
        }
        return _db_query_op_new_bytes(head, tail, opcode, &o, sizeof(o), term->filter_mark);
    });
    return 1;
}

// ---------------------------------------------------------------------------------------------
// filelist:, startwith:, endwith:

int _db_query_compile_filelist(db_query *query, db_query_term *term)
{
    const char *cursor = term->text;
    if (!utf8_consume_prefix(&cursor, "filelist:")) return 0;
    utf8_buf text;
    utf8_buf_init(&text);
    _db_query_fold_copy(&text, cursor, term->flags);
    if (convert_forward_slash_to_backslash) _slashes_to_backslashes(&text);
    // Must follow the slash conversion, or a list of paths written with '/' would count as plain
    // names.
    const int32_t paths = memchr(text.buf, '\\', static_cast<size_t>(text.len)) ? 1 : 0;
    // Gives 384 for names, 385 for paths, and 386 and 387 for their negations.
    const int32_t opcode = 384 + paths + 2 * _not(term);
    _db_query_both_ops(query, term, [&](db_query_op **head, db_query_op **tail, int) {
        // The extra byte is for the terminating zero, which is copied along with the text.
        const size_t size = sizeof(db_query_filelist_operands) + static_cast<size_t>(text.len) + 1;
        db_query_op *op = _db_query_op_new(head, tail, static_cast<int32_t>(sizeof(db_query_op) + size),
                                           opcode, term->filter_mark);
        db_query_filelist_operands *o = static_cast<db_query_filelist_operands *>(_db_query_op_operands(op));
        memset(o, 0, sizeof(*o));
        o->compare = filelist_compares[_db_query_flavour(term->flags)];
        // Each op gets a pool and a text copy of its own, so the file and folder ops share no
        // state.
        block_pool_init(&o->pool, sizeof(db_query_list_item));
        o->text_length = text.len;
        memcpy(o + 1, text.buf, static_cast<size_t>(text.len) + 1);
        return op;
    });
    utf8_buf_kill(&text);
    return 1;
}

namespace {

// Packs the options into the opcode: 1 for case, 2 for diacritics, 4 for path and 8 for negation.
// A negated startwith: with case and path gives 122 + 1 + 4 + 8 = 135. A keyword therefore needs
// 16 free opcodes from its base.
int _compile_edge(db_query *query, db_query_term *term, const char *keyword, int32_t base)
{
    const char *cursor = term->text;
    if (!utf8_consume_prefix(&cursor, keyword)) return 0;
    const uint32_t flags = term->flags;
    const int32_t opcode = base + ((flags & TERM_CASE) ? 1 : 0) + ((flags & TERM_DIACRITICS) ? 2 : 0) +
                           ((flags & TERM_PATH) ? 4 : 0) + 8 * _not(term);
    _db_query_both_ops(query, term, [&](db_query_op **head, db_query_op **tail, int) {
        return _db_query_op_new_text(head, tail, cursor, flags, opcode, term->filter_mark);
    });
    return 1;
}

}  // namespace

// Uses opcodes 122 to 137.
int _db_query_compile_startwith(db_query *query, db_query_term *term)
{
    return _compile_edge(query, term, "startwith:", 122);
}

// Uses opcodes 142 to 157, clear of the range for startwith:.
int _db_query_compile_endwith(db_query *query, db_query_term *term)
{
    return _compile_edge(query, term, "endwith:", 142);
}

// ---------------------------------------------------------------------------------------------
// type:, filelistfilename:

int _db_query_compile_type(db_query *query, db_query_term *term)
{
    const char *cursor = term->text;
    if (!utf8_consume_prefix(&cursor, "type:")) return 0;
    utf8_buf value, pattern;
    utf8_buf_init(&value);
    utf8_buf_init(&pattern);
    utf8_buf_copy_utf8(&value, cursor);
    db_query_matcher matcher;
    _db_query_matcher_new(term->flags, value.buf, &matcher, &pattern);
    const uint32_t flags = term->flags;
    const int32_t n = _not(term);
    if (flags & TERM_FILES_ONLY) {
        term->folderop = _db_query_op_new_const(&query->folder_ops, &query->folder_ops_tail,
                                                flags & TERM_FOLDER_ALWAYS, term->filter_mark);
    } else {
        // Every folder has the same type name: the folder side is decided here, once.
        const char *folder_type = os_folder_type_name ? os_folder_type_name : "";
        // Runs the matcher once now instead of storing it. A missing folder type name is matched
        // as an empty string.
        const int accepts = matcher.match(folder_type, static_cast<int32_t>(strlen(folder_type)), pattern.buf,
                                          matcher.pattern_length, matcher.pattern_slack);
        // The inequality applies the negation: a match on a plain term gives 1, a match on a
        // negated term gives 0.
        term->folderop = _db_query_op_new_const(&query->folder_ops, &query->folder_ops_tail,
                                                (accepts != 0) != (n != 0), term->filter_mark);
    }
    if (flags & TERM_FOLDERS_ONLY) {
        term->fileop = _db_query_op_new_const(&query->file_ops, &query->file_ops_tail,
                                              flags & TERM_FILE_ALWAYS, term->filter_mark);
    } else {
        term->fileop = _new_matcher_op(&query->file_ops, &query->file_ops_tail, 222 + n, matcher, &pattern,
                                       term->filter_mark);
        // Set only with a real matcher op; a constant needs no type name.
        query->uses_type_names = 1;
    }
    // A file op made above holds its own reference, so the local one can go.
    matcher.release(pattern.buf, matcher.pattern_length);
    utf8_buf_kill(&pattern);
    utf8_buf_kill(&value);
    return 1;
}

int _db_query_compile_filelistfilename(db_query *query, db_query_term *term)
{
    const char *cursor = term->text;
    if (!utf8_consume_prefix(&cursor, "filelistfilename:")) return 0;
    utf8_buf value, pattern;
    utf8_buf_init(&value);
    utf8_buf_init(&pattern);
    utf8_buf_copy_utf8(&value, cursor);
    // Must come before the matcher is built, as the pattern is made from this text.
    if (convert_forward_slash_to_backslash) _slashes_to_backslashes(&value);
    db_query_matcher matcher;
    _db_query_matcher_new(term->flags, value.buf, &matcher, &pattern);
    // Unlike type:, the folder side is not decided in advance: the callback builds a matcher op
    // for whichever list it is given, 224 plain or 225 negated.
    _db_query_both_ops(query, term, [&](db_query_op **head, db_query_op **tail, int) {
        return _new_matcher_op(head, tail, 224 + _not(term), matcher, &pattern, term->filter_mark);
    });
    matcher.release(pattern.buf, matcher.pattern_length);
    utf8_buf_kill(&pattern);
    utf8_buf_kill(&value);
    return 1;
}
