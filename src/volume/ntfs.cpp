/*
 * Reads file metadata straight from an NTFS volume handle, either for the whole master file table
 * or for one file reference number. The enumeration starts from the MFT's own first record,
 * collects its run lists, reads the runs in VCN order into a chunk and passes each record to the
 * processing step. Self-contained records reach the callback at once, while records split over
 * several MFT entries are kept until the final merge. All of that state lives in one structure on
 * the stack of ntfs_enum_mft. The single-file lookup asks the file system for records one at a
 * time, follows attribute lists or the base reference, and can fall back to opening the file by
 * id.
 */
#include "volume/ntfs.h"

#include <winioctl.h>

#include <cstring>

#include "services/config_keys.h"
#include "base/block_array.h"
#include "base/debug.h"
#include "base/mem.h"
#include "base/pool.h"
#include "os/os_file.h"
#include "os/os_init.h"
#include "os/os_volume.h"
#include "os/os_volume_ntfs.h"
#include "volume/ntfs_internal.h"

// High-water mark of the bytes counted by _count_bytes: pool blocks, entry pages with their
// directory, and run lists. The read buffers and the queued MFT records are not part of it.
// ntfs_enum_mft resets it, so it describes the latest enumeration.
uint64_t _ntfs_enum_peak_bytes;

namespace {

// A file reference keeps the record number in its low 48 bits and a sequence number in the high
// 16. 0x0003000000000005 masked with this gives record 5.
constexpr uint64_t RECORD_MASK = 0xFFFFFFFFFFFFull;
constexpr uint64_t ROOT_RECORD = 5;
// Records 0 to 15 are reserved for the file system's own files. The root folder, record 5, is the
// one of them that is reported.
constexpr uint64_t FIRST_USER_RECORD = 16;
constexpr uint32_t MIN_CHUNK = 65536;
constexpr uint32_t PAGE_BYTES = 65536;
// With 8-byte pointers an entry takes 72 bytes, so 910 entries need 65520 of the 65536 bytes and a
// 911th would not fit.
constexpr uint32_t PAGE_ENTRIES = 910;
// Names up to this many units come from the bump area; longer ones get a block of their own.
constexpr uint32_t SHORT_NAME_UNITS = 116;
// Bounds the name array that _process_record keeps on its stack; names past this count are
// dropped.
constexpr uint32_t MAX_RECORD_NAMES = 1024;
// The date value reported when no standard information was found, which keeps it apart from a real
// date of 0.
constexpr uint64_t ALL_ONES = ~(uint64_t)0;
// Fixed part of a file name value: the parent reference at 0, the length in UTF-16 units at 64,
// the name space at 65, then the name itself at 66.
constexpr uint32_t FILE_NAME_VALUE = 66;
// Covers the fields read from standard information: created at 0, modified at 8, accessed at 24
// and the 4 attribute bytes at 32, which end at 36. The date at 16 is the record change time and
// is skipped.
constexpr uint32_t STANDARD_INFORMATION_VALUE = 36;
// Enough of a resident attribute header to read the value length at 16 and the value offset at 20.
constexpr uint32_t RESIDENT_HEADER = 22;
// Covers what is read from a nonresident header: lowest VCN at 16, highest at 24, mapping pairs
// offset at 32, data size at 48 and valid data length at 56.
constexpr uint32_t NONRESIDENT_HEADER = 72;
// The last field of a list entry read here, the attribute id, lies at 24 and ends at 26. The
// optional name comes after it.
constexpr uint32_t LIST_ENTRY_MIN = 26;
// Attribute lists followed by one lookup; corrupt or reused records could otherwise chain for ever.
constexpr int32_t MAX_LIST_HOPS = 2;
// A bytes-per-record field of the volume data above this is not trusted with an allocation.
constexpr uint32_t MAX_RECORD_SIZE = 65536;

// Numbers 0 to 15 except 5 count as internal. The root passes because it is itself reported and is
// the parent of every top-level file.
bool _is_system_record(uint64_t number)
{
    return number < FIRST_USER_RECORD && number != ROOT_RECORD;
}

// The record header's flag decides whether this is a directory; the stored attribute bits are made
// to agree in both directions, so a stray directory bit on a file is cleared too.
uint32_t _directory_attributes(uint32_t attributes, bool is_directory)
{
    return is_directory ? attributes | FILE_ATTRIBUTE_DIRECTORY
                        : attributes & ~(uint32_t)FILE_ATTRIBUTE_DIRECTORY;
}

// ---------------------------------------------------------------------------------------------
// Enumeration state

struct _name_node {
    uint64_t parent_frn;
    _name_node *next;
    // In UTF-16 units, one byte as on disk, so a name has at most 255 units.
    uint8_t length;
    // The node is allocated longer than the struct to hold the whole name. No terminator is
    // stored, so readers must go by length.
    wchar_t name[1];
};

// Names in the order they were found. Head and tail are both null when it is empty, and the tail
// lets _merge append a whole list without walking it.
struct _name_list {
    _name_node *head;
    _name_node *tail;
};

struct _values {
    uint64_t date_created;
    uint64_t date_modified;
    uint64_t date_accessed;
    uint64_t size;
    uint32_t attributes;
    uint32_t is_directory;
    // Set once the dates and attributes are real. The first standard information found wins, both
    // within a record and when records are merged.
    uint32_t has_standard_information;
};

// A record in use that has an attribute list and no base, so parts of it may lie in other records.
// Entries are added in MFT order, which leaves them sorted by record number; the binary search in
// _merge depends on that.
struct _base_entry {
    uint64_t frn;
    _values values;
    _name_list names;
};
static_assert(sizeof(_base_entry) * PAGE_ENTRIES <= PAGE_BYTES);

// What one extension record contributes to its base record. It lives in the pool and is linked in
// reading order until _merge uses it.
struct _extension_entry {
    _extension_entry *next;
    uint64_t base_frn;
    _values values;
    _name_list names;
};

// A raw copy of an extension record of the MFT itself. It is taken before the update sequence is
// applied, because _scan_mft_record applies it.
struct _queued_record {
    _queued_record *next;
    uint8_t bytes[1];
};

// The mapping pairs of one $DATA extent of the MFT, copied out of the record because the record
// buffer is reused. Whoever takes a list out of the runs array frees it.
struct _run_list {
    uint64_t lowest_vcn;
    uint32_t length;
    uint8_t pairs[1];
};

struct _enum {
    HANDLE volume;
    void *user_data;
    ntfs_enum_record_proc proc;
    uint32_t record_size;
    uint32_t sector_size;
    uint64_t cluster_size;
    bool read_standard_information;
    bool read_size;
    // Number of the next record to process. A record's number is its position in the MFT, so this
    // advances for unusable records as well.
    uint64_t record_number;
    // Records of the MFT's valid data length that are still to be processed. Reading stops when it
    // reaches 0.
    uint64_t remaining;
    uint64_t total;
    _extension_entry *extensions_head;
    _extension_entry *extensions_tail;
    _base_entry **pages;
    uint32_t page_count;
    uint32_t page_capacity;
    uint32_t base_count;
    chunk_pool pool;
    _queued_record *queue_head;
    _queued_record *queue_tail;
    // Run lists not yet read, sorted by lowest VCN.
    block_array runs;
    uint64_t bytes;  // the enumeration's own, for the peak figure
};

// A negative delta is added as a large unsigned value and wraps to a subtraction, so releasing
// memory uses the same function. The peak only ever rises here.
void _count_bytes(_enum *e, int64_t delta)
{
    e->bytes += delta;
    if (e->bytes > _ntfs_enum_peak_bytes) _ntfs_enum_peak_bytes = e->bytes;
}

// Sizes are rounded up to 8 so that structures holding 64-bit fields stay aligned: 250 becomes
// 256. Whether the pool obtained a new block is seen by comparing its last-block pointers before
// and after the call. Blocks are not freed singly; chunk_pool_kill releases them together at the
// end of the enumeration.
void *_pool_alloc(_enum *e, uint32_t n, uint32_t large_limit)
{
    uint8_t *chunk = e->pool.last_chunk, *large = e->pool.last_large;
    void *p = chunk_pool_alloc(&e->pool, (n + 7) & ~7u, large_limit);
    if (e->pool.last_chunk != chunk) _count_bytes(e, MIN_CHUNK > n + 8 ? MIN_CHUNK : n + 8);
    if (e->pool.last_large != large) _count_bytes(e, n + 8);
    return p;
}

// The record passed to the callback is on this stack frame, and its name points into the read
// chunk or the pool without a terminator. Both can be gone after the callback returns, so a
// callback that keeps the name must copy r.name_len units.
void _report(_enum *e, uint64_t frn, const _values &v, uint64_t parent_frn, const wchar_t *name,
             uint8_t length)
{
    ntfs_enum_record r;
    r.frn = frn;
    r.parent_frn = parent_frn;
    r.size = v.size;
    r.date_modified = v.date_modified;
    r.date_created = v.date_created;
    r.date_accessed = v.date_accessed;
    r.attributes = _directory_attributes(v.attributes, v.is_directory != 0);
    r.name_len = length;
    r.name = name;
    e->proc(e->user_data, &r);
}

// One callback per name, so a file with three hard links is reported three times with the same
// reference and values. A record without names produces no callback.
void _report_list(_enum *e, uint64_t frn, const _values &v, const _name_list &names)
{
    for (const _name_node *n = names.head; n; n = n->next)
        _report(e, frn, v, n->parent_frn, n->name, n->length);
}

// Returns the next free slot, which the caller must fill completely. Growth replaces the array of
// page pointers and leaves the pages where they are, so pointers to entries stay valid. With 910
// entries present, the next one is page 1, slot 0.
_base_entry *_new_base_entry(_enum *e)
{
    uint32_t page = e->base_count / PAGE_ENTRIES;
    if (page == e->page_count) {
        if (e->page_count == e->page_capacity) {
            // The capacity goes 1, 2, 4, 8 and so on, which keeps the copying small for large
            // volumes.
            uint32_t capacity = e->page_capacity ? 2 * e->page_capacity : 1;
            _base_entry **pages = (_base_entry **)mem_alloc(capacity * sizeof(_base_entry *));
            if (e->page_count) std::memcpy(pages, e->pages, e->page_count * sizeof(_base_entry *));
            mem_free(e->pages);
            _count_bytes(e, (int64_t)(capacity - e->page_capacity) * sizeof(_base_entry *));
            e->pages = pages;
            e->page_capacity = capacity;
        }
        e->pages[e->page_count++] = (_base_entry *)mem_alloc(PAGE_BYTES);
        _count_bytes(e, PAGE_BYTES);
    }
    _base_entry *entry = &e->pages[page][e->base_count % PAGE_ENTRIES];
    e->base_count++;
    return entry;
}

// The index must be below base_count; page and slot come from the same division that
// _new_base_entry uses.
_base_entry *_base_entry_at(_enum *e, uint32_t index)
{
    return &e->pages[index / PAGE_ENTRIES][index % PAGE_ENTRIES];
}

// The key is a bare VCN, not a run list, so a lookup needs no dummy element. The order is written
// as a comparison because a 64-bit difference would not fit the int result.
int _run_compare(const void *item, const void *key)
{
    uint64_t a = ((const _run_list *)item)->lowest_vcn, b = *(const uint64_t *)key;
    return a < b ? -1 : a > b;
}

void _log_access(uint32_t offset, uint32_t length)
{
    debug_color_printf(DEBUG_RED, "invalid file record access at offset %u len %u\n", offset, length);
}

// The update sequence, with the reader's log lines; false when the record must be skipped.
bool _fixup(uint8_t *record, uint32_t size)
{
    // On disk the last two bytes of each protected stride are replaced by a check number, with the
    // real bytes kept in the record header. They must be put back before attributes are scanned,
    // since an attribute may lie across such a position.
    os_ntfs_fixup_failure failure;
    switch (os_volume_ntfs_fixup(record, size, &failure)) {
    case os_ntfs_fixup_check::ok: return true;
    case os_ntfs_fixup_check::mismatch: debug_printf("bad US %x != %x\n", failure.a, failure.b); return false;
    default: _log_access(failure.a, failure.b); return false;
    }
}

// One attribute header of a record's scan: its length, or 0 where the scan stops (logged).
uint32_t _attribute_length(const uint8_t *record, uint32_t size, uint32_t at, uint64_t number,
                           bool mft_record)
{
    // Summed in 64 bits so that the test cannot wrap. Four bytes are required first because the
    // end marker may be the last thing in the record, with no length field after it.
    if ((uint64_t)at + 4 > size) {
        _log_access(at, 4);
        return 0;
    }
    if (os_ntfs_u32(record + at) == OS_NTFS_END) return 0;
    if ((uint64_t)at + 8 > size) {
        _log_access(at, 8);
        return 0;
    }
    uint32_t length = os_ntfs_u32(record + at + 4);
    // Sixteen bytes are the smallest attribute header. A length of 0 would also leave the scan at
    // the same offset for ever.
    if (length < 16) {
        if (mft_record)
            debug_printf("\tBAD mft record length %d\n", (int)length);
        else
            debug_printf("\t%I64u: BAD record length %d < %d\n", number, (int)length, 16);
        return 0;
    }
    if ((uint64_t)at + length > size) {
        _log_access(at, length);
        return 0;
    }
    // From here the whole attribute is known to lie inside the record, so callers need to check
    // their offsets against this length alone.
    return length;
}

// ---------------------------------------------------------------------------------------------
// Processing records

void _process_record(_enum *e, uint8_t *record)
{
    // Taken before any early return: skipping the increment for a bad or free record would shift
    // the number of every later record.
    uint64_t number = e->record_number++;
    uint32_t size = e->record_size;
    uint32_t signature = os_ntfs_u32(record);
    if (signature != OS_NTFS_RECORD_SIGNATURE) {
        if (debug_verbose) debug_printf("bad file record type %08x\n", signature);
        return;
    }
    uint16_t flags = os_ntfs_u16(record + 22);
    if (!(flags & OS_NTFS_RECORD_IN_USE)) return;
    uint64_t base = os_ntfs_u64(record + 32);
    // The reference is not zero but its record number is, as in 0x0001000000000000: the base is
    // record 0, the MFT. This test precedes the system-record test because such an extension can
    // have a reserved number itself.
    if (base != 0 && (base & RECORD_MASK) == 0) {
        // An extension record of the MFT itself: its runs are read after the current ones.
        debug_color_printf(DEBUG_CYAN, "found extended MFT file record %016I64x base %016I64x\n",
                           (uint64_t)os_ntfs_u16(record + 16) << 48 | number, base);
        debug_printf("extended MFT type %t\n", (const char *)record, 4);
        _queued_record *q = (_queued_record *)mem_alloc(offsetof(_queued_record, bytes) + size);
        q->next = nullptr;
        std::memcpy(q->bytes, record, size);
        // Appended at the tail, so the extension records are scanned in the order in which they
        // were found.
        if (e->queue_tail)
            e->queue_tail->next = q;
        else
            e->queue_head = q;
        e->queue_tail = q;
        return;
    }
    if (_is_system_record(number)) return;
    if (!_fixup(record, size)) return;

    // The starting values: unknown dates, size 0, no attributes, and the directory flag from the
    // record header.
    _values v = {ALL_ONES, ALL_ONES, ALL_ONES, 0, 0, (flags & OS_NTFS_RECORD_DIRECTORY) ? 1u : 0u, 0};
    bool has_list = false;
    // Names point into the record itself while it is reported straight from the chunk.
    struct {
        uint64_t parent_frn;
        const wchar_t *name;
        uint8_t length;
    } found[MAX_RECORD_NAMES];
    uint32_t name_count = 0;

    for (uint32_t at = os_ntfs_u16(record + 20);;) {
        uint32_t length = _attribute_length(record, size, at, number, false);
        if (!length) break;
        const uint8_t *a = record + at;
        uint32_t type = os_ntfs_u32(a);
        bool nonresident = a[8] & 1;
        // Byte 9 is the length of the attribute's name. A named $DATA attribute is an alternate
        // stream, and counting it would replace the size of the file's main stream.
        if (a[9] == 0) {
            if (type == OS_NTFS_STANDARD_INFORMATION && e->read_standard_information &&
                !v.has_standard_information) {
                if (nonresident) {
                    debug_printf("nonresident standard information\n");
                } else if (length < RESIDENT_HEADER) {
                    _log_access(at, RESIDENT_HEADER);
                } else {
                    uint32_t value = os_ntfs_u16(a + 20);
                    // The value must end inside its attribute. At the usual value offset of 24 the
                    // attribute needs at least 24 + 36 = 60 bytes.
                    if ((uint64_t)value + STANDARD_INFORMATION_VALUE > length) {
                        _log_access(at + value, STANDARD_INFORMATION_VALUE);
                    } else {
                        v.date_created = os_ntfs_u64(a + value);
                        v.date_modified = os_ntfs_u64(a + value + 8);
                        v.date_accessed = os_ntfs_u64(a + value + 24);
                        v.attributes = os_ntfs_u32(a + value + 32);
                        v.has_standard_information = 1;
                    }
                }
            } else if (type == OS_NTFS_ATTRIBUTE_LIST) {
                // Other attributes may lie in extension records, so the record cannot be reported
                // until the merge.
                has_list = true;
                if (base) debug_printf("attribute list attribute with base frn\n");
            } else if (type == OS_NTFS_FILE_NAME) {
                if (nonresident) {
                    debug_printf("nonresident name attribute\n");
                } else if (length < RESIDENT_HEADER) {
                    _log_access(at, RESIDENT_HEADER);
                } else {
                    uint32_t value = os_ntfs_u16(a + 20);
                    // The length byte is read only when the fixed part fits. Otherwise 0 is used,
                    // and the test below still fails because the fixed part alone is too long.
                    // With value offset 24 and a name of 5 units, the attribute must have 24 + 66
                    // + 10 = 100 bytes.
                    uint32_t name_length = (uint64_t)value + FILE_NAME_VALUE <= length ? a[value + 64] : 0;
                    uint64_t need = (uint64_t)value + FILE_NAME_VALUE + 2 * name_length;
                    if (need > length) {
                        _log_access(at + value, (uint32_t)(FILE_NAME_VALUE + 2 * name_length));
                    } else {
                        uint8_t space = a[value + 65];
                        uint64_t parent = os_ntfs_u64(a + value);
                        // A file with a long name often has an 8.3 name as a second attribute.
                        // Reporting it would list the file twice in the same folder.
                        if (space == 2) {
                            // The DOS twin of a Win32 name.
                        } else if (space > 3) {
                            debug_printf("bad name flag %02x\n", space);
                        } else if (_is_system_record(parent & RECORD_MASK)) {
                            // Files kept inside the file system's own folders are left out this
                            // way, although their record numbers may be above 15.
                            debug_printf("ignore name attr for internal ntfs folder %016I64x\n", parent);
                        } else if ((value + FILE_NAME_VALUE) & 1) {
                            // Values start on 8-byte boundaries in every record the file system
                            // writes; a name at an odd offset could only be read misaligned.
                            debug_printf("misaligned name attribute\n");
                        } else if (name_count < MAX_RECORD_NAMES) {
                            found[name_count++] = {parent, (const wchar_t *)(a + value + FILE_NAME_VALUE),
                                                   (uint8_t)name_length};
                        }
                    }
                }
            } else if (type == OS_NTFS_DATA && e->read_size) {
                if (nonresident) {
                    // Sizes are valid only in the extent that starts at VCN 0. For a later extent
                    // the size stays 0, which lets _merge add up the parts.
                    if (length < NONRESIDENT_HEADER)
                        _log_access(at, NONRESIDENT_HEADER);
                    else if (os_ntfs_u64(a + 16) == 0)
                        v.size = os_ntfs_u64(a + 48);
                } else if (length < RESIDENT_HEADER) {
                    _log_access(at, RESIDENT_HEADER);
                } else {
                    // For a resident stream the value length is the file size.
                    v.size = os_ntfs_u32(a + 16);
                }
            }
        }
        at += length;
    }

    // The sequence number at offset 16 goes above the position: sequence 3 at record 40 gives
    // 0x0003000000000028.
    uint64_t frn = (uint64_t)os_ntfs_u16(record + 16) << 48 | number;
    // Most direct path: nothing of this record lies elsewhere, so it is reported from the chunk
    // without copying its names.
    if (!base && !has_list) {
        for (uint32_t i = 0; i < name_count; i++)
            _report(e, frn, v, found[i].parent_frn, found[i].name, found[i].length);
        return;
    }
    // Records that must wait for the merge keep copies of their names.
    _name_list list = {};
    for (uint32_t i = 0; i < name_count; i++) {
        // Two bytes a unit after the node's header. With 8-byte pointers, 116 units take 18 + 232
        // = 250 bytes, which _pool_alloc rounds to 256; the extra 8 in the limit passed below
        // leaves room for that rounding.
        uint32_t bytes = (uint32_t)offsetof(_name_node, name) + 2 * found[i].length;
        _name_node *node = (_name_node *)_pool_alloc(
            e, bytes, (uint32_t)offsetof(_name_node, name) + 2 * SHORT_NAME_UNITS + 8);
        node->parent_frn = found[i].parent_frn;
        node->next = nullptr;
        node->length = found[i].length;
        std::memcpy(node->name, found[i].name, 2 * found[i].length);
        if (list.tail)
            list.tail->next = node;
        else
            list.head = node;
        list.tail = node;
    }
    if (base) {
        // Extensions of reserved records are dropped like the records themselves, except for those
        // of the root folder.
        uint64_t base_number = base & RECORD_MASK;
        if (base_number < FIRST_USER_RECORD && base_number != ROOT_RECORD) {
            debug_printf("ignore internal extended fragmented file record %016I64x\n", base);
            return;
        }
        // The full base reference is kept, sequence number included, so that _merge can tell a
        // current base record from a reused one.
        _extension_entry *x = (_extension_entry *)_pool_alloc(e, sizeof(_extension_entry), MIN_CHUNK);
        x->next = nullptr;
        x->base_frn = base;
        x->values = v;
        x->names = list;
        if (e->extensions_tail)
            e->extensions_tail->next = x;
        else
            e->extensions_head = x;
        e->extensions_tail = x;
        return;
    }
    // No base but an attribute list. Values and names found so far are stored, and the extensions
    // add theirs later.
    _base_entry *b = _new_base_entry(e);
    b->frn = frn;
    b->values = v;
    b->names = list;
}

void _process_chunk(_enum *e, uint8_t *chunk, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++) _process_record(e, chunk + (uint64_t)i * e->record_size);
}

// Processes the whole records of a chunk, at most the count that the valid data length leaves.
void _flush_chunk(_enum *e, uint8_t *chunk, uint32_t count)
{
    // The run may extend past the valid data length, and what lies there is not file records. With
    // 10 records remaining and 64 in the chunk, 10 are processed and remaining becomes 0.
    if (count > e->remaining) {
        debug_printf("more data than file record run %u > %I64u\n", count, e->remaining);
        count = (uint32_t)e->remaining;
    }
    _process_chunk(e, chunk, count);
    e->remaining -= count;
}

// ---------------------------------------------------------------------------------------------
// The MFT's own records and runs

// Step through the MFT record in the record buffer: log it and collect its $DATA run lists.
void _scan_mft_record(_enum *e, uint8_t *record)
{
    uint32_t size = e->record_size;
    // When the record fails this check no run list is collected from it, and the main loop goes on
    // to the next queued record.
    if (!_fixup(record, size)) return;
    debug_printf("MFT type %t\n", (const char *)record, 4);
    debug_printf("MFT USA Offset %u\n", (uint32_t)os_ntfs_u16(record + 4));
    debug_printf("MFT USA Count %u\n", (uint32_t)os_ntfs_u16(record + 6));
    debug_printf("MFT sequence_number %u\n", (uint32_t)os_ntfs_u16(record + 16));
    debug_printf("MFT first_attribute_offset %u\n", (uint32_t)os_ntfs_u16(record + 20));
    debug_printf("MFT flags %u\n", (uint32_t)os_ntfs_u16(record + 22));
    debug_printf("MFT base_file_record %016I64x\n", os_ntfs_u64(record + 32));
    debug_printf("MFT next_attribute_number %u\n", (uint32_t)os_ntfs_u16(record + 40));
    for (uint32_t at = os_ntfs_u16(record + 20);;) {
        uint32_t length = _attribute_length(record, size, at, 0, true);
        if (!length) break;
        const uint8_t *a = record + at;
        uint32_t type = os_ntfs_u32(a);
        debug_printf("\tTypeCode %08x\n", type);
        debug_printf("\tMFT record_length %u\n", length);
        debug_printf("\tMFT form_code %u\n", (uint32_t)a[8]);
        debug_printf("\tMFT name_length %u\n", (uint32_t)a[9]);
        if (type == OS_NTFS_DATA) {
            if (!(a[8] & 1)) {
                debug_printf("resident MFT data\n");
            } else if (length < NONRESIDENT_HEADER) {
                _log_access(at, NONRESIDENT_HEADER);
                debug_printf("bad MFT record length %d for nonresident\n", (int)length);
            } else {
                uint64_t lowest_vcn = os_ntfs_u64(a + 16);
                uint32_t pairs = os_ntfs_u16(a + 32);
                debug_printf("\tMFT lowest_vcn %I64u\n", lowest_vcn);
                debug_printf("\tMFT highest_vcn %I64u\n", os_ntfs_u64(a + 24));
                debug_printf("\tMFT mapping_pairs_offset %u\n", pairs);
                debug_printf("\tMFT data_size %I64u\n", os_ntfs_u64(a + 48));
                debug_printf("\tMFT valid_data_length %I64u\n", os_ntfs_u64(a + 56));
                // Only the first extent carries the sizes. A valid data length of 1048576 bytes
                // with 1024-byte records gives 1024 records to process.
                if (lowest_vcn == 0) {
                    e->remaining = e->total = os_ntfs_u64(a + 56) / size;
                    debug_printf("\tremaining MFT Entries %I64u\n", e->remaining);
                }
                // Keeps the subtraction from wrapping when the stored offset points past the
                // attribute.
                if (pairs <= length) {
                    _run_list *list = (_run_list *)mem_alloc(offsetof(_run_list, pairs) + length - pairs);
                    list->lowest_vcn = lowest_vcn;
                    list->length = length - pairs;
                    std::memcpy(list->pairs, a + pairs, list->length);
                    // On success the array owns the list until the main loop removes it. When the
                    // insert reports failure the list is still owned here and must be freed.
                    if (block_array_insert(&e->runs, _run_compare, &list->lowest_vcn, list)) {
                        _count_bytes(e, offsetof(_run_list, pairs) + list->length);
                    } else {
                        mem_free(list);
                    }
                }
            }
        }
        at += length;
    }
}

// The read buffer and how much of it is in use. Filled bytes carry over from run to run, because
// clusters can be smaller than a record: with 512-byte clusters and 1024-byte records, a
// one-cluster run ends in the middle of a record.
struct _chunk_reader {
    uint8_t *chunk;
    uint32_t chunk_size;
    uint32_t records_per_chunk;
    uint32_t filled;
};

// Reads one run's clusters into the chunk, processing every full chunk. False ends the enumeration.
bool _read_run(_enum *e, _chunk_reader *c, uint64_t lcn, uint64_t count)
{
    uint64_t position = lcn * e->cluster_size;
    uint64_t bytes = count * e->cluster_size;
    // Dividing the products back detects a multiplication that overflowed. The test for a count of
    // 0 comes first because the count is a divisor.
    if (count && (bytes / count != e->cluster_size || position / e->cluster_size != lcn)) {
        debug_color_printf(DEBUG_RED, "bad mapping pair cluster offset: %I64u, cluster count: %I64u\n", lcn,
                           count);
        return false;
    }
    // Once every record of the valid data length is processed, the rest of the run is not read.
    if (e->remaining == 0) return true;
    // One seek is enough for the run, since each ReadFile moves the file pointer on by what it
    // read.
    if (!os_file_seek(e->volume, (int64_t)position, FILE_BEGIN)) {
        debug_color_printf(DEBUG_RED, "failed to set file pointer\n");
        return false;
    }
    while (bytes > 0 && e->remaining > 0) {
        // Limited to the free space of the chunk and then to the rest of the run, so one run may
        // fill several chunks and several short runs may share one.
        uint32_t piece = c->chunk_size - c->filled;
        if (piece > bytes) piece = (uint32_t)bytes;
        DWORD read = 0;
        // A short read ends the enumeration like an error does: with bytes missing, every later
        // record would be taken at the wrong position.
        if (!ReadFile(e->volume, c->chunk + c->filled, piece, &read, nullptr) || read != piece) {
            debug_color_printf(DEBUG_RED, "read cluster failed\n");
            return false;
        }
        c->filled += piece;
        bytes -= piece;
        if (c->filled == c->chunk_size) {
            _flush_chunk(e, c->chunk, c->records_per_chunk);
            // The chunk was full and held whole records, so nothing is left to carry into the next
            // read.
            c->filled = 0;
        }
    }
    return true;
}

// Decodes one run list; false ends the enumeration.
bool _consume_run_list(_enum *e, _chunk_reader *c, _run_list *list, uint64_t *next_vcn)
{
    const uint8_t *p = list->pairs, *end = list->pairs + list->length;
    // Offsets in mapping pairs are relative to the previous run, starting from 0: offsets +100 and
    // then -20 stand for clusters 100 and 80.
    int64_t lcn = 0;
    uint64_t clusters = 0;
    for (;;) {
        os_ntfs_pair pair;
        os_ntfs_pair_check check = os_volume_ntfs_next_pair(&p, end, &pair);
        switch (check) {
        case os_ntfs_pair_check::pair: break;
        // Moves the caller on to the VCN at which the next extent must begin. A list with runs of
        // 8 and 4 clusters starting at VCN 0 leaves 12. The error returns leave the VCN unchanged.
        case os_ntfs_pair_check::end: *next_vcn += clusters; return true;
        case os_ntfs_pair_check::bad_count_size:
            debug_printf("unsupported mapping pair len size %d\n", (int)pair.count_size);
            return false;
        case os_ntfs_pair_check::bad_offset_size:
            debug_printf("unsupported mapping offset size %d\n", (int)pair.offset_size);
            return false;
        case os_ntfs_pair_check::header_past_end:
            debug_printf("bad mapping pair addr %p > end %p\n", pair.at, end);
            return false;
        case os_ntfs_pair_check::count_past_end:
            debug_printf("bad mapping pair cluster count addr %p > end %p\n", pair.at, end);
            return false;
        case os_ntfs_pair_check::offset_past_end:
            debug_printf("bad mapping pair offset size addr %p > end %p\n", pair.at, end);
            return false;
        }
        if (debug_verbose) {
            debug_printf("mapping pair len size %d offset size %d\n", (int)pair.count_size,
                         (int)pair.offset_size);
            debug_printf(
                "mapping pair cluster offset: %I64d, cluster count: %I64u, record count: %I64u run: %I64u\n",
                pair.offset, pair.count, pair.count * e->cluster_size / e->record_size, clusters);
        }
        // The cluster total must not wrap, since it becomes the key for finding the next list.
        if (clusters + pair.count < clusters) return false;
        clusters += pair.count;
        // A sparse run has no clusters on disk, so it counts towards the VCN but leaves the
        // current cluster position as it is.
        if (pair.sparse) continue;
        // Added as unsigned values because signed overflow is undefined. The test below then sees
        // a wrap as a result that moved against the sign of the offset.
        int64_t next = (int64_t)((uint64_t)lcn + (uint64_t)pair.offset);
        if ((pair.offset > 0 && next < lcn) || (pair.offset < 0 && next > lcn) || next < 0) {
            debug_color_printf(DEBUG_RED, "bad mapping pair cluster offset: %I64d\n", pair.offset);
            return false;
        }
        lcn = next;
        if (!_read_run(e, c, (uint64_t)lcn, pair.count)) return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Merge

void _merge(_enum *e)
{
    // Joins the extension records to their base entries and then reports every base entry. It runs
    // after all reading, because an extension can come before or after its base in the MFT.
    debug_printf("base_fragmented_record_count %u\n", e->base_count);
    for (_extension_entry *x = e->extensions_head; x; x = x->next) {
        uint64_t key = x->base_frn & RECORD_MASK;
        // Half-open: an empty range means not found.
        uint32_t lo = 0, hi = e->base_count;
        _base_entry *found = nullptr;
        while (lo < hi) {
            // Written this way so that the sum of the two bounds is never formed.
            uint32_t mid = lo + (hi - lo) / 2;
            _base_entry *b = _base_entry_at(e, mid);
            uint64_t number = b->frn & RECORD_MASK;
            if (number == key) {
                found = b;
                break;
            }
            if (number < key)
                lo = mid + 1;
            else
                hi = mid;
        }
        // The base was not stored, for instance because its record was not in use or failed its
        // checks. The names found in the extension are then reported by themselves under the
        // base's reference.
        if (!found) {
            debug_printf(
                "extended fragmented file record missing base file record with attribute list %016I64x\n",
                x->base_frn);
            _report_list(e, x->base_frn, x->values, x->names);
            continue;
        }
        // Same record number but another sequence number: the extension belongs to an earlier use
        // of that record, so its data must not go into the present file.
        if (found->frn != x->base_frn) continue;
        // One part at most should hold the unnamed stream's first extent; the others contribute 0,
        // so the sum is the file size.
        found->values.size += x->values.size;
        if (!found->values.has_standard_information && x->values.has_standard_information) {
            found->values.date_created = x->values.date_created;
            found->values.date_modified = x->values.date_modified;
            found->values.date_accessed = x->values.date_accessed;
            found->values.attributes = x->values.attributes;
            found->values.has_standard_information = 1;
        }
        // The nodes are linked over and not copied, so they belong to both lists from here on.
        // That is harmless because the extension is not visited again.
        if (x->names.head) {
            if (found->names.tail)
                found->names.tail->next = x->names.head;
            else
                found->names.head = x->names.head;
            found->names.tail = x->names.tail;
        }
    }
    for (uint32_t page = 0; page < e->page_count; page++) {
        uint32_t first = page * PAGE_ENTRIES;
        // The last page may be partly filled: 1000 entries give 910 on page 0 and 90 on page 1.
        uint32_t count = e->base_count - first < PAGE_ENTRIES ? e->base_count - first : PAGE_ENTRIES;
        for (uint32_t i = 0; i < count; i++) {
            _base_entry *b = &e->pages[page][i];
            _report_list(e, b->frn, b->values, b->names);
        }
        // A page is released as soon as it has been reported, which lowers memory use while the
        // callback may still be building its own data. The names are in the pool and stay until it
        // is killed.
        mem_free(e->pages[page]);
        e->pages[page] = nullptr;
    }
}

// Used for buffers that receive volume reads: the memory starts on a page boundary, which
// satisfies the alignment that unbuffered volume access asks for. Null on failure, and released
// with VirtualFree.
void *_virtual_alloc(uint64_t size)
{
    return VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

}

// ---------------------------------------------------------------------------------------------

void _ntfs_read_at(HANDLE volume, uint64_t offset, void *buffer, uint32_t count)
{
    DWORD error = 0, read = 0;
    if (!os_file_seek(volume, (int64_t)offset, FILE_BEGIN) ||
        !ReadFile(volume, buffer, count, &read, nullptr)) {
        // Fetched before the log call, which could change the thread's last error. On a short read
        // the value stays 0.
        error = GetLastError();
        debug_color_printf(DEBUG_RED, "NRFR read error %d\n", (int)error);
    } else if (read != count) {
        debug_color_printf(DEBUG_RED, "NRFR read error %d != %d\n", (int)read, (int)count);
    } else {
        return;
    }
    debug_color_printf(DEBUG_RED, "read error %I64x %d\n", offset, (int)error);
    // After any failure the whole buffer is zero, so the caller never parses a partial or stale
    // record.
    std::memset(buffer, 0, count);
}

int ntfs_get_volume_info(HANDLE volume, ntfs_volume_info *info)
{
    std::memset(info, 0, sizeof *info);
    DISK_GEOMETRY geometry = {};
    DWORD bytes = 0;
    uint32_t sector_size;
    if (os_device_io_control(volume, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof geometry,
                             &bytes, nullptr)) {
        sector_size = geometry.BytesPerSector;
    } else {
        DWORD error = GetLastError();
        // These two errors mean that the device does not answer the geometry request, in which
        // case 512-byte sectors are assumed. Other errors end the call.
        if (error != ERROR_INVALID_PARAMETER && error != ERROR_INVALID_FUNCTION) {
            debug_printf("failed to read drive geometry %u\n", (uint32_t)error);
            // Restores the error after logging so that the caller can still read it.
            SetLastError(error);
            return 0;
        }
        sector_size = 512;
    }
    debug_printf("sector size %d\n", (int)sector_size);
    return ntfs_read_boot_sector(volume, info, sector_size);
}

int ntfs_read_boot_sector(HANDLE volume, ntfs_volume_info *info, uint32_t sector_size)
{
    // The boot fields end with the serial number at bytes 72 to 79, so a shorter sector cannot
    // hold them.
    if (sector_size < 80) {
        debug_printf("bad sector size %u\n", sector_size);
        return 0;
    }
    // A whole sector is read into an aligned buffer, as reads on a volume handle require.
    uint8_t *sector = (uint8_t *)_virtual_alloc(sector_size);
    if (!sector) return 0;
    int ok = 0;
    DWORD read = 0;
    os_ntfs_boot boot;
    os_ntfs_boot_check check;
    if (!os_file_seek(volume, 0, FILE_BEGIN)) {
        debug_printf("failed to set file pointer to boot sector %u\n", (uint32_t)GetLastError());
    } else if (!ReadFile(volume, sector, sector_size, &read, nullptr)) {
        debug_printf("failed to read NTFS boot sector: %u\n", (uint32_t)GetLastError());
    } else if (read != sector_size) {
        debug_printf("unable to read all of NTFS boot sector: %u\n", (uint32_t)read);
    } else if ((check = os_volume_ntfs_parse_boot(sector, &boot)) == os_ntfs_boot_check::bad_oem) {
        debug_printf("bad NTFS signature: %t\n", (const char *)sector + 3, 8);
    } else {
        // Logged before the size checks, so the log shows the figures that led to a refusal.
        debug_printf("sectors_per_cluster %d\n", (int)boot.sectors_per_cluster);
        debug_printf("bytes_per_cluster %I64u\n", boot.bytes_per_cluster);
        if (check == os_ntfs_boot_check::bad_bytes_per_cluster) {
            debug_printf("invalid bytes_per_cluster %I64u\n", boot.bytes_per_cluster);
        } else if (check == os_ntfs_boot_check::bad_bytes_per_sector) {
            debug_printf("invalid bytes_per_sector %u\n", boot.bytes_per_sector);
        } else if (check == os_ntfs_boot_check::bad_bytes_per_record) {
            debug_printf("invalid bytes_per_file_record %I64u\n", boot.bytes_per_record);
        } else {
            // Filled only after every check has passed; on failure the record stays as the caller
            // gave it.
            info->mft_lcn = boot.mft_lcn;
            info->serial_number = boot.serial_number;
            info->bytes_per_cluster = (uint32_t)boot.bytes_per_cluster;
            info->bytes_per_file_record = (uint32_t)boot.bytes_per_record;
            info->bytes_per_sector = boot.bytes_per_sector;
            debug_printf("mft_lcn %I64u\n", info->mft_lcn);
            debug_printf("serial_number %I64u\n", info->serial_number);
            debug_printf("bytes_per_cluster %u\n", info->bytes_per_cluster);
            debug_printf("bytes_per_file_record %u\n", info->bytes_per_file_record);
            ok = 1;
        }
    }
    VirtualFree(sector, 0, MEM_RELEASE);
    return ok;
}

void ntfs_enum_mft(HANDLE volume, const ntfs_volume_info *info, uint32_t flags, void *user_data,
                   ntfs_enum_record_proc proc)
{
    // Zero sizes are refused first, since the sizes are used as divisors below.
    if (!info->bytes_per_sector || !info->bytes_per_file_record || !info->bytes_per_cluster) return;
    // The caller may have filled the record itself: sizes a boot sector may not hold are refused.
    if (!os_volume_ntfs_sizes_valid(info->bytes_per_sector, info->bytes_per_cluster,
                                    info->bytes_per_file_record))
        return;
    uint64_t start = debug_get_microseconds();

    _enum e = {};
    e.volume = volume;
    e.user_data = user_data;
    e.proc = proc;
    e.record_size = info->bytes_per_file_record;
    e.sector_size = info->bytes_per_sector;
    e.cluster_size = info->bytes_per_cluster;
    e.read_size = (flags & NTFS_ENUM_SIZE) != 0;
    e.read_standard_information = (flags & NTFS_ENUM_STANDARD_INFORMATION) != 0;
    chunk_pool_init(&e.pool);
    block_array_init(&e.runs);
    _ntfs_enum_peak_bytes = 0;

    _chunk_reader c = {};
    // Starts at 64 KB and grows to hold at least one cluster and one record. With 2 MB clusters
    // and 1024-byte records the chunk is 2 MB and takes 2048 records.
    c.chunk_size = MIN_CHUNK;
    if (info->bytes_per_cluster > c.chunk_size) c.chunk_size = info->bytes_per_cluster;
    if (info->bytes_per_file_record > c.chunk_size) c.chunk_size = info->bytes_per_file_record;
    c.records_per_chunk = c.chunk_size / e.record_size;
    // Volume reads cover whole sectors, so with 4096-byte sectors a 1024-byte record still needs a
    // 4096-byte buffer.
    uint32_t record_buffer_size = e.record_size > e.sector_size ? e.record_size : e.sector_size;
    c.chunk = (uint8_t *)_virtual_alloc(c.chunk_size);
    // An empty enumeration would look like an empty volume.
    if (!c.chunk) DEBUG_FATAL_ERROR("Virtual alloc NTFS chunk buffer");
    uint8_t *record = (uint8_t *)_virtual_alloc(record_buffer_size);
    if (!record) DEBUG_FATAL_ERROR("Virtual alloc NTFS file record buffer");

    // The first record of the MFT describes the MFT itself and lies at its start, so it is the one
    // record whose place is known without any run list.
    _ntfs_read_at(volume, info->mft_lcn * info->bytes_per_cluster, record, record_buffer_size);
    uint64_t next_vcn = 0;
    bool stopped = false;
    // Each pass scans one MFT record for run lists and then reads every list that continues at
    // next_vcn. Reading those runs may queue further MFT extension records, which supply the lists
    // for the following passes. It ends when the queue is empty or a read fails.
    for (;;) {
        _scan_mft_record(&e, record);
        while (!stopped) {
            debug_printf("data run array count %d\n", e.runs.count);
            // The match must be exact. A list for a later VCN stays in the array until the extents
            // before it have been read, which keeps record numbers in step with the data.
            _run_list *list = (_run_list *)block_array_remove(&e.runs, _run_compare, &next_vcn);
            if (!list) break;
            debug_printf("found data run with vcn %I64u\n", next_vcn);
            _count_bytes(&e, -(int64_t)(offsetof(_run_list, pairs) + list->length));
            if (!_consume_run_list(&e, &c, list, &next_vcn)) stopped = true;
            mem_free(list);
        }
        if (stopped) break;
        // The partly filled chunk is processed before the queue is examined, because the next MFT
        // extension record may be among those very records.
        if (c.filled) {
            uint32_t count = c.filled / e.record_size;
            debug_printf("left over count %u\n", count);
            _flush_chunk(&e, c.chunk, count);
            c.filled = 0;
        }
        _queued_record *q = e.queue_head;
        if (!q) break;
        e.queue_head = q->next;
        // Without this the next record queued would be linked to a node that has been freed.
        if (!e.queue_head) e.queue_tail = nullptr;
        std::memcpy(record, q->bytes, e.record_size);
        mem_free(q);
        debug_color_printf(DEBUG_CYAN, "process extended MFT file record\n");
    }

    debug_printf("processed %I64u / %I64u file records\n", e.record_number, e.total);
    // Also runs after a stopped enumeration, so split records read up to that point are still
    // reported. It must come before the pool is killed, because names and extension entries live
    // there.
    _merge(&e);
    VirtualFree(c.chunk, 0, MEM_RELEASE);
    VirtualFree(record, 0, MEM_RELEASE);
    // Records remain here only when a failure stopped the loop before the queue was used up.
    while (_queued_record *q = e.queue_head) {
        debug_printf("unprocessed extended MFT file record\n");
        e.queue_head = q->next;
        mem_free(q);
    }
    // Lists are left over after a failure or when an extent is missing, so that nothing continued
    // at the VCN that was reached.
    if (e.runs.count) {
        debug_printf("%d unprocessed MFT data runs\n", e.runs.count);
        while (e.runs.count) {
            int32_t block, slot;
            mem_free(block_array_get(&e.runs, 0, &block, &slot));
            block_array_remove_at(&e.runs, block, slot);
        }
    }
    block_array_kill(&e.runs);
    mem_free(e.pages);
    chunk_pool_kill(&e.pool);
    debug_printf("%f seconds\n", (uint32_t)(debug_get_microseconds() - start));
}

// ---------------------------------------------------------------------------------------------
// One file by its reference number

namespace {

// State of one lookup, kept while it moves between records. The mask and the output carry over, so
// the dates may come from one record and the size from another.
struct _lookup {
    HANDLE volume;
    file_info *out;
    uint32_t record_size;
    uint32_t cluster_size;
    // Reference of the record being scanned; it changes when a list is followed or the base is
    // tried.
    uint64_t current;
    uint32_t mask;  // 1 standard information, 2 size
    // Set when a scanned record names a base. The first base found is kept.
    bool base_known;
    uint64_t base;
    bool base_retry_done;
    int32_t list_hops;
    // Allocated at the first nonresident list and freed by ntfs_get_file_info.
    uint8_t *list_buffer;
};

// Incomplete means this record did not suffice and the base may be tried. Follow means that
// current has been changed and must be scanned next. Failed ends the record scan and leaves the
// fallback.
enum class _scan_result { incomplete, complete, follow, failed };

// Finds the $DATA entry of VCN 0 that lies in another record; entries from `p` to `end`.
// `bad` is set for an entry shorter than 26 bytes.
bool _list_find_data(_lookup *l, const uint8_t *p, const uint8_t *end, bool log, bool *bad, uint64_t *segment)
{
    *bad = false;
    // The fixed part of an entry must fit before any of its fields is read.
    while (p + LIST_ENTRY_MIN <= end) {
        uint32_t type = os_ntfs_u32(p);
        uint32_t length = os_ntfs_u16(p + 4);
        if (log) {
            debug_printf("this frn %016I64x\n", l->current);
            debug_printf("al type %u\n", type);
            debug_printf("al rl %u\n", length);
            debug_printf("al nl %u\n", (uint32_t)p[6]);
            debug_printf("al o2n %u\n", (uint32_t)p[7]);
            debug_printf("al svcn %I64u\n", os_ntfs_u64(p + 8));
            debug_printf("al bfrn %016I64x\n", os_ntfs_u64(p + 16));
            debug_printf("al aid %u\n", (uint32_t)os_ntfs_u16(p + 24));
        }
        if (type == OS_NTFS_END) return false;
        // Guarantees progress: an entry length of 0 would otherwise repeat the same entry for
        // ever.
        if (length < LIST_ENTRY_MIN) {
            if (log) debug_color_printf(DEBUG_RED, "bad al len %u\n", length);
            *bad = log;
            return false;
        }
        uint64_t reference = os_ntfs_u64(p + 16);
        // Only the unnamed stream's first extent in another record can complete the lookup.
        if (type == OS_NTFS_DATA && p[6] == 0 && os_ntfs_u64(p + 8) == 0 &&
            (reference & RECORD_MASK) != (l->current & RECORD_MASK)) {
            *segment = reference;
            return true;
        }
        p += length;
    }
    return false;
}

_scan_result _follow_list(_lookup *l, uint64_t segment)
{
    // Two hops are allowed; a third list that points elsewhere fails the lookup.
    if (l->list_hops >= MAX_LIST_HOPS) {
        debug_color_printf(DEBUG_RED, "too many attribute lists at %016I64x\n", l->current);
        return _scan_result::failed;
    }
    l->list_hops++;
    debug_printf("_NTFS_ATTRIBUTE_TYPE_DATA in %016I64x\n", segment);
    l->current = segment;
    return _scan_result::follow;
}

// Looks in an attribute list, resident or not, for the record that holds the size. For a
// nonresident list it reads just the beginning of the first run, at most one record's length.
_scan_result _attribute_list(_lookup *l, const uint8_t *record, const uint8_t *a, uint32_t length)
{
    const uint8_t *end = record + l->record_size;
    bool bad;
    uint64_t segment;
    if (!(a[8] & 1)) {
        if (a + RESIDENT_HEADER > end) return _scan_result::incomplete;
        const uint8_t *p = a + os_ntfs_u16(a + 20);
        // The attribute's length comes from the record and may claim too much, so the end is
        // limited to the end of the record.
        const uint8_t *list_end = a + length < end ? a + length : end;
        if (_list_find_data(l, p, list_end, false, &bad, &segment)) return _follow_list(l, segment);
        return _scan_result::incomplete;
    }
    if (a + NONRESIDENT_HEADER > end) return _scan_result::incomplete;
    debug_printf("len %u\n", length);
    // Only the extent at VCN 0 holds the beginning of the list.
    if (os_ntfs_u64(a + 16) != 0) return _scan_result::incomplete;
    const uint8_t *p = a + os_ntfs_u16(a + 32);
    const uint8_t *pairs_end = a + length < end ? a + length : end;
    os_ntfs_pair pair;
    if (p >= pairs_end || os_volume_ntfs_next_pair(&p, pairs_end, &pair) != os_ntfs_pair_check::pair ||
        pair.sparse)
        return _scan_result::incomplete;
    debug_printf("mapping pair cluster offset: %I64d, cluster count: %I64u\n", pair.offset, pair.count);
    uint64_t position = (uint64_t)pair.offset * l->cluster_size;
    // The first offset counts from cluster 0, so it is the absolute cluster and must be positive.
    // The division detects an overflowed product.
    if (pair.offset <= 0 || position / l->cluster_size != (uint64_t)pair.offset ||
        !os_file_seek(l->volume, (int64_t)position, FILE_BEGIN)) {
        debug_color_printf(DEBUG_RED, "bad file pos %I64u\n", position);
        return _scan_result::incomplete;
    }
    uint64_t want = pair.count * l->cluster_size;
    // The count is tested by itself as well, because the product may have wrapped. With one
    // 4096-byte cluster and 1024-byte records, 1024 bytes are read.
    if (pair.count > l->record_size || want > l->record_size) want = l->record_size;
    // Its own buffer: the record being scanned stays intact.
    if (!l->list_buffer) l->list_buffer = (uint8_t *)mem_alloc(l->record_size);
    DWORD read = 0;
    if (!ReadFile(l->volume, l->list_buffer, (DWORD)want, &read, nullptr)) {
        debug_color_printf(DEBUG_RED, "read size %d\n", (int)GetLastError());
        return _scan_result::failed;
    }
    if (read != want) {
        debug_color_printf(DEBUG_RED, "read size size %d\n", (int)read);
        return _scan_result::failed;
    }
    if (_list_find_data(l, l->list_buffer, l->list_buffer + read, true, &bad, &segment))
        return _follow_list(l, segment);
    return bad ? _scan_result::failed : _scan_result::incomplete;
}

_scan_result _scan_record(_lookup *l, const uint8_t *record)
{
    const uint8_t *end = record + l->record_size;
    if (os_ntfs_u32(record) != OS_NTFS_RECORD_SIGNATURE) {
        debug_color_printf(DEBUG_RED, "get fd: not a file record\n");
        return _scan_result::incomplete;
    }
    uint16_t flags = os_ntfs_u16(record + 22);
    if (!(flags & OS_NTFS_RECORD_IN_USE)) {
        debug_color_printf(DEBUG_RED, "get fd: not inuse\n");
        return _scan_result::incomplete;
    }
    if (!l->base_known) {
        uint64_t base = os_ntfs_u64(record + 32);
        if (base) {
            l->base_known = true;
            l->base = base;
        } else {
            // This is already a base record, so there is no other base to go back to. An extension
            // reached from here through a list then cannot send the lookup back.
            l->base_retry_done = true;
        }
    }
    bool directory = flags & OS_NTFS_RECORD_DIRECTORY;
    for (const uint8_t *a = record + os_ntfs_u16(record + 20);;) {
        if (a < record || a + 16 > end) break;
        uint32_t type = os_ntfs_u32(a);
        if (type == OS_NTFS_END) break;
        uint32_t length = os_ntfs_u32(a + 4);
        if (length < 16) {
            debug_color_printf(DEBUG_RED, "bad attribute len %u\n", length);
            break;
        }
        if (a[9] == 0) {
            bool nonresident = a[8] & 1;
            if (type == OS_NTFS_STANDARD_INFORMATION && !nonresident && a + RESIDENT_HEADER <= end) {
                const uint8_t *v = a + os_ntfs_u16(a + 20);
                if (v + STANDARD_INFORMATION_VALUE <= end) {
                    l->out->date_created = os_ntfs_u64(v);
                    l->out->date_modified = os_ntfs_u64(v + 8);
                    l->out->date_accessed = os_ntfs_u64(v + 24);
                    l->out->attributes = os_ntfs_u32(v + 32);
                    l->mask |= 1;
                    // Directories need no size, so standard information alone completes them.
                    // Files need both bits of the mask.
                    if (directory || l->mask == 3) return _scan_result::complete;
                }
            } else if (type == OS_NTFS_ATTRIBUTE_LIST) {
                debug_printf("attribute list %02x\n", (uint32_t)a[8]);
                if (!directory) {
                    _scan_result r = _attribute_list(l, record, a, length);
                    // An incomplete result means that the list named no other record for the size,
                    // so the scan goes on to find $DATA in this record.
                    if (r != _scan_result::incomplete) return r;
                }
            } else if (type == OS_NTFS_DATA && !directory) {
                bool found = false;
                if (nonresident && a + NONRESIDENT_HEADER <= end) {
                    // As in the enumeration, the size is taken only from the extent that starts at
                    // VCN 0.
                    if (os_ntfs_u64(a + 16) == 0) {
                        l->out->size = os_ntfs_u64(a + 48);
                        found = true;
                    }
                } else if (!nonresident && a + RESIDENT_HEADER <= end) {
                    l->out->size = os_ntfs_u32(a + 16);
                    found = true;
                }
                if (found) {
                    l->mask |= 2;
                    if (l->mask == 3) return _scan_result::complete;
                }
            }
        }
        // Checked before the pointer moves, so it never goes past the end of the record.
        if ((uint64_t)(end - a) < length) break;
        a += length;
    }
    return _scan_result::incomplete;
}

}

void _ntfs_get_file_info_by_id(HANDLE volume, uint64_t frn, file_info *out)
{
    // The function pointer is null where the system does not offer the call; the output then keeps
    // its values.
    if (!os_OpenFileById) return;
    FILE_ID_DESCRIPTOR id = {};
    id.dwSize = sizeof id;
    id.Type = FileIdType;
    id.FileId.QuadPart = (LONGLONG)frn;
    // No access rights are requested, which is enough to query metadata, and full sharing avoids
    // conflicts with other users of the file. Backup semantics are needed to open a directory.
    HANDLE file = os_OpenFileById(volume, &id, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, FILE_FLAG_BACKUP_SEMANTICS);
    if (file == INVALID_HANDLE_VALUE || !file) {
        debug_color_printf(DEBUG_RED, "OpenFileById failed %d for FRN %016I64x\n", (int)GetLastError(), frn);
        return;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(file, &info)) {
        // The size comes in two halves: high 1 and low 0 make 4294967296. The dates are joined in
        // the same way.
        out->size = (uint64_t)info.nFileSizeHigh << 32 | info.nFileSizeLow;
        out->date_modified =
            (uint64_t)info.ftLastWriteTime.dwHighDateTime << 32 | info.ftLastWriteTime.dwLowDateTime;
        out->date_created =
            (uint64_t)info.ftCreationTime.dwHighDateTime << 32 | info.ftCreationTime.dwLowDateTime;
        out->date_accessed =
            (uint64_t)info.ftLastAccessTime.dwHighDateTime << 32 | info.ftLastAccessTime.dwLowDateTime;
        out->attributes = info.dwFileAttributes;
    } else {
        debug_color_printf(DEBUG_RED, "GetFileInformationByHandle fail %d for FRN %016I64x\n",
                           (int)GetLastError(), frn);
    }
    CloseHandle(file);
}

void ntfs_get_file_info(HANDLE volume, uint64_t frn, file_info *out)
{
    // Initialized first, so every failure path below leaves defined values.
    file_info_init(out);
    _lookup l = {};
    l.volume = volume;
    l.out = out;
    l.current = frn;
    NTFS_VOLUME_DATA_BUFFER data = {};
    DWORD bytes = 0;
    if (!os_device_io_control(volume, FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &data, sizeof data, &bytes,
                              nullptr)) {
        debug_color_printf(DEBUG_RED, "FSCTL_GET_NTFS_VOLUME_DATA failed %u\n", (uint32_t)GetLastError());
    } else if (data.BytesPerFileRecordSegment <= 42 || data.BytesPerFileRecordSegment > MAX_RECORD_SIZE) {
        debug_color_printf(DEBUG_RED, "bad BytesPerFileRecordSegment %u\n",
                           (uint32_t)data.BytesPerFileRecordSegment);
    } else {
        // The size is known to be above 42 here, so the header fields up to the base reference at
        // 32 to 39 can be read without further checks.
        l.record_size = data.BytesPerFileRecordSegment;
        l.cluster_size = data.BytesPerCluster;
        constexpr uint32_t head = offsetof(NTFS_FILE_RECORD_OUTPUT_BUFFER, FileRecordBuffer);
        // The record begins 12 bytes into the output structure, so 15 extra bytes suffice: for
        // 1024-byte records the buffer has 1039 bytes and the record ends at 1036.
        uint32_t buffer_size = l.record_size + 15;
        uint8_t *buffer = (uint8_t *)mem_alloc(buffer_size);
        bool complete = false;
        // At most four records are scanned: the first, one retry with the base and two followed
        // lists.
        for (;;) {
            // The request takes a plain record number, so the sequence bits are removed.
            uint64_t number = l.current & RECORD_MASK;
            if (!os_device_io_control(volume, FSCTL_GET_NTFS_FILE_RECORD, &number, sizeof number, buffer,
                                      buffer_size, &bytes, nullptr)) {
                debug_color_printf(DEBUG_RED, "FSCTL_GET_NTFS_FILE_RECORD failed %u\n",
                                   (uint32_t)GetLastError());
                break;
            }
            // For a record that is not in use, the file system returns the nearest lower one that
            // is. A different number in the reply therefore means that the file is gone.
            if ((os_ntfs_u64(buffer) & RECORD_MASK) != number) {
                // A deleted file: no open is spent on it.
                if (debug_verbose) debug_color_printf(DEBUG_RED, "FRN not in use %I64x\n", l.current);
                complete = true;
                break;
            }
            _scan_result r = _scan_record(&l, buffer + head);
            if (r == _scan_result::complete) {
                complete = true;
                break;
            }
            if (r == _scan_result::follow) continue;
            if (r == _scan_result::failed) break;
            if (!l.base_known || l.base_retry_done) {
                debug_color_printf(DEBUG_RED, "couldnt get fd from %016I64x %x\n", l.current, l.mask);
                break;
            }
            debug_color_printf(DEBUG_RED, "retry with base %016I64x for %016I64x\n", l.base, l.current);
            l.current = l.base;
            // Marks the retry as used, so a base that is incomplete too ends the loop.
            l.base_retry_done = true;
        }
        if (debug_verbose)
            debug_printf("got ntfs file record %I64x %I64u %d\n", l.current, out->size, (int)l.mask);
        mem_free(buffer);
        mem_free(l.list_buffer);
        if (complete) return;
    }
    // Reached when the volume data could not be used or no scan completed the lookup. The open
    // then replaces all five values, including those a partial scan had filled in.
    if (allow_ntfs_open_file_by_id) _ntfs_get_file_info_by_id(volume, l.current, out);
}
