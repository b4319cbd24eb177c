// fstatat of many names, by threads, while their caller goes on.  A large
// listing spends most of its time in the kernel's lookup of each name,
// which runs in parallel: the calls are spread over threads, every one of
// which takes the next chunk of names.  The caller hands the threads one
// set of names at a time and fills the next meanwhile.
#ifndef TOKSWAP_FILES_LOOKS_H
#define TOKSWAP_FILES_LOOKS_H

#include <cstddef>
#include <sys/stat.h>

struct Look {
    int dir;          // an open directory, which stays open until looked at
    const char *name; // in it
    struct stat st;
    int error;        // 0, or the errno of fstatat
};

struct Lookers;

// Up to threads threads, this one among them (fewer when threads cannot
// be started); null when memory runs out, and then the caller looks at
// each set itself.
Lookers *lookers_new(unsigned threads);

// Starts on the set of count looks, which stays put until lookers_wait
// returns.  The set before must have been waited for.
void lookers_post(Lookers *lookers, Look *looks, size_t count);

// Looks at what the threads have not begun of the set posted, and returns
// once every one of its looks is made.
void lookers_wait(Lookers *lookers);

// Ends the threads (none is busy once the last set was waited for).
void lookers_free(Lookers *lookers);

// Looks at every name in this thread alone.
void look_here(Look *looks, size_t count);

#endif
