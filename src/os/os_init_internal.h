// The table of optional entry points and their fallbacks, for os_init and the tests.
#pragma once

#include "os/os_init.h"

#include <cstring>

enum class os_library : uint8_t {
    kernel32,
    user32,
    shell32,
    shlwapi,
    uxtheme,
    ws2_32,
    gdi32,
    advapi32,
    count
};

struct _os_optional_entry {
    os_library library;
    const char *name;  // null: looked up by ordinal only
    uint16_t ordinal;  // 0: by name only; beside a name, tried only when the name is missing
    void *slot;        // the entry's function pointer
    const void
        *fallback;  // points at the fallback's function pointer, which is null for an entry without one
};

extern const _os_optional_entry _os_dynamic_imports[];
extern const int _os_dynamic_import_count;
// The handles os_init loaded, in os_library order; null where LoadLibraryW failed.
extern HMODULE _os_libraries[(int)os_library::count];

// The row of an entry, or null.
const _os_optional_entry *_os_dynamic_import_find(const void *slot);

// The fallback the table gives an entry (null for an entry without one).
template <typename F> F _os_dynamic_import_fallback(const F &slot)
{
    F fallback = nullptr;
    if (const _os_optional_entry *row = _os_dynamic_import_find(&slot))
        std::memcpy(&fallback, row->fallback, sizeof fallback);
    return fallback;
}

// The emulations that stand in for missing entries.
DWORD WINAPI _os_get_long_path_name_fallback(LPCWSTR short_path, LPWSTR long_path, DWORD length);
HRESULT WINAPI _os_sh_bind_to_parent_fallback(PCIDLIST_ABSOLUTE list, REFIID iid, void **out,
                                              PCUITEMID_CHILD *last);
INT WINAPI _os_getaddrinfo_fallback(PCSTR host, PCSTR service, const addrinfo *hints, addrinfo **result);
void WINAPI _os_freeaddrinfo_fallback(addrinfo *info);
