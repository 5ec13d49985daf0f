// The runtime's view of the UI strings: the current localized table and its reading direction.
#pragma once

#include <array>
#include <cstdint>

// The number of UI strings, built-in and translated alike.
constexpr int LOC_STRING_COUNT = 1639;

// The built-in English texts (base/ui_text_strings.cpp); entry 0 is the program's name. Numbers
// without a text are "". The current table starts as this one, so the fatal-error box has its
// caption and formats read English even before the language is loaded; the localization reads it
// for whatever must stay English (the ini key names of the key bindings).
extern const std::array<const char *, LOC_STRING_COUNT> loc_strings;

// The current table's text for a UI string id, "" for an id without one. Until the localization
// points the table elsewhere it is the built-in English table (string 0 is "Corvenlake", the
// program's name).
const char *ui_text(int id);

// 1 while the current language reads right to left (message boxes then add MB_RTLREADING).
extern uint8_t ui_text_rtl;

// Points the accessor at a table of count texts (null entries read as ""); a null table or a
// count of 0 goes back to the built-in table.
void ui_text_set_table(const char *const *texts, int count);
