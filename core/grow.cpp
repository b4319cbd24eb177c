/*
 * Replaces a full array with a larger copy, then frees the old one.
 */
#include "grow.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

bool grow_array(void **items, size_t *room, size_t count, size_t need, size_t size, size_t first)
{
    if (need <= *room)
        return true;
    // first must not be 0, or doubling from an empty array never ends.
    size_t n = *room < first ? first : *room;
    while (n < need) {
        // Keeps n * size from wrapping once n is doubled.
        if (n > SIZE_MAX / 2 / size)
            return false;
        n *= 2;
    }
    void *grown = std::malloc(n * size);
    if (grown == nullptr)
        return false;
    if (count > 0)
        std::memcpy(grown, *items, count * size);
    std::free(*items);
    *items = grown;
    *room = n;
    return true;
}
