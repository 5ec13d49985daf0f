#pragma once
// Internal drawing helpers, for os_highlight.cpp and its tests only.
#include <windows.h>

#include <cstdint>

// The base colour moved toward the ARGB colour by its alpha (alpha 0: the base colour), each channel
// base + alpha * (target - base) / 255, truncated toward zero.
COLORREF _os_blend_color(uint32_t argb, COLORREF base);
// The same over a system colour.
COLORREF _os_blend_sys_color(uint32_t argb, int index);
// The band's fill without a theme: the highlight colour moved 60 % toward white
// (channel + 153 * (255 - channel) / 255, truncated).
COLORREF _os_unthemed_fill_color(COLORREF highlight);
