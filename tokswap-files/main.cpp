// tokswap-files: renames identifiers in place throughout files and
// directory trees, by the same rules and with the same code as tokswap,
// in one process that loads the pairs once and shares them with its
// workers.
#include "colour.h"
#include "select/filter.h"
#include "io.h"
#include "limits.h"
#include "names/merges.h"
#include "messages.h"
#include "options.h"
#include "names/pairs.h"
#include "results.h"
#include "review/review.h"
#include "edit/rewrite.h"
#include "select/types.h"
#include "select/walk.h"
#include "run/workers.h"
#include "names.h"
#include "scanner.h"
#include "stream.h"
#include "xid.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef TOKSWAP_VERSION
#define TOKSWAP_VERSION "unknown"
#endif

// Large buffers and what lives until exit, kept out of the stack.
static Options options;
static Filter filter;
static NameTables tables;
static PairsFile pairs;
static Tree tree;
static OutStream output;
static Review review;

// --help or --version: text written by write on standard output.
[[noreturn]] static void print_and_exit(void (*write)(OutStream *))
{
    out_open_fd(&output, STDOUT_FILENO);
    write(&output);
    if (out_flush(&output) != 0)
        die("standard output", nullptr, output.error);
    std::exit(0);
}

static void write_version(OutStream *out)
{
    static const char version[] = "tokswap-files " TOKSWAP_VERSION "\nIdentifiers of Unicode ";
    out_write(out, version, sizeof version - 1);
    out_write(out, xid_unicode_version, std::strlen(xid_unicode_version));
    out_write(out, "\n", 1);
}

static void set_mode(RunMode mode, const char *name)
{
    if (options.mode != RUN_REPLACE && options.mode != mode)
        usage_error(options.mode_name, " and ", name, " exclude each other");
    options.mode = mode;
    options.mode_name = name;
}

static void add_glob(const char *text)
{
    GlobStatus status = filter_add_glob(&filter, text);
    if (status == GLOB_NO_MEMORY)
        out_of_memory();
    if (status != GLOB_OK)
        usage_error("invalid glob '", text, "': ", glob_status_text(status));
}

static void add_type(const char *name, bool leave_out)
{
    TypeStatus status = filter_add_type(&filter, name, leave_out);
    if (status == TYPE_NO_MEMORY)
        out_of_memory();
    if (status == TYPE_UNKNOWN)
        usage_error("unknown file type '", name, "' (--type-list lists them)");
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

// The pairs and --files-from cannot both be read from standard input, or
// from one file or FIFO, by whatever names: one would take what the other
// needs.
static void refuse_one_input_read_twice()
{
    if (options.files_from == nullptr)
        return;
    bool list_is_stdin = std::strcmp(options.files_from, "-") == 0;
    struct stat pairs_file, list;
    if (stat(options.pairs, &pairs_file) != 0
        || (list_is_stdin ? fstat(STDIN_FILENO, &list) : stat(options.files_from, &list)) != 0)
        return; // reported when they are read
    if (pairs_file.st_dev != list.st_dev || pairs_file.st_ino != list.st_ino)
        return;
    if (list_is_stdin)
        usage_error("'", options.pairs, "' and --files-from=- both read standard input");
    usage_error("'", options.pairs, "' and --files-from read the same file");
}

// -i makes the changes of a run, chosen on the terminal: it reads the keys
// from standard input and shows the changes on standard error.
static void check_interactive()
{
    if (options.mode != RUN_REPLACE)
        usage_error("-i (--interactive) and ", options.mode_name, " exclude each other");
    if (options.files_from != nullptr && std::strcmp(options.files_from, "-") == 0)
        usage_error("-i (--interactive) reads its keys from standard input: not with --files-from=-");
    if (isatty(STDIN_FILENO) != 1 || isatty(STDERR_FILENO) != 1)
        usage_error("-i (--interactive) needs standard input and standard error on a terminal");
}

static void parse_options(int argc, char **argv)
{
    // getopt_long names the program in its own messages by argv[0].
    argv[0] = const_cast<char *>(program_name);
    options.merge_check = true;
    int c;
    while ((c = getopt_long(argc, argv, short_options(), long_options(), nullptr)) != -1) {
        switch (c) {
        case 'r': options.reverse = 1; break;
        case 'n': set_mode(RUN_DRY, "--dry-run"); break;
        case OPT_DIFF: set_mode(RUN_DIFF, "--diff"); break;
        case OPT_CHECK: set_mode(RUN_CHECK, "--check"); break;
        case OPT_COLOR:
            if (!parse_colour_when(optarg, &options.colour))
                usage_error("invalid argument '", optarg, "' for --color: auto, always or never");
            break;
        case 'i': options.interactive = true; break;
        case 'j': options.jobs = parse_jobs(optarg); break;
        case OPT_FILES_FROM: options.files_from = optarg; break;
        case '0': options.null_separated = true; break;
        case 'g': add_glob(optarg); break;
        case 't': add_type(optarg, false); break;
        case 'T': add_type(optarg, true); break;
        case OPT_TYPE_LIST: print_and_exit(write_type_list);
        case OPT_HIDDEN: options.hidden = true; break;
        case OPT_NO_IGNORE: options.no_ignore = true; break;
        case OPT_RECURSE_SUBMODULES: options.recurse_submodules = true; break;
        case OPT_FILES: set_mode(RUN_LIST, "--files"); break;
        case OPT_UNUSED: options.unused = true; break;
        case OPT_BINARY: options.binary = true; break;
        case OPT_SYNC: options.sync = true; break;
        case OPT_KEEP_GOING: options.keep_going = true; break;
        case OPT_ASCII_WORDS: options.ascii_words = true; break;
        case OPT_RENAME_IN_NUMBERS: options.rename_in_numbers = true; break;
        case 'c': options.case_variants = true; break;
        case OPT_SHOW_PAIRS: set_mode(RUN_SHOW_PAIRS, "--show-pairs"); break;
        case OPT_ALLOW_MERGE: options.allow_merge = true; break;
        case OPT_NO_MERGE_CHECK: options.merge_check = false; break;
        case 'q': options.quiet = true; break;
        case 'v': options.verbose = true; break;
        case OPT_HELP: print_and_exit(write_help);
        case OPT_VERSION: print_and_exit(write_version);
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
    if (options.files_from == nullptr && options.path_count == 0) {
        static char here[] = ".";
        static char *paths[] = {here};
        options.paths = paths;
        options.path_count = 1;
    }
    if (options.null_separated && options.files_from == nullptr && options.mode != RUN_LIST)
        usage_error("-0 (--null) needs --files-from or --files");
    refuse_one_input_read_twice();
    if (options.interactive)
        check_interactive();
    // Under --diff the diff has standard output to itself.
    options.list_fd = options.mode == RUN_DIFF ? STDERR_FILENO : STDOUT_FILENO;
    // Under -i the review has the terminal.
    options.progress = !options.quiet && !options.interactive && isatty(STDERR_FILENO);
    options.colour_diff = options.mode == RUN_DIFF && colour_for(options.colour, STDOUT_FILENO);
    colour_messages(colour_for(options.colour, STDERR_FILENO));
}

// What a word is, in the pairs file and in the files: by default a Unicode
// identifier, and a run that begins with a digit left whole; both options
// together give tokswap's rule.
static unsigned word_rule()
{
    unsigned rule = WORD_RULE_TOKSWAP;
    if (!options.ascii_words)
        rule |= WORD_RULE_UNICODE;
    if (!options.rename_in_numbers)
        rule |= WORD_RULE_NUMBERS_WHOLE;
    return rule;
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

// Makes the tree's list of files from the operands or --files-from.
static void list_files()
{
    if (!tree_init(&tree, &options, &filter, pairs.dev, pairs.ino))
        out_of_memory();
    if (options.files_from != nullptr)
        add_listed_paths();
    for (int i = 0; i < options.path_count; i++) {
        if (!tree_add(&tree, options.paths[i]))
            out_of_memory();
    }
    if (!tree_finish(&tree))
        out_of_memory();
}

// --files: the files a run would take, listed; the exit status.  Only the
// pairs file's identity is needed, for it is never taken.
static int list_only()
{
    struct stat st;
    if (stat(options.pairs, &st) != 0)
        die(options.pairs, nullptr, errno);
    pairs.dev = st.st_dev;
    pairs.ino = st.st_ino;
    list_files();
    bool ok = write_file_list(&options, &tree) && !tree.failed;
    tree_free(&tree);
    return ok ? 0 : 2;
}

// A large pairs file takes longer to load than most trees take to walk: a
// thread loads it while the walk goes on, and the walk's messages wait
// until the pairs are loaded (hold_messages).  The workers are forked
// only once the thread has ended, so that they share the whole tables.
// Below this size the thread would cost more than it saves.
constexpr size_t PAIRS_BYTES_FOR_A_THREAD = 64 * 1024;
static pthread_t loader;
static bool loader_running;
static bool pairs_loaded;

static void *load_pairs_beside_the_walk(void *)
{
    pairs_loaded = load_pairs_strictly(&pairs, &options, word_rule(), &tables);
    return nullptr;
}

// Whether the pairs are loaded, once they are.
static bool wait_for_pairs()
{
    if (loader_running) {
        pthread_join(loader, nullptr);
        loader_running = false;
    }
    return pairs_loaded;
}

// Loads the pairs, or starts a thread that loads them; false when they
// are loaded and failed.
static bool start_loading_pairs()
{
    if (pairs.text.size >= PAIRS_BYTES_FOR_A_THREAD
        && pthread_create(&loader, nullptr, load_pairs_beside_the_walk, nullptr) == 0) {
        loader_running = true;
        hold_messages(wait_for_pairs);
        return true;
    }
    load_pairs_beside_the_walk(nullptr);
    return pairs_loaded;
}

// One memfd per worker, made before the fork, for the worker's diffs.
static int *open_diff_descriptors(unsigned long jobs)
{
    int *fds = static_cast<int *>(std::malloc((jobs + 1) * sizeof *fds));
    if (fds == nullptr)
        out_of_memory();
    for (unsigned long i = 0; i < jobs; i++) {
        while ((fds[i] = memfd_create("tokswap-files diff", MFD_CLOEXEC)) < 0 && room_made_for_descriptor(errno)) {
        }
        if (fds[i] < 0)
            die("cannot keep the diff", nullptr, errno);
    }
    return fds;
}

// What the merge check found: merges with names already in the files,
// once the workers have renamed every file (before the commit of an all
// or nothing run).
struct MergeCheck {
    bool looked;  // once gathered (and reported): never twice
    bool refused; // merges found, and no --allow-merge: the run ends
    bool failed;  // what the workers saw could not be read
    size_t found;
    unsigned long long made; // new names that stand for two names or more
};
static MergeCheck merge_check;

// Gathers and, unless --allow-merge lets them be, reports the merges.
static void look_at_merges()
{
    FoundMerge *merges;
    size_t count;
    merge_check.looked = true;
    if (!gather_merges(&tables, &merges, &count)) {
        merge_check.failed = true;
        return;
    }
    if (!options.allow_merge)
        report_merges(&tree, merges, count);
    // Two names to be replaced that share a partner come only from -c's
    // spellings (the pairs file has been refused for others) or past
    // --allow-merge.
    size_t shared = 0;
    if (options.allow_merge || options.case_variants)
        merge_check.made = merges_made(&tables, &pairs, merges, count, !options.allow_merge, &shared);
    merge_check.found = count + shared;
    merge_check.refused = merge_check.found > 0 && !options.allow_merge;
    std::free(merges);
}

// The workers' gate: a merge found refuses the run before any file is
// changed.
static bool vet_merges(void *)
{
    look_at_merges();
    return !merge_check.refused && !merge_check.failed;
}

// --keep-going: the merges looked for by a run that changes nothing (as
// -n), whose messages are left out, since the real run that follows says
// the same; that run then starts from nothing, watching no longer unless
// for --allow-merge's count.
static void check_before_keeping_going(Work *work, size_t results_size, size_t marks_size)
{
    Options looking = options;
    looking.mode = RUN_DRY;
    looking.verbose = false;
    looking.progress = false;
    Work first = *work;
    first.options = &looking;
    WorkOutcome outcome;
    int saved = dup(STDERR_FILENO);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved < 0 || null < 0 || dup2(null, STDERR_FILENO) < 0)
        die("cannot look for merges first", nullptr, errno);
    run_workers(&first, &outcome);
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(null);
    if (!outcome.workers_ok) {
        report("the first run, which looks for merges", "a worker did not end well", 0);
        merge_check.failed = true;
        return;
    }
    look_at_merges();
    if (merge_check.refused || merge_check.failed)
        return; // the first run's results stand for the summary
    std::memset(work->results, 0, results_size);
    std::memset(tables.used_marks, 0, marks_size);
    work->watching = false;
    tables.on_watched = nullptr;
}

// The last line of a run refused for merges.
static void say_refused(size_t merges)
{
    char count[64];
    std::snprintf(count, sizeof count, "%zu %s found", merges, merges == 1 ? "merge" : "merges");
    const char *parts[] = {count, " (--allow-merge renames anyway)"};
    say(parts, 2);
}

// The review as the workers' parent calls it, beside them.
static bool step_review(void *context, bool lost, int wait_ms)
{
    Review *r = static_cast<Review *>(context);
    review_step(r, lost, wait_ms);
    return !r->finished;
}

static bool review_failed(const void *context)
{
    return static_cast<const Review *>(context)->failed;
}

static void settle_review(void *context)
{
    review_settle(static_cast<Review *>(context));
}

static ReviewCalls review_calls(Review *r)
{
    return {r, step_review, review_failed, settle_review, review_end};
}

int main(int argc, char **argv)
{
    keep_standard_descriptors_open();
    parse_options(argc, argv);
    Work work = {&options, &tree, &tables, nullptr, nullptr, {0, 0}, false, false, nullptr, 0, nullptr, nullptr,
                 {}};
    clock_gettime(CLOCK_MONOTONIC, &work.start);
    raise_descriptor_limit();
    widen_descriptor_table();
    if (options.jobs == 0)
        options.jobs = processors();

    if (options.mode == RUN_LIST)
        return list_only();
    if (!read_pairs_file(options.pairs, &pairs) || !start_loading_pairs())
        return 2;
    if (options.mode != RUN_SHOW_PAIRS)
        list_files();
    bool loaded = wait_for_pairs();
    release_messages(loaded);
    if (!loaded)
        return 2;
    if (options.mode == RUN_SHOW_PAIRS)
        return write_pairs_list(&options, &tables, &pairs) ? 0 : 2;

    // Shared with the workers: their results and their marks of used names.
    size_t results_size = (tree.count + 1) * sizeof(FileResult);
    size_t marks_size = static_cast<size_t>(pairs.names) + 1;
    work.results = static_cast<FileResult *>(shared_memory(results_size));
    tables.used_marks = static_cast<unsigned char *>(shared_memory(marks_size));
    if (work.results == nullptr || tables.used_marks == nullptr)
        out_of_memory();

    if (options.jobs > tree.count)
        options.jobs = tree.count;
    if (options.jobs > 0)
        fit_workers(&options, &tree);
    // The review shows each file's diff.
    if (options.mode == RUN_DIFF || options.interactive)
        work.diff_fds = open_diff_descriptors(options.jobs);
    if (options.interactive && options.jobs > 0) {
        if (!review_begin(&review, {&options, &tree, &tables, work.results, work.diff_fds}))
            return 2;
        work.review = review_calls(&review);
    }
    bool failed = tree.failed;
    work.lost = tree.failed;
    WorkOutcome outcome = {};
    outcome.abandoned = all_or_nothing(&options) && tree.failed;
    Run *runs = make_runs(&tree, &work.run_count);
    if (runs == nullptr)
        out_of_memory();
    work.runs = runs;
    work.watching = options.merge_check && options.jobs > 0;
    if (work.watching && !sightings_open(&tables, static_cast<unsigned>(options.jobs)))
        return 2;
    // A run whose files are committed together looks at the merges before
    // its commit; --keep-going, which replaces each file as soon as it is
    // done, in a first run of its own; the others once their workers are
    // done.
    if (work.watching && commits_together(&options))
        work.vet = vet_merges;
    if (work.watching && options.mode == RUN_REPLACE && !commits_together(&options) && !options.allow_merge)
        check_before_keeping_going(&work, results_size, marks_size);
    if (options.jobs > 0 && !merge_check.refused && !merge_check.failed) {
        run_workers(&work, &outcome);
        failed = !outcome.ok || failed;
    }
    review_end();
    if (work.watching && work.vet == nullptr && !merge_check.looked)
        look_at_merges();
    failed = failed || merge_check.failed;
    bool refused = merge_check.refused;
    if (!refused)
        failed = !write_lists(&options, &tree, &tables, &pairs, work.results, work.diff_fds) || failed;
    Totals totals = add_up(&tree, work.results);
    totals.merges = merge_check.made;
    if (options.verbose)
        write_run_notes(&outcome);
    bool unchanged = outcome.abandoned || (outcome.reversed && !outcome.partly);
    if (!options.quiet)
        write_summary(&options, &tree, totals, unchanged || refused);
    if (refused)
        say_refused(merge_check.found);
    bool failing = failed || totals.failed > 0 || totals.pending > 0;
    if (outcome.reversed && !outcome.partly)
        note("every file replaced was put back: nothing was changed");
    else if (outcome.partly)
        note("the files named above could not be put back: the tree is partly renamed");
    else if (unchanged || (refused && options.mode == RUN_REPLACE))
        note("nothing was changed");
    else if (outcome.committed && (totals.failed > 0 || totals.pending > 0))
        note("the other files were replaced: the tree is partly renamed");
    else if (outcome.committed && (failing || output_failed()))
        note("every file was replaced: the tree is completely renamed");

    for (unsigned long i = 0; work.diff_fds != nullptr && i < options.jobs; i++)
        close(work.diff_fds[i]);
    std::free(work.diff_fds);
    review_free(&review);
    std::free(runs);
    free_shared_memory(work.results, results_size);
    free_shared_memory(tables.used_marks, marks_size);
    tables.used_marks = nullptr;
    if (work.watching)
        sightings_close();
    // The tables, the pairs and the tree are left to the exit, which frees
    // their pages at once: freeing them record by record visits every
    // slot and entry again, 0.5 ms of a run at 1,000 pairs and 2 ms at
    // 100,000.
    if (failing || refused || output_failed())
        return 2;
    return options.mode == RUN_CHECK && totals.changed > 0 ? 1 : 0;
}
