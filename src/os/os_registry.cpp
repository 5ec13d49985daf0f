/*
 * Lets callers that hold UTF-8 text read, write and delete registry values. The functions convert
 * key and value names into local wide buffers, make the system call and release the buffers before
 * they return. Plain writes and string reads open the key in the process's own view, while the two
 * user reads share one helper around SHRegGetUSValueW. The two delete functions repeat their work
 * over a table of three views. No key handle outlives the call that opened it.
 */
#include "os/os_registry.h"

#include "base/utf8_buf.h"
#include "base/wchar_buf.h"
#include "os/os_init.h"
#include "os/os_registry_internal.h"

#include <shlwapi.h>

namespace {

// Deletes walk every view: the process's own, then the 32-bit and the 64-bit one.
const REGSAM _os_reg_views[3] = {0, KEY_WOW64_32KEY, KEY_WOW64_64KEY};

}  // namespace

// The longest key name has 255 units.
constexpr int _OS_REG_KEY_NAME_UNITS = 256;
// SHRegGetUSValueW reads into a path-sized buffer.
constexpr int _OS_REG_USER_STRING_UNITS = 260;

void os_reg_set_string(HKEY root, const char *subkey, const char *name, const char *text)
{
    wchar_buf wsubkey, wname, wtext;
    wchar_buf_init(&wsubkey);
    wchar_buf_init(&wname);
    wchar_buf_init(&wtext);
    wchar_buf_copy_utf8(&wsubkey, subkey);
    if (name) wchar_buf_copy_utf8(&wname, name);
    wchar_buf_copy_utf8(&wtext, text);

    HKEY key;
    // RegCreateKeyExW opens the key if it exists and otherwise creates it with the missing keys
    // above it, so no separate open is needed. When it fails, nothing is written and the caller is
    // not told.
    if (RegCreateKeyExW(root, wsubkey.buf, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                        nullptr) == ERROR_SUCCESS) {
        // The stored size counts the terminator, as every reader of REG_SZ expects.
        RegSetValueExW(key, name ? wname.buf : nullptr, 0, REG_SZ, (const BYTE *)wtext.buf,
                       (DWORD)(wtext.len + 1) * sizeof(wchar_t));
        RegCloseKey(key);
    }

    wchar_buf_kill(&wtext);
    wchar_buf_kill(&wname);
    wchar_buf_kill(&wsubkey);
}

int os_reg_get_string(HKEY root, const char *subkey, const char *name, utf8_buf *out)
{
    wchar_buf wsubkey, wname, value;
    wchar_buf_init(&wsubkey);
    wchar_buf_init(&wname);
    wchar_buf_init(&value);
    wchar_buf_copy_utf8(&wsubkey, subkey);
    if (name) wchar_buf_copy_utf8(&wname, name);

    int ok = 0;
    HKEY key;
    if (RegOpenKeyExW(root, wsubkey.buf, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        for (;;) {
            // The query overwrites size with the byte count of the stored value, so the buffer's
            // capacity has to be put back before each round. The value may also grow between two
            // rounds, which is why this is a loop and not a single retry.
            DWORD size = (DWORD)value.size * sizeof(wchar_t);
            LONG result =
                RegQueryValueExW(key, name ? wname.buf : nullptr, nullptr, nullptr, (BYTE *)value.buf, &size);
            if (result != ERROR_SUCCESS && result != ERROR_MORE_DATA) break;
            if (result == ERROR_SUCCESS && size < (DWORD)value.size * sizeof(wchar_t)) {
                // The stored value need not carry its own terminator.
                value.buf[size / sizeof(wchar_t)] = 0;
                utf8_buf_copy_wchar(out, value.buf);
                ok = 1;
                break;
            }
            // Too long, or it filled the buffer exactly and may lack a terminator: room for one more unit.
            int32_t needed = (int32_t)((size + 1) / 2 + 1);
            // For 10 stored bytes, (10 + 1) / 2 + 1 gives 6 units: five of text and one for the
            // terminator. A value that exactly fills 5 units therefore asks for 6, so a repeated
            // round has a larger buffer. The old contents need no copy because the next query
            // reads the value afresh.
            if (needed > value.size) wchar_buf_grow_no_copy(&value, needed);
        }
        RegCloseKey(key);
    }

    wchar_buf_kill(&value);
    wchar_buf_kill(&wname);
    wchar_buf_kill(&wsubkey);
    return ok;
}

namespace {

int _os_reg_get_user_value(const char *subkey, const char *name, void *data, DWORD *size, int ignore_hkcu)
{
    wchar_buf wsubkey, wname;
    wchar_buf_init(&wsubkey);
    wchar_buf_init(&wname);
    wchar_buf_copy_utf8(&wsubkey, subkey);
    if (name) wchar_buf_copy_utf8(&wname, name);
    DWORD type;
    LSTATUS result = SHRegGetUSValueW(wsubkey.buf, name ? wname.buf : nullptr, &type, data, size,
                                      ignore_hkcu ? TRUE : FALSE, nullptr, 0);
    wchar_buf_kill(&wname);
    wchar_buf_kill(&wsubkey);
    return result == ERROR_SUCCESS;
}

}  // namespace

int os_reg_get_user_string(const char *subkey, const char *name, utf8_buf *out, int ignore_hkcu)
{
    wchar_t text[_OS_REG_USER_STRING_UNITS];
    DWORD size = sizeof(text);
    if (!_os_reg_get_user_value(subkey, name, text, &size, ignore_hkcu)) return 0;
    DWORD units = size / sizeof(wchar_t);
    // The call left the byte count in size. 10 bytes end the text at index 5; a full 520 bytes
    // would be index 260, so the last slot, 259, is used instead.
    text[units < _OS_REG_USER_STRING_UNITS - 1 ? units : _OS_REG_USER_STRING_UNITS - 1] = 0;
    utf8_buf_copy_wchar(out, text);
    return 1;
}

int os_reg_get_user_dword(const char *subkey, const char *name, uint32_t *out, int ignore_hkcu)
{
    DWORD value;
    DWORD size = sizeof(value);
    // The caller's value is written only after a successful read, so a default put there
    // beforehand survives a missing value.
    if (!_os_reg_get_user_value(subkey, name, &value, &size, ignore_hkcu)) return 0;
    *out = value;
    return 1;
}

int _os_reg_delete_tree_view(HKEY parent, REGSAM view, const wchar_t *subkey)
{
    HKEY key;
    if (RegOpenKeyExW(parent, subkey, 0, view | KEY_ENUMERATE_SUB_KEYS, &key) != ERROR_SUCCESS) return 0;
    // Always take the first child: deleting it renumbers the rest.
    wchar_t name[_OS_REG_KEY_NAME_UNITS];
    int child_left = 0;
    while (RegEnumKeyW(key, 0, name, _OS_REG_KEY_NAME_UNITS) == ERROR_SUCCESS) {
        // A child that cannot be deleted would come back at index 0 forever, so the first failure
        // ends the loop. The parent is then left alone too, since a key with subkeys cannot be
        // deleted.
        if (!_os_reg_delete_tree_view(key, view, name)) {
            child_left = 1;
            break;
        }
    }
    RegCloseKey(key);
    if (child_left) return 0;

    // RegDeleteKeyW has no view argument, so it serves only where the newer entry was not found.
    if (os_RegDeleteKeyExW)
        return os_RegDeleteKeyExW(parent, subkey, view | KEY_SET_VALUE, 0) == ERROR_SUCCESS;
    return RegDeleteKeyW(parent, subkey) == ERROR_SUCCESS;
}

void os_reg_delete_tree(HKEY root, const char *subkey)
{
    wchar_buf wsubkey;
    wchar_buf_init(&wsubkey);
    wchar_buf_copy_utf8(&wsubkey, subkey);
    // Results are ignored: a key missing from one view must not stop the others, and where two
    // views show the same key the later pass simply finds it gone.
    for (REGSAM view : _os_reg_views) _os_reg_delete_tree_view(root, view, wsubkey.buf);
    wchar_buf_kill(&wsubkey);
}

void os_reg_delete_value(HKEY root, const char *subkey, const char *name)
{
    wchar_buf wsubkey, wname;
    wchar_buf_init(&wsubkey);
    wchar_buf_init(&wname);
    wchar_buf_copy_utf8(&wsubkey, subkey);
    wchar_buf_copy_utf8(&wname, name);
    for (REGSAM view : _os_reg_views) {
        HKEY key;
        if (RegOpenKeyExW(root, wsubkey.buf, 0, view | KEY_WRITE, &key) != ERROR_SUCCESS) continue;
        RegDeleteValueW(key, wname.buf);
        RegCloseKey(key);
    }
    wchar_buf_kill(&wname);
    wchar_buf_kill(&wsubkey);
}
