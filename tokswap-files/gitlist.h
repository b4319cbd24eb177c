// The files of a git work tree, as git itself lists them:
//
//   git ls-files -z --cached --others --exclude-standard
//
// (tracked files, and untracked ones that no ignore rule matches: every
// .gitignore, .git/info/exclude, core.excludesFile), run in the directory
// through its descriptor, with the environment as it is (GIT_DIR,
// GIT_WORK_TREE and the rest as git reads them), -c core.fsmonitor=false so
// that a repository's configuration cannot make the listing run a program
// of its own, and --no-optional-locks so that it writes nothing.  git's list
// is exact by definition: index extensions, sparse checkouts and every
// ignore source are its own.  Beside it, when asked, runs
//
//   git ls-files -z --others --ignored --exclude-standard --directory
//
// whose entries (an ignored directory once, with a trailing '/') count what
// the ignore rules leave out.
#ifndef TOKSWAP_FILES_GITLIST_H
#define TOKSWAP_FILES_GITLIST_H

#include "io.h"

#include <cstddef>

struct GitListing {
    ReadBuffer listed;  // the paths, each ended by a NUL byte
    ReadBuffer ignored; // the same, of the ignored entries
    char **paths;       // into listed: sorted in git's order, no two alike
    size_t count;
    size_t room;
};

enum GitAnswer {
    GIT_LISTED,       // the directory is in a work tree: *listing holds its files
    GIT_NO_WORK_TREE, // it is in no work tree
    GIT_FAILED,       // it is in one, but git cannot list it: reported
    GIT_NO_MEMORY,
};

// Asks git about the directory open at dir, shown as path.  When git says
// it is in no repository, or cannot be run at all, a .git in the directory
// or one above it (as git looks: up to GIT_CEILING_DIRECTORIES, within the
// file system unless GIT_DISCOVERY_ACROSS_FILESYSTEM), or GIT_DIR being
// set, still makes it a work tree that cannot be listed: GIT_FAILED, after
// the reason, never a silent fall-back to taking every file.
GitAnswer git_list(int dir, const char *path, bool count_ignored, GitListing *listing);

void free_git_listing(GitListing *listing);

#endif
