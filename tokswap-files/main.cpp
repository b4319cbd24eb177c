// tokswap-files: renames identifiers in place throughout files and
// directory trees, by the same rules and with the same code as tokswap,
// in one process that loads the pairs once and shares them with its
// workers.
#include "io.h"
#include "messages.h"
#include "pairs.h"
#include "rewrite.h"
#include "walk.h"
#include "workers.h"
#include "names.h"
#include "stream.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#ifndef TOKSWAP_VERSION
#define TOKSWAP_VERSION "unknown"
#endif

static const char usage_text[] =
    "Usage: tokswap-files [OPTION]... PAIRS PATH...\n"
    "Rename identifiers in place in files and directory trees: every identifier\n"
    "that a line of the file PAIRS names first becomes the second name of that\n"
    "line, as tokswap(1) renames a stream.  Directories are walked recursively\n"
    "without following symbolic links, leaving out .git, .hg and .svn.\n"
    "\n"
    "  -r, --reverse          replace second names by first names\n"
    "  -n, --dry-run          change nothing; list the files that would change\n"
    "      --diff             change nothing; write a unified diff of the changes\n"
    "      --check            change nothing; status 1 when a file would change\n"
    "  -j, --jobs=N           run N workers (default: one per processor)\n"
    "      --files-from=FILE  read the paths from FILE (- for standard input)\n"
    "  -0, --null             with --files-from: each path ends with a NUL byte\n"
    "      --unused           at the end, list the pairs whose name never occurred\n"
    "      --binary           also edit files that hold a NUL byte\n"
    "      --sync             flush each new file to disk before the rename\n"
    "  -q, --quiet            write no summary\n"
    "  -v, --verbose          name each file changed as it is done, and each skipped\n"
    "      --help             display this help and exit\n"
    "      --version          output version information and exit\n"
    "\n"
    "Exit status: 0 when all went well (under --check: nothing would change),\n"
    "1 under --check when something would change, 2 on any error.\n";

struct Options {
    int reverse;
    RunMode mode;
    const char *mode_name;
    bool binary;
    bool sync;
    bool quiet;
    bool verbose;
    bool unused;
    bool null_separated;
    const char *files_from;
    unsigned long jobs; // 0: one per processor
    const char *pairs;
    char **paths;
    int path_count;
};

// Large buffers and what lives until exit, kept out of the stack.
static Options options;
static NameTables tables;
static PairsFile pairs;
static Tree tree;
static OutStream output;

[[noreturn]] static void print_and_exit(const char *text)
{
    out_open_fd(&output, STDOUT_FILENO);
    out_write(&output, text, std::strlen(text));
    if (out_flush(&output) != 0)
        die("standard output", nullptr, output.error);
    std::exit(0);
}

static void set_mode(RunMode mode, const char *name)
{
    if (options.mode != RUN_REPLACE && options.mode != mode)
        usage_error(options.mode_name, " and ", name, " exclude each other");
    options.mode = mode;
    options.mode_name = name;
}

static unsigned long parse_jobs(const char *text)
{
    char *end;
    errno = 0;
    unsigned long n = std::strtoul(text, &end, 10);
    if (text[0] < '0' || text[0] > '9' || *end != '\0' || errno != 0 || n == 0 || n > 4096)
        usage_error("invalid number of jobs: '", text, "'");
    return n;
}

enum {
    OPT_DIFF = 256,
    OPT_CHECK,
    OPT_FILES_FROM,
    OPT_UNUSED,
    OPT_BINARY,
    OPT_SYNC,
    OPT_HELP,
    OPT_VERSION,
};

static const struct option long_options[] = {
    {"reverse", no_argument, nullptr, 'r'},
    {"dry-run", no_argument, nullptr, 'n'},
    {"diff", no_argument, nullptr, OPT_DIFF},
    {"check", no_argument, nullptr, OPT_CHECK},
    {"jobs", required_argument, nullptr, 'j'},
    {"files-from", required_argument, nullptr, OPT_FILES_FROM},
    {"null", no_argument, nullptr, '0'},
    {"unused", no_argument, nullptr, OPT_UNUSED},
    {"binary", no_argument, nullptr, OPT_BINARY},
    {"sync", no_argument, nullptr, OPT_SYNC},
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, OPT_HELP},
    {"version", no_argument, nullptr, OPT_VERSION},
    {nullptr, 0, nullptr, 0},
};

static void parse_options(int argc, char **argv)
{
    // getopt_long names the program in its own messages by argv[0].
    argv[0] = const_cast<char *>(program_name);
    int c;
    while ((c = getopt_long(argc, argv, "rnj:0qv", long_options, nullptr)) != -1) {
        switch (c) {
        case 'r': options.reverse = 1; break;
        case 'n': set_mode(RUN_DRY, "--dry-run"); break;
        case OPT_DIFF: set_mode(RUN_DIFF, "--diff"); break;
        case OPT_CHECK: set_mode(RUN_CHECK, "--check"); break;
        case 'j': options.jobs = parse_jobs(optarg); break;
        case OPT_FILES_FROM: options.files_from = optarg; break;
        case '0': options.null_separated = true; break;
        case OPT_UNUSED: options.unused = true; break;
        case OPT_BINARY: options.binary = true; break;
        case OPT_SYNC: options.sync = true; break;
        case 'q': options.quiet = true; break;
        case 'v': options.verbose = true; break;
        case OPT_HELP: print_and_exit(usage_text);
        case OPT_VERSION: print_and_exit("tokswap-files " TOKSWAP_VERSION "\n");
        default: try_help(); // getopt_long has named the mistake
        }
    }
    if (optind == argc)
        usage_error("missing PAIRS operand");
    options.pairs = argv[optind];
    options.paths = argv + optind + 1;
    options.path_count = argc - optind - 1;
    if (options.files_from != nullptr && options.path_count > 0)
        usage_error("extra operand '", options.paths[0], "': --files-from excludes PATH operands");
    if (options.files_from == nullptr && options.path_count == 0)
        usage_error("missing PATH operand after '", options.pairs, "'");
    if (options.null_separated && options.files_from == nullptr)
        usage_error("-0 (--null) needs --files-from");
}

// Each directory of the tree stays open for the run: allow as many
// descriptors as the system lets this process have.
static void raise_descriptor_limit()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

static unsigned long processors()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned long>(CPU_COUNT(&set));
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned long>(n) : 1;
}

// A closed standard descriptor would be taken by the first file opened,
// and lists or messages would then go into it.  /dev/null takes its place,
// open the wrong way round, so that using it still fails as a closed one
// would.
static void keep_standard_descriptors_open()
{
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY) != fd)
            std::exit(2);
    }
}

// The paths of --files-from, one a line or each ended by a NUL byte.
static void add_listed_paths()
{
    bool from_stdin = std::strcmp(options.files_from, "-") == 0;
    int fd = from_stdin ? STDIN_FILENO : open(options.files_from, O_RDONLY | O_CLOEXEC);
    ReadBuffer list = {nullptr, 0, 0};
    int error = fd < 0 ? errno : read_all(fd, &list, 0);
    if (fd >= 0 && !from_stdin)
        close(fd);
    if (error != 0)
        die(from_stdin ? "standard input" : options.files_from, nullptr, error);
    char end = options.null_separated ? '\0' : '\n';
    char *p = reinterpret_cast<char *>(list.data);
    char *stop = p + list.size;
    while (p < stop) {
        char *e = static_cast<char *>(std::memchr(p, end, static_cast<size_t>(stop - p)));
        if (e == nullptr) {
            // The last path has no end mark: room was kept for one.
            e = stop;
        }
        *e = '\0';
        if (*p != '\0' && !tree_add(&tree, p))
            out_of_memory();
        p = e + 1;
    }
    free_read_buffer(&list);
}

struct Totals {
    unsigned long long scanned, changed, renamed, binary, linked, failed, pending;
};

static Totals add_up(const FileResult *results, size_t count)
{
    Totals t = {0, 0, 0, 0, tree.linked, 0, 0};
    for (size_t i = 0; i < count; i++) {
        switch (results[i].state) {
        case FILE_CHANGED:
            t.changed++;
            t.renamed += results[i].replaced;
            t.scanned++;
            break;
        case FILE_UNCHANGED: t.scanned++; break;
        case FILE_BINARY: t.binary++; break;
        case FILE_LINKED: t.linked++; break;
        case FILE_FAILED: t.failed++; break;
        default: t.pending++; break;
        }
    }
    return t;
}

static void put_text(const char *text)
{
    out_write(&output, text, std::strlen(text));
}

static void put_count(unsigned long long n, const char *one, const char *many)
{
    char number[32];
    std::snprintf(number, sizeof number, "%llu ", n);
    put_text(number);
    put_text(n == 1 ? one : many);
}

// Each diff in the walk's order, from the part of the worker that made it.
static void copy_diffs(const FileResult *results, const int *diff_fds)
{
    static unsigned char chunk[1 << 16];
    for (size_t i = 0; i < tree.count && output.error == 0; i++) {
        const FileResult &r = results[i];
        if (r.state != FILE_CHANGED)
            continue;
        for (unsigned long long at = r.diff_at, end = r.diff_at + r.diff_size; at < end;) {
            size_t want = end - at < sizeof chunk ? static_cast<size_t>(end - at) : sizeof chunk;
            ssize_t got = pread(diff_fds[r.worker], chunk, want, static_cast<off_t>(at));
            if (got <= 0) {
                report("the diff", "cannot read it back", got < 0 ? errno : EIO);
                output.error = got < 0 ? errno : EIO;
                return;
            }
            out_write(&output, chunk, static_cast<size_t>(got));
            at += static_cast<unsigned long long>(got);
        }
    }
}

static void list_changed(const FileResult *results)
{
    for (size_t i = 0; i < tree.count; i++) {
        if (results[i].state != FILE_CHANGED)
            continue;
        char count[32];
        std::snprintf(count, sizeof count, "%llu\t", results[i].replaced);
        put_text(count);
        put_text(tree.files[i].path);
        put_text("\n");
    }
}

static int place_record(void *item, void *user, uint32_t *)
{
    NameRecord *r = static_cast<NameRecord *>(item);
    static_cast<NameRecord **>(user)[r->number] = r;
    return 0;
}

// The pairs whose name to be replaced never occurred, as the pairs file
// gives them, in the order the names first appear there.
static void list_unused()
{
    size_t count = pairs.names;
    NameRecord **by_number = static_cast<NameRecord **>(std::calloc(count + 1, sizeof *by_number));
    if (by_number == nullptr)
        out_of_memory();
    ht_walk(tables.from_table, place_record, by_number);
    for (size_t i = 0; i < count; i++) {
        if (tables.used_marks[i])
            continue;
        const NameRecord *r = by_number[i];
        put_text(options.reverse ? r->partner : r->name);
        put_text(" ");
        put_text(options.reverse ? r->name : r->partner);
        put_text("\n");
    }
    std::free(by_number);
}

static void write_summary(const Totals &t)
{
    bool writes = options.mode == RUN_REPLACE;
    out_open_fd(&output, STDERR_FILENO);
    put_text(program_name);
    put_text(": ");
    put_count(t.scanned, "file scanned, ", "files scanned, ");
    put_count(t.changed, writes ? "changed, " : "would change, ", writes ? "changed, " : "would change, ");
    put_count(t.renamed, "identifier", "identifiers");
    put_text(writes ? " renamed" : " to rename");
    const char *separator = "; skipped: ";
    struct {
        unsigned long long n;
        const char *one, *many;
    } skips[] = {
        {t.binary, "binary", "binary"},
        {tree.symlinks, "symlink", "symlinks"},
        {tree.not_regular, "not a regular file", "not regular files"},
        {t.linked, "with several hard links", "with several hard links"},
    };
    for (const auto &s : skips) {
        if (s.n == 0)
            continue;
        put_text(separator);
        put_count(s.n, s.one, s.many);
        separator = ", ";
    }
    if (t.failed > 0) {
        put_text("; ");
        put_count(t.failed, "failed", "failed");
    }
    if (t.pending > 0) {
        put_text("; ");
        put_count(t.pending, "not done", "not done");
    }
    put_text("\n");
    out_flush(&output);
}

// Makes the tree's list of files from the operands or --files-from.
static void list_files()
{
    if (!tree_init(&tree, pairs.dev, pairs.ino, options.verbose))
        out_of_memory();
    if (options.files_from != nullptr)
        add_listed_paths();
    for (int i = 0; i < options.path_count; i++) {
        if (!tree_add(&tree, options.paths[i]))
            out_of_memory();
    }
}

// One memfd per worker, made before the fork, for the worker's diffs.
static int *open_diff_descriptors(unsigned long jobs)
{
    int *fds = static_cast<int *>(std::malloc((jobs + 1) * sizeof *fds));
    if (fds == nullptr)
        out_of_memory();
    for (unsigned long i = 0; i < jobs; i++) {
        fds[i] = memfd_create("tokswap-files diff", MFD_CLOEXEC);
        if (fds[i] < 0)
            die("cannot keep the diff", nullptr, errno);
    }
    return fds;
}

// The diff on standard output, then the lists (on standard error under
// --diff).  False, after a message, when they could not all be written.
static bool write_lists(const FileResult *results, const int *diff_fds, int list_fd)
{
    bool ok = true;
    if (options.mode == RUN_DIFF) {
        out_open_fd(&output, STDOUT_FILENO);
        copy_diffs(results, diff_fds);
        if (out_flush(&output) != 0) {
            report("standard output", nullptr, output.error);
            ok = false;
        }
    }
    out_open_fd(&output, list_fd);
    if (options.mode == RUN_DRY && !options.verbose)
        list_changed(results);
    if (options.unused)
        list_unused();
    if (out_flush(&output) != 0) {
        report(list_fd == STDOUT_FILENO ? "standard output" : "standard error", nullptr,
               output.error);
        ok = false;
    }
    return ok;
}

int main(int argc, char **argv)
{
    keep_standard_descriptors_open();
    parse_options(argc, argv);
    Work work = {};
    clock_gettime(CLOCK_MONOTONIC, &work.start);
    raise_descriptor_limit();

    if (!read_pairs_strictly(options.pairs, options.reverse, &tables, &pairs))
        return 2;
    list_files();

    // Shared with the workers: their results and their marks of used names.
    size_t results_size = (tree.count + 1) * sizeof(FileResult);
    size_t marks_size = static_cast<size_t>(pairs.names) + 1;
    FileResult *results = static_cast<FileResult *>(shared_memory(results_size));
    tables.used_marks = static_cast<unsigned char *>(shared_memory(marks_size));
    if (results == nullptr || tables.used_marks == nullptr)
        out_of_memory();

    unsigned long jobs = options.jobs != 0 ? options.jobs : processors();
    if (jobs > tree.count)
        jobs = tree.count;
    int *diff_fds = options.mode == RUN_DIFF ? open_diff_descriptors(jobs) : nullptr;
    int list_fd = options.mode == RUN_DIFF ? STDERR_FILENO : STDOUT_FILENO;
    RewriteOptions rewrite = {options.mode, options.binary, options.sync, options.verbose, list_fd};
    bool failed = tree.failed;
    if (jobs > 0) {
        work.tree = &tree;
        work.tables = &tables;
        work.options = &rewrite;
        work.results = results;
        work.jobs = static_cast<unsigned>(jobs);
        work.diff_fds = diff_fds;
        work.progress = !options.quiet && isatty(STDERR_FILENO);
        failed = !run_workers(&work) || failed;
    }
    failed = !write_lists(results, diff_fds, list_fd) || failed;
    Totals totals = add_up(results, tree.count);
    if (!options.quiet)
        write_summary(totals);

    for (unsigned long i = 0; diff_fds != nullptr && i < jobs; i++)
        close(diff_fds[i]);
    std::free(diff_fds);
    free_shared_memory(results, results_size);
    free_shared_memory(tables.used_marks, marks_size);
    tables.used_marks = nullptr;
    release_tables(&tables);
    tree_free(&tree);
    if (failed || totals.failed > 0 || totals.pending > 0)
        return 2;
    return options.mode == RUN_CHECK && totals.changed > 0 ? 1 : 0;
}
