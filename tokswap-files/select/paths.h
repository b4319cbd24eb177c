// Paths as the walk shows and follows them.
#ifndef TOKSWAP_FILES_PATHS_H
#define TOKSWAP_FILES_PATHS_H

// path in its lexical normal form, newly allocated: no "." parts, no empty
// ones (repeated or trailing slashes), and each "name/.." pair removed, so
// that only leading ".." parts stay ("/.." is "/"); "." when nothing is
// left.  Whenever no part is a symbolic link, this is the file the kernel
// would find.  Null when memory runs out.
char *normal_path(const char *path);

// path/name, newly allocated; name alone when path is "" or ".".  Null
// when memory runs out.
char *join_path(const char *path, const char *name);

// Whether path names something below the directory it is taken from: one
// part or more, none of them empty, "." or "..", and no leading slash.
// Followed part by part without symbolic links, such a path cannot leave
// that directory.
bool stays_below(const char *path);

// The part of path after its last slash.
const char *last_part(const char *path);

#endif
