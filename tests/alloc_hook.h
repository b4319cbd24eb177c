// Allocation failures on command, for test binaries only.  alloc_hook.cpp
// defines __wrap_malloc, __wrap_calloc, __wrap_posix_memalign and
// __wrap_free; a binary linked with
// -Wl,--wrap=malloc,--wrap=calloc,--wrap=posix_memalign,--wrap=free sends every allocation of its
// own objects and static libraries through them (the C library's internal
// allocations are untouched).  The shipped program is never linked this way.
//
// A process started with TOKSWAP_FAIL_AT=n in its environment fails its n-th
// allocation from the start; with TOKSWAP_FAIL_NOTE=PATH too, it creates
// the file PATH when it does.
#ifndef TOKSWAP_TESTS_ALLOC_HOOK_H
#define TOKSWAP_TESTS_ALLOC_HOOK_H

#include <cstddef>

// Restarts the count: the n-th allocation from now fails (and only that one);
// 0 makes none fail.
void alloc_fail_at(unsigned long n);

// Allocations asked for since the last alloc_fail_at, the failed one included.
unsigned long alloc_count();

// Whether the allocation that failed last came from calloc (slot arrays, in
// this code) rather than malloc.
bool alloc_failed_was_calloc();

// Blocks handed out by the wrappers and not yet freed.
size_t alloc_live();

#endif
