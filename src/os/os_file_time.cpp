// The clock and the conversions between UTC file times and local calendar time.
#include "os/os_file.h"

#include "os/os_file_internal.h"
#include "os/os_init.h"

uint64_t os_get_system_time()
{
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return _os_filetime_value(ft);
}

// Local time to UTC, with the daylight rule of the date itself where the system can apply it.
uint64_t os_local_time_to_filetime(const SYSTEMTIME *local_time)
{
    // SYSTEMTIME cannot carry a later year through the conversions below.
    if (local_time->wYear > 30827) return 0;
    SYSTEMTIME utc;
    FILETIME ft;
    if (os_TzSpecificLocalTimeToSystemTime && os_TzSpecificLocalTimeToSystemTime(nullptr, local_time, &utc) &&
        SystemTimeToFileTime(&utc, &ft))
        return _os_filetime_value(ft);
    // Fallback: the current bias for every date.
    FILETIME local_ft;
    if (SystemTimeToFileTime(local_time, &local_ft) && LocalFileTimeToFileTime(&local_ft, &ft))
        return _os_filetime_value(ft);
    return 0;
}

int os_filetime_to_local_time(SYSTEMTIME *local_time, uint64_t filetime)
{
    FILETIME ft;
    ft.dwLowDateTime = (DWORD)filetime;
    ft.dwHighDateTime = (DWORD)(filetime >> 32);
    SYSTEMTIME utc;
    // Values the system cannot represent (2^63 and above, the all-ones "not available" among them)
    // fail here. The fallback below would wrap them into a date near 1601.
    if (!FileTimeToSystemTime(&ft, &utc)) return 0;
    if (SystemTimeToTzSpecificLocalTime(nullptr, &utc, local_time)) return 1;
    FILETIME local_ft;
    return FileTimeToLocalFileTime(&ft, &local_ft) && FileTimeToSystemTime(&local_ft, local_time);
}
