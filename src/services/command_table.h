#pragma once
// The table of every search-window command a user can bind to a key: its id, the
// UI strings of its menu category and name, and the focus context in which its
// shortcut applies. The key-binding settings write one key per row in this order,
// the Options keyboard page lists the rows in this order, and the search window's
// dispatcher runs the ids.
#include <cstdint>

#include "services/command_ids.h"

struct command_table_row {
    command_id id;      // CMD_NONE ends the table
    uint16_t category;  // UI string of the menu category
    uint16_t name;      // UI string of the command's name
    uint16_t context;   // 0 anywhere in the window, 1 search edit, 2 result list
};

// Rows before the terminating row whose id is 0.
constexpr int COMMAND_TABLE_COUNT = 178;

extern const command_table_row command_table[COMMAND_TABLE_COUNT + 1];

// Row index of a command id, or -1.
int command_table_find(unsigned id);
