// The command line of tokswap-files: what its options set, and the options
// themselves in one table, from which getopt_long's array, the short option
// string and the option lines of --help are all made.
#ifndef TOKSWAP_FILES_OPTIONS_H
#define TOKSWAP_FILES_OPTIONS_H

#include "colour.h"
#include "settings.h"
#include "stream.h"

#include <getopt.h>

// RUN_LIST (--files) lists the files taken and ends before any is read;
// RUN_SHOW_PAIRS (--show-pairs) lists the pairs and ends before any file
// is chosen.
enum RunMode { RUN_REPLACE, RUN_DRY, RUN_DIFF, RUN_CHECK, RUN_LIST, RUN_SHOW_PAIRS };

// What to do with a commit that a killed run left half done (record.h):
// refuse to run, or finish it, or undo it.
enum SettleCommit { SETTLE_REFUSE, SETTLE_FINISH, SETTLE_UNDO };

// The run as the command line asks for it, passed down to every part.
struct Options {
    RunMode mode;
    const char *mode_name; // the option that chose the mode
    int reverse;
    bool binary;  // edit files that hold a NUL byte too
    bool sync;    // flush each new file to disk before the rename
    bool keep_going; // replace each file as it is done, whatever fails
    bool quiet;
    bool verbose; // name each changed file as it is done, and each skip
    bool unused;
    bool leftovers; // list each old name left behind, and why
    bool null_separated;
    bool no_ignore;          // every file below a directory, without git
    bool hidden;             // outside a git work tree, hidden files too
    bool recurse_submodules; // enter git submodules
    bool ascii_words;       // words of tokswap's characters, not Unicode identifiers
    bool rename_in_numbers; // runs that begin with a digit hold words, as in tokswap
    bool case_variants;     // -c: each pair in its other spellings too
    bool compounds;         // --compounds: and inside compound identifiers (names/compounds.h)
    bool allow_merge;       // rename even where names merge
    bool merge_check;       // look for merges at all (a switch for the benchmark)
    unsigned char contexts; // --in: the contexts renamed in (lexer.h's bits); all by default
    bool strict_contexts;   // files without lexical rules are left out under --in
    const char *files_from;
    unsigned long jobs; // 0: one per processor, until settle_options
    const char *pairs; // null under -e
    char **pair_lines; // -e's, in their order
    size_t pair_line_count;
    char **keeps; // --keep's names
    size_t keep_count;
    char **paths;
    int path_count;
    bool interactive;   // -i: each hunk shown, and taken only when the user says so
    ColourWhen colour;  // --color
    Settings settled;   // by settle_options (settings.h), not by the command line
    SettleCommit settle_commit; // --finish-commit, --undo-commit
    bool json;      // --json: the run's events as JSON Lines on standard output
    bool type_list; // --type-list, written once every option is read
    bool rename_paths; // --paths: the files and directories named after old names too
    bool rewrite_links; // --paths=links: and the targets of symbolic links that would dangle
    bool undo_last;    // --undo [PATH]: the last run under PATH undone (journal.h)
    bool forget_last;  // --forget [PATH]: its journal dropped
};

// Whether the new versions wait beside their files until every file is
// done, to be committed together: a run that changes files, but under
// --keep-going without -i (whose review comes first).
inline bool commits_together(const Options *o)
{
    return o->mode == RUN_REPLACE && (!o->keep_going || o->interactive);
}

// Whether each worker keeps text for each file, in a memory file of its
// own: the diff (--diff, -i), or --check's places of the old names.
inline bool keeps_text_per_file(const Options *o)
{
    return o->mode == RUN_DIFF || o->mode == RUN_CHECK || o->interactive;
}

// Whether a failure of one file leaves every file as it was.
inline bool all_or_nothing(const Options *o)
{
    return o->mode == RUN_REPLACE && !o->keep_going;
}

// Options without a short letter are known by these.
enum {
    OPT_DIFF = 256,
    OPT_CHECK,
    OPT_FILES_FROM,
    OPT_UNUSED,
    OPT_LEFTOVERS,
    OPT_BINARY,
    OPT_SYNC,
    OPT_KEEP_GOING,
    OPT_TYPE_LIST,
    OPT_HIDDEN,
    OPT_NO_IGNORE,
    OPT_RECURSE_SUBMODULES,
    OPT_FILES,
    OPT_ASCII_WORDS,
    OPT_RENAME_IN_NUMBERS,
    OPT_SHOW_PAIRS,
    OPT_COMPOUNDS,
    OPT_ALLOW_MERGE,
    OPT_KEEP,
    OPT_NO_MERGE_CHECK,
    OPT_IN,
    OPT_STRICT_CONTEXTS,
    OPT_SHOW_CONTEXTS,
    OPT_COLOR,
    OPT_FINISH_COMMIT,
    OPT_UNDO_COMMIT,
    OPT_JSON,
    OPT_TYPE_ADD,
    OPT_TYPE_CLEAR,
    OPT_VERSION,
    OPT_PATHS,
    OPT_UNDO,
    OPT_FORGET,
};

// The shell completions are made from this table too: an argument's name
// says what it completes to (FILE a file name, DIR a directory, TYPE a type,
// WHEN always/auto/never, N and GLOB nothing; completions/program.cpp).
struct OptionSpec {
    const char *name;     // the long name
    int id;               // the short letter, or an OPT_ value when there is none
    const char *argument; // the argument's name, or null when it takes none
    const char *help;     // the text of its line in --help; null for none
};

extern const OptionSpec option_specs[];
extern const size_t option_spec_count;

// getopt_long's array (ended by a zero entry) and short option string, made
// from the table on first use.
const struct option *long_options();
const char *short_options();

// Writes the whole of --help; -h's short help, the option lines alone.
void write_help(OutStream *out);
void write_short_help(OutStream *out);

// The options of the walk's filter and of the type table (-g, -t, -T,
// --type-add, --type-clear), handed on by parse_options as they come: id
// is the short letter or the OPT_ value.  Once every option is read, id
// SELECTION_READ (argument null) follows, before the operands are looked
// at: the -t and -T types can then be found in the table as the options
// left it, and --type-list (Options::type_list) written.
enum { SELECTION_READ = 0 };
typedef void (*SelectionOption)(int id, const char *argument);

// Reads the command line into *o, each option in its turn (a mistake ends
// the process with a message), then the operands: PAIRS, and the paths
// ("." when there are none and no --files-from).  --help and --version
// are written out here, and end the process.
void parse_options(int argc, char **argv, Options *o, SelectionOption take);

// Text made by write on standard output, and the process ends: status 0,
// or 2 when it cannot be written.
[[noreturn]] void print_and_exit(void (*write)(OutStream *));

#endif
