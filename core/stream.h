// Byte streams over file descriptors with large buffers of their own.
//
// The scanner reads one byte at a time with a one-byte push-back; these
// inline functions make that a pointer step in the common case, with a
// system call only when a buffer runs empty or full.  Input can also come
// from a block of memory (tests, in-process callers).
#ifndef TOKSWAP_STREAM_H
#define TOKSWAP_STREAM_H

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <sys/types.h>

enum { STREAM_BUFFER_SIZE = 1 << 16 };

struct InStream {
    const unsigned char *next; // next unread byte
    const unsigned char *end;  // end of the unread bytes
    const unsigned char *base; // first byte of the current data
    int fd;                    // -1 for a memory stream
    bool at_eof;               // end of data seen (sticky)
    int error;                 // errno of the first read error, or 0
    // A pushed-back byte that differs from the byte before next is served
    // from here, with next/end saved aside until it is read.
    unsigned char backup;
    bool in_backup;
    const unsigned char *saved_next;
    const unsigned char *saved_end;
    // The bytes of data taken in so far, the current data included: where
    // the real data's end lies in the stream (see in_position).
    unsigned long long taken;
    // Null for a descriptor or memory stream.  Else the data comes from
    // here instead of read(2): called when the data runs out, it points
    // *data at the next bytes, which stay put until the next call, and
    // returns their number, 0 at the end, or -1 with errno set.
    ssize_t (*source)(void *context, const unsigned char **data);
    void *source_context;
    unsigned char buffer[STREAM_BUFFER_SIZE];
};

struct OutStream {
    unsigned char *next;
    unsigned char *end;
    int fd; // -1 for a memory stream
    int error; // errno of the first write error, or 0; later output is dropped
    // A memory stream's output: a heap block that grows as the buffer drains
    // into it.  It outlives out_open_memory, so one block serves many uses.
    unsigned char *memory;
    size_t memory_size;
    size_t memory_room;
    // Null, or where the output goes instead of the descriptor or memory:
    // called with every piece as the buffer drains (once per buffer, or
    // for a write larger than it), in order.  It sets error when the
    // output fails, which ends the stream's output.
    void (*sink)(OutStream *out, const unsigned char *data, size_t size);
    void *sink_context;
    unsigned char buffer[STREAM_BUFFER_SIZE];
};

void in_open_fd(InStream *in, int fd);
void in_open_memory(InStream *in, const void *data, size_t size);
void in_open_source(InStream *in, ssize_t (*source)(void *, const unsigned char **), void *context);
int in_refill(InStream *in);
void in_unread(InStream *in, int c);

void out_open_fd(OutStream *out, int fd);
// Starts an empty memory stream: its output goes to a heap block that
// grows as needed (out->memory, out->memory_size bytes once flushed).  The
// block of an earlier memory use is kept, so a stream's first use must come
// after out_open_fd (which with fd -1 makes a memory stream with no block
// yet) or out_free_memory.  A block that cannot grow sets error to ENOMEM.
void out_open_memory(OutStream *out);
void out_free_memory(OutStream *out);
// Starts an empty stream whose output goes to sink (see OutStream::sink).
void out_open_sink(OutStream *out, void (*sink)(OutStream *, const unsigned char *, size_t),
                   void *context);
void out_drain(OutStream *out);
// Writes out what is buffered; 0 on success, -1 when any write failed.
int out_flush(OutStream *out);
// Flushes, then closes the descriptor; 0 on success, -1 when a write or the
// close failed.  A descriptor that was never open is no failure of close.
int out_close(OutStream *out);
void out_write(OutStream *out, const void *data, size_t size);

// The next byte as 0..255, or EOF.  A read error counts as end of file and
// is kept in in->error.
inline int in_getc(InStream *in)
{
    if (in->next < in->end)
        return *in->next++;
    return in_refill(in);
}

// Pushes c back so the next in_getc returns it; EOF is ignored.  Works after
// end of file too.  At most one byte is pushed back at a time.
inline void in_ungetc(InStream *in, int c)
{
    if (c == EOF)
        return;
    if (in->next > in->base && in->next[-1] == static_cast<unsigned char>(c))
        in->next--;
    else
        in_unread(in, c);
}

// Where in the stream the byte at p of the current data lies (p between
// the data's start and its end, outside the side slot): the count of bytes
// before it.
inline unsigned long long in_offset(const InStream *in, const unsigned char *p)
{
    const unsigned char *end = in->in_backup ? in->saved_end : in->end;
    return in->taken - static_cast<unsigned long long>(end - p);
}

// Where the next unread byte lies in the stream; a byte pushed back into
// the side slot stands just before the data saved aside.
inline unsigned long long in_position(const InStream *in)
{
    if (!in->in_backup)
        return in_offset(in, in->next);
    unsigned long long after = in_offset(in, in->saved_next);
    return in->next < in->end ? after - 1 : after;
}

// Writes size bytes of data, where readable (at least size) bytes of data
// may be read.  With room in the buffer it copies all readable bytes at once
// and keeps only size of them: with a constant readable this is a few
// register moves instead of a call, which matters for the short pieces
// (words, runs of separators) that make up the output.
inline void out_write_padded(OutStream *out, const void *data, size_t size, size_t readable)
{
    if (static_cast<size_t>(out->end - out->next) >= readable) {
        std::memcpy(out->next, data, readable);
        out->next += size;
    } else {
        out_write(out, data, size);
    }
}

inline void out_putc(OutStream *out, int c)
{
    if (out->next == out->end)
        out_drain(out);
    *out->next++ = static_cast<unsigned char>(c);
}

#endif
