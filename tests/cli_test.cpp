// tokswap end to end: the built binary, run from one table of cases, each in
// a temporary directory of its own, with its standard streams on pipes,
// files, a directory, /dev/full, a closed descriptor or a pseudo-terminal.
#include "child_run.h"
#include "row_name.h"
#include "usage_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ostream>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

enum class In { Text, Directory, Terminal };
enum class Out { Capture, Full, Closed };

struct Case {
    const char *name;
    std::vector<std::string> args;
    const char *pairs; // contents of the pairs file; nullptr: no such file
    std::string input;
    std::string out;
    std::string err;
    int status;
    In in = In::Text;
    Out output = Out::Capture;
    const char *pairs_name = "idpairs";
};

// How one run of a case differs from the row as written.
struct Variant {
    bool stdin_from_file;
    bool drop_input_line_feed;
    bool drop_pairs_line_feed;
};

struct Result {
    std::string out, err;
    int status; // exit status, or 128 + signal
};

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
    for (int c = 0; c < 256; c++)
        s += static_cast<char>(c);
    return s;
}

std::string replaced(std::string s, const std::string &from, const std::string &to)
{
    s.replace(s.find(from), from.size(), to);
    return s;
}

bool ends_with_line_feed(const std::string &s)
{
    return !s.empty() && s.back() == '\n';
}

void write_file(const std::string &path, const std::string &data)
{
    std::ofstream file(path, std::ios::binary);
    file << data;
    ASSERT_TRUE(file.good()) << path;
}

// Child side of run(): set up descriptors 0..2 and exec.  Only
// async-signal-safe calls from here on.
[[noreturn]] void exec_child(const char *dir, const Case &c, bool stdin_from_file, int in_fd,
                             int out_fd, int err_fd, char *const *argv)
{
    if (chdir(dir) != 0)
        _exit(126);
    if (c.in == In::Directory)
        in_fd = open(".", O_RDONLY | O_DIRECTORY);
    else if (c.in == In::Text && stdin_from_file)
        in_fd = open("input", O_RDONLY);
    if (c.output == Out::Full)
        out_fd = open("/dev/full", O_WRONLY);
    if (in_fd < 0 || dup2(in_fd, 0) < 0 || dup2(err_fd, 2) < 0)
        _exit(126);
    if (c.output == Out::Closed)
        close(1);
    else if (out_fd < 0 || dup2(out_fd, 1) < 0)
        _exit(126);
    signal(SIGPIPE, SIG_DFL);
    execvp(argv[0], argv);
    _exit(127);
}

// Feeds input to the pipe (when there is one) while draining both output
// pipes, so that no side blocks on a full pipe.
void pump(int in_fd, const std::string &input, int out_fd, std::string *out, int err_fd,
          std::string *err)
{
    size_t written = 0;
    if (in_fd >= 0)
        fcntl(in_fd, F_SETFL, O_NONBLOCK);
    while (out_fd >= 0 || err_fd >= 0) {
        if (in_fd >= 0 && written == input.size()) {
            close(in_fd);
            in_fd = -1;
        }
        pollfd fds[3] = {{in_fd, POLLOUT, 0}, {out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            ADD_FAILURE() << "poll: " << std::strerror(errno);
            break;
        }
        if (fds[0].revents != 0) {
            ssize_t put = write(in_fd, input.data() + written, input.size() - written);
            if (put > 0) {
                written += static_cast<size_t>(put);
            } else if (errno != EAGAIN) { // the child stopped reading: fine
                close(in_fd);
                in_fd = -1;
            }
        }
        int *fd[2] = {&out_fd, &err_fd};
        std::string *to[2] = {out, err};
        for (int i = 0; i < 2; i++) {
            if (fds[i + 1].revents == 0)
                continue;
            char chunk[65536];
            ssize_t got = read(*fd[i], chunk, sizeof chunk);
            if (got > 0) {
                to[i]->append(chunk, static_cast<size_t>(got));
            } else {
                close(*fd[i]);
                *fd[i] = -1;
            }
        }
    }
    if (in_fd >= 0)
        close(in_fd);
}

Result run(const Case &c, const Variant &v)
{
    Result result{"", "", -1};
    std::string input = c.input;
    if (v.drop_input_line_feed)
        input.pop_back();
    ScratchDir scratch; // removed with all it holds on every way out
    const char *dir = scratch.path().c_str();
    if (c.pairs != nullptr) {
        std::string pairs = c.pairs;
        if (v.drop_pairs_line_feed)
            pairs.pop_back();
        write_file(std::string(dir) + "/" + c.pairs_name, pairs);
    }
    if (v.stdin_from_file)
        write_file(std::string(dir) + "/input", input);

    std::vector<std::string> args = {TOKSWAP_BINARY};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args = wrapped(args);
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    int in_pipe[2] = {-1, -1}, out_pipe[2], err_pipe[2];
    int terminal = -1, terminal_side = -1;
    if (c.in == In::Terminal) {
        if (openpty(&terminal, &terminal_side, nullptr, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "openpty: " << std::strerror(errno);
            return result;
        }
        fcntl(terminal, F_SETFD, FD_CLOEXEC);
        fcntl(terminal_side, F_SETFD, FD_CLOEXEC);
        in_pipe[0] = terminal_side;
    }
    bool stdin_pipe = c.in == In::Text && !v.stdin_from_file;
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0
        || (stdin_pipe && pipe2(in_pipe, O_CLOEXEC) != 0)) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return result;
    }

    signal(SIGPIPE, SIG_IGN); // a child that ends early must not end the test
    pid_t pid = fork();
    if (pid == 0)
        exec_child(dir, c, v.stdin_from_file, in_pipe[0], out_pipe[1], err_pipe[1], argv.data());
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (in_pipe[0] >= 0)
        close(in_pipe[0]);
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
    } else {
        pump(in_pipe[1], input, out_pipe[0], &result.out, err_pipe[0], &result.err);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (terminal >= 0)
        close(terminal);
    return result;
}

// The runs of a case: standard input from a pipe and from a file; without
// the final line feed of the input, which is copied as the output's last
// byte; without the final line feed of the pairs file, which only adds a
// pair of empty names that are never looked up.
std::vector<Variant> variants_of(const Case &c)
{
    std::vector<Variant> variants;
    bool text = c.in == In::Text;
    bool input_lf = text && c.output == Out::Capture && c.status == 0
                    && ends_with_line_feed(c.input) && ends_with_line_feed(c.out);
    bool pairs_lf = c.pairs != nullptr && ends_with_line_feed(c.pairs);
    for (bool file : {false, true}) {
        if (file && !text)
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

const std::string A40 = std::string(40, 'a');
const std::string A41 = std::string(41, 'a');
const std::string A45 = std::string(45, 'a');
const std::string B45 = std::string(45, 'b');
const std::string L100 = "id_" + std::string(96, 'x') + "9";
const std::string L100K = std::string(100000, 'k');
const std::string Q5000 = std::string(5000, 'q');
const std::string CANT_WRITE = "\nCan't write standard output: ";
const std::string LONG_FIRST = A45 + " x y\n";
const std::string LONG_DIGITS = A40 + "123q r\n";
const std::string LONG_SECOND = "a " + B45 + "\n";
const std::string LONG_NAMES = A41 + " s41\n" + L100 + " s100\n" + L100K + " s100k\n";
const std::string PREFIX_AND_TAIL = "a b\n" + A40 + " c\n";
const std::string PREFIX_AND_TAIL_REVERSED = "b a\nc " + A40 + "\n";
const std::string FIRST_5000 = Q5000 + " short\n";
const std::string SECOND_5000 = "short " + Q5000 + "\n";

const Case cases[] = {
    // Failures: nothing on standard output, a message, status 1.
    {"keyboard", {}, "a b\n", "", "", "Keyboard found" + USAGE, 1, In::Terminal},
    {"keyboard before help", {"-h"}, "a b\n", "", "", "Keyboard found" + USAGE, 1, In::Terminal},
    {"keyboard before bad arguments", {"-x", "p", "q"}, nullptr, "", "", "Keyboard found" + USAGE,
     1, In::Terminal},
    {"help", {"-h"}, "a b\n", "a\n", "", USAGE, 1},
    {"help upper case", {"-H"}, "a b\n", "a\n", "", USAGE, 1},
    {"help long", {"-help"}, "a b\n", "a\n", "", USAGE, 1},
    {"help after reverse and name", {"-r", "missing", "-h"}, nullptr, "a\n", "", USAGE, 1},
    {"help before two names", {"-h", "p", "q"}, nullptr, "a\n", "", USAGE, 1},
    {"unknown option", {"-x"}, "a b\n", "a\n", "", "unknown option\n" + USAGE, 1},
    {"lone dash", {"-"}, "a b\n", "a\n", "", "unknown option\n" + USAGE, 1},
    {"unknown option before help", {"-x", "-h"}, "a b\n", "a\n", "", "unknown option\n" + USAGE, 1},
    {"too many arguments", {"p", "p"}, "a b\n", "a\n", "", "Too many arguments\n" + USAGE, 1,
     In::Text, Out::Capture, "p"},
    {"too many arguments before help", {"a", "b", "-h"}, "a b\n", "a\n", "",
     "Too many arguments\n" + USAGE, 1},
    {"cannot open", {"missing"}, "a b\n", "a\n", "", "can't open missing" + USAGE, 1},
    {"default pairs file missing", {}, nullptr, "a\n", "", "can't open idpairs" + USAGE, 1},
    {"empty argument is a file name", {""}, "a b\n", "a\n", "", "can't open " + USAGE, 1},
    {"slash starts a file name", {"/nonexistent-tokswap/p"}, "a b\n", "a\n", "",
     "can't open /nonexistent-tokswap/p" + USAGE, 1},
    {"directory as pairs file", {"."}, "a b\n", "a\n", "", "can't read ." + USAGE, 1},
    {"directory as standard input", {}, "a b\n", "", "",
     "\nCan't read standard input: Is a directory\n", 1, In::Directory},
    {"standard output full", {}, "a b\n", "a\n", "", CANT_WRITE + "No space left on device\n", 1,
     In::Text, Out::Full},
    {"standard output full after many buffers", {}, "a b\n", repeat("a b c\n", 50000), "",
     CANT_WRITE + "No space left on device\n", 1, In::Text, Out::Full},
    {"standard output closed", {}, "a b\n", "a\n", "", CANT_WRITE + "Bad file descriptor\n", 1,
     In::Text, Out::Closed},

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
    {"swap through many buffers", {}, "alpha beta\nbeta alpha\n", repeat("alpha beta;\n", 30000),
     repeat("beta alpha;\n", 30000), "", 0},
};

std::string describe(const Variant &v)
{
    std::string s = v.stdin_from_file ? "stdin from a file" : "stdin from a pipe";
    if (v.drop_input_line_feed)
        s += ", input without its final line feed";
    if (v.drop_pairs_line_feed)
        s += ", pairs file without its final line feed";
    return s;
}

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class Cli : public testing::TestWithParam<Case> {};

TEST_P(Cli, Run)
{
    const Case &c = GetParam();
    for (const Variant &v : variants_of(c)) {
        SCOPED_TRACE(describe(v));
        Result r = run(c, v);
        std::string out = c.out;
        if (v.drop_input_line_feed)
            out.pop_back();
        EXPECT_TRUE(r.out == out) << "stdout: " << testing::PrintToString(r.out).substr(0, 400)
                                  << "\nexpected: " << testing::PrintToString(out).substr(0, 400);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

INSTANTIATE_TEST_SUITE_P(Tokswap, Cli, testing::ValuesIn(cases), row_name<Case>);

} // namespace
