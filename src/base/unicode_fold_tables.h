#pragma once
// The three code-point pair tables behind every fold of the program (see base/fold.h).
// Each is two parallel arrays, keys strictly ascending, values at the same index; a code
// point that is not a key folds to itself. The content comes from
// tools/gen_fold_tables.py and must never change: the database keeps its names in the
// order these tables give and loads them without sorting again.
#include <cstdint>

// Simple lower case, U+0080..U+FFFF.
constexpr int unicode_lower_table_count = 977;
extern const uint16_t unicode_lower_table_keys[unicode_lower_table_count];
extern const uint16_t unicode_lower_table_values[unicode_lower_table_count];

// Base character, case kept.
constexpr int unicode_fold_table_count = 3095;
extern const uint16_t unicode_fold_table_keys[unicode_fold_table_count];
extern const uint16_t unicode_fold_table_values[unicode_fold_table_count];

// Base character in lower case.
constexpr int unicode_fold_lower_table_count = 3615;
extern const uint16_t unicode_fold_lower_table_keys[unicode_fold_lower_table_count];
extern const uint16_t unicode_fold_lower_table_values[unicode_fold_lower_table_count];

// Simple upper case, U+0080..U+FFFF (the rename functions that change case).
constexpr int unicode_upper_table_count = 985;
extern const uint16_t unicode_upper_table_keys[unicode_upper_table_count];
extern const uint16_t unicode_upper_table_values[unicode_upper_table_count];
