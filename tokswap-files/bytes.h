// A growing block of bytes, the buffer that the diff, its colouring and the
// review keep from one line to the next.
#ifndef TOKSWAP_FILES_BYTES_H
#define TOKSWAP_FILES_BYTES_H

#include <cstddef>

// A block of bytes that grows, kept from one use to the next.
struct Bytes {
    unsigned char *data;
    size_t size;
    size_t room;
};

// Appends; false when memory runs out (b is then as it was).
bool bytes_append(Bytes *b, const void *data, size_t size);
void bytes_free(Bytes *b);

#endif
