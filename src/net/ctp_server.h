// CTP server: what the application shell and the options call of it.
#pragma once

typedef struct HWND__ *HWND;
struct db;

// Where the server finds the database it searches: the program's top defines the source (app.cpp)
// as its own database, made on first use. (Tests give a database of their own instead.)
extern struct db *(*const ctp_server_db_source)();

// Makes the server match ctp_server_enabled, ctp_server_port and ctp_server_bindings: stops it,
// restarts it on a changed port or binding list, or starts it. 1 when it is disabled or runs
// afterwards, 0 when it should run and cannot.
int ctp_server_apply_settings(HWND owner);
// Starts the server unless it runs or is not allowed; a failure shows one box owned by the owner.
void ctp_server_start(HWND owner);
// Closes the listeners and connections; harmless when the server never ran.
void ctp_server_stop();
