// One file's diff taken apart into its hunks, for the review; the hunks
// split or edited there; and the new version that the hunks taken make of
// the old file.
//
// Each hunk is its own text in the diff's block (a split or edited hunk is
// appended there and takes the old one's place in the list).  What a
// taken hunk does to the old file is read from that text: each run of
// '-' and '+' lines between unchanged ones replaces the old lines of its
// '-' lines by its '+' lines.  The runs of different hunks never share an
// old line: the diff's hunks are apart, the parts of a split one keep only
// unchanged lines in common, and an edited hunk must keep the old lines it
// had.
#ifndef TOKSWAP_FILES_HUNKS_H
#define TOKSWAP_FILES_HUNKS_H

#include "edit/diff.h"
#include "renamed.h"
#include "stream.h"

struct Hunk {
    size_t at, size;                 // its header and lines in the diff's block
    unsigned long long first, count; // the old lines it shows, from 0
    unsigned long long new_first;    // its first new line, from 0
    // A part of a hunk of one line split by word: the hunk it came from
    // (origin_size 0 for any other hunk), and which of its renamed words
    // the part renames.
    size_t origin_at, origin_size;
    size_t word;
};

struct FileHunks {
    Bytes diff;        // the file's diff (two name lines, then the hunks), and hunks made since
    size_t names_size; // the name lines' bytes
    Hunk *hunks;
    size_t count, room;
};

void file_hunks_free(FileHunks *f);

// Takes f->diff apart; false when memory runs out.
bool parse_hunks(FileHunks *f);

// How many hunks hunk h would split into: one for each run of changes
// that unchanged lines part from the next; 1 when it cannot be split.
size_t hunk_parts(const FileHunks *f, size_t h);

// Puts the parts of hunk h in its place, each run of changes with the
// unchanged lines around it up to the next run; false when memory runs
// out (f is then as it was, but for its block's unused end).
bool split_hunk(FileHunks *f, size_t h);

// The renamed words of hunk h when it changes a single line (one '-' line
// and one '+' line) and its words pair up: how many; else 0.
size_t hunk_words(const FileHunks *f, size_t h, WordPairs *w, unsigned rule);

// Puts in the place of hunk h, which changes a single line of n renamed
// words, n parts: the k-th has the old line with its k-th renamed word
// alone renamed.  False when memory runs out (f as it was, but for its
// block's unused end).
bool split_hunk_by_word(FileHunks *f, size_t h, WordPairs *w, unsigned rule);

// Before the hunks taken are written: the parts of each hunk split by word
// become one hunk, taken when any of them is, whose new line has the
// words of the parts taken renamed and no other.  False when memory runs
// out.
bool join_word_parts(FileHunks *f, unsigned char *taken, WordPairs *w, unsigned rule);

enum EditOutcome { EDIT_TAKEN, EDIT_EMPTY, EDIT_DOES_NOT_APPLY, EDIT_NO_MEMORY };

// Hunk h as edited: lines that begin with '#' are dropped, a header line
// is recounted, an empty line is an empty unchanged one.  It replaces h
// when its unchanged and '-' lines are those of h, in order
// (EDIT_TAKEN); EDIT_EMPTY when no line is left; EDIT_DOES_NOT_APPLY when
// it would change other old lines or has a line of no kind.
EditOutcome replace_hunk(FileHunks *f, size_t h, const unsigned char *text, size_t size);

// The old file, read from old_fd from its start, into out, with the runs
// of each hunk h for which taken[h] is set in place of their old lines.
// 0, or the errno of a read that failed.
int write_taken_hunks(const FileHunks *f, const unsigned char *taken, int old_fd, OutStream *out);

#endif
