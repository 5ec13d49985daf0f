// Bookmarks: the global, ordered list of saved searches and the file "Bookmarks.csv" in the data
// folder. A bookmark records each optional part with a presence bit, so applying it changes only
// what it names. UI thread only.
#pragma once

#include <cstdint>

// Values of the flags.
constexpr uint32_t BOOKMARK_MATCH_CASE = 0x1;
constexpr uint32_t BOOKMARK_MATCH_WHOLE_WORD = 0x2;
constexpr uint32_t BOOKMARK_MATCH_PATH = 0x4;
constexpr uint32_t BOOKMARK_MATCH_DIACRITICS = 0x8;
constexpr uint32_t BOOKMARK_REGEX = 0x10;
constexpr uint32_t BOOKMARK_SORT_DESCENDING = 0x20;
// Presence bits: the part is given by the bookmark.
constexpr uint32_t BOOKMARK_HAS_MATCH_CASE = 0x100;
constexpr uint32_t BOOKMARK_HAS_MATCH_WHOLE_WORD = 0x200;
constexpr uint32_t BOOKMARK_HAS_MATCH_PATH = 0x400;
constexpr uint32_t BOOKMARK_HAS_MATCH_DIACRITICS = 0x800;
constexpr uint32_t BOOKMARK_HAS_REGEX = 0x1000;
constexpr uint32_t BOOKMARK_HAS_SORT = 0x2000;
constexpr uint32_t BOOKMARK_HAS_FILTER = 0x4000;
constexpr uint32_t BOOKMARK_HAS_INDEX = 0x8000;
constexpr uint32_t BOOKMARK_HAS_VIEW = 0x10000;
constexpr uint32_t BOOKMARK_HAS_SEARCH = 0x20000;

// Sources of index: the local database, a file list, a CTP server.
constexpr uint8_t BOOKMARK_INDEX_LOCAL = 0;
constexpr uint8_t BOOKMARK_INDEX_FILE_LIST = 1;
constexpr uint8_t BOOKMARK_INDEX_CTP = 2;
// Link type of CTP results when the file gives none: server-share links.
constexpr uint8_t BOOKMARK_DEFAULT_LINK_TYPE = 1;

// One saved search, owned by its list; every string is a heap string, never null.
struct bookmark {
    char *name;  // not empty
    char *search;
    uint32_t flags;
    int32_t sort;  // column kind, with BOOKMARK_HAS_SORT
    int32_t view;  // with BOOKMARK_HAS_VIEW; -1 when the file gives none
    char *filter;  // a filter's name, with BOOKMARK_HAS_FILTER
    bookmark *next;
    bookmark *prev;
    char *macro;            // may be empty
    uint8_t key_modifiers;  // 1 Ctrl, 2 Alt, 4 Shift, 8 Windows key
    uint8_t key;            // virtual-key code; 0: no shortcut
    uint8_t index;          // with BOOKMARK_HAS_INDEX
    char *file_list;        // for index 1; may be empty
    char *host;             // for index 2; may be empty
    uint8_t link_type;      // 0 drive, 1 server share, 2 administrative share, 3 FTP links
};

// The global list, from start-up to shutdown.
extern bookmark *bookmark_head;
extern bookmark *bookmark_tail;

// Start-up: frees the global list, then loads "Bookmarks.csv".
void bookmark_load();
// Writes the global list through "Bookmarks.csv.tmp"; the old file stays when that fails, and when
// it could not be read at the last load. 1 when the file was replaced.
int bookmark_save();
// Shutdown: frees the global list.
void bookmark_kill();
// Appends the file's bookmarks; nothing when it cannot be opened or has no header. 0 when the
// file exists and could not be opened (see list_file_missing).
int bookmark_list_load(bookmark **head, bookmark **tail, const char *path);
// Creates the file's folder and writes the list; 1 when every write succeeded.
int bookmark_list_save(const bookmark *first, const char *path);
// Appends a bookmark with copies of the strings (null reads as empty, CR and LF as spaces).
bookmark *bookmark_list_add(bookmark **head, bookmark **tail, const char *name, uint32_t flags, int32_t sort,
                            int32_t view, const char *filter, const char *search, uint8_t index,
                            const char *file_list, const char *host, uint8_t link_type, const char *macro,
                            uint8_t key_modifiers, uint8_t key);
void bookmark_list_free(bookmark **head, bookmark **tail);
// Frees the destination's bookmarks, then appends a deep copy of each source bookmark.
void bookmark_list_copy(bookmark **head, bookmark **tail, const bookmark *first);
void bookmark_list_remove(bookmark **head, bookmark **tail, bookmark *b);
// The first bookmark named exactly name; else the first named so ignoring case; else null.
bookmark *bookmark_list_find(bookmark *first, const char *name);
// The index-th bookmark of the global list (from 0), or null.
bookmark *bookmark_get(int32_t index);
