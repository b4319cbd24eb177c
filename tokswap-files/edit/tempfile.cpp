/*
 * Makes, names and removes the hidden files that stand beside a file while it is replaced: the new
 * version being written, and a hard link to the old file as a backup. Each name is kept in the
 * caller's FileResult with a live flag, raised before the file is created and lowered once it is
 * removed, let go of or could not be made. Removal goes by that flag, so a name that is not live
 * is never unlinked.
 */
#include "edit/tempfile.h"

#include "limits.h"
#include "messages.h"
#include "mix.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

const char temp_prefix[] = ".tokswap-files-";

namespace {

// A fresh name, from a generator seeded once per process.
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
        // Zero means not seeded yet, so the seed must not be zero.
        state |= 1;
    }
    state += 0x9E3779B97F4A7C15ULL;
    // Padded to 16 digits, the length is_temporary_name insists on; with the prefix's 15
    // characters and the terminator, name needs 32 bytes.
    std::snprintf(name, TEMP_NAME_SIZE, "%s%016llx", temp_prefix, static_cast<unsigned long long>(mix64(state)));
}

void set_live(unsigned char *flag, unsigned char live)
{
    __atomic_store_n(flag, live, __ATOMIC_SEQ_CST);
}

// Removes name from dir while *live says it is ours; 0 (also when it is
// gone already), or the errno of the failure, when it stays ours.
int remove_while_live(int dir, const char *name, unsigned char *live)
{
    if (!*live)
        return 0;
    if (unlinkat(dir, name, 0) != 0 && errno != ENOENT)
        return errno;
    set_live(live, 0);
    return 0;
}

} // namespace

int create_temporary(int dir, FileResult *slot)
{
    int fd = -1;
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && fd < 0 && error == EEXIST; attempt++) {
        // Named before it exists: whoever cleans up after this process
        // then never misses it.
        random_name(slot->temp_name);
        set_live(&slot->temp_live, 1);
        while ((fd = openat(dir, slot->temp_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)) < 0
               && room_made_for_descriptor(errno)) {
        }
        error = fd < 0 ? errno : 0;
        // The name may be another's file, which a later cleanup must not unlink. Only EEXIST leads
        // to a new name; other errors end the loop.
        if (fd < 0)
            set_live(&slot->temp_live, 0);
    }
    errno = error;
    return fd;
}

int remove_temporary(int dir, FileResult *slot)
{
    return remove_while_live(dir, slot->temp_name, &slot->temp_live);
}

void let_go_of_temporary(FileResult *slot)
{
    // The file itself stays, and a later remove_temporary does nothing.
    set_live(&slot->temp_live, 0);
}

int link_to_backup(int dir, const char *name, FileResult *slot)
{
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; attempt++) {
        random_name(slot->backup_name);
        set_live(&slot->backup_live, 1);
        // The second name keeps the old inode reachable after a rename over the first; linkat
        // never replaces an existing file.
        error = linkat(dir, name, dir, slot->backup_name, 0) == 0 ? 0 : errno;
        if (error != 0)
            set_live(&slot->backup_live, 0);
    }
    return error;
}

void let_go_of_backup(FileResult *slot)
{
    set_live(&slot->backup_live, 0);
}

int remove_backup(int dir, FileResult *slot)
{
    return remove_while_live(dir, slot->backup_name, &slot->backup_live);
}

const char *temporary_path(const TreeFile *file, const FileResult *slot, char *room, size_t size)
{
    const char *slash = std::strrchr(file->path, '/');
    // For "src/a.c" this is 4, giving "src/" and the temporary name; without a slash it is 0.
    int directory = slash != nullptr ? static_cast<int>(slash + 1 - file->path) : 0;
    std::snprintf(room, size, "%.*s%s", directory, file->path, slot->temp_name);
    return room;
}

void report_left_temporary(const TreeFile *file, const FileResult *slot, int error)
{
    char path[4096];
    report(temporary_path(file, slot, path, sizeof path), "cannot remove this temporary file", error);
}

bool is_temporary_name(const char *name)
{
    if (std::strncmp(name, temp_prefix, sizeof temp_prefix - 1) != 0)
        return false;
    const char *digits = name + sizeof temp_prefix - 1;
    // A shorter name stops here at its terminator, so nothing past it is read.
    for (int i = 0; i < 16; i++) {
        char c = digits[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return digits[16] == '\0';
}
