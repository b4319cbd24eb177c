// A commit cut short: a worker killed in the middle of it, the parent
// stopped by a signal during it, a worker that dies under --keep-going;
// what each leaves in the tree and what the run says.
#include "env.h"
#include "row_name.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <string>
#include <vector>

namespace {

// The pairs of a chain, and a swap: run again over a tree left mixed, a
// swap would flip the files already renamed back, so only a tree left all
// old is repaired by running the same command again.
struct PairsKind {
    const char *name;
    std::string pairs;
    std::string text;
};

const PairsKind pairs_kinds[] = {
    {"a chain", NAMES, CODE},
    {"a swap", "alpha beta\nbeta alpha\n", "int alpha = beta(alpha);\n"},
};

// Six files in two directories; the test point acts at t/a/c.c, the last
// of its directory, so that at -j 1 two files are exchanged before it and
// three after, and at -j 3 another worker commits t/b meanwhile.
const char *const tree_files[] = {"a/a.c", "a/b.c", "a/c.c", "b/d.c", "b/e.c", "b/f.c"};

// The parent of the worker that runs the test point's command.
const std::string PARENT = "$(cut -d' ' -f4 /proc/$PPID/stat)";

struct CutCase {
    const char *name;
    const char *point;   // the test point (commit.h), in capitals
    std::string command; // run there by sh, in the worker
    int status;
    std::vector<std::string> err_has;
    std::string last_line;
    bool renamed;        // every file new at the end; else every file as it was
    bool no_exchange = false; // on a file system that cannot exchange two names
};

const CutCase cut_cases[] = {
    {"a worker killed before one of its exchanges: every file put back", "CHECKED", "kill -KILL $PPID", 2,
     {"tokswap-files: a worker: killed by signal 9\n", "tokswap-files: 6 files scanned, 6 would change,"},
     "tokswap-files: every file replaced was put back: nothing was changed", false},
    {"a worker killed just after an exchange: every file put back", "EXCHANGED", "kill -KILL $PPID", 2,
     {"tokswap-files: a worker: killed by signal 9\n", "tokswap-files: 6 files scanned, 6 would change,"},
     "tokswap-files: every file replaced was put back: nothing was changed", false},
    {"the parent stopped by SIGTERM just after an exchange: every file put back", "EXCHANGED",
     "kill -TERM " + PARENT, 128 + SIGTERM, {}, "tokswap-files: nothing was changed", false},
    {"the parent interrupted by SIGINT before an exchange: every file put back", "CHECKED",
     "kill -INT " + PARENT, 128 + SIGINT, {}, "tokswap-files: nothing was changed", false},
    {"a worker killed once the commit is kept: the tree complete, and said so", "KEPT", "kill -KILL $PPID", 2,
     {"tokswap-files: a worker: killed by signal 9\n", "tokswap-files: 6 files scanned, 6 changed,"},
     "tokswap-files: every file was replaced: the tree is completely renamed", true},
    {"the parent stopped by SIGTERM once the commit is kept: the tree complete, and said so", "KEPT",
     "kill -TERM " + PARENT, 128 + SIGTERM, {}, "tokswap-files: every file was replaced: the tree is completely renamed",
     true},
    // The old file keeps a second name through the rename over it.
    {"without an exchange, a worker killed just after a rename over: every file put back", "EXCHANGED",
     "kill -KILL $PPID", 2, {"tokswap-files: a worker: killed by signal 9\n"},
     "tokswap-files: every file replaced was put back: nothing was changed", false, true},
    {"without an exchange, the parent stopped by SIGTERM just after a rename over: every file put back",
     "EXCHANGED", "kill -TERM " + PARENT, 128 + SIGTERM, {}, "tokswap-files: nothing was changed", false, true},
};

void PrintTo(const CutCase &c, std::ostream *os)
{
    *os << c.name;
}

std::string last_line(const std::string &text)
{
    size_t end = text.size() > 0 && text.back() == '\n' ? text.size() - 1 : text.size();
    size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

class CommitCut : public testing::TestWithParam<CutCase> {};

// With each kind of pairs, at -j 1 and -j 3: the tree is all old (every
// file its old inode, bytes and time) or all new, never mixed; no
// temporary file is left; the last line says which.  A tree left all old
// is renamed by the same command run again.
TEST_P(CommitCut, LeavesTheTreeAllOldOrAllNew)
{
    const CutCase &c = GetParam();
    for (const PairsKind &kind : pairs_kinds) {
        for (const char *jobs : {"1", "3"}) {
            SCOPED_TRACE(std::string(kind.name) + ", -j " + jobs);
            ScratchDir scratch;
            fs::path dir = scratch.path();
            write_file(dir / "pairs", kind.pairs);
            for (const char *f : tree_files)
                write_file(dir / "t" / f, kind.text);
            std::string renamed = tokswap(dir / "pairs", kind.text, false);
            std::map<std::string, Node> before = snapshot(dir / "t");

            ChildSpec request;
            request.argv = {TOKSWAP_FILES_HOOKED_BINARY, "-j", jobs, "pairs", "t"};
            request.dir = dir.string();
            request.env = {std::string("TOKSWAP_TEST_AT_") + c.point + "=" + c.command, "TOKSWAP_TEST_ON=t/a/c.c"};
            if (c.no_exchange)
                request.env.push_back("TOKSWAP_TEST_NO_EXCHANGE=1");
            ChildResult r = run_child(request);
            EXPECT_EQ(r.status, c.status) << r.err;
            for (const std::string &s : c.err_has)
                EXPECT_NE(r.err.find(s), std::string::npos) << "stderr lacks " << s << ":\n" << r.err;
            EXPECT_EQ(last_line(r.err), c.last_line) << r.err;
            expect_no_temporary_files(dir);
            std::map<std::string, Node> after = snapshot(dir / "t");
            ASSERT_EQ(after.size(), before.size());
            for (const auto &[path, node] : before) {
                if (!S_ISREG(node.mode))
                    continue;
                if (c.renamed)
                    EXPECT_EQ(after[path].data, renamed) << path;
                else
                    EXPECT_TRUE(same(node, after[path])) << path;
            }
            if (c.renamed)
                continue;
            ChildResult again = run_files(dir, {"-j", jobs, "pairs", "t"});
            EXPECT_EQ(again.status, 0) << again.err;
            for (const char *f : tree_files)
                EXPECT_EQ(read_file(dir / "t" / f), renamed) << f;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(TokswapFiles, CommitCut, testing::ValuesIn(cut_cases), row_name<CutCase>);

// The run's command, killed at t/a/c.c's exchange by the test point:
// with every process of it at once (as a SIGKILL of its process group
// would), or with the parent alone.
ChildResult killed_in_commit(const fs::path &dir, const char *jobs, bool every_process)
{
    ChildSpec request;
    request.argv = {TOKSWAP_FILES_HOOKED_BINARY, "-j", jobs, "pairs", "t"};
    request.dir = dir.string();
    // The parent stopped first, so that it cannot put back the files of a
    // worker killed before it; and no worker can see it go.
    std::string kill = every_process
                           ? "P=" + PARENT + "; kill -STOP $P; kill -KILL $(cat /proc/$P/task/$P/children) $P"
                           : "kill -KILL " + PARENT;
    request.env = {"TOKSWAP_TEST_AT_EXCHANGED=" + kill, "TOKSWAP_TEST_ON=t/a/c.c"};
    return run_child(request);
}

// Everything below root as in the snapshot was, temporary files included.
void expect_as_it_was(const std::map<std::string, Node> &was, const fs::path &root)
{
    std::map<std::string, Node> now = snapshot(root);
    ASSERT_EQ(now.size(), was.size());
    for (const auto &[path, node] : was)
        EXPECT_TRUE(same(node, now[path])) << path;
}

void make_cut_tree(const fs::path &dir, const PairsKind &kind)
{
    write_file(dir / "pairs", kind.pairs);
    for (const char *f : tree_files)
        write_file(dir / "t" / f, kind.text);
}

// Every process of the run killed in the middle of the commit leaves the
// tree partly renamed, each file's other version beside it.  The record
// kept before the commit makes the next run refuse, naming every file and
// its state, and change nothing; asked, it undoes or finishes the commit:
// then the tree is all old (the old inodes back) or all new, no temporary
// file is left, and (once undone) the next run renames the tree.
TEST(TokswapFilesRecord, ACommitCutShortIsFoundNamedAndSettled)
{
    for (const PairsKind &kind : pairs_kinds) {
        for (const char *settle : {"--undo-commit", "--finish-commit"}) {
            for (const char *jobs : {"1", "3"}) {
                SCOPED_TRACE(std::string(kind.name) + ", " + settle + ", -j " + jobs);
                ScratchDir scratch;
                fs::path dir = scratch.path();
                make_cut_tree(dir, kind);
                std::map<std::string, Node> before = snapshot(dir / "t");
                EXPECT_EQ(killed_in_commit(dir, jobs, true).status, 128 + SIGKILL);

                std::map<std::string, Node> cut = snapshot(dir / "t");
                ChildResult refused = run_files(dir, {"pairs", "t"});
                EXPECT_EQ(refused.status, 2) << refused.err;
                EXPECT_NE(refused.err.find(": the record of a commit cut short (its run killed): the tree is partly "
                                           "renamed\n"),
                          std::string::npos) << refused.err;
                for (const char *f : tree_files) {
                    std::string path = std::string("tokswap-files: t/") + f;
                    bool named = refused.err.find(path + ": replaced; its old version is t/") != std::string::npos
                                 || refused.err.find(path + ": not replaced; its new version is t/")
                                        != std::string::npos;
                    EXPECT_TRUE(named) << f << " in\n" << refused.err;
                }
                // The file whose exchange the kill followed is replaced.
                EXPECT_NE(refused.err.find("tokswap-files: t/a/c.c: replaced; its old version is t/a/"),
                          std::string::npos) << refused.err;
                EXPECT_EQ(last_line(refused.err), "tokswap-files: nothing was changed; --finish-commit replaces the "
                                                  "files not replaced, --undo (or --undo-commit) puts the old versions back");
                expect_as_it_was(cut, dir / "t");

                ChildResult settled = run_files(dir, {settle, "pairs", "t"});
                EXPECT_EQ(settled.status, 0) << settled.err;
                bool undo = std::string(settle) == "--undo-commit";
                EXPECT_EQ(last_line(settled.err), undo ? "tokswap-files: the commit cut short is undone: every file it "
                                                         "names is as it was"
                                                       : "tokswap-files: the commit cut short is finished: every file "
                                                         "it names is replaced");
                expect_no_temporary_files(dir);
                std::map<std::string, Node> after = snapshot(dir / "t");
                ASSERT_EQ(after.size(), before.size());
                std::string renamed = tokswap(dir / "pairs", kind.text, false);
                for (const auto &[path, node] : before) {
                    if (!S_ISREG(node.mode))
                        continue;
                    if (undo)
                        EXPECT_TRUE(same(node, after[path])) << path;
                    else
                        EXPECT_EQ(after[path].data, renamed) << path;
                }
                if (!undo)
                    continue;
                ChildResult again = run_files(dir, {"pairs", "t"});
                EXPECT_EQ(again.status, 0) << again.err;
                EXPECT_EQ(again.err.find("record"), std::string::npos) << again.err;
                for (const char *f : tree_files)
                    EXPECT_EQ(read_file(dir / "t" / f), renamed) << f;
            }
        }
    }
}

// A commit cut short that cannot be finished (a new version not yet in
// place is gone) is not finished in part: every file stays as it was, the
// one that blocks is named, and undoing it still works.
TEST(TokswapFilesRecord, ACommitThatCannotBeFinishedIsLeftWholeForTheUndo)
{
    ScratchDir scratch;
    fs::path dir = scratch.path();
    make_cut_tree(dir, pairs_kinds[0]);
    std::map<std::string, Node> before = snapshot(dir / "t");
    // At -j 1 the files of t/b wait for their exchange, each new version
    // beside its file.
    EXPECT_EQ(killed_in_commit(dir, "1", true).status, 128 + SIGKILL);
    ChildResult refused = run_files(dir, {"pairs", "t"});
    std::string named = "tokswap-files: t/b/e.c: not replaced; its new version is t/b/";
    size_t at = refused.err.find(named);
    ASSERT_NE(at, std::string::npos) << refused.err;
    fs::remove(dir / "t/b" / refused.err.substr(at + named.size(), refused.err.find('\n', at) - at - named.size()));
    std::map<std::string, Node> cut = snapshot(dir / "t");

    ChildResult finish = run_files(dir, {"--finish-commit", "pairs", "t"});
    EXPECT_EQ(finish.status, 2) << finish.err;
    EXPECT_NE(finish.err.find("tokswap-files: t/b/e.c: its new version is gone: it cannot be replaced\n"),
              std::string::npos) << finish.err;
    EXPECT_EQ(last_line(finish.err), "tokswap-files: the commit cut short cannot be finished: nothing was changed "
                                     "(--undo-commit puts the old versions back)");
    expect_as_it_was(cut, dir / "t");

    EXPECT_EQ(run_files(dir, {"--undo-commit", "pairs", "t"}).status, 0);
    expect_no_temporary_files(dir);
    std::map<std::string, Node> after = snapshot(dir / "t");
    for (const auto &[path, node] : before)
        EXPECT_TRUE(!S_ISREG(node.mode) || same(node, after[path])) << path;
}

// The parent alone killed in the middle of the commit: its workers put
// every file back, and the record, left, is found stale by the next run,
// which removes it, says so and renames the tree.
TEST(TokswapFilesRecord, AParentKilledAloneLeavesTheTreeOldAndItsRecordStale)
{
    for (const char *jobs : {"1", "3"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        ScratchDir scratch;
        fs::path dir = scratch.path();
        make_cut_tree(dir, pairs_kinds[0]);
        std::map<std::string, Node> before = snapshot(dir / "t");
        EXPECT_EQ(killed_in_commit(dir, jobs, false).status, 128 + SIGKILL);
        std::map<std::string, Node> after = snapshot(dir / "t");
        for (const auto &[path, node] : before)
            EXPECT_TRUE(!S_ISREG(node.mode) || same(node, after[path])) << path;
        // The record alone is left.
        EXPECT_EQ(after.size(), before.size() + 1);

        ChildResult next = run_files(dir, {"pairs", "t"});
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_NE(next.err.find(": the record of a commit given up, its files all as they were: removed\n"),
                  std::string::npos) << next.err;
        EXPECT_EQ(next.err.find("leftover"), std::string::npos) << next.err;
        expect_no_temporary_files(dir);
        std::string renamed = tokswap(dir / "pairs", CODE, false);
        for (const char *f : tree_files)
            EXPECT_EQ(read_file(dir / "t" / f), renamed) << f;
    }
}

// Under --keep-going a worker that dies just after exchanging a file stops
// that file alone: it keeps its old version and is counted as not done;
// the rest of its directory and the other directories are renamed, by
// the other worker and one started in the dead one's place.
TEST(TokswapFilesKeepGoing, ADeadWorkerStopsOnlyItsOwnFile)
{
    const char *const dirs[] = {"a", "b", "c", "d"};
    for (const char *jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        ScratchDir scratch;
        fs::path dir = scratch.path();
        write_file(dir / "pairs", NAMES);
        for (const char *d : dirs) {
            for (int i = 0; i < 4; i++)
                write_file(dir / "t" / d / (std::to_string(i) + ".c"), CODE);
        }
        std::string renamed = tokswap(dir / "pairs", CODE, false);
        Stat killed_before = stat_of(dir / "t/a/0.c");
        ChildSpec request;
        request.argv = {TOKSWAP_FILES_HOOKED_BINARY, "--keep-going", "-j", jobs, "pairs", "t"};
        request.dir = dir.string();
        request.env = {"TOKSWAP_TEST_AT_EXCHANGED=kill -KILL $PPID", "TOKSWAP_TEST_ON=t/a/0.c"};
        ChildResult r = run_child(request);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(count_of(r.err, "tokswap-files: a worker: killed by signal 9\n"), 1u) << r.err;
        EXPECT_NE(r.err.find("15 changed,"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("; 1 not done"), std::string::npos) << r.err;
        expect_old_file(dir / "t/a/0.c", killed_before);
        for (const char *d : dirs) {
            for (int i = std::string(d) == "a" ? 1 : 0; i < 4; i++)
                EXPECT_EQ(read_file(dir / "t" / d / (std::to_string(i) + ".c")), renamed) << d << i;
        }
        expect_no_temporary_files(dir);
    }
}

} // namespace
