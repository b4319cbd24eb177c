#include "rewrite.h"

#include "diff.h"
#include "messages.h"
#include "translate.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The temporary file being written, for the signal handler: while live is
// set, name in the directory dir is ours to remove.  The file is registered
// once it exists and let go when it is renamed or removed, with the
// cleanup signals held meanwhile: the handler removes the file exactly when
// it is there and ours, never a name that another process has just taken.
enum { TEMP_NAME_SIZE = 32 };
volatile sig_atomic_t temp_live = 0;
int temp_dir = -1;
char temp_name[TEMP_NAME_SIZE];

const int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void remove_and_die(int signal_number)
{
    if (temp_live)
        unlinkat(temp_dir, temp_name, 0);
    ::signal(signal_number, SIG_DFL);
    raise(signal_number);
}

// The cleanup signals wait from hold to release; the handler cannot run
// between a change to the temporary file and the same change to its
// registration.
void hold_cleanup_signals(sigset_t *old_mask)
{
    sigset_t held;
    sigemptyset(&held);
    for (int s : cleanup_signals)
        sigaddset(&held, s);
    sigprocmask(SIG_BLOCK, &held, old_mask);
}

void release_cleanup_signals(const sigset_t *old_mask)
{
    sigprocmask(SIG_SETMASK, old_mask, nullptr);
}

// A fresh name ".tokswap-files-" and 16 hexadecimal digits, from a
// generator seeded once per process.
void random_name(char *name)
{
    static unsigned long long state = 0;
    if (state == 0) {
        if (getrandom(&state, sizeof state, 0) != static_cast<ssize_t>(sizeof state)) {
            struct timespec now;
            clock_gettime(CLOCK_REALTIME, &now);
            state = static_cast<unsigned long long>(now.tv_nsec) ^ static_cast<unsigned long long>(now.tv_sec);
        }
        state ^= static_cast<unsigned long long>(getpid()) << 40;
        state |= 1;
    }
    unsigned long long z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    std::snprintf(name, TEMP_NAME_SIZE, ".tokswap-files-%016llx", z ^ (z >> 31));
}

// Creates and registers a new temporary file in dir; its descriptor, or -1
// with errno set.  A name that exists is another file's: a new one is
// tried.
int create_temporary(int dir)
{
    sigset_t old_mask;
    hold_cleanup_signals(&old_mask);
    int fd = -1;
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && fd < 0 && error == EEXIST; attempt++) {
        char name[TEMP_NAME_SIZE];
        random_name(name);
        fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        error = fd < 0 ? errno : 0;
        if (fd >= 0) {
            std::memcpy(temp_name, name, TEMP_NAME_SIZE);
            temp_dir = dir;
            temp_live = 1;
        }
    }
    release_cleanup_signals(&old_mask);
    errno = error;
    return fd;
}

void remove_temporary()
{
    sigset_t old_mask;
    hold_cleanup_signals(&old_mask);
    unlinkat(temp_dir, temp_name, 0);
    temp_live = 0;
    release_cleanup_signals(&old_mask);
}

// Renames the temporary file to name in its directory, which makes it no
// longer ours to remove; 0, or the errno of the failure (the file is then
// still there and registered).
int rename_temporary(const char *name)
{
    sigset_t old_mask;
    hold_cleanup_signals(&old_mask);
    int error = renameat(temp_dir, temp_name, temp_dir, name) == 0 ? 0 : errno;
    if (error == 0)
        temp_live = 0;
    release_cleanup_signals(&old_mask);
    return error;
}

// Gives the new file the old one's owner and group where the process may,
// then its permission bits, never wider than they were: a file that cannot
// keep its group loses the group and other bits, and one that cannot keep
// its owner or group loses its set-ID bits.  0 or an errno.
int copy_owner_and_mode(int fd, const struct stat &old)
{
    mode_t mode = old.st_mode & 07777;
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
        mode &= ~static_cast<mode_t>(S_ISUID);
        if (fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
            struct stat now;
            if (fstat(fd, &now) != 0)
                return errno;
            if (now.st_gid != old.st_gid)
                mode &= ~static_cast<mode_t>(S_ISGID | S_IRWXG | S_IRWXO);
        }
    }
    return fchmod(fd, mode) != 0 ? errno : 0;
}

bool same_file_state(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size
           && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Writes text beside the file and renames it over the file.  On failure
// the file is as it was and no temporary file is left; false after a
// message.
bool replace_file(int dir, const TreeFile *file, const struct stat &old, const unsigned char *text,
                  size_t size, bool sync)
{
    int fd = create_temporary(dir);
    if (fd < 0) {
        report(file->path, "cannot create a file beside it", errno);
        return false;
    }
    const char *step = "cannot write its new version";
    int error = write_all_to(fd, text, size);
    if (error == 0) {
        step = "cannot give its new version the same owner and mode";
        error = copy_owner_and_mode(fd, old);
    }
    if (error == 0 && sync && fsync(fd) != 0) {
        step = "cannot flush its new version to disk";
        error = errno;
    }
    if (close(fd) != 0 && error == 0) {
        step = "cannot write its new version";
        error = errno;
    }
    if (error != 0) {
        remove_temporary();
        report(file->path, step, error);
        return false;
    }
    // Last look: another writer may have changed the file since it was read.
    struct stat now;
    if (fstatat(dir, file->name, &now, AT_SYMLINK_NOFOLLOW) != 0 || !same_file_state(old, now)) {
        remove_temporary();
        report(file->path, "changed while being renamed; left as the other writer left it", 0);
        return false;
    }
    error = rename_temporary(file->name);
    if (error != 0) {
        remove_temporary();
        report(file->path, "cannot replace it", error);
        return false;
    }
    return true;
}

// Opens the file of the walk and reads it whole.  Returns its descriptor,
// left open, or -1 after a message or with the result's state set when the
// file is left out.
int read_file(Rewriter *w, int dir, const TreeFile *file, struct stat *st, FileResult *result)
{
    int fd = openat(dir, file->name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        report(file->path, "cannot open it", errno);
        result->state = FILE_FAILED;
        return -1;
    }
    int error = fstat(fd, st) != 0 ? errno : 0;
    if (error == 0 && (!S_ISREG(st->st_mode) || st->st_dev != file->dev || st->st_ino != file->ino)) {
        close(fd);
        report(file->path, "replaced by another file since the walk; left alone", 0);
        result->state = FILE_FAILED;
        return -1;
    }
    if (error == 0 && st->st_nlink > 1) {
        close(fd);
        result->state = FILE_LINKED;
        return -1;
    }
    if (error == 0)
        error = read_all(fd, &w->old_text, static_cast<size_t>(st->st_size));
    if (error != 0) {
        close(fd);
        report(file->path, "cannot read it", error);
        result->state = FILE_FAILED;
        return -1;
    }
    return fd;
}

// Renames the text read from file into the new text and, when it differs,
// does with it what the run is for.  Returns the size of the old text.
size_t rewrite_text(Rewriter *w, int dir, const TreeFile *file, const struct stat &st,
                    const NameTables *tables, const Options *options, FileResult *result)
{
    const unsigned char *old_text = w->old_text.data;
    size_t old_size = w->old_text.size;
    if (!options->binary && old_size > 0 && std::memchr(old_text, 0, old_size) != nullptr) {
        result->state = FILE_BINARY;
        if (options->verbose)
            report_skip(file->path, "binary (holds a NUL byte)");
        return old_size;
    }
    in_open_memory(&w->in, old_text, old_size);
    out_open_memory(&w->new_text);
    unsigned long long replaced = translate(&w->in, &w->new_text, tables);
    out_flush(&w->new_text);
    if (w->new_text.error != 0) {
        report(file->path, "cannot rename it", w->new_text.error);
        result->state = FILE_FAILED;
        return old_size;
    }
    const unsigned char *new_text = w->new_text.memory;
    size_t new_size = w->new_text.memory_size;
    if (replaced == 0 || (new_size == old_size && std::memcmp(old_text, new_text, old_size) == 0)) {
        result->state = FILE_UNCHANGED;
        return old_size;
    }
    result->replaced = replaced;
    result->state = FILE_CHANGED;
    if (options->mode == RUN_DIFF) {
        write_diff(&w->diff, file->path, old_text, old_size, new_text, new_size);
        unsigned long long before = w->diff_size;
        // The descriptor's offset is where the diff has got to.
        out_flush(&w->diff);
        off_t end = lseek(w->diff.fd, 0, SEEK_CUR);
        if (w->diff.error != 0 || end < 0) {
            report(file->path, "cannot keep its diff", w->diff.error != 0 ? w->diff.error : errno);
            result->state = FILE_FAILED;
            return old_size;
        }
        w->diff_size = static_cast<unsigned long long>(end);
        result->diff_at = before;
        result->diff_size = w->diff_size - before;
    } else if (options->mode == RUN_REPLACE
               && !replace_file(dir, file, st, new_text, new_size, options->sync)) {
        result->state = FILE_FAILED;
        return old_size;
    }
    if (options->verbose)
        name_changed_file(options->list_fd, file->path, replaced);
    return old_size;
}

} // namespace

void rewriter_init(Rewriter *w, int diff_fd)
{
    w->old_text = {nullptr, 0, 0};
    out_open_fd(&w->new_text, -1); // a memory stream, with no heap block yet
    out_open_fd(&w->diff, diff_fd);
    w->diff_size = 0;
}

void rewriter_free(Rewriter *w)
{
    free_read_buffer(&w->old_text);
    out_free_memory(&w->new_text);
}

size_t rewrite_file(Rewriter *w, const Tree *tree, const TreeFile *file, const NameTables *tables,
                    const Options *options, FileResult *result)
{
    result->replaced = 0;
    int dir = tree_file_dir(tree, file);
    if (dir < 0) {
        if (errno == ESTALE)
            report(file->path, "its directory was replaced since the walk; left alone", 0);
        else
            report(file->path, "cannot open its directory", errno);
        result->state = FILE_FAILED;
        return 0;
    }
    struct stat st;
    int fd = read_file(w, dir, file, &st, result);
    if (fd < 0) {
        if (result->state == FILE_LINKED && options->verbose)
            report_skip(file->path, "several hard links");
        return 0;
    }
    size_t size = rewrite_text(w, dir, file, st, tables, options, result);
    // Closed only now: while it is open, the rename that replaces the file
    // cannot free the old file's blocks.  The rename would do that with the
    // directory locked (and, on a file system mounted with discard, wait for
    // the disk), so workers in the same directory would queue behind one
    // another; the last close frees them with no lock held.
    close(fd);
    return size;
}

void remove_temporary_file_on_signals()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = remove_and_die;
    sigemptyset(&action.sa_mask);
    for (int s : cleanup_signals)
        sigaddset(&action.sa_mask, s);
    for (int s : cleanup_signals)
        sigaction(s, &action, nullptr);
}
