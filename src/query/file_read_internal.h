#pragma once
// What the tests of the text readers reach.
#include <cstdint>

// Test seam: the largest text in bytes that a reader hands to a matcher (raw bytes, converted
// text, joined filter text); larger is unreadable. No setting reaches it: tests lower it to reach
// the "too large" branches with small files.
extern uint64_t _file_read_text_limit;
