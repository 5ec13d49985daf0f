/*
 * Reads ReFS volumes through Win32 calls on a volume handle that is passed in and left open. An
 * enumeration queues two root ids, reports both roots, then takes folders off the front of the
 * queue, opens each by id and lists it; listing reports the entries and adds sub-folders at the
 * back, so no path is ever built. The serial number takes its own route: the sector size first,
 * then the boot record, whose read needs that size. Queue, pool and listing buffer live for a
 * single enumeration, and records reach the caller through a callback.
 */
#include "volume/refs.h"

#include <winioctl.h>

#include <cstring>

#include "services/config_keys.h"
#include "base/debug.h"
#include "base/mem.h"
#include "base/pool.h"
#include "os/os_init.h"
#include "os/os_volume.h"

namespace {

// refs_enum puts this value once in the low half and once in the high half of an id, and tries
// both.
constexpr uint64_t ROOT_ID = 0x600;
// The serial number ends the part of the boot record that is used, at bytes 56 to 63, so a sector
// must hold at least 64 bytes.
constexpr uint32_t MIN_SECTOR_SIZE = 64;
constexpr int32_t DEFAULT_LISTING_BYTES = 65536;
// One entry with the longest name (88 bytes and 255 units) must always fit, or the listing call
// fails mid-folder and the rest of that folder is lost.
constexpr int32_t MIN_LISTING_BYTES = 1024;
constexpr int32_t MAX_LISTING_BYTES = 16 << 20;
// With a narrower share mode, opening an object that another program already holds for writing or
// deletion would fail.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A folder still to be listed. Its id is enough to open it, and the node goes back to the pool as
// soon as its listing ends.
struct _queue_node {
    _queue_node *next;
    refs_file_id parent_id;
    refs_file_id id;
};

// The high half is widened before the shift; a 32-bit shift by 32 would be undefined. High 1 and
// low 2 give 0x100000002.
uint64_t _filetime(const FILETIME &t)
{
    return (uint64_t)t.dwHighDateTime << 32 | t.dwLowDateTime;
}

// Turns the configured size into a usable one: 0 or less means the default of 65536, 100 becomes
// 1024, and 32 MB is cut to 16 MB. The longest entry takes 88 + 255 * 2 = 598 bytes, so it fits
// even the smallest result.
int32_t _listing_bytes()
{
    int32_t n = refs_file_id_extd_directory_info_buffer_size;
    if (n <= 0) return DEFAULT_LISTING_BYTES;
    if (n < MIN_LISTING_BYTES) return MIN_LISTING_BYTES;
    if (n > MAX_LISTING_BYTES) return MAX_LISTING_BYTES;
    return n;
}

// Folders too: a directory handle by id needs FILE_FLAG_BACKUP_SEMANTICS, as from CreateFileW.
HANDLE _open_by_id(HANDLE volume, refs_file_id id, DWORD access)
{
    FILE_ID_DESCRIPTOR d = {};
    d.dwSize = sizeof d;
    d.Type = ExtendedFileIdType;
    // The halves go back in the order in which _list_folder took them out: low to bytes 0 to 7,
    // high to bytes 8 to 15. Swapped, they would name a different object or none.
    std::memcpy((uint8_t *)&d.ObjectId, &id.low, 8);
    std::memcpy((uint8_t *)&d.ObjectId + 8, &id.high, 8);
    return os_OpenFileById(volume, &d, access, SHARE_ALL, nullptr, FILE_FLAG_BACKUP_SEMANTICS);
}

// Call this straight after the failed open, before another call replaces the last error.
void _log_open_failure(refs_file_id id)
{
    debug_color_printf(DEBUG_RED, "failed to open dir %016I64x%016I64x %d\n", id.high, id.low,
                       (int)GetLastError());
}

// Finds "." and "..", whose name lengths are 2 and 4 bytes. If they were let through, a folder
// would queue itself and its parent again, and the walk would not end.
bool _is_dots(const os_file_id_extd_dir_info *e)
{
    uint32_t units = e->file_name_length / 2;
    if (units != 1 && units != 2) return false;
    for (uint32_t i = 0; i < units; i++)
        if (e->file_name[i] != L'.') return false;
    return true;
}

// Appends in constant time. A null tail means an empty queue, so whoever removes the last node
// must clear tail as well as head.
void _push(block_pool *pool, _queue_node **head, _queue_node **tail, refs_file_id parent, refs_file_id id)
{
    _queue_node *node = (_queue_node *)block_pool_alloc(pool);
    node->next = nullptr;
    node->parent_id = parent;
    node->id = id;
    if (*tail)
        (*tail)->next = node;
    else
        *head = node;
    *tail = node;
}

// Listings skip the dot entries and so do not describe the folder itself; a root therefore gets
// its record here. The zeroed record leaves parent, size and name empty. A root that does not open
// is logged and yields no record.
void _report_root(HANDLE volume, refs_file_id id, void *user_data, refs_enum_record_proc proc)
{
    HANDLE root = _open_by_id(volume, id, FILE_LIST_DIRECTORY);
    if (root == INVALID_HANDLE_VALUE || !root) {
        _log_open_failure(id);
        return;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(root, &info)) {
        refs_enum_record r = {};
        r.id = id;
        r.date_modified = _filetime(info.ftLastWriteTime);
        r.date_created = _filetime(info.ftCreationTime);
        r.date_accessed = _filetime(info.ftLastAccessTime);
        r.attributes = info.dwFileAttributes;
        proc(user_data, &r);
    }
    CloseHandle(root);
}

// Lists one folder to its end; its sub-folders join the queue.
void _list_folder(HANDLE folder, refs_file_id folder_id, uint8_t *buffer, DWORD size, block_pool *pool,
                  _queue_node **head, _queue_node **tail, void *user_data, refs_enum_record_proc proc)
{
    // Each call on the same handle goes on where the last one stopped and refills the buffer. Any
    // failure ends the loop, whether the folder is exhausted or an error came up. Names in the
    // records point into the buffer, so a record is stale once the next call is made.
    while (os_GetFileInformationByHandleEx(folder, OS_FILE_ID_EXTD_DIRECTORY_INFO, buffer, size)) {
        for (DWORD offset = 0;;) {
            const os_file_id_extd_dir_info *e = (const os_file_id_extd_dir_info *)(buffer + offset);
            if (!_is_dots(e)) {
                // Not zeroed: each field is assigned below, and a field added to the record needs
                // its own line here.
                refs_enum_record r;
                std::memcpy(&r.id.low, e->file_id, 8);
                std::memcpy(&r.id.high, e->file_id + 8, 8);
                r.parent_id = folder_id;
                // A reparse point (junction, mount folder, link) stays a folder without contents:
                // following it would walk another volume's tree, or an ancestor's without end.
                if ((e->file_attributes & FILE_ATTRIBUTE_DIRECTORY) &&
                    !(e->file_attributes & FILE_ATTRIBUTE_REPARSE_POINT))
                    _push(pool, head, tail, folder_id, r.id);
                r.size = (uint64_t)e->end_of_file.QuadPart;
                r.date_modified = (uint64_t)e->last_write_time.QuadPart;
                r.date_created = (uint64_t)e->creation_time.QuadPart;
                r.date_accessed = (uint64_t)e->last_access_time.QuadPart;
                r.attributes = e->file_attributes;
                // The length comes in bytes; the longest name, 510 bytes, gives 255 units, the
                // largest value that fits.
                r.name_len = (uint8_t)(e->file_name_length / 2);
                r.name = e->file_name;
                proc(user_data, &r);
            }
            // Offsets are relative to the current entry and 0 marks the last one: steps of 104 and
            // 96 lead to entries at 0, 104 and 200.
            if (!e->next_entry_offset) break;
            offset += e->next_entry_offset;
        }
    }
}

}

int refs_get_serial_number(HANDLE volume, uint64_t *serial_number)
{
    DISK_GEOMETRY geometry = {};
    DWORD bytes = 0;
    uint32_t sector_size;
    if (os_device_io_control(volume, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof geometry,
                             &bytes, nullptr)) {
        sector_size = geometry.BytesPerSector;
        debug_printf("refs sector size %d\n", (int)sector_size);
    } else {
        DWORD error = GetLastError();
        // Only these two errors are taken as a device that does not know the request. After
        // others, such as a denied access, the boot record is not tried.
        if (error != ERROR_INVALID_PARAMETER && error != ERROR_INVALID_FUNCTION) {
            debug_color_printf(DEBUG_RED, "failed to get refs drive geometry %u\n", (unsigned)error);
            return 0;
        }
        sector_size = 512;
    }
    return refs_read_boot_record(volume, serial_number, sector_size);
}

int refs_read_boot_record(HANDLE volume, uint64_t *serial_number, uint32_t sector_size)
{
    if (sector_size < MIN_SECTOR_SIZE) {
        debug_color_printf(DEBUG_RED, "bad refs sector size %u\n", (unsigned)sector_size);
        return 0;
    }
    // The handle keeps its position between calls, so go back to byte 0. Reads on a raw volume
    // must cover whole sectors, hence sector_size as the length.
    LARGE_INTEGER zero = {};
    if (!SetFilePointerEx(volume, zero, nullptr, FILE_BEGIN)) {
        debug_color_printf(DEBUG_RED, "failed to set file pointer to refs boot record %u\n",
                           (unsigned)GetLastError());
        return 0;
    }
    uint8_t *sector = (uint8_t *)mem_alloc(sector_size);
    DWORD read = 0;
    int ok = 0;
    if (!ReadFile(volume, sector, sector_size, &read, nullptr)) {
        debug_color_printf(DEBUG_RED, "failed to read refs boot record %u\n", (unsigned)GetLastError());
    } else if (read != sector_size) {
        debug_color_printf(DEBUG_RED, "failed to read all refs boot record %u\n", (unsigned)GetLastError());
    } else {
        uint32_t bytes_per_sector, sectors_per_cluster;
        std::memcpy(&bytes_per_sector, sector + 32, 4);
        std::memcpy(&sectors_per_cluster, sector + 36, 4);
        // Reached only after a full read, so a failure leaves the caller's serial number as it
        // was.
        std::memcpy(serial_number, sector + 56, 8);
        debug_printf("serial number %I64x, sector size %u, sectors per cluster %u, version %u.%u\n",
                     *serial_number, (unsigned)bytes_per_sector, (unsigned)sectors_per_cluster,
                     (unsigned)sector[40], (unsigned)sector[41]);
        ok = 1;
    }
    mem_free(sector);
    return ok;
}

void refs_enum(HANDLE volume, uint64_t, uint32_t, void *user_data, refs_enum_record_proc proc)
{
    uint64_t start = debug_get_microseconds();
    // Both functions are looked up at run time; without either one the enumeration ends with no
    // record at all.
    if (os_OpenFileById && os_GetFileInformationByHandleEx) {
        DWORD size = (DWORD)_listing_bytes();
        uint8_t *buffer = (uint8_t *)mem_alloc(size);
        block_pool pool;
        block_pool_init(&pool, sizeof(_queue_node));
        _queue_node *head = nullptr, *tail = nullptr;
        const refs_file_id roots[2] = {{ROOT_ID, 0}, {0, ROOT_ID}};
        // Both roots are queued and reported before the first listing, so their records come ahead
        // of all others.
        for (const refs_file_id &root : roots) _push(&pool, &head, &tail, {0, 0}, root);
        for (const refs_file_id &root : roots) _report_root(volume, root, user_data, proc);
        while (head) {
            _queue_node *node = head;
            head = node->next;
            // The node just taken is freed below. A tail still pointing at it would make _push
            // link the next sub-folder to freed memory and leave head null, ending the walk early.
            if (!head) tail = nullptr;
            HANDLE folder = _open_by_id(volume, node->id, FILE_LIST_DIRECTORY);
            // A folder that does not open costs only its own subtree; the walk goes on with the
            // next node.
            if (folder == INVALID_HANDLE_VALUE || !folder) {
                _log_open_failure(node->id);
            } else {
                _list_folder(folder, node->id, buffer, size, &pool, &head, &tail, user_data, proc);
                CloseHandle(folder);
            }
            block_pool_free(&pool, node);
        }
        block_pool_kill(&pool);
        mem_free(buffer);
    }
    debug_printf("%f seconds\n", (uint32_t)(debug_get_microseconds() - start));
}

void refs_get_file_info(HANDLE volume, refs_file_id id, file_info *out)
{
    file_info_init(out);
    if (!os_OpenFileById) {
        debug_color_printf(DEBUG_RED, "no method for opening by frn.\n");
        return;
    }
    // Reading attributes is all that is asked for, so the open can succeed on files whose contents
    // the caller may not read.
    HANDLE file = _open_by_id(volume, id, FILE_READ_ATTRIBUTES);
    if (file == INVALID_HANDLE_VALUE || !file) {
        debug_color_printf(DEBUG_RED, "OpenFileById failed %d for FRN %016I64x%016I64x\n",
                           (int)GetLastError(), id.high, id.low);
        return;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(file, &info)) {
        // The size arrives in two 32-bit halves: high 1 and low 0 make 4294967296 bytes.
        out->size = (uint64_t)info.nFileSizeHigh << 32 | info.nFileSizeLow;
        out->date_modified = _filetime(info.ftLastWriteTime);
        out->date_created = _filetime(info.ftCreationTime);
        out->date_accessed = _filetime(info.ftLastAccessTime);
        out->attributes = info.dwFileAttributes;
    } else {
        debug_color_printf(DEBUG_RED, "GetFileInformationByHandle fail %d for FRN %016I64x%016I64x\n",
                           (int)GetLastError(), id.high, id.low);
    }
    CloseHandle(file);
}
