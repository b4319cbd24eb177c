// One file's diff taken apart into its hunks, for the review, and the new
// version that the hunks taken make of the old file.
//
// Renaming never adds or removes a line feed, so line i of the old file is
// line i of the new one, and each hunk's new lines replace old lines of
// the same numbers: any choice of hunks gives a well-defined file, the old
// one with the new lines of the hunks taken.
#ifndef TOKSWAP_FILES_HUNKS_H
#define TOKSWAP_FILES_HUNKS_H

#include "edit/diff.h"
#include "stream.h"

// A new line of the diff: the line it replaces, and its text in the diff
// (after the sign, with its line feed when it has one).
struct NewLine {
    unsigned long long line; // from 0
    size_t at;
    size_t size;
};

struct Hunk {
    size_t at, size;                 // its header and lines in the diff
    unsigned long long first, count; // the lines it shows, from 0
    size_t changes_first, changes_count; // its new lines among the file's
};

struct FileHunks {
    Bytes diff;        // the file's diff: two name lines, then the hunks
    size_t names_size; // the name lines' bytes
    Hunk *hunks;
    size_t count, room;
    NewLine *changes;
    size_t change_count, change_room;
};

void file_hunks_free(FileHunks *f);

// Takes f->diff apart; false when memory runs out.
bool parse_hunks(FileHunks *f);

// The old file, read from old_fd from its start, into out, with the new
// lines of each hunk h for which taken[h] is set in place of the old ones.
// 0, or the errno of a read that failed.
int write_taken_hunks(const FileHunks *f, const unsigned char *taken, int old_fd, OutStream *out);

// The old lines of the hunks taken, each with its line feed, into old
// (emptied first); false when memory runs out.
bool taken_old_lines(const FileHunks *f, const unsigned char *taken, Bytes *old);

#endif
