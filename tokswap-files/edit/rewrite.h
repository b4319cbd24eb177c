// One file of tokswap-files, streamed.
//
// The file is read through two windows kept from one file to the next,
// renamed by the core's translate into an output stream, and each piece of
// the output is compared with the old text at the same place until one
// differs; from there on the output goes to a new file beside the old one,
// made only then, and the unchanged part before it is copied from the old
// file in the kernel.  A file that would not change is read once and never
// written.  Memory is the windows and the streams' buffers, whatever the
// size of the file.
//
// Under the run the new version is left beside the old file for the
// commit (commit.h); under --diff each line's two versions go to the
// diff.
#ifndef TOKSWAP_FILES_REWRITE_H
#define TOKSWAP_FILES_REWRITE_H

#include "contexts/lexer.h"
#include "edit/attrs.h"
#include "edit/diff.h"
#include "edit/file_result.h"
#include "edit/lease.h"
#include "options.h"
#include "select/walk.h"
#include "names.h"
#include "stream.h"
#include "translate.h"

#include <sys/stat.h>

// A new version beside its old file, waiting for the commit.
struct Prepared {
    size_t index;    // the file's place in the tree
    struct stat old; // the old file as it was when it was read
    int fd;          // the old file, read-only, or -1 once closed
    bool leased;     // fd holds a read lease (lease.h)
};

enum { WINDOW_SIZE = 256 * 1024 };

// The file being read: the last two blocks read, where they lie in it.
struct OldText {
    int fd;
    unsigned long long end;  // its size, as fstat gave it (less when it ends sooner)
    unsigned long long read; // bytes read so far
    bool stop_at_nul;        // a NUL byte ends the reading (unless --binary)
    bool nul;                // ... and one was found
    int latest;              // the window read last
    unsigned long long at[2];
    size_t size[2];
    unsigned char *window[2];
};

// Each line of the file in both versions, for the diff (or whoever takes
// them): the new text comes as the output drains, the old one from the
// file, at the same line.
struct LinePairs {
    Bytes old_line;
    Bytes new_line;
    unsigned long long old_at; // where the old text's next line starts
    unsigned long long line;   // the number of the lines paired so far
    bool failed;               // memory ran out
};

// What the new versions in one directory depend on, looked up once for
// the files of a run (handout.h), which share their directory.
struct DirectoryFacts {
    bool known;
    bool pinned; // append-only or immutable: nothing in it can be replaced
    bool in_memory; // on a file system with no disk behind it: nothing to write back
    gid_t gid;
};

// The buffers of one process, kept from one file to the next.
struct Rewriter {
    const Options *options;
    const NameTables *tables;
    RunNotes *notes;
    OldText old;
    InStream in;
    OutStream out;      // the new text, into take_new_text
    unsigned char scratch[1 << 16]; // old bytes outside the windows
    AttrBuffers attrs;
    // The file in hand.
    const TreeFile *file;
    FileResult *result;
    int dir;
    DirectoryFacts dir_facts;
    uid_t uid;          // the process's, which new files get
    gid_t gid;
    bool file_pinned;   // the old file is append-only or immutable
    LeaseResult lease;  // as take_lease gave it (LEASE_HELD when none was asked for)
    bool writes;        // a new version is made (the run)
    bool differs;       // a piece of output differs from the old text
    bool nothing_renamed; // translate replaced no word: no comparing at the end
    unsigned long long out_at; // bytes of output taken so far
    int temp_fd;
    int error;          // why the output failed, with step
    const char *step;
    // Under --in: the file's contexts, lexed as its blocks are read, ask
    // the gate about each word that may be renamed.
    bool lexing;
    Lexer lexer;
    WordGate gate;
    // Under --check with --in: the old lines lexed again as --check lists
    // their places, which come after translation has passed them.
    Lexer place_lexer;
    WordGate place_gate;
    // Under --diff.
    bool pairs_on;
    LinePairs pairs;
    DiffWriter diff;
    OutStream diff_out; // into the worker's diff descriptor
    unsigned long long diff_size;
};

// diff_fd is -1 except under RUN_DIFF.  False when memory runs out.
bool rewriter_init(Rewriter *w, const Options *options, const NameTables *tables, RunNotes *notes,
                   int diff_fd);
void rewriter_free(Rewriter *w);

// Does one file of the tree, index, and fills *result.  Under the run, a
// file that changes is left FILE_PREPARED, its new version beside it
// (named in result) and *prepared filled; its old descriptor stays open
// with a read lease when hold is set.  Otherwise a file that would change
// is FILE_CHANGED.  same_directory: the file lies in the directory of the
// one before (the facts about it are kept).  Returns the number of bytes
// read.
size_t rewrite_file(Rewriter *w, const Tree *tree, size_t index, FileResult *result, bool hold,
                    bool same_directory, Prepared *prepared);

// The tables' kept_here (names.h) for a run with names kept after a
// qualifier (context: the KeptNames): whether the key at offset of the old
// text of the file being renamed follows one of its qualifiers.
bool kept_in_old_text(void *context, const NameRecord *record, unsigned long long offset);

#endif
