// What a new version takes from the file it replaces: the owner and group
// where the process may set them, the permission bits, the access control
// list and the other extended attributes.  Never wider than the old file:
// a new version that cannot keep the owner or the group loses the set-user-
// ID and set-group-ID bits; one that cannot keep the group also loses the
// group's and others' bits; and one whose access control list cannot be
// copied keeps for the owning group only what the list's own entry for it
// allowed (not its mask), with a warning.
#ifndef TOKSWAP_FILES_ATTRS_H
#define TOKSWAP_FILES_ATTRS_H

#include <cstddef>
#include <sys/stat.h>

// The buffers for the attributes' names and values, kept from one file to
// the next.
struct AttrBuffers {
    char *names;
    size_t names_room;
    char *value;
    size_t value_room;
};

void attr_buffers_free(AttrBuffers *b);

// Gives new_fd what old_fd (whose state is old) has.  owned: the new file
// has the old one's owner and group already, so they are not set.  0, or
// the errno of a step without which the new version must not replace the
// old (its owner, group or mode); an extended attribute that cannot be
// copied is a warning naming path.  *step names the step that failed.
int copy_attributes(AttrBuffers *b, int old_fd, int new_fd, const struct stat &old, bool owned,
                    const char *path, const char **step);

#endif
