#pragma once
// The File List Editor's document: the rows one editor holds in memory, the operations that add,
// remove, refresh and sort them, and reading and writing them as a cfl file list. Everything runs
// on the UI thread; each editor owns its rows and nothing is shared between editors.
#include <windows.h>

#include <cstdint>

#include "base/block_array.h"
#include "base/output_file.h"
#include "base/pool.h"

// Bits of editor_entry::flags.
constexpr uint8_t EDITOR_ENTRY_SELECTED = 1;  // only while a sort runs
constexpr uint8_t EDITOR_ENTRY_HEAP = 2;      // the block is a heap allocation of its own

// One row, stored as one block: the values of a file_info without its padding, the flags and the
// full path inline. Blocks are carved back to back from the pool, so the record has no alignment.
struct [[gnu::packed]] editor_entry {
    uint64_t size;
    uint64_t date_modified;
    uint64_t date_created;
    uint64_t date_accessed;  // carried, never shown, sorted or written
    uint32_t attributes;
    uint8_t flags;
    char name[1];
};

// Bytes of an entry before its name.
constexpr uint32_t EDITOR_ENTRY_FIXED_SIZE = 37;
// Blocks of this size and above are heap blocks of their own; smaller ones come from the pool
// and are recycled through one free list per exact size.
constexpr uint32_t EDITOR_ENTRY_HEAP_SIZE = 256;

// Column kinds, in the order of the list header.
enum editor_column {
    EDITOR_COLUMN_FILENAME = 0,
    EDITOR_COLUMN_SIZE = 1,
    EDITOR_COLUMN_EXTENSION = 2,
    EDITOR_COLUMN_TYPE = 3,
    EDITOR_COLUMN_DATE_MODIFIED = 4,
    EDITOR_COLUMN_DATE_CREATED = 5,
    EDITOR_COLUMN_ATTRIBUTES = 6,
    EDITOR_COLUMN_COUNT = 7,
};

struct editor {
    HWND hwnd;    // the editor window; null until it exists (owner of the message boxes)
    HWND list;    // the list control, child of the editor window
    HWND header;  // the list control's header
    HWND status;  // the status bar

    editor_entry **entries;  // row i shows entries[i]
    int32_t count;
    int32_t capacity;
    editor_entry
        *free_lists[EDITOR_ENTRY_HEAP_SIZE];  // freed blocks by block size, linked through their start
    chunk_pool pool;

    char *file_name;  // null: "Untitled"
    int modified;
    int sort_column;  // -1: none
    int sort_ascending;

    block_array selection;  // selected row indexes, ascending
    int32_t focus;          // -1: none
    int32_t anchor;

    char *last_opened_file;
    char *last_added_folder;

    // The window's share.
    int32_t font_height;
    int32_t row_height;
    int32_t header_height;
    int32_t wheel_remainder;    // vertical wheel delta not yet scrolled
    int32_t wheel_remainder_h;  // horizontal wheel delta not yet scrolled
    int prompt_showing;         // the save prompt is open
    int modal_depth;            // modal steps (prompts, dialogs, menus, drags) running now
    char *menu_help_text;       // help text of the highlighted menu item, or null
    editor *next, *previous;    // open editors in opening order
};

void editor_init(editor *e);
// Frees the rows and everything the record owns.
void editor_kill(editor *e);

// Makes an entry of the name and the values and inserts it before row index (0..count). Selection,
// focus, anchor and modified are left alone.
editor_entry *editor_entry_insert(editor *e, int32_t index, const char *name, const file_info *fi);

// Replaces the editor's rows by the cfl file's; reports a file that cannot be opened or is not a
// file list (no "Filename" column), and then keeps the rows and the file name.
void editor_load_file(editor *e, const char *path);

// File List Editor windows. Opens a new one, loading the cfl file when given; 1 when the window
// was created.
int editor_open(const char *path);
// Closes every editor window in opening order, asking to save changes; 0 when the user cancelled
// (the editors after it stay open).
int editor_close_all();
// Stores the placement of the most recently opened editor in its settings.
void editor_save_placement();
// Shows the status text again in every open editor, after the settings it depends on changed.
void editor_update_status_all();
