#include "edit/journal.h"

#include "bytes.h"
#include "grow.h"
#include "io.h"
#include "messages.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char header[] = "\0tokswap-files: the undo journal\n";
const size_t header_size = sizeof header - 1;
const char journal_name[] = "journal";
const char complete_name[] = "complete";
const char index_copy_name[] = "index";

char *joined(const char *a, const char *b)
{
    size_t n = std::strlen(a), m = std::strlen(b);
    char *p = static_cast<char *>(std::malloc(n + m + 2));
    if (p != nullptr) {
        std::memcpy(p, a, n);
        p[n] = '/';
        std::memcpy(p + n + 1, b, m + 1);
    }
    return p;
}

// The git directory that .git at dir stands for (a directory, or a file
// "gitdir: PATH" as in linked work trees); null when there is none.
char *git_dir_at(const char *dir)
{
    char *dot_git = joined(dir, ".git");
    if (dot_git == nullptr)
        return nullptr;
    struct stat st;
    if (lstat(dot_git, &st) != 0) {
        std::free(dot_git);
        return nullptr;
    }
    if (S_ISDIR(st.st_mode))
        return dot_git;
    ReadBuffer text = {nullptr, 0, 0};
    int fd = open(dot_git, O_RDONLY | O_CLOEXEC);
    std::free(dot_git);
    int error = fd < 0 ? errno : read_all(fd, &text, 0);
    if (fd >= 0)
        close(fd);
    char *found = nullptr;
    if (error == 0 && text.size > 8 && std::memcmp(text.data, "gitdir: ", 8) == 0) {
        char *line = reinterpret_cast<char *>(text.data) + 8;
        line[text.size - 8] = '\0';
        line[std::strcspn(line, "\n")] = '\0';
        found = line[0] == '/' ? strdup(line) : joined(dir, line);
    }
    free_read_buffer(&text);
    return found;
}

// Where the journal of the tree at root lies: in the git directory of the
// work tree that holds root, else at root.  False when memory runs out or
// root cannot be resolved (errno set).
bool locate(const char *root, char **path, char **git_dir)
{
    *path = nullptr;
    *git_dir = nullptr;
    char *at = nullptr;
    if (root[0] == '/') {
        at = strdup(root);
    } else {
        char *cwd = get_current_dir_name();
        at = cwd != nullptr ? joined(cwd, root) : nullptr;
        std::free(cwd);
    }
    if (at == nullptr) {
        errno = ENOMEM;
        return false;
    }
    for (char *dir = strdup(at); dir != nullptr;) {
        *git_dir = git_dir_at(dir);
        char *slash = std::strrchr(dir, '/');
        if (*git_dir != nullptr || slash == nullptr || slash == dir) {
            std::free(dir);
            break;
        }
        *slash = '\0';
    }
    *path = *git_dir != nullptr ? joined(*git_dir, "tokswap-files-undo") : joined(at, undo_journal_dir);
    std::free(at);
    if (*path == nullptr)
        errno = ENOMEM;
    return *path != nullptr;
}

// The run's first directory operand, where its journal is found; ".".
const char *run_root(const Options *options)
{
    for (int i = 0; i < options->path_count; i++) {
        struct stat st;
        if (stat(options->paths[i], &st) == 0 && S_ISDIR(st.st_mode))
            return options->paths[i];
    }
    return ".";
}

// Removes the journal's directory and what it holds; 0 or an errno.
int remove_journal_dir(const char *path)
{
    DIR *d = opendir(path);
    if (d == nullptr)
        return errno == ENOENT ? 0 : errno;
    int fd = dirfd(d);
    int error = 0;
    for (struct dirent *e; (e = readdir(d)) != nullptr;) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0 || unlinkat(fd, e->d_name, 0) == 0)
            continue;
        // Each worker's part is a directory of its own.
        char *inner = errno == EISDIR ? joined(path, e->d_name) : nullptr;
        int inner_error = inner != nullptr ? remove_journal_dir(inner) : errno;
        std::free(inner);
        if (inner_error != 0)
            error = inner_error;
    }
    closedir(d);
    if (error == 0 && rmdir(path) != 0 && errno != ENOENT)
        error = errno;
    return error;
}

bool append(Bytes *text, const char *part)
{
    return bytes_append(text, part, std::strlen(part) + 1);
}

// "dev ino size mtime-seconds mtime-nanoseconds" of what path names, or
// of what dir and name do.
bool identity_of(int dir, const char *name, char *out, size_t size)
{
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    std::snprintf(out, size, "%llu %llu %llu %lld %ld", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino), static_cast<unsigned long long>(st.st_size),
                  static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
    return true;
}

// Of a renamed path, only what stays through a rename counts.
bool same_inode(const char *a, const char *b)
{
    unsigned long long d1, i1, d2, i2;
    return std::sscanf(a, "%llu %llu", &d1, &i1) == 2 && std::sscanf(b, "%llu %llu", &d2, &i2) == 2 && d1 == d2
           && i1 == i2;
}

// Copies the file from to a new file to (made beside it under a name of
// its own, then renamed over it); 0 or an errno.
int copy_file(int from_dir, const char *from, int to_dir, const char *to)
{
    int in = openat(from_dir, from, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    ReadBuffer data = {nullptr, 0, 0};
    int error = read_all(in, &data, 0);
    struct stat st;
    if (error == 0 && fstat(in, &st) != 0)
        error = errno;
    close(in);
    char part[PATH_MAX];
    std::snprintf(part, sizeof part, "%s.tokswap-files-copy", to);
    int out = error != 0 ? -1 : openat(to_dir, part, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777);
    if (error == 0 && out < 0)
        error = errno;
    if (error == 0)
        error = write_all_to(out, data.data, data.size);
    if (out >= 0 && close(out) != 0 && error == 0)
        error = errno;
    if (error == 0 && renameat(to_dir, part, to_dir, to) != 0)
        error = errno;
    if (error != 0 && out >= 0)
        unlinkat(to_dir, part, 0);
    free_read_buffer(&data);
    return error;
}

// One entry of a journal read back.
struct Entry {
    char kind;            // 'F' a file's text, 'P' a path, 'I' git's index
    const char *now;      // F: where it lies once the run is done; P: the new path
    const char *before;   // F: where it lay; P: the old path
    const char *saved;    // F: its old version's name in the journal
    const char *identity; // F: the new version's; P: the path's
};

struct Read {
    ReadBuffer text;
    const char *cwd;
    Entry *entries;
    size_t count;
    bool complete;
    size_t *by_before; // the path renames' places, in the order of their old paths
    size_t renames;
};

const Read *sorting; // for qsort, which takes no context

int by_before(const void *a, const void *b)
{
    return std::strcmp(sorting->entries[*static_cast<const size_t *>(a)].before,
                       sorting->entries[*static_cast<const size_t *>(b)].before);
}

// The place of the path rename whose old path is the first size bytes of
// path, or r->count.
size_t rename_of(const Read *r, const char *path, size_t size)
{
    size_t low = 0, high = r->renames;
    while (low < high) {
        size_t mid = low + (high - low) / 2;
        const char *before = r->entries[r->by_before[mid]].before;
        int c = std::strncmp(before, path, size);
        if (c == 0 && before[size] != '\0')
            c = 1;
        if (c == 0)
            return r->by_before[mid];
        if (c < 0)
            low = mid + 1;
        else
            high = mid;
    }
    return r->count;
}

// The journal at path read back; false (errno ENOENT when there is none)
// when it cannot be.
bool read_journal(int dir, Read *r)
{
    *r = Read();
    int fd = openat(dir, journal_name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int error = read_all(fd, &r->text, 0);
    close(fd);
    char *p = reinterpret_cast<char *>(r->text.data);
    char *end = p + r->text.size;
    if (error != 0 || r->text.size < header_size || std::memcmp(p, header, header_size) != 0 || end[-1] != '\0') {
        errno = error != 0 ? error : EINVAL;
        return false;
    }
    struct stat st;
    r->complete = fstatat(dir, complete_name, &st, 0) == 0;
    p += header_size;
    r->cwd = p;
    p += std::strlen(p) + 1;
    size_t room = 0;
    while (p < end) {
        Entry e = {};
        const char *fields[5] = {"", "", "", "", ""};
        for (int k = 0; k < 5 && p < end; k++) {
            fields[k] = p;
            p += std::strlen(p) + 1;
        }
        e.kind = fields[0][0];
        e.now = fields[1];
        e.before = fields[2];
        e.saved = fields[3];
        e.identity = fields[4];
        if (!grow(&r->entries, &room, r->count, r->count + 1, 64)) {
            errno = ENOMEM;
            return false;
        }
        r->entries[r->count++] = e;
    }
    r->by_before = static_cast<size_t *>(std::malloc((r->count + 1) * sizeof *r->by_before));
    if (r->by_before == nullptr) {
        errno = ENOMEM;
        return false;
    }
    for (size_t i = 0; i < r->count; i++) {
        if (r->entries[i].kind == 'P')
            r->by_before[r->renames++] = i;
    }
    sorting = r;
    std::qsort(r->by_before, r->renames, sizeof *r->by_before, by_before);
    return true;
}

void free_read(Read *r)
{
    std::free(r->by_before);
    std::free(r->entries);
    free_read_buffer(&r->text);
    *r = Read();
}

// The directory of path (relative to cwd unless absolute) opened, its
// last part in *name; -1 with errno set.
int open_dir_of(const char *cwd, const char *path, const char **name)
{
    const char *slash = std::strrchr(path, '/');
    *name = slash != nullptr ? slash + 1 : path;
    int parts = slash != nullptr ? static_cast<int>(slash - path) : 0;
    char room[PATH_MAX];
    int n = path[0] == '/' ? std::snprintf(room, sizeof room, "/%.*s", parts, path)
                           : std::snprintf(room, sizeof room, "%s/%.*s", cwd, parts, path);
    if (n < 0 || n >= static_cast<int>(sizeof room)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return open(room, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The target of the link at path (relative to cwd), into out: its length,
// or -1.
ssize_t read_link_at(const char *cwd, const char *path, char *out, size_t size)
{
    const char *name;
    int dir = open_dir_of(cwd, path, &name);
    ssize_t n = dir >= 0 ? readlinkat(dir, name, out, size - 1) : -1;
    if (dir >= 0)
        close(dir);
    if (n >= 0)
        out[n] = '\0';
    return n;
}

// The link at path (relative to cwd) given target instead; 0 or an errno.
int relink_at(const char *cwd, const char *path, const char *target)
{
    static const char beside[] = ".tokswap-files-link-old";
    const char *name;
    int dir = open_dir_of(cwd, path, &name);
    if (dir < 0)
        return errno;
    unlinkat(dir, beside, 0);
    int error = symlinkat(target, dir, beside) != 0 ? errno : renameat(dir, beside, dir, name) != 0 ? errno : 0;
    if (error != 0)
        unlinkat(dir, beside, 0);
    close(dir);
    return error;
}

// What path has now: its identity, or false.
bool identity_at(const char *cwd, const char *path, char *out, size_t size)
{
    const char *name;
    int dir = open_dir_of(cwd, path, &name);
    bool ok = dir >= 0 && identity_of(dir, name, out, size);
    if (dir >= 0)
        close(dir);
    return ok;
}

// Gives the path now (relative to cwd) the last part of before again,
// within its directory, without replacing; 0 or an errno.  The deepest
// first, so that each directory still has the path the run gave it.
int rename_back(const char *cwd, const char *now, const char *before)
{
    const char *name;
    int dir = open_dir_of(cwd, now, &name);
    if (dir < 0)
        return errno;
    const char *slash = std::strrchr(before, '/');
    const char *old_name = slash != nullptr ? slash + 1 : before;
    int error = renameat2(dir, name, dir, old_name, RENAME_NOREPLACE) != 0 ? errno : 0;
    close(dir);
    return error;
}

// Puts the old version of each file back in its place (where it lay
// before the run: its paths renamed back first); false after a message
// for each that could not be.
bool restore_files(int journal, const Read *r)
{
    bool ok = true;
    for (size_t i = 0; i < r->count; i++) {
        const Entry &e = r->entries[i];
        if (e.kind != 'F')
            continue;
        const char *name;
        int dir = open_dir_of(r->cwd, e.before, &name);
        if (dir < 0 || renameat(journal, e.saved, dir, name) != 0) {
            report(e.before, "cannot put its old version back", errno);
            ok = false;
        }
        if (dir >= 0)
            close(dir);
    }
    return ok;
}

} // namespace

bool journal_begin(Journal *journal, const Options *options)
{
    *journal = Journal();
    journal->dir = -1;
    if (!locate(run_root(options), &journal->path, &journal->git_dir)) {
        report(run_root(options), "cannot keep the undo journal of the run", errno);
        journal_close(journal);
        return false;
    }
    return true;
}

bool journal_write(Journal *journal, const Tree *tree, const FileResult *results, const PathPlan *plan)
{
    // The last run's journal gives way to this one.
    int replaced = remove_journal_dir(journal->path);
    if (replaced == 0 && mkdir(journal->path, 0700) != 0)
        replaced = errno;
    if (replaced == 0 && (journal->dir = open(journal->path, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0)
        replaced = errno;
    if (replaced != 0) {
        report(journal->path, "cannot replace the undo journal", replaced);
        return false;
    }
    char *cwd = get_current_dir_name();
    Bytes text = {};
    bool ok = cwd != nullptr && bytes_append(&text, header, header_size) && append(&text, cwd);
    std::free(cwd);
    char identity[128], saved[32];
    for (size_t i = 0; ok && i < tree->count; i++) {
        // Replaced, its old version beside it until the commit is kept,
        // when its worker gives it a name in the journal.
        if (results[i].state != FILE_CHANGED || !results[i].temp_live)
            continue;
        char *now = path_after_renames(plan, tree->files[i].path);
        std::snprintf(saved, sizeof saved, "%u/%zu", results[i].worker, i);
        const FileResult &s = results[i];
        std::snprintf(identity, sizeof identity, "%llu %llu %llu %lld %llu", s.new_dev, s.new_ino, s.new_size,
                      s.new_mtime_s, s.new_mtime_ns);
        ok = now != nullptr && append(&text, "F") && append(&text, now) && append(&text, tree->files[i].path)
             && append(&text, saved) && append(&text, identity);
        std::free(now);
    }
    for (size_t i = 0; ok && i < plan->count; i++) {
        // What the path holds now: a file whose text was replaced is a
        // new inode.
        const PathRename &r = plan->items[i];
        if (!identity_of(AT_FDCWD, r.from, identity, sizeof identity))
            identity[0] = '\0';
        ok = append(&text, "P") && append(&text, r.to) && append(&text, r.from) && append(&text, "")
             && append(&text, identity);
    }
    // Links given new targets: where each will lie, where it lay, its old
    // target and its new one.
    for (size_t i = 0; ok && i < plan->link_count; i++) {
        const LinkFix &fix = plan->links[i];
        if (fix.renamed == nullptr)
            continue;
        char *now = path_after_renames(plan, fix.path);
        ok = now != nullptr && append(&text, "L") && append(&text, now) && append(&text, fix.path)
             && append(&text, fix.target) && append(&text, fix.renamed);
        std::free(now);
    }
    int error = ok ? 0 : ENOMEM;
    if (ok && journal->git_dir != nullptr && plan->count > 0) {
        int git = open(journal->git_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        error = git < 0 ? errno : copy_file(git, "index", journal->dir, index_copy_name);
        if (git >= 0)
            close(git);
        if (error == ENOENT)
            error = 0; // a repository without an index yet
        else if (error == 0)
            ok = append(&text, "I") && append(&text, "") && append(&text, "") && append(&text, "")
                 && append(&text, "");
    }
    int fd = error != 0 ? -1 : openat(journal->dir, journal_name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (error == 0 && fd < 0)
        error = errno;
    if (error == 0)
        error = write_all_to(fd, text.data, text.size);
    if (fd >= 0 && close(fd) != 0 && error == 0)
        error = errno;
    bytes_free(&text);
    if (error != 0)
        report(journal->path, "cannot write the undo journal", error);
    return error == 0;
}

void journal_complete(Journal *journal)
{
    if (journal->dir < 0)
        return;
    int fd = openat(journal->dir, complete_name, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        report(journal->path, "cannot mark the undo journal complete", errno);
    else
        close(fd);
}

void journal_discard(Journal *journal)
{
    if (journal->dir >= 0) {
        int error = remove_journal_dir(journal->path);
        if (error != 0)
            report(journal->path, "cannot remove the undo journal", error);
    }
}

bool journal_roll_back(Journal *journal)
{
    Read r;
    if (!read_journal(journal->dir, &r)) {
        report(journal->path, "cannot read the undo journal back", errno);
        return false;
    }
    bool ok = restore_files(journal->dir, &r);
    free_read(&r);
    return ok;
}

void journal_close(Journal *journal)
{
    if (journal->dir >= 0)
        close(journal->dir);
    std::free(journal->path);
    std::free(journal->git_dir);
    *journal = Journal();
    journal->dir = -1;
}

bool journal_cut_short(const Options *options)
{
    char *path, *git_dir;
    if (!locate(run_root(options), &path, &git_dir))
        return false;
    int dir = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    bool cut = dir >= 0 && fstatat(dir, journal_name, &st, 0) == 0 && fstatat(dir, complete_name, &st, 0) != 0;
    if (cut) {
        report(path, "the undo journal of a run cut short during its commit: the tree may be partly renamed", 0);
        note("nothing was changed; --undo puts back what that run changed, --forget drops its journal");
    }
    if (dir >= 0)
        close(dir);
    std::free(path);
    std::free(git_dir);
    return cut;
}

namespace {

const char *last_part(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// Where the path that was before lies now: each part of it that a path
// rename done (done[i]) renamed, under its new name.  Null when memory
// runs out.
char *current_path(const Read *r, const bool *done, const char *before)
{
    Bytes now = {};
    bool ok = true;
    for (const char *part = before; ok;) {
        const char *slash = std::strchr(part, '/');
        size_t upto = slash != nullptr ? static_cast<size_t>(slash - before) : std::strlen(before);
        size_t i = rename_of(r, before, upto);
        const char *name = i < r->count && done[i] ? last_part(r->entries[i].now) : nullptr;
        size_t size = name != nullptr ? std::strlen(name) : upto - static_cast<size_t>(part - before);
        ok = bytes_append(&now, name != nullptr ? name : part, size)
             && bytes_append(&now, slash != nullptr ? "/" : "", slash != nullptr ? 1 : 1);
        if (slash == nullptr)
            break;
        part = slash + 1;
    }
    if (!ok) {
        bytes_free(&now);
        return nullptr;
    }
    now.data[now.size - 1] = '\0';
    return reinterpret_cast<char *>(now.data);
}

// Whether each path and file of the journal is as the run left it (for a
// run cut short among its paths, each path renamed or not yet); false
// after a message naming each that is not.  done[i]: the path rename of
// entry i was made, and is to be undone.
bool check_journal(const Read *r, int journal, bool *done)
{
    bool ok = true;
    char now[128];
    for (size_t i = 0; i < r->count; i++)
        done[i] = false;
    // The shallowest first: where each lies depends on the renames of the
    // directories above it.
    for (size_t i = r->count; i-- > 0;) {
        const Entry &e = r->entries[i];
        if (e.kind != 'P')
            continue;
        done[i] = true;
        char *renamed = current_path(r, done, e.before);
        done[i] = false;
        char *unrenamed = current_path(r, done, e.before);
        if (renamed != nullptr && identity_at(r->cwd, renamed, now, sizeof now) && same_inode(now, e.identity)) {
            done[i] = true;
        } else if (r->complete || unrenamed == nullptr || !identity_at(r->cwd, unrenamed, now, sizeof now)
                   || !same_inode(now, e.identity)) {
            char what[PATH_MAX + 64];
            std::snprintf(what, sizeof what, "moved or removed since the run (it was renamed from %s)", e.before);
            report(e.now, what, 0);
            ok = false;
        }
        std::free(renamed);
        std::free(unrenamed);
    }
    for (size_t i = 0; i < r->count; i++) {
        const Entry &e = r->entries[i];
        if (e.kind != 'L')
            continue;
        // Given its new target, or (a run cut short) not yet.
        char *at = current_path(r, done, e.before);
        char target[4096];
        ssize_t n = at != nullptr ? read_link_at(r->cwd, at, target, sizeof target) : -1;
        done[i] = n >= 0 && std::strcmp(target, e.identity) == 0;
        if (!done[i] && (r->complete || n < 0 || std::strcmp(target, e.saved) != 0)) {
            report(at != nullptr ? at : e.now, "changed since the run: it is not the symbolic link the run made", 0);
            ok = false;
        }
        std::free(at);
    }
    for (size_t i = 0; i < r->count; i++) {
        const Entry &e = r->entries[i];
        if (e.kind != 'F')
            continue;
        char *at = current_path(r, done, e.before);
        struct stat st;
        if (at == nullptr || !identity_at(r->cwd, at, now, sizeof now) || std::strcmp(now, e.identity) != 0) {
            report(at != nullptr ? at : e.now, "changed since the run: it is not the file the run wrote", 0);
            ok = false;
        } else if (fstatat(journal, e.saved, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            report(at, "its old version is gone from the undo journal", errno);
            ok = false;
        }
        std::free(at);
    }
    return ok;
}

// The journal of the tree at options' PATH, opened, or -1 after a
// message.
int open_last(const Options *options, char **path, char **git_dir, bool quiet = false)
{
    const char *root = options->path_count > 0 ? options->paths[0] : ".";
    if (!locate(root, path, git_dir)) {
        report(root, "cannot find the undo journal", errno);
        return -1;
    }
    int dir = open(*path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 && !quiet)
        report(root, errno == ENOENT ? "no run to undo: it has no undo journal" : "cannot open the undo journal",
               errno == ENOENT ? 0 : errno);
    return dir;
}

} // namespace

int undo_last_run(const Options *options, bool settled)
{
    char *path = nullptr, *git_dir = nullptr;
    int dir = open_last(options, &path, &git_dir, settled);
    if (dir < 0 && settled) {
        std::free(path);
        std::free(git_dir);
        return 0;
    }
    Read r;
    int status = 2;
    bool *reverse = nullptr;
    if (dir >= 0 && !read_journal(dir, &r)) {
        report(path, errno == ENOENT ? "no run to undo: the undo journal is empty" : "cannot read the undo journal",
               errno == ENOENT ? 0 : errno);
    } else if (dir >= 0 && (reverse = static_cast<bool *>(std::malloc(r.count + 1))) == nullptr) {
        report(path, "out of memory", 0);
        free_read(&r);
    } else if (dir >= 0) {
        bool ok = check_journal(&r, dir, reverse);
        if (!ok)
            note("nothing was changed");
        else if (options->mode == RUN_DRY) {
            for (size_t i = 0; i < r.count; i++) {
                const Entry &e = r.entries[i];
                char *at = e.kind == 'P' && reverse[i] ? current_path(&r, reverse, e.before) : nullptr;
                if (at != nullptr)
                    std::printf("rename %s -> %s\n", at, e.before);
                std::free(at);
            }
            for (size_t i = 0; i < r.count; i++) {
                if (r.entries[i].kind == 'F')
                    std::printf("restore %s\n", r.entries[i].before);
                if (r.entries[i].kind == 'L' && reverse[i])
                    std::printf("relink %s -> %s\n", r.entries[i].before, r.entries[i].saved);
                if (r.entries[i].kind == 'I')
                    std::printf("restore git's index\n");
            }
            status = std::fflush(stdout) == 0 ? 0 : 2;
        } else {
            // The deepest first, each in its directory as it is now.
            for (size_t i = 0; ok && i < r.count; i++) {
                const Entry &e = r.entries[i];
                if (e.kind != 'P' || !reverse[i])
                    continue;
                char *at = current_path(&r, reverse, e.before);
                int error = at == nullptr ? ENOMEM : rename_back(r.cwd, at, e.before);
                std::free(at);
                reverse[i] = error != 0;
                if (error != 0) {
                    char what[PATH_MAX + 64];
                    std::snprintf(what, sizeof what, "cannot be renamed back to %s", e.before);
                    report(e.now, what, error);
                    ok = false;
                }
            }
            ok = ok && restore_files(dir, &r);
            for (size_t i = 0; ok && i < r.count; i++) {
                const Entry &e = r.entries[i];
                int error = e.kind == 'L' && reverse[i] ? relink_at(r.cwd, e.before, e.saved) : 0;
                if (error != 0) {
                    report(e.before, "cannot give the symbolic link its old target back", error);
                    ok = false;
                }
            }
            for (size_t i = 0; ok && i < r.count; i++) {
                if (r.entries[i].kind != 'I')
                    continue;
                int git = open(git_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                int error = git < 0 ? errno : copy_file(dir, index_copy_name, git, "index");
                if (git >= 0)
                    close(git);
                if (error != 0) {
                    report(git_dir, "cannot put git's index back", error);
                    ok = false;
                }
            }
            if (ok) {
                int error = remove_journal_dir(path);
                if (error != 0)
                    report(path, "cannot remove the undo journal", error);
                note("the last run is undone: every file and path it changed is as it was");
                status = 0;
            } else {
                note("the undo is incomplete: the undo journal is kept");
            }
        }
        free_read(&r);
    }
    std::free(reverse);
    if (dir >= 0)
        close(dir);
    std::free(path);
    std::free(git_dir);
    return status;
}

int forget_last_run(const Options *options)
{
    char *path = nullptr, *git_dir = nullptr;
    int dir = open_last(options, &path, &git_dir);
    int status = 2;
    if (dir >= 0) {
        close(dir);
        int error = remove_journal_dir(path);
        if (error != 0)
            report(path, "cannot remove the undo journal", error);
        else
            note("the undo journal is dropped: the last run can no longer be undone");
        status = error == 0 ? 0 : 2;
    }
    std::free(path);
    std::free(git_dir);
    return status;
}
