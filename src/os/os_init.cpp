// winsock2 must come before windows.h, which os_init.h brings in.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "os/os_init.h"

#include <imm.h>
#include <shlobj.h>

#include <climits>
#include <cstring>

#include "base/debug.h"
#include "base/mem.h"
#include "base/wchar_buf.h"
#include "os/os_init_internal.h"
#include "os/os_monitor.h"
#include "os/os_thread_internal.h"
#include "os/os_volume_image.h"
#include "os/os_window.h"
#include "os/pidl.h"

// Start-up detects the system (Windows version, Wine, processor count, screen DPI), then loads a
// fixed set of system libraries and resolves the optional entry points in them that may be absent.
// One macro table drives this: it expands once into the global function pointers, each starting as
// its fallback, and once into rows that os_init walks to overwrite the pointers it can resolve.
// Callers therefore go straight through the pointers, checking for null only where the row's
// fallback is none. os_shutdown stops the thread pool before it releases the libraries. The last
// part emulates a few entries with older calls, matching their result conventions.
int32_t os_version_major;
int32_t os_version_minor;
uint8_t os_is_nt;
uint32_t os_processor_count;
uint8_t os_is_wine;
// 96 is the 100 % scale and stays in force when os_init gets no screen DC; a 150 % display gives
// 144.
int32_t os_dpi_x = 96;
int32_t os_dpi_y = 96;
HINSTANCE os_instance;
// os_init sets neither this handle nor the two below. A handle stored in one of them is owned
// here, because os_shutdown frees it.
HMODULE os_query_library;
HMODULE os_hhctrl_library;
HMODULE os_winmm_library;

// Indexed by os_library, the same index as the name list below, so the enum and that list must
// keep the same order. A slot is null when its library did not load.
HMODULE _os_libraries[(int)os_library::count];

namespace {

// Loaded in this order by os_init and released in it by os_shutdown.
constexpr const wchar_t *_os_library_names[(int)os_library::count] = {
    L"kernel32.dll", L"user32.dll", L"shell32.dll", L"shlwapi.dll",
    L"uxtheme.dll",  L"ws2_32.dll", L"gdi32.dll",   L"advapi32.dll",
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Fallbacks of the optional entries. Each is a constant of the entry's own type, so the pointer
// and the table row below are both initialised from it.

template <typename F> struct _os_fallback_procs;

template <typename R, typename... A> struct _os_fallback_procs<R(WINAPI *)(A...)> {
    static R WINAPI not_implemented(A...)
    {
        // Sets the last error so that a caller which sees the zero result and asks GetLastError
        // gets a real reason instead of a stale code.
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return R();
    }
    // For the Find-style entries, whose failure value is INVALID_HANDLE_VALUE and not null; a zero
    // here would pass a caller's failure test.
    static R WINAPI invalid_handle(A...) { return (R)INVALID_HANDLE_VALUE; }
    // Also the no-op of an entry without a result.
    static R WINAPI zero(A...) { return R(); }
    // For entries that return an HRESULT, where a zero would read as S_OK.
    static R WINAPI not_implemented_result(A...) { return E_NOTIMPL; }
};

// The table macros paste the fallback column onto _os_fallback_, so each word used in that column
// needs a variable template of that name here.
template <typename F> constexpr F _os_fallback_not_implemented = &_os_fallback_procs<F>::not_implemented;
template <typename F> constexpr F _os_fallback_invalid_handle = &_os_fallback_procs<F>::invalid_handle;
template <typename F> constexpr F _os_fallback_zero = &_os_fallback_procs<F>::zero;
template <typename F> constexpr F _os_fallback_no_op = &_os_fallback_procs<F>::zero;
template <typename F>
constexpr F _os_fallback_not_implemented_result = &_os_fallback_procs<F>::not_implemented_result;
// The entry stays null when it cannot be resolved, so callers must test the pointer before calling
// it.
template <typename F> constexpr F _os_fallback_none = nullptr;
// For this template and the three below, F must be exactly the emulation's own pointer type; a
// table row with another signature does not compile.
template <typename F> constexpr F _os_fallback_get_long_path_name = &_os_get_long_path_name_fallback;
template <typename F> constexpr F _os_fallback_sh_bind_to_parent = &_os_sh_bind_to_parent_fallback;
template <typename F> constexpr F _os_fallback_getaddrinfo = &_os_getaddrinfo_fallback;
template <typename F> constexpr F _os_fallback_freeaddrinfo = &_os_freeaddrinfo_fallback;

// Every optional entry once: library, pointer, exported name (null: ordinal only), ordinal (0: by
// name only; with a name, tried when the name is missing), fallback.
#define OS_DYNAMIC_IMPORTS(E)                                                                                \
    E(kernel32, os_FindFirstVolumeW, "FindFirstVolumeW", 0, invalid_handle)                                  \
    E(kernel32, os_FindNextVolumeW, "FindNextVolumeW", 0, zero)                                              \
    E(kernel32, os_FindVolumeClose, "FindVolumeClose", 0, zero)                                              \
    E(kernel32, os_GetVolumeNameForVolumeMountPointW, "GetVolumeNameForVolumeMountPointW", 0, zero)          \
    E(kernel32, os_FindFirstVolumeMountPointW, "FindFirstVolumeMountPointW", 0, invalid_handle)              \
    E(kernel32, os_FindNextVolumeMountPointW, "FindNextVolumeMountPointW", 0, zero)                          \
    E(kernel32, os_FindVolumeMountPointClose, "FindVolumeMountPointClose", 0, zero)                          \
    E(kernel32, os_GetLongPathNameW, "GetLongPathNameW", 0, get_long_path_name)                              \
    E(kernel32, os_GetVolumePathNamesForVolumeNameW, "GetVolumePathNamesForVolumeNameW", 0, not_implemented) \
    E(kernel32, os_CancelIo, "CancelIo", 0, none)                                                            \
    E(kernel32, os_GetUserDefaultUILanguage, "GetUserDefaultUILanguage", 0, none)                            \
    E(kernel32, os_OpenThread, "OpenThread", 0, none)                                                        \
    E(kernel32, os_OpenFileById, "OpenFileById", 0, none)                                                    \
    E(kernel32, os_GetFileInformationByHandleEx, "GetFileInformationByHandleEx", 0, none)                    \
    E(kernel32, os_TzSpecificLocalTimeToSystemTime, "TzSpecificLocalTimeToSystemTime", 0, none)              \
    E(kernel32, os_ReadDirectoryChangesW, "ReadDirectoryChangesW", 0, none)                                  \
    E(user32, os_AllowSetForegroundWindow, "AllowSetForegroundWindow", 0, zero)                              \
    E(user32, os_MonitorFromWindow, "MonitorFromWindow", 0, zero)                                            \
    E(user32, os_EnumDisplayMonitors, "EnumDisplayMonitors", 0, zero)                                        \
    E(user32, os_MonitorFromRect, "MonitorFromRect", 0, zero)                                                \
    E(user32, os_RegisterDeviceNotificationW, "RegisterDeviceNotificationW", 0, zero)                        \
    E(user32, os_UnregisterDeviceNotification, "UnregisterDeviceNotification", 0, zero)                      \
    E(user32, os_NotifyWinEvent, "NotifyWinEvent", 0, no_op)                                                 \
    E(user32, os_ChangeWindowMessageFilterEx, "ChangeWindowMessageFilterEx", 0, none)                        \
    E(user32, os_SetLayeredWindowAttributes, "SetLayeredWindowAttributes", 0, none)                          \
    E(shell32, os_SHMultiFileProperties, "SHMultiFileProperties", 0, not_implemented_result)                 \
    E(shell32, os_sh_bind_to_parent, "SHBindToParent", 0, sh_bind_to_parent)                                 \
    E(shell32, os_CDefFolderMenu_Create2, nullptr, 701, none)                                                \
    E(shell32, os_IsUserAnAdmin, "IsUserAnAdmin", 0, none)                                                   \
    E(shell32, os_SHGetImageList, nullptr, 727, none)                                                        \
    E(shell32, os_SHGetSettings, "SHGetSettings", 0, none)                                                   \
    E(shell32, os_SHCreateItemFromIDList, "SHCreateItemFromIDList", 0, none)                                 \
    E(shell32, os_SHAddToRecentDocs, "SHAddToRecentDocs", 0, none)                                           \
    E(shell32, os_SHOpenFolderAndSelectItems, "SHOpenFolderAndSelectItems", 0, none)                         \
    E(shlwapi, os_AssocCreate, "AssocCreate", 500, none)                                                     \
    E(uxtheme, os_EnableThemeDialogTexture, "EnableThemeDialogTexture", 0, not_implemented_result)           \
    E(uxtheme, os_OpenThemeData, "OpenThemeData", 0, zero)                                                   \
    E(uxtheme, os_CloseThemeData, "CloseThemeData", 0, not_implemented_result)                               \
    E(uxtheme, os_IsThemePartDefined, "IsThemePartDefined", 0, zero)                                         \
    E(uxtheme, os_DrawThemeBackgroundEx, "DrawThemeBackgroundEx", 0, not_implemented_result)                 \
    E(uxtheme, os_IsThemeBackgroundPartiallyTransparent, "IsThemeBackgroundPartiallyTransparent", 0, zero)   \
    E(uxtheme, os_IsAppThemed, "IsAppThemed", 0, zero)                                                       \
    E(uxtheme, os_IsThemeActive, "IsThemeActive", 0, zero)                                                   \
    E(ws2_32, os_getaddrinfo, "getaddrinfo", 0, getaddrinfo)                                                 \
    E(ws2_32, os_freeaddrinfo, "freeaddrinfo", 0, freeaddrinfo)                                              \
    E(gdi32, os_SetLayout, "SetLayout", 0, zero)                                                             \
    E(gdi32, os_GetLayout, "GetLayout", 0, zero)                                                             \
    E(advapi32, os_QueryServiceStatusEx, "QueryServiceStatusEx", 0, not_implemented)                         \
    E(advapi32, os_RegisterServiceCtrlHandlerExW, "RegisterServiceCtrlHandlerExW", 0, not_implemented)       \
    E(advapi32, os_ConvertStringSecurityDescriptorToSecurityDescriptorW,                                     \
      "ConvertStringSecurityDescriptorToSecurityDescriptorW", 0, not_implemented)                            \
    E(advapi32, os_RegDeleteKeyExW, "RegDeleteKeyExW", 0, none)

// The pointers start as their fallbacks, so an entry works (or is null) before os_init runs.
#define OS_DEFINE_ENTRY(library, slot, name, ordinal, fallback)                                              \
    decltype(slot) slot = _os_fallback_##fallback<decltype(slot)>;
// Defines every pointer. The initialisers are constants, so the values are in place before any
// static constructor runs: os_GetLayout starts as the function returning zero, os_CancelIo as
// null.
OS_DYNAMIC_IMPORTS(OS_DEFINE_ENTRY)
#undef OS_DEFINE_ENTRY

#define OS_TABLE_ROW(library, slot, name, ordinal, fallback)                                                 \
    {os_library::library, name, ordinal, &slot, &_os_fallback_##fallback<decltype(slot)>},
constexpr _os_optional_entry _os_dynamic_imports[] = {OS_DYNAMIC_IMPORTS(OS_TABLE_ROW)};
#undef OS_TABLE_ROW
constexpr int _os_dynamic_import_count = sizeof _os_dynamic_imports / sizeof _os_dynamic_imports[0];

// Finds a row by the address of the pointer variable, not by the function it currently holds, so
// the answer is the same before and after os_init. Null for a pointer that is not in the table.
const _os_optional_entry *_os_dynamic_import_find(const void *slot)
{
    for (const _os_optional_entry &row : _os_dynamic_imports)
        if (row.slot == slot) return &row;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Start-up and shutdown

void os_init()
{
    _os_thread_pool_init();

    OSVERSIONINFOA version = {};
    // GetVersionExA rejects a structure whose size is not filled in. The structure is zeroed
    // first, so a failed call leaves version 0.0 and os_is_nt at 0.
    version.dwOSVersionInfoSize = sizeof version;
    GetVersionExA(&version);
    os_version_major = (int8_t)version.dwMajorVersion;
    os_version_minor = (int8_t)version.dwMinorVersion;
    os_is_nt = version.dwPlatformId == VER_PLATFORM_WIN32_NT;

    SYSTEM_INFO info;
    // Counts the processors of the current processor group only, which is at most 64.
    GetSystemInfo(&info);
    os_processor_count = info.dwNumberOfProcessors;

    // ntdll is already mapped into every process, so the handle is borrowed without a reference
    // and must not be freed. Wine's ntdll exports this extra name, and Windows' does not.
    if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll"))
        os_is_wine = GetProcAddress(ntdll, "wine_get_version") != nullptr;

    if (HDC dc = GetDC(nullptr)) {
        os_dpi_x = GetDeviceCaps(dc, LOGPIXELSX);
        os_dpi_y = GetDeviceCaps(dc, LOGPIXELSY);
        ReleaseDC(nullptr, dc);
    }

    // A missing library or entry is no error: the fallback (or null) decides what callers get.
    for (int library = 0; library < (int)os_library::count; library++) {
        // Each successful load takes a reference, kept in _os_libraries until os_shutdown gives it
        // back.
        HMODULE module = LoadLibraryW(_os_library_names[library]);
        _os_libraries[library] = module;
        if (!module) continue;
        // The whole table is scanned once per library, so rows need not be grouped by library.
        for (const _os_optional_entry &row : _os_dynamic_imports) {
            if ((int)row.library != library) continue;
            // The name is tried first and the ordinal only when that fails: AssocCreate falls back
            // to ordinal 500, while os_SHGetImageList has no name and goes straight to 727.
            FARPROC proc = row.name ? GetProcAddress(module, row.name) : nullptr;
            if (!proc && row.ordinal) proc = GetProcAddress(module, MAKEINTRESOURCEA(row.ordinal));
            // The slot is an untyped pointer to a function pointer whose type differs from row to
            // row, so the address is copied as bytes. When nothing was found the slot is left
            // alone and keeps its fallback.
            if (proc) std::memcpy(row.slot, &proc, sizeof proc);
        }
        // Done inside the loop because the module handle is at hand here, after user32's own rows
        // were resolved; it is skipped when user32 did not load.
        if (library == (int)os_library::user32) os_monitor_bind(module);
    }

    // Volume images for tests only (os_volume_image.h); unset, nothing changes.
    wchar_t table[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"CORVENLAKE_VOLUME_IMAGES", table, MAX_PATH);
    // 0 means unset or empty. When the buffer is too small the call returns the size it needs,
    // which is at least MAX_PATH, and the value is ignored.
    if (n && n < MAX_PATH) {
        // One UTF-16 unit becomes at most three bytes of UTF-8, so three times the wide buffer
        // holds any value, terminator included.
        char path[3 * MAX_PATH];
        wchar_to_utf8(path, table);
        os_volume_image_load_table(path);
    }
}

void os_shutdown()
{
    // The pool goes first, while the addresses in the entry pointers still lead into loaded
    // libraries.
    _os_thread_pool_kill();

    // The entry pointers are not put back to their fallbacks, so no optional entry may be called
    // from here on. Clearing each handle keeps a second call from releasing it twice.
    for (HMODULE &module : _os_libraries) {
        if (module) FreeLibrary(module);
        module = nullptr;
    }
    if (os_query_library) FreeLibrary(os_query_library);
    os_query_library = nullptr;
    if (os_hhctrl_library) FreeLibrary(os_hhctrl_library);
    os_hhctrl_library = nullptr;
    if (os_winmm_library) FreeLibrary(os_winmm_library);
    os_winmm_library = nullptr;

    os_ui_shutdown();
}

bool os_is_user_an_admin()
{
    // Before version 6 the answer is true without asking the system. From 6 on, an unresolved
    // entry counts as not being an administrator.
    if (os_version_major < 6) return true;
    return os_IsUserAnAdmin && os_IsUserAnAdmin();
}

// bzip2 built without stdio reports a broken invariant of its own here; it ends the process.
extern "C" void bz_internal_error(int code)
{
    DEBUG_FATAL_ERROR("bzip2 fatal error %d", code);
}

// ---------------------------------------------------------------------------------------------
// Emulations of missing entries

DWORD WINAPI _os_get_long_path_name_fallback(LPCWSTR short_path, LPWSTR long_path, DWORD length)
{
    // A path that does not exist ends here with 0, as the real entry does, and leaves the last
    // error set by this call.
    if (GetFileAttributesW(short_path) == INVALID_FILE_ATTRIBUTES) return 0;
    wchar_t path[MAX_PATH];
    // The desktop folder parses only full paths, so a relative one is completed first. A return of
    // MAX_PATH or more is the size needed, not a length, and the buffer then holds no usable path.
    DWORD n = GetFullPathNameW(short_path, MAX_PATH, path, nullptr);
    if (n == 0 || n >= MAX_PATH) return 0;
    IShellFolder *desktop;
    if (FAILED(SHGetDesktopFolder(&desktop))) return 0;
    // The shell's parsed form turned back into a path names every component in its long form.
    DWORD result = 0;
    PIDLIST_RELATIVE list = nullptr;
    if (SUCCEEDED(desktop->ParseDisplayName(nullptr, nullptr, path, nullptr, &list, nullptr))) {
        // Writes over the local buffer, which the parse no longer needs. The caller's short_path
        // is not read after this stage, so it may be the same buffer as long_path.
        if (SHGetPathFromIDListW((PCIDLIST_ABSOLUTE)list, path)) {
            DWORD len = (DWORD)wcslen(path);
            // Follows the real entry's convention: the length without the terminator on success,
            // the size with it when the buffer is too small. For a 10-character result, length 11
            // copies and returns 10, while length 10 copies nothing and returns 11. A null
            // long_path with length 0 is thus a way to ask for the size.
            if (len + 1 <= length) {
                std::memcpy(long_path, path, (len + 1) * sizeof(wchar_t));
                result = len;
            } else {
                result = len + 1;
            }
        }
        // The item list was allocated by the shell with the COM task allocator, so mem_free would
        // be the wrong release.
        CoTaskMemFree(list);
    }
    desktop->Release();
    return result;
}

HRESULT WINAPI _os_sh_bind_to_parent_fallback(PCIDLIST_ABSOLUTE list, REFIID iid, void **out,
                                              PCUITEMID_CHILD *last)
{
    // last may be null, but list and out may not. Once past this check, *out is null on every
    // failure path.
    if (!list || !out) return E_POINTER;
    *out = nullptr;
    // An empty list denotes the desktop, which has no parent to bind to.
    uint32_t count = pidl_get_count(list);
    if (!count) return E_POINTER;
    IShellFolder *desktop;
    HRESULT hr = SHGetDesktopFolder(&desktop);
    if (FAILED(hr)) return hr;
    // Points into the caller's list and is not a copy, so what is handed out through last is valid
    // only as long as that list and must not be freed on its own.
    PCUITEMID_CHILD last_item = pidl_get_item(list, count - 1);
    if (count == 1) {
        // The parent of a top-level item is the desktop itself.
        hr = desktop->QueryInterface(iid, out);
    } else {
        // The byte distance from the start of the list to its last item is the size of the
        // parent's part: with items of 20 and 30 bytes the last one starts at 20, so 20 bytes are
        // taken.
        ITEMIDLIST *parent_list = pidl_clone(list, (int32_t)((const BYTE *)last_item - (const BYTE *)list));
        IShellFolder *parent;
        hr = desktop->BindToObject(parent_list, nullptr, IID_IShellFolder, (void **)&parent);
        mem_free(parent_list);
        if (SUCCEEDED(hr)) {
            // The folder is bound as IShellFolder first and then asked for the caller's interface.
            // That takes its own reference, so both the parent and the desktop can be released
            // here.
            hr = parent->QueryInterface(iid, out);
            parent->Release();
        }
    }
    desktop->Release();
    if (SUCCEEDED(hr) && last) *last = last_item;
    return hr;
}

// Yields a single IPv4 TCP stream address whatever the hints say; that parameter is unnamed
// because it is not read. The result must go to _os_freeaddrinfo_fallback, since both blocks come
// from mem_alloc.
INT WINAPI _os_getaddrinfo_fallback(PCSTR host, PCSTR service, const addrinfo *, addrinfo **result)
{
    // A missing service is port 0 (a listening socket that lets the system pick).
    uint32_t port = 0;
    // Reads leading digits only: "8080" gives 8080, and a service name such as "http" gives 0.
    if (service)
        for (const char *p = service; char_is_digit((uint8_t)*p); p++)
            port = port * 10 + (uint32_t)(*p - '0');

    // inet_addr also accepts short forms such as "10.1", so the dots are counted to keep those
    // from being taken as numeric addresses.
    int dots = 0;
    if (host)
        for (const char *p = host; *p; p++) dots += *p == '.';
    int flags = AI_NUMERICHOST;
    uint32_t address = INADDR_NONE;
    if (!host)
        address = htonl(INADDR_ANY);
    else if (dots == 3)
        address = inet_addr(host);
    // Only a full dotted quad is read as a number; anything else goes through the name lookup.
    if (host && (dots != 3 || address == INADDR_NONE)) {
        hostent *entry = gethostbyname(host);
        // The four bytes copied below rely on these checks: an IPv4 entry, with 4-byte addresses
        // and at least one of them.
        if (!entry || entry->h_addrtype != AF_INET || entry->h_length != 4 || !entry->h_addr_list[0])
            return WSAHOST_NOT_FOUND;
        // The entry belongs to Winsock and is reused by later calls, so the address is copied out
        // at once. Only the first address of a host is used.
        std::memcpy(&address, entry->h_addr_list[0], 4);
        // The flag reports a numeric host, which no longer holds after a name lookup.
        flags = 0;
    }

    sockaddr_in *addr = (sockaddr_in *)mem_alloc(sizeof(sockaddr_in));
    std::memset(addr, 0, sizeof *addr);
    addr->sin_family = AF_INET;
    addr->sin_port = htons((u_short)port);
    // Already in network byte order from each of the three sources (htonl, inet_addr, the host
    // entry), so unlike the port it is not swapped.
    addr->sin_addr.s_addr = address;

    addrinfo *node = (addrinfo *)mem_alloc(sizeof(addrinfo));
    // Zeroing also sets ai_next and ai_canonname to null, so a caller that walks the chain stops
    // after this node.
    std::memset(node, 0, sizeof *node);
    node->ai_flags = flags;
    node->ai_family = AF_INET;
    node->ai_socktype = SOCK_STREAM;
    node->ai_protocol = IPPROTO_TCP;
    node->ai_addrlen = sizeof(sockaddr_in);
    node->ai_addr = (sockaddr *)addr;
    *result = node;
    return 0;
}

// Only for nodes built by the emulation above: a node from the system's getaddrinfo was not
// allocated with mem_alloc.
void WINAPI _os_freeaddrinfo_fallback(addrinfo *info)
{
    // The emulation never builds a chain, so there is one node to free.
    if (!info) return;
    // The address is a block of its own and is reached through the node, so it has to be freed
    // first.
    mem_free(info->ai_addr);
    mem_free(info);
}

// imm32 is always linked; the pointer lets a test stand in for an input method.
UINT(WINAPI *os_ImmGetVirtualKey)(HWND window) = ImmGetVirtualKey;
