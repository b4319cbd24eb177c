// What a run of tokswap-files did, written out once the workers are done:
// the diff in the walk's order, the lists of -n and --unused, and the
// summary.
#ifndef TOKSWAP_FILES_RESULTS_H
#define TOKSWAP_FILES_RESULTS_H

#include "options.h"
#include "names/pairs.h"
#include "edit/file_result.h"
#include "edit/path_renames.h"
#include "select/walk.h"
#include "run/workers.h"

struct Totals {
    unsigned long long scanned, changed, renamed, binary, linked, failed, pending;
    unsigned long long compounds; // of the identifiers renamed, those inside compounds
    unsigned long long new_bytes; // of the files that change
    unsigned long long merges; // new names made to stand for two names or more (merges.h)
    unsigned long long merges_found; // that refuse the run, when --allow-merge is not given
    unsigned long long paths; // files and directories renamed by --paths
    unsigned long long dangling; // symbolic links whose targets those renames lose
    unsigned long long links_rewritten; // ... given new targets (--paths=links)
    LeftCounts left; // old names left behind, by cause
};

Totals add_up(const Tree *tree, const FileResult *results);

// The old names left in the files that were not renamed for what they
// hold (binary ones), added to totals->left; and under --leftovers each
// old name left, in the order of the walk, on options->settled.list_fd,
// then those in what the choice of files left out (tree->not_taken).
// False, after a message, when a file cannot be looked through or the
// list cannot be written.
bool look_at_leftovers(const Options *options, const Tree *tree, const NameTables *tables,
                       const FileResult *results, Totals *totals);

// Under --diff the diff on standard output, from the workers' diff_fds;
// then -n's list of files that would change and --unused's list of pairs on
// options->settled.list_fd.  False, after a message, when they could not
// all be written, or when memory ran out (memory_ran_out(): nothing more
// is written then).
// Under --diff, renamed (null, or for each file its new path, null when
// it keeps its own) puts git's rename header before a renamed file's
// hunks, or alone for a file renamed whole.
bool write_lists(const Options *options, const Tree *tree, NameTables *tables,
                 const PairsFile *pairs, const FileResult *results, const int *diff_fds,
                 const char *const *renamed = nullptr);

// --files: the path of each file taken on standard output, ended by a line
// feed (a NUL byte under -0).  False, after a message, when it cannot be
// written.
bool write_file_list(const Options *options, const Tree *tree);

// --show-pairs: the pairs a run uses, as lines of a pairs file, on
// standard output: each written pair that wins, in the order of its line,
// then its spellings under -c, each with the line it comes from.  False,
// after a message, when they cannot be written or memory runs out.
bool write_pairs_list(const Options *options, NameTables *tables, const PairsFile *pairs);

// "tokswap-files: N files scanned, ..." on standard error; written as for
// -n when nothing was changed (abandoned).
void write_summary(const Options *options, const Tree *tree, const Totals &totals, bool abandoned);

// --json's lines that the lists above do not write (json.h): the first,
// "begin"; after a run each file changed or that would change, then the
// "summary" with every count of write_summary and the exit status; after
// --files or --show-pairs a summary of the count listed (tree null for
// --show-pairs).  write_json_end writes a summary of the status alone
// when none was written: the run ended before its counts were made.
void write_json_begin(const Options *options);
void write_json_summary(const Options *options, const Tree *tree, const FileResult *results, const Totals &totals,
                        bool abandoned, int status, const PathPlan *paths = nullptr);
void write_json_list_summary(const Options *options, const Tree *tree, unsigned long long listed, int status);
void write_json_end(const Options *options, int status);

// Under -v: how the files were guarded and how long the commit took.
void write_run_notes(const WorkOutcome *outcome);

#endif
