// The Win32 calls the fuzzed sources make, over POSIX and the C++ library.
#include <windows.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Each thread keeps its own last error, as on Windows, so a failure in one thread can't overwrite
// the code another is about to read.
thread_local DWORD last_error = 0;

// Maps an errno value to the nearest Windows code; whatever has no case, such as EINVAL or EISDIR,
// comes out as ERROR_INVALID_PARAMETER. Callers pass errno at once, before another library call
// can change it.
DWORD error_from_errno(int e)
{
    switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOSPC: return ERROR_DISK_FULL;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EBADF: return ERROR_INVALID_HANDLE;
    default: return ERROR_INVALID_PARAMETER;
    }
}

// Handles of files are descriptors plus one, so that no handle is null or INVALID_HANDLE_VALUE.
int fd_of(HANDLE h)
{
    return int(intptr_t(h)) - 1;
}

// Inverse of fd_of: descriptor 0 becomes handle 1. The caller must sort out a failed open first,
// since -1 would turn into a null handle.
HANDLE handle_of(int fd)
{
    return HANDLE(intptr_t(fd) + 1);
}

size_t wide_length(LPCWSTR text)
{
    size_t n = 0;
    while (text[n]) n++;
    return n;
}

// Converts a Windows path to what the POSIX calls take: `\\?\C:\a.txt` becomes `C:/a.txt`. The
// drive letter stays, so such a path is relative to the working directory.
std::string utf8_path(LPCWSTR name)
{
    // The first call, with no room, only measures; a length of -1 makes the count include the
    // terminator.
    int n = WideCharToMultiByte(CP_UTF8, 0, name, -1, nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n > 0 ? n : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, name, -1, s.data(), n, nullptr, nullptr);
    // Drops the terminator that was converted along with the text, so that the string's size is
    // the length of the path.
    s.resize(strlen(s.c_str()));
    // Paths arrive in Windows form: a long-path prefix goes and separators become '/'.
    if (s.rfind("\\\\?\\", 0) == 0) s.erase(0, 4);
    for (char &c : s)
        if (c == '\\') c = '/';
    return s;
}

}  // namespace

DWORD GetLastError()
{
    return last_error;
}

void SetLastError(DWORD error)
{
    last_error = error;
}

// Just a non-null token: the heap calls ignore it and go to malloc and free. It equals the file
// handle of descriptor 0, so it must not be passed to CloseHandle.
HANDLE GetProcessHeap()
{
    return HANDLE(1);
}

LPVOID HeapAlloc(HANDLE, DWORD flags, SIZE_T size)
{
    // A size of 0 is raised to 1 because malloc(0) may return null, which callers would take for a
    // failure.
    void *p = (flags & HEAP_ZERO_MEMORY) ? calloc(1, size ? size : 1) : malloc(size ? size : 1);
    if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return p;
}

LPVOID HeapReAlloc(HANDLE, DWORD, LPVOID p, SIZE_T size)
{
    // The size is kept above 0 here too, as realloc to 0 may free the block and return null. When
    // realloc fails, the old block is still valid and still the caller's.
    void *q = realloc(p, size ? size : 1);
    if (!q) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return q;
}

BOOL HeapFree(HANDLE, DWORD, LPVOID p)
{
    free(p);
    return TRUE;
}

SIZE_T HeapSize(HANDLE, DWORD, LPCVOID p)
{
    // Gives the allocator's usable size, which can be larger than what HeapAlloc was asked for;
    // don't take it for the exact requested length.
    return malloc_usable_size(const_cast<void *>(p));
}

// Recursive like Windows' critical sections.
void InitializeCriticalSection(LPCRITICAL_SECTION section)
{
    // The section owns this mutex until DeleteCriticalSection, so it must be initialised once
    // before the first Enter and deleted only when no thread holds it.
    section->mutex = new std::recursive_mutex;
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD)
{
    InitializeCriticalSection(section);
    return TRUE;
}

void DeleteCriticalSection(LPCRITICAL_SECTION section)
{
    delete static_cast<std::recursive_mutex *>(section->mutex);
    section->mutex = nullptr;
}

void EnterCriticalSection(LPCRITICAL_SECTION section)
{
    static_cast<std::recursive_mutex *>(section->mutex)->lock();
}

void LeaveCriticalSection(LPCRITICAL_SECTION section)
{
    static_cast<std::recursive_mutex *>(section->mutex)->unlock();
}

// A LONG the sources declare volatile is only ever touched through these calls, so viewing it as
// an atomic of the same size is sound.
static std::atomic<LONG> *atomic_of(LONG volatile *value)
{
    return reinterpret_cast<std::atomic<LONG> *>(const_cast<LONG *>(value));
}

LONG InterlockedIncrement(LONG volatile *value)
{
    // fetch_add returns the value before the addition, while the Windows call returns the one
    // after it, hence the + 1. InterlockedExchangeAdd returns the old value and needs no
    // correction.
    return atomic_of(value)->fetch_add(1) + 1;
}

LONG InterlockedDecrement(LONG volatile *value)
{
    return atomic_of(value)->fetch_sub(1) - 1;
}

LONG InterlockedExchange(LONG volatile *value, LONG exchange)
{
    return atomic_of(value)->exchange(exchange);
}

LONG InterlockedExchangeAdd(LONG volatile *value, LONG add)
{
    return atomic_of(value)->fetch_add(add);
}

LONG InterlockedCompareExchange(LONG volatile *value, LONG exchange, LONG comparand)
{
    // On a mismatch compare_exchange_strong writes the value it found into comparand; on a match
    // comparand already equals it. Either way comparand ends up as the old value, which is what
    // callers test. With 5 stored and a comparand of 3, nothing is stored and 5 is returned.
    atomic_of(value)->compare_exchange_strong(comparand, exchange);
    return comparand;
}

PVOID InterlockedCompareExchangePointer(PVOID volatile *value, PVOID exchange, PVOID comparand)
{
    reinterpret_cast<std::atomic<PVOID> *>(const_cast<PVOID *>(value))
        ->compare_exchange_strong(comparand, exchange);
    return comparand;
}

PVOID InterlockedExchangePointer(PVOID volatile *value, PVOID exchange)
{
    return reinterpret_cast<std::atomic<PVOID> *>(const_cast<PVOID *>(value))->exchange(exchange);
}

// UTF-8 to UTF-16. With MB_ERR_INVALID_CHARS an ill-formed sequence fails the call with
// ERROR_NO_UNICODE_TRANSLATION; without it, it becomes U+FFFD, as Windows does.
int MultiByteToWideChar(UINT, DWORD flags, LPCCH text, int length, LPWSTR out, int room)
{
    if (!text || length == 0 || room < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const uint8_t *p = reinterpret_cast<const uint8_t *>(text);
    // A negative length means null-terminated text; the terminator is then converted and counted
    // too. With an explicit length no terminator is added.
    size_t n = length < 0 ? strlen(text) + 1 : size_t(length);
    const uint8_t *end = p + n;
    int written = 0;
    // Stores one UTF-16 unit, or with a room of 0 only counts it, so the measuring call and the
    // writing call take the same path and agree on the length.
    auto put = [&](uint32_t unit) -> bool {
        if (room) {
            if (written >= room) return false;
            out[written] = WCHAR(unit);
        }
        written++;
        return true;
    };
    while (p < end) {
        uint32_t c = *p;
        // The lead byte gives the number of continuation bytes; -1 marks a byte that cannot start
        // a sequence, such as a stray 0x80 or 0xFF.
        int extra = c < 0x80             ? 0
                    : (c & 0xE0) == 0xC0 ? 1
                    : (c & 0xF0) == 0xE0 ? 2
                    : (c & 0xF8) == 0xF0 ? 3
                                         : -1;
        // The whole sequence must lie before end, so the continuation loop below never reads past
        // the input. A sequence cut off at the end counts as ill-formed.
        bool valid = extra >= 0 && end - p > extra;
        if (valid) {
            // Keeps the payload bits of the lead byte; each continuation byte then adds six. For
            // C3 A9 this gives 3, then 3 << 6 | 0x29 = 0xE9.
            c = extra == 0 ? c : extra == 1 ? c & 0x1F : extra == 2 ? c & 0x0F : c & 0x07;
            for (int i = 1; i <= extra && valid; i++) {
                if ((p[i] & 0xC0) != 0x80) valid = false;
                c = c << 6 | (p[i] & 0x3F);
            }
            // The smallest code point allowed for each sequence length, which rejects overlong
            // forms: C0 80 decodes to 0, below 0x80. Encoded surrogates and values above 0x10FFFF
            // are refused by the same test.
            static const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
            if (valid && (c < least[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) valid = false;
        }
        if (!valid) {
            if (flags & MB_ERR_INVALID_CHARS) {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
            if (!put(0xFFFD)) goto small;
            // Skips one byte only, so decoding resumes at the next possible lead byte and a valid
            // character after a broken one is kept. C0 80 thus yields two U+FFFD.
            p++;
            continue;
        }
        p += extra + 1;
        if (c >= 0x10000) {
            // Splits a code point above 0xFFFF into a surrogate pair: 0x1F600 leaves 0xF600, whose
            // upper bits give D83D and lower ten bits DE00.
            c -= 0x10000;
            if (!put(0xD800 | (c >> 10)) || !put(0xDC00 | (c & 0x3FF))) goto small;
        } else if (!put(c)) {
            goto small;
        }
    }
    return written;
small:
    // Units already stored stay in the buffer, so on a return of 0 its contents must not be used.
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
}

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD, or fails the call with WC_ERR_INVALID_CHARS.
int WideCharToMultiByte(UINT, DWORD flags, LPCWCH text, int length, LPSTR out, int room, LPCCH,
                        LPBOOL used_default)
{
    if (!text || length == 0 || room < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (used_default) *used_default = FALSE;
    size_t n = length < 0 ? wide_length(text) + 1 : size_t(length);
    int written = 0;
    for (size_t i = 0; i < n; i++) {
        uint32_t c = uint16_t(text[i]);
        // The i + 1 < n test comes before the look at the next unit, so a high surrogate at the
        // end of the text is treated as a lone one. The pair D83D DE00 joins to 0x1F600, and i
        // moves on past its second half.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && uint16_t(text[i + 1]) >= 0xDC00 &&
            uint16_t(text[i + 1]) <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (uint16_t(text[i + 1]) - 0xDC00);
            i++;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            if (flags & WC_ERR_INVALID_CHARS) {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
            c = 0xFFFD;
        }
        // The character is built here first, so that it is copied whole or not at all: 0x20AC
        // becomes E2 82 AC, and with two bytes of room left the call fails without writing part of
        // it.
        uint8_t bytes[4];
        int count;
        if (c < 0x80) {
            bytes[0] = uint8_t(c);
            count = 1;
        } else if (c < 0x800) {
            bytes[0] = uint8_t(0xC0 | c >> 6);
            bytes[1] = uint8_t(0x80 | (c & 0x3F));
            count = 2;
        } else if (c < 0x10000) {
            bytes[0] = uint8_t(0xE0 | c >> 12);
            bytes[1] = uint8_t(0x80 | (c >> 6 & 0x3F));
            bytes[2] = uint8_t(0x80 | (c & 0x3F));
            count = 3;
        } else {
            bytes[0] = uint8_t(0xF0 | c >> 18);
            bytes[1] = uint8_t(0x80 | (c >> 12 & 0x3F));
            bytes[2] = uint8_t(0x80 | (c >> 6 & 0x3F));
            bytes[3] = uint8_t(0x80 | (c & 0x3F));
            count = 4;
        }
        if (room) {
            if (written + count > room) {
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return 0;
            }
            memcpy(out + written, bytes, size_t(count));
        }
        written += count;
    }
    return written;
}

// Returns the name as given, without resolving it against a directory, and reports no file part.
// For the five characters of "a.txt", a room of 5 returns 6, the size needed with the terminator;
// a room of 6 copies and returns 5.
DWORD GetFullPathNameW(LPCWSTR name, DWORD room, LPWSTR out, LPWSTR *file_part)
{
    DWORD n = DWORD(wide_length(name));
    if (file_part) *file_part = nullptr;
    if (room <= n) return n + 1;
    memcpy(out, name, (n + 1) * sizeof(WCHAR));
    return n;
}

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD, HANDLE)
{
    // Without GENERIC_WRITE the file opens read-only, whatever else is asked. Share mode,
    // security, attributes and template are ignored.
    int mode = (access & GENERIC_WRITE) ? ((access & GENERIC_READ) ? O_RDWR : O_WRONLY) : O_RDONLY;
    switch (disposition) {
    case CREATE_NEW: mode |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: mode |= O_CREAT | O_TRUNC; break;
    case OPEN_ALWAYS: mode |= O_CREAT; break;
    case TRUNCATE_EXISTING: mode |= O_TRUNC; break;
    // OPEN_EXISTING needs no extra flag: open then fails when the file is missing.
    default: break;
    }
    int fd = open(utf8_path(name).c_str(), mode | O_CLOEXEC, 0644);
    if (fd < 0) {
        SetLastError(error_from_errno(errno));
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(NO_ERROR);
    return handle_of(fd);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD done, LPOVERLAPPED)
{
    size_t total = 0;
    // read may return fewer bytes than asked, so it is repeated until the count is met or the file
    // ends. End of file is a success with a smaller count, possibly 0; the overlapped argument is
    // ignored and reading goes on from the current position.
    while (total < count) {
        ssize_t n = read(fd_of(file), static_cast<char *>(buffer) + total, count - total);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (done) *done = DWORD(total);
            SetLastError(error_from_errno(errno));
            return FALSE;
        }
        if (n == 0) break;
        total += size_t(n);
    }
    if (done) *done = DWORD(total);
    return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD done, LPOVERLAPPED)
{
    size_t total = 0;
    while (total < count) {
        ssize_t n = write(fd_of(file), static_cast<const char *>(buffer) + total, count - total);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as a failure too, or the loop could repeat without progress.
        if (n <= 0) {
            if (done) *done = DWORD(total);
            SetLastError(error_from_errno(errno));
            return FALSE;
        }
        total += size_t(n);
    }
    if (done) *done = DWORD(total);
    return TRUE;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER position, DWORD method)
{
    int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : SEEK_END;
    off_t at = lseek(fd_of(file), off_t(distance.QuadPart), whence);
    if (at < 0) {
        SetLastError(error_from_errno(errno));
        return FALSE;
    }
    if (position) position->QuadPart = at;
    return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distance_high, DWORD method)
{
    LARGE_INTEGER d, at;
    // With a high part, the low one must be taken as unsigned: high 1 and low -1 mean 0x1FFFFFFFF,
    // and sign extension would wipe out the high half. Without it, distance is signed and can move
    // backwards.
    d.QuadPart = distance_high ? (LONGLONG(*distance_high) << 32 | DWORD(distance)) : LONGLONG(distance);
    if (!SetFilePointerEx(file, d, &at, method)) return INVALID_SET_FILE_POINTER;
    if (distance_high) *distance_high = at.HighPart;
    // A valid position can have 0xFFFFFFFF as its low half, the same as INVALID_SET_FILE_POINTER.
    // Clearing the error lets callers tell the two apart with GetLastError.
    SetLastError(NO_ERROR);
    return at.LowPart;
}

BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size)
{
    struct stat st;
    if (fstat(fd_of(file), &st) != 0) {
        SetLastError(error_from_errno(errno));
        return FALSE;
    }
    size->QuadPart = st.st_size;
    return TRUE;
}

DWORD GetFileSize(HANDLE file, LPDWORD high)
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size)) return INVALID_FILE_SIZE;
    if (high) *high = DWORD(size.HighPart);
    return size.LowPart;
}

BOOL CloseHandle(HANDLE handle)
{
    if (close(fd_of(handle)) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL DeleteFileW(LPCWSTR name)
{
    if (unlink(utf8_path(name).c_str()) != 0) {
        SetLastError(error_from_errno(errno));
        return FALSE;
    }
    return TRUE;
}

// Committed pages read as zeros, as Windows gives them.
LPVOID VirtualAlloc(LPVOID, SIZE_T size, DWORD, DWORD)
{
    // Address, allocation type and protection are ignored; VirtualFree likewise releases the whole
    // block whatever size or type it is given.
    return calloc(1, size);
}

BOOL VirtualFree(LPVOID address, SIZE_T, DWORD)
{
    free(address);
    return TRUE;
}

ULONGLONG GetTickCount64()
{
    using namespace std::chrono;
    return ULONGLONG(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

DWORD GetTickCount()
{
    // Keeps the low 32 bits, so the count wraps after about 49.7 days; unsigned differences stay
    // right across one wrap.
    return DWORD(GetTickCount64());
}

void Sleep(DWORD milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

DWORD GetCurrentThreadId()
{
    return DWORD(gettid());
}

namespace {

// One day in FILETIME units of 100 ns: 86400 seconds times 10000000.
constexpr uint64_t ticks_per_day = 864000000000ull;

bool is_leap(uint32_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// month must be 1 to 12, as it indexes the table; SystemTimeToFileTime checks it before calling.
uint32_t days_in_month(uint32_t year, uint32_t month)
{
    static const uint8_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

}  // namespace

BOOL SystemTimeToFileTime(const SYSTEMTIME *t, LPFILETIME out)
{
    // The month is tested before days_in_month uses it, so the order of these conditions matters.
    // wDayOfWeek is not looked at.
    if (t->wYear < 1601 || t->wYear > 30827 || t->wMonth < 1 || t->wMonth > 12 || t->wDay < 1 ||
        t->wDay > days_in_month(t->wYear, t->wMonth) || t->wHour > 23 || t->wMinute > 59 || t->wSecond > 59 ||
        t->wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Counts whole days since 1 January 1601, then adds the time of day at 10000 units a
    // millisecond. 2 January 1601, 00:00:00.001 gives 1 day and 1 ms, or 864000010000.
    uint64_t days = 0;
    for (uint32_t y = 1601; y < t->wYear; y++) days += is_leap(y) ? 366 : 365;
    for (uint32_t m = 1; m < t->wMonth; m++) days += days_in_month(t->wYear, m);
    days += t->wDay - 1u;
    uint64_t ms = ((uint64_t(t->wHour) * 60 + t->wMinute) * 60 + t->wSecond) * 1000 + t->wMilliseconds;
    uint64_t value = days * ticks_per_day + ms * 10000;
    out->dwLowDateTime = DWORD(value);
    out->dwHighDateTime = DWORD(value >> 32);
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME *time, LPSYSTEMTIME out)
{
    uint64_t value = uint64_t(time->dwHighDateTime) << 32 | time->dwLowDateTime;
    // Values with the top bit set are refused, as on Windows, which also bounds the year loop
    // below.
    if (value >= 0x8000000000000000ull) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Takes SystemTimeToFileTime apart again: whole years, then whole months, are subtracted until
    // the rest falls inside a month. Anything finer than a millisecond is dropped.
    uint64_t days = value / ticks_per_day;
    uint64_t ms = value % ticks_per_day / 10000;
    uint32_t year = 1601;
    while (days >= (is_leap(year) ? 366u : 365u)) days -= is_leap(year++) ? 366 : 365;
    uint32_t month = 1;
    while (days >= days_in_month(year, month)) days -= days_in_month(year, month++);
    out->wYear = WORD(year);
    out->wMonth = WORD(month);
    // The remaining days count from 0, dates from 1.
    out->wDay = WORD(days + 1);
    // 1 January 1601 was a Monday.
    out->wDayOfWeek = WORD((value / ticks_per_day + 1) % 7);
    out->wHour = WORD(ms / 3600000);
    out->wMinute = WORD(ms / 60000 % 60);
    out->wSecond = WORD(ms / 1000 % 60);
    out->wMilliseconds = WORD(ms % 1000);
    return TRUE;
}

LANGID GetSystemDefaultLangID()
{
    return 0x0409;
}

DWORD GetModuleFileNameW(HMODULE, LPWSTR, DWORD)
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return 0;
}

BOOL PathRemoveFileSpecW(LPWSTR path)
{
    // cut starts at the length, which no separator can have as its index, so it also serves as
    // "none found". The last separator is overwritten: `C:\a\b.txt` becomes `C:\a`.
    size_t n = wide_length(path), cut = n;
    for (size_t i = 0; i < n; i++)
        if (path[i] == L'\\' || path[i] == L'/') cut = i;
    if (cut == n) return FALSE;
    path[cut] = 0;
    return TRUE;
}

void GetSystemTimeAsFileTime(LPFILETIME out)
{
    using namespace std::chrono;
    // 1601 to 1970 in 100 ns units.
    uint64_t value =
        uint64_t(duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100) +
        116444736000000000ull;
    out->dwLowDateTime = DWORD(value);
    out->dwHighDateTime = DWORD(value >> 32);
}

// Local time is UTC here; this call, its inverse and SystemTimeToTzSpecificLocalTime agree on
// that, so results don't depend on the machine's time zone.
BOOL LocalFileTimeToFileTime(const FILETIME *local, LPFILETIME out)
{
    *out = *local;
    return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME *utc, LPFILETIME out)
{
    *out = *utc;
    return TRUE;
}

BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION *, const SYSTEMTIME *utc, LPSYSTEMTIME out)
{
    FILETIME ft;
    // The converted time is thrown away; the call serves to reject an invalid date, in which case
    // out is left untouched.
    if (!SystemTimeToFileTime(utc, &ft)) return FALSE;
    *out = *utc;
    return TRUE;
}

void GetLocalTime(LPSYSTEMTIME out)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    FileTimeToSystemTime(&now, out);
}

// ---------------------------------------------------------------------------------------------
// Calls no target runs: they fail as an unsupported call does.

UINT SetErrorMode(UINT)
{
    return 0;
}

BOOL FindClose(HANDLE)
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

BOOL FindCloseChangeNotification(HANDLE)
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

UINT_PTR SetTimer(HWND, UINT_PTR, UINT, TIMERPROC)
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return 0;
}

BOOL KillTimer(HWND, UINT_PTR)
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

DWORD WaitForMultipleObjects(DWORD, const HANDLE *, BOOL, DWORD)
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return WAIT_FAILED;
}

DWORD WaitForSingleObject(HANDLE, DWORD)
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return WAIT_FAILED;
}

BOOL GetFileInformationByHandle(HANDLE, BY_HANDLE_FILE_INFORMATION *)
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

// The default colours of a light theme.
DWORD GetSysColor(int)
{
    return 0x00FFFFFF;
}

int _wcsicmp(const WCHAR *a, const WCHAR *b)
{
    // Folds ASCII letters only, so the result doesn't depend on a locale; other letters must match
    // exactly.
    auto lower = [](WCHAR c) { return c >= L'A' && c <= L'Z' ? WCHAR(c + 32) : c; };
    for (;; a++, b++) {
        int d = int(uint16_t(lower(*a))) - int(uint16_t(lower(*b)));
        // A zero difference with *a at its terminator means both strings ended together. If one
        // ends earlier, its 0 differs from the other's unit and the loop stops there.
        if (d || !*a) return d;
    }
}

int GetLocaleInfoW(LCID, LCTYPE type, LPWSTR out, int room)
{
    // Fixed answers keep date parsing the same on every machine: "0" is month-day-year order and
    // "6" makes Sunday the first day of the week.
    const WCHAR *answer = type == LOCALE_IDATE ? L"0" : type == LOCALE_IFIRSTDAYOFWEEK ? L"6" : nullptr;
    if (!answer || room < 2) {
        SetLastError(answer ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_PARAMETER);
        return 0;
    }
    out[0] = answer[0];
    out[1] = 0;
    // The count includes the terminator.
    return 2;
}

int GetCalendarInfoW(LCID, CALID, CALTYPE type, LPWSTR, int, LPDWORD value)
{
    // Only the numeric form of the two-digit year limit is answered. With 2049 as the limit, 49
    // means 2049 and 50 means 1950.
    if (type != (CAL_ITWODIGITYEARMAX | CAL_RETURN_NUMBER) || !value) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    *value = 2049;
    return sizeof(DWORD);
}

void CoTaskMemFree(LPVOID) {}
