#include "walk.h"

#include "grow.h"
#include "messages.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An item of both tables: a directory with its descriptor, or a file (fd -1).
struct Inode {
    dev_t dev;
    ino_t ino;
    int fd;
};

uint32_t mix(uint64_t x)
{
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDULL;
    x ^= x >> 33;
    return static_cast<uint32_t>(x);
}

uint32_t inode_hash(const void *item)
{
    const Inode *i = static_cast<const Inode *>(item);
    return mix(static_cast<uint64_t>(i->ino) * 31 + static_cast<uint64_t>(i->dev));
}

uint32_t inode_rehash(const void *item)
{
    const Inode *i = static_cast<const Inode *>(item);
    return mix(static_cast<uint64_t>(i->ino) ^ (static_cast<uint64_t>(i->dev) << 40)
               ^ 0x9E3779B97F4A7C15ULL);
}

int inode_compare(const void *stored, const void *key)
{
    const Inode *a = static_cast<const Inode *>(stored);
    const Inode *b = static_cast<const Inode *>(key);
    return a->dev == b->dev && a->ino == b->ino ? 0 : 1;
}

void *inode_dup(const void *key)
{
    Inode *copy = static_cast<Inode *>(std::malloc(sizeof *copy));
    if (copy != nullptr)
        *copy = *static_cast<const Inode *>(key);
    return copy;
}

void inode_free(void *item)
{
    Inode *i = static_cast<Inode *>(item);
    if (i->fd >= 0)
        close(i->fd);
    std::free(i);
}

HashTable *new_inode_table()
{
    return ht_create(inode_hash, inode_rehash, inode_compare, inode_dup, inode_free, 0);
}

// Whether the inode of st was met before; false also when it cannot be
// stored (*ok then false).  fd goes with it: the table owns it from then on.
bool met_before(HashTable *table, const struct stat &st, int fd, bool *ok)
{
    Inode key = {st.st_dev, st.st_ino, fd};
    if (ht_find(table, &key) != nullptr)
        return true;
    *ok = ht_insert(table, &key) != nullptr;
    return false;
}

// path/name, or name alone below ".".
char *join(const char *path, const char *name)
{
    bool here = std::strcmp(path, ".") == 0;
    size_t a = here ? 0 : std::strlen(path);
    bool slash = a > 0 && path[a - 1] != '/';
    size_t b = std::strlen(name);
    char *joined = static_cast<char *>(std::malloc(a + slash + b + 1));
    if (joined == nullptr)
        return nullptr;
    std::memcpy(joined, path, a);
    if (slash)
        joined[a] = '/';
    std::memcpy(joined + a + slash, name, b + 1);
    return joined;
}

void skip(Tree *tree, unsigned long *counter, const char *path, const char *cause)
{
    ++*counter;
    if (tree->verbose)
        report_skip(path, cause);
}

// Lists a regular file; path is the tree's from then on.
bool add_file(Tree *tree, int dir, char *path, const struct stat &st)
{
    bool ok = true;
    if (st.st_dev == tree->pairs_dev && st.st_ino == tree->pairs_ino) {
        if (tree->verbose)
            report_skip(path, "the pairs file");
        std::free(path);
        return true;
    }
    if (met_before(tree->seen, st, -1, &ok) || !ok) {
        std::free(path);
        return ok;
    }
    if (st.st_nlink > 1) {
        skip(tree, &tree->linked, path, "several hard links");
        std::free(path);
        return true;
    }
    if (!grow(&tree->files, &tree->room, tree->count, tree->count + 1, 256)) {
        std::free(path);
        return false;
    }
    const char *slash = std::strrchr(path, '/');
    tree->files[tree->count++] = {path, slash != nullptr ? slash + 1 : path, dir, st.st_dev, st.st_ino};
    return true;
}

bool walk_entry(Tree *tree, int dir, const char *name, char *path);

// Names in a directory that the walk never enters.
bool left_out(const char *name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0
           || std::strcmp(name, ".git") == 0 || std::strcmp(name, ".hg") == 0
           || std::strcmp(name, ".svn") == 0;
}

int by_name(const void *a, const void *b)
{
    return std::strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

struct Names {
    char **name;
    size_t count;
    size_t room;
};

void free_names(Names *n)
{
    for (size_t i = 0; i < n->count; i++)
        std::free(n->name[i]);
    std::free(n->name);
}

bool add_name(Names *n, const char *name)
{
    if (!grow(&n->name, &n->room, n->count, n->count + 1, 64))
        return false;
    size_t size = std::strlen(name) + 1;
    char *copy = static_cast<char *>(std::malloc(size));
    if (copy == nullptr)
        return false;
    std::memcpy(copy, name, size);
    n->name[n->count++] = copy;
    return true;
}

// The entries of the directory open at fd, sorted, or an errno.
int read_names(int fd, Names *names)
{
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR *d = copy >= 0 ? fdopendir(copy) : nullptr;
    if (d == nullptr) {
        int error = errno;
        if (copy >= 0)
            close(copy);
        return error;
    }
    int error = 0;
    for (;;) {
        errno = 0;
        struct dirent *e = readdir(d);
        if (e == nullptr) {
            error = errno;
            break;
        }
        if (!left_out(e->d_name) && !add_name(names, e->d_name)) {
            error = ENOMEM;
            break;
        }
    }
    closedir(d);
    if (names->count > 1)
        std::qsort(names->name, names->count, sizeof *names->name, by_name);
    return error;
}

// Walks the directory open at fd (the tree owns fd from here on).
bool walk_dir(Tree *tree, int fd, const char *path)
{
    struct stat st;
    bool ok = true;
    if (fstat(fd, &st) != 0) {
        report(path, nullptr, errno);
        tree->failed = true;
        close(fd);
        return true;
    }
    if (met_before(tree->dirs, st, fd, &ok) || !ok) {
        close(fd);
        return ok;
    }
    Names names = {nullptr, 0, 0};
    int error = read_names(fd, &names);
    if (error == ENOMEM) {
        free_names(&names);
        return false;
    }
    if (error != 0) {
        report(path, nullptr, error);
        tree->failed = true;
    }
    size_t first = tree->count;
    for (size_t i = 0; ok && i < names.count; i++) {
        char *child = join(path, names.name[i]);
        ok = child != nullptr && walk_entry(tree, fd, names.name[i], child);
    }
    free_names(&names);
    // A directory that holds no file of the list needs no descriptor for
    // the run: closing it keeps a tree of many directories within the
    // limit on open descriptors.
    bool holds_files = false;
    for (size_t i = first; i < tree->count && !holds_files; i++)
        holds_files = tree->files[i].dir == fd;
    if (!holds_files) {
        Inode key = {st.st_dev, st.st_ino, -1};
        Inode *stored = static_cast<Inode *>(ht_find(tree->dirs, &key));
        close(fd);
        stored->fd = -1;
    }
    return ok;
}

// Looks at name in the directory open at dir, as path, without following
// a symlink; path is the tree's from then on.
bool walk_entry(Tree *tree, int dir, const char *name, char *path)
{
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        report(path, nullptr, errno);
        tree->failed = true;
        std::free(path);
        return true;
    }
    if (S_ISREG(st.st_mode))
        return add_file(tree, dir, path, st);
    bool ok = true;
    if (S_ISDIR(st.st_mode)) {
        int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            report(path, nullptr, errno);
            tree->failed = true;
        } else {
            ok = walk_dir(tree, fd, path);
        }
    } else if (S_ISLNK(st.st_mode)) {
        skip(tree, &tree->symlinks, path, "symbolic link");
    } else {
        skip(tree, &tree->not_regular, path, "not a regular file");
    }
    std::free(path);
    return ok;
}

// The descriptor of the directory at path, shared with earlier uses of the
// same directory as a parent; -1 after a message.  Parents have a table of
// their own: a directory named as a parent may still have to be walked.
int open_parent(Tree *tree, const char *parent, bool *ok)
{
    int fd = open(parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        report(parent, nullptr, errno);
        tree->failed = true;
        if (fd >= 0)
            close(fd);
        return -1;
    }
    Inode key = {st.st_dev, st.st_ino, fd};
    Inode *known = static_cast<Inode *>(ht_find(tree->parents, &key));
    if (known != nullptr) {
        close(fd);
        return known->fd;
    }
    if (ht_insert(tree->parents, &key) == nullptr) {
        close(fd);
        *ok = false;
        return -1;
    }
    return fd;
}

// path without "./" at its head and without trailing slashes; "." when
// nothing is left.
char *tidy(const char *path)
{
    while (path[0] == '.' && path[1] == '/') {
        path += 2;
        while (*path == '/')
            path++;
    }
    size_t n = std::strlen(path);
    while (n > 1 && path[n - 1] == '/')
        n--;
    if (n == 0) {
        path = ".";
        n = 1;
    }
    char *copy = static_cast<char *>(std::malloc(n + 1));
    if (copy != nullptr) {
        std::memcpy(copy, path, n);
        copy[n] = '\0';
    }
    return copy;
}

} // namespace

bool tree_init(Tree *tree, dev_t pairs_dev, ino_t pairs_ino, bool verbose)
{
    *tree = Tree();
    tree->pairs_dev = pairs_dev;
    tree->pairs_ino = pairs_ino;
    tree->verbose = verbose;
    tree->dirs = new_inode_table();
    tree->parents = new_inode_table();
    tree->seen = new_inode_table();
    return tree->dirs != nullptr && tree->parents != nullptr && tree->seen != nullptr;
}

bool tree_add(Tree *tree, const char *given)
{
    if (given[0] == '\0') {
        report("''", nullptr, ENOENT);
        tree->failed = true;
        return true;
    }
    char *path = tidy(given);
    if (path == nullptr)
        return false;
    const char *slash = std::strrchr(path, '/');
    const char *name = slash != nullptr ? slash + 1 : path;
    if (std::strcmp(path, "/") == 0 || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
        // Names that are never symlinks: the directory is opened as named.
        int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        bool ok = true;
        if (fd < 0) {
            report(path, nullptr, errno);
            tree->failed = true;
        } else {
            ok = walk_dir(tree, fd, path);
        }
        std::free(path);
        return ok;
    }
    bool ok = true;
    int dir;
    if (slash == nullptr) {
        dir = open_parent(tree, ".", &ok);
    } else {
        size_t n = slash == path ? 1 : static_cast<size_t>(slash - path);
        char *parent = static_cast<char *>(std::malloc(n + 1));
        if (parent == nullptr) {
            std::free(path);
            return false;
        }
        std::memcpy(parent, path, n);
        parent[n] = '\0';
        dir = open_parent(tree, parent, &ok);
        std::free(parent);
    }
    if (dir < 0) {
        std::free(path);
        return ok;
    }
    return walk_entry(tree, dir, name, path);
}

int tree_file_dir(const Tree *, const TreeFile *file)
{
    return file->dir;
}

void tree_free(Tree *tree)
{
    for (size_t i = 0; i < tree->count; i++)
        std::free(tree->files[i].path);
    std::free(tree->files);
    ht_destroy(tree->dirs);
    ht_destroy(tree->parents);
    ht_destroy(tree->seen);
    *tree = Tree();
}
