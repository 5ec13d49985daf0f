// The ReFS folder stand-in.
#include "os/os_volume_folder.h"

#include <cstring>

#include "base/mem.h"
#include "base/wchar_buf.h"
#include "os/os_init.h"
#include "os/os_volume.h"
#include "os/os_volume_image.h"

// Goes up at the start of _list, before the host is asked, so a listing that fails or has run out
// of entries counts as well.
std::atomic<int32_t> os_volume_folder_listing_calls;

namespace {

constexpr uint64_t ROOT_ID = 0x600;
constexpr DWORD BOOT_RECORD_MIN = 512;

using open_by_id_fn = HANDLE(WINAPI *)(HANDLE, LPFILE_ID_DESCRIPTOR, DWORD, DWORD, LPSECURITY_ATTRIBUTES,
                                       DWORD);
using info_ex_fn = BOOL(WINAPI *)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);

// Guards the install count and the two saved entries. The answerers copy a saved entry under it
// and release it before the host call, so a slow open holds up no install or uninstall.
SRWLOCK _folder_lock = SRWLOCK_INIT;
int32_t _installed;
open_by_id_fn _saved_open;
info_ex_fn _saved_info;

HANDLE _fail_handle(DWORD error)
{
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

HANDLE WINAPI _open_file_by_id(HANDLE hint, LPFILE_ID_DESCRIPTOR id, DWORD access, DWORD share,
                               LPSECURITY_ATTRIBUTES security, DWORD flags)
{
    AcquireSRWLockShared(&_folder_lock);
    open_by_id_fn saved = _saved_open;
    ReleaseSRWLockShared(&_folder_lock);
    os_volume_image_folder folder;
    if (!os_volume_image_folder_for_handle(hint, &folder)) {
        if (!saved) return _fail_handle(ERROR_INVALID_FUNCTION);
        return saved(hint, id, access, share, security, flags);
    }
    if (!id || id->Type != ExtendedFileIdType) return _fail_handle(ERROR_INVALID_PARAMETER);
    uint64_t low, high;
    std::memcpy(&low, (const uint8_t *)&id->ObjectId, 8);
    std::memcpy(&high, (const uint8_t *)&id->ObjectId + 8, 8);
    // ROOT_ID goes into one half and zero into the other. With root_high set, {0x600, 0} names no
    // root and, as its high half is not OS_VOLUME_FOLDER_ID_HIGH, ends as file not found.
    uint64_t root_low = folder.root_high ? 0 : ROOT_ID;
    uint64_t root_high = folder.root_high ? ROOT_ID : 0;
    // The root opens by path because its made-up id means nothing to the host.
    if (low == root_low && high == root_high)
        return CreateFileW(folder.path, access, share, security, OPEN_EXISTING, flags, nullptr);
    if (high != OS_VOLUME_FOLDER_ID_HIGH || !saved) return _fail_handle(ERROR_FILE_NOT_FOUND);
    FILE_ID_DESCRIPTOR host = {};
    host.dwSize = sizeof host;
    host.Type = FileIdType;
    host.FileId.QuadPart = (LONGLONG)low;
    // The host gets the low half alone, so {42, 1} is looked up as index 42. The folder's handle
    // serves as the hint because the caller's hint is a handle to the boot record file.
    HANDLE h = saved(folder.handle, &host, access, share, security, flags);
    // An index the host rejects as invalid is reported like any other unknown id.
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER)
        SetLastError(ERROR_FILE_NOT_FOUND);
    return h;
}

// One FileIdBothDirectoryInfo call into a scratch buffer of the caller's size; each entry shrinks
// by 16 bytes in the extended shape, so every batch fits where the caller asked for it.
BOOL _list(info_ex_fn saved, HANDLE file, void *info, DWORD size)
{
    os_volume_folder_listing_calls++;
    uint8_t *scratch = (uint8_t *)mem_alloc(size ? size : 1);
    if (!saved(file, FileIdBothDirectoryInfo, scratch, size)) {
        // Kept across mem_free so that the caller reads the host's error, such as the one that
        // ends a listing.
        DWORD error = GetLastError();
        mem_free(scratch);
        SetLastError(error);
        return FALSE;
    }
    uint8_t *out = (uint8_t *)info;
    os_file_id_extd_dir_info *previous = nullptr;
    for (DWORD offset = 0;;) {
        const FILE_ID_BOTH_DIR_INFO *in = (const FILE_ID_BOTH_DIR_INFO *)(scratch + offset);
        os_file_id_extd_dir_info *e = (os_file_id_extd_dir_info *)out;
        // Clears the fixed part alone. That leaves next_entry_offset at 0, which ends the list if
        // no further entry follows, and zeroes the fields not set below.
        std::memset(e, 0, offsetof(os_file_id_extd_dir_info, file_name));
        e->file_index = in->FileIndex;
        e->creation_time = in->CreationTime;
        e->last_access_time = in->LastAccessTime;
        e->last_write_time = in->LastWriteTime;
        e->change_time = in->ChangeTime;
        e->end_of_file = in->EndOfFile;
        e->allocation_size = in->AllocationSize;
        e->file_attributes = in->FileAttributes;
        e->file_name_length = in->FileNameLength;
        e->ea_size = in->EaSize;
        uint64_t low = (uint64_t)in->FileId.QuadPart, high = OS_VOLUME_FOLDER_ID_HIGH;
        std::memcpy(e->file_id, &low, 8);
        std::memcpy(e->file_id + 8, &high, 8);
        std::memcpy(e->file_name, in->FileName, in->FileNameLength);
        if (previous) previous->next_entry_offset = (uint32_t)((uint8_t *)e - (uint8_t *)previous);
        previous = e;
        // Rounds up to 8 so that the next entry's 64-bit fields are aligned: 94 bytes become 96.
        // The input advances by the host's own offsets, so the two positions drift apart.
        DWORD length =
            (DWORD)((offsetof(os_file_id_extd_dir_info, file_name) + in->FileNameLength + 7) & ~7u);
        out += length;
        if (!in->NextEntryOffset) break;
        offset += in->NextEntryOffset;
    }
    mem_free(scratch);
    return TRUE;
}

BOOL WINAPI _get_file_information_by_handle_ex(HANDLE file, FILE_INFO_BY_HANDLE_CLASS info_class, LPVOID info,
                                               DWORD size)
{
    AcquireSRWLockShared(&_folder_lock);
    info_ex_fn saved = _saved_info;
    ReleaseSRWLockShared(&_folder_lock);
    if (!saved) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    if (info_class != OS_FILE_ID_EXTD_DIRECTORY_INFO) return saved(file, info_class, info, size);
    return _list(saved, file, info, size);
}

}

bool os_volume_folder_write_boot_record(const char *path, uint32_t bytes_per_sector,
                                        uint32_t sectors_per_cluster, uint8_t major, uint8_t minor,
                                        uint64_t serial_number)
{
    // The 512-byte floor matches the amount _geometry in the image backend reads at once: 256 is
    // raised to 512, while 4096 stays 4096.
    DWORD size = bytes_per_sector > BOOT_RECORD_MIN ? bytes_per_sector : BOOT_RECORD_MIN;
    uint8_t *sector = (uint8_t *)mem_alloc(size);
    std::memset(sector, 0, size);
    std::memcpy(sector + 32, &bytes_per_sector, 4);
    std::memcpy(sector + 36, &sectors_per_cluster, 4);
    sector[40] = major;
    sector[41] = minor;
    std::memcpy(sector + 56, &serial_number, 8);
    wchar_buf w;
    wchar_buf_init(&w);
    wchar_buf_copy_utf8(&w, path);
    HANDLE file = CreateFileW(w.buf, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, CREATE_ALWAYS, 0, nullptr);
    wchar_buf_kill(&w);
    DWORD written = 0;
    bool ok =
        file != INVALID_HANDLE_VALUE && WriteFile(file, sector, size, &written, nullptr) && written == size;
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    mem_free(sector);
    return ok;
}

void os_volume_folder_install()
{
    AcquireSRWLockExclusive(&_folder_lock);
    // The slots change hands on the first install alone. A later one just raises the count, as
    // saving again would record the answerers themselves and make them forward in a circle.
    if (!_installed++) {
        _saved_open = os_OpenFileById;
        _saved_info = os_GetFileInformationByHandleEx;
        os_OpenFileById = _open_file_by_id;
        os_GetFileInformationByHandleEx = _get_file_information_by_handle_ex;
    }
    ReleaseSRWLockExclusive(&_folder_lock);
}

void os_volume_folder_uninstall()
{
    AcquireSRWLockExclusive(&_folder_lock);
    // An uninstall without an install does nothing. On the last one, a slot that holds some other
    // function by then is left alone. The saved entries stay set for calls still inside an
    // answerer.
    if (_installed && !--_installed) {
        if (os_OpenFileById == _open_file_by_id) os_OpenFileById = _saved_open;
        if (os_GetFileInformationByHandleEx == _get_file_information_by_handle_ex)
            os_GetFileInformationByHandleEx = _saved_info;
    }
    ReleaseSRWLockExclusive(&_folder_lock);
}
