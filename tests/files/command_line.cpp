// The command line and the outputs: usage errors, --help and --version,
// messages under the progress line, and outputs that cannot be written.
#include "env.h"
#include "row_name.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

namespace {

// One row of the usage table. args is what follows the program's name on the command line. message
// leaves out the "tokswap-files: " prefix and the hint line, which the test adds, so a row holds
// only what is particular to its error.
struct UsageCase {
    const char *name;
    std::vector<std::string> args;
    const char *message; // the first line of standard error
};

// The test creates neither "pairs" nor "t", so each row expects the command line to be refused
// before any complaint about a file that is not there. The job counts 0 and 4097 lie just outside
// the accepted range of 1 to 4096. /dev/stdin and /proc/self/fd/0 are other spellings of '-', and
// a row with either expects the same clash with --files-from=-. The row with a line feed in -e
// expects it back unescaped, so its message spans two lines.
const UsageCase usage_cases[] = {
    {"no operand", {}, "missing PAIRS operand (or -e 'OLD NEW')"},
    {"a line feed in -e", {"-e", "a b\nc d"}, "-e 'a b\nc d': a pair is one line, without a line feed"},
    {"the pairs and the paths both from standard input", {"--files-from=-", "-"},
     "'-' (the pairs) and --files-from=- both read standard input"},
    {"dry run and check", {"-n", "--check", "pairs", "t"}, "--dry-run and --check exclude each other"},
    {"diff and dry run", {"--diff", "--dry-run", "pairs", "t"}, "--diff and --dry-run exclude each other"},
    {"files-from and a path", {"--files-from=-", "pairs", "t"},
     "extra operand 't': --files-from excludes PATH operands"},
    {"null without files-from", {"-0", "pairs", "t"}, "-0 (--null) needs --files-from or --files"},
    {"files and diff", {"--files", "--diff", "pairs"}, "--files and --diff exclude each other"},
    {"json and diff", {"--diff", "--json", "pairs"}, "--json and --diff exclude each other"},
    {"json and the list of types", {"--type-list", "--json"}, "--json and --type-list exclude each other"},
    {"unknown type", {"-t", "c", "--type=cobol", "pairs"}, "unknown file type 'cobol' (--type-list lists them)"},
    {"unknown type left out", {"-T", "Go"}, "unknown file type 'Go' (--type-list lists them)"},
    {"a cleared type", {"--type-clear", "c", "-t", "c", "pairs"}, "unknown file type 'c' (--type-list lists them)"},
    {"clearing an unknown type", {"--type-clear=cobol", "pairs"}, "unknown file type 'cobol' (--type-list lists them)"},
    {"a type added without a colon", {"--type-add", "web", "pairs"},
     "invalid --type-add 'web': NAME:GLOB, a NAME of letters, digits, _, -, + and ., a GLOB of file names"
     " without '/'"},
    {"a type's name with a blank", {"--type-add", "my type:*.x", "pairs"},
     "invalid --type-add 'my type:*.x': NAME:GLOB, a NAME of letters, digits, _, -, + and ., a GLOB of file names"
     " without '/'"},
    {"a type added without a name", {"--type-add=:*.x", "pairs"},
     "invalid --type-add ':*.x': NAME:GLOB, a NAME of letters, digits, _, -, + and ., a GLOB of file names"
     " without '/'"},
    {"a type's glob with a slash", {"--type-add", "gen:src/*.c", "pairs"},
     "invalid --type-add 'gen:src/*.c': NAME:GLOB, a NAME of letters, digits, _, -, + and ., a GLOB of file names"
     " without '/'"},
    {"a type's glob that does not compile", {"--type-add", "x:*.[ch", "pairs"},
     "invalid glob in --type-add 'x:*.[ch': a '[' is not closed by ']'"},
    {"unclosed set", {"-g", "*.[ch", "pairs"}, "invalid glob '*.[ch': a '[' is not closed by ']'"},
    {"empty glob", {"--glob=!", "pairs"}, "invalid glob '!': it matches nothing (it is empty)"},
    {"no jobs", {"-j", "0", "pairs", "t"}, "invalid number of jobs: '0' (1 to 4096)"},
    {"jobs not a number", {"--jobs=2x", "pairs", "t"}, "invalid number of jobs: '2x' (1 to 4096)"},
    {"too many jobs", {"-j", "4097", "pairs", "t"}, "invalid number of jobs: '4097' (1 to 4096)"},
    {"the pairs and the list both from standard input", {"--files-from=-", "/dev/stdin"},
     "'/dev/stdin' and --files-from=- both read standard input"},
    {"the pairs through /proc, the list from standard input", {"--files-from=-", "/proc/self/fd/0"},
     "'/proc/self/fd/0' and --files-from=- both read standard input"},
    {"the pairs and the list one file", {"--files-from=/dev/null", "/dev/null"},
     "'/dev/null' and --files-from read the same file"},
    {"interactive without a terminal", {"-i", "pairs", "t"},
     "-i (--interactive) needs standard input and standard error on a terminal"},
    {"interactive and diff", {"--diff", "-i", "pairs", "t"}, "-i (--interactive) and --diff exclude each other"},
    {"interactive and the list from standard input", {"-i", "--files-from=-", "pairs"},
     "-i (--interactive) reads its keys from standard input: not with --files-from=-"},
    {"unknown long option", {"--bogus", "pairs", "t"}, "unrecognized option '--bogus'"},
    {"unknown short option", {"-x", "pairs", "t"}, "invalid option -- 'x'"},
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of UsageCase. Without it a failing test would show the row as raw bytes instead of its name.
void PrintTo(const UsageCase &c, std::ostream *os)
{
    *os << c.name;
}

class Usage : public testing::TestWithParam<UsageCase> {};

// Compares the whole of standard error, not a part of it, so a second message or a missing hint
// fails the row. Standard output has to stay empty, since a script may be reading it.
TEST_P(Usage, OneLineAndAHint)
{
    ChildResult r = run_files(".", GetParam().args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("tokswap-files: ") + GetParam().message
                         + "\nTry 'tokswap-files --help' for more information.\n");
}

// row_name makes the test's name from the row. GoogleTest needs these names to be unique within
// the suite, so two rows must not share a name.
INSTANTIATE_TEST_SUITE_P(TokswapFiles, Usage, testing::ValuesIn(usage_cases), row_name<UsageCase>);

TEST(TokswapFilesCommand, HelpVersionAndAMissingPairsFile)
{
    ChildResult help = run_files(".", {"--help"});
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 can match only at the start of the string, so this asks whether the
    // text begins with the usage line. The same idiom is used in the tests below.
    EXPECT_EQ(help.out.rfind("Usage: tokswap-files [OPTION]... PAIRS [PATH]...\n", 0), 0u);
    EXPECT_EQ(help.err, "");
    std::istringstream lines(help.out);
    // Counts bytes, without the line feed that getline removes: a line of exactly 80 passes.
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 80u) << line;
    // The line feed and the six blanks in front, and the two blanks behind, require the option to
    // open a line of its own with its description beside it. A mention of the option inside other
    // text does not count.
    for (const char *option : {"\n      --ascii-words  ", "\n      --rename-in-numbers  "})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    // -h: the usage line and the same option lines, without the rest.
    ChildResult brief = run_files(".", {"-h"});
    EXPECT_EQ(brief.status, 0);
    EXPECT_EQ(brief.err, "");
    std::string option_lines;
    std::istringstream help_lines(help.out);
    for (std::string line; std::getline(help_lines, line);) {
        // An option's line starts with two blanks and its short form, or with six blanks and its
        // long form when it has no short one. Other lines of the help, such as deeper indented
        // continuations, are dropped.
        if (line.rfind("  -", 0) == 0 || line.rfind("      --", 0) == 0)
            option_lines += line + "\n";
    }
    // Shows that the filter above did collect option lines. If it matched nothing, the comparison
    // below would expect a -h without any options.
    EXPECT_NE(option_lines.find("  -h, --help  "), std::string::npos);
    EXPECT_EQ(brief.out, "Usage: tokswap-files [OPTION]... PAIRS [PATH]...\n" + option_lines
                             + "--help explains more; man tokswap-files says everything.\n");
    ChildResult version = run_files(".", {"--version"});
    EXPECT_EQ(version.status, 0);
    // Both macros have to expand to string literals, because they are joined with their neighbours
    // at compile time.
    EXPECT_EQ(version.out, "tokswap-files " TOKSWAP_VERSION "\nIdentifiers of Unicode " TOKSWAP_UNICODE_VERSION "\n");
    ScratchDir scratch;
    // Runs in a new scratch directory, so that "nope" cannot exist. The status is 2 as for a usage
    // error, but the message comes without the hint about --help.
    ChildResult missing = run_files(scratch.path(), {"nope", "."});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "tokswap-files: nope: No such file or directory\n");
}

// --type-list shows the table as every option left it, wherever on the
// command line --type-list stands, and needs no PAIRS.
TEST(TokswapFilesCommand, TypeListAfterTheOptions)
{
    // Returns the line of one type without its line feed, or "" if the list has none. The line
    // feed in the search keeps "c" from matching the end of a longer name. The first line of the
    // list has no line feed before it, so it is tried separately at position 0; for the other
    // lines at++ steps over the line feed that was found.
    auto line_of = [](const std::string &list, const std::string &type) {
        size_t at = list.rfind("\n" + type + ": ");
        if (at == std::string::npos && list.rfind(type + ": ", 0) == 0)
            at = 0;
        else if (at == std::string::npos)
            return std::string();
        else
            at++;
        return list.substr(at, list.find('\n', at) - at);
    };
    ChildResult plain = run_files(".", {"--type-list"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(line_of(plain.out, "tcl"), "tcl: *.tcl, *.tk, *.itcl, *.test");
    EXPECT_EQ(line_of(plain.out, "c"), "c: *.c, *.h");
    ChildResult changed = run_files(".", {"--type-list", "--type-add", "c:*.inc", "--type-clear", "tcl",
                                          "--type-add=web:*.vue", "--type-add", "web:index.*"});
    EXPECT_EQ(changed.status, 0);
    EXPECT_EQ(changed.err, "");
    EXPECT_EQ(line_of(changed.out, "c"), "c: *.c, *.h, *.inc");
    EXPECT_EQ(line_of(changed.out, "tcl"), "");
    // A type the user makes has no lexical rules (--in renames its files everywhere).
    EXPECT_EQ(line_of(changed.out, "web"), "web: *.vue, index.*  (no lexical rules)");
    // The rest of the table as it was.
    EXPECT_EQ(changed.out.size(), plain.out.size() - line_of(plain.out, "tcl").size() - 1
                                      + std::string(", *.inc").size() + line_of(changed.out, "web").size() + 1);
}

// The progress line is drawn on standard error once the run has lasted a
// second; messages from the workers come while it is there.  The one
// worker is held on its -v lines to standard output until the progress
// line shows, then goes on to the binary files, each a message.
TEST(TokswapFilesTerminal, EveryMessageOnALineOfItsOwnUnderTheProgressLine)
{
    ScratchDir scratch;
    fs::path dir = scratch.path();
    write_file(dir / "pairs", NAMES);
    // The expected messages below repeat these counts as text, 1000 and 20, so both places have to
    // change together. The summary's count of scanned files is 1000, without the binary ones.
    const int changed = 1000, binary = 20;
    for (int i = 0; i < changed; i++)
        write_file(dir / "t" / "a" / (std::to_string(i) + ".c"), CODE);
    // The length 6 is given so that the NUL byte becomes part of the content. Built from the
    // pointer alone, the string would end at "count" and the file would not be binary.
    for (int i = 0; i < binary; i++)
        write_file(dir / "t" / "b" / std::to_string(i), std::string("count\0", 6));
    ChildSpec request;
    request.argv = {TOKSWAP_FILES_BINARY, "-v", "-j", "1", "pairs", "t"};
    request.dir = dir.string();
    request.stderr_terminal = true;
    // Looks for the unit " MB/s" in what has come on standard error so far, as the sign that the
    // progress line has been drawn.
    request.hold_stdout_until = [](const std::string &err) {
        return err.find(" MB/s") != std::string::npos;
    };
    ChildResult r = run_child(request);
    EXPECT_EQ(r.status, 0) << r.err;
    // Stops the test here, since without a progress line the checks below would say nothing about
    // messages that share the terminal with it.
    ASSERT_NE(r.err.find(" MB/s"), std::string::npos) << "no progress line was drawn";
    std::vector<std::string> lines = terminal_lines(r.err);
    // The lines are checked from the last one upwards and removed one by one. Each back() needs a
    // line to be there, hence the fatal assertion before it.
    ASSERT_FALSE(lines.empty());
    // The old name that each binary file holds, left in it.
    EXPECT_EQ(lines.back(), "tokswap-files: 20 occurrences of old names left: 20 in binary files");
    lines.pop_back();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("tokswap-files: 1000 files scanned, 1000 changed", 0), 0u) << lines.back();
    lines.pop_back();
    // -v's last note, before the summary: how long the commit took.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("tokswap-files: the commit replaced 1000 files in ", 0), 0u) << lines.back();
    lines.pop_back();
    int skips = 0;
    for (const std::string &line : lines) {
        std::string path = line.substr(0, line.find(": skipped: "));
        // "tokswap-files: " is 15 characters long, so the search for a blank starts at the path. A
        // blank there would mean that other text, such as remains of the progress line, is mixed
        // into the message. On a line without ": skipped: " path is the whole line, the rest is
        // empty, and the comparison fails.
        EXPECT_TRUE(line.rfind("tokswap-files: t/b/", 0) == 0 && path.find(' ', 15) == std::string::npos
                    && line.substr(path.size()) == ": skipped: binary (holds a NUL byte)")
            << line;
        skips++;
    }
    EXPECT_EQ(skips, binary);
}

// --- Outputs that fail ------------------------------------------------------------

// Every output is checked: a list, -v's lines or the summary that cannot be
// written give status 2 and a message where one can be written.  Before
// the commit, that leaves every file as it was.
enum Sink { FULL_STDOUT, FULL_STDERR, CLOSED_PIPE };

// One way for an output to fail. renamed tells whether t/a.c holds the new names afterwards, which
// depends on whether the failing output is written before or after the commit.
struct OutputCase {
    const char *name;
    std::vector<std::string> options;
    Sink sink;
    bool renamed;
    const char *err_has;     // "" when standard error itself is full
};

// The closed pipe row expects a message and status 2, so the program has to live through the
// failed write: a death by SIGPIPE would give neither.
const OutputCase output_cases[] = {
    {"-v's lines to a full disk: nothing changed", {"-v"}, FULL_STDOUT, false,
     "tokswap-files: standard output: No space left on device\n"},
    {"-n's list to a full disk", {"-n"}, FULL_STDOUT, false,
     "tokswap-files: standard output: No space left on device\n"},
    {"--unused's list, after the commit", {"--unused"}, FULL_STDOUT, true,
     "tokswap-files: standard output: No space left on device\n"},
    {"the summary to a full disk, after the commit", {}, FULL_STDERR, true, ""},
    {"-v's lines to a closed pipe: nothing changed", {"-v"}, CLOSED_PIPE, false,
     "tokswap-files: standard output: Broken pipe\n"},
};

void PrintTo(const OutputCase &c, std::ostream *os)
{
    *os << c.name;
}

class Output : public testing::TestWithParam<OutputCase> {};

TEST_P(Output, FailsWithStatus2)
{
    const OutputCase &c = GetParam();
    ScratchDir scratch;
    fs::path dir = scratch.path();
    write_file(dir / "pairs", NAMES + "absent other\n"); // for --unused to list
    write_file(dir / "t/a.c", CODE);
    Stat before = stat_of(dir / "t/a.c");
    ChildSpec request;
    request.argv = {TOKSWAP_FILES_BINARY};
    // With sh -c the first argument after the script becomes $0 and the later ones "$@", so the
    // options and operands appended below reach the program unchanged. exec puts the program in
    // the shell's place, and the status is then its own.
    if (c.sink == FULL_STDERR)
        request.argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2> /dev/full", TOKSWAP_FILES_BINARY};
    request.argv.insert(request.argv.end(), c.options.begin(), c.options.end());
    request.argv.insert(request.argv.end(), {"pairs", "t"});
    request.dir = dir.string();
    int pipe_ends[2] = {-1, -1};
    // Opening /dev/full succeeds, but each write to it fails with "No space left on device".
    if (c.sink == FULL_STDOUT)
        request.stdout_fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (c.sink == CLOSED_PIPE) {
        ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
        // The read end has to be closed before the child runs. While any reader is open, a write
        // goes into the pipe's buffer instead of failing with "Broken pipe".
        close(pipe_ends[0]);
        request.stdout_fd = pipe_ends[1];
    }
    ChildResult r = run_child(request);
    // This also closes the write end of the pipe, which is the same descriptor as pipe_ends[1].
    if (request.stdout_fd >= 0)
        close(request.stdout_fd);
    EXPECT_EQ(r.status, 2) << r.err;
    // For the row with the empty err_has this holds for any output, because find("") matches at
    // position 0.
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    if (c.renamed) {
        // The expected text is computed from the same pairs file, so it follows NAMES and CODE if
        // they change.
        EXPECT_EQ(read_file(dir / "t/a.c"), tokswap(dir / "pairs", CODE, false));
    } else {
        expect_old_file(dir / "t/a.c", before);
    }
    // The order of the conditions matters: the row with no options has renamed set, so options[0]
    // is not read there. The -n row is left out, as a dry run has no commit to call off.
    if (!c.renamed && c.options[0] == "-v") {
        EXPECT_NE(r.err.find("tokswap-files: nothing was changed\n"), std::string::npos) << r.err;
    }
    // Checked for each row, whether the run failed before the commit or after it.
    expect_no_temporary_files(dir);
}

INSTANTIATE_TEST_SUITE_P(TokswapFiles, Output, testing::ValuesIn(output_cases), row_name<OutputCase>);

} // namespace
