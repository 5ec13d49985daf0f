// Property getters.
#include "query/db_query_getters.h"

#include <cstring>

#include "base/parse.h"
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

namespace {

uint64_t _size(const fileinfo_entry *e)
{
    return e->fd.size;
}
uint64_t _date_created(const fileinfo_entry *e)
{
    return e->fd.date_created;
}
uint64_t _date_modified(const fileinfo_entry *e)
{
    return e->fd.date_modified;
}
uint64_t _date_accessed(const fileinfo_entry *e)
{
    return e->fd.date_accessed;
}
uint32_t _attributes(const fileinfo_entry *e)
{
    return e->fd.attributes;
}

const db_layout &_layout(db_query *query)
{
    return query->db->layout;
}

}  // namespace

uint64_t _db_query_get_file_size(db_query *query, const void *file)
{
    if (_layout(query).flags & DB_LAYOUT_SIZE) return _db_item_get_u64(file, 0);
    const fileinfo_entry *entry = _db_query_get_fileinfo(query, 0, file);
    return entry ? _size(entry) : UINT64_MAX;
}

#define DB_QUERY_DATE_GETTER(kind, is_folder, property, flag)                                                \
    uint64_t _db_query_get_##kind##_##property(db_query *query, const void *record)                          \
    {                                                                                                        \
        const db_layout &layout = _layout(query);                                                            \
        if (layout.flags & (flag)) return _db_item_get_u64(record, layout.kind##_##property##_offset);       \
        const fileinfo_entry *entry = _db_query_get_fileinfo(query, is_folder, record);                      \
        return entry ? _##property(entry) : UINT64_MAX;                                                      \
    }
DB_QUERY_DATE_GETTER(file, 0, date_created, DB_LAYOUT_DATE_CREATED)
DB_QUERY_DATE_GETTER(folder, 1, date_created, DB_LAYOUT_DATE_CREATED)
DB_QUERY_DATE_GETTER(file, 0, date_modified, DB_LAYOUT_DATE_MODIFIED)
DB_QUERY_DATE_GETTER(folder, 1, date_modified, DB_LAYOUT_DATE_MODIFIED)
DB_QUERY_DATE_GETTER(file, 0, date_accessed, DB_LAYOUT_DATE_ACCESSED)
DB_QUERY_DATE_GETTER(folder, 1, date_accessed, DB_LAYOUT_DATE_ACCESSED)
#undef DB_QUERY_DATE_GETTER

uint32_t _db_query_get_folder_attributes(db_query *query, const void *folder)
{
    const db_layout &layout = _layout(query);
    if (layout.flags & DB_LAYOUT_ATTRIBUTES) return _db_item_get_u32(folder, layout.folder_attributes_offset);
    const fileinfo_entry *entry = _db_query_get_fileinfo(query, 1, folder);
    return entry ? _attributes(entry) : FILE_ATTRIBUTE_DIRECTORY;
}

uint32_t _db_query_get_file_attributes(db_query *query, const void *file)
{
    const db_layout &layout = _layout(query);
    if (layout.flags & DB_LAYOUT_ATTRIBUTES) return _db_item_get_u32(file, layout.file_attributes_offset);
    const fileinfo_entry *entry = _db_query_get_fileinfo(query, 0, file);
    return entry ? _attributes(entry) : 0;
}

const char *_db_query_get_file_type_name(db_query *query, int, const void *item)
{
    int32_t length = 0;
    const char *extension = path_find_extension_counted(
        _db_item_get_name(item), static_cast<int32_t>(_db_item_get_name_length(item)), &length);
    utf8_buf lower;
    utf8_buf_init(&lower);
    utf8_buf_copy_lower_counted(&lower, extension ? extension : "", length);
    const char *text = _db_query_get_type_text(query, lower.buf);
    utf8_buf_kill(&lower);
    return text;
}

uint64_t _db_query_get_date_recently_changed(db_query *query, int, const void *item)
{
    const void *entry = _db_recent_change_find(query->db, item);
    if (!entry) return UINT64_MAX;
    uint64_t date;
    memcpy(&date, entry, sizeof(date));
    return date;
}
