#pragma once
// Folder rescan scheduling and the monitor hooks of the database.

struct db;

// Starts the rescan of the folder index that is due, when the db is free for it (timer 4 of the
// hidden main window asks every 60 seconds).
void db_folders_check_for_updates(struct db *db);
