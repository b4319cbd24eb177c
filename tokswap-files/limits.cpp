#include "limits.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Tables up to this size are counted by one poll.
constexpr size_t POLLED_DESCRIPTORS = 8192;

// What the walk opens for a moment besides the directories and the
// batches' copies: an entry reader's copy of a directory, the two pipes
// of a git being started, the directories looked through for a
// repository, a count of /proc/self/fd; with room to spare.
constexpr size_t WALK_MOMENTARY = 16;

// What a process opens for a moment in the workers' run besides the
// directories and the new versions held: the file being read and its new
// version, a file the review or the merge check reads, the copies of
// standard error made to look for merges first; with room to spare.
constexpr size_t WORKER_MOMENTARY = 8;

// What a worker cannot do without for the file it is on: the file and
// its new version.
constexpr size_t WORKER_AT_ONCE = 2;

// The three pipes the workers wait on at the gates.
constexpr size_t GATE_DESCRIPTORS = 6;

// Fewer than this and a directory cannot be opened from its parent.
constexpr size_t FEWEST_DIRECTORIES = 2;

// Counted by widen_descriptor_table; 0 until then.
size_t open_at_start;
bool counted_at_start;

bool (*giver)(void *);
void *giver_context;

// The size of the process's table of descriptors, which every open one is
// below, from /proc/self/status; 0 when it does not say.
size_t descriptor_table_size()
{
    int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[4096];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return 0;
    text[n] = '\0';
    const char *field = std::strstr(text, "\nFDSize:");
    return field != nullptr ? std::strtoul(field + 8, nullptr, 10) : 0;
}

// a - b, or 0 when b is the larger.
size_t less(size_t a, size_t b)
{
    return a > b ? a - b : 0;
}

} // namespace

void raise_descriptor_limit()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

size_t descriptor_limit()
{
    struct rlimit limit;
    size_t n = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur : 1024;
    return n < (1U << 20) ? n : 1U << 20;
}

// Counted once, in the parent, since listing /proc/self/fd in every worker
// at once makes them queue on the kernel's locks.  A poll of every place
// in the table (those that hold none come back POLLNVAL) takes a fifth of
// the time of the first listing of /proc/self/fd, which makes an entry for
// each descriptor.
size_t open_descriptors(size_t limit)
{
    static struct pollfd places[POLLED_DESCRIPTORS];
    size_t table = descriptor_table_size();
    if (table > 0 && table <= POLLED_DESCRIPTORS) {
        for (size_t i = 0; i < table; i++)
            places[i] = {static_cast<int>(i), 0, 0};
        if (poll(places, table, 0) >= 0) {
            size_t n = 0;
            for (size_t i = 0; i < table; i++)
                n += (places[i].revents & POLLNVAL) == 0;
            return n;
        }
    }
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr)
        return limit / 2;
    size_t n = 0;
    while (readdir(d) != nullptr)
        n++;
    closedir(d);
    // ".", "..", and the directory's own descriptor.
    return n > 3 ? n - 3 : 0;
}

void widen_descriptor_table()
{
    size_t places = descriptor_limit();
    open_at_start = open_descriptors(places);
    counted_at_start = true;
    if (places > POLLED_DESCRIPTORS)
        places = POLLED_DESCRIPTORS;
    int fd = places > 64 ? fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, static_cast<int>(places - 1)) : -1;
    if (fd >= 0)
        close(fd);
}

size_t descriptors_open_at_start()
{
    return counted_at_start ? open_at_start : open_descriptors(descriptor_limit());
}

size_t batch_copy_budget(size_t limit)
{
    size_t copies = limit / 16;
    return copies < 1 ? 1 : copies > 128 ? 128 : copies;
}

size_t walk_directory_budget(size_t limit, size_t open_now)
{
    size_t room = less(limit, open_now + 2 * batch_copy_budget(limit) + WALK_MOMENTARY);
    return room < FEWEST_DIRECTORIES ? FEWEST_DIRECTORIES : room;
}

unsigned long workers_within(size_t limit, size_t besides, size_t per_worker, unsigned long wanted)
{
    size_t needed = besides + GATE_DESCRIPTORS + FEWEST_DIRECTORIES + WORKER_AT_ONCE;
    if (per_worker == 0 || wanted <= 1)
        return wanted;
    size_t fit = less(limit, needed) / per_worker;
    return fit < 1 ? 1 : fit < wanted ? static_cast<unsigned long>(fit) : wanted;
}

size_t worker_directory_budget(size_t limit, size_t besides, size_t per_worker, unsigned long workers,
                               size_t files)
{
    size_t room = less(limit, besides + per_worker * workers + GATE_DESCRIPTORS + WORKER_MOMENTARY);
    size_t held = room / 2 < files ? room / 2 : files;
    size_t directories = room - held;
    return directories < FEWEST_DIRECTORIES ? FEWEST_DIRECTORIES : directories;
}

size_t held_file_budget(size_t limit, size_t open_now, size_t more_directories)
{
    return less(limit, open_now + more_directories + WORKER_MOMENTARY);
}

void hold_spare_descriptors(bool (*give_one_back)(void *context), void *context)
{
    giver = give_one_back;
    giver_context = context;
}

bool room_made_for_descriptor(int error)
{
    bool made = (error == EMFILE || error == ENFILE) && giver != nullptr && giver(giver_context);
    errno = error;
    return made;
}

int open_memory_files(int *fds, size_t count, const char *name)
{
    for (size_t i = 0; i < count; i++) {
        while ((fds[i] = memfd_create(name, MFD_CLOEXEC)) < 0 && room_made_for_descriptor(errno)) {
        }
        if (fds[i] < 0) {
            int error = errno;
            while (i-- > 0)
                close(fds[i]);
            return error;
        }
    }
    return 0;
}
