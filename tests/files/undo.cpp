// --undo: the last run under a tree put back exactly (bytes, modes, times,
// inodes, paths, git's index), refused when what it would restore changed
// since, and the way out of a run killed among its path renames.
#include "env.h"
#include "row_name.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

ChildResult git(const fs::path &scratch, const fs::path &at, const std::vector<std::string> &args)
{
    ChildSpec request;
    request.argv = {"git", "-c", "user.name=t", "-c", "user.email=t@t"};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.dir = at.string();
    request.env = git_env(scratch);
    return run_child(request);
}

// Every node below root the same as before: inode, mode, owner, times
// and bytes (of a directory, all but its times); none more, none fewer.  git's own directory, which git
// rewrites as it likes, is told by git status instead.
std::map<std::string, Node> outside_git(std::map<std::string, Node> nodes)
{
    for (auto i = nodes.begin(); i != nodes.end();)
        i = i->first.rfind(".git", 0) == 0 ? nodes.erase(i) : std::next(i);
    return nodes;
}

void expect_as_before(const std::map<std::string, Node> &all_before, const fs::path &root)
{
    std::map<std::string, Node> before = outside_git(all_before);
    std::map<std::string, Node> after = outside_git(snapshot(root));
    EXPECT_EQ(after.size(), before.size());
    for (const auto &[path, node] : before) {
        auto found = after.find(path);
        ASSERT_TRUE(found != after.end()) << path;
        // A directory's times are those of the last change of its
        // entries, which any run makes.
        Node now = found->second;
        if (S_ISDIR(node.mode))
            now.mtime = node.mtime;
        EXPECT_TRUE(same(node, now)) << path;
    }
}

struct UndoCase {
    const char *name;
    std::vector<std::string> run; // the run's options and operands, in t
    bool in_git;
};

const UndoCase undo_cases[] = {
    {"AfterATextRun", {"-e", "count total", "."}, false},
    // -r would rename the sum that was there before into list.
    {"AfterAMergeThatReverseGetsWrong", {"--allow-merge", "-e", "list sum", "."}, false},
    {"AfterPathsInAGitWorkTree", {"--paths", "-c", "-e", "count total", "."}, true},
};

class Undo : public testing::TestWithParam<UndoCase> {};

// The run, then --undo -n (which lists and changes nothing), then --undo:
// the tree exactly as before, git's status as before, the journal gone,
// and a second --undo has nothing to undo.
TEST_P(Undo, PutsTheTreeBackExactly)
{
    const UndoCase &c = GetParam();
    if (c.in_git && !tool_exists("git"))
        GTEST_SKIP() << "git is not installed";
    ScratchDir scratch;
    fs::path t = fs::path(scratch.path()) / "t";
    write_file(t / "a.c", CODE + "int sum;\n");
    write_file(t / "count" / "count.h", "count\n");
    write_file(t / "b.c", "unchanged\n");
    fs::permissions(t / "a.c", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    std::string status_before;
    if (c.in_git) {
        ASSERT_EQ(git(fs::path(scratch.path()), t, {"init", "-q"}).status, 0);
        ASSERT_EQ(git(fs::path(scratch.path()), t, {"add", "."}).status, 0);
        ASSERT_EQ(git(fs::path(scratch.path()), t, {"commit", "-qm", "first"}).status, 0);
        write_file(t / "count" / "untracked_count.txt", "x\n");
        status_before = git(fs::path(scratch.path()), t, {"status", "--porcelain"}).out;
    }
    std::map<std::string, Node> before = snapshot(t);

    ChildResult run = run_files(t, c.run);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(read_file(t / "a.c"), CODE + "int sum;\n");

    std::map<std::string, Node> renamed = snapshot(t);
    ChildResult dry = run_files(t, {"--undo", "-n"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_NE(dry.out.find("restore a.c\n"), std::string::npos) << dry.out;
    expect_as_before(renamed, t);

    ChildResult undo = run_files(t, {"--undo"});
    EXPECT_EQ(undo.status, 0) << undo.err;
    expect_as_before(before, t);
    if (c.in_git) {
        EXPECT_EQ(git(fs::path(scratch.path()), t, {"status", "--porcelain"}).out, status_before);
        EXPECT_FALSE(fs::exists(t / ".git" / "tokswap-files-undo"));
    } else {
        EXPECT_FALSE(fs::exists(t / ".tokswap-journal"));
    }
    ChildResult again = run_files(t, {"--undo"});
    EXPECT_EQ(again.status, 2);
    EXPECT_NE(again.err.find("no run to undo"), std::string::npos) << again.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, Undo, testing::ValuesIn(undo_cases), row_name<UndoCase>);

// What the run left, changed since: a file edited, a renamed path moved.
// --undo names it, ends with status 2 and changes nothing.
TEST(UndoRefused, WhenAFileOrAPathChangedSince)
{
    struct Change {
        const char *what;
        void (*make)(const fs::path &t);
        const char *named;
    };
    const Change changes[] = {
        {"a file edited", [](const fs::path &t) { write_file(t / "a.c", "edited\n"); },
         "a.c: changed since the run"},
        {"a path moved", [](const fs::path &t) { fs::rename(t / "total", t / "elsewhere"); },
         "total: moved or removed since the run"},
    };
    for (const Change &change : changes) {
        SCOPED_TRACE(change.what);
        ScratchDir scratch;
        fs::path t = fs::path(scratch.path()) / "t";
        write_file(t / "a.c", CODE);
        write_file(t / "count" / "x.txt", "x\n");
        ChildResult run = run_files(t, {"--paths", "-e", "count total", "."});
        ASSERT_EQ(run.status, 0) << run.err;
        change.make(t);
        std::map<std::string, Node> changed = snapshot(t);
        ChildResult undo = run_files(t, {"--undo"});
        EXPECT_EQ(undo.status, 2);
        EXPECT_NE(undo.err.find(change.named), std::string::npos) << undo.err;
        EXPECT_NE(undo.err.find("nothing was changed"), std::string::npos) << undo.err;
        expect_as_before(changed, t);
    }
}

// The parent killed between two path renames: the next run refuses to
// start and points to --undo and --forget; --undo puts the text and the
// paths back as they were.
TEST(UndoAfterAKill, OfTheParentAmongThePathRenames)
{
    ScratchDir scratch;
    fs::path t = fs::path(scratch.path()) / "t";
    write_file(t / "count" / "count.c", CODE);
    write_file(t / "count" / "other.c", "x\n");
    std::map<std::string, Node> before = snapshot(t);
    ChildSpec request;
    request.argv = {TOKSWAP_FILES_HOOKED_BINARY, "--paths", "-e", "count total", "."};
    request.dir = t.string();
    request.env = {"TOKSWAP_TEST_ON=count", "TOKSWAP_TEST_AT_PATH=kill -KILL $PPID"};
    ChildResult killed = run_child(request);
    ASSERT_EQ(killed.status, 128 + 9) << killed.err;
    ASSERT_TRUE(fs::exists(t / "count" / "total.c"));

    ChildResult refused = run_files(t, {"-e", "count total", "."});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("--undo"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--forget"), std::string::npos) << refused.err;

    ChildResult undo = run_files(t, {"--undo"});
    EXPECT_EQ(undo.status, 0) << undo.err;
    expect_as_before(before, t);
}

// --forget drops the journal: the next run starts, and nothing is left to
// undo.
TEST(UndoForget, DropsTheJournalOfARunCutShort)
{
    ScratchDir scratch;
    fs::path t = fs::path(scratch.path()) / "t";
    write_file(t / "count" / "count.c", CODE);
    ChildSpec request;
    request.argv = {TOKSWAP_FILES_HOOKED_BINARY, "--paths", "-e", "count total", "."};
    request.dir = t.string();
    request.env = {"TOKSWAP_TEST_ON=count", "TOKSWAP_TEST_AT_PATH=kill -KILL $PPID"};
    ASSERT_EQ(run_child(request).status, 128 + 9);
    EXPECT_EQ(run_files(t, {"--forget"}).status, 0);
    EXPECT_EQ(run_files(t, {"-e", "count total", "."}).status, 0);
    ChildResult undo = run_files(t, {"--undo"});
    EXPECT_EQ(undo.status, 2);
}

} // namespace
