#pragma once
// Registry wrappers with UTF-8 key and value names. Reads and writes use the process's default
// view; deletes reach all three views, so that keys an older or other-bitness build wrote go too.
#include <windows.h>

#include <cstdint>

struct utf8_buf;

// Writes a REG_SZ value (a null name is the key's default value), creating the key. Silent.
void os_reg_set_string(HKEY root, const char *subkey, const char *name, const char *text);
// Reads a value as text whatever its stored type; false when the key or value is missing.
int os_reg_get_string(HKEY root, const char *subkey, const char *name, utf8_buf *out);
// The user's value, else the machine's (only the machine's with ignore_hkcu); cut at 259 units.
int os_reg_get_user_string(const char *subkey, const char *name, utf8_buf *out, int ignore_hkcu);
int os_reg_get_user_dword(const char *subkey, const char *name, uint32_t *out, int ignore_hkcu);
// Deletes the key with all its subkeys in the default, the 32-bit and the 64-bit view.
void os_reg_delete_tree(HKEY root, const char *subkey);
// Deletes the value in the default, the 32-bit and the 64-bit view; failures are ignored.
void os_reg_delete_value(HKEY root, const char *subkey, const char *name);
