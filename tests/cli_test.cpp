// tokswap end to end: the built binary, run from one table of cases, each in
// a temporary directory of its own, with its standard input on a pipe, a
// file, a directory, a pseudo-terminal or closed, and its standard output on
// a pipe, /dev/full, the input file itself or closed.
#include "child_run.h"
#include "messages.h"
#include "row_name.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Only Text uses the row's input string; the other three replace standard input altogether, and
// such rows run without an input file.
enum class In { Text, Directory, Terminal, Closed };
// The last three write into the input file: appending to it, from its first
// byte on, or after emptying it as the shell's "> input" does.
enum class Out { Capture, Full, Closed, AppendToInput, OverInput, TruncateInput };

// One row of the table. The members with defaults come last, so an ordinary row can stop at
// status; a row that needs another pairs_name has to spell out in and output as well.
struct Case {
    const char *name;
    std::vector<std::string> args;
    // The pointer is not owned: rows that pass c_str() rely on strings that live as long as the
    // table. An empty string makes an empty pairs file, which differs from nullptr.
    const char *pairs; // contents of the pairs file; nullptr: no such file
    std::string input;
    std::string out; // standard output; the input file's contents after the run when written into
    std::string err;
    int status;
    In in = In::Text;
    Out output = Out::Capture;
    const char *pairs_name = "idpairs";
};

// How one run of a case differs from the row as written.
struct Variant {
    // These flags are set by variants_of and acted on by run; Run also needs drop_input_line_feed
    // to shorten the expected output.
    bool stdin_from_file;
    bool drop_input_line_feed;
    bool drop_pairs_line_feed;
};

// For these outputs the result is read back from the input file, and standard input must come from
// that file too, so there is no run with a pipe.
bool writes_into_input(Out output)
{
    return output == Out::AppendToInput || output == Out::OverInput
           || output == Out::TruncateInput;
}

// Builds inputs larger than a single buffer: "a b c\n" repeated 50000 times is 6 * 50000 = 300000
// bytes.
std::string repeat(const std::string &text, int times)
{
    std::string s;
    for (int i = 0; i < times; i++)
        s += text;
    return s;
}

std::string every_byte()
{
    std::string s;
    // The counter is an int because a char could never reach 256, and the loop would not end.
    for (int c = 0; c < 256; c++)
        s += static_cast<char>(c);
    return s;
}

std::string replaced(std::string s, const std::string &from, const std::string &to)
{
    // Replaces the first occurrence only, and from must occur in s: otherwise find gives npos and
    // replace throws. In every_byte() the underscore occurs exactly once.
    s.replace(s.find(from), from.size(), to);
    return s;
}

bool ends_with_line_feed(const std::string &s)
{
    // back() on an empty string is undefined, so emptiness is tested first. Callers rely on a true
    // result to make pop_back() valid.
    return !s.empty() && s.back() == '\n';
}

void write_file(const std::string &path, const std::string &data)
{
    std::ofstream file(path, std::ios::binary);
    file << data;
    // A fatal assertion returns from this function alone, which is why it returns void; the caller
    // carries on with the test already marked as failed.
    ASSERT_TRUE(file.good()) << path;
}

std::string read_file(const std::string &path)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Returns a descriptor that the caller must close, or -1, which leaves standard output to
// run_child (Capture and Closed). There is no O_CREAT, so the input file must have been written
// before; O_TRUNC empties it before the child starts.
int open_output(const Case &c, const std::string &input_path)
{
    switch (c.output) {
    case Out::Full:
        return open("/dev/full", O_WRONLY | O_CLOEXEC);
    case Out::AppendToInput:
        return open(input_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    case Out::OverInput:
        return open(input_path.c_str(), O_WRONLY | O_CLOEXEC);
    case Out::TruncateInput:
        return open(input_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    default:
        return -1;
    }
}

ChildResult run(const Case &c, const Variant &v)
{
    // Works on copies, since the row is shared by all its variants. pop_back() needs a non-empty
    // string, and variants_of sets the drop flags only for texts that end in a line feed.
    std::string input = c.input;
    if (v.drop_input_line_feed)
        input.pop_back();
    ScratchDir scratch; // removed with all it holds on every way out
    const std::string input_path = scratch.path() + "/input";
    if (c.pairs != nullptr) {
        std::string pairs = c.pairs;
        if (v.drop_pairs_line_feed)
            pairs.pop_back();
        write_file(scratch.path() + "/" + c.pairs_name, pairs);
    }
    // Must come before open_output, which opens this same file for the rows that write into their
    // input.
    if (v.stdin_from_file)
        write_file(input_path, input);

    ChildSpec request;
    request.argv = {TOKSWAP_BINARY};
    request.argv.insert(request.argv.end(), c.args.begin(), c.args.end());
    // The wrapper's words go in front of the complete command, so the row's arguments still follow
    // the binary.
    request.argv = wrapped(request.argv);
    // The child starts in the scratch directory, so "idpairs" and the relative names in args are
    // found there and cases cannot disturb one another.
    request.dir = scratch.path();
    switch (c.in) {
    case In::Text:
        if (v.stdin_from_file) {
            request.stdin_from = Stdin::Path;
            request.stdin_path = input_path;
        } else {
            request.input = input_of(input);
        }
        break;
    case In::Directory:
        request.stdin_from = Stdin::Path;
        // The name is resolved after the change of directory, so it is the scratch directory
        // itself. Opening it for reading works; it is the child's first read that fails, with "Is
        // a directory".
        request.stdin_path = ".";
        break;
    case In::Terminal:
        request.stdin_from = Stdin::Terminal;
        break;
    case In::Closed:
        request.stdin_from = Stdin::Closed;
        break;
    }
    request.close_stdout = c.output == Out::Closed;
    request.stdout_fd = open_output(c, input_path);
    ChildResult result = run_child(request);
    // run_child leaves a descriptor it was given open, so it is closed here.
    if (request.stdout_fd >= 0)
        close(request.stdout_fd);
    // run_child has already waited for the child, so the file holds its final contents. Nothing
    // was captured in these rows, and out is free to carry them.
    if (writes_into_input(c.output))
        result.out = read_file(input_path);
    return result;
}

// The runs of a case: standard input from a pipe and from a file (only from
// the file when the output goes into it); without the final line feed of
// the input, which is copied as the output's last byte; without the final
// line feed of the pairs file, which only adds a pair of empty names that
// are never looked up.
std::vector<Variant> variants_of(const Case &c)
{
    std::vector<Variant> variants;
    bool text = c.in == In::Text;
    // The line feed may be dropped only when the expected output ends in one as well, because Run
    // then shortens both. Failing rows are left out, as are rows whose output is not captured.
    bool input_lf = text && c.output == Out::Capture && c.status == 0
                    && ends_with_line_feed(c.input) && ends_with_line_feed(c.out);
    bool pairs_lf = c.pairs != nullptr && ends_with_line_feed(c.pairs);
    // "swap" passes every test and gets 2 * 2 * 2 = 8 runs. "keyboard" has no text input and gets
    // 2, both without a file, with and without the pairs file's line feed. "output over the input"
    // also gets 2, both from the file.
    for (bool file : {false, true}) {
        if ((file && !text) || (!file && writes_into_input(c.output)))
            continue;
        for (bool drop_input : {false, true}) {
            if (drop_input && !input_lf)
                continue;
            for (bool drop_pairs : {false, true}) {
                if (!drop_pairs || pairs_lf)
                    variants.push_back({file, drop_input, drop_pairs});
            }
        }
    }
    return variants;
}

// What the program writes to standard error for a message of each kind.
std::string usage_after(const char *message, const std::string &detail = "")
{
    // The detail follows the message directly, with nothing between them, and the usage text comes
    // last.
    return message + detail + USAGE_TEXT;
}

std::string read_failed(const char *reason)
{
    return MSG_READ_FAILED + std::string(reason) + "\n";
}

std::string write_failed(const char *reason)
{
    return MSG_WRITE_FAILED + std::string(reason) + "\n";
}

// These strings must stay above the table: objects of one file are initialized from top to bottom,
// and the rows copy them or keep pointers into them. The same holds among themselves, as
// LONG_NAMES is built from A41, L100 and L100K.
const std::string USAGE = USAGE_TEXT;
const std::string KEYBOARD = usage_after(MSG_KEYBOARD);
const std::string UNKNOWN_OPTION = usage_after(MSG_UNKNOWN_OPTION);
const std::string TOO_MANY = usage_after(MSG_TOO_MANY_ARGUMENTS);
const std::string SAME_FILE = write_failed(REASON_SAME_FILE);
const std::string A40 = std::string(40, 'a');
const std::string A41 = std::string(41, 'a');
const std::string A45 = std::string(45, 'a');
const std::string B45 = std::string(45, 'b');
// 3 + 96 + 1 = 100 characters, with an underscore and a digit inside the identifier.
const std::string L100 = "id_" + std::string(96, 'x') + "9";
const std::string L100K = std::string(100000, 'k');
const std::string Q5000 = std::string(5000, 'q');
const std::string X40 = std::string(40, 'x');
// The row that uses this also feeds 40 and 5 letters as separate words; they add up to the 45 of
// this name but must not match it.
const std::string LONG_FIRST = A45 + " x y\n";
const std::string LONG_DIGITS = A40 + "123q r\n";
const std::string LONG_SECOND = "a " + B45 + "\n";
const std::string LONG_NAMES = A41 + " s41\n" + L100 + " s100\n" + L100K + " s100k\n";
// Pairs for words that merely begin or end like a stored name: 41 letters begin with the stored
// 40, and A40 followed by "1a" ends in the stored "a". Both must pass unchanged.
const std::string PREFIX_AND_TAIL = "a b\n" + A40 + " c\n";
const std::string PREFIX_AND_TAIL_REVERSED = "b a\nc " + A40 + "\n";
const std::string FIRST_5000 = Q5000 + " short\n";
const std::string SECOND_5000 = "short " + Q5000 + "\n";
// The input for these pairs is 41 times 'x'. Cutting it after 40 characters would find both names
// and give "yz"; taken whole, it matches neither and passes.
const std::string LONG_WORD_PAIRS = X40 + " y\nx z\n";
// The prefix has 13 characters, so 13 + 287 = 300, and 13 + 4987 = 5000 below.
const std::string MISSING_300 = "/nonexistent-" + std::string(287, 'p');
const std::string MISSING_5000 = "/nonexistent-" + std::string(4987, 'q');
const char ALL_BYTES_PAIRS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ upper\n_ under\n"
                               "abcdefghijklmnopqrstuvwxyz lower\nalpha beta\n";

// Every byte value, then "alpha" between two copies of each separator byte.
std::string all_bytes_input()
{
    std::string text = every_byte();
    // In the C locale 26 + 26 + 10 + 1 = 63 bytes can be part of an identifier, which leaves 193
    // separators, each placed on both sides of "alpha".
    for (int b = 0; b < 256; b++) {
        if (!std::isalnum(b) && b != '_')
            text += static_cast<char>(b) + std::string("alpha") + static_cast<char>(b);
    }
    return text;
}

// all_bytes_input() renamed by ALL_BYTES_PAIRS: the letters A..Z, the
// underscore and a..z each make one identifier, digits pass.
std::string all_bytes_output()
{
    std::string text;
    for (int b = 0; b < 256; b++) {
        // The first letter of each run stands for the whole run: its replacement is written here,
        // and the remaining letters are skipped because the last branch takes only bytes that are
        // not letters.
        if (b == 'A')
            text += "upper";
        else if (b == '_')
            text += "under";
        else if (b == 'a')
            text += "lower";
        else if (!std::isalpha(b))
            text += static_cast<char>(b);
    }
    // Visits the separators in the same order and by the same test as all_bytes_input(); the two
    // loops must change together.
    for (int b = 0; b < 256; b++) {
        if (!std::isalnum(b) && b != '_')
            text += static_cast<char>(b) + std::string("beta") + static_cast<char>(b);
    }
    return text;
}

// Each row must hold for every variant it gets. Replacement happens once per word: with pairs a-b
// and b-c, "a b c" becomes "b c c", not "c c c". Names pair up across line ends, so "a\nb c d"
// pairs a with b. A lone last word is paired with the empty name, so "a z b" becomes "b  b", with
// both spaces kept.
const Case cases[] = {
    // Failures: nothing on standard output, a message, status 1.
    {"keyboard", {}, "a b\n", "", "", KEYBOARD, 1, In::Terminal},
    {"keyboard before help", {"-h"}, "a b\n", "", "", KEYBOARD, 1, In::Terminal},
    {"keyboard before bad arguments", {"-x", "p", "q"}, nullptr, "", "", KEYBOARD, 1,
     In::Terminal},
    {"help", {"-h"}, "a b\n", "a\n", "", USAGE, 1},
    {"help upper case", {"-H"}, "a b\n", "a\n", "", USAGE, 1},
    {"help long", {"-help"}, "a b\n", "a\n", "", USAGE, 1},
    {"help after reverse and name", {"-r", "missing", "-h"}, nullptr, "a\n", "", USAGE, 1},
    {"help before two names", {"-h", "p", "q"}, nullptr, "a\n", "", USAGE, 1},
    {"unknown option", {"-x"}, "a b\n", "a\n", "", UNKNOWN_OPTION, 1},
    {"lone dash", {"-"}, "a b\n", "a\n", "", UNKNOWN_OPTION, 1},
    {"unknown option before help", {"-x", "-h"}, "a b\n", "a\n", "", UNKNOWN_OPTION, 1},
    {"too many arguments", {"p", "p"}, "a b\n", "a\n", "", TOO_MANY, 1, In::Text, Out::Capture,
     "p"},
    {"too many arguments before help", {"a", "b", "-h"}, "a b\n", "a\n", "", TOO_MANY, 1},
    {"cannot open", {"missing"}, "a b\n", "a\n", "", usage_after(MSG_CANT_OPEN, "missing"), 1},
    {"default pairs file missing", {}, nullptr, "a\n", "", usage_after(MSG_CANT_OPEN, "idpairs"),
     1},
    {"empty argument is a file name", {""}, "a b\n", "a\n", "", usage_after(MSG_CANT_OPEN), 1},
    {"slash starts a file name", {"/nonexistent-tokswap/p"}, "a b\n", "a\n", "",
     usage_after(MSG_CANT_OPEN, "/nonexistent-tokswap/p"), 1},
    {"missing pairs name of 300 bytes", {MISSING_300}, "a b\n", "a\n", "",
     usage_after(MSG_CANT_OPEN, MISSING_300), 1},
    {"missing pairs name of 5000 bytes", {MISSING_5000}, "a b\n", "a\n", "",
     usage_after(MSG_CANT_OPEN, MISSING_5000), 1},
    {"directory as pairs file", {"."}, "a b\n", "a\n", "", usage_after(MSG_CANT_READ, "."), 1},
    {"directory as standard input", {}, "a b\n", "", "", read_failed("Is a directory"), 1,
     In::Directory},
    // The pairs file takes descriptor 0 while it is read, and is closed
    // before the input is read: the failure names the closed input.
    {"standard input closed", {}, "a b\n", "", "", read_failed("Bad file descriptor"), 1,
     In::Closed},
    {"standard output full", {}, "a b\n", "a\n", "", write_failed("No space left on device"), 1,
     In::Text, Out::Full},
    {"standard output full after many buffers", {}, "a b\n", repeat("a b c\n", 50000), "",
     write_failed("No space left on device"), 1, In::Text, Out::Full},
    {"standard output closed", {}, "a b\n", "a\n", "", write_failed("Bad file descriptor"), 1,
     In::Text, Out::Closed},
    // The input file is left as it was.
    {"output appended to the input", {}, "a b\n", "a\n", "a\n", SAME_FILE, 1, In::Text,
     Out::AppendToInput},
    {"output over the input", {}, "a b\n", "a b a\n", "a b a\n", SAME_FILE, 1, In::Text,
     Out::OverInput},

    // Translations.
    {"default pairs file", {}, "alpha beta\n", "x = alpha(1);\n", "x = beta(1);\n", "", 0},
    {"named pairs file", {"p"}, "alpha beta\n", "alpha(beta)\n", "beta(beta)\n", "", 0, In::Text,
     Out::Capture, "p"},
    {"reverse", {"-r", "p"}, "alpha beta\n", "alpha(beta)\n", "alpha(alpha)\n", "", 0, In::Text,
     Out::Capture, "p"},
    {"reverse after the name", {"p", "-r"}, "alpha beta\n", "alpha(beta)\n", "alpha(alpha)\n", "",
     0, In::Text, Out::Capture, "p"},
    {"reverse upper case", {"-R"}, "alpha beta\n", "alpha(beta)\n", "alpha(alpha)\n", "", 0},
    {"reverse with trailing letters", {"-rx"}, "alpha beta\n", "alpha(beta)\n", "alpha(alpha)\n",
     "", 0},
    {"absolute pairs path", {"/dev/null"}, "a b\n", "a b\n", "a b\n", "", 0},
    {"no input", {}, "a b\n", "", "", "", 0},
    // Nothing written, so nothing fails on the descriptor that was never open.
    {"no input with standard output closed", {}, "a b\n", "", "", "", 0, In::Text, Out::Closed},
    // The shell empties the file before tokswap starts: there is nothing to read.
    {"output emptying the input", {}, "a b\n", "a\n", "", "", 0, In::Text, Out::TruncateInput},
    {"swap", {}, "a b\nb a\n", "a b ab ba a_b b(a)\n", "b a ab ba a_b a(b)\n", "", 0},
    {"chain", {}, "a b\nb c\n", "a b c\n", "b c c\n", "", 0},
    {"chain reversed", {"-r"}, "a b\nb c\n", "a b c\n", "a a b\n", "", 0},
    {"later line wins", {}, "a b\na c\n", "a b c\n", "c b c\n", "", 0},
    {"later line wins reversed", {"-r"}, "a b\na c\n", "a b c\n", "a a a\n", "", 0},
    {"name paired with itself", {}, "a a\n", "a b\n", "a b\n", "", 0},
    {"name paired with itself reversed", {"-r"}, "a a\n", "a b\n", "a b\n", "", 0},
    {"words after the second ignored", {}, "a b c d\n", "a b c d\n", "b b c d\n", "", 0},
    {"words after the second ignored reversed", {"-r"}, "a b c d\n", "a b c d\n", "a a c d\n", "",
     0},
    {"separators at the head of a line", {}, "// a b\n\t# c d\n", "a c\n", "b d\n", "", 0},
    {"blank lines in the pairs file", {}, "\n\na b\n\n\n", "a\n", "b\n", "", 0},
    {"pairs with carriage returns", {}, "a b\r\nc d\r\n", "a\r\nc\r\n", "b\r\nd\r\n", "", 0},
    {"one-word line takes the next line's first word", {}, "a\nb c d\n", "a b c d\n",
     "b b c d\n", "", 0},
    {"one-word line reversed", {"-r"}, "a\nb c d\n", "a b c d\n", "a a c d\n", "", 0},
    {"lone last word is deleted", {}, "a b\nz\n", "a z b\n", "b  b\n", "", 0},
    {"lone last word passes reversed", {"-r"}, "a b\nz\n", "a z b\n", "a z a\n", "", 0},
    {"empty pairs file", {}, "", "a b\n", "a b\n", "", 0},
    // Identifiers of any length are looked up and replaced whole.
    {"long first name", {}, LONG_FIRST.c_str(), A40 + " aaaaa " + A45 + " x\n",
     A40 + " aaaaa x x\n", "", 0},
    {"long first name reversed", {"-r"}, LONG_FIRST.c_str(), "aaaaa x y\n",
     "aaaaa " + A45 + " y\n", "", 0},
    {"digits inside a long name", {}, LONG_DIGITS.c_str(), "q " + A40 + " " + A40 + "123q\n",
     "q " + A40 + " r\n", "", 0},
    {"digits inside a long name reversed", {"-r"}, LONG_DIGITS.c_str(), "q r " + A40 + "\n",
     "q " + A40 + "123q " + A40 + "\n", "", 0},
    {"long second name", {}, LONG_SECOND.c_str(), "a\n", B45 + "\n", "", 0},
    {"long second name reversed", {"-r"}, LONG_SECOND.c_str(), B45 + " a\n", "a a\n", "", 0},
    {"names of 41, 100 and 100000 characters", {}, LONG_NAMES.c_str(),
     "(" + A41 + ") " + L100 + "\t" + L100K + "\n", "(s41) s100\ts100k\n", "", 0},
    {"names of 41, 100 and 100000 characters reversed", {"-r"}, LONG_NAMES.c_str(),
     "s41 s100 s100k\n", A41 + " " + L100 + " " + L100K + "\n", "", 0},
    {"long identifiers pass through whole", {}, "a b\n",
     A41 + " " + L100 + " " + L100K + " a\n", A41 + " " + L100 + " " + L100K + " b\n", "", 0},
    {"head or tail of a long identifier equal to a name", {}, PREFIX_AND_TAIL.c_str(),
     A41 + " " + A40 + "1a " + A40 + "\n", A41 + " " + A40 + "1a c\n", "", 0},
    {"head or tail of a long identifier reversed", {"-r"}, PREFIX_AND_TAIL_REVERSED.c_str(),
     A41 + " " + A40 + "_a " + A40 + "\n", A41 + " " + A40 + "_a c\n", "", 0},
    {"first name of 5000 characters", {}, FIRST_5000.c_str(),
     Q5000 + " " + Q5000 + "q " + Q5000.substr(1) + "\n", "short " + Q5000 + "q "
     + Q5000.substr(1) + "\n", "", 0},
    {"first name of 5000 characters reversed", {"-r"}, FIRST_5000.c_str(), "short\n",
     Q5000 + "\n", "", 0},
    {"second name of 5000 characters", {}, SECOND_5000.c_str(), "short\n", Q5000 + "\n", "", 0},
    {"second name of 5000 characters reversed", {"-r"}, SECOND_5000.c_str(),
     Q5000 + " " + Q5000 + "q\n", "short " + Q5000 + "q\n", "", 0},
    {"every byte passes", {}, "_ underscore\n", every_byte(),
     replaced(every_byte(), "_", "underscore"), "", 0},
    {"every byte around renamed words", {}, ALL_BYTES_PAIRS, all_bytes_input(), all_bytes_output(),
     "", 0},
    {"input ending inside a word", {}, "alpha beta\n", "alpha alp alpha", "beta alp beta", "", 0},
    {"input ending inside a word longer than every name", {}, LONG_WORD_PAIRS.c_str(), X40 + "x",
     X40 + "x", "", 0},
    {"swap through many buffers", {}, "alpha beta\nbeta alpha\n", repeat("alpha beta;\n", 30000),
     repeat("beta alpha;\n", 30000), "", 0},
};

// Tells the runs of one row apart in a failure message, since they all share one test name.
std::string describe(const Variant &v)
{
    std::string s = v.stdin_from_file ? "stdin from a file" : "stdin from a pipe";
    if (v.drop_input_line_feed)
        s += ", input without its final line feed";
    if (v.drop_pairs_line_feed)
        s += ", pairs file without its final line feed";
    return s;
}

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// Case. Without it, a failing parameter would be printed as raw bytes.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class Cli : public testing::TestWithParam<Case> {};

// Runs all variants of one row within one test. The checks are non-fatal, so a failing variant
// does not keep the later ones from running.
TEST_P(Cli, Run)
{
    const Case &c = GetParam();
    for (const Variant &v : variants_of(c)) {
        SCOPED_TRACE(describe(v));
        ChildResult r = run(c, v);
        std::string out = c.out;
        // Valid because variants_of drops the input's line feed only when c.out ends in one.
        // Dropping the pairs file's line feed changes nothing in what is expected.
        if (v.drop_input_line_feed)
            out.pop_back();
        // Compared as a plain condition because outputs can be large: 30000 times "beta alpha;\n"
        // is 360000 bytes, which EXPECT_EQ would print in full. PrintToString escapes unprintable
        // bytes, and each side is cut to 400 characters.
        EXPECT_TRUE(r.out == out) << "stdout: " << testing::PrintToString(r.out).substr(0, 400)
                                  << "\nexpected: " << testing::PrintToString(out).substr(0, 400);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

// GoogleTest requires the generated names to be unique and made of letters, digits and
// underscores, whereas the rows' own names contain spaces; row_name<Case> supplies the names used
// here.
INSTANTIATE_TEST_SUITE_P(Tokswap, Cli, testing::ValuesIn(cases), row_name<Case>);

} // namespace
