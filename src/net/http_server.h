// HTTP server: what the application shell calls of it, and the turns on the index that the CTP
// server shares with it (net_turns.h).
#pragma once

#include <cstdint>

typedef struct HWND__ *HWND;
struct db;

// Where the server finds the database it searches: the program's top defines the source (app.cpp)
// as its own database, made on first use. (Tests give a database of their own instead.)
extern struct db *(*const http_server_db_source)();

// Makes the server match http_server_enabled, http_server_port and http_server_bindings: stops it,
// restarts it on a changed port or binding list, or starts it. 1 when it is disabled or runs
// afterwards, 0 when it should run and cannot.
int http_server_apply_settings(HWND owner);
// Starts the server unless it runs; a failure shows one box owned by the owner window.
void http_server_start(HWND owner);
// Closes the listeners and connections; harmless when the server never ran.
void http_server_stop();

// The turn (net_turns.h) of the HTTP request on that database that comes first: the current one,
// whose search has results to go out, else the first of the search queue while the output budget
// lets it go on; 0 when none waits or the server does not run on it.
uint64_t http_server_first_turn(struct db *db);
// Checks the deadlines when their period has passed since the last check: both servers' windows
// call it with every message, as a posted tick waits behind whatever the load has queued.
void http_server_check_deadlines_due();
// Serves that request, while no job works on the index: answers it, or starts its search.
void http_server_serve_first(struct db *db);
