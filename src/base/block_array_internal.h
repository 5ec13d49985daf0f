// Internal operations of the block array that the tests reach. Only base/block_array.cpp and the
// tests include this header.
#pragma once

#include "base/block_array.h"

// Takes a free block and inserts it, empty, into the table at that position; the caller sets its
// fields. The table grows to the next power of two when full.
block_array_block *_block_array_insert_block(block_array *a, int32_t position);
