// Stand-in: everything the fuzzed sources need from this header is in windows.h.
#pragma once
#include <windows.h>
