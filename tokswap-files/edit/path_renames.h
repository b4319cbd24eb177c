// The files and directories a run renames by their names (--paths).
//
// Each part of a taken file's path below a directory operand (its
// directories and its own name) is renamed as the text is: by the same
// tables, so by the same word rule and spellings, and under --compounds
// inside compounds too, the rest of the name kept byte for byte.  A directory is renamed once, however many taken
// files lie below it; nothing at or above an operand, and no submodule's
// root, is ever renamed.  Every rename is planned and checked before any
// file is touched: a target that exists, two paths that would get one
// name, a name that would be invalid or too long, a directory that cannot
// be renamed refuse the whole run.
//
// The renames are made after the text, deepest first, so that each is
// made in a directory that still has its old path, each by renameat2 with
// RENAME_NOREPLACE.  A rename that fails puts back every one made before
// it, the shallowest first.  In a git work tree, each renamed tracked path
// is then moved in git's index as git mv moves it (git_index.h).
#ifndef TOKSWAP_FILES_PATH_RENAMES_H
#define TOKSWAP_FILES_PATH_RENAMES_H

#include "options.h"
#include "select/walk.h"
#include "names.h"

#include <cstddef>
#include <sys/types.h>

struct PathRename {
    char *from;        // the path as shown, before any rename
    char *to;          // the path as shown once every rename is made
    const char *name;  // the last part of from
    char *new_name;    // what the last part becomes (in its own block)
    unsigned depth;    // parts in from
    bool dir;
    bool done;         // renamed on disk
    dev_t dev;
    ino_t ino;
};

// A symbolic link that the renames would leave dangling, and (under
// --paths=links) its target renamed by the same rule, which leads where
// the old one led.
struct LinkFix {
    char *path;    // the link as shown, before any rename
    char *target;  // its target now
    char *renamed; // its new target; null when none leads there
};

struct PathPlan {
    PathRename *items; // deepest first once planned
    size_t count;
    size_t room;
    LinkFix *links;
    size_t link_count;
    size_t link_room;
};

enum PlanStatus { PLAN_OK, PLAN_REFUSED, PLAN_NO_MEMORY };

// Plans the renames of the tree's paths by the tables; PLAN_REFUSED after
// a message for each path that cannot be renamed.
PlanStatus plan_path_renames(const Tree *tree, const Options *options, const NameTables *tables, PathPlan *plan);

// "rename FROM -> TO" for each, one a line, on fd: false when it cannot
// be written.
bool list_path_renames(const PathPlan *plan, int fd);

// Makes the renames; false, after a message, when one failed (those made
// before it are put back, or named when they cannot be).
bool commit_path_renames(PathPlan *plan);

// Where path (as shown) lies once every rename of the plan is made, in a
// block of its own; null when memory runs out.
char *path_after_renames(const PathPlan *plan, const char *path);

// The symbolic links in the directories of the tree's files whose target
// (a relative one) would no longer lead where it leads now once the paths
// are renamed, into plan->links: each named under -v, with its renamed
// target under --paths=links.  False when memory runs out (said).
bool find_dangling_links(PathPlan *plan, const Tree *tree, const Options *options, const NameTables *tables);

// --paths=links, once the paths are renamed: each link of the plan that
// has a renamed target gets it.  How many; each that cannot be, said.
size_t rewrite_links(PathPlan *plan);

void free_path_plan(PathPlan *plan);

#endif
