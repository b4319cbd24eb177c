// fstatat of many names at once.  A large listing spends most of its time
// in the kernel's lookup of each name, which runs in parallel: the calls are
// spread over threads, every one of which takes the next chunk of names.
#ifndef TOKSWAP_FILES_LOOKS_H
#define TOKSWAP_FILES_LOOKS_H

#include <cstddef>
#include <sys/stat.h>

struct Look {
    int dir;          // an open directory, which stays open throughout
    const char *name; // in it
    struct stat st;
    int error;        // 0, or the errno of fstatat
};

// Looks at every name without following a symbolic link, in up to threads
// threads (this one among them); fewer when threads cannot be started.
void look_all(Look *looks, size_t count, unsigned threads);

#endif
