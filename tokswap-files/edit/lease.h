// Read leases on the files being renamed, held from before a file is read
// until its commit.
//
// A read lease, taken on a descriptor open for reading only, is broken by
// exactly the opens that can change the file (for writing, or to truncate
// it) and by no reader; a write lease would be broken by every reader too
// (an indexer, a build reading the tree) and fail runs for no change.  The
// kernel tells of a break with a real-time signal that names the
// descriptor: its handler marks the file and gives the lease up at once,
// so that the other writer goes on without waiting for the kernel's
// lease-break time; the file then fails as changed.
#ifndef TOKSWAP_FILES_LEASE_H
#define TOKSWAP_FILES_LEASE_H

enum LeaseResult {
    LEASE_HELD,
    LEASE_REFUSED,     // not the file's owner, and no CAP_LEASE
    LEASE_UNSUPPORTED, // the file system (or the system) has no leases
    LEASE_BUSY,        // another process has the file open for writing
};

// Installs the handler of the break signal; for descriptors below
// max_fd.  False when memory runs out (no lease is taken then).
bool leases_init(int max_fd);

// Takes a read lease on fd, open for reading only.  A file that another
// process has open for writing is tried again for a few milliseconds
// before it counts as busy.
LeaseResult take_lease(int fd);

// Whether the lease on fd, taken by take_lease, was broken (or lost): as
// the kernel says it now, or (quick) as the handler has marked it so far.
bool lease_broken(int fd);
bool lease_marked_broken(int fd);

#endif
