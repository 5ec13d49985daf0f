// The native fuzz build's stand-in for the Windows headers: the integer and handle types the
// fuzzed sources name, and the few calls they make, written from what those sources use. The
// types keep Windows' sizes (LONG is 32 bits, wchar_t 16 bits through -fshort-wchar). Handles,
// shell and COM types that the sources only pass around stay opaque. Only fuzz/ includes it.
#pragma once

#include <cstddef>
#include <cstdint>

#define WINAPI
#define CALLBACK
#define APIENTRY
// BOOL is a plain int, so a result is tested against zero; a call may answer success with a
// nonzero value other than TRUE.
#define FALSE 0
#define TRUE 1

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
// Fixed at 32 bits because a native long has 64 on most 64-bit POSIX systems, which would shift
// the fields of the records below.
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int32_t INT;
typedef uint32_t UINT;
typedef int BOOL;
typedef char CHAR;
// Under -fshort-wchar this is a 16-bit UTF-16 unit. The C library's own wide calls, such as
// wcslen, are built for its native wchar_t and would misread these strings where that is 32 bits
// wide.
typedef wchar_t WCHAR;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t DWORD64;
// The _PTR types follow the pointer's width, so a pointer or handle survives a round trip through
// WPARAM or LPARAM; a DWORD would cut it on a 64-bit build.
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef DWORD_PTR *PDWORD_PTR;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef size_t SIZE_T;
// Signed on purpose: the top bit marks a failure, and SUCCEEDED and FAILED read it as the sign.
typedef int32_t HRESULT;
typedef uint16_t LANGID;
typedef uint32_t LCID;
typedef DWORD COLORREF;
typedef DWORD REGSAM;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef void *PVOID;
typedef BYTE *LPBYTE;
typedef DWORD *LPDWORD;
typedef DWORD *PDWORD;
typedef ULONG *PULONG;
typedef LONG *PLONG;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef const char *PCSTR;
typedef WCHAR *LPWSTR;
typedef WCHAR *PWSTR;
typedef WCHAR *LPWCH;
typedef const WCHAR *LPCWSTR;
typedef const WCHAR *PCWSTR;
typedef const WCHAR *LPCWCH;
typedef const char *LPCCH;
typedef BOOL *LPBOOL;

// As a void pointer this takes a pointer of another handle type without a cast, so the compiler
// catches no mix-up in that direction.
typedef void *HANDLE;
typedef HANDLE *PHANDLE;
// Pastes the name into a struct tag that gets no definition: HWND becomes a pointer to struct
// HWND__. Each use makes a distinct pointer type, so passing an HKEY where an HWND is expected
// fails to compile, and nothing can be read through the handle.
#define WIN32_STAND_IN_HANDLE(name) typedef struct name##__ *name
WIN32_STAND_IN_HANDLE(HWND);
WIN32_STAND_IN_HANDLE(HINSTANCE);
WIN32_STAND_IN_HANDLE(HKEY);
WIN32_STAND_IN_HANDLE(HDC);
WIN32_STAND_IN_HANDLE(HMONITOR);
WIN32_STAND_IN_HANDLE(HMENU);
WIN32_STAND_IN_HANDLE(HICON);
WIN32_STAND_IN_HANDLE(HBITMAP);
WIN32_STAND_IN_HANDLE(HFONT);
WIN32_STAND_IN_HANDLE(HBRUSH);
WIN32_STAND_IN_HANDLE(HGDIOBJ);
WIN32_STAND_IN_HANDLE(HIMAGELIST);
WIN32_STAND_IN_HANDLE(SC_HANDLE);
WIN32_STAND_IN_HANDLE(SERVICE_STATUS_HANDLE);
// The same type as HINSTANCE, so module and instance handles are interchangeable without a cast,
// as in Windows' headers.
typedef HINSTANCE HMODULE;
typedef HANDLE HGLOBAL;
typedef HANDLE HDEVNOTIFY;
typedef HICON HCURSOR;
typedef void *PSECURITY_DESCRIPTOR;

// 4 + 2 + 2 + 8 bytes leave no padding, so the 16 bytes can be compared or copied as one block.
struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID &REFIID;
typedef const GUID &REFCLSID;
typedef const GUID &REFGUID;

// The halves overlay QuadPart with the low one first, which fits a little-endian machine: a
// QuadPart of 0x100000002 reads as HighPart 1 and LowPart 2. HighPart carries the sign.
typedef union _LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    };
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;
// Differs from LARGE_INTEGER in its unsigned high half, so a value of 2^63 or more stays positive.
typedef union _ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    };
    ULONGLONG QuadPart;
} ULARGE_INTEGER;

// Two 32-bit halves need only 4-byte alignment, so a pointer to this must not be cast to a 64-bit
// integer pointer. Widen the high half before shifting it by 32 and adding the low one.
typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *LPFILETIME;
// Months count from 1 and days of the week from 0 for Sunday.
typedef struct _SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
} SYSTEMTIME, *LPSYSTEMTIME;
// Biases are minutes, with UTC = local time + bias, so a zone east of Greenwich has a negative
// Bias: one hour ahead is -60.
typedef struct _TIME_ZONE_INFORMATION {
    LONG Bias;
    WCHAR StandardName[32];
    SYSTEMTIME StandardDate;
    LONG StandardBias;
    WCHAR DaylightName[32];
    SYSTEMTIME DaylightDate;
    LONG DaylightBias;
} TIME_ZONE_INFORMATION;
// By Windows' convention right and bottom lie just outside the rectangle, so the width is right -
// left with nothing added.
typedef struct _RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT, *LPRECT;
typedef const RECT *LPCRECT;
typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT;
typedef struct tagSIZE {
    LONG cx;
    LONG cy;
} SIZE;
typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;
// Offset and OffsetHigh together form the 64-bit file position of a request and share their
// storage with Pointer. On Windows the record must stay alive and in place until its request has
// completed.
typedef struct _OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    union {
        struct {
            DWORD Offset;
            DWORD OffsetHigh;
        };
        PVOID Pointer;
    };
    HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;
typedef void(WINAPI *LPOVERLAPPED_COMPLETION_ROUTINE)(DWORD error, DWORD bytes, LPOVERLAPPED overlapped);
typedef DWORD(WINAPI *LPHANDLER_FUNCTION_EX)(DWORD control, DWORD event_type, LPVOID event_data,
                                             LPVOID context);
typedef BOOL(CALLBACK *MONITORENUMPROC)(HMONITOR monitor, HDC dc, LPRECT rect, LPARAM data);
// These pointer types name structs that are defined further down, so the tags must stay spelled as
// in those definitions; otherwise the pointer would refer to another, incomplete type.
typedef struct _CRITICAL_SECTION *LPCRITICAL_SECTION;
typedef struct _FILE_ID_DESCRIPTOR *LPFILE_ID_DESCRIPTOR;
typedef struct tagCHANGEFILTERSTRUCT *PCHANGEFILTERSTRUCT;
// Holds a single enumerator; a source that names another class needs it added here with Windows'
// value.
typedef enum _FILE_INFO_BY_HANDLE_CLASS { FileBasicInfo = 0 } FILE_INFO_BY_HANDLE_CLASS;
typedef enum _SC_STATUS_TYPE { SC_STATUS_PROCESS_INFO = 0 } SC_STATUS_TYPE;
// Stays incomplete in this header, so item lists can be handed on by pointer but neither measured
// nor copied by value.
typedef struct _ITEMIDLIST ITEMIDLIST;
typedef const ITEMIDLIST *PCIDLIST_ABSOLUTE;
typedef ITEMIDLIST *PIDLIST_ABSOLUTE;
typedef const ITEMIDLIST *PCUITEMID_CHILD;
typedef const ITEMIDLIST **PCUITEMID_CHILD_ARRAY;
struct IStream;
struct IUnknown;
typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG;
// Shell and device types the sources only pass by pointer.
typedef struct _DEV_BROADCAST_HANDLE DEV_BROADCAST_HANDLE;
typedef struct _DEV_BROADCAST_VOLUME DEV_BROADCAST_VOLUME;
// Both texts sit inside the record, and their 260 and 80 units include the closing NUL.
typedef struct _SHFILEINFOW {
    HICON hIcon;
    int iIcon;
    DWORD dwAttributes;
    WCHAR szDisplayName[260];
    WCHAR szTypeName[80];
} SHFILEINFOW;
#define SHGFI_SMALLICON 0x000000001
#define SHGFI_USEFILEATTRIBUTES 0x000000010
#define SHGFI_SYSICONINDEX 0x000004000
BOOL DestroyIcon(HICON icon);
BOOL PostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
typedef ITEMIDLIST *LPITEMIDLIST;
typedef const ITEMIDLIST *LPCITEMIDLIST;
WIN32_STAND_IN_HANDLE(HDROP);
#define CSIDL_APPDATA 0x1a
#define CSIDL_LOCAL_APPDATA 0x1c

// The change journal's records and journal data as the volume returns them (version 2 records).
typedef LONGLONG USN;
// Records have variable length: the next one starts RecordLength bytes on, not sizeof later. The
// fixed part ends at byte 60, so a name of 5 units takes bytes 60 to 69, and the 8-byte alignment
// of records makes RecordLength 72.
typedef struct {
    DWORD RecordLength;
    WORD MajorVersion;
    WORD MinorVersion;
    ULONGLONG FileReferenceNumber;
    ULONGLONG ParentFileReferenceNumber;
    USN Usn;
    LARGE_INTEGER TimeStamp;
    DWORD Reason;
    DWORD SourceInfo;
    DWORD SecurityId;
    DWORD FileAttributes;
    // Counted in bytes, not units, so a name of 5 units has 10 here. The name carries no NUL,
    // which makes this length its only end.
    WORD FileNameLength;
    WORD FileNameOffset;
    // Marks where the name starts; the units after the first lie beyond the declared array.
    // FileNameOffset, counted from the record's start, is the way to reach it.
    WCHAR FileName[1];
} USN_RECORD;
// FirstUsn and NextUsn bound what can still be read. Positions belong to one UsnJournalID, so a
// saved USN means nothing once the ID differs.
typedef struct {
    ULONGLONG UsnJournalID;
    USN FirstUsn;
    USN NextUsn;
    USN LowestValidUsn;
    USN MaxUsn;
    ULONGLONG MaximumSize;
    ULONGLONG AllocationDelta;
} USN_JOURNAL_DATA;
#define USN_DELETE_FLAG_DELETE 1
#define USN_DELETE_FLAG_NOTIFY 2
typedef struct {
    BYTE Identifier[16];
} FILE_ID_128;
typedef enum _FILE_ID_TYPE { FileIdType = 0, ObjectIdType = 1, ExtendedFileIdType = 2 } FILE_ID_TYPE;
// Type tells which member of the union holds the identifier. The union takes 16 bytes, the size of
// its largest members, so the record has 4 + 4 + 16 = 24 bytes, and that is what dwSize states.
typedef struct _FILE_ID_DESCRIPTOR {
    DWORD dwSize;
    FILE_ID_TYPE Type;
    union {
        LARGE_INTEGER FileId;
        GUID ObjectId;
        FILE_ID_128 ExtendedFileId;
    };
} FILE_ID_DESCRIPTOR;

// INT_PTR and LRESULT are both intptr_t, so this type and WNDPROC are one and the same here: the
// compiler will not notice a dialog procedure passed where a window procedure belongs, or the
// reverse.
typedef INT_PTR(CALLBACK *DLGPROC)(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
typedef LRESULT(CALLBACK *WNDPROC)(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// The size comes with its high half first, so the two fields cannot be read in place as one 64-bit
// number on a little-endian machine; widen nFileSizeHigh, shift it by 32 and add nFileSizeLow.
typedef struct _WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[260];
    WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW;

// Both arguments are cut to a byte first, so stray upper bits cannot reach the other half:
// MAKEWORD(0x34, 0x12) is 0x1234.
#define MAKEWORD(low, high) ((WORD)(((BYTE)(low)) | ((WORD)((BYTE)(high))) << 8))
#define LOWORD(l) ((WORD)((DWORD_PTR)(l)&0xffff))
// The cast to WORD drops what lies above bit 31, so a 64-bit WPARAM gives the same answer as a
// 32-bit one: 0x12345678 has the high word 0x1234 and the low word 0x5678.
#define HIWORD(l) ((WORD)((DWORD_PTR)(l) >> 16))
#define LOBYTE(w) ((BYTE)((DWORD_PTR)(w)&0xff))
#define HIBYTE(w) ((BYTE)(((DWORD_PTR)(w) >> 8) & 0xff))
// Tests the sign only, so S_FALSE counts as success. A caller that needs a filled result must
// check the result itself too.
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
// The literal is unsigned and positive; the cast to HRESULT turns it negative, which FAILED
// depends on.
#define E_NOTIMPL ((HRESULT)0x80004001)
#define E_FAIL ((HRESULT)0x80004005)
// Counts the closing NUL, so the longest text that fits has 259 units. The name buffers above use
// the same size.
#define MAX_PATH 260
#define INFINITE 0xFFFFFFFF
#define MAXIMUM_WAIT_OBJECTS 64
// The index of the signalled handle is added to this: with at most 64 handles the answers run from
// 0 to 63, well clear of WAIT_TIMEOUT.
#define WAIT_OBJECT_0 0
#define WAIT_TIMEOUT 258
// Has the same bits as INFINITE, but one is an answer and the other an argument, so they don't
// meet.
#define WAIT_FAILED 0xFFFFFFFF

// Errors.
#define NO_ERROR 0
#define ERROR_SUCCESS 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_INVALID_DATA 13
#define ERROR_OUTOFMEMORY 14
#define ERROR_SHARING_VIOLATION 32
#define ERROR_LOCK_VIOLATION 33
#define ERROR_HANDLE_EOF 38
#define ERROR_NOT_SUPPORTED 50
#define ERROR_INVALID_PARAMETER 87
#define ERROR_INVALID_FUNCTION 1
#define ERROR_CALL_NOT_IMPLEMENTED 120
#define ERROR_INSUFFICIENT_BUFFER 122
#define ERROR_ALREADY_EXISTS 183
#define ERROR_MORE_DATA 234
#define ERROR_NO_UNICODE_TRANSLATION 1113
#define ERROR_DISK_FULL 112
// Reported by an overlapped call that has started and not finished: the call returns FALSE, yet
// its buffer and its OVERLAPPED are still in use.
#define ERROR_IO_PENDING 997
#define ERROR_IO_INCOMPLETE 996
#define ERROR_JOURNAL_DELETE_IN_PROGRESS 1178
#define ERROR_JOURNAL_NOT_ACTIVE 1179
#define ERROR_JOURNAL_ENTRY_DELETED 1181

// Files.
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
// Also the valid low half of some large sizes, for example 0x1FFFFFFFF, so on Windows the answer
// needs GetLastError to tell a failure from a size.
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)
// With every bit set, a failure passes a test for FILE_ATTRIBUTE_DIRECTORY or another single
// attribute, so compare with this value before looking at bits.
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define INVALID_SET_FILE_POINTER ((DWORD)-1)
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
// The share modes are bits and combine: read, write and delete together make 7.
#define FILE_SHARE_READ 1
#define FILE_SHARE_WRITE 2
#define FILE_SHARE_DELETE 4
// The dispositions are alternatives, not bits; 1 | 2 would read as OPEN_EXISTING.
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
// The three origins have the same numbers as POSIX's SEEK_SET, SEEK_CUR and SEEK_END.
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000
// On Windows a directory can be opened with CreateFileW only when this flag is given.
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000
// Shares its value with GENERIC_WRITE. The two travel in different parameters of CreateFileW,
// flags and access, so swapping those arguments compiles and goes unnoticed.
#define FILE_FLAG_OVERLAPPED 0x40000000
// Attributes are bits: a hidden directory has 0x12. Test them with & rather than by equality.
#define FILE_ATTRIBUTE_READONLY 0x1
#define FILE_ATTRIBUTE_HIDDEN 0x2
#define FILE_ATTRIBUTE_SYSTEM 0x4
#define FILE_ATTRIBUTE_DIRECTORY 0x10
#define FILE_ATTRIBUTE_ARCHIVE 0x20
#define FILE_ATTRIBUTE_NORMAL 0x80
#define FILE_ATTRIBUTE_TEMPORARY 0x100
#define FILE_ATTRIBUTE_SPARSE_FILE 0x200
#define FILE_ATTRIBUTE_REPARSE_POINT 0x400
#define FILE_ATTRIBUTE_COMPRESSED 0x800
#define FILE_ATTRIBUTE_OFFLINE 0x1000
#define FILE_ATTRIBUTE_NOT_CONTENT_INDEXED 0x2000
#define FILE_ATTRIBUTE_ENCRYPTED 0x4000

// Code pages and conversion flags.
#define CP_ACP 0
#define CP_OEMCP 1
#define CP_UTF8 65001
#define MB_ERR_INVALID_CHARS 0x8
#define WC_ERR_INVALID_CHARS 0x80

// Errors live per thread, as on Windows.
DWORD GetLastError();
void SetLastError(DWORD error);

// The process heap over malloc.
HANDLE GetProcessHeap();
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T size);
// The block may move. As with realloc, a null answer leaves the old block allocated, so keep the
// old pointer until the result has been tested.
LPVOID HeapReAlloc(HANDLE heap, DWORD flags, LPVOID p, SIZE_T size);
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID p);
SIZE_T HeapSize(HANDLE heap, DWORD flags, LPCVOID p);
#define HEAP_ZERO_MEMORY 0x8

// Critical sections over a mutex (recursive, as Windows' are).
typedef struct _CRITICAL_SECTION {
    void *mutex;
} CRITICAL_SECTION;
void InitializeCriticalSection(LPCRITICAL_SECTION section);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spin_count);
void DeleteCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
// The lock is recursive, so it is released to other threads after as many leaves as enters.
void LeaveCriticalSection(LPCRITICAL_SECTION section);

// The interlocked calls over the compiler's atomics.
LONG InterlockedIncrement(LONG volatile *value);
// Answers the value after the change, so the thread that receives 0 is the one that dropped the
// last reference.
LONG InterlockedDecrement(LONG volatile *value);
LONG InterlockedExchange(LONG volatile *value, LONG exchange);
// Answers the value from before the addition: with 5 stored, adding 3 returns 5 and leaves 8.
LONG InterlockedExchangeAdd(LONG volatile *value, LONG add);
// The new value comes before the expected one, the reverse of many compare-and-swap calls. The
// exchange took place if the answer equals comparand.
LONG InterlockedCompareExchange(LONG volatile *value, LONG exchange, LONG comparand);
PVOID InterlockedCompareExchangePointer(PVOID volatile *value, PVOID exchange, PVOID comparand);
PVOID InterlockedExchangePointer(PVOID volatile *value, PVOID exchange);

// UTF-8 and UTF-16 only; any other code page is treated as UTF-8.
int MultiByteToWideChar(UINT code_page, DWORD flags, LPCCH text, int length, LPWSTR out, int room);
// By Windows' contract a room of 0 asks for the size needed, and a length of -1 means a
// NUL-terminated text whose NUL is counted in the answer.
int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWCH text, int length, LPSTR out, int room,
                        LPCCH default_char, LPBOOL used_default);
// No module has a file name in the fuzz build (0, as for a failure); a path's last part goes.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR out, DWORD room);
BOOL PathRemoveFileSpecW(LPWSTR path);
// Paths are already full on the fuzz machine: a copy.
DWORD GetFullPathNameW(LPCWSTR name, DWORD room, LPWSTR out, LPWSTR *file_part);

// Files over POSIX descriptors: enough to read and write the files a parser opens by name.
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD flags, HANDLE template_file);
// At the end of a file Windows answers TRUE with 0 bytes done, so a reading loop must stop on the
// count and not only on FALSE.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD done, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD done, LPOVERLAPPED overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distance_high, DWORD method);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER position, DWORD method);
// Answers the low 32 bits; a file of 4 GiB or more is measured correctly only with high passed as
// well.
DWORD GetFileSize(HANDLE file, LPDWORD high);
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size);
BOOL CloseHandle(HANDLE handle);
BOOL DeleteFileW(LPCWSTR name);

// The machine speaks US English.
LANGID GetSystemDefaultLangID();

// Milliseconds in 32 bits wrap after about 49.7 days. Unsigned subtraction still gives the time
// passed: from 0xFFFFFFFB to 5 is 10.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
#define MEM_COMMIT 0x1000
#define MEM_RESERVE 0x2000
#define MEM_RELEASE 0x8000
#define PAGE_READWRITE 0x04
LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect);
// On Windows MEM_RELEASE goes with a size of 0 and the address that VirtualAlloc returned, since
// it frees the whole reservation.
BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD type);
void Sleep(DWORD milliseconds);
DWORD GetCurrentThreadId();

// Calendar fields to 100 ns units since 1601 (UTC) and back; FALSE for fields that name no valid
// moment, as Windows answers.
BOOL SystemTimeToFileTime(const SYSTEMTIME *time, LPFILETIME out);
BOOL FileTimeToSystemTime(const FILETIME *time, LPSYSTEMTIME out);

// The fuzz machine's local time is UTC.
void GetSystemTimeAsFileTime(LPFILETIME out);
BOOL LocalFileTimeToFileTime(const FILETIME *local, LPFILETIME out);
BOOL FileTimeToLocalFileTime(const FILETIME *utc, LPFILETIME out);
BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION *zone, const SYSTEMTIME *utc,
                                     LPSYSTEMTIME out);

// Declared for the files that mention them beside the parsing the fuzz build runs; no target
// reaches them, so they have no body (a target that did would fail to link).
#define FSCTL_READ_USN_JOURNAL 0x000900bb
BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD done, BOOL wait);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Names that the compiled files mention beside the parsing (key bindings, colours, drive kinds,
// window styles), with Windows' values.
#define VK_BACK 0x08
#define VK_RETURN 0x0D
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_INSERT 0x2D
#define VK_DELETE 0x2E
// The keypad digits follow one another, so digit n is VK_NUMPAD0 + n: 5 is 0x65.
#define VK_NUMPAD0 0x60
#define VK_ADD 0x6B
// Function keys are consecutive too: Fn is VK_F1 + n - 1, which makes F5 0x74.
#define VK_F1 0x70
#define VK_F2 0x71
#define VK_F3 0x72
#define VK_F5 0x74
#define VK_F10 0x79
#define VK_F11 0x7A
#define VK_BROWSER_BACK 0xA6
#define VK_BROWSER_FORWARD 0xA7
#define VK_OEM_PLUS 0xBB
#define VK_OEM_MINUS 0xBD
#define VK_OEM_3 0xC0
// These are indexes for GetSysColor, not colours; passing one as a COLORREF compiles, since both
// are integers.
#define COLOR_WINDOW 5
#define COLOR_WINDOWTEXT 8
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14
#define COLOR_BTNFACE 15
#define COLOR_BTNTEXT 18
#define COLOR_HOTLIGHT 26
// Red takes the lowest byte, so the number reads as blue, green, red: RGB(0x12, 0x34, 0x56) is
// 0x563412. The byte casts keep a component above 255 from spilling into its neighbour.
#define RGB(r, g, b) ((COLORREF)(((BYTE)(r) | ((WORD)((BYTE)(g)) << 8)) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(rgb) ((BYTE)(rgb))
// The cast to WORD removes blue before the shift: 0x563412 becomes 0x3412 and then 0x34.
#define GetGValue(rgb) ((BYTE)(((WORD)(rgb)) >> 8))
#define GetBValue(rgb) ((BYTE)((rgb) >> 16))
#define DRIVE_REMOVABLE 2
#define DRIVE_FIXED 3
#define DRIVE_RAMDISK 6
#define SEM_FAILCRITICALERRORS 0x0001
#define DBT_DEVTYP_HANDLE 6
#define DEVICE_NOTIFY_WINDOW_HANDLE 0
#define ERROR_NOTIFY_ENUM_DIR 1022
#define FILE_LIST_DIRECTORY 1
typedef struct _BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
} BY_HANDLE_FILE_INFORMATION;
// Starts with the same three fields as DEV_BROADCAST_HDR, so a header pointer may be cast to this
// once dbch_devicetype says DBT_DEVTYP_HANDLE. dbch_data is the start of a tail of variable
// length.
struct _DEV_BROADCAST_HANDLE {
    DWORD dbch_size;
    DWORD dbch_devicetype;
    DWORD dbch_reserved;
    HANDLE dbch_handle;
    HDEVNOTIFY dbch_hdevnotify;
    GUID dbch_eventguid;
    LONG dbch_nameoffset;
    BYTE dbch_data[1];
};
typedef void(CALLBACK *TIMERPROC)(HWND window, UINT message, UINT_PTR id, DWORD time);

// Calls those files make that no target runs: they fail with ERROR_CALL_NOT_IMPLEMENTED (the
// local time is UTC, the colours a light theme's).
UINT SetErrorMode(UINT mode);
BOOL FindClose(HANDLE find);
BOOL FindCloseChangeNotification(HANDLE change);
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc);
BOOL KillTimer(HWND window, UINT_PTR id);
void GetLocalTime(LPSYSTEMTIME out);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL all, DWORD timeout);
DWORD WaitForSingleObject(HANDLE handle, DWORD timeout);
struct _DEV_BROADCAST_VOLUME {
    DWORD dbcv_size;
    DWORD dbcv_devicetype;
    DWORD dbcv_reserved;
    // One bit per drive letter from A at bit 0: 0xC stands for C and D.
    DWORD dbcv_unitmask;
    WORD dbcv_flags;
};
DWORD GetSysColor(int element);
BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION *info);
// Case-blind comparison of UTF-16 texts (ASCII letters only, enough for the names compared).
int _wcsicmp(const WCHAR *a, const WCHAR *b);
#define FILE_ATTRIBUTE_DEVICE 0x40
#define FSCTL_READ_FILE_USN_DATA 0x000900eb
#define CAL_GREGORIAN 1
#define CAL_ITWODIGITYEARMAX 0x00000030
// Combined with the calendar type, it asks for the answer as a number through value instead of as
// text in out.
#define CAL_RETURN_NUMBER 0x20000000
#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_IDATE 0x00000021
#define LOCALE_IFIRSTDAYOFWEEK 0x0000100C
void CoTaskMemFree(LPVOID p);
typedef DWORD CALTYPE;
typedef DWORD CALID;
typedef DWORD LCTYPE;
// The fuzz machine's locale is US English: month first, weeks from Sunday, two-digit years up to 2049.
int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR out, int room);
int GetCalendarInfoW(LCID locale, CALID calendar, CALTYPE type, LPWSTR out, int room, LPDWORD value);
// cbData counts bytes, not characters. On Windows lpData is valid for the receiver only while it
// handles the message, so what must last has to be copied.
typedef struct tagCOPYDATASTRUCT {
    ULONG_PTR dwData;
    DWORD cbData;
    PVOID lpData;
} COPYDATASTRUCT;
typedef struct _DEV_BROADCAST_HDR DEV_BROADCAST_HDR;
typedef struct _NOTIFYICONDATAW NOTIFYICONDATAW;
#define WM_COPYDATA 0x004A
#define WM_USER 0x0400
#define SW_SHOWNORMAL 1
#define SMTO_BLOCK 0x0001
#define SMTO_ABORTIFHUNG 0x0002
#define SYNCHRONIZE 0x00100000
BOOL IsWindow(HWND window);
DWORD GetWindowThreadProcessId(HWND window, LPDWORD process_id);
LRESULT SendMessageTimeoutW(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT flags, UINT timeout,
                            PDWORD_PTR result);

// The volume service's pipe server: its dispatch is fuzzed over a socket pair, so the pipe,
// service manager and device calls only fail (ERROR_CALL_NOT_IMPLEMENTED).
#define SERVICE_WIN32 0x00000030
#define SERVICE_STOPPED 0x00000001
#define SERVICE_STOP_PENDING 0x00000003
#define SERVICE_RUNNING 0x00000004
#define SERVICE_ACCEPT_STOP 0x00000001
#define SERVICE_CONTROL_STOP 0x00000001
#define SERVICE_CONTROL_DEVICEEVENT 0x0000000B
#define SDDL_REVISION_1 1
#define PIPE_ACCESS_DUPLEX 0x00000003
// The three zero values below name defaults: combining them with | changes nothing, and testing
// for one with & is false at all times.
#define PIPE_TYPE_BYTE 0x00000000
#define PIPE_READMODE_BYTE 0x00000000
#define PIPE_WAIT 0x00000000
#define PIPE_UNLIMITED_INSTANCES 255
#define ERROR_NO_MORE_ITEMS 259L
// ConnectNamedPipe fails with this when the client came between the pipe's creation and the call;
// the connection is established nevertheless.
#define ERROR_PIPE_CONNECTED 535L
#define ERROR_PIPE_LISTENING 536L
#define ERROR_FAILED_SERVICE_CONTROLLER_CONNECT 1063L
#define ERROR_NOT_ENOUGH_QUOTA 1816L
#define DEVICE_NOTIFY_SERVICE_HANDLE 0x00000001
#define DBT_DEVICEQUERYREMOVE 0x8001
#define DBT_DEVICEQUERYREMOVEFAILED 0x8002
#define DBT_DEVICEREMOVEPENDING 0x8003
#define DBT_DEVICEREMOVECOMPLETE 0x8004
#define DBT_CUSTOMEVENT 0x8006
// The common start of the device records. dbch_devicetype has to be checked before the pointer is
// cast to a longer one.
struct _DEV_BROADCAST_HDR {
    DWORD dbch_size;
    DWORD dbch_devicetype;
    DWORD dbch_reserved;
};
typedef struct _SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
} SERVICE_STATUS, *LPSERVICE_STATUS;
typedef void(WINAPI *LPSERVICE_MAIN_FUNCTIONW)(DWORD argc, LPWSTR *argv);
// On Windows the table ends with an entry whose two fields are null, so the dispatcher needs no
// count.
typedef struct _SERVICE_TABLE_ENTRYW {
    LPWSTR lpServiceName;
    LPSERVICE_MAIN_FUNCTIONW lpServiceProc;
} SERVICE_TABLE_ENTRYW;
BOOL WINAPI SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status);
HANDLE LocalFree(HANDLE memory);
BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped);
HANDLE CreateNamedPipeW(LPCWSTR name, DWORD open_mode, DWORD pipe_mode, DWORD max_instances, DWORD out_size,
                        DWORD in_size, DWORD timeout, LPSECURITY_ATTRIBUTES security);
BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW *table);
// The answer excludes the NUL when the value fits and includes it when it does not: a value of 5
// characters returns 5 with room for 6, but 6 with room for 5.
DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR out, DWORD room);
