// winsock2 must come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <shlobj.h>
#include <shlwapi.h>
#include <uxtheme.h>

#include <climits>
#include <cstring>
#include <regex>
#include <string>

#include "base/debug.h"
#include "base/mem.h"
#include "os/os_init.h"
#include "os/os_init_internal.h"
#include "os/pidl.h"
#include "support/harness.h"

namespace os_init_test {

namespace {

// ---------------------------------------------------------------------------------------------
// System facts and the table

TEST(PlatformStartup, FactsMatchWhatTheSystemReports)
{
    OSVERSIONINFOA v = {};
    // GetVersionExA reads this field to learn which structure it was given and fails if it is not
    // set, so it is filled in before the call.
    v.dwOSVersionInfoSize = sizeof v;
    ASSERT_TRUE(GetVersionExA(&v));
    EXPECT_EQ((int32_t)v.dwMajorVersion, os_version_major);
    EXPECT_EQ((int32_t)v.dwMinorVersion, os_version_minor);
    EXPECT_EQ(v.dwPlatformId == VER_PLATFORM_WIN32_NT, os_is_nt != 0);
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    EXPECT_EQ(si.dwNumberOfProcessors, os_processor_count);
    // A null window gives a DC for the whole screen, whose LOGPIXELS values are the system DPI. It
    // comes from a shared pool, so ReleaseDC has to follow once both values are read.
    HDC dc = GetDC(nullptr);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), os_dpi_x);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), os_dpi_y);
    ReleaseDC(nullptr, dc);
}

// Every entry exists on the test system, so a pointer still holding its fallback (or null) after
// os_init means a wrong name, ordinal or library in the table.
TEST(PlatformStartup, InitBindsEveryOptionalEntryTheSystemHas)
{
    for (int i = 0; i < _os_dynamic_import_count; i++) {
        const _os_optional_entry &row = _os_dynamic_imports[i];
        void *bound;
        void *fallback;
        // The slots hold function pointers of many different signatures, so the pointer bits are
        // copied out as plain bytes instead of being read through one wrongly typed pointer.
        std::memcpy(&bound, row.slot, sizeof bound);
        std::memcpy(&fallback, row.fallback, sizeof fallback);
        // A row with a null name is imported by ordinal, and its label in a failure message is
        // then the number, for instance #12 for ordinal 12.
        std::string name = row.name ? row.name : "#" + std::to_string(row.ordinal);
        EXPECT_NE(nullptr, bound) << name;
        // For a row whose fallback is null this asks the same as the check above; for the others
        // it shows that the fallback was replaced.
        EXPECT_NE(fallback, bound) << name;
        ASSERT_NE(nullptr, _os_libraries[(int)row.library]) << name;
        // Looks the entry up again in the same library, so a slot filled from the wrong row is
        // caught even when it is neither null nor its fallback. MAKEINTRESOURCEA puts the ordinal
        // in the low word of the name pointer, which is how GetProcAddress tells it from a string.
        FARPROC expected =
            row.name ? GetProcAddress(_os_libraries[(int)row.library], row.name)
                     : GetProcAddress(_os_libraries[(int)row.library], MAKEINTRESOURCEA(row.ordinal));
        EXPECT_EQ((void *)expected, bound) << name;
    }
}

// Calls the fallbacks directly, so these failure paths run although the test system has the real
// entries. The expected value follows the contract of the function imitated: FALSE, null,
// INVALID_HANDLE_VALUE or E_NOTIMPL.
TEST(PlatformStartup, FallbacksGiveTheFailureTheirCallersExpect)
{
    wchar_t text[64];
    DWORD needed = 0;

    // Clearing the last error first proves that the code read afterwards was set by the fallback
    // and is not left over from an earlier call.
    SetLastError(0);
    EXPECT_FALSE(_os_dynamic_import_fallback(os_GetVolumePathNamesForVolumeNameW)(L"x", text, 64, &needed));
    EXPECT_EQ((DWORD)ERROR_CALL_NOT_IMPLEMENTED, GetLastError());
    SetLastError(0);
    EXPECT_EQ(nullptr, _os_dynamic_import_fallback(os_RegisterServiceCtrlHandlerExW)(L"x", nullptr, nullptr));
    EXPECT_EQ((DWORD)ERROR_CALL_NOT_IMPLEMENTED, GetLastError());

    // The volume searches report failure as INVALID_HANDLE_VALUE, not null. A fallback that
    // returned null would pass a caller's usual check as if a search had been opened.
    EXPECT_EQ(INVALID_HANDLE_VALUE, _os_dynamic_import_fallback(os_FindFirstVolumeW)(text, 64));
    EXPECT_EQ(INVALID_HANDLE_VALUE,
              _os_dynamic_import_fallback(os_FindFirstVolumeMountPointW)(L"C:\\", text, 64));
    EXPECT_FALSE(_os_dynamic_import_fallback(os_FindNextVolumeW)(INVALID_HANDLE_VALUE, text, 64));
    EXPECT_EQ(nullptr, _os_dynamic_import_fallback(os_MonitorFromWindow)(nullptr, 0));
    EXPECT_EQ(E_NOTIMPL, _os_dynamic_import_fallback(os_SHMultiFileProperties)(nullptr, 0));
    // This one returns nothing, so the test is only that it can be called without harm.
    _os_dynamic_import_fallback(os_NotifyWinEvent)(0, nullptr, 0, 0);

    // Without uxtheme: every query says no, every drawing call E_NOTIMPL.
    EXPECT_FALSE(_os_dynamic_import_fallback(os_IsAppThemed)());
    EXPECT_FALSE(_os_dynamic_import_fallback(os_IsThemeActive)());
    EXPECT_EQ(nullptr, _os_dynamic_import_fallback(os_OpenThemeData)(nullptr, L"EDIT"));
    EXPECT_FALSE(_os_dynamic_import_fallback(os_IsThemePartDefined)(nullptr, 1, 0));
    EXPECT_FALSE(_os_dynamic_import_fallback(os_IsThemeBackgroundPartiallyTransparent)(nullptr, 1, 0));
    EXPECT_EQ(E_NOTIMPL, _os_dynamic_import_fallback(os_CloseThemeData)(nullptr));
    EXPECT_EQ(E_NOTIMPL, _os_dynamic_import_fallback(os_EnableThemeDialogTexture)(nullptr, ETDT_ENABLETAB));
    RECT r = {0, 0, 1, 1};
    EXPECT_EQ(E_NOTIMPL,
              _os_dynamic_import_fallback(os_DrawThemeBackgroundEx)(nullptr, nullptr, 1, 0, &r, nullptr));

    // Entries without a fallback stay null; the emulations are the named functions.
    EXPECT_EQ(nullptr, _os_dynamic_import_fallback(os_CancelIo));
    EXPECT_EQ(nullptr, _os_dynamic_import_fallback(os_IsUserAnAdmin));
    EXPECT_EQ(nullptr, _os_dynamic_import_fallback(os_AssocCreate));
    // Comparing addresses ties these entries to the same functions that the emulation tests
    // further down call directly.
    EXPECT_EQ(&_os_sh_bind_to_parent_fallback, _os_dynamic_import_fallback(os_sh_bind_to_parent));
    EXPECT_EQ(&_os_get_long_path_name_fallback, _os_dynamic_import_fallback(os_GetLongPathNameW));
    EXPECT_EQ(&_os_getaddrinfo_fallback, _os_dynamic_import_fallback(os_getaddrinfo));
    EXPECT_EQ(&_os_freeaddrinfo_fallback, _os_dynamic_import_fallback(os_freeaddrinfo));
}

// This function and the next have the signature of os_IsUserAnAdmin, WINAPI convention included,
// so their addresses can be put in its slot.
BOOL WINAPI says_no()
{
    return FALSE;
}
BOOL WINAPI says_yes()
{
    return TRUE;
}

TEST(PlatformStartup, UserIsAdminOnlyWhenTheEntryExistsAndSaysSo)
{
    // The expectations below are stated for major version 6 and later, so the test stops at once
    // on an older system.
    ASSERT_GE(os_version_major, 6);
    struct Case {
        BOOL(WINAPI *entry)();
        bool expected;
    };
    const Case cases[] = {{nullptr, false}, {says_no, false}, {says_yes, true}};
    for (const Case &c : cases) {
        // Declared inside the loop, so it is destroyed at the end of each pass, before the next
        // case installs its own entry.
        EntryOverride entry(os_IsUserAnAdmin, c.entry);
        EXPECT_EQ(c.expected, os_is_user_an_admin());
    }
}

TEST(PlatformStartup, NextPowerOfTwoStopsAtIntMax)
{
    struct Case {
        int32_t n, expected;
    };
    // Anything up to 1 gives 1, and an exact power of two stays as it is. Above 1 << 30 the next
    // power would be 2147483648, which does not fit in an int32_t, so 1073741825 gives INT_MAX,
    // 2147483647, instead of overflowing.
    const Case cases[] = {{INT_MIN, 1},
                          {0, 1},
                          {1, 1},
                          {2, 2},
                          {3, 4},
                          {4097, 8192},
                          {1 << 30, 1 << 30},
                          {(1 << 30) + 1, INT_MAX},
                          {INT_MAX, INT_MAX}};
    for (const Case &c : cases) EXPECT_EQ(c.expected, os_next_power_of_two(c.n)) << c.n;
}

TEST(PlatformStartup, MemEqualSeesADifferenceInTheTailBytes)
{
    // The strings agree in bytes 0 to 11 and differ at index 12. Length 12 must therefore be equal
    // and length 13 not, and since 13 is 8 + 4 + 1, that last byte is missed by a comparison that
    // handles whole words only.
    const char a[] = "0123456789abc";
    const char b[] = "0123456789abX";
    EXPECT_TRUE(os_mem_equal(a, b, 12));
    EXPECT_FALSE(os_mem_equal(a, b, 13));
    // The opposite case: the length is exactly 8, so there is no tail, and the difference is in
    // the first byte.
    EXPECT_FALSE(os_mem_equal("x1234567", "y1234567", 8));
}

TEST(PlatformStartup, ReversePointersSwapsFromBothEnds)
{
    // Only the addresses of these elements are used, never their values, so they need no initial
    // value. With an odd count the middle pointer must stay put: items[2] is still &v[2].
    int v[5];
    void *items[5] = {&v[0], &v[1], &v[2], &v[3], &v[4]};
    os_reverse_pointers(items, 5);
    for (int i = 0; i < 5; i++) EXPECT_EQ(&v[4 - i], items[i]);
}

// Runs in a separate process started by run_child, because bz_internal_error ends the process and
// would take the test runner with it. The name is the one the next test passes to run_child.
TEST_CHILD(os_init_bz_internal_error)
{
    debug_is_service = 1;  // no box: log and exit
    debug_open_log(0);
    bz_internal_error(7);
    return 0;  // not reached
}

TEST(PlatformStartup, BzipInternalErrorIsFatal)
{
    TempDir dir;
    RunOptions opts = temp_run_options(dir.path());
    RunResult r = run_child("os_init_bz_internal_error", opts);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(1u, r.exit_code);
    std::vector<std::string> log = read_debug_log(dir.path());
    // Calling back() on an empty vector is undefined, so the test has to stop here if nothing was
    // logged.
    ASSERT_FALSE(log.empty());
    // regex_match must cover the whole line, the closing \r\n included. The source line number is
    // left open as \d+ so that edits to os_init.cpp do not break the test, while the 7 must be the
    // code the child passed in.
    EXPECT_TRUE(
        std::regex_match(log.back(), std::regex(R"(src/os/os_init\.cpp\(\d+\): bz_internal_error\(\): )"
                                                R"(Fatal error: bzip2 fatal error 7\r\n)")))
        << log.back();
}

// A bzip2 work area that cannot be had must fail the stream, not end the process.
TEST(PlatformStartup, BzipAllocationFailureReturnsNull)
{
    // The request is 2^30 items of 2^30 bytes, 2^60 bytes in all. A product computed in 32 bits
    // would wrap to 0 and could yield a tiny block instead of null, so this also checks the
    // multiplication.
    EXPECT_EQ(nullptr, os_bz_alloc(nullptr, 1 << 30, 1 << 30));
    // An ordinary request of 1000 * 64 = 64000 bytes shows that the allocator does not simply
    // refuse everything.
    void *p = os_bz_alloc(nullptr, 1000, 64);
    ASSERT_NE(nullptr, p);
    mem_free_callback(nullptr, p);
}

// ---------------------------------------------------------------------------------------------
// getaddrinfo emulation

struct GetaddrinfoEmulation : testing::Test {
    // gethostbyname fails until WSAStartup has succeeded in the process. Winsock counts these
    // calls, so the WSACleanup in TearDown undoes just this one.
    void SetUp() override
    {
        WSADATA data;
        ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
    }
    void TearDown() override { WSACleanup(); }
};

TEST_F(GetaddrinfoEmulation, BuildsOneIpv4Node)
{
    struct Case {
        const char *host;
        const char *service;
        const char *address;
        uint16_t port;
        int flags;
    };
    const Case cases[] = {
        {"127.0.0.1", "8080", "127.0.0.1", 8080, AI_NUMERICHOST},
        {nullptr, "80", "0.0.0.0", 80, AI_NUMERICHOST},
        {nullptr, nullptr, "0.0.0.0", 0, AI_NUMERICHOST},
        // Two dots: a name for gethostbyname, which reads it as 127.0.0.1 itself.
        {"127.0.1", "21", "127.0.0.1", 21, 0},
        {"localhost", "1", "127.0.0.1", 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host ? c.host : "(null)");
        addrinfo *info = nullptr;
        ASSERT_EQ(0, _os_getaddrinfo_fallback(c.host, c.service, nullptr, &info));
        ASSERT_NE(nullptr, info);
        EXPECT_EQ(c.flags, info->ai_flags);
        EXPECT_EQ(AF_INET, info->ai_family);
        EXPECT_EQ(SOCK_STREAM, info->ai_socktype);
        EXPECT_EQ(IPPROTO_TCP, info->ai_protocol);
        // The size of a sockaddr_in: 2 bytes of family, 2 of port, 4 of address and 8 of padding.
        EXPECT_EQ(16u, info->ai_addrlen);
        EXPECT_EQ(nullptr, info->ai_canonname);
        EXPECT_EQ(nullptr, info->ai_next);
        const sockaddr_in *addr = (const sockaddr_in *)info->ai_addr;
        EXPECT_EQ(AF_INET, addr->sin_family);
        const uint8_t *port = (const uint8_t *)&addr->sin_port;  // network order: high byte first
        // Port 8080 is 0x1F90, stored as the bytes 0x1F and 0x90, and 31 * 256 + 144 gives 8080
        // again. Reading single bytes keeps the check independent of the machine's byte order.
        EXPECT_EQ(c.port, port[0] << 8 | port[1]);
        // inet_ntoa returns a buffer that Winsock reuses on the next call in the same thread, so
        // the text is compared at once and not kept.
        EXPECT_STREQ(c.address, inet_ntoa(addr->sin_addr));
        // The node was built by the emulation, so it goes back to the matching emulated function
        // and not to the system's freeaddrinfo, which did not allocate it.
        _os_freeaddrinfo_fallback(info);
    }
}

TEST_F(GetaddrinfoEmulation, ReportsAnUnknownHost)
{
    addrinfo *info = nullptr;
    // The top-level name .invalid is reserved and never resolves, so no real host can turn up
    // here. After the failure the caller must find a null list with nothing to free.
    EXPECT_EQ(WSAHOST_NOT_FOUND, _os_getaddrinfo_fallback("no-such-host.invalid", "80", nullptr, &info));
    EXPECT_EQ(nullptr, info);
}

// ---------------------------------------------------------------------------------------------
// GetLongPathNameW emulation

TEST(LongPathEmulation, MatchesTheSystemAndReportsTheSizeNeeded)
{
    TempDir dir;
    // The name is too long for the 8.3 form and contains spaces, so a volume that keeps short
    // names gives it a different one. Where short names are turned off, the test stops at the
    // assertion below.
    std::string file = dir.file("A rather long file name.txt");
    ASSERT_TRUE(write_file(file, "x"));
    std::wstring wfile = to_wide(file);
    wchar_t short_path[MAX_PATH];
    ASSERT_NE(0u, GetShortPathNameW(wfile.c_str(), short_path, MAX_PATH));
    // The short form must differ, or the emulation would have nothing to lengthen.
    ASSERT_EQ(std::wstring::npos, std::wstring(short_path).find(L"A rather long"));

    wchar_t expected[MAX_PATH];
    // The system's own answer for the same short path is the reference for both the text and the
    // returned length, which leaves out the terminator.
    DWORD expected_len = GetLongPathNameW(short_path, expected, MAX_PATH);
    ASSERT_NE(0u, expected_len);
    wchar_t got[MAX_PATH];
    EXPECT_EQ(expected_len, _os_get_long_path_name_fallback(short_path, got, MAX_PATH));
    EXPECT_EQ(std::wstring(expected), std::wstring(got));

    // A buffer one unit short gets nothing written and the size with the terminator.
    wchar_t small[MAX_PATH];
    small[0] = L'?';
    // A capacity of expected_len has no room for the terminator. For a path of 40 characters, 40
    // is passed in and 41 must come back, while the marker in small[0] shows that the buffer was
    // left alone.
    EXPECT_EQ(expected_len + 1, _os_get_long_path_name_fallback(short_path, small, expected_len));
    EXPECT_EQ(L'?', small[0]);
}

TEST(LongPathEmulation, AnswersZeroForAMissingPath)
{
    TempDir dir;
    std::wstring missing = to_wide(dir.file("missing.txt"));
    wchar_t out[MAX_PATH];
    // The folder exists and only the last component is missing, so the emulation has to notice the
    // failure at the final step.
    EXPECT_EQ(0u, _os_get_long_path_name_fallback(missing.c_str(), out, MAX_PATH));
}

// ---------------------------------------------------------------------------------------------
// SHBindToParent emulation

std::wstring display_name(IShellFolder *folder, PCUITEMID_CHILD item)
{
    // A STRRET can hold an allocated string, an inline buffer or an offset into the item itself,
    // so StrRetToStrW needs the item too. SHGDN_FORPARSING asks for the parsing name, so items
    // that merely share a display label do not compare equal.
    STRRET ret;
    if (FAILED(folder->GetDisplayNameOf(item, SHGDN_FORPARSING, &ret))) return L"(failed)";
    // Stays null if the conversion fails, which gives an empty result; CoTaskMemFree accepts null.
    wchar_t *text = nullptr;
    StrRetToStrW(&ret, item, &text);
    std::wstring result = text ? text : L"";
    CoTaskMemFree(text);
    return result;
}

struct BindToParentEmulation : testing::Test {
    // SUCCEEDED also accepts S_FALSE, the answer when COM is already initialised on this thread.
    // That call counts as well and needs its CoUninitialize.
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
    void TearDown() override { CoUninitialize(); }
};

TEST_F(BindToParentEmulation, AgreesWithTheSystemOnTheTempFolder)
{
    wchar_t temp[MAX_PATH];
    ASSERT_NE(0u, GetTempPathW(MAX_PATH, temp));
    PIDLIST_ABSOLUTE list = nullptr;
    ASSERT_EQ(S_OK, SHParseDisplayName(temp, nullptr, &list, 0, nullptr));
    // With more than one item the parent is not the desktop, so the emulation really has to bind
    // to a folder.
    ASSERT_GT(pidl_get_count(list), 1u);

    IShellFolder *real = nullptr, *emulated = nullptr;
    PCUITEMID_CHILD real_last = nullptr, emulated_last = nullptr;
    ASSERT_EQ(S_OK, os_sh_bind_to_parent(list, IID_IShellFolder, (void **)&real, &real_last));
    ASSERT_EQ(S_OK,
              _os_sh_bind_to_parent_fallback(list, IID_IShellFolder, (void **)&emulated, &emulated_last));
    // Equal pointers mean that both results point into the caller's list and are not copies. They
    // must not be freed on their own, and the list has to outlive them.
    EXPECT_EQ(real_last, emulated_last);
    EXPECT_EQ(display_name(real, real_last), display_name(emulated, emulated_last));
    real->Release();
    emulated->Release();

    // The last item may be left out.
    ASSERT_EQ(S_OK, _os_sh_bind_to_parent_fallback(list, IID_IShellFolder, (void **)&emulated, nullptr));
    emulated->Release();
    CoTaskMemFree(list);
}

TEST_F(BindToParentEmulation, GivesTheDesktopForATopLevelItem)
{
    PIDLIST_ABSOLUTE list = nullptr;
    ASSERT_EQ(S_OK, SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &list));
    // This folder sits directly below the desktop, so its list has a single item and there is no
    // parent part to bind to.
    ASSERT_EQ(1u, pidl_get_count(list));
    IShellFolder *folder = nullptr;
    PCUITEMID_CHILD last = nullptr;
    ASSERT_EQ(S_OK, _os_sh_bind_to_parent_fallback(list, IID_IShellFolder, (void **)&folder, &last));
    // With one item, the last item is the start of the list itself.
    EXPECT_EQ((PCUITEMID_CHILD)list, last);
    IShellFolder *desktop = nullptr;
    ASSERT_EQ(S_OK, SHGetDesktopFolder(&desktop));
    EXPECT_EQ(display_name(desktop, last), display_name(folder, last));
    desktop->Release();
    folder->Release();
    CoTaskMemFree(list);
}

TEST_F(BindToParentEmulation, RejectsNullAndEmptyLists)
{
    // An empty item list is just its terminator, a 16-bit size of zero.
    const USHORT empty = 0;
    PCIDLIST_ABSOLUTE empty_list = (PCIDLIST_ABSOLUTE)&empty;
    PIDLIST_ABSOLUTE list = nullptr;
    // A valid list, so that in the second call below the null output pointer is the only possible
    // reason for E_POINTER.
    ASSERT_EQ(S_OK, SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &list));
    void *out = (void *)1;
    EXPECT_EQ(E_POINTER, _os_sh_bind_to_parent_fallback(nullptr, IID_IShellFolder, &out, nullptr));
    EXPECT_EQ(E_POINTER, _os_sh_bind_to_parent_fallback(list, IID_IShellFolder, nullptr, nullptr));
    EXPECT_EQ(E_POINTER, _os_sh_bind_to_parent_fallback(empty_list, IID_IShellFolder, &out, nullptr));
    CoTaskMemFree(list);
}

}  // namespace

}  // namespace os_init_test
