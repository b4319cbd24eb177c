/*
 * Turns the command line into an Options structure and writes the help and version texts. One
 * table describes the options, and the array for getopt_long, the string of short letters and the
 * option lines of the help are all derived from it. parse_options first loops over getopt_long,
 * storing flags or handing an option to the caller's callback; then it tells the callback to read
 * the selection, takes the operands, and last makes the checks that need the whole command line. A
 * mistake ends in usage_error, and the code after each such call counts on it not returning.
 */
#include "options.h"

#include "messages.h"
#include "test_hooks.h"
#include "where.h"
#include "xid.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#ifndef TOKSWAP_VERSION
// Must be a string literal: write_version joins it to the literals beside it at compile time.
#define TOKSWAP_VERSION "unknown"
#endif

// Each row holds the long name, the id getopt_long returns, the argument's name (null when it
// takes none) and the help text. The help lists the rows in this order. A new row also needs a
// case in parse_options, or the option ends in try_help.
const OptionSpec option_specs[] = {
    {"pair", 'e', "PAIR", "rename by the pairs line 'OLD NEW'; no PAIRS is read"},
    {"keep", OPT_KEEP, "NAME", "keep NAME as it is (QUALIFIER.NAME: after QUALIFIER)"},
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
    {"type-add", OPT_TYPE_ADD, "NAME:GLOB", "add GLOB to the type NAME, made if new"},
    {"type-clear", OPT_TYPE_CLEAR, "TYPE", "remove every glob of TYPE"},
    {"hidden", OPT_HIDDEN, nullptr, "outside a git work tree, take hidden files too"},
    {"no-ignore", OPT_NO_IGNORE, nullptr, "take every file below a directory, without git"},
    {"recurse-submodules", OPT_RECURSE_SUBMODULES, nullptr, "enter git submodules"},
    {"files", OPT_FILES, nullptr, "list the files a run would take, and exit"},
    {"unused", OPT_UNUSED, nullptr, "at the end, list the pairs whose name never occurred"},
    {"leftovers", OPT_LEFTOVERS, nullptr, "at the end, list each old name left behind, and why"},
    {"binary", OPT_BINARY, nullptr, "also edit files that hold a NUL byte"},
    {"sync", OPT_SYNC, nullptr, "flush each new file to disk before the rename"},
    {"keep-going", OPT_KEEP_GOING, nullptr, "replace each file as it is done, even when others fail"},
    {"ascii-words", OPT_ASCII_WORDS, nullptr, "words are ASCII letters, digits and _, as in tokswap"},
    {"rename-in-numbers", OPT_RENAME_IN_NUMBERS, nullptr,
     "rename the words after a digit (0xff, 9lives) too"},
    {"case-variants", 'c', nullptr, "rename each pair in its other spellings too"},
    {"compounds", OPT_COMPOUNDS, nullptr, "-c, and rename inside longer identifiers too"},
    {"show-pairs", OPT_SHOW_PAIRS, nullptr, "list the pairs a run would use, and exit"},
    {"paths", OPT_PATHS, nullptr, "also rename paths named by an old name (=links: links)"},
    {"allow-merge", OPT_ALLOW_MERGE, nullptr, "rename even where two names would become one"},
    {"in", OPT_IN, "WHERE", "rename only in WHERE: code,comments,strings or some"},
    {"strict-contexts", OPT_STRICT_CONTEXTS, nullptr, "--in leaves out files without lexical rules"},
    {"show-contexts", OPT_SHOW_CONTEXTS, "FILE", "write FILE, its comments and strings marked"},
    {"undo", OPT_UNDO, nullptr, "undo the last run under PATH (default .) exactly"},
    {"forget", OPT_FORGET, nullptr, "drop the undo journal of the last run under PATH"},
    {"finish-commit", OPT_FINISH_COMMIT, nullptr, "finish a commit that a killed run cut short"},
    {"undo-commit", OPT_UNDO_COMMIT, nullptr, "undo a commit that a killed run cut short"},
    {benchmark_only_option, OPT_NO_MERGE_CHECK, nullptr, nullptr},
    {"quiet", 'q', nullptr, "write no summary"},
    {"verbose", 'v', nullptr, "name each file changed as it is done, and each skipped"},
    {"json", OPT_JSON, nullptr, "write the events as JSON Lines on standard output"},
    {"help", 'h', nullptr, "show a short help (-h) or this one, and exit"},
    {"version", OPT_VERSION, nullptr, "output version information and exit"},
};

const size_t option_spec_count = sizeof option_specs / sizeof option_specs[0];

namespace {

const char help_head[] =
    "Usage: tokswap-files [OPTION]... PAIRS [PATH]...\n"
    "  or:  tokswap-files [OPTION]... -e 'OLD NEW'... [PATH]...\n"
    "Rename identifiers in place in files and directory trees: every identifier\n"
    "that a line of the file PAIRS names first becomes the second name of that\n"
    "line, as tokswap(1) renames a stream.  Identifiers are Unicode's, in UTF-8\n"
    "(letters of every script); a run of letters and digits that begins with a\n"
    "digit (0xff, 1.5f, 9lives) is left whole.  A directory in a git work tree\n"
    "gives the files git lists (tracked, and untracked ones that no ignore rule\n"
    "matches); elsewhere every file below it but hidden ones.  No symbolic link\n"
    "is followed.  With no PATH, the directory is '.'.  PAIRS may be - for\n"
    "standard input; each line holds OLD NEW, or NAME = to keep NAME, and\n"
    "# begins a comment.\n"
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

// An id below 256 is the short letter itself. A long-only option therefore needs an id from 256
// up, or it would be shown with a letter and enter the string of short options.
bool has_short(const OptionSpec &o)
{
    return o.id < 256;
}

void put(OutStream *out, const char *text)
{
    out_write(out, text, std::strlen(text));
}

// "  -r, --reverse          replace ...": the short letter when there is
// one, the long name and its argument, the help text from HELP_COLUMN on
// (two spaces at least before it).
void write_option_lines(OutStream *out)
{
    for (const OptionSpec &o : option_specs) {
        // A row without help text stays out of both helps, though getopt_long still accepts its
        // name.
        if (o.help == nullptr)
            continue;
        // Six characters, as wide as the blanks written for an option without a letter, so that
        // the long names line up. For an id from 256 up the cast makes no useful letter, and the
        // array is not written.
        char letter[] = {' ', ' ', '-', static_cast<char>(o.id), ',', ' ', '\0'};
        put(out, has_short(o) ? letter : "      ");
        put(out, "--");
        put(out, o.name);
        // 8 is the six characters of the letter part and the two dashes. --keep=NAME gives 8 + 4,
        // then 1 + 4 for the argument: column 17.
        size_t column = 8 + std::strlen(o.name);
        if (o.argument != nullptr) {
            put(out, "=");
            put(out, o.argument);
            column += 1 + std::strlen(o.argument);
        }
        // Pads up to HELP_COLUMN while that leaves more than two spaces, else writes two. After
        // --reverse (column 15) come 10 spaces; --rename-in-numbers already ends at column 25, so
        // its text starts at 27 and is not aligned.
        for (size_t pad = column + 2 < HELP_COLUMN ? HELP_COLUMN - column : 2; pad > 0; pad--)
            out_putc(out, ' ');
        put(out, o.help);
        put(out, "\n");
    }
}

void write_version(OutStream *out)
{
    // An array, not a pointer, so that sizeof gives the length of the joined text; the 1 taken off
    // below is its terminating zero.
    static const char version[] = "tokswap-files " TOKSWAP_VERSION "\nIdentifiers of Unicode ";
    out_write(out, version, sizeof version - 1);
    out_write(out, xid_unicode_version, std::strlen(xid_unicode_version));
    out_write(out, "\n", 1);
}

// RUN_REPLACE stands for no mode chosen yet, so the first mode option is accepted, and the same
// one may be repeated. With --diff --check, the second call finds RUN_DIFF stored and reports
// "--diff and --check". The name is kept for this message and for those of later checks; -n is
// stored as --dry-run.
void set_mode(Options *o, RunMode mode, const char *name)
{
    if (o->mode != RUN_REPLACE && o->mode != mode)
        usage_error(o->mode_name, " and ", name, " exclude each other");
    o->mode = mode;
    o->mode_name = name;
}

// Works as set_mode does, with SETTLE_REFUSE as the value that means neither option was given. It
// is a separate field, so this choice does not take the place of a mode.
void set_settle(Options *o, SettleCommit settle)
{
    if (o->settle_commit != SETTLE_REFUSE && o->settle_commit != settle)
        usage_error("--finish-commit and --undo-commit exclude each other");
    o->settle_commit = settle;
}

// Returns a number from 1 to 4096; anything else is a usage error.
unsigned long parse_jobs(const char *text)
{
    char *end;
    // strtoul sets errno on overflow but does not clear it on success, so an old value would make
    // a good number look wrong.
    errno = 0;
    unsigned long n = std::strtoul(text, &end, 10);
    // The first character must be a digit because strtoul itself skips spaces and takes a sign:
    // "-1" would wrap round to a huge number. This also refuses an empty argument. In "8x" the end
    // pointer stops at x, not at the terminator, so that is refused too.
    if (text[0] < '0' || text[0] > '9' || *end != '\0' || errno != 0 || n == 0 || n > 4096)
        usage_error("invalid number of jobs: '", text, "' (1 to 4096)");
    return n;
}

// The pairs and --files-from cannot both be read from standard input, or
// from one file or FIFO, by whatever names: one would take what the other
// needs.
void refuse_one_input_read_twice(const Options *o)
{
    // Needs o->pairs as take_operands leaves it: null when -e gave the pairs, and then there is
    // only one input to read.
    if (o->files_from == nullptr || o->pairs == nullptr)
        return;
    bool list_is_stdin = std::strcmp(o->files_from, "-") == 0;
    if (list_is_stdin && std::strcmp(o->pairs, "-") == 0)
        usage_error("'-' (the pairs) and --files-from=- both read standard input");
    struct stat pairs_file, list;
    // Standard input is looked at through its descriptor, since it has no name here. That finds
    // the case where the pairs file is also redirected into the program: PAIRS --files-from=- <
    // PAIRS.
    if (stat(o->pairs, &pairs_file) != 0
        || (list_is_stdin ? fstat(STDIN_FILENO, &list) : stat(o->files_from, &list)) != 0)
        return; // reported when they are read
    // Device and inode together identify a file, whatever path led to it; stat follows symbolic
    // links, so a link and its target compare equal.
    if (pairs_file.st_dev != list.st_dev || pairs_file.st_ino != list.st_ino)
        return;
    if (list_is_stdin)
        usage_error("'", o->pairs, "' and --files-from=- both read standard input");
    usage_error("'", o->pairs, "' and --files-from read the same file");
}

// -i makes the changes of a run, chosen on the terminal: it reads the keys
// from standard input and shows the changes on standard error.
void check_interactive(const Options *o)
{
    // Called after take_operands, since it looks at o->pairs. The cases with '-' come before the
    // terminal test so that the message names the option at fault.
    if (o->mode != RUN_REPLACE)
        usage_error("-i (--interactive) and ", o->mode_name, " exclude each other");
    if (o->files_from != nullptr && std::strcmp(o->files_from, "-") == 0)
        usage_error("-i (--interactive) reads its keys from standard input: not with --files-from=-");
    if (o->pairs != nullptr && std::strcmp(o->pairs, "-") == 0)
        usage_error("-i (--interactive) reads its keys from standard input: not with the pairs from '-'");
    if (isatty(STDIN_FILENO) != 1 || isatty(STDERR_FILENO) != 1)
        usage_error("-i (--interactive) needs standard input and standard error on a terminal");
}

// PAIRS unless -e gave the pairs, then the paths: "." when there are none
// and no --files-from.
void take_operands(Options *o, int argc, char **argv)
{
    // --undo and --forget read no pairs: PATH alone, or none.
    if (o->undo_last || o->forget_last) {
        // The two are plain flags, not modes, so set_mode does not catch them together.
        if (o->undo_last && o->forget_last)
            usage_error("--undo and --forget exclude each other");
        if (argc - optind > 1)
            usage_error("extra operand '", argv[optind + 1], "': --undo and --forget take one PATH at most");
        // Of the modes, only --dry-run goes with --undo, and none goes with --forget.
        if (o->mode != RUN_REPLACE && !(o->undo_last && o->mode == RUN_DRY))
            usage_error(o->undo_last ? "--undo" : "--forget", " and ", o->mode_name, " exclude each other");
        // Static, because o->paths keeps pointing here after the return; an array of char, because
        // paths has the type of argv and a string literal is not writable.
        static char here[] = ".";
        static char *paths[] = {here};
        // One path in either case, since more than one operand was refused above.
        o->paths = argc > optind ? argv + optind : paths;
        o->path_count = 1;
        return;
    }
    // optind is the first operand once getopt_long is done. For "PAIRS src lib" with optind 1,
    // first_path is 2 and path_count 2. With -e the first operand is already a path.
    int first_path = optind + (o->pair_line_count > 0 ? 0 : 1);
    // Without -e and without operands, first_path is argc + 1. The test has to come before
    // argv[optind] is taken as the pairs; it also keeps path_count from going negative.
    if (first_path > argc)
        usage_error("missing PAIRS operand (or -e 'OLD NEW')");
    o->pairs = o->pair_line_count > 0 ? nullptr : argv[optind];
    o->paths = argv + first_path;
    o->path_count = argc - first_path;
    if (o->files_from != nullptr && o->path_count > 0)
        usage_error("extra operand '", o->paths[0], "': --files-from excludes PATH operands");
    // With --files-from the count stays 0: the default directory must not be added to the paths
    // that the file lists.
    if (o->files_from == nullptr && o->path_count == 0) {
        static char here[] = ".";
        static char *paths[] = {here};
        o->paths = paths;
        o->path_count = 1;
    }
}

// An argument of -e or --keep, added to its list (room for every argument
// of the command line, made at the first).
void add_argument(char ***list, size_t *count, char *argument, int argc)
{
    // argc entries are enough without a check on each addition: every -e or --keep uses up at
    // least one element of argv, and argv[0] is no option. The list holds pointers to the
    // arguments, not copies.
    if (*list == nullptr)
        *list = static_cast<char **>(std::malloc(static_cast<size_t>(argc) * sizeof(char *)));
    if (*list == nullptr)
        die("the command line", "out of memory", 0);
    (*list)[(*count)++] = argument;
}

// -e's line: one line of a pairs file, so that the numbers messages give
// (-e:N for the Nth) name it.
void add_pair_line(Options *o, char *line, int argc)
{
    if (std::strchr(line, '\n') != nullptr)
        usage_error("-e '", line, "': a pair is one line, without a line feed");
    add_argument(&o->pair_lines, &o->pair_line_count, line, argc);
}

} // namespace

// Builds the array at the first call and returns the same one afterwards, as parse_options calls
// this for each option. The array has one element more than the table; being static it is all
// zeros, which is the end mark getopt_long needs. The null flag pointer makes getopt_long return
// the id.
const struct option *long_options()
{
    static struct option longs[sizeof option_specs / sizeof option_specs[0] + 1];
    if (longs[0].name == nullptr) {
        for (size_t i = 0; i < option_spec_count; i++) {
            const OptionSpec &o = option_specs[i];
            // --paths=links, the one optional argument: the table's lines
            // and completions show --paths alone.
            longs[i] = {o.name,
                        o.argument != nullptr ? required_argument
                        : o.id == OPT_PATHS   ? optional_argument
                                              : no_argument,
                        nullptr, o.id};
        }
    }
    return longs;
}

// From the present table this gives "e:rnij:0g:t:T:cqvh". Two bytes per row is the most that can
// be needed, and the extra byte stays zero as the terminator. A first byte that is not zero shows
// that the string is already built.
const char *short_options()
{
    // A letter and a colon for each option.
    static char shorts[2 * (sizeof option_specs / sizeof option_specs[0]) + 1];
    if (shorts[0] == '\0') {
        char *p = shorts;
        for (const OptionSpec &o : option_specs) {
            if (!has_short(o))
                continue;
            *p++ = static_cast<char>(o.id);
            if (o.argument != nullptr)
                *p++ = ':';
        }
    }
    return shorts;
}

// The head and the tail say what the program does and what it returns.
void write_help(OutStream *out)
{
    put(out, help_head);
    write_option_lines(out);
    put(out, help_tail);
}

// For -h: the usage line and the same option lines, without the paragraphs of --help.
void write_short_help(OutStream *out)
{
    put(out, "Usage: tokswap-files [OPTION]... PAIRS [PATH]...\n");
    write_option_lines(out);
    put(out, "--help explains more; man tokswap-files says everything.\n");
}

// Does not return, which is why its cases in parse_options have no break.
void print_and_exit(void (*write)(OutStream *))
{
    // A large buffer, kept out of the stack.
    static OutStream output;
    out_open_fd(&output, STDOUT_FILENO);
    write(&output);
    // The flush is checked before exiting, so that a failed write, as on a full disk, does not end
    // with status 0.
    if (out_flush(&output) != 0)
        die("standard output", nullptr, output.error);
    std::exit(0);
}

// --in's list: code, comments and strings, each at most once.
static unsigned char parse_contexts(const char *text)
{
    static const struct {
        const char *name;
        unsigned char context;
    } names[] = {{"code", CONTEXT_CODE}, {"comments", CONTEXT_COMMENT}, {"strings", CONTEXT_STRING}};
    unsigned char contexts = 0;
    const char *p = text;
    for (;;) {
        // The item runs up to the next comma or the end. For "code,strings" n is 4, p then moves 5
        // bytes on, and the second item has n 7 and ends the list. An empty item, as in "code,",
        // has n 0, matches no name and is refused.
        size_t n = std::strcspn(p, ",");
        unsigned char found = 0;
        for (const auto &name : names) {
            // The lengths are compared too, since strncmp over n bytes alone would accept "comm"
            // for comments.
            if (std::strlen(name.name) == n && std::strncmp(name.name, p, n) == 0)
                found = name.context;
        }
        if (found == 0)
            usage_error("invalid argument '", text, "' for --in: a list of code, comments and strings");
        contexts |= found;
        if (p[n] == '\0')
            return contexts;
        p += n + 1;
    }
}

// Sets only merge_check and contexts itself; the other fields of Options must come in with their
// starting values, such as RUN_REPLACE and null lists, since the helpers read them to see what has
// been given. take is called for its options in the order of the command line, then once with
// SELECTION_READ.
void parse_options(int argc, char **argv, Options *o, SelectionOption take)
{
    // getopt_long names the program in its own messages by argv[0].
    argv[0] = const_cast<char *>(program_name);
    // Both start switched on, and options narrow them: --in replaces the whole set of contexts, so
    // of several --in the last one counts.
    o->merge_check = true;
    o->contexts = CONTEXT_ALL;
    int c;
    // Set by getopt_long for a long option only: -h and --help differ.
    int long_index = -1;
    while ((c = getopt_long(argc, argv, short_options(), long_options(), &long_index)) != -1) {
        switch (c) {
        case 'e': add_pair_line(o, optarg, argc); break;
        case OPT_KEEP: add_argument(&o->keeps, &o->keep_count, optarg, argc); break;
        case 'r': o->reverse = 1; break;
        case 'n': set_mode(o, RUN_DRY, "--dry-run"); break;
        case OPT_DIFF: set_mode(o, RUN_DIFF, "--diff"); break;
        case OPT_CHECK: set_mode(o, RUN_CHECK, "--check"); break;
        case OPT_COLOR:
            if (!parse_colour_when(optarg, &o->colour))
                usage_error("invalid argument '", optarg, "' for --color: auto, always or never");
            break;
        case 'i': o->interactive = true; break;
        case 'j': o->jobs = parse_jobs(optarg); break;
        case OPT_FILES_FROM: o->files_from = optarg; break;
        case '0': o->null_separated = true; break;
        // These may be repeated, and are passed on at once, so that the callback sees them in the
        // order they were written.
        case 'g':
        case 't':
        case 'T':
        case OPT_TYPE_ADD:
        case OPT_TYPE_CLEAR: take(c, optarg); break;
        case OPT_TYPE_LIST: o->type_list = true; break;
        case OPT_JSON: o->json = true; break;
        case OPT_HIDDEN: o->hidden = true; break;
        case OPT_NO_IGNORE: o->no_ignore = true; break;
        case OPT_RECURSE_SUBMODULES: o->recurse_submodules = true; break;
        case OPT_FILES: set_mode(o, RUN_LIST, "--files"); break;
        case OPT_UNUSED: o->unused = true; break;
        case OPT_LEFTOVERS: o->leftovers = true; break;
        case OPT_BINARY: o->binary = true; break;
        case OPT_SYNC: o->sync = true; break;
        case OPT_KEEP_GOING: o->keep_going = true; break;
        case OPT_ASCII_WORDS: o->ascii_words = true; break;
        case OPT_RENAME_IN_NUMBERS: o->rename_in_numbers = true; break;
        case 'c': o->case_variants = true; break;
        // Sets case_variants as well, so later code can test that flag alone to know whether other
        // spellings are wanted.
        case OPT_COMPOUNDS:
            o->compounds = true;
            o->case_variants = true;
            break;
        case OPT_SHOW_PAIRS: set_mode(o, RUN_SHOW_PAIRS, "--show-pairs"); break;
        case OPT_ALLOW_MERGE: o->allow_merge = true; break;
        case OPT_PATHS:
            if (optarg != nullptr && std::strcmp(optarg, "links") != 0)
                usage_error("invalid argument '", optarg, "' for --paths: only --paths=links");
            o->rename_paths = true;
            // Once links was asked for it stays on: a plain --paths after --paths=links does not
            // take it back.
            o->rewrite_links = o->rewrite_links || optarg != nullptr;
            break;
        case OPT_UNDO: o->undo_last = true; break;
        case OPT_FORGET: o->forget_last = true; break;
        case OPT_FINISH_COMMIT: set_settle(o, SETTLE_FINISH); break;
        case OPT_UNDO_COMMIT: set_settle(o, SETTLE_UNDO); break;
        case OPT_NO_MERGE_CHECK: o->merge_check = false; break;
        case OPT_IN: o->contexts = parse_contexts(optarg); break;
        case OPT_STRICT_CONTEXTS: o->strict_contexts = true; break;
        case OPT_SHOW_CONTEXTS: take(c, optarg); break;
        case 'q': o->quiet = true; break;
        case 'v': o->verbose = true; break;
        // Exits at once, so options after it are not looked at, while a mistake before it is
        // reported first.
        case 'h': print_and_exit(long_index < 0 ? write_short_help : write_help);
        case OPT_VERSION: print_and_exit(write_version);
        default: try_help(); // getopt_long has named the mistake
        }
        // Reset after each option, since getopt_long leaves it alone for a short one: otherwise
        // "--quiet -h" would find the index of --quiet and write the long help.
        long_index = -1;
    }
    // The list of types is text, which would break --json's promise of
    // nothing but JSON lines; it is written when the selection is read.
    if (o->json && o->type_list)
        usage_error("--json and --type-list exclude each other");
    // Comes after the loop, when every selection option has been passed on, and before any operand
    // is examined.
    take(SELECTION_READ, nullptr);
    take_operands(o, argc, argv);
    // Waits until the loop is over because the options may come in any order: -0 may stand before
    // the --files that allows it.
    if (o->null_separated && o->files_from == nullptr && o->mode != RUN_LIST)
        usage_error("-0 (--null) needs --files-from or --files");
    refuse_one_input_read_twice(o);
    if (o->json && o->mode == RUN_DIFF)
        usage_error("--json and --diff exclude each other");
    if (o->interactive)
        check_interactive(o);
    // When both -i and --keep-going were given, the message names -i.
    if (o->rename_paths && (o->interactive || o->keep_going))
        usage_error("--paths and ", o->interactive ? "-i (--interactive)" : "--keep-going", " exclude each other");
}
