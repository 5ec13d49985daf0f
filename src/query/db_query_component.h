#pragma once
// Path-component tests: whether a component of a record's path begins with, ends with or equals
// a folded text, found by walking the parent links, never by building the path. The folder and
// file names are the same test.
#include <cstdint>

#define DB_QUERY_DECLARE_COMPONENT(name)                                                                     \
    int name##_nocase_nodiacritics(const void *record, const char *pattern, int32_t length, int32_t slack);  \
    int name##_nodiacritics(const void *record, const char *pattern, int32_t length, int32_t slack);         \
    int name##_nocase(const void *record, const char *pattern, int32_t length, int32_t slack);               \
    int name(const void *record, const char *pattern, int32_t length, int32_t slack);                        \
    int name##_ascii_nocase(const void *record, const char *pattern, int32_t length, int32_t slack);
DB_QUERY_DECLARE_COMPONENT(_db_folder_component_begins)
DB_QUERY_DECLARE_COMPONENT(_db_file_component_begins)
DB_QUERY_DECLARE_COMPONENT(_db_item_component_ends)
DB_QUERY_DECLARE_COMPONENT(_db_item_component_equals)
#undef DB_QUERY_DECLARE_COMPONENT
int _db_folder_component_equals_nocase(const void *record, const char *pattern, int32_t length,
                                       int32_t slack);
int _db_file_component_equals_nocase(const void *record, const char *pattern, int32_t length, int32_t slack);
