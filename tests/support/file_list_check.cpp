/*
 * Reads a file list back in two ways, row by row and through a database built over it, and returns
 * the paths as strings. A list that cannot be opened fails the test without ending it, and the
 * caller gets an empty vector.
 */
#include "support/file_list_check.h"

#include <gtest/gtest.h>

#include "db/db_job.h"
#include "index/file_list.h"
#include "support/db_test_support.h"
#include "support/db_test_util.h"

std::vector<std::string> file_list_read_paths(const std::string &list)
{
    std::vector<std::string> paths;
    int32_t outcome = -1;
    file_list_reader *reader = file_list_reader_open(list.c_str(), &outcome);
    EXPECT_TRUE(reader) << list << " outcome " << outcome;
    if (!reader) return paths;
    // The same row is filled again by each read, so its path is copied out by length first.
    file_list_row row;
    while (file_list_reader_next(reader, &row)) paths.emplace_back(row.path, (size_t)row.path_length);
    file_list_reader_close(reader);
    return paths;
}

std::vector<std::string> file_list_index_files(const std::string &list)
{
    std::vector<std::string> paths;
    struct db *db = db_create_from_file_list(list.c_str());
    EXPECT_TRUE(pump_until_idle(db)) << list;
    for (void *file : items_of(&db->file_name_array)) paths.push_back(full_path(file));
    db_destroy(db);
    return paths;
}
