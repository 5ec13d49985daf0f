// The scan's two builds, reachable for the tests. Only base/name_scan.cpp and the tests include
// this header.
#pragma once

#include <cstdint>

// 32-byte steps where the processor has AVX2 (the default), else 16-byte steps with SSE2, which
// reads every high set as all bytes of 0x80 and more.
enum class name_scan_isa : uint8_t { sse2, avx2 };
// The build the scan uses; a test may switch to the other one (where the processor has it).
name_scan_isa _name_scan_get_isa();
void _name_scan_set_isa(name_scan_isa isa);
