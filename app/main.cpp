// tokswap: copies standard input to standard output, renaming every
// identifier that the pairs file names as a first name to its partner (or,
// with -r, every second name to its first name), all in one pass.
#include "names.h"
#include "stream.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

static const char usage_text[] =
    "\n"
    "Usage: tokswap [options] [idpairs] <infile >outfile\n"
    " infile and outfile default to stdin and stdout\n"
    " and idpairs defaults to \"idpairs\"\n"
    "\n"
    "Options include:\n"
    " -h                for this help\n"
    " -r                to reverse idpairs order\n";

static const char *pairs_path = "idpairs";
static int reverse = 0;

// Large buffers, kept out of the stack.  The tables live until exit; being
// static, they stay reachable, so leak checkers do not report them.
static NameTables tables;
static InStream pairs_stream;
static InStream input_stream;
static OutStream output_stream;

static bool stdin_is_keyboard(FILE *stream)
{
    return stream != nullptr && isatty(fileno(stream));
}

[[noreturn]] static void usage_exit(const char *message, const char *detail)
{
    if (message != nullptr)
        std::fputs(message, stderr);
    if (detail != nullptr)
        std::fputs(detail, stderr);
    std::fputs(usage_text, stderr);
    std::exit(1);
}

// A run-time failure: the message on a line of its own, status 1.  The
// system's reason follows the message when there is one.
[[noreturn]] static void fail(const char *format, const char *message, int error)
{
    if (error != 0) {
        char line[256];
        std::snprintf(line, sizeof line, "%s: %s", message, std::strerror(error));
        std::fprintf(stderr, format, line);
    } else {
        std::fprintf(stderr, format, message);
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
                usage_exit("unknown option\n", nullptr);
            }
        } else if (!have_path) {
            pairs_path = arg;
            have_path = true;
        } else {
            usage_exit("Too many arguments\n", nullptr);
        }
    }
}

static void load_name_tables()
{
    int fd = open(pairs_path, O_RDONLY);
    if (fd < 0)
        usage_exit("can't open ", pairs_path);
    in_open_fd(&pairs_stream, fd);
    switch (load_pairs(&pairs_stream, reverse, &tables)) {
    case LOAD_OK:
        break;
    case LOAD_NO_TABLES:
        fail("\n%s\n", "Can't secure memory for tables", 0);
    case LOAD_INSERT_FAILED:
        fail("\n,%s\n", "Failure during name insertion", 0);
    }
    // A pairs file that opens but cannot be read (a directory, say) must not
    // pass for an empty one.
    if (pairs_stream.error != 0)
        usage_exit("can't read ", pairs_path);
    close(fd);
}

int main(int argc, char **argv)
{
    if (stdin_is_keyboard(stdin))
        usage_exit("Keyboard found", nullptr);
    parse_options(argc, argv);

    load_name_tables();

    in_open_fd(&input_stream, STDIN_FILENO);
    out_open_fd(&output_stream, STDOUT_FILENO);
    translate(&input_stream, &output_stream, &tables);
    out_flush(&output_stream);
    if (input_stream.error != 0)
        fail("\n%s\n", "Can't read standard input", input_stream.error);
    if (output_stream.error != 0)
        fail("\n%s\n", "Can't write standard output", output_stream.error);
    return 0;
}
