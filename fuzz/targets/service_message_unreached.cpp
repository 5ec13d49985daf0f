// The service's request loop reaches into the volume and journal modules only for a connection
// that opened a volume, which no volume here lets happen: those stand here and stop the run if
// ever reached. Reads and writes on the fuzzed connection complete at once, so no overlapped
// result is ever asked for; cancelling and unregistering have nothing to act on.
#include <windows.h>

#include "os/os_thread.h"
#include "os/os_volume.h"
#include "volume/refs.h"

bool os_cancel_io(HANDLE)
{
    return true;
}

bool os_unregister_device_notification(HDEVNOTIFY)
{
    return true;
}

BOOL SetEvent(HANDLE)
{
    return TRUE;
}

BOOL GetOverlappedResult(HANDLE, LPOVERLAPPED, LPDWORD, BOOL)
{
    __builtin_trap();
}

bool os_usn_journal_query(HANDLE, os_usn_journal_data *)
{
    __builtin_trap();
}

bool os_usn_journal_query_or_create(HANDLE, os_usn_journal_data *)
{
    __builtin_trap();
}

bool os_usn_journal_query_or_create_refs(HANDLE, os_usn_journal_data *)
{
    __builtin_trap();
}

bool os_usn_journal_read(HANDLE, const os_usn_read_v1 *, void *, DWORD, DWORD *, OVERLAPPED *)
{
    __builtin_trap();
}

int refs_get_serial_number(HANDLE, uint64_t *)
{
    __builtin_trap();
}

void refs_enum(HANDLE, uint64_t, uint32_t, void *, refs_enum_record_proc)
{
    __builtin_trap();
}

void refs_get_file_info(HANDLE, refs_file_id, file_info *)
{
    __builtin_trap();
}
