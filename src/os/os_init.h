// Platform start-up: the facts about the machine, the optional system entry points and a few
// small helpers every subsystem shares.
#pragma once

#include <windows.h>
#include <shtypes.h>

#include <cstdint>

// First call into the platform layer (right after the debug-log lock exists): pool lock, system
// facts, optional entry points.
void os_init();
// Last call: ends the idle pooled threads and releases the libraries. Every pooled thread that
// runs a job must have been joined before.
void os_shutdown();

// ---------------------------------------------------------------------------------------------
// System facts, written by os_init and read without locks afterwards.

extern int32_t os_version_major;
extern int32_t os_version_minor;
extern uint8_t os_is_nt;
extern uint32_t os_processor_count;
// Wine runs the program (its ntdll exports wine_get_version): what Wine's directory watches keep
// of folders below a closed watch differs from Windows, and the folder monitors make up for it.
extern uint8_t os_is_wine;
// Screen DPI; 96 until os_init. Start-up rescales both once by the `dpi` setting.
extern int32_t os_dpi_x;
extern int32_t os_dpi_y;
// Stored by start-up before the first window is created.
extern HINSTANCE os_instance;

// query.dll (LoadIFilter), hhctrl.ocx (HtmlHelpW) and winmm.dll (mciSendStringW) are loaded on
// first use by their wrappers, which store the handles here; os_shutdown frees them with the rest.
extern HMODULE os_query_library;
extern HMODULE os_hhctrl_library;
extern HMODULE os_winmm_library;

// On Windows 6 and later the IsUserAnAdmin entry's answer (false without the entry); older systems
// have no split token and always answer true.
bool os_is_user_an_admin();

// ---------------------------------------------------------------------------------------------
// Shared helpers

// The smallest power of two not below n, at least 1; INT_MAX above 2^30.
int32_t os_next_power_of_two(int32_t n);
// Byte-wise equality, 8 bytes at a time.
bool os_mem_equal(const void *a, const void *b, uint64_t count);
// Reverses an array of pointers in place.
void os_reverse_pointers(void **items, int32_t count);

// bzip2's allocation hooks: bzalloc is os_bz_alloc (may fail: bzip2 then reports BZ_MEM_ERROR),
// bzfree is mem_free_callback (base/mem.h). bzip2 built without stdio calls bz_internal_error on
// a broken invariant of its own; that ends the process through the fatal path.
extern "C" void *os_bz_alloc(void *opaque, int count, int size);
extern "C" void bz_internal_error(int code);

// ---------------------------------------------------------------------------------------------
// Optional entry points
//
// Functions that not every supported Windows offers. Each pointer starts as its fallback and os_init
// replaces it with the system's function when the library has it. Call them only through these
// pointers, never by static import.
//
// With a fallback (call without testing):

struct _DTBGOPTS;
struct IDataObject;
struct addrinfo;

// kernel32
extern HANDLE(WINAPI *os_FindFirstVolumeW)(LPWSTR volume_name, DWORD length);  // INVALID_HANDLE_VALUE
extern BOOL(WINAPI *os_FindNextVolumeW)(HANDLE find, LPWSTR volume_name, DWORD length);  // FALSE
extern BOOL(WINAPI *os_FindVolumeClose)(HANDLE find);                                    // FALSE
extern BOOL(WINAPI *os_GetVolumeNameForVolumeMountPointW)(LPCWSTR mount_point, LPWSTR volume_name,
                                                          DWORD length);  // FALSE
extern HANDLE(WINAPI *os_FindFirstVolumeMountPointW)(LPCWSTR root, LPWSTR mount_point,
                                                     DWORD length);  // INVALID_HANDLE_VALUE
extern BOOL(WINAPI *os_FindNextVolumeMountPointW)(HANDLE find, LPWSTR mount_point, DWORD length);  // FALSE
extern BOOL(WINAPI *os_FindVolumeMountPointClose)(HANDLE find);                                    // FALSE
// Emulated through the shell's desktop folder.
extern DWORD(WINAPI *os_GetLongPathNameW)(LPCWSTR short_path, LPWSTR long_path, DWORD length);
// Fails with ERROR_CALL_NOT_IMPLEMENTED.
extern BOOL(WINAPI *os_GetVolumePathNamesForVolumeNameW)(LPCWSTR volume_name, LPWCH names, DWORD length,
                                                         PDWORD needed);
// user32
extern BOOL(WINAPI *os_AllowSetForegroundWindow)(DWORD process_id);       // FALSE
extern HMONITOR(WINAPI *os_MonitorFromWindow)(HWND window, DWORD flags);  // null
extern BOOL(WINAPI *os_EnumDisplayMonitors)(HDC dc, LPCRECT clip, MONITORENUMPROC proc,
                                            LPARAM data);                // FALSE
extern HMONITOR(WINAPI *os_MonitorFromRect)(LPCRECT rect, DWORD flags);  // null
extern HDEVNOTIFY(WINAPI *os_RegisterDeviceNotificationW)(HANDLE recipient, LPVOID filter,
                                                          DWORD flags);                     // null
extern BOOL(WINAPI *os_UnregisterDeviceNotification)(HDEVNOTIFY notify);                    // FALSE
extern void(WINAPI *os_NotifyWinEvent)(DWORD event, HWND window, LONG object, LONG child);  // nothing
// shell32
extern HRESULT(WINAPI *os_SHMultiFileProperties)(IDataObject *data, DWORD flags);  // E_NOTIMPL
// SHBindToParent; emulated from the desktop folder.
extern HRESULT(WINAPI *os_sh_bind_to_parent)(PCIDLIST_ABSOLUTE list, REFIID iid, void **out,
                                             PCUITEMID_CHILD *last);
// uxtheme (HTHEME is a HANDLE)
extern HRESULT(WINAPI *os_EnableThemeDialogTexture)(HWND window, DWORD flags);  // E_NOTIMPL
extern HANDLE(WINAPI *os_OpenThemeData)(HWND window, LPCWSTR class_list);       // null
extern HRESULT(WINAPI *os_CloseThemeData)(HANDLE theme);                        // E_NOTIMPL
extern BOOL(WINAPI *os_IsThemePartDefined)(HANDLE theme, int part, int state);  // FALSE
extern HRESULT(WINAPI *os_DrawThemeBackgroundEx)(HANDLE theme, HDC dc, int part, int state, LPCRECT rect,
                                                 const _DTBGOPTS *options);  // E_NOTIMPL
extern BOOL(WINAPI *os_IsThemeBackgroundPartiallyTransparent)(HANDLE theme, int part, int state);  // FALSE
extern BOOL(WINAPI *os_IsAppThemed)();                                                             // FALSE
extern BOOL(WINAPI *os_IsThemeActive)();                                                           // FALSE
// ws2_32: an IPv4-only emulation that answers one node (and frees one node).
extern INT(WINAPI *os_getaddrinfo)(PCSTR host, PCSTR service, const addrinfo *hints, addrinfo **result);
extern void(WINAPI *os_freeaddrinfo)(addrinfo *info);
// gdi32
extern DWORD(WINAPI *os_SetLayout)(HDC dc, DWORD layout);  // 0
extern DWORD(WINAPI *os_GetLayout)(HDC dc);                // 0
// advapi32 (fail with ERROR_CALL_NOT_IMPLEMENTED)
extern BOOL(WINAPI *os_QueryServiceStatusEx)(SC_HANDLE service, SC_STATUS_TYPE level, LPBYTE buffer,
                                             DWORD size, LPDWORD needed);
extern SERVICE_STATUS_HANDLE(WINAPI *os_RegisterServiceCtrlHandlerExW)(LPCWSTR name,
                                                                       LPHANDLER_FUNCTION_EX handler,
                                                                       LPVOID context);
extern BOOL(WINAPI *os_ConvertStringSecurityDescriptorToSecurityDescriptorW)(LPCWSTR text, DWORD revision,
                                                                             PSECURITY_DESCRIPTOR *descriptor,
                                                                             PULONG size);

// Without a fallback: null when the system lacks them, and every caller tests for null first.

// kernel32
extern BOOL(WINAPI *os_CancelIo)(HANDLE file);
extern LANGID(WINAPI *os_GetUserDefaultUILanguage)();
extern HANDLE(WINAPI *os_OpenThread)(DWORD access, BOOL inherit, DWORD thread_id);
extern HANDLE(WINAPI *os_OpenFileById)(HANDLE volume_hint, LPFILE_ID_DESCRIPTOR id, DWORD access, DWORD share,
                                       LPSECURITY_ATTRIBUTES security, DWORD flags);
extern BOOL(WINAPI *os_GetFileInformationByHandleEx)(HANDLE file, FILE_INFO_BY_HANDLE_CLASS info_class,
                                                     LPVOID info, DWORD size);
extern BOOL(WINAPI *os_TzSpecificLocalTimeToSystemTime)(const TIME_ZONE_INFORMATION *zone,
                                                        const SYSTEMTIME *local_time, LPSYSTEMTIME utc);
extern BOOL(WINAPI *os_ReadDirectoryChangesW)(HANDLE folder, LPVOID buffer, DWORD size, BOOL subtree,
                                              DWORD filter, LPDWORD returned, LPOVERLAPPED overlapped,
                                              LPOVERLAPPED_COMPLETION_ROUTINE completion);
// user32
extern BOOL(WINAPI *os_ChangeWindowMessageFilterEx)(HWND window, UINT message, DWORD action,
                                                    PCHANGEFILTERSTRUCT status);
extern BOOL(WINAPI *os_SetLayeredWindowAttributes)(HWND window, COLORREF key, BYTE alpha, DWORD flags);
// shell32. CDefFolderMenu_Create2 (ordinal 701) and SHGetImageList (ordinal 727) are looked up by
// ordinal. The callback of CDefFolderMenu_Create2 is an LPFNDFMCALLBACK; shell types stay opaque here.
struct IShellFolder;
struct IContextMenu;
typedef HRESULT(CALLBACK *os_folder_menu_callback)(IShellFolder *folder, HWND window, IDataObject *data,
                                                   UINT message, WPARAM wparam, LPARAM lparam);
extern HRESULT(WINAPI *os_CDefFolderMenu_Create2)(PCIDLIST_ABSOLUTE folder_list, HWND window, UINT count,
                                                  PCUITEMID_CHILD_ARRAY items, IShellFolder *folder,
                                                  os_folder_menu_callback callback, UINT key_count,
                                                  const HKEY *keys, IContextMenu **menu);
extern BOOL(WINAPI *os_IsUserAnAdmin)();
extern HRESULT(WINAPI *os_SHGetImageList)(int list, REFIID iid, void **out);
// The argument is a SHELLFLAGSTATE.
extern void(WINAPI *os_SHGetSettings)(void *state, DWORD mask);
extern HRESULT(WINAPI *os_SHCreateItemFromIDList)(PCIDLIST_ABSOLUTE list, REFIID iid, void **out);
extern void(WINAPI *os_SHAddToRecentDocs)(UINT flags, LPCVOID item);
extern HRESULT(WINAPI *os_SHOpenFolderAndSelectItems)(PCIDLIST_ABSOLUTE folder, UINT count,
                                                      PCUITEMID_CHILD_ARRAY items, DWORD flags);
// shlwapi: by name, else by ordinal 500.
extern HRESULT(WINAPI *os_AssocCreate)(CLSID clsid, REFIID iid, void **out);
// advapi32
extern LONG(WINAPI *os_RegDeleteKeyExW)(HKEY key, LPCWSTR sub_key, REGSAM view, DWORD reserved);
// imm32: the real key behind VK_PROCESSKEY while an input method is active (0 without one).
extern UINT(WINAPI *os_ImmGetVirtualKey)(HWND window);
