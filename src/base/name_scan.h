// Searches over runs of names laid end to end. A search that tests every name through its record
// pays, per name, for a matcher call whose setup costs more than its scan of a short name; here
// one vectorized scan reads a whole run of names as contiguous bytes and stops only where a name
// may hold what is searched. What it cannot settle from the bytes it has read it leaves to the
// search's own matcher, called on that one name, so a run answers exactly what the matcher
// answers name by name.
//
// A plan says what a name must hold: a piece of text anywhere in it, at its start or at its end,
// or a last character from a set, each in one of the fold flavours of base/fold.h. A piece whose
// bytes are all ASCII is compared in place where the name's bytes are ASCII too, and where a piece
// is all the test asks ("decides"), such a compare settles the name without the matcher. Any
// other byte of the name (a character that may fold to the piece's, or an invalid byte) leaves
// the name to the matcher.
#pragma once

#include <cstdint>

// Bytes a run keeps readable after its last name: the scan loads whole vectors past it.
constexpr int32_t NAME_RUN_PADDING = 64;
// A length byte of 255: the name's length is the next entry of the run's long lengths.
constexpr uint8_t NAME_RUN_LONG = 255;

struct name_run {
    const uint8_t *bytes;    // the names end to end, then NAME_RUN_PADDING bytes
    const uint8_t *lengths;  // one per name
    const uint32_t *longs;   // the lengths of names of 255 bytes and more, in name order
    int32_t count;           // names
    uint32_t size;           // name bytes
};

// The fold flavours of the matchers (base/fold.h).
enum class name_fold : uint8_t { exact, ascii_nocase, nocase, nocase_nodiacritics, nodiacritics };

// The search's own test of one name: non-zero when it matches.
typedef int (*name_test_function)(const void *context, const char *name, int32_t length);

// A set of the bytes 0x80-0xFF: bit j of entry l stands for the byte 0x80 + 16 j + l, the shape a
// byte shuffle looks up by the low and the high half of each byte.
struct name_high_set {
    uint8_t lo[16];
};

// Where a piece may begin: per position 0 to width - 1 from the start, the two ASCII bytes (or
// other bytes, compared as they are) that may stand there and the bytes of 0x80 and more that may
// (a character that folds to the piece's). A position is a candidate when position 0 holds one of
// its high bytes, or when every position holds one of its bytes or high bytes.
struct name_scan_filter {
    int32_t width;  // 0: no filter, else 1 to 3
    bool high;      // some high set is not empty
    uint8_t bytes[3][2];
    name_high_set highs[3];
};

// A piece of folded text. Its compares in place need it all ASCII.
struct name_scan_piece {
    const uint8_t *text;
    int32_t length;  // 0: no piece
    bool ascii;
    bool decides;  // a name that holds it matches, one that does not, does not
};

struct name_scan_plan {
    name_test_function test;
    const void *context;
    name_fold fold;
    const uint8_t *table;      // the flavour's byte table for ASCII bytes
    bool high_never;           // a text byte of 0x80 or more never equals an ASCII pattern byte
    const uint8_t *two_bytes;  // decoding flavours: the ASCII byte each of U+0080-U+07FF folds to, or 0
    name_scan_piece anywhere, start, end;
    name_scan_filter filter;  // where the piece anywhere may begin
    bool word;                // the piece anywhere stands as a whole word (of a deciding piece)
    // The last character of a name worth testing, when checked: its ASCII bytes, the lead bytes of
    // the characters of 0x80 and more, or any such character.
    bool last_check;
    bool last_any_high;
    uint8_t last_ascii[16];
    uint8_t last_leads[8];
};

// A plan that tests every name; the needs below let the scan skip names.
void name_scan_plan_init(name_scan_plan *plan, name_fold fold, name_test_function test, const void *context);
// The folded text must occur in the name; `decides` when that is the whole test (a contains), then
// `word` asks for it as a whole word (the edge rule of the whole-word matchers).
void name_scan_need_anywhere(name_scan_plan *plan, const char *text, int32_t length, bool decides, bool word);
// The folded text must begin or end the name; `decides` when that is the whole test.
void name_scan_need_start(name_scan_plan *plan, const char *text, int32_t length, bool decides);
void name_scan_need_end(name_scan_plan *plan, const char *text, int32_t length, bool decides);
// The name must end with the last character of one of the folded texts given this way (empty:
// any name may).
void name_scan_allow_last(name_scan_plan *plan, const char *text, int32_t length);

// The indexes of the names of the run that the plan's test accepts, ascending; returns how many.
int32_t name_scan(const name_scan_plan *plan, const name_run *run, uint16_t *found);
