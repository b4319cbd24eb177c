/*
 * Keeps the command line's options in one table and derives from it the array for getopt_long, the
 * short option string and the option lines of --help, so that a new row reaches all three. The id
 * of a row ties them together: it is what getopt_long returns, and a value below 256 is also the
 * short letter. The two getopt forms are built on first use in static storage and stay valid for
 * the whole run; write_help walks the table anew at each call.
 */
#include "options.h"

#include <cstring>

// The rows appear in --help in this order. Each id must be unique, since it is all that tells one
// option from another once getopt_long has returned it.
const OptionSpec option_specs[] = {
    {"reverse", 'r', nullptr, "replace second names by first names"},
    {"dry-run", 'n', nullptr, "change nothing; list the files that would change"},
    {"diff", OPT_DIFF, nullptr, "change nothing; write a unified diff of the changes"},
    {"check", OPT_CHECK, nullptr, "change nothing; status 1 when a file would change"},
    {"interactive", 'i', nullptr, "show each change and ask whether to make it"},
    {"color", OPT_COLOR, "WHEN", "colour --diff, -i and messages: auto, always or never"},
    {"jobs", 'j', "N", "run N workers (default: one per processor)"},
    {"files-from", OPT_FILES_FROM, "FILE", "read the paths from FILE (- for standard input)"},
    {"null", '0', nullptr, "each path read or listed ends with a NUL byte"},
    {"glob", 'g', "GLOB", "take only files GLOB matches; !GLOB leaves them out"},
    {"type", 't', "TYPE", "take only files of TYPE"},
    {"type-not", 'T', "TYPE", "leave out files of TYPE"},
    {"type-list", OPT_TYPE_LIST, nullptr, "list the types and their globs, and exit"},
    {"hidden", OPT_HIDDEN, nullptr, "outside a git work tree, take hidden files too"},
    {"no-ignore", OPT_NO_IGNORE, nullptr, "take every file below a directory, without git"},
    {"recurse-submodules", OPT_RECURSE_SUBMODULES, nullptr, "enter git submodules"},
    {"files", OPT_FILES, nullptr, "list the files a run would take, and exit"},
    {"unused", OPT_UNUSED, nullptr, "at the end, list the pairs whose name never occurred"},
    {"binary", OPT_BINARY, nullptr, "also edit files that hold a NUL byte"},
    {"sync", OPT_SYNC, nullptr, "flush each new file to disk before the rename"},
    {"keep-going", OPT_KEEP_GOING, nullptr, "replace each file as it is done, even when others fail"},
    {"ascii-words", OPT_ASCII_WORDS, nullptr, "words are ASCII letters, digits and _, as in tokswap"},
    {"rename-in-numbers", OPT_RENAME_IN_NUMBERS, nullptr,
     "rename the words after a digit (0xff, 9lives) too"},
    {"case-variants", 'c', nullptr, "rename each pair in its other spellings too"},
    {"show-pairs", OPT_SHOW_PAIRS, nullptr, "list the pairs a run would use, and exit"},
    {"allow-merge", OPT_ALLOW_MERGE, nullptr, "rename even where two names would become one"},
    // For the benchmark alone, which times the run without the checks.
    {"benchmark-without-merge-check", OPT_NO_MERGE_CHECK, nullptr, nullptr},
    {"quiet", 'q', nullptr, "write no summary"},
    {"verbose", 'v', nullptr, "name each file changed as it is done, and each skipped"},
    {"help", OPT_HELP, nullptr, "display this help and exit"},
    {"version", OPT_VERSION, nullptr, "output version information and exit"},
};

// The header declares the array without its size, so other files can learn the number of rows only
// from here.
const size_t option_spec_count = sizeof option_specs / sizeof option_specs[0];

namespace {

const char help_head[] =
    "Usage: tokswap-files [OPTION]... PAIRS [PATH]...\n"
    "Rename identifiers in place in files and directory trees: every identifier\n"
    "that a line of the file PAIRS names first becomes the second name of that\n"
    "line, as tokswap(1) renames a stream.  Identifiers are Unicode's, in UTF-8\n"
    "(letters of every script); a run of letters and digits that begins with a\n"
    "digit (0xff, 1.5f, 9lives) is left whole.  A directory in a git work tree\n"
    "gives the files git lists (tracked, and untracked ones that no ignore rule\n"
    "matches); elsewhere every file below it but hidden ones.  No symbolic link\n"
    "is followed.  With no PATH, the directory is '.'.\n"
    "Each changed file is first written beside the old one; only once every\n"
    "file is written and checked do the new versions replace the old files,\n"
    "so that a failure changes no file at all.\n"
    "\n";

const char help_tail[] =
    "\n"
    "Exit status: 0 when all went well (under --check: nothing would change),\n"
    "1 under --check when something would change, 2 on any error.\n";

// The column where the options' help texts start.
enum { HELP_COLUMN = 25 };

bool has_short(const OptionSpec &o)
{
    // The OPT_ values start at 256, above any value a single byte can have, so they never collide
    // with a letter.
    return o.id < 256;
}

void put(OutStream *out, const char *text)
{
    out_write(out, text, std::strlen(text));
}

} // namespace

const struct option *long_options()
{
    // One entry more than the table has rows: static storage starts zeroed, and that last entry,
    // never filled, is the one at which getopt_long stops.
    static struct option longs[sizeof option_specs / sizeof option_specs[0] + 1];
    // A null first name means the array is not filled yet. Nothing locks this, so the first call
    // should not be made by two threads at once.
    if (longs[0].name == nullptr) {
        for (size_t i = 0; i < option_spec_count; i++) {
            const OptionSpec &o = option_specs[i];
            // With a null flag getopt_long returns the id itself, so --jobs and -j both arrive as
            // 'j' and need one case between them.
            longs[i] = {o.name, o.argument != nullptr ? required_argument : no_argument, nullptr, o.id};
        }
    }
    return longs;
}

const char *short_options()
{
    // A letter and a colon for each option.
    static char shorts[2 * (sizeof option_specs / sizeof option_specs[0]) + 1];
    // The first byte is a letter once the string is made, so a zero there means it is still to be
    // built. The bytes left over stay zero and end the string.
    if (shorts[0] == '\0') {
        char *p = shorts;
        for (const OptionSpec &o : option_specs) {
            if (!has_short(o))
                continue;
            *p++ = static_cast<char>(o.id);
            // The colon tells getopt_long that the letter before it takes an argument. The present
            // table gives "rnij:0g:t:T:cqv".
            if (o.argument != nullptr)
                *p++ = ':';
        }
    }
    return shorts;
}

// "  -r, --reverse          replace ...": the short letter when there is
// one, the long name and its argument, the help text from HELP_COLUMN on
// (two spaces at least before it).
void write_help(OutStream *out)
{
    put(out, help_head);
    for (const OptionSpec &o : option_specs) {
        // Such an option is still accepted on the command line; it is only left out of the help.
        if (o.help == nullptr)
            continue;
        // Six columns, as wide as the spaces that stand in for it. For an OPT_ value the cast does
        // not keep the id, but then the spaces are written instead.
        char letter[] = {' ', ' ', '-', static_cast<char>(o.id), ',', ' ', '\0'};
        put(out, has_short(o) ? letter : "      ");
        put(out, "--");
        put(out, o.name);
        // Columns used so far: six for the letter or its spaces, two for the dashes, then the
        // name.
        size_t column = 8 + std::strlen(o.name);
        if (o.argument != nullptr) {
            put(out, "=");
            put(out, o.argument);
            column += 1 + std::strlen(o.argument);
        }
        // --reverse ends at column 15 and gets 10 spaces, so its text starts at 25.
        // --recurse-submodules ends at 26, past the help column, and gets the least, 2, so its
        // text starts at 28. Comparing column + 2 first also keeps the unsigned subtraction from
        // wrapping round.
        for (size_t pad = column + 2 < HELP_COLUMN ? HELP_COLUMN - column : 2; pad > 0; pad--)
            out_putc(out, ' ');
        put(out, o.help);
        put(out, "\n");
    }
    put(out, help_tail);
}
