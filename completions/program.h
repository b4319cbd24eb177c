// A program's command line as the shell completions see it: its options,
// what each option's argument completes to, and its operands.  Made from the
// tables the programs themselves parse and print their help from, so that a
// completion offers exactly what --help shows.
#ifndef TOKSWAP_COMPLETIONS_PROGRAM_H
#define TOKSWAP_COMPLETIONS_PROGRAM_H

#include <cstddef>

// What an option's argument completes to.  ARG_WORDS: one of a fixed list.
enum ArgumentKind { ARG_NONE, ARG_FILE, ARG_DIRECTORY, ARG_WORDS };

struct CompletionOption {
    char letter;          // the short option, or 0 when there is none
    const char *name;     // the long name, or null when there is none
    const char *argument; // the argument's name, or null when it takes none
    const char *help;
    ArgumentKind kind;
    // ARG_WORDS: the i-th word the argument may be, null past the last.
    const char *(*word)(size_t i);
};

struct CompletionProgram {
    const char *command;
    CompletionOption *options;
    size_t option_count;
    const char *first_operand; // the name of the first operand (a file)
    const char *more_operands; // the name of any further ones, or null when one is all
    bool getopt;               // "--" ends the options; short ones group (-rq, -j4)
};

// tokswap-files, from its option table and its table of file types.
bool make_tokswap_files(CompletionProgram *program);

// tokswap, from the option lines of its usage text.
bool make_tokswap(CompletionProgram *program);

void free_program(CompletionProgram *program);

#endif
