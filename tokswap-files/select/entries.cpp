#include "select/entries.h"

#include "grow.h"
#include "limits.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Names in a directory that the walk never enters.
bool left_out(const char *name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0
           || std::strcmp(name, ".git") == 0 || std::strcmp(name, ".hg") == 0
           || std::strcmp(name, ".svn") == 0;
}

// git's order: the paths' bytes compared, a directory's name counting as
// followed by "/", so that a tree walked comes out as git lists it.
int in_git_order(const void *a, const void *b)
{
    const Entry *x = static_cast<const Entry *>(a);
    const Entry *y = static_cast<const Entry *>(b);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(x->name);
    const unsigned char *q = reinterpret_cast<const unsigned char *>(y->name);
    while (*p != '\0' && *p == *q) {
        p++;
        q++;
    }
    unsigned c = *p != '\0' ? *p : x->type == DT_DIR ? '/' : 0;
    unsigned d = *q != '\0' ? *q : y->type == DT_DIR ? '/' : 0;
    return c < d ? -1 : c > d;
}

// The kind of the file name in the directory fd, from lstat, for a file
// system that leaves it out of its entries.  0 or lstat's errno.
int kind_by_lstat(int fd, const char *name, unsigned char *type)
{
    struct stat st;
    if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    *type = static_cast<unsigned char>(IFTODT(st.st_mode));
    return 0;
}

} // namespace

int read_entries(int fd, Entries *entries)
{
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    while (copy < 0 && room_made_for_descriptor(errno))
        copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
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
        if (left_out(e->d_name)) {
            entries->has_git = entries->has_git || std::strcmp(e->d_name, ".git") == 0;
            continue;
        }
        size_t size = std::strlen(e->d_name) + 1;
        size_t at = entries->names_size;
        if (!grow(&entries->names, &entries->names_room, at, at + size, 1024)
            || !grow(&entries->items, &entries->room, entries->count, entries->count + 1, 64)) {
            error = ENOMEM;
            break;
        }
        std::memcpy(entries->names + at, e->d_name, size);
        entries->names_size += size;
        Entry &entry = entries->items[entries->count++];
        entry.name_at = at;
        entry.type = e->d_type;
        entry.error = 0;
        if (entry.type == DT_UNKNOWN)
            entry.error = kind_by_lstat(fd, e->d_name, &entry.type);
    }
    closedir(d);
    for (size_t i = 0; i < entries->count; i++)
        entries->items[i].name = entries->names + entries->items[i].name_at;
    if (entries->count > 1)
        std::qsort(entries->items, entries->count, sizeof *entries->items, in_git_order);
    return error;
}

void free_entries(Entries *e)
{
    std::free(e->items);
    std::free(e->names);
    *e = Entries();
}
