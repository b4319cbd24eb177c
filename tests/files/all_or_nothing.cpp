// All or nothing: failed allocations, signals, other processes at work
// during the run, file systems that refuse, and what each leaves.
#include "env.h"
#include "row_name.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Memory that ran out in the parent ends the run at once: nothing is said
// after it.
void expect_nothing_after_out_of_memory(const std::string &err)
{
    const std::string line = "tokswap-files: out of memory\n";
    size_t at = err.find(line);
    EXPECT_TRUE(at == std::string::npos || at + line.size() == err.size()) << err;
}

// Allocation 1, 2, ... fails in turn, in the parent or (counted on from
// the fork) in the worker, until a run reaches no failure: each failed run
// says so, ends with status 2 and leaves every file old or new, and no
// temporary file.  Each way of running allocates in its own places.
TEST(TokswapFilesAllocation, EveryAllocationFailsInTurn)
{
    ScratchDir scratch;
    fs::path dir = scratch.path();
    std::string pairs = NAMES + std::string(300, 'L') + " short\n";
    write_file(dir / "pairs", pairs);
    write_file(dir / "list", "t/sub/0.c\nt/sub/2.c\n");
    std::vector<std::string> texts = {CODE, "none\n", CODE + std::string(300, 'L') + "\n"};
    std::vector<std::string> renamed;
    for (const std::string &text : texts)
        renamed.push_back(tokswap(dir / "pairs", text, false));
    const std::vector<std::string> ways[] = {{"--unused", "pairs", "t"},
                                             {"--diff", "pairs", "t"},
                                             {"--files-from=list", "pairs"},
                                             {"--diff", "--color=always", "pairs", "t"},
                                             {"-i", "pairs", "t"},
                                             {"-c", "--unused", "pairs", "t"},
                                             {"--compounds", "pairs", "t"},
                                             {"--show-pairs", "-c", "pairs"},
                                             {"--json", "-c", "--unused", "pairs", "t"},
                                             {"--json", "--files", "pairs", "t"},
                                             {"--json", "--show-pairs", "-c", "pairs"}};
    for (const std::vector<std::string> &way : ways) {
        SCOPED_TRACE(way[0]);
        unsigned long n = 1;
        for (; n < 1000; n++) {
            SCOPED_TRACE("allocation " + std::to_string(n));
            for (size_t i = 0; i < texts.size(); i++)
                write_file(dir / "t" / "sub" / (std::to_string(i) + ".c"), texts[i]);
            ChildSpec request;
            request.argv = {TOKSWAP_FILES_ALLOC_FAIL_BINARY, "-j", "1"};
            request.argv.insert(request.argv.end(), way.begin(), way.end());
            request.dir = dir.string();
            fs::path reached = dir / "reached";
            fs::remove(reached);
            request.env = {"TOKSWAP_FAIL_AT=" + std::to_string(n), "TOKSWAP_FAIL_NOTE=" + reached.string()};
            // The review, on a terminal: every change taken.
            size_t answered = 0;
            if (way[0] == "-i") {
                request.type = [&answered](const std::string &shown, int) {
                    bool asked = count_of(shown, REVIEW_QUESTION) > answered;
                    answered += asked;
                    return std::string(asked ? "y" : "");
                };
            }
            ChildResult r = run_child(request);
            for (size_t i = 0; i < texts.size(); i++) {
                std::string now = read_file(dir / "t" / "sub" / (std::to_string(i) + ".c"));
                EXPECT_TRUE(now == texts[i] || now == renamed[i]) << i;
            }
            expect_no_temporary_files(dir);
            // A failure some code can do without (the lstat threads,
            // say) lets the run through.
            if (r.status == 0 && !fs::exists(reached))
                break;
            if (r.status == 0)
                continue;
            EXPECT_EQ(r.status, 2) << r.err;
            EXPECT_TRUE(r.err.find("out of memory") != std::string::npos
                        || r.err.find("Cannot allocate memory") != std::string::npos)
                << r.err;
            expect_nothing_after_out_of_memory(r.err);
            if (HasFailure())
                return;
        }
        EXPECT_GT(n, 1u) << "no allocation was made to fail";
    }
}

// A pairs file large enough to be loaded by a thread beside the walk,
// under -c, with allocation 1, 2, ... failing in turn in either of the
// two: the thread hands the failure back to main, which ends the run with
// a message (out of memory said once at most, and nothing after it),
// whichever failed first, and no file changed.
TEST(TokswapFilesAllocation, FailuresBesideTheWalkEndTheRunOnce)
{
    ScratchDir scratch;
    fs::path dir = scratch.path();
    std::string pairs = NAMES;
    for (int i = 0; pairs.size() < 70 * 1024; i++)
        pairs += "user_id_" + std::to_string(i) + " account_id_" + std::to_string(i) + "\n";
    write_file(dir / "pairs", pairs);
    write_file(dir / "t" / "a.c", CODE + "USER_ID_7 userId7\n");
    fs::create_symlink("a.c", dir / "t" / "link.c");
    unsigned long n = 1;
    for (; n < 5000; n++) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        ChildSpec request;
        request.argv = {TOKSWAP_FILES_ALLOC_FAIL_BINARY, "-j", "1", "-c", "-v", "pairs", "t"};
        request.dir = dir.string();
        fs::path reached = dir / "reached";
        fs::remove(reached);
        request.env = {"TOKSWAP_FAIL_AT=" + std::to_string(n), "TOKSWAP_FAIL_NOTE=" + reached.string()};
        ChildResult r = run_child(request);
        if (r.status == 0) {
            EXPECT_NE(r.err.find("link.c: skipped: symbolic link"), std::string::npos) << r.err;
            write_file(dir / "t" / "a.c", CODE + "USER_ID_7 userId7\n");
            if (!fs::exists(reached))
                break;
            continue;
        }
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_LE(count_of(r.err, "out of memory"), 1u) << r.err;
        EXPECT_NE(r.err, "");
        expect_nothing_after_out_of_memory(r.err);
        EXPECT_EQ(read_file(dir / "t" / "a.c"), CODE + "USER_ID_7 userId7\n");
        expect_no_temporary_files(dir);
        if (HasFailure())
            return;
    }
    EXPECT_GT(n, 1u) << "no allocation was made to fail";
    EXPECT_LT(n, 5000u) << "no run got through";
}

// SIGTERM while the files are being written: nothing is changed (every
// file keeps its inode), no temporary file is left, and the process dies by
// the signal; under --keep-going every file is old or new, some new.
TEST(TokswapFilesSignal, SigtermBeforeTheCommitChangesNothing)
{
    ScratchDir scratch;
    fs::path dir = scratch.path();
    write_file(dir / "pairs", NAMES);
    // A few kinds of file, many times over: each new version is known from
    // one run of tokswap per kind.
    std::vector<std::string> kinds;
    for (int k = 0; k < 4; k++) {
        std::string text;
        for (int i = 0; i < 100; i++)
            text += (i % (k + 2) == 0 ? CODE : "unchanged text\n");
        kinds.push_back(text);
    }
    std::vector<std::string> renamed;
    for (const std::string &text : kinds)
        renamed.push_back(tokswap(dir / "pairs", text, false));
    const int files = 1500;
    for (bool keep_going : {false, true}) {
        for (const char *jobs : {"1", "3"}) {
            SCOPED_TRACE(std::string(keep_going ? "--keep-going " : "") + "-j " + jobs);
            fs::remove_all(dir / "t");
            for (int i = 0; i < files; i++)
                write_file(dir / "t" / std::to_string(i % 30) / (std::to_string(i) + ".c"), kinds[i % 4]);
            std::map<std::string, Node> before = snapshot(dir / "t");

            // The first file named under -v is done; the signal comes then,
            // with most of the tree still to do.
            int pid = 0;
            bool sent = false;
            ChildSpec request;
            request.argv = {TOKSWAP_FILES_BINARY, "-v", "-j", jobs, "pairs", "t"};
            if (keep_going)
                request.argv.insert(request.argv.begin() + 1, "--keep-going");
            request.dir = dir.string();
            request.started = [&](int child) { pid = child; };
            request.output = [&](const char *, size_t) {
                if (!sent)
                    kill(pid, SIGTERM);
                sent = true;
            };
            ChildResult r = run_child(request);
            EXPECT_TRUE(sent);
            EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
            expect_no_temporary_files(dir);
            std::map<std::string, Node> after = snapshot(dir / "t");
            ASSERT_EQ(after.size(), before.size());
            if (!keep_going) {
                EXPECT_NE(r.err.find("tokswap-files: nothing was changed\n"), std::string::npos) << r.err;
                for (const auto &[path, node] : before)
                    EXPECT_TRUE(!S_ISREG(node.mode) || same(node, after[path])) << path;
                continue;
            }
            int changed = 0;
            for (int i = 0; i < files; i++) {
                std::string now = read_file(dir / "t" / std::to_string(i % 30) / (std::to_string(i) + ".c"));
                EXPECT_TRUE(now == kinds[i % 4] || now == renamed[i % 4]) << i;
                changed += now == renamed[i % 4];
            }
            EXPECT_GT(changed, 0);
        }
    }
}

// --- Other processes at work during the run ---------------------------------

// Another process changes t/f.c at a test point of the hooked build (after
// its new version is written: "prepared"; between its last check and its
// commit: "checked").  t/g.c changes too, untouched by anyone else.
struct RaceCase {
    const char *name;
    const char *point;
    std::string command;     // run there by sh, the file's path as $1
    int status;
    std::vector<std::string> err_has;
    bool g_renamed;          // else t/g.c must be exactly as it was
    // What t/f.c (and what the command made) must be afterwards; dir is
    // the scratch directory, before the file as it was.
    std::function<void(const fs::path &dir, const Stat &before)> expect;
    bool unprivileged = false;
    std::vector<std::string> options = {};
};

const RaceCase race_cases[] = {
    {"a chmod during the run fails the file and changes nothing", "prepared", "chmod 600 \"$1\"", 2,
     {"tokswap-files: t/f.c: changed while being renamed; left as the other writer left it\n",
      "tokswap-files: nothing was changed\n"},
     false,
     [](const fs::path &dir, const Stat &before) {
         expect_old_file(dir / "t/f.c", before);
         EXPECT_EQ(stat_of(dir / "t/f.c").st.st_mode & 07777, 0600u);
     }},
    {"a hard link made during the run fails the file and changes nothing", "prepared",
     "ln \"$1\" \"$1.link\"", 2, {"t/f.c: changed while being renamed", "nothing was changed\n"}, false,
     [](const fs::path &dir, const Stat &before) {
         expect_old_file(dir / "t/f.c", before);
         EXPECT_EQ(stat_of(dir / "t/f.c").st.st_nlink, 2u);
         EXPECT_EQ(stat_of(dir / "t/f.c.link").st.st_ino, before.st.st_ino);
     }},
    {"a FIFO put in the file's place at its commit stays there", "checked",
     "mv \"$1\" \"$1.real\" && mkfifo \"$1\"", 2,
     {"t/f.c: changed while being renamed", "every file replaced was put back: nothing was changed\n"}, false,
     [](const fs::path &dir, const Stat &before) {
         EXPECT_TRUE(S_ISFIFO(stat_of(dir / "t/f.c").st.st_mode));
         expect_old_file(dir / "t/f.c.real", before);
     }},
    {"a directory put in the file's place at its commit stays there", "checked",
     "mv \"$1\" \"$1.real\" && mkdir \"$1\" && : > \"$1/inside\"", 2,
     {"t/f.c: changed while being renamed", "nothing was changed\n"}, false,
     [](const fs::path &dir, const Stat &before) {
         EXPECT_TRUE(fs::is_regular_file(dir / "t/f.c/inside"));
         expect_old_file(dir / "t/f.c.real", before);
     }},
    // The writer opens the file at its commit and writes once the run is
    // over: its read lease broken, the file is left in place, so the
    // writer's data lands in it (replaced, the data would go to a file that
    // no longer has a name).
    {"a writer that opens the file at its commit keeps what it writes", "checked",
     "exec 3>>\"$1\"; (cat gate >&3; : > done) < /dev/null > /dev/null 2>&1 &", 2,
     {"t/f.c: changed while being renamed", "nothing was changed\n"}, false,
     [](const fs::path &dir, const Stat &before) {
         { std::ofstream(dir / "gate") << "appended\n"; }
         { std::ifstream done(dir / "done"); }
         Stat now = stat_of(dir / "t/f.c");
         EXPECT_EQ(now.st.st_ino, before.st.st_ino);
         EXPECT_EQ(read_file(dir / "t/f.c"), CODE + "appended\n");
     }},
    {"... also as the file's owner without privileges", "checked",
     "exec 3>>\"$1\"; (cat gate >&3; : > done) < /dev/null > /dev/null 2>&1 &", 2,
     {"t/f.c: changed while being renamed", "nothing was changed\n"}, false,
     [](const fs::path &dir, const Stat &before) {
         { std::ofstream(dir / "gate") << "appended\n"; }
         { std::ifstream done(dir / "done"); }
         EXPECT_EQ(stat_of(dir / "t/f.c").st.st_ino, before.st.st_ino);
         EXPECT_EQ(read_file(dir / "t/f.c"), CODE + "appended\n");
     },
     true},
    {"a worker killed before the commit: nothing changed, no temporary file", "prepared",
     "kill -KILL $PPID", 2, {"tokswap-files: a worker: killed by signal 9\n", "nothing was changed\n"},
     false, [](const fs::path &dir, const Stat &before) { expect_old_file(dir / "t/f.c", before); }},
    {"a worker killed under --keep-going: its file old, no temporary file", "prepared",
     "kill -KILL $PPID", 2, {"tokswap-files: a worker: killed by signal 9\n"}, false,
     [](const fs::path &dir, const Stat &before) { expect_old_file(dir / "t/f.c", before); }, false,
     {"--keep-going"}},
};

void PrintTo(const RaceCase &c, std::ostream *os)
{
    *os << c.name;
}

class Race : public testing::TestWithParam<RaceCase> {};

TEST_P(Race, OneWorkerAndSeveral)
{
    const RaceCase &c = GetParam();
    bool as_root = geteuid() == 0;
    if (c.unprivileged && !as_root)
        GTEST_SKIP() << "only root can run as another user";
    for (const char *jobs : {"1", "3"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        ScratchDir scratch;
        fs::path dir = scratch.path();
        write_file(dir / "pairs", NAMES);
        write_file(dir / "t/f.c", CODE);
        write_file(dir / "t/g.c", CODE);
        ASSERT_EQ(mkfifo((dir / "gate").c_str(), 0666), 0);
        ASSERT_EQ(mkfifo((dir / "done").c_str(), 0666), 0);
        std::string binary = TOKSWAP_FILES_HOOKED_BINARY;
        std::vector<std::string> argv;
        if (c.unprivileged) {
            fs::copy_file(binary, dir / "tokswap-files");
            binary = (dir / "tokswap-files").string();
            give_to_nobody(dir);
            argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        }
        argv.insert(argv.end(), {binary, "-j", jobs});
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.insert(argv.end(), {"pairs", "t"});
        Stat before = stat_of(dir / "t/f.c");
        Stat g_before = stat_of(dir / "t/g.c");
        ChildSpec request;
        request.argv = argv;
        request.dir = dir.string();
        request.env = {std::string("TOKSWAP_TEST_AT_") + (c.point[0] == 'p' ? "PREPARED=" : "CHECKED=") + c.command,
                       "TOKSWAP_TEST_ON=t/f.c"};
        ChildResult r = run_child(request);
        EXPECT_EQ(r.status, c.status) << r.err;
        for (const std::string &s : c.err_has)
            EXPECT_NE(r.err.find(s), std::string::npos) << "stderr lacks " << s << ":\n" << r.err;
        c.expect(dir, before);
        if (c.g_renamed) {
            EXPECT_EQ(read_file(dir / "t/g.c"), tokswap(dir / "pairs", CODE, false));
        } else if (c.options.empty()) {
            Stat g = stat_of(dir / "t/g.c");
            EXPECT_EQ(g.st.st_ino, g_before.st.st_ino);
            EXPECT_EQ(read_file(dir / "t/g.c"), CODE);
        }
        expect_no_temporary_files(dir);
    }
}

INSTANTIATE_TEST_SUITE_P(TokswapFiles, Race, testing::ValuesIn(race_cases), row_name<RaceCase>);

// --- All or nothing -----------------------------------------------------------------

// A file system too small for every new version beside its old file: the
// run fails for space and changes nothing; under --keep-going each file is
// replaced as it is done, and all fit.  A small tmpfs, mounted when the
// test runs as root.
TEST(TokswapFilesAllOrNothing, AFullFileSystemChangesNothing)
{
    ScratchDir scratch;
    fs::path dir = scratch.path();
    fs::create_directories(dir / "small");
    if (geteuid() != 0
        || std::system(("mount -t tmpfs -o size=96k tmpfs " + (dir / "small").string() + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "a small tmpfs can be mounted only by root";
    write_file(dir / "pairs", NAMES);
    std::string text;
    while (text.size() < 7000)
        text += CODE;
    std::string renamed = tokswap(dir / "pairs", text, false);
    for (bool keep_going : {false, true}) {
        for (const char *jobs : {"1", "3"}) {
            SCOPED_TRACE(std::string(keep_going ? "--keep-going " : "") + "-j " + jobs);
            for (int i = 0; i < 8; i++)
                write_file(dir / "small/t" / (std::to_string(i) + ".c"), text);
            std::map<std::string, Node> before = snapshot(dir / "small/t");
            std::vector<std::string> args = {"-j", jobs, "../pairs", "t"};
            if (keep_going)
                args.insert(args.begin(), "--keep-going");
            ChildResult r = run_files(dir / "small", args);
            std::map<std::string, Node> after = snapshot(dir / "small/t");
            expect_no_temporary_files(dir / "small");
            if (keep_going) {
                EXPECT_EQ(r.status, 0) << r.err;
                for (const auto &[path, node] : after)
                    EXPECT_TRUE(node.data == renamed) << path;
            } else {
                EXPECT_EQ(r.status, 2) << r.err;
                EXPECT_NE(r.err.find("No space left on device\n"), std::string::npos) << r.err;
                EXPECT_NE(r.err.find("tokswap-files: nothing was changed\n"), std::string::npos) << r.err;
                for (const auto &[path, node] : before)
                    EXPECT_TRUE(same(node, after[path])) << path;
            }
            fs::remove_all(dir / "small/t");
        }
    }
    EXPECT_EQ(std::system(("umount " + (dir / "small").string()).c_str()), 0);
}

// With few descriptors, the old files that find no room are closed after
// reading and opened again for their last check (no lease guards them
// then, said under -v); those that find room are held: every file is
// renamed all the same.
TEST(TokswapFilesAllOrNothing, FewDescriptorsStillRenameEveryFile)
{
    ScratchDir scratch;
    fs::path dir = scratch.path();
    write_file(dir / "pairs", NAMES);
    const int files = 300;
    for (int i = 0; i < files; i++)
        write_file(dir / "t" / (std::to_string(i % 3)) / (std::to_string(i) + ".c"), CODE);
    ChildSpec request;
    request.argv = {"/bin/sh", "-c", "ulimit -n 48 && exec \"$0\" \"$@\"", TOKSWAP_FILES_BINARY, "-v", "-j",
                    "2", "pairs", "t"};
    request.dir = dir.string();
    ChildResult r = run_child(request);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string note = " files: closed after reading, for want of descriptors: only the last check guarded them\n";
    size_t at = r.err.find(note);
    ASSERT_NE(at, std::string::npos) << r.err;
    size_t line = r.err.rfind("tokswap-files: ", at);
    ASSERT_NE(line, std::string::npos) << r.err;
    int closed = std::atoi(r.err.c_str() + line + std::strlen("tokswap-files: "));
    EXPECT_GT(closed, 0) << r.err;
    EXPECT_LT(closed, files) << r.err;
    std::string renamed = tokswap(dir / "pairs", CODE, false);
    for (int i = 0; i < files; i++)
        EXPECT_EQ(read_file(dir / "t" / (std::to_string(i % 3)) / (std::to_string(i) + ".c")), renamed) << i;
    expect_no_temporary_files(dir);
}

// An append-only directory, or an append-only file, cannot have a file
// replaced: found before any new version is made, so nothing is left
// behind and nothing changed.
TEST(TokswapFilesAllOrNothing, AppendOnlyFilesAndDirectoriesAreRefusedFirst)
{
    struct {
        const char *pinned;
        const char *message;
    } cases[] = {
        {"t/d", "tokswap-files: t/d/f.c: its directory is append-only or immutable, so it cannot be replaced: "
                "Operation not permitted\n"},
        {"t/d/f.c", "tokswap-files: t/d/f.c: it is append-only or immutable, so it cannot be replaced: "
                    "Operation not permitted\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pinned);
        ScratchDir scratch;
        fs::path dir = scratch.path();
        write_file(dir / "pairs", NAMES);
        write_file(dir / "t/d/f.c", CODE);
        write_file(dir / "t/g.c", CODE);
        std::string pin = "chattr +a " + (dir / c.pinned).string();
        if (geteuid() != 0 || std::system((pin + " 2>/dev/null").c_str()) != 0)
            GTEST_SKIP() << "chattr +a needs root and a file system that has the flag";
        std::map<std::string, Node> before = snapshot(dir / "t");
        ChildResult r = run_files(dir, {"-j", "1", "pairs", "t"});
        ASSERT_EQ(std::system(("chattr -a " + (dir / c.pinned).string()).c_str()), 0);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("tokswap-files: nothing was changed\n"), std::string::npos) << r.err;
        std::map<std::string, Node> after = snapshot(dir / "t");
        for (const auto &[path, node] : before)
            EXPECT_TRUE(!S_ISREG(node.mode) || same(node, after[path])) << path;
        expect_no_temporary_files(dir);
    }
}

// A directory made append-only at the commit refuses the rename and the
// removal of the new version: the file stays as it was, and the new
// version left behind is named.
TEST(TokswapFilesAllOrNothing, ATemporaryFileThatCannotBeRemovedIsNamed)
{
    ScratchDir scratch;
    fs::path dir = scratch.path();
    write_file(dir / "pairs", NAMES);
    write_file(dir / "t/f.c", CODE);
    if (geteuid() != 0 || std::system(("chattr +a " + (dir / "t").string() + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "chattr +a needs root and a file system that has the flag";
    ASSERT_EQ(std::system(("chattr -a " + (dir / "t").string()).c_str()), 0);
    Stat before = stat_of(dir / "t/f.c");
    ChildSpec request;
    request.argv = {TOKSWAP_FILES_HOOKED_BINARY, "pairs", "t"};
    request.dir = dir.string();
    request.env = {"TOKSWAP_TEST_AT_CHECKED=chattr +a \"$(dirname \"$1\")\""};
    ChildResult r = run_child(request);
    ASSERT_EQ(std::system(("chattr -a " + (dir / "t").string()).c_str()), 0);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("tokswap-files: t/f.c: cannot replace it: Operation not permitted\n"), std::string::npos)
        << r.err;
    size_t named = r.err.find("tokswap-files: t/.tokswap-files-");
    ASSERT_NE(named, std::string::npos) << r.err;
    std::string line = r.err.substr(named, r.err.find('\n', named) - named);
    EXPECT_EQ(line.substr(line.find(':', 15)), ": cannot remove this temporary file: Operation not permitted");
    expect_old_file(dir / "t/f.c", before);
    std::string left = line.substr(15, line.find(':', 15) - 15);
    EXPECT_TRUE(fs::exists(dir / left)) << left;
}

// A file that another process holds open for writing cannot get a read
// lease: it is tried for a few milliseconds, then fails as busy, and the
// run changes nothing.
TEST(TokswapFilesAllOrNothing, AFileOpenForWritingElsewhereIsBusy)
{
    ScratchDir scratch;
    fs::path dir = scratch.path();
    write_file(dir / "pairs", NAMES);
    write_file(dir / "t/f.c", CODE);
    write_file(dir / "t/g.c", CODE);
    ASSERT_EQ(mkfifo((dir / "gate").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "holding").c_str(), 0600), 0);
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        if (chdir(dir.c_str()) == 0)
            execl("/bin/sh", "sh", "-c", "exec 3>>t/f.c; : > holding; read x < gate", static_cast<char *>(nullptr));
        _exit(127);
    }
    // The holder has the file open once it opens "holding".
    { std::ifstream held(dir / "holding"); }
    std::map<std::string, Node> before = snapshot(dir / "t");
    ChildResult r = run_files(dir, {"pairs", "t"});
    { std::ofstream(dir / "gate") << "go\n"; }
    int status;
    waitpid(holder, &status, 0);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("tokswap-files: t/f.c: another process has it open for writing; left alone\n"),
              std::string::npos) << r.err;
    EXPECT_NE(r.err.find("tokswap-files: nothing was changed\n"), std::string::npos) << r.err;
    std::map<std::string, Node> after = snapshot(dir / "t");
    for (const auto &[path, node] : before)
        EXPECT_TRUE(same(node, after[path])) << path;
    expect_no_temporary_files(dir);
}

// Where a file system cannot exchange two names, the last look comes just
// before a plain rename, and -v says for how many files.
TEST(TokswapFilesAllOrNothing, WithoutExchangeAPlainRename)
{
    ScratchDir scratch;
    fs::path dir = scratch.path();
    write_file(dir / "pairs", NAMES);
    for (int i = 0; i < 5; i++)
        write_file(dir / "t" / (std::to_string(i) + ".c"), CODE);
    ChildSpec request;
    request.argv = {TOKSWAP_FILES_HOOKED_BINARY, "-v", "-j", "2", "pairs", "t"};
    request.dir = dir.string();
    request.env = {"TOKSWAP_TEST_NO_EXCHANGE=1"};
    ChildResult r = run_child(request);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("tokswap-files: 5 files: renamed over without an exchange (their file system has none)\n"),
              std::string::npos) << r.err;
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(read_file(dir / "t" / (std::to_string(i) + ".c")), tokswap(dir / "pairs", CODE, false));
    expect_no_temporary_files(dir);
}

} // namespace
