/*
 * Appending checks that the new size cannot wrap before it grows the block; freeing puts the
 * struct back to its empty state.
 */
#include "bytes.h"

#include "grow.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

bool bytes_append(Bytes *b, const void *data, size_t size)
{
    if (size == 0)
        return true;
    if (size > SIZE_MAX - b->size || !grow(&b->data, &b->room, b->size, b->size + size, 256))
        return false;
    std::memcpy(b->data + b->size, data, size);
    b->size += size;
    return true;
}

void bytes_free(Bytes *b)
{
    std::free(b->data);
    *b = Bytes();
}
