#pragma once
// The parts of the command dispatcher, the keyboard and the search-edit commands that tests reach
// without going through a whole window.
#include <windows.h>

#include <cstdint>

struct ui_window;

// Moves of the result list's navigation commands.
enum class ui_nav_move : uint8_t { up, down, page_up, page_down, start, end, left, right };
// How a move changes the selection.
enum class ui_nav_variant : uint8_t { select, extend, focus, focus_extend };
// What the caller does with the answer.
enum class ui_nav_action : uint8_t {
    none,              // nothing (still handled)
    apply,             // focus the target with the variant
    focus_list_apply,  // give the list the keyboard focus, then apply the target
    swap_focus,        // move the keyboard focus between the search edit and the list
    pending_rule,      // give the list the keyboard focus and wait for the database with rule
    history_dropdown,  // show the search-history suggestions; not handled
    scroll,            // scroll horizontally by scroll (a page: scroll_page of -1 or +1)
};

struct ui_nav_input {
    int command;
    int32_t focused;  // F, -1 none
    int32_t count;    // N
    int32_t step;     // S: thumbnails per row, 1 in details view
    int32_t page;     // P
    int wrap_focus;
    int rtl;
    int thumbnails;
    int list_has_focus;
    int db_loaded;
    int search_as_you_type;
    int history_enabled;
};

struct ui_nav_answer {
    ui_nav_action action;
    ui_nav_variant variant;
    int32_t target;
    int edge;             // the move hit the edge
    int rule;             // pending_rule: 5 first result, 6 last result
    int scroll;           // scroll: pixels
    int scroll_page;      // scroll: pages (-1, +1), 0 when pixels
    int clear_selection;  // swap_focus: clear the selection first
    int handled;
};

// 1 when the id is one of the navigation family: a row of the navigation table or a scroll-only id.
int _ui_nav_is_command(int command);
// The navigation arithmetic, without a window.
ui_nav_answer _ui_nav_compute(const ui_nav_input &in);

// Delete Previous Word on a text: the range [start, end) in UTF-16 units to remove, given the
// selection; 0 when nothing is removed.
int _ui_delete_previous_word_range(const wchar_t *text, int32_t length, int32_t selection_start,
                                   int32_t selection_end, int32_t *start, int32_t *end);

// The digits of "/command": saturating, so that a long number never wraps into another id; 0 when
// there are none.
uint32_t _ui_parse_command_id(const char *text);
