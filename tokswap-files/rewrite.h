// One file of tokswap-files: read whole, renamed in memory, compared, and
// (when it changes) written beside the old file and renamed over it.
#ifndef TOKSWAP_FILES_REWRITE_H
#define TOKSWAP_FILES_REWRITE_H

#include "io.h"
#include "options.h"
#include "walk.h"
#include "names.h"
#include "stream.h"

enum FileState : unsigned char {
    FILE_PENDING, // not done (yet)
    FILE_UNCHANGED,
    FILE_CHANGED, // or, when nothing is written, would change
    FILE_BINARY,
    FILE_LINKED,  // a second hard link appeared after the walk
    FILE_FAILED,  // reported
};

// What became of one file; kept where the parent process reads it.
struct FileResult {
    unsigned char state;
    unsigned worker;               // whose diff holds the file's part
    unsigned long long replaced;   // identifiers renamed
    unsigned long long diff_at;    // where the file's diff starts in that
    unsigned long long diff_size;  // worker's diff, and its size
};

// The buffers of one process, kept from one file to the next.
struct Rewriter {
    ReadBuffer old_text;
    InStream in;
    OutStream new_text; // in memory
    OutStream diff;     // into the worker's diff descriptor
    unsigned long long diff_size;
};

// diff_fd is -1 except under RUN_DIFF.
void rewriter_init(Rewriter *w, int diff_fd);
void rewriter_free(Rewriter *w);

// Does the whole work for one file of the tree and fills *result; returns
// the number of bytes read.
size_t rewrite_file(Rewriter *w, const Tree *tree, const TreeFile *file, const NameTables *tables,
                    const Options *options, FileResult *result);

// For a worker: on SIGINT, SIGTERM, SIGHUP or SIGPIPE the temporary file
// being written is removed, then the process dies by the signal.
void remove_temporary_file_on_signals();

#endif
