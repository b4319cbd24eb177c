/*
 * Rebuilds a file from its old text and the hunks marked as taken, then puts the result under the
 * name that slot already holds. The old file is reopened and matched with the walk's device and
 * inode before anything is created. Until the final rename succeeds, the temporary file belongs to
 * a local FileResult, so a failure at any step can remove it and leave slot as it was. Counting
 * the renames is separate: it reads the same hunks and marks but touches no file.
 */
#include "review/taken.h"

#include "limits.h"
#include "messages.h"
#include "edit/tempfile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A large buffer, kept out of the stack.
OutStream new_version;

// The old file with the new lines of the hunks taken into fd, given what
// the old file has; 0 or an errno, with *step.
int fill_new_version(TakenWriter *w, const Options *options, const char *path, const FileHunks *f,
                     const unsigned char *taken, int old_fd, int dir, int fd, const struct stat &old,
                     const char **step)
{
    out_open_fd(&new_version, fd);
    *step = "cannot read it";
    int error = write_taken_hunks(f, taken, old_fd, &new_version);
    if (error == 0 && out_flush(&new_version) != 0) {
        *step = "cannot write its new version";
        error = new_version.error;
    }
    struct stat d;
    // True when a file created here gets the old owner and group by itself; the directory's group
    // counts because a set-group-ID directory passes on its own.
    bool owned = fstat(dir, &d) == 0 && old.st_uid == geteuid() && old.st_gid == getegid() && old.st_gid == d.st_gid;
    // After the last write, since writing may clear set-ID bits, and before fsync, so that the
    // flush covers the attributes too.
    if (error == 0)
        error = copy_attributes(&w->attrs, old_fd, fd, old, owned, path, step);
    if (error == 0 && options->sync && fsync(fd) != 0) {
        *step = "cannot flush its new version to disk";
        error = errno;
    }
    // Only starts the write-back; its result is ignored because durability was not asked for.
    if (error == 0 && !options->sync)
        sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    return error;
}

bool refuse(const char **step, int *error, const char *what, int why)
{
    *step = what;
    *error = why;
    return false;
}

} // namespace

void taken_writer_free(TakenWriter *w)
{
    attr_buffers_free(&w->attrs);
    hunk_pairs_free(&w->pairs);
}

bool write_taken_version(TakenWriter *w, const Options *options, const Tree *tree, size_t index,
                         FileResult *slot, const FileHunks *f, const unsigned char *taken, const char **step,
                         int *error)
{
    const TreeFile *file = &tree->files[index];
    int dir = tree_file_dir(tree, file);
    if (dir < 0)
        return refuse(step, error, "cannot open its directory", errno);
    int old_fd;
    // O_NONBLOCK keeps a FIFO put in the file's place from blocking the open.
    while ((old_fd = openat(dir, file->name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) < 0
           && room_made_for_descriptor(errno)) {
    }
    if (old_fd < 0)
        return refuse(step, error, "cannot open it", errno);
    struct stat old;
    if (fstat(old_fd, &old) != 0 || old.st_dev != file->dev || old.st_ino != file->ino) {
        close(old_fd);
        return refuse(step, error, "replaced by another file since the walk; left alone", 0);
    }
    FileResult mine = FileResult();
    int fd = create_temporary(dir, &mine);
    if (fd < 0) {
        // Kept before close, which may change errno.
        int why = errno;
        close(old_fd);
        return refuse(step, error, "cannot create a file beside it", why);
    }
    *error = fill_new_version(w, options, file->path, f, taken, old_fd, dir, fd, old, step);
    struct stat made;
    if (*error == 0 && fstat(fd, &made) != 0)
        refuse(step, error, "cannot write its new version", errno);
    // The descriptor is closed even after a failure, but the first error is the one kept.
    if (close(fd) != 0 && *error == 0)
        refuse(step, error, "cannot write its new version", errno);
    // Both names are in one directory, so the worker's version is replaced in one step and
    // slot->temp_name stays valid.
    if (*error == 0 && renameat(dir, mine.temp_name, dir, slot->temp_name) != 0)
        refuse(step, error, "cannot put its new version in place", errno);
    close(old_fd);
    if (*error != 0) {
        int left = remove_temporary(dir, &mine);
        if (left != 0)
            report_left_temporary(file, &mine, left);
        return false;
    }
    let_go_of_temporary(&mine);
    slot->new_size = static_cast<unsigned long long>(made.st_size);
    return true;
}

unsigned long long count_taken_renames(TakenWriter *w, const NameTables *tables, const FileHunks *f,
                                       const unsigned char *taken)
{
    unsigned long long renamed = 0;
    for (size_t h = 0; h < f->count; h++) {
        if (!taken[h])
            continue;
        // A failure gives 0 rather than a partial sum. With 2, 3 and 1 renames in three hunks and
        // marks 1, 0, 1, the result is 3.
        if (!find_hunk_pairs(&w->pairs, f->diff.data + f->hunks[h].at, f->hunks[h].size, tables->word_rule))
            return 0;
        renamed += w->pairs.renamed;
    }
    return renamed;
}
