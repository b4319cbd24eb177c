#include "arena.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

struct ArenaBlock {
    ArenaBlock *previous;
    bool mapped; // a huge block of its own mapping, not the allocator's
};

namespace {

// Records hold pointers and integers: 8 bytes is all they need, and less
// padding than the allocator's 16.
constexpr size_t ALIGN = 8;
constexpr size_t FIRST_BLOCK = 64 * 1024;
// Blocks grow to the size of a huge page, aligned to one, so that the
// records of a large pairs file are reached through few TLB entries.
constexpr size_t HUGE_PAGE = 2 * 1024 * 1024;

size_t round_up(size_t n, size_t to)
{
    return (n + to - 1) / to * to;
}

// A huge page of fresh memory, aligned to its size, mapped by the block
// itself: memory the allocator hands back may be pages it faulted in
// before, small ones, and a forked worker's copy of the page tables costs
// per small page (a block of 512 of them costs as much to fork as 512
// blocks of one huge page).
void *map_huge_page()
{
    void *mapped = mmap(nullptr, 2 * HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
    uintptr_t aligned = round_up(start, HUGE_PAGE);
    if (aligned > start)
        munmap(mapped, aligned - start);
    munmap(reinterpret_cast<void *>(aligned + HUGE_PAGE), start + HUGE_PAGE - aligned);
    void *memory = reinterpret_cast<void *>(aligned);
#if defined(MADV_HUGEPAGE)
    madvise(memory, HUGE_PAGE, MADV_HUGEPAGE); // advice only: failure changes nothing
#endif
    return memory;
}

char *new_block(Arena *arena, size_t bytes)
{
    bool mapped = bytes == HUGE_PAGE;
    void *memory = mapped ? map_huge_page() : std::malloc(bytes);
    if (memory == nullptr)
        return nullptr;
    ArenaBlock *block = static_cast<ArenaBlock *>(memory);
    block->previous = arena->blocks;
    block->mapped = mapped;
    arena->blocks = block;
    return static_cast<char *>(memory) + round_up(sizeof *block, ALIGN);
}

} // namespace

void arena_init(Arena *arena)
{
    arena->blocks = nullptr;
    arena->next = nullptr;
    arena->end = nullptr;
    arena->block_size = FIRST_BLOCK;
}

void arena_expect(Arena *arena, size_t bytes)
{
    if (bytes >= HUGE_PAGE)
        arena->block_size = HUGE_PAGE;
}

void *arena_alloc(Arena *arena, size_t size)
{
    if (size > SIZE_MAX - 2 * HUGE_PAGE)
        return nullptr;
    size = round_up(size, ALIGN);
    if (static_cast<size_t>(arena->end - arena->next) < size) {
        size_t header = round_up(sizeof(ArenaBlock), ALIGN);
        size_t bytes = arena->block_size;
        if (size + header + ARENA_READABLE_PAST > bytes) {
            // A record larger than a block (a very long name) gets a block
            // of its own; the current block stays in use.
            char *own = new_block(arena, size + header + ARENA_READABLE_PAST);
            if (own != nullptr)
                std::memset(own + size, 0, ARENA_READABLE_PAST);
            return own;
        }
        char *space = new_block(arena, bytes);
        if (space == nullptr)
            return nullptr;
        arena->next = space;
        arena->end = space + (bytes - header - ARENA_READABLE_PAST);
        std::memset(arena->end, 0, ARENA_READABLE_PAST);
        if (arena->block_size < HUGE_PAGE)
            arena->block_size *= 2;
    }
    void *record = arena->next;
    arena->next += size;
    return record;
}

void arena_release(Arena *arena)
{
    while (arena->blocks != nullptr) {
        ArenaBlock *block = arena->blocks;
        arena->blocks = block->previous;
        if (block->mapped)
            munmap(block, HUGE_PAGE);
        else
            std::free(block);
    }
    arena_init(arena);
}
