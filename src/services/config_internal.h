#pragma once
// Internals of the ini module reached by its tests.

// Loads one ini file: 1 when its section was read. With allow_redirect, a file whose app_data
// key is set sends the loader on to the application-data folder; read_machine_keys reads
// run_as_admin, allow_http_server and allow_ctp_server.
int _config_load_ini(const char *path, int allow_redirect, int read_machine_keys);

// Called each time a start-up read meets the file held by another program, before the wait for
// the next try; tests release the file from here.
extern void (*_config_busy_hook)(const char *path);
