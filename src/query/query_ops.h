// The operation table through which a search window drives its result source (the local database
// query, a file list's query, a CTP client or the empty source), and the shared stubs that fill
// the slots a source does not serve. The type lives beside the query because the engine fills
// such tables and never includes the window.
#pragma once

#include <cstdint>

#include "base/output_file.h"
#include "base/utf8_buf.h"

struct thumbnail_image;

// What a source tells about one result. Unknown sizes and dates are all ones, unknown
// attributes 0.
struct result_file_info {
    file_info fd;
    int32_t icon_index;          // small system image list; an item icon's overlay in the upper eight bits
    thumbnail_image *thumbnail;  // borrowed
    const char *type_name;       // borrowed UTF-8, null when none
};

// Wanted-field bits of result_file_info.
constexpr uint32_t RESULT_INFO_SIZE = 0x01, RESULT_INFO_DATE_CREATED = 0x02, RESULT_INFO_DATE_MODIFIED = 0x04,
                   RESULT_INFO_DATE_ACCESSED = 0x08, RESULT_INFO_ATTRIBUTES = 0x10, RESULT_INFO_ICON = 0x20,
                   RESULT_INFO_TYPE_NAME = 0x40, RESULT_INFO_THUMBNAIL = 0x80;

// Every value missing: sizes and dates all ones, attributes 0, the generic file icon, no thumbnail
// and no type name.
void result_file_info_init(result_file_info *info);

// The 56 operations in their fixed order. Every one takes the source object first. Result indexes
// run from 0 to the result count - 1; "the n-th selected" counts selected results in result order.
// Text outputs overwrite the buffer; a mask holds one byte per text byte, not 0 where a term matched.
struct query_ops {
    void (*search)(void *source, int match_case, int match_whole_word, int match_path, int match_diacritics,
                   int match_regex, int hide_empty_search_results, int clear_selection, const char *search,
                   int filter_flags, const char *filter, int sort, int x, int y, int want_total_size);  // 0
    int32_t (*get_result_count)(void *source);                                                          // 1
    int32_t (*get_selection_count)(void *source);                                                       // 2
    void (*select_result_range)(void *source, int32_t first, int32_t count);                            // 3
    void (*select_all)(void *source);                                                                   // 4
    int32_t (*invert_all_selection)(void *source);      // 5: the new selection count (callers may ignore it)
    int (*select_result)(void *source, int32_t index);  // 6: 1 when it changed
    int (*deselect_result)(void *source, int32_t index);                            // 7: 1 when it changed
    void (*invert_result_selection)(void *source, int32_t index);                   // 8
    int (*is_result_selected)(void *source, int32_t index);                         // 9
    void (*deselect_all)(void *source);                                             // 10
    int (*is_folder_selection)(void *source, int32_t n);                            // 11
    int (*is_root_selection)(void *source, int32_t n);                              // 12
    int (*is_folder_result)(void *source, int32_t index);                           // 13
    int (*is_root_result)(void *source, int32_t index);                             // 14
    void (*get_result_full_path_name)(void *source, int32_t index, utf8_buf *out);  // 15
    void (*get_result_name)(void *source, int32_t index, utf8_buf *out);            // 16
    void (*get_result_path)(void *source, int32_t index, utf8_buf *out);            // 17
    void (*get_highlighted_result_full_path_name)(void *source, int32_t index, utf8_buf *text,
                                                  utf8_buf *mask);                                     // 18
    void (*get_highlighted_result_name)(void *source, int32_t index, utf8_buf *text, utf8_buf *mask);  // 19
    void (*get_highlighted_result_path)(void *source, int32_t index, utf8_buf *text, utf8_buf *mask);  // 20
    void (*get_selection_full_path_name)(void *source, int32_t n, utf8_buf *out);                      // 21
    void *(*itemref_create)(void *source, int32_t role, int32_t index);                                // 22
    void (*itemref_destroy)(void *source, void *ref);                                                  // 23
    int32_t (*itemref_get)(void *source, void *ref);                 // 24: -1 when it points at nothing
    void (*itemref_set)(void *source, void *ref, int32_t index);     // 25
    int32_t (*get_selection_result_index)(void *source, int32_t n);  // 26
    int (*is_busy)(void *source);                                    // 27
    void (*request_fileinfo)(void *source, int32_t first, int32_t count, uint32_t wanted);  // 28
    uint32_t (*get_result_file_info_change)(void *source, int32_t index);                   // 29
    // 30: fills out and returns the icon index it wrote.
    int32_t (*get_cached_result_file_info)(void *source, int32_t index, uint32_t wanted,
                                           result_file_info *out);
    void (*read_extended_info_on_selection)(void *source, uint32_t wanted, int32_t x, int32_t y);  // 31
    void (*ghost_selection)(void *source);                                                         // 32
    int (*is_ghost_result)(void *source, int32_t index);                                           // 33
    void (*clear_ghosts)(void *source);                                                            // 34
    void (*get_result_extension)(void *source, int32_t index, utf8_buf *out);                      // 35
    void (*get_result_file_list_filename)(void *source, int32_t index, utf8_buf *out);             // 36
    uint32_t (*get_result_run_count)(void *source, int32_t index);                                 // 37
    uint64_t (*get_result_date_run)(void *source, int32_t index);                                  // 38
    uint64_t (*get_result_date_recently_changed)(void *source, int32_t index);                     // 39
    void (*refresh)(void *source);                                                                 // 40
    int32_t (*get_sort)(void *source);                                                             // 41
    void (*sort)(void *source, int32_t sort, int32_t x, int32_t y);                                // 42
    int32_t (*find_nearest_string_match_result)(void *source, const char *text, int32_t length,
                                                int32_t start);                           // 43
    void (*destroy_query)(void *source);                                                  // 44
    int (*cancel_query)(void *source);                                                    // 45
    int (*get_status_text)(void *source, utf8_buf *out);                                  // 46
    void (*set_selection_run_count)(void *source, int add, uint32_t count);               // 47
    int32_t (*get_top_run_result_index)(void *source);                                    // 48
    int32_t (*get_last_run_result_index)(void *source);                                   // 49
    int (*is_db_loaded)(void *source);                                                    // 50
    int (*is_fast_sort)(void *source, int32_t sort);                                      // 51
    void (*run_history_save)(void *source);                                               // 52
    int (*get_total_result_size)(void *source, uint64_t *out);                            // 53
    int (*get_total_selection_size)(void *source, uint64_t *out);                         // 54
    int32_t (*get_result_index_from_filename)(void *source, const char *full_path_name);  // 55
};

constexpr int QUERY_OPS_SLOT_COUNT = 56;
static_assert(sizeof(query_ops) == QUERY_OPS_SLOT_COUNT * sizeof(void (*)()));

template <typename... F> constexpr bool _query_ops_all_set(F... slots)
{
    return ((slots != nullptr) && ...);
}

// 1 when a table fills every slot. The tables name their slots, and a slot left out is null;
// the window calls every slot without a check, so each table asserts this where it is defined.
// The binding names every slot once, so a slot added to the table fails here until it is named.
constexpr bool query_ops_all_set(const query_ops &ops)
{
    const auto &[s0, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11, s12, s13, s14, s15, s16, s17, s18, s19,
                 s20, s21, s22, s23, s24, s25, s26, s27, s28, s29, s30, s31, s32, s33, s34, s35, s36, s37,
                 s38, s39, s40, s41, s42, s43, s44, s45, s46, s47, s48, s49, s50, s51, s52, s53, s54, s55] =
        ops;
    return _query_ops_all_set(s0, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11, s12, s13, s14, s15, s16, s17,
                              s18, s19, s20, s21, s22, s23, s24, s25, s26, s27, s28, s29, s30, s31, s32, s33,
                              s34, s35, s36, s37, s38, s39, s40, s41, s42, s43, s44, s45, s46, s47, s48, s49,
                              s50, s51, s52, s53, s54, s55);
}

// The shared stubs. Each is deduced from the slot it fills, so one name serves every signature
// (stub_return_minus_one in a date slot answers all ones) without a cast between function types.
template <typename R, typename... A> R stub_return_zero(A...)
{
    return static_cast<R>(0);
}
template <typename R, typename... A> R stub_return_minus_one(A...)
{
    return static_cast<R>(-1);
}
template <typename R, typename... A> R stub_return_one(A...)
{
    return static_cast<R>(1);
}
template <typename... A> void stub_do_nothing(A...) {}
