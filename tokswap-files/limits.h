// How tokswap-files shares its limit on open descriptors (RLIMIT_NOFILE)
// between what it holds open: the directories of the walk, the copies of
// their descriptors that a batch of files keeps while threads look at the
// files, the pipes to git, the memory files and gates of the workers, and
// the new versions a worker keeps open until the commit.  Every share is
// reckoned here from the limit and from the descriptors open already, so
// that the sum of all that one process may hold stays under the limit.
//
// What can do without some of its descriptors (the directory set, which
// opens a closed directory again when it is needed) registers here; a
// call that fails for want of a descriptor anywhere asks it to give one
// back and tries again.
#ifndef TOKSWAP_FILES_LIMITS_H
#define TOKSWAP_FILES_LIMITS_H

#include <cstddef>

// The soft limit raised to the hard one, so that the walk holds more
// directories open and opens fewer of them again.
void raise_descriptor_limit();

// The limit on descriptors, at most 2^20 (the room of the leases' marks);
// 1024 when there is none or it cannot be read.
size_t descriptor_limit();

// How many descriptors the process has open; limit / 2 when it cannot be
// counted.  Counted by one poll of the table while the table is no larger
// than widen_descriptor_table makes it.
size_t open_descriptors(size_t limit);

// Grows the process's table of descriptors, while the process has one
// thread, to the size that open_descriptors still counts by one poll
// (8,192 places, or the limit).  The kernel grows the table as more
// descriptors are opened, and while the process has more than one thread
// each growth waits until every processor has passed through the
// scheduler; the walk opens a descriptor for each directory while threads
// look at its files or load the pairs.  The descriptors open before it
// are counted first, while the table is small and the count cheap.
void widen_descriptor_table();

// The descriptors open before widen_descriptor_table (counted now when it
// was not called): those the process inherited, which it holds to the end.
size_t descriptors_open_at_start();

// The walk, with open_now descriptors open before it: how many copies of
// directory descriptors each half of a batch may hold (two halves are
// held at once), and how many directories the directory set may hold
// open besides them and the few the walk opens for a moment (an entry
// reader's copy, git's pipes).  At least 1 and 2.
size_t batch_copy_budget(size_t limit);
size_t walk_directory_budget(size_t limit, size_t open_now);

// The workers.  Every process, the parent and each worker, holds the
// `besides` descriptors open before any is made for the workers (the
// directories held open aside), per_worker more for each worker (its
// memory files: every process inherits all of them), the gates' pipes,
// at least two directories, and the file a worker is on with its new
// version.  How many of wanted workers fit; 1 at least, which then
// meets what room there is.
unsigned long workers_within(size_t limit, size_t besides, size_t per_worker, unsigned long wanted);

// With as many workers as workers_within allowed: how many directories
// the set may hold open from then on, with files the number of files to
// do.  The new versions that each worker keeps open until the commit take
// what is left; they have the larger claim, since a new version whose old
// file stays open is checked by its lease, while a closed directory is
// only opened again.
size_t worker_directory_budget(size_t limit, size_t besides, size_t per_worker, unsigned long workers,
                               size_t files);

// How many new versions a worker may keep open, with open_now descriptors
// open at the fork and room for more_directories directories still to be
// opened by its directory set.
size_t held_file_budget(size_t limit, size_t open_now, size_t more_directories);

// give_one_back closes one descriptor of its own (context is its own) and
// says whether it did; null takes the registration back.  After a fork
// each process has its own registration, and its own holder to ask.
void hold_spare_descriptors(bool (*give_one_back)(void *context), void *context);

// Whether error says that the descriptor table, the process's or the
// system's, is full, and a descriptor was given back to make room: the
// caller then tries again.
bool room_made_for_descriptor(int error);

// Fills fds[0..count) with memory files named name (one for each worker,
// made before the forks), a descriptor given back where the table is
// full.  0, or memfd_create's errno with none of them left open.
int open_memory_files(int *fds, size_t count, const char *name);

#endif
