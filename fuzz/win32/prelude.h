// Included first in every file of the fuzz build. The program has a setting variable named
// `index`, which on Windows clashes with nothing; glibc's <strings.h> declares a function of that
// name. The C and C++ library headers are read here first, and the program's name is then spelled
// differently in every file of the fuzz build alike.
#pragma once

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#define index corvenlake_index
