/*
 * Repeats read, write and writev until all bytes are moved or a call fails, carrying on after
 * short counts and interrupted calls. Failures are returned as errno values. The read buffer
 * belongs to the caller and keeps its memory from one file to the next, until it is freed.
 */
#include "io.h"

#include "grow.h"
#include "stop.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/uio.h>
#include <unistd.h>

static int reserve(ReadBuffer *b, size_t need)
{
    return grow(&b->data, &b->room, b->size, need, 4096) ? 0 : ENOMEM;
}

int read_all(int fd, ReadBuffer *b, size_t size)
{
    b->size = 0;
    // A byte more than size: room for a terminator, and for the read that
    // finds the end of a file of unknown size.
    int error = reserve(b, size < SIZE_MAX ? size + 1 : size);
    while (error == 0) {
        if (size > 0 && b->size == size)
            return 0;
        // With no room left, read would be asked for 0 bytes, and its 0 would pass for the end of
        // the file.
        if (b->size == b->room && (error = reserve(b, b->room + 1)) != 0)
            break;
        ssize_t got = read(fd, b->data + b->size, b->room - b->size);
        if (got == 0)
            return 0;
        if (got < 0) {
            if (errno != EINTR)
                error = errno;
            continue;
        }
        b->size += static_cast<size_t>(got);
    }
    return error;
}

void free_read_buffer(ReadBuffer *b)
{
    std::free(b->data);
    b->data = nullptr;
    b->size = 0;
    b->room = 0;
}

int write_all_to(int fd, const void *data, size_t size)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t put = write(fd, p, size);
        if (put < 0 && errno == EINTR)
            continue;
        // A write that takes nothing counts as EIO, as trying again might never end.
        if (put <= 0)
            return put < 0 ? errno : EIO;
        p += put;
        size -= static_cast<size_t>(put);
    }
    return 0;
}

int write_at_once(int fd, const char *const *parts, size_t count)
{
    enum { MOST = 16 };
    struct iovec pieces[MOST];
    int n = 0;
    for (size_t i = 0; i < count && n < MOST; i++) {
        // Empty parts are left out too, and neither kind counts towards MOST; with no piece left,
        // nothing is written and 0 is returned.
        if (parts[i] != nullptr && parts[i][0] != '\0') {
            pieces[n].iov_base = const_cast<char *>(parts[i]);
            pieces[n].iov_len = std::strlen(parts[i]);
            n++;
        }
    }
    // A short write (a full pipe taken by a signal) goes on with the rest.
    int first = 0;
    while (first < n) {
        ssize_t put = writev(fd, pieces + first, n - first);
        if (put < 0 && errno == EINTR && !stopping())
            continue;
        if (put <= 0)
            return put < 0 ? errno : EIO;
        size_t done = static_cast<size_t>(put);
        // With pieces of 3, 5 and 2 bytes and 6 written, the first is dropped and the second goes
        // on 3 bytes in, with 2 left.
        while (first < n && done >= pieces[first].iov_len)
            done -= pieces[first++].iov_len;
        if (first < n) {
            pieces[first].iov_base = static_cast<char *>(pieces[first].iov_base) + done;
            pieces[first].iov_len -= done;
        }
    }
    return 0;
}
