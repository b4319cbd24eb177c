// tokswap-files: renames identifiers in place throughout files and
// directory trees, by the same rules and with the same code as tokswap,
// in one process that loads the pairs once and shares them with its
// workers.
#include "contexts/lexer.h"
#include "contexts/show.h"
#include "edit/journal.h"
#include "edit/path_renames.h"
#include "edit/leftover_scan.h"
#include "edit/record.h"
#include "edit/rewrite.h"
#include "edit/tempfile.h"
#include "io.h"
#include "limits.h"
#include "messages.h"
#include "names/compound_run.h"
#include "names/leftovers.h"
#include "names/merge_check.h"
#include "names/merges.h"
#include "names/pairs.h"
#include "options.h"
#include "results.h"
#include "review/review.h"
#include "run/merges_first.h"
#include "run/workers.h"
#include "select/filter.h"
#include "select/gitlist.h"
#include "select/types.h"
#include "select/walk.h"
#include "settings.h"
#include "grow.h"
#include "names.h"
#include "scanner.h"
#include "stream.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

// Large buffers and what lives until exit, kept out of the stack.
static Options options;
static Filter filter;
static NameTables tables;
static PairsFile pairs;
static Tree tree;
static Review review;
static PathPlan path_plan; // --paths: the files and directories to rename
static Journal journal;    // what undoes the run
static bool text_put_back; // a path that failed gave the text back too
static size_t links_rewritten; // --paths=links: links given their new targets
static const FileResult *exchanged; // the workers' results, for the journal at the gate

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

static void change_type_table(int id, const char *argument)
{
    GlobStatus glob_status = GLOB_OK;
    TypeStatus status = id == OPT_TYPE_ADD ? add_file_type_glob(argument, &glob_status) : clear_file_type(argument);
    if (status == TYPE_NO_MEMORY)
        out_of_memory();
    if (status == TYPE_UNKNOWN)
        usage_error("unknown file type '", argument, "' (--type-list lists them)");
    if (status == TYPE_BAD_GLOB)
        usage_error("invalid glob in --type-add '", argument, "': ", glob_status_text(glob_status));
    if (status == TYPE_BAD_DEFINITION)
        usage_error("invalid --type-add '", argument, "': NAME:GLOB, a NAME of letters, digits, _, -, + and ., "
                    "a GLOB of file names without '/'");
}

// The -t and -T types, found in the table once every option has changed
// it, in the order given.
struct NamedType {
    const char *name;
    bool leave_out;
};
static NamedType *named_types;
static size_t named_count, named_room;

static bool type_has_rules(const char *type)
{
    return rules_for_type(type) != nullptr;
}

static void write_types(OutStream *out)
{
    write_type_list(out, type_has_rules);
}

// --show-contexts: the file read whole, and written with its contexts
// marked; coloured as --color says.
[[noreturn]] static void show_file_contexts(const char *path)
{
    const LanguageRules *rules = rules_for_name(path);
    if (rules == nullptr)
        die(path, "its type has no lexical rules (--type-list)", 0);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        die(path, "cannot open it", errno);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        die(path, "cannot read it", fstat(fd, &st) != 0 ? errno : EINVAL);
    size_t size = static_cast<size_t>(st.st_size);
    unsigned char *text = static_cast<unsigned char *>(std::malloc(size > 0 ? size : 1));
    if (text == nullptr)
        out_of_memory();
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, text + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            die(path, "cannot read it", errno);
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    static OutStream output;
    out_open_fd(&output, STDOUT_FILENO);
    if (!show_contexts(rules, text, got, colour_for(options.colour, STDOUT_FILENO), &output))
        out_of_memory();
    if (out_flush(&output) != 0)
        die("standard output", nullptr, output.error);
    std::free(text);
    std::exit(0);
}

// The file --show-contexts marks, once every option is read.
static const char *contexts_shown;

// -g, -t, -T, --type-add, --type-clear and --show-contexts as the command
// line gives them, then the -t and -T types, --type-list and
// --show-contexts once every option is read.
static void take_selection_option(int id, const char *argument)
{
    switch (id) {
    case 'g': add_glob(argument); break;
    case 't':
    case 'T':
        if (!grow(&named_types, &named_room, named_count, named_count + 1, 8))
            out_of_memory();
        named_types[named_count++] = {argument, id == 'T'};
        break;
    case OPT_TYPE_ADD:
    case OPT_TYPE_CLEAR: change_type_table(id, argument); break;
    default:
        for (size_t i = 0; i < named_count; i++)
            add_type(named_types[i].name, named_types[i].leave_out);
        std::free(named_types);
        named_types = nullptr;
        if (options.type_list)
            print_and_exit(write_types);
        if (contexts_shown != nullptr)
            show_file_contexts(contexts_shown);
        break;
    case OPT_SHOW_CONTEXTS: contexts_shown = argument; break;
    }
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

// The paths of --files-from, one a line or each ended by a NUL byte; false
// after a message.
static bool add_listed_paths()
{
    bool from_stdin = std::strcmp(options.files_from, "-") == 0;
    int fd = from_stdin ? STDIN_FILENO : open(options.files_from, O_RDONLY | O_CLOEXEC);
    ReadBuffer list = {nullptr, 0, 0};
    int error = fd < 0 ? errno : read_all(fd, &list, 0);
    if (fd >= 0 && !from_stdin)
        close(fd);
    if (error != 0) {
        report(from_stdin ? "standard input" : options.files_from, nullptr, error);
        return false;
    }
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
        if (*p != '\0' && !tree_add(&tree, p)) {
            free_read_buffer(&list);
            return false;
        }
        p = e + 1;
    }
    free_read_buffer(&list);
    return true;
}

// Makes the tree's list of files from the operands or --files-from; false
// after a message, and the run ends.
static bool list_files()
{
    if (!tree_init(&tree, &options, &filter, is_temporary_name, pairs.dev, pairs.ino))
        return false;
    if (options.files_from != nullptr && !add_listed_paths())
        return false;
    for (int i = 0; i < options.path_count; i++) {
        if (!tree_add(&tree, options.paths[i]))
            return false;
    }
    return tree_finish(&tree);
}

// --files: the files a run would take, listed; the exit status.  Only the
// pairs file's identity is needed, for it is never taken.
static int list_only()
{
    struct stat st = {};
    bool from_stdin = options.pairs != nullptr && std::strcmp(options.pairs, "-") == 0;
    if (options.pairs != nullptr && (from_stdin ? fstat(STDIN_FILENO, &st) : stat(options.pairs, &st)) != 0)
        die(from_stdin ? "standard input" : options.pairs[0] == '\0' ? "''" : options.pairs, nullptr, errno);
    // A run would refuse it too; and "--files src" would else list the
    // whole of "." with src taken for the pairs.
    if (!from_stdin && S_ISDIR(st.st_mode)) {
        report(options.pairs, "cannot read the pairs file", EISDIR);
        return 2;
    }
    pairs.dev = st.st_dev;
    pairs.ino = st.st_ino;
    if (!list_files())
        return 2;
    bool ok = write_file_list(&options, &tree) && !tree.failed;
    if (options.json)
        write_json_list_summary(&options, &tree, tree.count, ok && !output_failed() ? 0 : 2);
    tree_free(&tree);
    return ok && !output_failed() ? 0 : 2;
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
    int error = open_memory_files(fds, jobs, "tokswap-files diff");
    if (error != 0)
        die("cannot keep the diff", nullptr, error);
    return fds;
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

static void decide_unreached(void *context)
{
    review_decide_unreached(static_cast<Review *>(context));
}

static ReviewCalls review_calls(Review *r)
{
    return {r, step_review, review_failed, decide_unreached, review_end};
}

// Reads the pairs, and lists the files while they load (but for
// --show-pairs); false after a message when the pairs cannot be loaded or
// the files cannot be listed.  The walk's messages, a failure's too, are
// written only once the pairs are loaded, and dropped when they cannot be.
static bool load_pairs_and_list_files()
{
    bool read = options.pairs != nullptr ? read_pairs_file(options.pairs, &pairs)
                                         : pairs_from_lines(options.pair_lines, options.pair_line_count, &pairs);
    if (!read || !start_loading_pairs())
        return false;
    bool listed = options.mode == RUN_SHOW_PAIRS || list_files();
    bool loaded = wait_for_pairs();
    release_messages(loaded);
    // Names kept after a qualifier are told from the old text of each file.
    if (loaded && tables.kept_in_places != nullptr) {
        tables.kept_here = kept_in_old_text;
        tables.kept_context = &pairs.kept;
    }
    return loaded && listed;
}

// What the workers need besides the results: the diffs' descriptors, the
// review, the runs of files, what they watch for the merge check.  False
// after a message when it cannot be had.
static bool set_up_work(Work *work, MergeCheck *merges)
{
    // The review shows each file's diff.
    if (keeps_text_per_file(&options))
        work->diff_fds = open_diff_descriptors(options.jobs);
    if (options.interactive && options.jobs > 0) {
        if (!review_begin(&review, {&options, &tree, &tables, work->results, work->diff_fds}))
            return false;
        work->review = review_calls(&review);
    }
    work->lost = tree.failed;
    work->runs = make_runs(&tree, static_cast<unsigned>(options.jobs > 0 ? options.jobs : 1), &work->run_count);
    if (work->runs == nullptr)
        out_of_memory();
    work->watching = options.merge_check && options.jobs > 0;
    if (work->watching && !sightings_open(&tables, static_cast<unsigned>(options.jobs)))
        return false;
    if (options.compounds && !compounds_open(&tables, &pairs, static_cast<unsigned>(options.jobs), work->watching))
        return false;
    // After the compounds' rule, which it leaves in place.
    if (!leftovers_open(&tables, &pairs, &options))
        return false;
    set_up_leftover_scan(options.json, options.contexts);
    // A run whose files are committed together looks at the merges before
    // its commit; --keep-going, which replaces each file as soon as it is
    // done, in a first run of its own; the others once their workers are
    // done.
    if (work->watching && commits_together(&options)) {
        work->vet = vet_merges;
        work->vet_context = merges;
    }
    return true;
}

// In a git work tree, the renamed paths moved in the index too; false
// after a message when git could not move them.
static bool stage_path_renames()
{
    if (options.no_ignore)
        return true; // a run without git
    GitMove *moves = static_cast<GitMove *>(std::malloc((path_plan.count + 1) * sizeof *moves));
    if (moves == nullptr) {
        report("cannot move the renamed paths in git's index", "out of memory", 0);
        return false;
    }
    for (size_t i = 0; i < path_plan.count; i++)
        moves[i] = {path_plan.items[i].from, path_plan.items[i].to};
    int error = git_move_in_index(moves, path_plan.count);
    std::free(moves);
    if (error != 0)
        report("cannot move the renamed paths in git's index", nullptr, error);
    return error == 0;
}

// Under --diff, each file's path once the paths are renamed, or null when
// it keeps its own; null when no path is renamed.  Ends the run when
// memory runs out.
static char **renamed_paths; // kept, as the tree is, until the exit

static const char *const *diff_renames()
{
    if (options.mode != RUN_DIFF || path_plan.count == 0)
        return nullptr;
    char **to = renamed_paths = static_cast<char **>(std::calloc(tree.count + 1, sizeof *to));
    if (to == nullptr)
        out_of_memory();
    for (size_t i = 0; i < tree.count; i++) {
        to[i] = path_after_renames(&path_plan, tree.files[i].path);
        if (to[i] == nullptr)
            out_of_memory();
        if (std::strcmp(to[i], tree.files[i].path) == 0) {
            std::free(to[i]);
            to[i] = nullptr;
        }
    }
    return to;
}

// The lists, the summary and the last words of a run; its exit status.
static int report_run(const Work *work, const WorkOutcome *outcome, const MergeCheck *merges, bool failed,
                      bool paths_failed)
{
    bool refused = merges->refused;
    // Under --check a merge is what a run would refuse: said, yet the
    // check still answers whether a file would change.
    bool blocks = refused && options.mode != RUN_CHECK;
    if (!blocks)
        failed = !write_lists(&options, &tree, &tables, &pairs, work->results, work->diff_fds, diff_renames())
                 || failed;
    if (!blocks && options.mode == RUN_DRY && !options.json)
        failed = !list_path_renames(&path_plan, options.settled.list_fd) || failed;
    if (memory_ran_out())
        return 2;
    Totals totals = add_up(&tree, work->results);
    totals.merges = merges->made;
    for (size_t i = 0; i < path_plan.count; i++)
        totals.paths += options.mode != RUN_REPLACE || path_plan.items[i].done;
    size_t relinked = links_rewritten;
    for (size_t i = 0; options.mode != RUN_REPLACE && i < path_plan.link_count; i++)
        relinked += path_plan.links[i].renamed != nullptr;
    totals.dangling = totals.paths > 0 ? path_plan.link_count - relinked : 0;
    totals.links_rewritten = totals.paths > 0 ? relinked : 0;
    if (!blocks)
        failed = !look_at_leftovers(&options, &tree, &tables, work->results, &totals) || failed;
    if (memory_ran_out())
        return 2;
    if (options.verbose)
        write_run_notes(outcome);
    bool unchanged = outcome->abandoned || (outcome->reversed && !outcome->partly);
    if (!options.quiet)
        write_summary(&options, &tree, totals, unchanged || refused);
    if (!options.quiet && options.contexts != CONTEXT_ALL && outcome->without_rules > 0) {
        char line[128];
        std::snprintf(line, sizeof line, "%llu %s without lexical rules: %s", outcome->without_rules,
                      outcome->without_rules == 1 ? "file" : "files",
                      options.strict_contexts ? "left out" : "renamed everywhere");
        note(line);
    }
    if (refused)
        say_refused(merges);
    if (!options.quiet)
        say_unused_present(merges);
    bool failing = failed || paths_failed || totals.failed > 0 || totals.pending > 0;
    if (outcome->reversed && !outcome->partly)
        note("every file replaced was put back: nothing was changed");
    else if (outcome->partly)
        note("the files named above could not be put back: the tree is partly renamed");
    else if (unchanged || (refused && options.mode == RUN_REPLACE))
        note("nothing was changed");
    else if (paths_failed)
        note(text_put_back ? "nothing was changed" : "every file was replaced, but no path was renamed");
    else if (outcome->committed && (totals.failed > 0 || totals.pending > 0))
        note("the other files were replaced: the tree is partly renamed");
    else if (outcome->committed && (failing || output_failed()))
        note("every file was replaced: the tree is completely renamed");
    int status = failing || blocks || output_failed() ? 2 : options.mode == RUN_CHECK && (totals.changed > 0 || totals.paths > 0) ? 1 : 0;
    if (options.json) {
        totals.merges_found = merges->found;
        write_json_summary(&options, &tree, work->results, totals, unchanged || refused, status, &path_plan);
    }
    return output_failed() ? 2 : status;
}

// What the run made for the workers.  The tables, the pairs and the tree
// are left to the exit, which frees their pages at once: freeing them
// record by record visits every slot and entry again.
static void let_go(Work *work, size_t results_size, size_t marks_size)
{
    for (unsigned long i = 0; work->diff_fds != nullptr && i < options.jobs; i++)
        close(work->diff_fds[i]);
    std::free(work->diff_fds);
    review_free(&review);
    std::free(const_cast<Run *>(work->runs));
    free_shared_memory(work->results, results_size);
    free_shared_memory(tables.used_marks, marks_size);
    tables.used_marks = nullptr;
    if (work->watching)
        sightings_close();
    if (options.compounds)
        compounds_close();
}

// --undo [PATH]: a commit that a killed run cut short below PATH undone
// first, then the last run's journal; --forget [PATH].  The exit status.
static int undo_or_forget()
{
    if (options.forget_last)
        return forget_last_run(&options);
    if (options.mode != RUN_DRY)
        options.settle_commit = SETTLE_UNDO;
    if (!tree_init(&tree, &options, &filter, is_temporary_name, 0, 0) || !tree_add(&tree, options.paths[0])
        || !tree_finish(&tree))
        return 2;
    size_t removed;
    RecordsFound records = look_for_commit_records(&tree, &options, &removed);
    if (records == RECORDS_REFUSED || records == RECORDS_FAILED)
        return 2;
    return undo_last_run(&options, records == RECORDS_SETTLED);
}

// The run once the command line is read; its exit status.
static int run();

int main(int argc, char **argv)
{
    keep_standard_descriptors_open();
    parse_options(argc, argv, &options, take_selection_option);
    settle_options(&options);
    if (options.json)
        write_json_begin(&options);
    int status = run();
    if (options.json)
        write_json_end(&options, status);
    return status;
}

// A commit or a run that a killed run cut short comes first: no run over
// a tree left partly renamed.  The status to end with, or -1 to go on.
static int settle_runs_cut_short()
{
    size_t removed;
    RecordsFound records = look_for_commit_records(&tree, &options, &removed);
    tree.leftover_count -= removed; // for the summary's count alone
    if (records == RECORDS_REFUSED)
        note("nothing was changed; --finish-commit replaces the files not replaced, "
             "--undo (or --undo-commit) puts the old versions back");
    if (records == RECORDS_REFUSED || records == RECORDS_FAILED)
        return 2;
    if (options.settle_commit != SETTLE_REFUSE) {
        if (records == RECORDS_NONE)
            note("no commit cut short was found: nothing was changed");
        return 0;
    }
    // So does a run cut short among its paths.
    if (journal_cut_short(&options))
        return 2;
    return -1;
}

// The paths are looked at before any file is touched (and once the rule
// for compounds is set up): a rename that cannot be made refuses the whole
// run.  False after a message.
static bool plan_paths()
{
    if (!options.rename_paths || options.mode == RUN_SHOW_PAIRS)
        return true;
    PlanStatus planned = plan_path_renames(&tree, &options, &tables, &path_plan);
    if (planned == PLAN_REFUSED)
        note("nothing was changed");
    return planned == PLAN_OK && find_dangling_links(&path_plan, &tree, &options, &tables);
}

// Once the workers are done: the paths renamed after the text, the
// journal completed or discarded.  Whether a path rename failed.
static bool commit_paths_and_journal(const Work *work, const WorkOutcome *outcome, const MergeCheck *merges,
                                     bool *failed)
{
    // The journal once the text is replaced, then the paths, and only
    // then; a path that fails puts the text back too.
    bool paths_failed = false;
    bool text_done = false;
    if (options.mode == RUN_REPLACE) {
        Totals so_far = add_up(&tree, work->results);
        text_done = !*failed && !merges->refused && !merges->failed && !outcome->abandoned && !outcome->reversed
                    && so_far.failed == 0 && so_far.pending == 0;
    }
    // Written at the last gate, when the commit had anything to keep; it
    // stands once the commit is kept.
    bool journalled = journal.dir >= 0 && outcome->committed && !outcome->reversed;
    if (text_done && path_plan.count > 0 && (journalled || journal.path == nullptr)) {
        paths_failed = !commit_path_renames(&path_plan);
        if (paths_failed && journalled && journal_roll_back(&journal)) {
            text_put_back = true;
            for (size_t i = 0; i < tree.count; i++) {
                if (work->results[i].state == FILE_CHANGED)
                    work->results[i].state = FILE_UNCHANGED;
            }
            journal_discard(&journal);
            journalled = false;
        }
        if (!paths_failed)
            links_rewritten = rewrite_links(&path_plan);
        if (!paths_failed && !stage_path_renames())
            *failed = true;
    }
    if (!text_done || paths_failed) {
        for (size_t i = 0; i < path_plan.count; i++)
            path_plan.items[i].done = false;
    }
    if (journalled)
        journal_complete(&journal);
    else
        journal_discard(&journal); // a commit given up: nothing to undo
    journal_close(&journal);

    return paths_failed;
}

// The old versions go into the journal as the commit is kept: the
// workers link them there, and the journal is written at the last gate.
// False after a message.
static bool begin_journal(Work *work)
{
    journal.dir = -1;
    if (!commits_together(&options) || options.jobs == 0)
        return true;
    if (!journal_begin(&journal, &options))
        return false;
    work->keep_path = journal.path;
    work->before_keep = [](void *j) {
        bool any = path_plan.count > 0;
        for (size_t i = 0; i < tree.count && !any; i++)
            any = exchanged[i].state == FILE_CHANGED && exchanged[i].temp_live;
        return !any || journal_write(static_cast<Journal *>(j), &tree, exchanged, &path_plan);
    };
    work->before_commit_context = &journal;
    exchanged = work->results;
    return true;
}

static int run()
{
    Work work = {};
    work.options = &options;
    work.tree = &tree;
    work.tables = &tables;
    clock_gettime(CLOCK_MONOTONIC, &work.start);
    raise_descriptor_limit();
    widen_descriptor_table();

    if (options.undo_last || options.forget_last)
        return undo_or_forget();
    if (options.mode == RUN_LIST)
        return list_only();
    if (!load_pairs_and_list_files())
        return 2;
    if (options.mode == RUN_SHOW_PAIRS) {
        int status = write_pairs_list(&options, &tables, &pairs) && !output_failed() ? 0 : 2;
        if (options.json)
            write_json_list_summary(&options, nullptr, pairs.names, status);
        return output_failed() ? 2 : status;
    }
    int settled = settle_runs_cut_short();
    if (settled >= 0)
        return settled;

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
    MergeCheck merges = {&options, &tree, &tables, &pairs, false, false, false, 0, 0, 0};
    if (!set_up_work(&work, &merges))
        return 2;
    if (!plan_paths()) {
        let_go(&work, results_size, marks_size);
        return 2;
    }

    if (!begin_journal(&work))
        return 2;

    WorkOutcome outcome = {};
    outcome.abandoned = all_or_nothing(&options) && tree.failed;
    if (work.watching && options.mode == RUN_REPLACE && !commits_together(&options) && !options.allow_merge
        && !look_for_merges_first(&work, &merges, results_size, marks_size))
        return 2;
    if (memory_ran_out())
        return 2;
    bool failed = tree.failed;
    if (options.jobs > 0 && !merges.refused && !merges.failed) {
        run_workers(&work, &outcome);
        failed = !outcome.ok || failed;
    }
    review_end();
    if (work.watching && work.vet == nullptr && !merges.looked)
        look_at_merges(&merges);
    // The review or the merge check ran out of memory: nothing was
    // committed, and nothing more is said.
    if (memory_ran_out())
        return 2;

    bool paths_failed = commit_paths_and_journal(&work, &outcome, &merges, &failed);
    int status = report_run(&work, &outcome, &merges, failed || merges.failed, paths_failed);
    let_go(&work, results_size, marks_size);
    return status;
}
