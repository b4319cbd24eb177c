// The completion scripts of the three shells, each written whole from a
// program's command line.  A write error shows in ferror(out).
#ifndef TOKSWAP_COMPLETIONS_SCRIPTS_H
#define TOKSWAP_COMPLETIONS_SCRIPTS_H

#include "program.h"

#include <cstdio>

void write_bash(std::FILE *out, const CompletionProgram &program);
void write_zsh(std::FILE *out, const CompletionProgram &program);
void write_fish(std::FILE *out, const CompletionProgram &program);

// Text within single quotes for a POSIX shell: each ' becomes '\''.
void put_in_sh_quotes(std::FILE *out, const char *text);

// The words of an ARG_WORDS option, a space between them, each written by
// put_word (which quotes it as the shell needs).
void put_words(std::FILE *out, const CompletionOption &o, void (*put_word)(std::FILE *, const char *));

#endif
