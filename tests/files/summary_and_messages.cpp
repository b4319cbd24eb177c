// What the summary counts, and the cause a message gives: a directory
// given twice counts once, a symlink the types would not take is not
// matched rather than skipped, a tracked file that a directory has
// replaced is no repository, and a pairs file that cannot be one says so.
#include "env.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string last_line(const std::string &text)
{
    size_t end = text.size() - (!text.empty() && text.back() == '\n');
    size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

// A work tree of git: a tracked file, one that git ignores, a tracked
// file a directory has since replaced (holding a file), a symlink to a
// directory and one to a C file.
void make_work_tree(const fs::path &scratch)
{
    fs::path t = scratch / "t";
    write_file(t / "a.c", "int count;\n");
    write_file(t / "sub" / "c.c", "int count;\n");
    write_file(t / ".gitignore", "*.o\n");
    write_file(t / "b.o", "count\n");
    write_file(t / "tracked.c", "int count;\n");
    ChildSpec git;
    git.argv = {"sh", "-c", "git init -q && git add a.c sub/c.c .gitignore tracked.c"};
    git.dir = t.string();
    git.env = git_env(scratch);
    ChildResult r = run_child(git);
    ASSERT_EQ(r.status, 0) << r.err;
    fs::remove(t / "tracked.c");
    write_file(t / "tracked.c" / "in.c", "int count;\n");
    fs::create_directory_symlink("sub", t / "lib");
    fs::create_symlink("a.c", t / "link.c");
}

TEST(TokswapFilesSummary, EachThingCountedOnceForWhatLeftItOut)
{
    if (!tool_exists("git"))
        GTEST_SKIP() << "git is needed";
    ScratchDir scratch;
    fs::path dir = scratch.path();
    write_file(dir / "pairs", "count total\n");
    make_work_tree(dir);
    auto run = [&](const std::vector<std::string> &args) {
        ChildSpec request;
        request.argv = {TOKSWAP_FILES_BINARY, "-n"};
        request.argv.insert(request.argv.end(), args.begin(), args.end());
        request.dir = dir.string();
        request.env = git_env(dir);
        return run_child(request);
    };
    ChildResult once = run({"-v", "pairs", "t"});
    ASSERT_EQ(once.status, 0) << once.err;
    // The directory's files are git's untracked ones; the file it
    // replaced is no repository.
    EXPECT_NE(once.out.find("t/tracked.c/in.c\n"), std::string::npos) << once.out;
    EXPECT_NE(once.err.find("tokswap-files: t/tracked.c: skipped: listed by git as a file, but a directory is there\n"),
              std::string::npos)
        << once.err;
    EXPECT_EQ(last_line(once.err), "tokswap-files: 4 files scanned, 3 would change (33 bytes of new versions), "
                                   "3 identifiers to rename; skipped: 2 symlinks; left out: 1 ignored by git")
        << once.err;

    const struct {
        const char *name;
        std::vector<std::string> args;
        std::string summary; // empty: that of the directory given once
    } cases[] = {
        {"the directory given twice", {"pairs", "t", "t"}, ""},
        {"the directory given twice, spelt otherwise", {"pairs", "t", "./t/"}, ""},
        {"-t: a symlink that is no C file is not matched", {"-t", "c", "pairs", "t"},
         "tokswap-files: 3 files scanned, 3 would change (33 bytes of new versions), 3 identifiers to rename; "
         "skipped: 1 symlink; left out: 1 ignored by git, 2 not matched by -g or -t"},
        {"the same in a walk", {"--no-ignore", "-t", "c", "pairs", "t"},
         "tokswap-files: 3 files scanned, 3 would change (33 bytes of new versions), 3 identifiers to rename; "
         "skipped: 1 symlink; left out: 3 not matched by -g or -t"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ChildResult r = run(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(last_line(r.err), c.summary.empty() ? last_line(once.err) : c.summary) << r.err;
    }
}

// A pairs file that cannot be read, or a line that holds a number where
// a name should be, is named for what it is.
TEST(TokswapFilesPairs, APairsFileThatIsNoneSaysWhy)
{
    const struct {
        const char *name;
        const char *pairs; // null: a directory
        const char *message;
        const char *given = "doc"; // the operand that names the pairs
    } cases[] = {
        {"a directory", nullptr, "tokswap-files: doc: cannot read the pairs file: Is a directory\n"},
        {"a number first", "9lives cat\n",
         "tokswap-files: doc:1: '9lives' is a number, not a name (a name begins with a letter or _)\n"},
        {"a number second", "ok\ncat 1.5f\n",
         "tokswap-files: doc:1: only one name on this line\n"
         "tokswap-files: doc:2: '1.5f' is a number, not a name (a name begins with a letter or _)\n"},
        {"a name alone", "cat\n", "tokswap-files: doc:1: only one name on this line\n"},
        {"an empty name", "", "tokswap-files: '': No such file or directory\n", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        fs::path dir = scratch.path();
        write_file(dir / "t" / "a.c", "int cat;\n");
        if (c.pairs == nullptr)
            fs::create_directory(dir / "doc");
        else
            write_file(dir / "doc", c.pairs);
        ChildResult r = run_files(dir, {c.given, "t"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(read_file(dir / "t" / "a.c"), "int cat;\n");
        if (c.pairs != nullptr && c.given[0] != '\0')
            continue;
        // --files reads no pairs, but needs a file there.
        ChildResult listed = run_files(dir, {"--files", c.given, "t"});
        EXPECT_EQ(listed.status, 2);
        EXPECT_EQ(listed.err, c.message);
        EXPECT_EQ(listed.out, "");
    }
}

} // namespace
