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

// The arena will hold about bytes: when that fills a huge page or more, its
// blocks are huge pages from the first, so that the records of a large
// load live in few pages (cheap to fork, few TLB entries) rather than in
// the allocator's small ones.
void arena_expect(Arena *arena, size_t bytes);

// Past the end of every allocation at least this many bytes can be read
// (zeros, or later allocations), so that short strings kept in an arena
// can be copied and compared in fixed-size pieces.
enum { ARENA_READABLE_PAST = 32 };

// size bytes aligned to 8 bytes; none when memory runs out.
void *arena_alloc(Arena *arena, size_t size);

// Releases every block; the arena is empty and usable again.
void arena_release(Arena *arena);

#endif
