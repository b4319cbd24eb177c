// tokswap: copies standard input to standard output, renaming every
// identifier that the pairs file names as a first name to its partner (or,
// with -r, every second name to its first name), all in one pass.
#include "messages.h"
#include "names.h"
#include "stream.h"
#include "translate.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static const char *pairs_path = "idpairs";
static int reverse = 0;

// Large buffers, kept out of the stack.  The tables live until exit; being
// static, they stay reachable, so leak checkers do not report them.
static NameTables tables;
static InStream pairs_stream;
static InStream input_stream;
static OutStream output_stream;

static bool stdin_is_keyboard()
{
    return isatty(STDIN_FILENO) != 0;
}

[[noreturn]] static void usage_exit(const char *message, const char *detail)
{
    if (message != nullptr)
        std::fputs(message, stderr);
    if (detail != nullptr)
        std::fputs(detail, stderr);
    std::fputs(USAGE_TEXT, stderr);
    std::exit(1);
}

// A failure after the command line was accepted: the message, then the
// reason and a line feed when there is one; status 1.
[[noreturn]] static void fail(const char *message, const char *reason)
{
    std::fputs(message, stderr);
    if (reason != nullptr) {
        std::fputs(reason, stderr);
        std::fputc('\n', stderr);
    }
    std::exit(1);
}

static char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Arguments are taken strictly left to right; the first bad one ends the run.
static void parse_options(int argc, char **argv)
{
    bool have_path = false;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (arg[0] == '-') {
            switch (ascii_lower(arg[1])) {
            case 'h':
                usage_exit(nullptr, nullptr);
            case 'r':
                reverse = 1;
                break;
            default:
                usage_exit(MSG_UNKNOWN_OPTION, nullptr);
            }
        } else if (!have_path) {
            pairs_path = arg;
            have_path = true;
        } else {
            usage_exit(MSG_TOO_MANY_ARGUMENTS, nullptr);
        }
    }
}

static void load_name_tables()
{
    int fd = open(pairs_path, O_RDONLY);
    if (fd < 0)
        usage_exit(MSG_CANT_OPEN, pairs_path);
    in_open_fd(&pairs_stream, fd);
    switch (load_pairs(&pairs_stream, reverse, &tables)) {
    case LOAD_OK:
        break;
    case LOAD_NO_TABLES:
        fail(MSG_NO_TABLES, nullptr);
    case LOAD_INSERT_FAILED:
        fail(MSG_INSERT_FAILED, nullptr);
    }
    // A pairs file that opens but cannot be read (a directory, say) must not
    // pass for an empty one.
    if (pairs_stream.error != 0)
        usage_exit(MSG_CANT_READ, pairs_path);
    close(fd);
}

// Standard output on the file that standard input reads, with input still
// to come: whatever is written lands either on input not yet read or past
// its end, where the reads go on, so the output would be read as input and
// the file could grow until the disk is full.  A file that the shell has
// just emptied (tokswap p < f > f) has nothing left to read and passes.
static bool output_meets_unread_input()
{
    struct stat in, out;
    if (fstat(STDIN_FILENO, &in) != 0 || fstat(STDOUT_FILENO, &out) != 0)
        return false;
    if (!S_ISREG(in.st_mode) || in.st_dev != out.st_dev || in.st_ino != out.st_ino)
        return false;
    off_t at = lseek(STDIN_FILENO, 0, SEEK_CUR);
    return at >= 0 && at < in.st_size;
}

int main(int argc, char **argv)
{
    if (stdin_is_keyboard())
        usage_exit(MSG_KEYBOARD, nullptr);
    parse_options(argc, argv);

    load_name_tables();
    if (output_meets_unread_input())
        fail(MSG_WRITE_FAILED, REASON_SAME_FILE);

    in_open_fd(&input_stream, STDIN_FILENO);
    out_open_fd(&output_stream, STDOUT_FILENO);
    translate(&input_stream, &output_stream, &tables);
    out_close(&output_stream);
    if (input_stream.error != 0)
        fail(MSG_READ_FAILED, std::strerror(input_stream.error));
    if (output_stream.error != 0)
        fail(MSG_WRITE_FAILED, std::strerror(output_stream.error));
    return 0;
}
