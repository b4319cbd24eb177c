// Globs in the syntax of gitignore's patterns, matched against paths
// relative to a directory, whose parts are separated by single slashes.
//
// '*' matches any run of bytes within a part, '?' any one byte but '/',
// "[...]" one byte of a set (ranges "a-z", classes "[:alpha:]" and the
// other ASCII ones, "!" or "^" first for the complement; never '/'), and
// '\' makes the next byte stand for itself.  Two or more '*' forming a
// whole part match across parts: "**/" any number of leading or middle
// directories, a final "/**" everything below.  A leading '!' negates the
// glob (matching is the same; its user decides what that means).  A
// trailing '/' makes it match directories only.  A glob with a slash at
// its start or in its middle is anchored: it matches from the start of the
// path (a leading slash only anchors); one without matches the last part,
// at any depth.
//
// The glob is compiled into a few tokens and matched as a small automaton,
// a set of states advanced byte by byte: in time linear in the path,
// however many stars it has.
#ifndef TOKSWAP_FILES_GLOB_H
#define TOKSWAP_FILES_GLOB_H

#include <cstddef>
#include <cstdint>

enum GlobStatus {
    GLOB_OK,
    GLOB_NO_MEMORY,
    GLOB_EMPTY,
    GLOB_TRAILING_BACKSLASH,
    GLOB_UNCLOSED_SET,
    GLOB_UNKNOWN_CLASS,
};

struct GlobToken;

struct Glob {
    GlobToken *tokens;
    size_t count;
    // Room for two sets of states, written by every match: a glob is used
    // by one thread at a time.
    uint64_t *states;
    size_t words; // of each set
    bool negated;
    bool dir_only;
};

// Compiles text into glob; on anything but GLOB_OK, glob holds nothing.
GlobStatus glob_compile(Glob *glob, const char *text);

// What is wrong with a glob that did not compile.
const char *glob_status_text(GlobStatus status);

// Whether glob matches the path (of length bytes) or one of the directories
// it lies in (each part before a slash names one), as gitignore matches a
// path and everything below a directory.
bool glob_matches(const Glob *glob, const char *path, size_t length);

// Whether glob matches text itself, as a name of any kind.
bool glob_matches_whole(const Glob *glob, const char *text, size_t length);

void glob_free(Glob *glob);

#endif
