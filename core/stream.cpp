#include "stream.h"

#include "grow.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <unistd.h>

// A descriptor set O_NONBLOCK, often by a parent program that shares it,
// fails with EAGAIN or EWOULDBLOCK (one number on Linux, two on some
// systems) when it is not ready; the streams then wait for it with poll.
static bool would_block(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

// Waits until fd is ready for events; false, with errno set, when poll fails.
static bool await_ready(int fd, short events)
{
    struct pollfd ready = {fd, events, 0};
    int n;
    do
        n = poll(&ready, 1, -1);
    while (n < 0 && errno == EINTR);
    return n >= 0;
}

void in_open_fd(InStream *in, int fd)
{
    in->base = in->next = in->end = in->buffer;
    in->fd = fd;
    in->at_eof = false;
    in->error = 0;
    in->in_backup = false;
    in->taken = 0;
    in->source = nullptr;
    in->source_context = nullptr;
}

void in_open_memory(InStream *in, const void *data, size_t size)
{
    in_open_fd(in, -1);
    in->base = in->next = static_cast<const unsigned char *>(data);
    in->end = in->next + size;
    in->taken = size;
}

void in_open_source(InStream *in, ssize_t (*source)(void *, const unsigned char **), void *context)
{
    in_open_fd(in, -1);
    in->source = source;
    in->source_context = context;
}

int in_refill(InStream *in)
{
    if (in->in_backup) {
        in->in_backup = false;
        in->next = in->saved_next;
        in->end = in->saved_end;
        // Only bytes read from here on may be stepped back over: the byte
        // before saved_next may lie outside the data.
        in->base = in->next;
        if (in->next < in->end)
            return *in->next++;
    }
    if (in->at_eof || (in->fd < 0 && in->source == nullptr)) {
        in->at_eof = true;
        return EOF;
    }
    const unsigned char *data = in->buffer;
    ssize_t got;
    if (in->source != nullptr)
        got = in->source(in->source_context, &data);
    else
        do
            got = read(in->fd, in->buffer, sizeof in->buffer);
        while (got < 0 && (errno == EINTR || (would_block(errno) && await_ready(in->fd, POLLIN))));
    if (got <= 0) {
        // Keep the old data in place so that the byte read last can still
        // be pushed back after end of file.
        if (got < 0)
            in->error = errno;
        in->at_eof = true;
        return EOF;
    }
    in->base = in->next = data;
    in->end = data + got;
    in->taken += static_cast<unsigned long long>(got);
    return *in->next++;
}

void in_unread(InStream *in, int c)
{
    in->backup = static_cast<unsigned char>(c);
    if (!in->in_backup) {
        in->saved_next = in->next;
        in->saved_end = in->end;
        in->in_backup = true;
    }
    in->next = &in->backup;
    in->end = &in->backup + 1;
    in->base = in->next;
}

void out_open_fd(OutStream *out, int fd)
{
    out->next = out->buffer;
    out->end = out->buffer + sizeof out->buffer;
    out->fd = fd;
    out->error = 0;
    out->memory = nullptr;
    out->memory_size = 0;
    out->memory_room = 0;
    out->sink = nullptr;
    out->sink_context = nullptr;
}

void out_open_sink(OutStream *out, void (*sink)(OutStream *, const unsigned char *, size_t),
                   void *context)
{
    out_open_fd(out, -1);
    out->sink = sink;
    out->sink_context = context;
}

void out_open_memory(OutStream *out)
{
    out->next = out->buffer;
    out->end = out->buffer + sizeof out->buffer;
    out->fd = -1;
    out->error = 0;
    out->memory_size = 0;
    out->sink = nullptr;
}

void out_free_memory(OutStream *out)
{
    std::free(out->memory);
    out->memory = nullptr;
    out->memory_size = 0;
    out->memory_room = 0;
}

static void append_to_memory(OutStream *out, const unsigned char *data, size_t size)
{
    bool grown = size <= SIZE_MAX - out->memory_size
                 && grow(&out->memory, &out->memory_room, out->memory_size,
                         out->memory_size + size, sizeof out->buffer);
    if (!grown) {
        out->error = ENOMEM;
        return;
    }
    std::memcpy(out->memory + out->memory_size, data, size);
    out->memory_size += size;
}

static void write_all(OutStream *out, const unsigned char *data, size_t size)
{
    if (out->sink != nullptr) {
        if (out->error == 0 && size > 0)
            out->sink(out, data, size);
        return;
    }
    if (out->fd < 0) {
        if (out->error == 0 && size > 0)
            append_to_memory(out, data, size);
        return;
    }
    while (size > 0 && out->error == 0) {
        ssize_t put = write(out->fd, data, size);
        if (put < 0 && (errno == EINTR || (would_block(errno) && await_ready(out->fd, POLLOUT))))
            continue;
        if (put <= 0) {
            out->error = put < 0 ? errno : EIO;
            return;
        }
        data += put;
        size -= static_cast<size_t>(put);
    }
}

void out_drain(OutStream *out)
{
    write_all(out, out->buffer, static_cast<size_t>(out->next - out->buffer));
    out->next = out->buffer;
}

int out_flush(OutStream *out)
{
    out_drain(out);
    return out->error == 0 ? 0 : -1;
}

// Some file systems (NFS, FUSE) report a failed write only at close.
int out_close(OutStream *out)
{
    if (out_flush(out) != 0)
        return -1;
    if (close(out->fd) != 0 && errno != EBADF) {
        out->error = errno;
        return -1;
    }
    return 0;
}

void out_write(OutStream *out, const void *data, size_t size)
{
    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    size_t room = static_cast<size_t>(out->end - out->next);
    if (size > room) {
        out_drain(out);
        room = sizeof out->buffer;
        if (size > room) {
            write_all(out, bytes, size);
            return;
        }
    }
    std::memcpy(out->next, bytes, size);
    out->next += size;
}
