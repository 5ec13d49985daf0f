// Path-component tests: the named entry points of the templates in db_query_eval_internal.h.
#include "query/db_query_component.h"

#include "query/db_query_eval_internal.h"

// Gives the component test templates ordinary function names, one for each way of folding text.
// The macro stamps out five functions for a test, and each passes its arguments unchanged to the
// template with a fixed policy: f0 ignores case and diacritics, f1 diacritics only, f2 case only,
// f3 neither, and the last is the ASCII case-insensitive one. All share one signature, so a caller
// can pick one up front and keep it in a single function pointer type. No state is held here;
// matching behaviour changes only in the templates.
#define DB_QUERY_DEFINE_COMPONENT(name, test)                                                                \
    int name##_nocase_nodiacritics(const void *record, const char *pattern, int32_t length, int32_t slack)   \
    {                                                                                                        \
        return test<db_query_component_f0>(record, pattern, length, slack);                                  \
    }                                                                                                        \
    int name##_nodiacritics(const void *record, const char *pattern, int32_t length, int32_t slack)          \
    {                                                                                                        \
        return test<db_query_component_f1>(record, pattern, length, slack);                                  \
    }                                                                                                        \
    int name##_nocase(const void *record, const char *pattern, int32_t length, int32_t slack)                \
    {                                                                                                        \
        return test<db_query_component_f2>(record, pattern, length, slack);                                  \
    }                                                                                                        \
    int name(const void *record, const char *pattern, int32_t length, int32_t slack)                         \
    {                                                                                                        \
        return test<db_query_component_f3>(record, pattern, length, slack);                                  \
    }                                                                                                        \
    int name##_ascii_nocase(const void *record, const char *pattern, int32_t length, int32_t slack)          \
    {                                                                                                        \
        return test<db_query_component_ascii>(record, pattern, length, slack);                               \
    }
// The folder and file "begins" families are built from the same template, so a change to that test
// affects both. The "ends" and "equals" families have a single set for either kind of item.
DB_QUERY_DEFINE_COMPONENT(_db_folder_component_begins, _db_query_component_begins)
DB_QUERY_DEFINE_COMPONENT(_db_file_component_begins, _db_query_component_begins)
DB_QUERY_DEFINE_COMPONENT(_db_item_component_ends, _db_query_component_ends)
DB_QUERY_DEFINE_COMPONENT(_db_item_component_equals, _db_query_component_equals)

int _db_folder_component_equals_nocase(const void *record, const char *pattern, int32_t length, int32_t slack)
{
    // The same instantiation as _db_item_component_equals_nocase, so the two give equal results
    // for equal arguments.
    return _db_query_component_equals<db_query_component_f2>(record, pattern, length, slack);
}

int _db_file_component_equals_nocase(const void *record, const char *pattern, int32_t length, int32_t slack)
{
    // Identical to the folder version above; keep the policy the same in both if folders and files
    // are to go on matching alike.
    return _db_query_component_equals<db_query_component_f2>(record, pattern, length, slack);
}
