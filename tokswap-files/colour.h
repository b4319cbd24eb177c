// Colour on a terminal: when to use it, and the unified diff coloured as
// git colours it with its default settings (names bold, hunk headers
// cyan, old lines red, new lines green with their whitespace errors on a
// red ground: spaces before a tab in the indent, blanks at the end).
//
// The plain diff is made first and coloured on its way out, line by line,
// so that without colour its bytes are those of the plain diff.  In colour
// it is meant for a terminal: the files' control bytes are shown
// (visible.h).
#ifndef TOKSWAP_FILES_COLOUR_H
#define TOKSWAP_FILES_COLOUR_H

#include "bytes.h"
#include "renamed.h"
#include "stream.h"

enum ColourWhen { COLOUR_AUTO, COLOUR_ALWAYS, COLOUR_NEVER };

// "auto", "always" or "never" (and the GNU tools' synonyms); false for
// anything else.
bool parse_colour_when(const char *text, ColourWhen *when);

// Whether what goes to fd is coloured: auto colours only a terminal, and
// not when NO_COLOR is set (to anything but "") or TERM is "dumb".
bool colour_for(ColourWhen when, int fd);

// The escape sequences, and the one that ends each.
extern const char colour_bold[];
extern const char colour_red[];
extern const char colour_blue_bold[];
extern const char colour_reset[];
// The marks of a renamed word, within the colour of its line.
extern const char colour_word_on[];
extern const char colour_word_off[];

// Colours a diff that comes in pieces of any size: each line is kept until
// its line feed has come, then written coloured.  It knows a hunk's lines
// from the counts of its header, so an old line that begins "-- " is not
// taken for a file's name.
//
// The renamed words are marked in reverse video within their line's
// colour.  A run of changed lines is held until its end, and its k-th old
// line is read beside its k-th new line: both are split into words by the
// rename's word rule, and a word that differs from its partner is one that
// the rename changed (renaming replaces words by words and leaves every
// other byte alone).  Lines whose words do not pair up (a hunk edited by
// hand) are coloured without marks.
struct DiffColourer {
    Bytes line;
    unsigned long long old_left; // lines of the hunk still to come
    unsigned long long new_left;
    bool failed; // memory ran out
    unsigned word_rule; // scanner.h's rule, WORD_RULE_FILES unless set
    Bytes run;          // the run of changes held, each line with its line feed
    size_t *run_lines;  // where each of its lines starts
    size_t run_count, run_room;
    WordPairs pairs;    // the words of a line and of its partner
    bool at_end;        // the diff's last line, which has no line feed, is being written
};

void colourer_init(DiffColourer *c);
void colourer_free(DiffColourer *c);

// Writes the coloured lines of data to out; false once memory has run out.
bool colour_diff(DiffColourer *c, OutStream *out, const unsigned char *data, size_t size);

// Writes a last line that has no line feed.
bool colour_diff_end(DiffColourer *c, OutStream *out);

#endif
