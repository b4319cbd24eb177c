#include "alloc_hook.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <unordered_set>

extern "C" void *__real_malloc(size_t size);
extern "C" void *__real_calloc(size_t count, size_t size);
extern "C" void __real_free(void *block);
extern "C" int __real_posix_memalign(void **block, size_t alignment, size_t size);

namespace {

// The program may allocate in several threads at once (the pairs' two
// tables are filled side by side): the count and the set are kept under
// one lock.
std::mutex hook_lock;
unsigned long fail_at;
unsigned long count;
bool from_environment_read;
bool failed_calloc;

// Created on first use and never destroyed: allocations may come before
// static constructors and after static destructors.  Its own storage comes
// from the C++ runtime's operator new, which is not wrapped.
std::unordered_set<void *> &live_blocks()
{
    static std::unordered_set<void *> *blocks = new std::unordered_set<void *>;
    return *blocks;
}

bool this_one_fails()
{
    if (!from_environment_read) {
        from_environment_read = true;
        if (const char *n = std::getenv("TOKSWAP_FAIL_AT"))
            fail_at = std::strtoul(n, nullptr, 10);
    }
    if (++count != fail_at)
        return false;
    // Tells a test that the failure was reached, by whichever process:
    // a run in which none reached it needed no failure at all.
    if (const char *note = std::getenv("TOKSWAP_FAIL_NOTE")) {
        int fd = open(note, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0)
            close(fd);
    }
    return true;
}

void *track(void *block)
{
    if (block != nullptr)
        live_blocks().insert(block);
    return block;
}

} // namespace

void alloc_fail_at(unsigned long n)
{
    from_environment_read = true;
    fail_at = n;
    count = 0;
}

unsigned long alloc_count()
{
    return count;
}

bool alloc_failed_was_calloc()
{
    return failed_calloc;
}

size_t alloc_live()
{
    return live_blocks().size();
}

extern "C" void *__wrap_malloc(size_t size)
{
    std::lock_guard<std::mutex> hold(hook_lock);
    if (!this_one_fails())
        return track(__real_malloc(size));
    failed_calloc = false;
    return nullptr;
}

extern "C" void *__wrap_calloc(size_t n, size_t size)
{
    std::lock_guard<std::mutex> hold(hook_lock);
    if (!this_one_fails())
        return track(__real_calloc(n, size));
    failed_calloc = true;
    return nullptr;
}

extern "C" int __wrap_posix_memalign(void **block, size_t alignment, size_t size)
{
    std::lock_guard<std::mutex> hold(hook_lock);
    if (this_one_fails()) {
        failed_calloc = false;
        return ENOMEM;
    }
    int result = __real_posix_memalign(block, alignment, size);
    if (result == 0)
        track(*block);
    return result;
}

extern "C" void __wrap_free(void *block)
{
    if (block != nullptr) {
        std::lock_guard<std::mutex> hold(hook_lock);
        live_blocks().erase(block);
    }
    __real_free(block);
}
