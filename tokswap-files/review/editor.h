// A hunk edited by the user in their editor: $VISUAL (unless TERM is
// "dumb"), else $EDITOR, else vi, run by the shell as git runs it, on a
// temporary file that holds the hunk between lines of help.
#ifndef TOKSWAP_FILES_EDITOR_H
#define TOKSWAP_FILES_EDITOR_H

#include "bytes.h"

// The hunk text written to the file (after a line that says what it is,
// before the help), edited, read back whole into *edited (emptied first).
// False, with *step and *error (0 when there is no reason to tell) saying
// why, when it cannot be: the editor cannot be run or fails, or memory runs
// out.  The terminal is the caller's to set for the editor.
bool edit_hunk(const unsigned char *hunk, size_t size, Bytes *edited, const char **step, int *error);

#endif
