// Whole reads and writes on descriptors, for the parts of tokswap-files.
#ifndef TOKSWAP_FILES_IO_H
#define TOKSWAP_FILES_IO_H

#include <cstddef>

// A block of memory that grows as a file is read into it.
struct ReadBuffer {
    unsigned char *data;
    size_t size; // bytes held
    size_t room; // bytes allocated
};

// Reads fd into b (replacing what it held), to its end or, when size is not
// 0, until size bytes are read: a file's size as fstat gave it, so that no
// read is spent on finding the end (a file that grew meanwhile is caught
// by the check before it is replaced).  A byte after the data is always
// free, for a terminator.  0 on success, else the errno of the failure
// (ENOMEM included).
int read_all(int fd, ReadBuffer *b, size_t size);
void free_read_buffer(ReadBuffer *b);

// Writes all of data; 0 on success, else errno.
int write_all_to(int fd, const void *data, size_t size);

// Writes the parts (at most 16) with one system call, so that lines from
// several processes writing to the same stream never mix.  Parts that are
// null are left out.  0, or the errno of the failure (EINTR when the
// process must stop while the write waits).
int write_at_once(int fd, const char *const *parts, size_t count);

#endif
