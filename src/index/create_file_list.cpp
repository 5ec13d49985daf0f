/*
 * Walks a folder tree, keeps the entries that pass three filter lists, and writes them out as a
 * file list. create_file_list parses the filter texts, runs the scan and then the writer, all on
 * one create_file_list_state. The scan appends items to a linked list in the state's pool, and the
 * writer reads that list in the same order. Filters are separate heap blocks, so they are freed
 * one by one, while the items go with the pool.
 */
#include "index/create_file_list.h"

#include <windows.h>

#include <cstddef>
#include <cstring>

#include "services/config_keys.h"
#include "base/compare.h"
#include "base/debug.h"
#include "base/match.h"
#include "base/mem.h"
#include "base/paths.h"
#include "base/utf8_buf.h"
#include "index/exclude_filter.h"
#include "index/file_list.h"
#include "os/os_file.h"

namespace {

// Items up to this size share the pool's chunks; longer paths get a block of their own.
constexpr uint32_t _CREATE_FILE_LIST_LARGE_ITEM = 4096;

void _create_file_list_filters_free(create_file_list_filter_list *list)
{
    // The next pointer is read before its block is freed. A filter without a compiled expression
    // has a null regex; otherwise regfree releases what the expression holds before the regex_t
    // block itself goes.
    for (create_file_list_filter *f = list->head; f;) {
        create_file_list_filter *next = f->next;
        if (f->regex) {
            regfree(f->regex);
            mem_free(f->regex);
        }
        mem_free(f);
        f = next;
    }
    list->head = list->tail = nullptr;
}

// Every item between ';' separators becomes a filter; an empty or blank item names nothing and
// is skipped.
void _create_file_list_parse_filters(create_file_list_filter_list *list, const char *text)
{
    // The caller passes an uninitialised list, so it is emptied before the null check; a null text
    // then gives a valid empty list.
    list->head = list->tail = nullptr;
    if (!text) return;
    // For "tmp;;*.bak" the items have lengths 3, 0 and 5, and the middle one is skipped. There is
    // no escape for ';', so one inside a regular expression ends the item too.
    for (const char *item = text;;) {
        const char *end = strchr(item, ';');
        int32_t length = end ? (int32_t)(end - item) : (int32_t)strlen(item);
        if (!exclude_filter_is_empty_item(item, length)) create_file_list_add_filter(list, item, length);
        if (!end) break;
        item = end + 1;
    }
}

// An empty list matches nothing. For the include list that would reject each file, which is why
// the scan tests its head first.
int _create_file_list_any_match(const create_file_list_filter_list *list, const char *folder_path,
                                int32_t folder_path_length, const char *name, int32_t name_length)
{
    for (const create_file_list_filter *f = list->head; f; f = f->next)
        if (create_file_list_match_filter(f, folder_path, folder_path_length, name, name_length)) return 1;
    return 0;
}

}  // namespace

void create_file_list_add_item(create_file_list_state *state, const char *path, int32_t path_length,
                               const file_info *info)
{
    // The path is stored in the same block, behind the fixed fields: a path of 10 bytes needs 11
    // from the offset of path on, the last for the NUL.
    uint32_t size = (uint32_t)offsetof(create_file_list_item, path) + (uint32_t)path_length + 1;
    auto *item = (create_file_list_item *)chunk_pool_alloc(&state->pool, size, _CREATE_FILE_LIST_LARGE_ITEM);
    item->next = nullptr;
    file_info_copy(&item->info, info);
    memcpy(item->path, path, (size_t)path_length);
    item->path[path_length] = 0;
    if (state->last)
        state->last->next = item;
    else
        state->first = item;
    state->last = item;
    state->count++;
}

namespace {

// One open listing of the scan's explicit stack.
struct _create_file_list_frame {
    HANDLE find;
    int32_t path_length;  // of the listed folder's path in the scan's path buffer
};

}  // namespace

void create_file_list_add_filter(create_file_list_filter_list *list, const char *text, int32_t length)
{
    // Folding once here lets the name and path comparisons fold only the other side each time they
    // run.
    utf8_buf lower;
    utf8_buf_init(&lower);
    utf8_buf_copy_lower_counted(&lower, text, length);
    const char *stored = lower.buf;
    int32_t stored_length = lower.len;
    uint32_t kind;
    // The prefix is tested after lower-casing, so "REGEX:" works as well; the length test keeps
    // memcmp inside short items.
    if (stored_length >= 6 && memcmp(stored, "regex:", 6) == 0) {
        stored += 6;
        stored_length -= 6;
        // The literal is two backslashes, an escaped backslash in the expression. So
        // regex:c:\\temp is tested against the folder's path, while regex:^a\.txt$ has only a
        // single one and is tested against the name.
        kind =
            strstr(stored, "\\\\") ? CREATE_FILE_LIST_FILTER_PATH_REGEX : CREATE_FILE_LIST_FILTER_NAME_REGEX;
    } else {
        int backslash = memchr(stored, '\\', (size_t)stored_length) != nullptr;
        int wildcard =
            memchr(stored, '*', (size_t)stored_length) || memchr(stored, '?', (size_t)stored_length);
        // The sum gives the enum values 0 to 3 directly, so those must keep their numbers: "*.bak"
        // gives 2 + 0 = 2, and "c:\temp\*" gives 2 + 1 = 3.
        kind = (wildcard ? 2u : 0u) + (backslash ? 1u : 0u);
    }
    auto *filter = (create_file_list_filter *)mem_alloc(offsetof(create_file_list_filter, text) +
                                                        (size_t)stored_length + 1);
    filter->next = nullptr;
    filter->kind = kind;
    filter->length = (uint32_t)stored_length;
    memcpy(filter->text, stored, (size_t)stored_length);
    filter->text[stored_length] = 0;
    // Null marks the kinds that have no expression, so freeing the list can tell them apart.
    filter->regex = nullptr;
    if (kind == CREATE_FILE_LIST_FILTER_NAME_REGEX || kind == CREATE_FILE_LIST_FILTER_PATH_REGEX)
        filter->regex = exclude_filter_regex_compile(filter->text);
    if (list->tail)
        list->tail->next = filter;
    else
        list->head = filter;
    list->tail = filter;
    utf8_buf_kill(&lower);
}

// The path kinds test the folder that holds the entry, not the entry's own full path. An
// exclude-folder item "c:\data" therefore leaves out the subfolders of c:\data, but not c:\data
// itself when its parent is listed.
int create_file_list_match_filter(const create_file_list_filter *filter, const char *folder_path,
                                  int32_t folder_path_length, const char *name, int32_t name_length)
{
    const int32_t n = (int32_t)filter->length;
    switch (filter->kind) {
    case CREATE_FILE_LIST_FILTER_NAME:
        return utf8_compare_nocase_to_folded(name, name_length, filter->text, n) == 0;
    case CREATE_FILE_LIST_FILTER_PATH:
        return utf8_compare_nocase_to_folded(folder_path, folder_path_length, filter->text, n) == 0;
    case CREATE_FILE_LIST_FILTER_NAME_WILDCARD:
        return utf8_wildcard_match_nocase(name, name_length, filter->text, n);
    case CREATE_FILE_LIST_FILTER_PATH_WILDCARD:
        return utf8_wildcard_match_nocase(folder_path, folder_path_length, filter->text, n);
    case CREATE_FILE_LIST_FILTER_NAME_REGEX:
        return exclude_filter_regex_match(filter->regex, name, name_length);
    case CREATE_FILE_LIST_FILTER_PATH_REGEX:
        return exclude_filter_regex_match(filter->regex, folder_path, folder_path_length);
    default: return 0;
    }
}

void create_file_list_scan(create_file_list_state *state, const char *folder_path, int32_t folder_path_length)
{
    // The open listings live on a heap stack instead of the thread's: a tree as deep as the longest
    // path still costs one small frame per level.
    int32_t depth = 0, room = 16;
    auto *stack = (_create_file_list_frame *)mem_alloc(sizeof(_create_file_list_frame) * (size_t)room);
    utf8_buf path, pattern, name;
    utf8_buf_init(&path);
    utf8_buf_init(&pattern);
    utf8_buf_init(&name);
    utf8_buf_copy_counted(&path, folder_path, folder_path_length);
    file_info info;
    // Opens the listing of the folder in path (its first entry lands in name and info).
    auto open_listing = [&]() -> int {
        utf8_buf_path_cat_counted(&pattern, path.buf, path.len, "*", 1);
        HANDLE find = os_find_first(pattern.buf, &name, &info);
        // Nothing has been pushed yet, so a folder that cannot be listed leaves the stack as it
        // was.
        if (find == INVALID_HANDLE_VALUE) return 0;
        // Growing moves the stack to a new block, so a frame pointer taken before this call is
        // stale after it.
        if (depth == room) {
            room *= 2;
            auto *grown =
                (_create_file_list_frame *)mem_alloc(sizeof(_create_file_list_frame) * (size_t)room);
            memcpy(grown, stack, sizeof(_create_file_list_frame) * (size_t)depth);
            mem_free(stack);
            stack = grown;
        }
        stack[depth].find = find;
        stack[depth].path_length = path.len;
        depth++;
        return 1;
    };
    // Cuts the shared path buffer back to a folder's own path, dropping names appended since.
    auto set_path_length = [&](int32_t length) {
        path.len = length;
        path.buf[length] = 0;
    };
    // have_entry tells whether name and info hold an unhandled entry of the topmost listing. If
    // the first listing fails, depth stays 0 and no items are added.
    int have_entry = open_listing();
    while (depth > 0) {
        _create_file_list_frame *frame = &stack[depth - 1];
        // The topmost listing has run out: close it, cut the path back to the parent's and move
        // the parent on, since its current entry was the folder just finished.
        if (!have_entry) {
            FindClose(frame->find);
            depth--;
            // Without a parent left, the lines below would read in front of the stack.
            if (depth == 0) break;
            set_path_length(stack[depth - 1].path_length);
            have_entry = os_find_next(stack[depth - 1].find, &name, &info);
            continue;
        }
        // Copied out of the frame because open_listing may replace the stack while this entry is
        // handled.
        const int32_t listed_length = frame->path_length;
        const HANDLE find = frame->find;
        if (info.attributes & FILE_ATTRIBUTE_DIRECTORY) {
            int dots = strcmp(name.buf, ".") == 0 || strcmp(name.buf, "..") == 0;
            // An excluded folder is neither added nor entered, so its whole subtree is left out.
            if (!dots && !_create_file_list_any_match(&state->exclude_folders, path.buf, listed_length,
                                                      name.buf, name.len)) {
                utf8_buf_cat_char(&path, '\\');
                utf8_buf_cat_counted(&path, name.buf, name.len);
                // Added before the descent, both to put the folder ahead of its contents and
                // because open_listing overwrites info.
                create_file_list_add_item(state, path.buf, path.len, &info);
                // A folder that may not be entered or cannot be listed keeps its item; only its
                // contents are missing.
                if (os_folder_may_enter(path.buf, state->top_length, info.attributes) && open_listing()) {
                    have_entry = 1;
                    // Skips the os_find_next below: name and info already hold the child's first
                    // entry, and path must stay at the child.
                    continue;
                }
                set_path_length(listed_length);
            }
        } else if ((!state->include_only_files.head ||
                    _create_file_list_any_match(&state->include_only_files, path.buf, listed_length, name.buf,
                                                name.len)) &&
                   !_create_file_list_any_match(&state->exclude_files, path.buf, listed_length, name.buf,
                                                name.len)) {
            // Exclusion wins over inclusion: with include "*.txt" and exclude "a*", b.txt gets
            // here, but a.txt and c.log do not.
            utf8_buf_cat_char(&path, '\\');
            utf8_buf_cat_counted(&path, name.buf, name.len);
            create_file_list_add_item(state, path.buf, path.len, &info);
            set_path_length(listed_length);
        }
        have_entry = os_find_next(find, &name, &info);
    }
    // The loop ends only with depth at 0, so each find handle has been closed by now.
    mem_free(stack);
    utf8_buf_kill(&name);
    utf8_buf_kill(&pattern);
    utf8_buf_kill(&path);
}

int32_t create_file_list_write(const create_file_list_state *state, const char *output_path)
{
    output_file *f = output_file_create(output_path);
    if (!f) return 0;
    int32_t prefix = 0;
    if (file_list_relative_paths) {
        prefix = file_list_relative_prefix_length(output_path);
        // One item that does not start with the same bytes as the output path turns shortening off
        // for the whole list, so relative and full names never mix. The comparison is
        // case-sensitive. With a prefix of 8, c:\data\sub\a.txt is written as sub\a.txt.
        for (const create_file_list_item *item = state->first; item && prefix; item = item->next)
            if (strncmp(item->path, output_path, (size_t)prefix) != 0) prefix = 0;
    }
    file_list_write_header(f);
    int32_t left_out = 0;
    // A refused row is counted and the remaining items are still written.
    for (const create_file_list_item *item = state->first; item; item = item->next)
        if (!file_list_write_row(f, item->path + prefix, (uint32_t)(strlen(item->path) - (size_t)prefix),
                                 &item->info, 0))
            left_out++;
    output_file_close(f);
    if (left_out) debug_printf("create file list: %d names left out of %s\n", (int)left_out, output_path);
    return left_out;
}

void create_file_list(const char *output_path, const char *folder_path, const char *exclude_folders,
                      const char *include_only_files, const char *exclude_files)
{
    create_file_list_state state;
    _create_file_list_parse_filters(&state.exclude_folders, exclude_folders);
    _create_file_list_parse_filters(&state.include_only_files, include_only_files);
    _create_file_list_parse_filters(&state.exclude_files, exclude_files);
    chunk_pool_init(&state.pool);
    state.first = state.last = nullptr;
    state.count = 0;

    utf8_buf folder;
    utf8_buf_init(&folder);
    utf8_buf_copy_utf8(&folder, folder_path);
    // The scan puts its own '\' before each name, so a trailing one here would be doubled. It must
    // also go before top_length is taken.
    utf8_buf_path_strip_separator(&folder);
    state.top_length = folder.len;
    create_file_list_scan(&state, folder.buf, folder.len);
    utf8_buf_kill(&folder);

    // The output is created only after the scan, so a new list inside the tree does not contain
    // itself; one left from an earlier run is treated like any other file.
    create_file_list_write(&state, output_path);

    _create_file_list_filters_free(&state.exclude_folders);
    _create_file_list_filters_free(&state.include_only_files);
    _create_file_list_filters_free(&state.exclude_files);
    // This frees the items, so it has to follow the write.
    chunk_pool_kill(&state.pool);
}
