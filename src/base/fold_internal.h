// The two builds of the first-byte scan, reachable for the tests (utf8_scan_starts points at one).
// Only base/fold.cpp and the tests include this header.
#pragma once

#include <cstdint>

#include "base/fold.h"

const uint8_t *_utf8_scan_starts_sse2(const utf8_start_scan *scan, const uint8_t *s, const uint8_t *last);
// Only where the processor has AVX2.
const uint8_t *_utf8_scan_starts_avx2(const utf8_start_scan *scan, const uint8_t *s, const uint8_t *last);
bool _utf8_scan_has_avx2();
