#include "edit/lease.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>

namespace {

volatile sig_atomic_t *broken = nullptr;
int mark_count = 0;

int lease_signal()
{
    return SIGRTMIN;
}

// A break of the lease on the descriptor the signal names: mark it and
// give the lease up.  A signal left over from an earlier file on the same
// descriptor finds a lease that is not breaking, and is ignored.
void lease_breaking(int, siginfo_t *info, void *)
{
    int saved = errno;
    int fd = info->si_fd;
    if (info->si_code > 0 && fd >= 0 && fd < mark_count && fcntl(fd, F_GETLEASE) != F_RDLCK) {
        broken[fd] = 1;
        fcntl(fd, F_SETLEASE, F_UNLCK);
    }
    errno = saved;
}

} // namespace

bool leases_init(int max_fd)
{
    broken = static_cast<volatile sig_atomic_t *>(std::calloc(static_cast<size_t>(max_fd), sizeof *broken));
    if (broken == nullptr)
        return false;
    mark_count = max_fd;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = lease_breaking;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    return sigaction(lease_signal(), &action, nullptr) == 0;
}

LeaseResult take_lease(int fd)
{
    if (fd < 0 || fd >= mark_count)
        return LEASE_UNSUPPORTED;
    broken[fd] = 0;
    if (fcntl(fd, F_SETSIG, lease_signal()) != 0)
        return LEASE_UNSUPPORTED;
    for (long wait_ms = 1;; wait_ms *= 2) {
        if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0)
            return LEASE_HELD;
        if (errno == EACCES || errno == EPERM)
            return LEASE_REFUSED;
        if (errno != EAGAIN)
            return LEASE_UNSUPPORTED;
        // Open for writing elsewhere: a writer about to close it is waited
        // for a short while, each wait twice the one before.
        if (wait_ms > 16)
            return LEASE_BUSY;
        struct timespec pause = {0, wait_ms * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

bool lease_broken(int fd)
{
    if (fd < 0 || fd >= mark_count)
        return true;
    return broken[fd] != 0 || fcntl(fd, F_GETLEASE) != F_RDLCK;
}

bool lease_marked_broken(int fd)
{
    return fd < 0 || fd >= mark_count || broken[fd] != 0;
}
