#pragma once
// Internal drawing helpers, for os_highlight.cpp and its tests only.
#include <windows.h>

#include <cstdint>

// The system colour moved toward the ARGB colour by its alpha (alpha 0: the system colour).
COLORREF _os_blend_sys_color(uint32_t argb, int index);
