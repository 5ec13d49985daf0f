#pragma once
// What a file list the program wrote reads back as, both ways the program reads one: the paths of
// its rows through the row reader, and the files of a file-list database over it.
#include <string>
#include <vector>

// The resolved path of every row, in file order.
std::vector<std::string> file_list_read_paths(const std::string &list);
// The full path of every file record of a file-list database made from the list, in name order.
// The test thread serves as the database's UI thread meanwhile.
std::vector<std::string> file_list_index_files(const std::string &list);

// Names of the line-break rule in the order written: one with a LF, one with CR LF (both left
// out), one with a lone CR and a plain one (both kept).
inline std::vector<std::string> line_break_names()
{
    return {"a\nb.txt", "c\r\nd.txt", "e\rf.txt", "g.txt"};
}
constexpr int LINE_BREAK_NAMES_LEFT_OUT = 2;
