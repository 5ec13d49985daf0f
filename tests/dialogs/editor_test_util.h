/*
 * Holds one editor record for a test and turns its state into plain values. Rows are appended with
 * made-up file data, selected by row number, and read back as vectors that compare directly in an
 * expectation. Copying is disabled because the destructor kills the record, so a copy would kill
 * the same contents twice.
 */
#pragma once
// An editor document for the tests of tests/dialogs: made and freed with the scope.
#include <windows.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "dialogs/editor.h"
#include "dialogs/editor_internal.h"

struct TestEditor {
    editor e;
    TestEditor() { editor_init(&e); }
    ~TestEditor() { editor_kill(&e); }
    TestEditor(const TestEditor &) = delete;
    TestEditor &operator=(const TestEditor &) = delete;

    void add(const std::string &name, uint64_t size = 1, uint32_t attributes = FILE_ATTRIBUTE_ARCHIVE,
             uint64_t modified = 100, uint64_t created = 100)
    {
        file_info fi = {size, modified, created, FILE_INFO_NOT_AVAILABLE, attributes};
        editor_entry_insert(&e, e.count, name.c_str(), &fi);
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (int32_t i = 0; i < e.count; i++) out.push_back(e.entries[i]->name);
        return out;
    }
    std::vector<int32_t> selection() const
    {
        std::vector<int32_t> out;
        for (int32_t i = 0; i < e.selection.count; i++) {
            void *item = nullptr;
            int32_t block = 0, slot = 0;
            // The selection stores row numbers in its pointer-sized items, so the item is cast
            // back to a number and not followed as a pointer.
            block_array_get_ex(&e.selection, i, &block, &slot, &item);
            out.push_back((int32_t)(intptr_t)item);
        }
        return out;
    }
    void select(std::initializer_list<int32_t> rows)
    {
        for (int32_t row : rows) _editor_select(&e, row);
    }
};
