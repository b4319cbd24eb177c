// The unified diff of one renamed file.
//
// Renaming never adds or removes a line feed (identifiers hold none), so
// line i of the old text is line i of the new one: the hunks come from
// comparing the lines in place, with three lines of context, and no search
// for a longest common subsequence is needed.
#ifndef TOKSWAP_FILES_DIFF_H
#define TOKSWAP_FILES_DIFF_H

#include "stream.h"

#include <cstddef>

// Writes the diff that turns old_text into new_text, which hold their line
// feeds on the same lines, under the names a/path and b/path (quoted as git
// quotes them).  Writes nothing when the texts are equal.
void write_diff(OutStream *out, const char *path, const unsigned char *old_text, size_t old_size,
                const unsigned char *new_text, size_t new_size);

#endif
