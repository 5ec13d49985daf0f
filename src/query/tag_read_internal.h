#pragma once
// What the tests of the tag readers reach.
#include <cstdint>

#include "base/utf8_buf.h"

// The text of an ID3v2 text frame's bytes (encoding byte first), COMM's language and description
// skipped when has_description; reads no byte outside [bytes, bytes + n).
void _tag_decode_id3v2_text(const uint8_t *bytes, uint32_t n, int has_description, utf8_buf *out);
