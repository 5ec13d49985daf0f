#pragma once
// The load of one database file, without the job thread around it: what the load job carries, and
// the reader that fills a new db from an open stream.
#include <cstdint>

struct db;
struct db_stream;
struct volume_entry;
struct config_folder;
struct config_file_list;

// What the load needs beside the file: the volumes and folders the settings index now, against
// which the file's index list is checked.
struct db_load_job {
    struct db *db;
    char *path;
    volume_entry *ntfs_volumes;
    volume_entry *refs_volumes;
    config_folder *folders_head, *folders_tail;
    config_file_list *file_lists_head, *file_lists_tail;
    int32_t load_run_history;
};

// Reads the whole file into the job's db; 0 when the file is not a sound database.
int _db_load_file(db_load_job *job, db_stream *s);
// Writes the whole db to a new stream and closes it; 0 when a write failed.
int _db_save_file(struct db *db, db_stream *s);
