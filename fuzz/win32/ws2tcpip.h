// Stand-in: everything the fuzzed sources need from this header is in winsock2.h.
#pragma once
#include <winsock2.h>
