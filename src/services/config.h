#pragma once
// Settings: the plain setting variables (services/config_keys.h) and the structured ones
// (services/config_lists.h), loaded from and saved to the ini file "Corvenlake.ini" beside the
// executable or, with app_data, in the application-data folder; a "-config" file replaces both.
#include <cstdint>

#include "services/config_keys.h"
#include "services/config_lists.h"
#include "base/utf8_buf.h"

// Set by the exit request once its own save ran: later saves are skipped.
extern uint8_t app_exiting;

// Start-up: the "-config" file when one was given, else the executable-folder ini with its
// redirect to the application-data folder.
void config_load();
// The start-up settings file ("-config", beside the executable, or the data-folder ini behind its
// stub) when it exists but could not be read, even after waiting for another program to let it
// go: the program runs on the defaults, config_save skips that file (and reports success) and the
// database file is not replaced. Null otherwise; a missing file is a first start.
const char *config_unreadable_path();
// The system's error number of config_unreadable_path's read (0 when there is none).
uint32_t config_unreadable_error();
// Loads a file over the current settings (machine keys read, no redirect); 1 when it was read.
int config_load_file(const char *path);
// Writes every setting as ini text (stub: only the machine keys, when app_data is on); 1 when
// the whole file was written.
int config_write(const char *path, int stub);
// Saves the settings: exe_folder 1 beside the executable, 0 to the data folder or the "-config"
// file. 1 when saved or skipped on purpose (exiting, read-only target); 0 on failure, with the
// system's reason as the thread's last error.
int config_save(int exe_folder);
// Frees every text setting and the lists and tables.
void config_free();

// The by-name operations of the search edit's commands; key names match exactly.
int config_set_by_name(const char *key, const char *value);
int config_get_by_name(const char *key, utf8_buf *out);
// The n-th key name (from 0, table order) beginning with prefix, or null.
const char *config_find_key_name(const char *prefix, int n);
int config_count_key_names(const char *prefix);
