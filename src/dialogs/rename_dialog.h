// Rename dialog: renames, moves or copies several files at once from a list of old names and the
// new names that two formats derive from them.
#pragma once

#include <windows.h>

#include <cstdint>

struct ui_window;

// Undo keys in the two name lists and F1 in the format fields of an open rename dialog; non-zero
// when consumed.
int rename_dialog_translate_message(MSG *msg);
// Runs the dialog modally (mode 1 rename, 2 move to, 3 copy to) on the window's selected results,
// or with no window on the names of the start-up options. Returns 1 when it was shown; 0 when the
// mode is not allowed, or for a rename of at most one selected result (which the window renames
// in place).
int rename_dialog_open(ui_window *window, int mode);
// Renames one item in place (full paths). A new name that Windows keeps for a device, or that ends
// in '.' or ' ', is refused before any move; a failed direct move falls back to the shell's rename.
// A refusal, or a failure that the shell did not show itself, is told in a box owned by the owner
// that names both paths and the system's reason. Returns 1 when the item was renamed.
int rename_dialog_rename_in_place(HWND owner, const char *from, const char *to, int is_folder);
// One item that rename_dialog_transfer moves or copies: its full path and the full path it goes to.
struct rename_transfer_item {
    const char *source;
    const char *destination;
};
// Moves (move non-zero) or copies the items through the shell's file operation, one destination per
// item, with the checks and boxes (owned by the owner, captioned "Move To" or "Copy To") that keep
// files from being lost or missed in silence: a destination's final separators are taken off (a
// drive's root keeps its own), as it names the place without them; destinations that Windows would
// read as another place (not full paths, a colon that is no drive's, a run of separators or a '/'
// after "\\?\", a name ending in '.' or ' ', a device's name, too long) or that two items share
// refuse the whole list, as do a copy onto the item itself, a folder onto a path inside itself, an
// item inside another item's folder and a file and a folder of one name (neither replaces the
// other); a folder onto a folder of its name merges into it; existing destinations are replaced
// only after the user's Yes; the folders the destinations need are made first (one that cannot be
// made refuses the list, with the system's reason); an item counts done only when its destination
// holds it, and what the shell left undone is told with each item and its own reason where one is
// found (a file held open by another program is in use), as is an error the shell reported without
// showing it. A move onto its own path is left out. Returns 1 when every item handed over reached
// its destination and the shell reported no unshown error, 0 when the list was refused or cancelled
// or an item was left.
int rename_dialog_transfer(HWND owner, int move, const rename_transfer_item *items, int32_t count);
