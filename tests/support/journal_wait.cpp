// Waiting on the journal monitors.
#include "support/journal_wait.h"

#include <windows.h>

#include "db/db_internal.h"
#include "os/os_volume_image.h"

// Looks once and does not wait, so a caller has to ask again until it is true. A volume without an
// index, or a journal whose information cannot be read, gives false.
bool journal_applied(struct db *db, const std::string &volume, const std::string &journal)
{
    db_index_volume *index = nullptr;
    for (db_index *i = db->index_first; i; i = i->next)
        if ((i->type == DB_INDEX_NTFS || i->type == DB_INDEX_REFS) &&
            volume == static_cast<db_index_volume *>(i)->volume_name)
            index = static_cast<db_index_volume *>(i);
    os_volume_image_journal_info info = {};
    if (!index || !os_volume_image_journal_get_info(journal.c_str(), &info)) return false;
    const bool refs = index->type == DB_INDEX_REFS;
    // Both queue heads are read in one hold of the lock, so the two answers belong to the same
    // moment; the thread, the jobs and the USN are read after it.
    EnterCriticalSection(&db->monitor_lock);
    bool idle =
        refs ? !db->refs_update_first && !db->refs_usn_first : !db->ntfs_update_first && !db->ntfs_usn_first;
    LeaveCriticalSection(&db->monitor_lock);
    void *thread = refs ? (void *)db->refs_update_thread : (void *)db->ntfs_update_thread;
    return idle && !thread && db->pending_jobs == 0 && index->next_usn == uint64_t(info.next_usn);
}
