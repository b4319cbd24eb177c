// -i: the changes shown on the terminal hunk by hunk, in the walk's order,
// while the workers go on renaming, and each taken or left by a single
// key.
//
// The workers write every changed file's new version beside it and its
// diff, as for a normal run.  The review takes the files in turn as they
// are done: a file whose hunks are all taken, none of them edited or
// split by word, keeps its new version; one of which none is taken is set
// back to unchanged (its new version is removed at the commit); for any
// other the review writes a new version of its own (taken.h) in the place
// of the worker's.  The commit is then the normal run's, all or nothing.
//
// Standard input is put in non-canonical mode without echo, so that a key
// answers at once; it is put back at the end, by review_end, which exit
// calls too.  Signals keep their keys (^C stops the run: nothing changes).
// The bytes typed are read as keys (keys.h): an arrow or a paste answers
// nothing, and the hunks show a file's control bytes (visible.h).
//
// Within a file the hunks may be answered in any order (j, k, g, /), split
// (s) or edited (e, in the user's editor, with the terminal as it was);
// the file is done once every hunk of it is answered.  p and P decide
// every change of a hunk's pairs at once (pairs.h).  A hunk taller than
// the terminal goes through $PAGER or comes in pieces; the terminal's
// height is read again after SIGWINCH.
#ifndef TOKSWAP_FILES_REVIEW_H
#define TOKSWAP_FILES_REVIEW_H

#include "colour.h"
#include "edit/file_result.h"
#include "options.h"
#include "review/hunks.h"
#include "review/keys.h"
#include "review/pairs.h"
#include "review/taken.h"
#include "select/walk.h"
#include "names.h"

// What the review reads of the run.
struct ReviewSource {
    const Options *options;
    const Tree *tree;
    const NameTables *tables; // to count the renames of the hunks taken
    FileResult *results;      // the workers' results: the review sets those of the files it changes
    const int *diff_fds;      // one per worker: the diffs the workers write
};

struct Review {
    ReviewSource source;
    bool colour;
    bool finished;       // nothing more is asked
    bool take_the_rest;  // A: the files not reached are taken whole
    bool failed;         // a file of the hunks taken could not be made
    size_t file;         // the file being reviewed, in the walk
    bool loaded;         // its hunks are in hand
    FileHunks hunks;
    unsigned char *taken; // one mark per hunk of the file, for the writer
    size_t taken_room;
    unsigned char *answers; // ANSWER_* per hunk of the file
    size_t answers_room;
    bool edited;         // a hunk of the file is edited: its version is the review's
    bool names_shown;    // the file's name lines are on the screen
    size_t hunk;         // the hunk asked about
    bool shown;          // it is on the screen
    bool prompted;       // and the question after it
    // The position in the whole run: the changed files reviewed before
    // this one, and their hunks.
    size_t files_before;
    unsigned long long hunks_before;
    unsigned char asking; // ASKING_*: what the keys typed answer
    char line[256];       // a line typed (a hunk's number, a pattern)
    size_t line_size;
    Bytes edit;           // the hunk as last edited, to edit again
    HunkPairs pairs;      // those of the hunk asked about
    size_t hunk_words;    // its renamed words, when it changes a single line
    WordPairs words;
    unsigned short rows;  // the terminal's height, 0 when unknown
    size_t piece_at;      // a hunk taller than that, shown in pieces: the next one
    size_t header_at, header_end; // its header, kept at the top of each
    PairDecisions by_pair; // p and P
    DiffColourer colourer;
    TakenWriter writer;
    KeyReader keys;
    unsigned char typed[64]; // bytes read from the terminal, not yet keys
    size_t typed_at;
    size_t typed_count;
    long long typed_ms;      // when the last of them came (CLOCK_MONOTONIC)
};

// The terminal in single-key mode; false after a message when it cannot be.
bool review_begin(Review *r, const ReviewSource &source);

// Shows what there is to show, and waits up to wait_ms for a key and
// takes it.  lost: the run can no longer commit, so the review ends.
void review_step(Review *r, bool lost, int wait_ms);

// Once every worker is ready: the changed files the review did not reach
// are taken back (after q) or kept whole (after A).
void review_decide_unreached(Review *r);

// The terminal as it was before review_begin; again does nothing.
void review_end();

void review_free(Review *r);

#endif
