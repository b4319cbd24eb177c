// Growable arrays for the renaming core and its drivers.
#ifndef TOKSWAP_GROW_H
#define TOKSWAP_GROW_H

#include <cstddef>

// Makes room in the array *items, which holds count items of size bytes in
// room of them, for at least need items: the room doubles, from first.  It
// grows by malloc and copy rather than realloc, so that every growth is an
// allocation that can fail.  False, with the array as it was, when memory
// runs out.
bool grow_array(void **items, size_t *room, size_t count, size_t need, size_t size, size_t first);

// grow_array for an array of T.
template <class T>
bool grow(T **items, size_t *room, size_t count, size_t need, size_t first)
{
    void *memory = *items;
    bool grown = grow_array(&memory, room, count, need, sizeof(T), first);
    *items = static_cast<T *>(memory);
    return grown;
}

#endif
