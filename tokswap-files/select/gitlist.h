// The files of a git work tree, as git itself lists them:
//
//   git ls-files -z --cached                      (tracked files)
//   git ls-files -z --others --exclude-standard   (untracked ones that no
//                                                  ignore rule matches)
//
// which together are what git ls-files --cached --others --exclude-standard
// lists (every .gitignore, .git/info/exclude, core.excludesFile), run at
// once in the directory through its descriptor, with the environment as it
// is (GIT_DIR, GIT_WORK_TREE and the rest as git reads them), with
// -c core.fsmonitor=false so that a repository's configuration cannot make
// the listing run a program of its own, and --no-optional-locks so that it
// writes nothing.  git's list is exact by definition: index extensions,
// sparse checkouts and every ignore source are its own.  The tracked files
// come from the index alone, long before the untracked ones, which take a
// walk of the work tree: they are taken meanwhile.  When asked, a third
//
//   git ls-files -z --others --ignored --exclude-standard --directory
//
// lists what the ignore rules leave out (an ignored directory once, with a
// trailing '/'), to count it.
#ifndef TOKSWAP_FILES_GITLIST_H
#define TOKSWAP_FILES_GITLIST_H

#include "io.h"

#include <cstddef>

struct GitListing {
    ReadBuffer listed; // the paths, each ended by a NUL byte
    char **paths;      // into listed: sorted in git's order, no two alike
    size_t count;
    size_t room;
};

// The listing's paths in git's order (byte by byte), each once; paths is
// from malloc and may be replaced.  False when memory runs out, the
// listing as it was.
bool sort_paths(GitListing *l);

enum GitAnswer {
    GIT_LISTED,       // the directory is in a work tree
    GIT_NO_WORK_TREE, // it is in no work tree
    GIT_FAILED,       // it is in one, but git cannot list it: reported
    GIT_NO_MEMORY,
};

struct GitProcess;

struct GitRun {
    GitListing tracked;
    GitListing untracked;
    ReadBuffer ignored; // paths each ended by a NUL byte; empty unless asked
    GitProcess *processes;
    const char *path;   // the directory as shown
    bool tell_slow;     // say once when the listing takes long
    bool told;
    long long started_ms;
};

// How long git may list before the run says that it still does.
enum { SLOW_LISTING_MS = 3000 };

// Starts the listings of the directory open at dir, shown as path, and
// waits for the tracked files.  With no .git in the directory or one above
// it and no GIT_DIR, it is in no work tree and no git is started:
// GIT_NO_WORK_TREE.  When git says it is in no repository, or
// cannot be run at all, a .git in the directory or one above it (as git
// looks: up to GIT_CEILING_DIRECTORIES, within the file system unless
// GIT_DISCOVERY_ACROSS_FILESYSTEM), or GIT_DIR being set, still makes it a
// work tree that cannot be listed: GIT_FAILED, after the reason, never a
// silent fall-back to taking every file.  git_end_run follows in any case.
// With tell_slow, a listing still going on after SLOW_LISTING_MS is said
// to, once.  While git runs, SIGINT, SIGTERM and SIGHUP end it before they
// end the run, and so does an exit.
GitAnswer git_start(GitRun *run, int dir, const char *path, bool count_ignored, bool tell_slow);

// Waits for the untracked files and the ignored entries.
GitAnswer git_finish(GitRun *run, int dir, const char *path);

// Frees the run, after ending what git processes are left.
void git_end_run(GitRun *run);

// The mode that git's index gives name, in the directory open at dir
// (0160000 for a submodule; 0 when it holds no such path): 0 or an errno.
int git_index_mode(int dir, const char *name, unsigned *mode);

// A path renamed, from and to as the run shows them (from the current
// directory).
struct GitMove {
    const char *from;
    const char *to;
};

// In the work tree of the current directory, moves the index's entry of
// each path renamed (a directory's: every entry below it) to its new
// path, as git mv moves it: the object staged and its mode stay, so that
// git status shows it renamed.  Nothing outside a work tree.  0 or an
// errno (after git's messages).
int git_move_in_index(const GitMove *moves, size_t count);

#endif
