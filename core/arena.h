// Memory for many small records that all live as long as their tables:
// carved from large blocks, so a record costs no allocation of its own and
// no allocator header, and a large load gets huge pages.
#ifndef TOKSWAP_ARENA_H
#define TOKSWAP_ARENA_H

#include <cstddef>

struct ArenaBlock;

struct Arena {
    ArenaBlock *blocks; // the newest first
    char *next;         // free space of the newest block
    char *end;
    size_t block_size;  // of the next block
};

void arena_init(Arena *arena);

// size bytes aligned to 8 bytes; none when memory runs out.
void *arena_alloc(Arena *arena, size_t size);

// Releases every block; the arena is empty and usable again.
void arena_release(Arena *arena);

#endif
