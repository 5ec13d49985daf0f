// Turns on the index: the HTTP and CTP servers serve the requests that need the index in the
// order they came, whichever server took them. A request takes a number when it begins to wait
// (for a job on the index to end, or for its own search's results to go out) and gives it back
// once served; when the index is idle, the smallest number goes first.
#pragma once

#include <cstdint>

struct db;

// The next number (UI thread only).
uint64_t net_turns_take();
// Serves the requests of both servers on that database, oldest first, while no job works on it:
// called wherever a job may have ended or a request began to wait. A call made while one runs
// returns at once, as the running one looks again after each request it served.
void net_turns_serve(struct db *db);
