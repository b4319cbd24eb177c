// fstatat of many names, by threads, while their caller goes on.  A large
// listing spends most of its time in the kernel's lookup of each name,
// which runs in parallel: the calls are spread over threads, every one of
// which takes the next chunk of names.  The caller hands the threads one
// set of names at a time and fills the next meanwhile.
#ifndef TOKSWAP_FILES_LSTAT_POOL_H
#define TOKSWAP_FILES_LSTAT_POOL_H

#include <cstddef>
#include <sys/stat.h>

struct Lstat {
    int dir;          // an open directory, which stays open until the call is made
    const char *name; // in it
    struct stat st;
    int error;        // 0, or the errno of fstatat
};

struct LstatPool;

// Up to threads threads, this one among them (fewer when threads cannot
// be started); null when memory runs out, and then the caller makes
// each set of calls itself (lstat_each).
LstatPool *lstat_pool_new(unsigned threads);

// Starts on the set of count calls, which stays put until lstat_pool_wait
// returns.  The set before must have been waited for.
void lstat_pool_post(LstatPool *pool, Lstat *calls, size_t count);

// Makes the calls of the set posted that the threads have not begun, and
// returns once every one of them is made.
void lstat_pool_wait(LstatPool *pool);

// Ends the threads (none is busy once the last set was waited for).
void lstat_pool_free(LstatPool *pool);

// Makes every call in this thread alone.
void lstat_each(Lstat *calls, size_t count);

#endif
