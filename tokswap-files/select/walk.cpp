#include "select/walk.h"

#include "select/entries.h"
#include "select/gitlist.h"
#include "select/inodes.h"
#include "grow.h"
#include "select/lstat_pool.h"
#include "limits.h"
#include "messages.h"
#include "select/paths.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>

// A function that takes a path (a char * from malloc) owns it from the
// call on: it frees it, or hands it on to the tree, whatever it returns.

namespace {

// Keeps a copy of a path left out, under --leftovers; false when memory
// runs out.
bool note_not_taken(Tree *tree, const char *path, NotTakenWhy why)
{
    if (!tree->options->leftovers)
        return true;
    char *copy = strdup(path);
    if (copy == nullptr || !grow(&tree->not_taken, &tree->not_taken_room, tree->not_taken_count,
                                 tree->not_taken_count + 1, 64)) {
        std::free(copy);
        return false;
    }
    tree->not_taken[tree->not_taken_count++] = {copy, why};
    return true;
}

void skip(Tree *tree, unsigned long *counter, const char *path, const char *cause)
{
    ++*counter;
    if (tree->verbose)
        report_skip(path, cause);
    bool ok = true;
    if (counter == &tree->unmatched)
        ok = note_not_taken(tree, path, NOT_TAKEN_UNMATCHED);
    else if (counter == &tree->symlinks)
        ok = note_not_taken(tree, path, NOT_TAKEN_SYMLINK);
    else if (counter == &tree->submodules)
        ok = note_not_taken(tree, path, NOT_TAKEN_SUBMODULE);
    // The listing goes on; main ends the run once it sees memory ran out.
    if (!ok && !memory_ran_out())
        say_out_of_memory();
}

void fail(Tree *tree, const char *path, int error)
{
    report(path, nullptr, error);
    tree->failed = true;
}

bool push_file(TreeFile **files, size_t *count, size_t *room, size_t dir, char *path,
               const struct stat &st)
{
    if (!grow(files, room, *count, *count + 1, 256)) {
        std::free(path);
        return false;
    }
    (*files)[(*count)++] = {path, last_part(path), dir, st.st_dev, st.st_ino, st.st_size};
    return true;
}

// Lists a regular file of the directory dir.  Takes path.
bool add_file(Tree *tree, size_t dir, char *path, const struct stat &st)
{
    bool ok = true;
    if (tree->is_leftover(last_part(path))) {
        if (tree->verbose)
            report_skip(path, "leftover of an interrupted run");
        return push_file(&tree->leftovers, &tree->leftover_count, &tree->leftover_room, dir, path, st);
    }
    if (st.st_dev == tree->pairs_dev && st.st_ino == tree->pairs_ino) {
        if (tree->verbose)
            report_skip(path, "the pairs file");
        std::free(path);
        return true;
    }
    // A file with several links is named and counted once, however many
    // of its names are met; a file with one is met twice only through two
    // ways to its directory, which tree_finish takes care of.
    if (st.st_nlink > 1) {
        if (!inodes_mark(tree->inodes, st.st_dev, st.st_ino, INODE_LINKED, &ok) && ok)
            skip(tree, &tree->linked, path, "several hard links");
        std::free(path);
        return ok;
    }
    return push_file(&tree->files, &tree->count, &tree->room, dir, path, st);
}

// Looks at what is neither a regular file nor a directory, and that the
// globs and types would take if it were a file: one they would not take is
// left out for that, whatever it is (a symlink to a directory under -t).
void skip_other(Tree *tree, const char *path, bool symlink)
{
    if (symlink)
        skip(tree, &tree->symlinks, path, "symbolic link");
    else
        skip(tree, &tree->not_regular, path, "not a regular file");
}

bool add_listed_path(Tree *tree, size_t dir, const char *name, char *shown, const Lstat &call,
                     size_t relative_at);

// Paths to add once lstat has been called on them, many at once: the
// names git listed, or the regular files the walk met.  They are gathered
// in one set of the batch while threads make the calls of the other.  Each
// call's directory descriptor is a copy that the set owns, so that the
// DirSet may close and open its own meanwhile.
struct LstatSet {
    Lstat calls[512];
    size_t dirs[512];
    char *shown[512];
    size_t count;
    int copies[128];
    size_t copy_dirs[128]; // the directory each copy is of
    size_t copy_count;
};

struct Batch {
    LstatSet sets[2];
    LstatSet *filling;   // where paths are added
    LstatSet *in_flight; // its calls being made, or null
    size_t most_copies;
    bool walked;         // the walk's files, added by add_walked_file
    LstatPool *pool;     // null until the first set is full, or when out of memory
    unsigned threads;
};

Batch *new_batch(const Tree *tree, bool walked)
{
    Batch *b = static_cast<Batch *>(std::malloc(sizeof *b));
    if (b == nullptr)
        return nullptr;
    b->sets[0].count = b->sets[0].copy_count = 0;
    b->sets[1].count = b->sets[1].copy_count = 0;
    b->filling = &b->sets[0];
    b->in_flight = nullptr;
    b->walked = walked;
    b->pool = nullptr;
    // The walk gives the threads files more slowly than they make the
    // calls: a few threads keep up with it.  A listing from git comes
    // whole, as fast as they can take it.
    unsigned most = walked ? 4 : 16;
    b->threads = static_cast<unsigned>(tree->options->jobs < most ? tree->options->jobs : most);
    // Copies of descriptors take room that the DirSet's budget leaves.
    b->most_copies = tree->batch_copies;
    if (b->most_copies > sizeof b->sets[0].copies / sizeof b->sets[0].copies[0])
        b->most_copies = sizeof b->sets[0].copies / sizeof b->sets[0].copies[0];
    if (b->most_copies == 0)
        b->most_copies = 1;
    return b;
}

bool filling_set_full(const Batch *b)
{
    const LstatSet *s = b->filling;
    return s->count == sizeof s->calls / sizeof s->calls[0] || s->copy_count == b->most_copies;
}

// A regular file the walk met, in the directory dir, as lstat saw it: it
// may have changed since its directory was read.  Takes shown.
bool add_walked_file(Tree *tree, size_t dir, char *shown, const Lstat &call)
{
    if (call.error != 0)
        fail(tree, shown, call.error);
    else if (S_ISREG(call.st.st_mode))
        return add_file(tree, dir, shown, call.st);
    else
        skip_other(tree, shown, S_ISLNK(call.st.st_mode));
    std::free(shown);
    return true;
}

// Takes shown.
bool add_lstated_path(Tree *tree, const Batch *b, size_t dir, const char *name, char *shown,
                      const Lstat &call, size_t relative_at)
{
    return b->walked ? add_walked_file(tree, dir, shown, call)
                     : add_listed_path(tree, dir, name, shown, call, relative_at);
}

// Adds the paths of a set whose calls are made, in order, and empties it.
bool add_set_paths(Tree *tree, const Batch *b, LstatSet *s, size_t relative_at)
{
    bool ok = true;
    for (size_t i = 0; i < s->count; i++) {
        if (ok)
            ok = add_lstated_path(tree, b, s->dirs[i], s->calls[i].name, s->shown[i], s->calls[i], relative_at);
        else
            std::free(s->shown[i]);
    }
    for (size_t i = 0; i < s->copy_count; i++)
        close(s->copies[i]);
    s->count = s->copy_count = 0;
    return ok;
}

// Adds the paths of the set in flight once its calls are made, and posts
// the filling one to the pool; without threads, the filling set's calls
// are made here and its paths added at once.
bool post_filling_set(Tree *tree, Batch *b, size_t relative_at)
{
    bool ok = true;
    if (b->in_flight != nullptr) {
        lstat_pool_wait(b->pool);
        ok = add_set_paths(tree, b, b->in_flight, relative_at);
        b->in_flight = nullptr;
    }
    LstatSet *s = b->filling;
    if (s->count == 0)
        return ok;
    if (b->pool == nullptr && b->threads > 1 && filling_set_full(b))
        b->pool = lstat_pool_new(b->threads);
    if (b->pool == nullptr) {
        lstat_each(s->calls, s->count);
        return add_set_paths(tree, b, s, relative_at) && ok;
    }
    lstat_pool_post(b->pool, s->calls, s->count);
    b->in_flight = s;
    b->filling = s == &b->sets[0] ? &b->sets[1] : &b->sets[0];
    return ok;
}

// Calls lstat on every path of the batch and adds them, in order.
bool drain_batch(Tree *tree, Batch *b, size_t relative_at)
{
    bool ok = post_filling_set(tree, b, relative_at);
    return post_filling_set(tree, b, relative_at) && ok;
}

void free_batch(Batch *b)
{
    if (b != nullptr)
        lstat_pool_free(b->pool);
    std::free(b);
}

// The filling set's copy of the descriptor of the directory dir, made
// when it has none; -1 when no copy can be had.  The directory is nearly
// always one of the last few.
int batch_copy(Tree *tree, Batch *b, size_t dir)
{
    LstatSet *s = b->filling;
    for (size_t i = s->copy_count; i > 0; i--) {
        if (s->copy_dirs[i - 1] == dir)
            return s->copies[i - 1];
    }
    int at = dirs_fd(tree->dirs, dir);
    int copy = at < 0 ? -1 : fcntl(at, F_DUPFD_CLOEXEC, 0);
    while (copy < 0 && at >= 0 && room_made_for_descriptor(errno))
        copy = fcntl(at, F_DUPFD_CLOEXEC, 0);
    if (copy >= 0) {
        s->copy_dirs[s->copy_count] = dir;
        s->copies[s->copy_count++] = copy;
    }
    return copy;
}

// Adds the path name in dir to the batch, posting the filling set when it
// is full, or adds it at once when no copy of the directory's descriptor
// can be had.  Takes shown; name is in shown, or lasts as long as the
// batch.
bool add_to_batch(Tree *tree, Batch *b, size_t dir, const char *name, char *shown, size_t relative_at)
{
    if (filling_set_full(b) && !post_filling_set(tree, b, relative_at)) {
        std::free(shown);
        return false;
    }
    int copy = batch_copy(tree, b, dir);
    if (copy < 0) {
        if (!drain_batch(tree, b, relative_at)) {
            std::free(shown);
            return false;
        }
        int at = dirs_fd(tree->dirs, dir);
        Lstat call = {at, name, {}, 0};
        call.error = at >= 0 && fstatat(at, name, &call.st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
        return add_lstated_path(tree, b, dir, name, shown, call, relative_at);
    }
    LstatSet *s = b->filling;
    s->calls[s->count] = {copy, name, {}, 0};
    s->dirs[s->count] = dir;
    s->shown[s->count++] = shown;
    return true;
}

// A directory being walked: its entries, and the next to visit.
struct Frame {
    size_t dir;
    char *path;
    Entries entries;
    size_t next;
};

struct Walk {
    Frame *frames;
    size_t depth;
    size_t room;
    size_t relative_at; // where a path below the walk's top goes on from it
    Batch *batch;       // the regular files met and not yet taken
};

// Adds the files met so far, lstat called on each: what the walk reports
// or adds next comes after them, as it would if each had been added when
// met.  False when memory runs out.
bool drain_walk_batch(Tree *tree, Walk *walk)
{
    return drain_batch(tree, walk->batch, walk->relative_at);
}

// Pushes the directory dir, shown as path, on the walk, unless it was
// walked before.  Takes path.  False when memory runs out.
bool push_directory(Tree *tree, Walk *walk, size_t dir, char *path)
{
    const DirRecord &r = tree->dirs->dirs[dir];
    bool ok = true;
    if (inodes_mark(tree->inodes, r.dev, r.ino, INODE_WALKED, &ok) || !ok) {
        std::free(path);
        return ok;
    }
    if (!grow(&walk->frames, &walk->room, walk->depth, walk->depth + 1, 16)) {
        std::free(path);
        return false;
    }
    Frame &f = walk->frames[walk->depth++];
    f = {dir, path, Entries(), 0};
    int fd = dirs_fd(tree->dirs, dir);
    int error = fd < 0 ? errno : read_entries(fd, &f.entries);
    if (error == ENOMEM || (error != 0 && !drain_walk_batch(tree, walk)))
        return false;
    if (error != 0)
        fail(tree, path, error);
    return true;
}

bool wait_to_list(Tree *tree, size_t dir, char *path, size_t relative_at);

// The directory just entered, on top of the walk, is the top of a work
// tree of its own: git says which of its files are taken, once the walk
// is done.
bool hand_to_git(Tree *tree, Walk *walk)
{
    Frame &f = walk->frames[--walk->depth];
    free_entries(&f.entries);
    return wait_to_list(tree, f.dir, f.path, walk->relative_at);
}

// The directory e of the directory on top of the walk, shown as path:
// walked next, or handed to git.  Takes path.
bool enter_directory(Tree *tree, Walk *walk, const Entry &e, char *path)
{
    size_t dir = dirs_child(tree->dirs, walk->frames[walk->depth - 1].dir, e.name);
    size_t depth = walk->depth;
    if (dir != NO_DIR) {
        if (!push_directory(tree, walk, dir, path))
            return false;
        bool repository = walk->depth > depth && walk->frames[depth].entries.has_git;
        return !repository || tree->options->no_ignore || (drain_walk_batch(tree, walk) && hand_to_git(tree, walk));
    }
    int error = errno;
    bool ok = error != ENOMEM && drain_walk_batch(tree, walk);
    if (ok)
        fail(tree, path, error);
    std::free(path);
    return ok;
}

// One entry of the directory on top of the walk.  A regular file taken
// waits in the batch, for lstat with others.
bool visit_entry(Tree *tree, Walk *walk, const Entry &e)
{
    const Frame &f = walk->frames[walk->depth - 1];
    char *path = join_path(f.path, e.name);
    if (path == nullptr)
        return false;
    bool file = e.error == 0 && e.type == DT_REG;
    bool journal = e.type == DT_DIR && std::strncmp(e.name, undo_journal_dir, sizeof undo_journal_dir - 1) == 0;
    if (journal) {
        std::free(path);
        return true;
    }
    bool hidden = e.name[0] == '.' && !tree->options->hidden && !tree->options->no_ignore;
    if (file && (tree->is_leftover(e.name) || (!hidden && filter_takes(tree->filter, path + walk->relative_at))))
        return add_to_batch(tree, walk->batch, f.dir, last_part(path), path, walk->relative_at);
    if (e.error == 0 && e.type == DT_DIR && !hidden)
        return enter_directory(tree, walk, e, path);
    // Left out: a message, under -v or for a failure, comes after the
    // files before it.
    if ((tree->verbose || e.error != 0) && !drain_walk_batch(tree, walk)) {
        std::free(path);
        return false;
    }
    if (e.error != 0)
        fail(tree, path, e.error);
    else if (hidden)
        skip(tree, &tree->hidden, path, "hidden");
    else if (file || !filter_takes(tree->filter, path + walk->relative_at))
        skip(tree, &tree->unmatched, path, "not matched by -g or -t");
    else
        skip_other(tree, path, e.type == DT_LNK);
    std::free(path);
    return true;
}

// Walks the directory dir, shown as path, and every directory below it,
// without holding more than one of their descriptors: the entries are read
// whole first.  (The batch holds copies of those of the files waiting in
// it, a bounded number.)  lstat is called on the regular files taken in
// batches, many at once, since each call is the kernel's lookup of a name
// and they run in parallel.  A directory below that holds a .git is the
// top of a work tree: git says what it holds.  The globs and types see the
// paths from relative_at on.  Takes path.
bool walk_dir(Tree *tree, size_t dir, char *path, size_t relative_at)
{
    Walk walk = {nullptr, 0, 0, relative_at, new_batch(tree, true)};
    if (walk.batch == nullptr) {
        std::free(path);
        return false;
    }
    bool ok = push_directory(tree, &walk, dir, path);
    while (ok && walk.depth > 0) {
        Frame &f = walk.frames[walk.depth - 1];
        if (f.next < f.entries.count) {
            ok = visit_entry(tree, &walk, f.entries.items[f.next++]);
            continue;
        }
        free_entries(&f.entries);
        std::free(f.path);
        walk.depth--;
    }
    ok = drain_walk_batch(tree, &walk) && ok;
    for (size_t i = 0; i < walk.depth; i++) {
        free_entries(&walk.frames[i].entries);
        std::free(walk.frames[i].path);
    }
    std::free(walk.frames);
    free_batch(walk.batch);
    return ok;
}

// The directories of path but its last part, opened one by one from
// start; the last one, or NO_DIR after a message or when memory runs out
// (*ok then false).  path is cut into its parts: on return *last is the
// last part.  A part that is not there, in a path git listed, is a file
// that git knows and the work tree lacks: named under -v.
size_t open_parts(Tree *tree, size_t start, const char *shown, char *path, char **last, bool listed,
                  bool *ok)
{
    size_t dir = start;
    char *part = path[0] == '/' ? path + 1 : path;
    for (char *slash; (slash = std::strchr(part, '/')) != nullptr; part = slash + 1) {
        *slash = '\0';
        size_t next = dirs_child(tree->dirs, dir, part);
        if (next == NO_DIR) {
            int error = errno;
            struct stat st;
            int at = error == ENOMEM ? -1 : dirs_fd(tree->dirs, dir);
            if (error == ENOMEM)
                *ok = false;
            else if (at >= 0 && fstatat(at, part, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                skip(tree, &tree->symlinks, shown, "symbolic link in its path");
            else if (listed && (error == ENOENT || error == ENOTDIR))
                skip(tree, &tree->missing, shown, "listed by git, but not there");
            else
                fail(tree, shown, error);
            return NO_DIR;
        }
        dir = next;
    }
    *last = part;
    return dir;
}

// Where the paths below the directory operand path go on from it.
size_t below(const char *path)
{
    size_t length = std::strlen(path);
    return std::strcmp(path, ".") == 0 ? 0 : length + (path[length - 1] != '/');
}

bool count_ignored(const Tree *tree)
{
    return tree->verbose || (!tree->options->quiet && tree->options->mode != RUN_LIST);
}

// Whether the listed path (with slashes) passes through .git, .hg or .svn,
// which no run enters.
bool in_metadata(const char *path)
{
    for (const char *part = path;;) {
        const char *slash = std::strchr(part, '/');
        size_t n = slash != nullptr ? static_cast<size_t>(slash - part) : std::strlen(part);
        for (const char *name : {".git", ".hg", ".svn"}) {
            if (n == std::strlen(name) && std::memcmp(part, name, n) == 0)
                return true;
        }
        if (slash == nullptr)
            return false;
        part = slash + 1;
    }
}

// The ignored entries git counted, each named under -v.
bool count_ignored_entries(Tree *tree, const char *path, const ReadBuffer &ignored)
{
    const char *p = reinterpret_cast<const char *>(ignored.data);
    const char *end = p + ignored.size;
    for (; p != nullptr && p < end; p += std::strlen(p) + 1) {
        if (*p == '\0')
            continue;
        tree->ignored++;
        if (!tree->verbose && !tree->options->leftovers)
            continue;
        char *shown = join_path(path, std::strcmp(p, "./") == 0 ? "" : p);
        if (shown == nullptr)
            return false;
        if (tree->verbose)
            report_skip(shown[0] != '\0' ? shown : "./", "ignored by git");
        bool noted = note_not_taken(tree, shown[0] != '\0' ? shown : ".", NOT_TAKEN_IGNORED);
        std::free(shown);
        if (!noted)
            return false;
    }
    return true;
}

// Whether the directory open at fd holds any entry (0 or 1), or -1 with
// errno set.  Read through a description of its own, so that fd's place
// in the directory stays where it was.
int holds_entries(int fd)
{
    int own = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *d = own < 0 ? nullptr : fdopendir(own);
    if (d == nullptr) {
        int error = errno;
        if (own >= 0)
            close(own);
        errno = error;
        return -1;
    }
    int found = 0;
    for (struct dirent *e; found == 0 && (e = readdir(d)) != nullptr;)
        found = std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0;
    closedir(d);
    return found;
}

// A directory that git listed as a path of its own, name in the directory
// dir: a submodule, or a repository inside the work tree, or else a
// tracked file that a directory has taken the place of (git lists the
// files in that directory as untracked ones).  A submodule never checked
// out (as a plain clone leaves it) is an empty directory, where git would
// list the repository around it.  Takes shown.
bool add_listed_directory(Tree *tree, size_t dir, const char *name, char *shown, size_t relative_at)
{
    bool recurse = tree->options->recurse_submodules;
    size_t child = dirs_child(tree->dirs, dir, name);
    int at = child != NO_DIR ? dirs_fd(tree->dirs, child) : -1;
    struct stat mark;
    int error = at < 0 ? errno : fstatat(at, ".git", &mark, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    unsigned mode = 0160000;
    // Only git's index tells a submodule whose .git has gone from a file
    // that a directory replaced; a submodule not checked out, the usual
    // case, is empty and needs no git run to be told.
    if (error == ENOENT && holds_entries(at) != 0) {
        int parent = dirs_fd(tree->dirs, dir);
        int asked = parent < 0 ? errno : git_index_mode(parent, name, &mode);
        // When git cannot tell, the directory is taken for a submodule,
        // as git listed it.
        error = asked == ENOMEM ? ENOMEM : error;
        mode = asked == 0 ? mode : 0160000;
    }
    if (error == ENOMEM) {
        std::free(shown);
        return false;
    }
    if (error == ENOENT && mode != 0160000)
        skip(tree, &tree->missing, shown, "listed by git as a file, but a directory is there");
    else if (error == ENOENT)
        skip(tree, &tree->submodules, shown, "a submodule not checked out");
    else if (!recurse)
        skip(tree, &tree->submodules, shown, "a repository of its own (--recurse-submodules enters it)");
    else if (at >= 0)
        return wait_to_list(tree, child, shown, relative_at);
    else
        fail(tree, shown, error);
    std::free(shown);
    return true;
}

// What lstat said of name, a path git listed, in the directory dir; shown
// is how the run names it.  Takes shown.
bool add_listed_path(Tree *tree, size_t dir, const char *name, char *shown, const Lstat &call,
                 size_t relative_at)
{
    const struct stat &st = call.st;
    if (call.error == ENOENT) {
        skip(tree, &tree->missing, shown, "listed by git, but not there");
    } else if (call.error != 0) {
        fail(tree, shown, call.error);
    } else if (S_ISREG(st.st_mode)) {
        if (tree->is_leftover(name) || filter_takes(tree->filter, shown + relative_at))
            return add_file(tree, dir, shown, st);
        skip(tree, &tree->unmatched, shown, "not matched by -g or -t");
    } else if (S_ISDIR(st.st_mode)) {
        return add_listed_directory(tree, dir, name, shown, relative_at);
    } else if (!filter_takes(tree->filter, shown + relative_at)) {
        skip(tree, &tree->unmatched, shown, "not matched by -g or -t");
    } else {
        skip_other(tree, shown, S_ISLNK(st.st_mode));
    }
    std::free(shown);
    return true;
}

// A path git listed in the directory path that does not stay below it:
// named and counted, whether -v is given or not.
bool skip_outside(Tree *tree, const char *path, const char *listed)
{
    char *shown = join_path(path, listed);
    if (shown == nullptr)
        return false;
    tree->outside++;
    report(shown, "listed by git outside the directory: skipped", 0);
    std::free(shown);
    return true;
}

// The paths of one of git's listings of the directory dir (shown as path),
// lstat called on them many at once.
bool add_git_listing(Tree *tree, size_t dir, const char *path, size_t relative_at, GitListing *listing)
{
    Batch *b = new_batch(tree, false);
    if (b == nullptr)
        return false;
    // The directory of the path before, and how it was shown: paths in the
    // same directory come one after another, and need no lookup.
    size_t parent = NO_DIR;
    char *parent_shown = nullptr;
    size_t parent_length = 0, parent_room = 0;
    bool ok = true;
    for (size_t i = 0; ok && i < listing->count; i++) {
        char *listed = listing->paths[i];
        size_t n = std::strlen(listed);
        if (n > 0 && listed[n - 1] == '/')
            listed[--n] = '\0'; // a repository of its own
        if (!stays_below(listed)) {
            // A hostile or broken index can name any path: what it names
            // outside the directory git was asked about is never opened.
            ok = drain_batch(tree, b, relative_at) && skip_outside(tree, path, listed);
            continue;
        }
        if (in_metadata(listed))
            continue;
        char *shown = join_path(path, listed);
        if (shown == nullptr) {
            ok = false;
            break;
        }
        char *name = listed + (n - std::strlen(last_part(listed)));
        size_t length = static_cast<size_t>(last_part(shown) - shown);
        if (parent == NO_DIR || length != parent_length || std::memcmp(shown, parent_shown, length) != 0) {
            parent = open_parts(tree, dir, shown, listed, &name, true, &ok);
            if (parent != NO_DIR && !grow(&parent_shown, &parent_room, 0, length + 1, 256)) {
                parent = NO_DIR;
                ok = false;
            }
            if (parent != NO_DIR)
                std::memcpy(parent_shown, shown, parent_length = length);
        }
        if (parent == NO_DIR)
            std::free(shown);
        else
            ok = add_to_batch(tree, b, parent, name, shown, relative_at);
    }
    ok = drain_batch(tree, b, relative_at) && ok;
    std::free(parent_shown);
    free_batch(b);
    return ok;
}

int by_path(const void *a, const void *b)
{
    return std::strcmp(static_cast<const TreeFile *>(a)->path, static_cast<const TreeFile *>(b)->path);
}

// The files from first on, taken from two listings one after the other
// (the second from middle on), in one order: each listing's is git's.
bool merge_files(Tree *tree, size_t first, size_t middle)
{
    size_t n = tree->count - first;
    if (middle == first || middle == tree->count)
        return true;
    TreeFile *merged = static_cast<TreeFile *>(std::malloc(n * sizeof *merged));
    if (merged == nullptr)
        return false;
    TreeFile *f = tree->files;
    size_t i = first, j = middle, k = 0;
    while (i < middle || j < tree->count)
        merged[k++] = j == tree->count || (i < middle && by_path(&f[i], &f[j]) <= 0) ? f[i++] : f[j++];
    std::memcpy(f + first, merged, n * sizeof *merged);
    std::free(merged);
    return true;
}

// The files git lists in the directory dir: the tracked ones, taken while
// git lists the untracked ones, then those.
GitAnswer list_with_git(Tree *tree, size_t dir, const char *path, size_t relative_at, GitRun *run, bool *ok)
{
    *run = GitRun();
    int fd = dirs_fd(tree->dirs, dir);
    bool tell_slow = tree->options->settled.progress;
    GitAnswer answer = fd < 0 ? GIT_FAILED : git_start(run, fd, path, count_ignored(tree), tell_slow);
    if (fd < 0)
        report(path, nullptr, errno);
    size_t first = tree->count;
    if (answer == GIT_LISTED)
        *ok = add_git_listing(tree, dir, path, relative_at, &run->tracked);
    size_t middle = tree->count;
    if (answer == GIT_LISTED && *ok) {
        fd = dirs_fd(tree->dirs, dir);
        answer = fd < 0 ? GIT_FAILED : git_finish(run, fd, path);
        if (fd < 0)
            report(path, nullptr, errno);
    }
    if (answer == GIT_LISTED && *ok)
        *ok = add_git_listing(tree, dir, path, relative_at, &run->untracked)
              && count_ignored_entries(tree, path, run->ignored) && merge_files(tree, first, middle);
    return answer;
}

// The directory dir, a directory operand or one met on the way, shown as
// path: the files git lists in a work tree, else the walk's.  When git
// finds a work tree it cannot list, nothing has been touched yet: the run
// ends here.  The repositories met inside wait in tree->waiting.  Takes
// path.
bool list_directory(Tree *tree, size_t dir, char *path, size_t relative_at)
{
    if (tree->options->no_ignore)
        return walk_dir(tree, dir, path, relative_at);
    GitRun run;
    bool ok = true;
    GitAnswer answer = list_with_git(tree, dir, path, relative_at, &run, &ok);
    git_end_run(&run);
    if (answer == GIT_FAILED) {
        report(path, "nothing was changed: the files are chosen by git's list (--no-ignore takes every file)", 0);
        tree->refused = true;
        std::free(path);
        return false;
    }
    if (answer == GIT_NO_WORK_TREE)
        return walk_dir(tree, dir, path, relative_at);
    std::free(path);
    return ok && answer != GIT_NO_MEMORY;
}

// Puts the repository at dir, met while listing the directory at
// tree->depth, in line to be listed.  Takes path.
bool wait_to_list(Tree *tree, size_t dir, char *path, size_t relative_at)
{
    if (!grow(&tree->waiting, &tree->waiting_room, tree->waiting_count, tree->waiting_count + 1, 16)) {
        std::free(path);
        return false;
    }
    tree->waiting[tree->waiting_count++] = {dir, path, relative_at, tree->depth + 1};
    return true;
}

// Lists the repository that waits last, unless it was entered before (a
// gitlink or a bind mount that leads back) or lies too deep.  Takes its
// path.
bool list_waiting(Tree *tree)
{
    WaitingRepository w = tree->waiting[--tree->waiting_count];
    const DirRecord &r = tree->dirs->dirs[w.dir];
    bool ok = true;
    bool again = inodes_mark(tree->inodes, r.dev, r.ino, INODE_ENTERED, &ok);
    char deep[96];
    std::snprintf(deep, sizeof deep, "a repository nested more than %d deep: skipped", MOST_NESTED_REPOSITORIES);
    const char *refused = again ? "a repository already entered: skipped"
                          : w.depth > MOST_NESTED_REPOSITORIES ? deep
                                                               : nullptr;
    if (!ok || refused != nullptr) {
        if (ok) {
            tree->submodules++;
            report(w.path, refused, 0);
        }
        std::free(w.path);
        return ok;
    }
    tree->depth = w.depth;
    return list_directory(tree, w.dir, w.path, w.relative_at);
}

// The directory operand dir, and the repositories found inside it, one
// after another; its files in the order of their paths, as if each
// repository had been listed where it was met.  Takes path.
bool list_operand(Tree *tree, size_t dir, char *path, size_t relative_at)
{
    size_t first = tree->count;
    const DirRecord &r = tree->dirs->dirs[dir];
    bool ok = true;
    // The same directory given again (t t, t ./t/) has given its files
    // already; listed again, it would count what it leaves out twice.
    bool again = inodes_mark(tree->inodes, r.dev, r.ino, INODE_ENTERED, &ok);
    if (!ok || again) {
        std::free(path);
        return ok;
    }
    tree->depth = 0;
    ok = list_directory(tree, dir, path, relative_at);
    bool nested = tree->waiting_count > 0;
    while (ok && tree->waiting_count > 0)
        ok = list_waiting(tree);
    while (tree->waiting_count > 0)
        std::free(tree->waiting[--tree->waiting_count].path);
    if (ok && nested)
        std::qsort(tree->files + first, tree->count - first, sizeof *tree->files, by_path);
    return ok;
}

// The file or directory at path, a normal path.  Takes path.
bool add_path(Tree *tree, char *path)
{
    size_t start = dirs_start(tree->dirs, path[0] == '/');
    if (start == NO_DIR) {
        int error = errno;
        fail(tree, path, error);
        std::free(path);
        return error != ENOMEM;
    }
    if (std::strcmp(path, ".") == 0 || std::strcmp(path, "/") == 0)
        return list_operand(tree, start, path, below(path));
    // Named or not, a repository's own files are never renamed: a walk of
    // .git would rewrite its config, hooks and logs.
    if (in_metadata(path)) {
        report(path, "is in a repository's metadata (.git, .hg or .svn), which no run changes", 0);
        tree->failed = true;
        std::free(path);
        return true;
    }
    size_t size = std::strlen(path) + 1;
    char *parts = static_cast<char *>(std::malloc(size));
    if (parts == nullptr) {
        std::free(path);
        return false;
    }
    std::memcpy(parts, path, size);
    bool ok = true;
    char *name;
    size_t dir = open_parts(tree, start, path, parts, &name, false, &ok);
    struct stat st;
    int at = dir == NO_DIR ? -1 : dirs_fd(tree->dirs, dir);
    if (dir == NO_DIR) {
        // Reported (or out of memory).
    } else if (at < 0 || fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        fail(tree, path, errno);
    } else if (S_ISREG(st.st_mode)) {
        std::free(parts);
        return add_file(tree, dir, path, st);
    } else if (S_ISDIR(st.st_mode)) {
        size_t child = dirs_child(tree->dirs, dir, name);
        std::free(parts);
        if (child != NO_DIR)
            return list_operand(tree, child, path, below(path));
        int error = errno;
        fail(tree, path, error);
        std::free(path);
        return error != ENOMEM;
    } else {
        skip_other(tree, path, S_ISLNK(st.st_mode));
    }
    std::free(parts);
    std::free(path);
    return ok;
}

// The directory set gives a descriptor back when one cannot be had.
bool give_back_directory(void *dirs)
{
    return dirs_give_back(static_cast<DirSet *>(dirs));
}

} // namespace

bool tree_init(Tree *tree, const Options *options, const Filter *filter, bool (*is_leftover)(const char *name),
               dev_t pairs_dev, ino_t pairs_ino)
{
    *tree = Tree();
    tree->options = options;
    tree->filter = filter;
    tree->is_leftover = is_leftover;
    tree->pairs_dev = pairs_dev;
    tree->pairs_ino = pairs_ino;
    tree->verbose = options->verbose || options->json;
    tree->dirs = static_cast<DirSet *>(std::malloc(sizeof *tree->dirs));
    bool ok = tree->dirs != nullptr;
    if (ok) {
        size_t limit = descriptor_limit();
        tree->batch_copies = batch_copy_budget(limit);
        ok = dirs_init(tree->dirs, walk_directory_budget(limit, descriptors_open_at_start()));
    }
    if (ok) {
        hold_spare_descriptors(give_back_directory, tree->dirs);
        tree->inodes = inodes_new();
        ok = tree->inodes != nullptr;
    }
    if (!ok)
        say_out_of_memory();
    return ok;
}

bool tree_add(Tree *tree, const char *given)
{
    if (given[0] == '\0') {
        fail(tree, "''", ENOENT);
        return true;
    }
    char *path = normal_path(given);
    bool ok = path != nullptr && add_path(tree, path);
    // Every way here but the refusal of a work tree is memory running out.
    if (!ok && !tree->refused)
        say_out_of_memory();
    return ok;
}

namespace {

struct Identity {
    dev_t dev;
    ino_t ino;
    size_t index;
};

int by_identity(const void *a, const void *b)
{
    const Identity *x = static_cast<const Identity *>(a);
    const Identity *y = static_cast<const Identity *>(b);
    if (x->dev != y->dev)
        return x->dev < y->dev ? -1 : 1;
    if (x->ino != y->ino)
        return x->ino < y->ino ? -1 : 1;
    return x->index < y->index ? -1 : x->index > y->index;
}

} // namespace

bool tree_finish(Tree *tree)
{
    size_t n = tree->count;
    if (n < 2)
        return true;
    Identity *ids = static_cast<Identity *>(std::malloc(n * sizeof *ids));
    if (ids == nullptr) {
        say_out_of_memory();
        return false;
    }
    for (size_t i = 0; i < n; i++)
        ids[i] = {tree->files[i].dev, tree->files[i].ino, i};
    std::qsort(ids, n, sizeof *ids, by_identity);
    for (size_t i = 1; i < n; i++) {
        if (ids[i].dev == ids[i - 1].dev && ids[i].ino == ids[i - 1].ino) {
            TreeFile &again = tree->files[ids[i].index];
            std::free(again.path);
            again.path = nullptr;
        }
    }
    std::free(ids);
    size_t kept = 0;
    for (size_t i = 0; i < n; i++) {
        if (tree->files[i].path != nullptr)
            tree->files[kept++] = tree->files[i];
    }
    tree->count = kept;
    return true;
}

int tree_file_dir(const Tree *tree, const TreeFile *file)
{
    return dirs_fd(tree->dirs, file->dir);
}

size_t tree_directories_to_open(const Tree *tree)
{
    return tree->dirs->budget > tree->dirs->open_count ? tree->dirs->budget - tree->dirs->open_count : 0;
}

void tree_hold_directories(const Tree *tree, size_t most)
{
    dirs_hold_at_most(tree->dirs, most);
}

void tree_free(Tree *tree)
{
    hold_spare_descriptors(nullptr, nullptr);
    for (size_t i = 0; i < tree->count; i++)
        std::free(tree->files[i].path);
    for (size_t i = 0; i < tree->leftover_count; i++)
        std::free(tree->leftovers[i].path);
    for (size_t i = 0; i < tree->not_taken_count; i++)
        std::free(tree->not_taken[i].path);
    std::free(tree->not_taken);
    std::free(tree->files);
    std::free(tree->leftovers);
    if (tree->dirs != nullptr)
        dirs_free(tree->dirs);
    std::free(tree->dirs);
    ht_destroy(tree->inodes);
    std::free(tree->waiting);
    *tree = Tree();
}
