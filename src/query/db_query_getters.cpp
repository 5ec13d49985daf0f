// Property getters.
#include "query/db_query_getters.h"

#include "db/db_internal.h"
#include "query/db_query.h"
#include "query/db_query_fileinfo.h"

void _db_query_get_item_fd(db_query *query, int is_folder, const void *item, uint32_t wanted, utf8_buf *name,
                           file_info *out)
{
    file_info_init(out);
    if (name) {
        utf8_buf_copy_counted(name, _db_item_get_name(item),
                              static_cast<int32_t>(_db_item_get_name_length(item)));
    }
    if (wanted) {
        const db_layout *layout = &query->db->layout;
        uint32_t flags = layout->flags;
        // Every stored value is taken; its bit then needs nothing from the disk.
        if (is_folder) {
            if (flags & DB_LAYOUT_FOLDER_SIZE) out->size = _db_item_get_u64(item, 0);
            wanted &= ~DB_LAYOUT_SIZE;
        } else if (flags & DB_LAYOUT_SIZE) {
            out->size = _db_item_get_u64(item, 0);
            wanted &= ~DB_LAYOUT_SIZE;
        }
        if (flags & DB_LAYOUT_DATE_CREATED) {
            out->date_created = _db_item_get_u64(item, is_folder ? layout->folder_date_created_offset
                                                                 : layout->file_date_created_offset);
            wanted &= ~DB_LAYOUT_DATE_CREATED;
        }
        if (flags & DB_LAYOUT_DATE_MODIFIED) {
            out->date_modified = _db_item_get_u64(item, is_folder ? layout->folder_date_modified_offset
                                                                  : layout->file_date_modified_offset);
            wanted &= ~DB_LAYOUT_DATE_MODIFIED;
        }
        if (flags & DB_LAYOUT_DATE_ACCESSED) {
            out->date_accessed = _db_item_get_u64(item, is_folder ? layout->folder_date_accessed_offset
                                                                  : layout->file_date_accessed_offset);
            wanted &= ~DB_LAYOUT_DATE_ACCESSED;
        }
        if (flags & DB_LAYOUT_ATTRIBUTES) {
            out->attributes = _db_item_get_u32(item, is_folder ? layout->folder_attributes_offset
                                                               : layout->file_attributes_offset);
            wanted &= ~DB_LAYOUT_ATTRIBUTES;
        }
        if (wanted && !_db_item_is_in_file_list(query->db, is_folder, item)) {
            // The disk's answer replaces the stored values too: both describe the same moment.
            file_info fd;
            _db_query_fileinfo_read(query, is_folder, item, &fd);
            if (!is_folder) out->size = fd.size;
            out->date_modified = fd.date_modified;
            out->date_created = fd.date_created;
            out->date_accessed = fd.date_accessed;
            out->attributes = fd.attributes;
        }
    }
    if (is_folder) out->attributes |= FILE_ATTRIBUTE_DIRECTORY;
}

// Placeholders until the getters exist.
uint64_t _db_query_get_file_size(db_query *, const void *)
{
    return UINT64_MAX;
}
uint64_t _db_query_get_folder_date_modified(db_query *, const void *)
{
    return UINT64_MAX;
}
uint64_t _db_query_get_file_date_modified(db_query *, const void *)
{
    return UINT64_MAX;
}
uint64_t _db_query_get_folder_date_created(db_query *, const void *)
{
    return UINT64_MAX;
}
uint64_t _db_query_get_file_date_created(db_query *, const void *)
{
    return UINT64_MAX;
}
uint64_t _db_query_get_folder_date_accessed(db_query *, const void *)
{
    return UINT64_MAX;
}
uint64_t _db_query_get_file_date_accessed(db_query *, const void *)
{
    return UINT64_MAX;
}
uint32_t _db_query_get_folder_attributes(db_query *, const void *)
{
    return FILE_ATTRIBUTE_DIRECTORY;
}
uint32_t _db_query_get_file_attributes(db_query *, const void *)
{
    return 0;
}
const char *_db_query_get_file_type_name(db_query *, int, const void *)
{
    return "";
}
uint64_t _db_query_get_date_recently_changed(db_query *, int, const void *)
{
    return UINT64_MAX;
}
