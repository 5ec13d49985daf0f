#pragma once
// One named section of ini text as a table of lower-cased keys and raw values, sorted by key;
// of equal keys the last line wins.
#include <cstdint>

struct ini_entry {
    int32_t order;  // position among the key lines collected
    char *key;      // lower-cased, not trimmed
    char *value;    // as written
};

struct ini_section {
    int32_t count;
    ini_entry **entries;
};

// Every section of that name (ASCII case ignored); null when it holds no key line.
ini_section *ini_section_parse(const char *text, const char *section_name);
// The same over length bytes: a NUL byte ends only its own line (the rest of that line is dropped).
ini_section *ini_section_parse_counted(const char *text, uint64_t length, const char *section_name);
// The value of the key (ASCII case ignored), or the default.
const char *ini_section_get(const ini_section *section, const char *key, const char *default_value);
void ini_section_free(ini_section *section);
