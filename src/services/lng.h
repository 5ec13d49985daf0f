#pragma once
// Localization: the language file "Corvenlake.lng" beside the executable, and the choice of
// language at start-up. The current table is what base/ui_text.h reads; the built-in English
// table (loc_strings, declared there) never changes, so whatever must stay English (the ini key
// names of the key bindings) reads it directly.
#include <cstdint>

#include "base/ui_text.h"

struct lng_language {
    char *name;  // heap UTF-8, "" when the file gave none
    uint16_t langid;
};

// The languages the file offers, in file order, for the Options dialog's language choice.
struct lng_language_list {
    int32_t count;
    lng_language *languages;
    int32_t loaded_index;       // the language that was loaded, -1 none
    int32_t ui_language_index;  // the entry that matched the user's UI language, -1 none
};

extern lng_language_list lng_languages;

// Reads the language file and switches the current table to the chosen language: the requested
// LANGID (0: none), else the user's UI language. Any failure leaves the built-in texts (or the
// part of a language read so far); the program always goes on.
void lng_load(uint32_t requested_langid);
// At exit: frees the language list and the loaded texts; the built-in table becomes current.
void lng_free();
