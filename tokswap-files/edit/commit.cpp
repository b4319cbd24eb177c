#include "edit/commit.h"

#include "edit/lease.h"
#include "edit/tempfile.h"
#include "messages.h"
#include "test_hooks.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool same_time(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The old file as it was read; the change time is left out where the
// exchange itself has changed it.
bool unchanged(const struct stat &was, const struct stat &now, bool with_change_time)
{
    return was.st_dev == now.st_dev && was.st_ino == now.st_ino && was.st_size == now.st_size
           && same_time(was.st_mtim, now.st_mtim) && was.st_nlink == now.st_nlink
           && was.st_uid == now.st_uid && was.st_gid == now.st_gid && was.st_mode == now.st_mode
           && (!with_change_time || same_time(was.st_ctim, now.st_ctim));
}

const char changed_message[] = "changed while being renamed; left as the other writer left it";

bool fail(const TreeFile *file, FileResult *slot, const char *what, int error)
{
    report(file->path, what, error);
    slot->state = FILE_FAILED;
    return false;
}

// tree_file_dir failed: ESTALE when the directory was replaced since the
// walk.
bool no_directory(const TreeFile *file, FileResult *slot)
{
    if (errno == ESTALE)
        return fail(file, slot, "its directory was replaced since the walk; left alone", 0);
    return fail(file, slot, "cannot open its directory", errno);
}

// The new version as it is in its place, for the undo journal to tell
// later whether it changed since.
void note_new_version(int dir, const TreeFile *file, FileResult *slot)
{
    struct stat st;
    if (fstatat(dir, file->name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    slot->new_dev = st.st_dev;
    slot->new_ino = st.st_ino;
    slot->new_mtime_s = st.st_mtim.tv_sec;
    slot->new_mtime_ns = static_cast<unsigned long long>(st.st_mtim.tv_nsec);
}

void remove_new_version(int dir, const TreeFile *file, FileResult *slot)
{
    int error = remove_temporary(dir, slot);
    if (error != 0)
        report_left_temporary(file, slot, error);
}

// A plain rename after the last look, where the file system cannot
// exchange.  The old file is given a second name first, so that it waits
// there as it waits under the temporary name after an exchange; where it
// cannot have one (a file system without hard links), its old version is
// gone once the rename is done.
bool rename_over(int dir, const Tree *tree, FileResult *slot, const Prepared *p)
{
    const TreeFile *file = &tree->files[p->index];
    struct stat now;
    if (fstatat(dir, file->name, &now, AT_SYMLINK_NOFOLLOW) != 0 || !unchanged(p->old, now, true)
        || (p->leased && lease_broken(p->fd))) {
        remove_new_version(dir, file, slot);
        return fail(file, slot, changed_message, 0);
    }
    bool backed_up = link_to_backup(dir, file->name, slot) == 0;
    if (renameat(dir, slot->temp_name, dir, file->name) != 0) {
        int error = errno;
        remove_backup(dir, slot);
        remove_new_version(dir, file, slot);
        return fail(file, slot, "cannot replace it", error);
    }
    if (tokswap_files_test_point != nullptr)
        tokswap_files_test_point("exchanged", file->path);
    if (backed_up) {
        // The second name takes the temporary name's place; backup_live
        // is cleared only once it has, for whoever finds the slot torn.
        std::memcpy(slot->temp_name, slot->backup_name, sizeof slot->temp_name);
        let_go_of_backup(slot);
    } else {
        let_go_of_temporary(slot);
    }
    note_new_version(dir, file, slot);
    slot->state = FILE_CHANGED;
    return true;
}

bool holds_old(int dir, const char *name, const FileResult *slot)
{
    struct stat st;
    return fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == slot->old_dev
           && st.st_ino == slot->old_ino;
}

bool cannot_put_back(const TreeFile *file, const char *where, int error)
{
    char what[4200];
    std::snprintf(what, sizeof what, "cannot put its old version back; it is %s", where);
    report(file->path, what, error);
    return false;
}

// A rename over that a process which died left half done: the old file
// has its second name.  Puts it back where the rename was made.
bool put_back_backup(int dir, const TreeFile *file, FileResult *slot)
{
    if (holds_old(dir, slot->backup_name, slot) && !holds_old(dir, file->name, slot)
        && renameat(dir, slot->backup_name, dir, file->name) != 0) {
        int error = errno;
        char path[4096];
        FileResult named = *slot;
        std::memcpy(named.temp_name, slot->backup_name, sizeof named.temp_name);
        let_go_of_backup(slot);
        return cannot_put_back(file, temporary_path(file, &named, path, sizeof path), error);
    }
    // The rename was not made (or is undone): the second name goes.
    int error = remove_backup(dir, slot);
    if (error != 0) {
        FileResult named = *slot;
        std::memcpy(named.temp_name, slot->backup_name, sizeof named.temp_name);
        report_left_temporary(file, &named, error);
        let_go_of_backup(slot);
    }
    return true;
}

} // namespace

bool check_prepared(const Tree *tree, FileResult *results, const Prepared *p)
{
    const TreeFile *file = &tree->files[p->index];
    FileResult *slot = &results[p->index];
    int dir = tree_file_dir(tree, file);
    if (dir < 0)
        return no_directory(file, slot);
    // The name still leads to the inode read, so its state is the old
    // file's.  The exchange's own check asks the kernel about the lease;
    // here the handler's mark says enough.
    struct stat now;
    bool same = fstatat(dir, file->name, &now, AT_SYMLINK_NOFOLLOW) == 0 && unchanged(p->old, now, true)
                && !(p->leased && lease_marked_broken(p->fd));
    if (!same)
        return fail(file, slot, changed_message, 0);
    return true;
}

bool exchange_prepared(const Tree *tree, FileResult *results, const Prepared *p, RunNotes *notes)
{
    const TreeFile *file = &tree->files[p->index];
    FileResult *slot = &results[p->index];
    if (slot->state != FILE_PREPARED) {
        // Taken back before the commit: its new version goes.
        discard_prepared(tree, results, p);
        return true;
    }
    int dir = tree_file_dir(tree, file);
    if (dir < 0)
        return no_directory(file, slot);
    if (tokswap_files_test_point != nullptr)
        tokswap_files_test_point("checked", file->path);
    if (renameat2(dir, slot->temp_name, dir, file->name, RENAME_EXCHANGE) != 0) {
        int error = errno;
        if (error == EINVAL || error == ENOSYS) {
            notes->plain_renames++;
            return rename_over(dir, tree, slot, p);
        }
        remove_new_version(dir, file, slot);
        return fail(file, slot, "cannot replace it", error);
    }
    if (tokswap_files_test_point != nullptr)
        tokswap_files_test_point("exchanged", file->path);
    // The temporary name now holds what was in the file's place.  A writer
    // that found the old file just before the exchange and opens it just
    // after breaks the lease: the old file then goes back, so that what it
    // writes lands in the file that has the name.
    struct stat out;
    bool was_old = fstatat(dir, slot->temp_name, &out, AT_SYMLINK_NOFOLLOW) == 0
                   && unchanged(p->old, out, false) && !(p->leased && lease_broken(p->fd));
    if (!was_old) {
        if (renameat2(dir, slot->temp_name, dir, file->name, RENAME_EXCHANGE) != 0) {
            // Left where the exchange put it, and said where.
            int error = errno;
            char path[4096], what[4200];
            std::snprintf(what, sizeof what,
                          "changed while being renamed; what the other writer put in its place is now %s",
                          temporary_path(file, slot, path, sizeof path));
            let_go_of_temporary(slot);
            return fail(file, slot, what, error);
        }
        remove_new_version(dir, file, slot);
        return fail(file, slot, changed_message, 0);
    }
    note_new_version(dir, file, slot);
    slot->state = FILE_CHANGED;
    return true;
}

bool commit_prepared(const Tree *tree, FileResult *results, const Prepared *p, RunNotes *notes)
{
    if (!exchange_prepared(tree, results, p, notes) || !still_unopened(tree, results, p))
        return false;
    drop_old_version(tree, results, p->index);
    return writer_kept_out(tree, results, p);
}

bool still_unopened(const Tree *tree, FileResult *results, const Prepared *p)
{
    if (results[p->index].state != FILE_CHANGED || !p->leased || !lease_marked_broken(p->fd))
        return true;
    put_back(tree, results, p->index);
    return fail(&tree->files[p->index], &results[p->index], changed_message, 0);
}

bool writer_kept_out(const Tree *tree, const FileResult *results, const Prepared *p)
{
    if (results[p->index].state != FILE_CHANGED || !p->leased || !lease_marked_broken(p->fd))
        return true;
    report(tree->files[p->index].path, "another process opened its old version for writing as it was replaced; "
                                       "what it writes there is lost", 0);
    return false;
}

void drop_old_version(const Tree *tree, FileResult *results, size_t index)
{
    const TreeFile *file = &tree->files[index];
    FileResult *slot = &results[index];
    if (!slot->temp_live)
        return;
    int dir = tree_file_dir(tree, file);
    int error = dir < 0 ? errno : remove_temporary(dir, slot);
    if (error != 0)
        report_left_temporary(file, slot, error);
    if (dir >= 0)
        remove_backup(dir, slot);
}

void keep_old_version(const Tree *tree, FileResult *results, size_t index, int keep_dir)
{
    FileResult *slot = &results[index];
    int dir = keep_dir < 0 || !slot->temp_live ? -1 : tree_file_dir(tree, &tree->files[index]);
    char name[32];
    std::snprintf(name, sizeof name, "%zu", index);
    // A second name in the journal, not a rename into it: a rename from
    // one directory to another waits for every other on the file system.
    if (dir >= 0 && linkat(dir, slot->temp_name, keep_dir, name, 0) == 0)
        slot->kept_aside = 1;
    drop_old_version(tree, results, index);
}

bool put_back(const Tree *tree, FileResult *results, size_t index)
{
    const TreeFile *file = &tree->files[index];
    FileResult *slot = &results[index];
    if (!slot->temp_live && !slot->backup_live) {
        // Renamed over where the old file could have no second name:
        // nothing of its old version is left.
        if (slot->state != FILE_CHANGED)
            return true;
        report(file->path, "replaced without an exchange: its old version cannot be put back", 0);
        return false;
    }
    int dir = tree_file_dir(tree, file);
    if (dir < 0) {
        report(file->path, "cannot open its directory to put its old version back", errno);
        return false;
    }
    if (slot->backup_live && !put_back_backup(dir, file, slot))
        return false;
    bool exchanged = holds_old(dir, slot->temp_name, slot);
    if (exchanged && renameat2(dir, slot->temp_name, dir, file->name, RENAME_EXCHANGE) != 0) {
        int error = errno;
        // Where there is no exchange, the old version is renamed over the
        // new one, which goes with it.
        if ((error == EINVAL || error == ENOSYS) && renameat(dir, slot->temp_name, dir, file->name) == 0) {
            let_go_of_temporary(slot);
        } else {
            char path[4096];
            const char *where = temporary_path(file, slot, path, sizeof path);
            let_go_of_temporary(slot);
            return cannot_put_back(file, where, error);
        }
    }
    // The temporary name holds the new version now, if anything.
    remove_new_version(dir, file, slot);
    if (slot->state == FILE_CHANGED)
        slot->state = FILE_PREPARED;
    return true;
}

void discard_prepared(const Tree *tree, FileResult *results, const Prepared *p)
{
    const TreeFile *file = &tree->files[p->index];
    FileResult *slot = &results[p->index];
    int dir = tree_file_dir(tree, file);
    if (dir < 0) {
        report_left_temporary(file, slot, errno);
        return;
    }
    remove_new_version(dir, file, slot);
}

void close_prepared(Prepared *p)
{
    if (p->fd >= 0)
        close(p->fd);
    p->fd = -1;
}
