#include "edit/attrs.h"

#include "grow.h"
#include "messages.h"

#include <acl/libacl.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/acl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

const char acl_name[] = "system.posix_acl_access";

// Owner and group where the process may set them, then the permission bits
// that stay within what the old file allowed.  0 or an errno.
int copy_owner_and_mode(int fd, const struct stat &old, bool owned, mode_t *mode_set)
{
    mode_t mode = old.st_mode & 07777;
    if (!owned && fchown(fd, old.st_uid, old.st_gid) != 0) {
        // Set-ID bits are kept only with both the owner and the group.
        mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
        if (fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
            struct stat now;
            if (fstat(fd, &now) != 0)
                return errno;
            if (now.st_gid != old.st_gid)
                mode &= ~static_cast<mode_t>(S_IRWXG | S_IRWXO);
        }
    }
    *mode_set = mode;
    return fchmod(fd, mode) != 0 ? errno : 0;
}

// The owning group's permissions in the old file's access control list,
// its own entry within the mask, as mode bits (S_IRWXG); 0 when the list
// cannot be read.
mode_t owning_group_bits(int old_fd)
{
    acl_t acl = acl_get_fd(old_fd);
    if (acl == nullptr)
        return 0;
    int group = 7, mask = 7;
    acl_entry_t entry;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        acl_permset_t set;
        if (acl_get_tag_type(entry, &tag) != 0 || acl_get_permset(entry, &set) != 0)
            continue;
        int bits = (acl_get_perm(set, ACL_READ) == 1 ? 4 : 0) | (acl_get_perm(set, ACL_WRITE) == 1 ? 2 : 0)
                   | (acl_get_perm(set, ACL_EXECUTE) == 1 ? 1 : 0);
        if (tag == ACL_GROUP_OBJ)
            group = bits;
        else if (tag == ACL_MASK)
            mask = bits;
    }
    acl_free(acl);
    return static_cast<mode_t>((group & mask) << 3);
}

// The value of attribute name of fd in b->value; its size, or -1 with errno
// set.
ssize_t read_attribute(AttrBuffers *b, int fd, const char *name)
{
    // With no room, the call would give the size alone.
    if (b->value_room == 0 && !grow(&b->value, &b->value_room, 0, 256, 256)) {
        errno = ENOMEM;
        return -1;
    }
    for (;;) {
        ssize_t size = fgetxattr(fd, name, b->value, b->value_room);
        if (size >= 0 || errno != ERANGE)
            return size;
        ssize_t need = fgetxattr(fd, name, nullptr, 0);
        if (need < 0)
            return need;
        if (!grow(&b->value, &b->value_room, 0, static_cast<size_t>(need) + 1, 256)) {
            errno = ENOMEM;
            return -1;
        }
    }
}

// The names of fd's attributes in b->names, each ended by a NUL byte;
// their size in all, or -1 with errno set.
ssize_t list_attributes(AttrBuffers *b, int fd)
{
    if (b->names_room == 0 && !grow(&b->names, &b->names_room, 0, 1024, 1024)) {
        errno = ENOMEM;
        return -1;
    }
    for (;;) {
        ssize_t size = flistxattr(fd, b->names, b->names_room);
        if (size >= 0 || errno != ERANGE)
            return size;
        ssize_t need = flistxattr(fd, nullptr, 0);
        if (need < 0)
            return need;
        if (!grow(&b->names, &b->names_room, 0, static_cast<size_t>(need) + 1, 1024)) {
            errno = ENOMEM;
            return -1;
        }
    }
}

void warn_attribute(const char *path, const char *name, int error)
{
    char what[320];
    std::snprintf(what, sizeof what, "warning: cannot copy its extended attribute %s", name);
    report(path, what, error);
}

// The access control list could not be copied: the owning group keeps
// what the list's own entry for it allowed.
int narrow_to_acl(int old_fd, int new_fd, mode_t mode, const char *path, int error)
{
    mode_t narrowed = (mode & ~static_cast<mode_t>(S_IRWXG)) | (mode & owning_group_bits(old_fd));
    char what[160];
    std::snprintf(what, sizeof what,
                  "warning: cannot copy its access control list; its new version gets mode %04o", narrowed);
    report(path, what, error);
    return fchmod(new_fd, narrowed) != 0 ? errno : 0;
}

} // namespace

void attr_buffers_free(AttrBuffers *b)
{
    std::free(b->names);
    std::free(b->value);
    *b = AttrBuffers();
}

int copy_attributes(AttrBuffers *b, int old_fd, int new_fd, const struct stat &old, bool owned,
                    const char *path, const char **step)
{
    *step = "cannot give its new version the same owner and mode";
    mode_t mode = 0;
    int error = copy_owner_and_mode(new_fd, old, owned, &mode);
    if (error != 0)
        return error;
    ssize_t size = list_attributes(b, old_fd);
    if (size < 0) {
        // No attributes where the file system has none; else the list's
        // own entry is what a missing access control list could widen.
        if (errno == ENOTSUP)
            return 0;
        *step = "cannot give its new version the same mode";
        return narrow_to_acl(old_fd, new_fd, mode, path, errno);
    }
    for (const char *name = b->names; name < b->names + size; name += std::strlen(name) + 1) {
        ssize_t value = read_attribute(b, old_fd, name);
        int failure = value < 0 ? errno : 0;
        if (failure == 0 && fsetxattr(new_fd, name, b->value, static_cast<size_t>(value), 0) != 0)
            failure = errno;
        if (failure == 0 || (value < 0 && failure == ENODATA))
            continue;
        if (std::strcmp(name, acl_name) == 0) {
            *step = "cannot give its new version the same mode";
            error = narrow_to_acl(old_fd, new_fd, mode, path, failure);
            if (error != 0)
                return error;
        } else {
            warn_attribute(path, name, failure);
        }
    }
    return 0;
}
