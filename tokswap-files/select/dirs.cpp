#include "select/dirs.h"

#include "grow.h"
#include "mix.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An item of the table of children: which record the name in the parent
// is.
struct Child {
    size_t parent;
    const char *name;
    size_t index;
};

// Names come from the trees being renamed, which anyone may have made: the
// hash is keyed by a secret of the process, so that no set of names can be
// made to share one probe chain.
uint64_t hash_key;

uint64_t child_hash(const Child *c, uint64_t salt)
{
    uint64_t h = (hash_key ^ salt) + c->parent * 0x9E3779B97F4A7C15ULL;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(c->name); *p; p++)
        h = (h ^ *p) * 0x100000001B3ULL;
    return mix64(h);
}

uint32_t hash_first(const void *item)
{
    return static_cast<uint32_t>(child_hash(static_cast<const Child *>(item), 0));
}

uint32_t hash_second(const void *item)
{
    return static_cast<uint32_t>(child_hash(static_cast<const Child *>(item), 0x5851F42D4C957F2DULL));
}

int compare_child(const void *stored, const void *key)
{
    const Child *a = static_cast<const Child *>(stored);
    const Child *b = static_cast<const Child *>(key);
    return a->parent == b->parent && std::strcmp(a->name, b->name) == 0 ? 0 : 1;
}

void *dup_child(const void *key)
{
    Child *copy = static_cast<Child *>(std::malloc(sizeof *copy));
    if (copy != nullptr)
        *copy = *static_cast<const Child *>(key);
    return copy;
}

void free_child(void *item)
{
    std::free(item);
}

// The list of open records, most recently used first.
void unlink_open(DirSet *set, size_t i)
{
    DirRecord &r = set->dirs[i];
    if (r.newer != NO_DIR)
        set->dirs[r.newer].older = r.older;
    else
        set->newest = r.older;
    if (r.older != NO_DIR)
        set->dirs[r.older].newer = r.newer;
    else
        set->oldest = r.newer;
}

void link_newest(DirSet *set, size_t i)
{
    DirRecord &r = set->dirs[i];
    r.newer = NO_DIR;
    r.older = set->newest;
    if (set->newest != NO_DIR)
        set->dirs[set->newest].newer = i;
    set->newest = i;
    if (set->oldest == NO_DIR)
        set->oldest = i;
}

void touch(DirSet *set, size_t i)
{
    if (set->newest != i) {
        unlink_open(set, i);
        link_newest(set, i);
    }
}

// Closes the least recently used record, which is never the newest (the
// parent a directory is being opened from); false when only that is open.
bool close_oldest(DirSet *set)
{
    size_t i = set->oldest;
    if (i == NO_DIR || i == set->newest)
        return false;
    unlink_open(set, i);
    close(set->dirs[i].fd);
    set->dirs[i].fd = -1;
    set->open_count--;
    return true;
}

void keep_open(DirSet *set, size_t i, int fd)
{
    set->dirs[i].fd = fd;
    set->open_count++;
    link_newest(set, i);
}

// Opens name in the directory at (at, -1 for a start) with room made first;
// a full descriptor table gives up held directories one by one.
int open_dir(DirSet *set, int at, const char *name)
{
    while (set->open_count >= set->budget && close_oldest(set)) {
    }
    for (;;) {
        int fd = at < 0 ? open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                        : openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 || (errno != EMFILE && errno != ENFILE) || !close_oldest(set))
            return fd;
    }
}

// A new record for the directory open at fd; NO_DIR (fd closed, errno
// set) when memory runs out or fstat fails.
size_t add_record(DirSet *set, size_t parent, const char *name, int fd)
{
    struct stat st;
    size_t size = std::strlen(name) + 1;
    char *copy = static_cast<char *>(arena_alloc(&set->names, size));
    int error = copy == nullptr ? ENOMEM : fstat(fd, &st) != 0 ? errno : 0;
    if (error == 0 && !grow(&set->dirs, &set->room, set->count, set->count + 1, 64))
        error = ENOMEM;
    if (error != 0) {
        close(fd);
        errno = error;
        return NO_DIR;
    }
    std::memcpy(copy, name, size);
    size_t i = set->count++;
    set->dirs[i] = {parent, copy, st.st_dev, st.st_ino, -1, false, NO_DIR, NO_DIR};
    keep_open(set, i, fd);
    return i;
}

// Opens name in the directory at (-1 for a start) and records it as a child
// of parent; NO_DIR with errno set.
size_t record_new(DirSet *set, size_t parent, const char *name, int at)
{
    int fd = open_dir(set, at, name);
    size_t i = fd < 0 ? NO_DIR : add_record(set, parent, name, fd);
    if (i == NO_DIR)
        return NO_DIR;
    Child key = {parent, set->dirs[i].name, i};
    if (ht_insert(set->children, &key) == nullptr) {
        errno = ENOMEM;
        return NO_DIR;
    }
    return i;
}

// Opens record i again, its parent being open (or i a start), and checks
// that it is still the directory it was.
int reopen(DirSet *set, size_t i)
{
    DirRecord &r = set->dirs[i];
    int at = r.parent == NO_DIR ? -1 : set->dirs[r.parent].fd;
    if (r.parent != NO_DIR)
        touch(set, r.parent);
    int fd = open_dir(set, at, r.name);
    if (fd < 0)
        return -1;
    struct stat st;
    int error = fstat(fd, &st) != 0 ? errno : st.st_dev != r.dev || st.st_ino != r.ino ? ESTALE : 0;
    if (error != 0) {
        close(fd);
        r.replaced = error == ESTALE;
        errno = error;
        return -1;
    }
    keep_open(set, i, fd);
    return fd;
}

} // namespace

bool dirs_init(DirSet *set, size_t budget)
{
    *set = DirSet();
    set->newest = set->oldest = NO_DIR;
    set->budget = budget < 2 ? 2 : budget;
    arena_init(&set->names);
    if (hash_key == 0 && getrandom(&hash_key, sizeof hash_key, 0) != static_cast<ssize_t>(sizeof hash_key))
        hash_key = static_cast<uint64_t>(getpid()) * 0x2545F4914F6CDD1DULL;
    set->children = ht_create(hash_first, hash_second, compare_child, dup_child, free_child, 0);
    return set->children != nullptr;
}

bool dirs_give_back(DirSet *set)
{
    return close_oldest(set);
}

void dirs_hold_at_most(DirSet *set, size_t budget)
{
    set->budget = budget < 2 ? 2 : budget;
    while (set->open_count > set->budget && close_oldest(set)) {
    }
}

void dirs_free(DirSet *set)
{
    for (size_t i = 0; i < set->count; i++) {
        if (set->dirs[i].fd >= 0)
            close(set->dirs[i].fd);
    }
    std::free(set->dirs);
    std::free(set->chain);
    ht_destroy(set->children);
    arena_release(&set->names);
    *set = DirSet();
}

size_t dirs_start(DirSet *set, bool root)
{
    const char *name = root ? "/" : ".";
    Child key = {NO_DIR, name, 0};
    Child *known = static_cast<Child *>(ht_find(set->children, &key));
    if (known != nullptr)
        return dirs_fd(set, known->index) >= 0 ? known->index : NO_DIR;
    return record_new(set, NO_DIR, name, -1);
}

size_t dirs_child(DirSet *set, size_t parent, const char *name)
{
    Child key = {parent, name, 0};
    Child *known = static_cast<Child *>(ht_find(set->children, &key));
    if (known != nullptr)
        return known->index;
    int at = dirs_fd(set, parent);
    return at < 0 ? NO_DIR : record_new(set, parent, name, at);
}

int dirs_fd(DirSet *set, size_t index)
{
    // The closed ancestors up to the first open one (or a start), opened
    // again from the top down.
    size_t depth = 0;
    for (size_t i = index; i != NO_DIR && set->dirs[i].fd < 0; i = set->dirs[i].parent) {
        if (set->dirs[i].replaced) {
            errno = ESTALE;
            return -1;
        }
        if (!grow(&set->chain, &set->chain_room, depth, depth + 1, 16)) {
            errno = ENOMEM;
            return -1;
        }
        set->chain[depth++] = i;
    }
    while (depth > 0) {
        if (reopen(set, set->chain[--depth]) < 0)
            return -1;
    }
    touch(set, index);
    return set->dirs[index].fd;
}
