// The unified diff of one renamed file, made line by line as the file
// streams.
//
// Renaming never adds or removes a line feed (identifiers hold none), so
// line i of the old text is line i of the new one: the writer is given the
// two versions of each line in turn, and the hunks come from comparing them
// in place, with three lines of context; no search for a longest common
// subsequence is needed.  It holds the last seven unchanged lines and the
// hunk being made (a hunk is written once its end is known, since its
// header counts its lines), so its memory is bounded by the largest hunk
// and the longest lines, not by the file.
#ifndef TOKSWAP_FILES_DIFF_H
#define TOKSWAP_FILES_DIFF_H

#include "bytes.h"
#include "stream.h"

#include <cstddef>

enum { DIFF_CONTEXT = 3, DIFF_RECENT = 2 * DIFF_CONTEXT + 1 };

struct DiffWriter {
    OutStream *out;
    const char *path;
    bool named;                 // the file's name lines are written
    bool failed;                // memory ran out
    Bytes recent[DIFF_RECENT];  // the last unchanged lines, a ring
    size_t recent_first;
    size_t recent_count;
    unsigned long long line;    // the number of the next line, from 0
    bool in_hunk;
    unsigned long long hunk_first;
    unsigned long long hunk_lines;
    unsigned long long hunks;   // the file's hunks written so far
    Bytes body;                 // the hunk so far, without its header
    Bytes plus;                 // the new lines of the current run of changes
};

// Writes to out from now on; the buffers are kept until diff_free.
void diff_init(DiffWriter *d, OutStream *out);

// The header git writes for a file renamed from one path to another
// (quoted as the names of the diff are), so that git apply renames it
// too: with content, the file's "---" and "+++" lines follow, and its
// hunks are to come; without, it is renamed whole.
void write_rename_header(OutStream *out, const char *from, const char *to, bool content);
void diff_free(DiffWriter *d);

// A new file, under the names a/path and b/path (quoted as git quotes
// them); nothing is written for it unless a line differs.
void diff_start(DiffWriter *d, const char *path);

// The next line in both versions, each with its line feed (the last line
// of a file may have none).  False once memory has run out.
bool diff_line(DiffWriter *d, const unsigned char *old_line, size_t old_size,
               const unsigned char *new_line, size_t new_size);

// The end of the file: the last hunk is written.  False once memory has
// run out.
bool diff_end(DiffWriter *d);

#endif
