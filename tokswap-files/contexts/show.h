// --show-contexts: a file with its contexts marked, so that a user can see
// what the rules make of it.  In colour, comments are green and strings
// yellow; in the plain form each run that is not code is written as
// [[comment:...]] or [[string:...]].
#ifndef TOKSWAP_FILES_SHOW_H
#define TOKSWAP_FILES_SHOW_H

#include "contexts/lexer.h"
#include "stream.h"

// Writes the size bytes of text as the rules read them; false when memory
// ran out.
bool show_contexts(const LanguageRules *rules, const unsigned char *text, size_t size, bool colour,
                   OutStream *out);

#endif
