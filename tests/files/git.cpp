// Which files a run takes in a git work tree: exactly those git lists,
// and none when git cannot list them.
#include "env.h"
#include "row_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include <sys/stat.h>

namespace {

// "$SCRATCH" in s made the scratch directory.
std::string in_scratch(std::string s, const fs::path &scratch)
{
    // The 8 is the length of "$SCRATCH". Each search starts again from the beginning, so the loop
    // ends only because the scratch path does not contain that text itself.
    for (size_t at; (at = s.find("$SCRATCH")) != std::string::npos;)
        s.replace(at, 8, scratch.string());
    return s;
}

ChildResult run_git(const fs::path &scratch, const fs::path &at, const std::vector<std::string> &args,
                    const std::vector<std::string> &env = {})
{
    ChildSpec request;
    request.argv = {"git"};
    for (const std::string &a : args)
        request.argv.push_back(in_scratch(a, scratch));
    request.dir = at.string();
    request.env = git_env(scratch);
    for (const std::string &e : env)
        request.env.push_back(in_scratch(e, scratch));
    return run_child(request);
}

// One step in making a repository: a file written (or removed), or git run,
// in the repository's directory.
struct Step {
    // Relative to scratch/repo, so "../origin/o.c" lands beside it. In a step that writes,
    // "$SCRATCH/..." becomes an absolute path.
    std::string path;
    std::string content;
    // Arguments after "git"; when there are any, the step runs git and the other fields are not
    // looked at.
    std::vector<std::string> git;
    bool remove = false;
};

// The default content holds names from the pairs file, so a file that is wrongly taken or wrongly
// missed shows it in its bytes.
Step W(const std::string &path, const std::string &content = CODE)
{
    return {path, content, {}};
}

Step G(std::vector<std::string> args)
{
    return {"", "", std::move(args)};
}

Step R(const std::string &path)
{
    return {path, "", {}, true};
}

struct RepoCase {
    const char *name;
    std::vector<Step> steps; // after "git init" in scratch/repo
    // A second worktree lies outside repo, hence values such as "../wt2"; top_of resolves them.
    const char *top = ".";   // the work tree to rename, from repo
    const char *subdir = ""; // where it is checked from as well, from top
    std::vector<std::string> options = {};
    // Not used while the steps run: make_repository gives git only the environment from git_env.
    std::vector<std::string> env = {};     // for the runs of git ls-files and tokswap-files
    std::vector<std::string> err_has = {}; // in the real run's messages
};

// The paths of regular files in what git ls-files writes in at: what a run
// there must take, but leftovers of an interrupted run (named like its
// temporary files), which no run takes.  Under recurse, a repository listed
// is listed in turn.
std::vector<std::string> git_list(const fs::path &scratch, const fs::path &at, const RepoCase &c,
                                  bool recurse)
{
    // --cached gives the tracked files, --others with --exclude-standard the untracked ones that
    // no rule ignores. The paths are relative to at, and -z ends each with a NUL and leaves it
    // unquoted.
    ChildResult r = run_git(scratch, at, {"ls-files", "-z", "--cached", "--others", "--exclude-standard"}, c.env);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> files;
    std::istringstream listed(r.out);
    for (std::string path; std::getline(listed, path, '\0');) {
        // An untracked repository is listed as "nested/", a submodule as "lib/sub". Taking the
        // slash off gives both one form; with it, filename() below would be empty.
        if (!path.empty() && path.back() == '/')
            path.pop_back();
        struct stat st;
        std::string name = fs::path(path).filename().string();
        // The prefix has 15 characters and 16 hex digits follow, 31 in all, as in
        // ".tokswap-files-0123456789abcdef". A name that only begins alike is an ordinary file and
        // stays in the list.
        bool leftover = name.size() == 31 && name.rfind(".tokswap-files-", 0) == 0
                        && name.find_first_not_of("0123456789abcdef", 15) == std::string::npos;
        // The index still names a tracked file that was deleted from the work tree, such as
        // src/gone.c, so a path that lstat cannot find is passed over.
        if (lstat((at / path).c_str(), &st) != 0 || leftover)
            continue;
        if (S_ISREG(st.st_mode))
            files.push_back(path);
        // A directory in the list is a repository of its own. Without recurse it is dropped; with
        // it, its files come back relative to it and get its path in front: "o.c" in "lib/sub"
        // becomes "lib/sub/o.c".
        if (S_ISDIR(st.st_mode) && recurse) {
            for (const std::string &inner : git_list(scratch, at / path, c, true))
                files.push_back(path + "/" + inner);
        }
    }
    // One order over tracked and untracked paths and over the inner lists put in between; without
    // recurse the output of --files has to come in this same order.
    std::sort(files.begin(), files.end());
    return files;
}

// The work tree of the case, in the scratch directory.
fs::path top_of(const fs::path &scratch, const RepoCase &c)
{
    fs::path top = (scratch / "repo" / c.top).lexically_normal();
    // "repo/." normalises to "repo/", whose filename is empty; the parent path is then the same
    // directory without the slash. "repo/../wt2" becomes "wt2" and needs nothing.
    return top.filename().empty() ? top.parent_path() : top;
}

// scratch/repo made by the steps, with scratch/pairs beside it.
void make_repository(const fs::path &scratch, const RepoCase &c)
{
    // Has to come before the first run of git, since git_env names this file as the global
    // configuration. Commits need the identity, and git refuses to clone a submodule from a local
    // path unless the file protocol is allowed. A later "config --global" step adds to this same
    // file.
    write_file(scratch / "gitconfig", "[user]\n\tname = t\n\temail = t@example.org\n[init]\n\tdefaultBranch = main\n"
                                       "[protocol \"file\"]\n\tallow = always\n");
    write_file(scratch / "pairs", NAMES);
    fs::path repo = scratch / "repo";
    fs::create_directories(repo);
    ASSERT_EQ(run_git(scratch, repo, {"init", "-q"}).status, 0);
    for (const Step &step : c.steps) {
        if (!step.git.empty()) {
            ChildResult r = run_git(scratch, repo, step.git);
            ASSERT_EQ(r.status, 0) << step.git[0] << ": " << r.err;
        } else if (step.remove) {
            // This removes one file or an empty directory, no tree. It is enough for ".git" in the
            // GIT_DIR case, because --separate-git-dir has by then moved the repository away and
            // left a file in its place.
            fs::remove(repo / step.path);
        } else {
            // Joining an absolute path replaces repo altogether, which is how a step can write to
            // "$SCRATCH/excludes".
            write_file(repo / in_scratch(step.path, scratch), step.content);
        }
    }
}

// The environment is the one git_list runs git in, so that the program and the expected list see
// the same configuration and the same GIT_DIR. The case's options go before the operands.
ChildResult run_in(const fs::path &scratch, const fs::path &at, std::vector<std::string> args, const RepoCase &c)
{
    ChildSpec request;
    request.argv = {TOKSWAP_FILES_BINARY};
    request.argv.insert(request.argv.end(), c.options.begin(), c.options.end());
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.dir = at.string();
    request.env = git_env(scratch);
    for (const std::string &e : c.env)
        request.env.push_back(in_scratch(e, scratch));
    return run_child(request);
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

const RepoCase repo_cases[] = {
    {"nested .gitignore files with negations and **",
     {W(".gitignore", "*.log\n!keep.log\nbuild/\n**/gen/**\n"), W("a.c"), W("x.log"), W("keep.log"),
      W("build/o.c"), W("src/.gitignore", "*.tmp\n!important.tmp\n/local.c\n"), W("src/b.c"),
      W("src/c.tmp"), W("src/important.tmp"), W("src/local.c"), W("src/deep/local.c"),
      W("src/gen/g.c"), W("lib/gen/h.c"), W("lib/general.c"), W("src/gone.c"), G({"add", "-A"}),
      G({"commit", "-qm", "1"}), R("src/gone.c"), W("src/deep/new.c"), W("src/deep/new.log"), W(".hidden.c"),
      W(".config/x.c"), W("src/.tokswap-files-0123456789abcdef")},
     ".", "src", {}, {}, {"ignored by git, 1 leftover of an interrupted run\n"}},
    {"a global excludes file (core.excludesFile) and .git/info/exclude",
     {G({"config", "--global", "core.excludesFile", "$SCRATCH/excludes"}), W("$SCRATCH/excludes", "*.bak\nsecret/\n"),
      W(".git/info/exclude", "*.o.c\nlocal-only/\n"), W("a.c"), W("a.bak"), W("secret/s.c"), W("sub/b.o.c"),
      W("sub/local-only/l.c"), W("sub/c.c")},
     ".", "sub"},
    {"a tracked file that an ignore rule matches is kept; an untracked file in an ignored directory is not",
     {W(".gitignore", "*.gen.c\nout/\n"), W("x.gen.c"), W("out/tracked.c"), G({"add", "-f", "x.gen.c", "out/tracked.c"}),
      G({"add", "-A"}), G({"commit", "-qm", "1"}), W("y.gen.c"), W("out/untracked.c"), W("out/sub/deeper.c"),
      W("in/c.c")},
     ".", "out"},
    {"a submodule and a repository inside are left out, and counted",
     {G({"init", "-q", "$SCRATCH/origin"}), W("../origin/o.c"), G({"-C", "$SCRATCH/origin", "add", "-A"}),
      G({"-C", "$SCRATCH/origin", "commit", "-qm", "o"}), W("a.c"), W("lib/b.c"),
      G({"submodule", "add", "-q", "$SCRATCH/origin", "lib/sub"}), G({"commit", "-qm", "sub"}),
      G({"init", "-q", "nested"}), W("nested/n.c")},
     ".", "lib", {}, {}, {"2 submodules"}},
    {"--recurse-submodules enters each repository by its own rules",
     {G({"init", "-q", "$SCRATCH/origin"}), W("../origin/o.c"), W("../origin/.gitignore", "*.c\n!o.c\n"),
      G({"-C", "$SCRATCH/origin", "add", "-A"}), G({"-C", "$SCRATCH/origin", "commit", "-qm", "o"}),
      W("a.c"), G({"submodule", "add", "-q", "$SCRATCH/origin", "lib/sub"}), G({"commit", "-qm", "sub"}),
      W("lib/sub/p.c"), W("lib/sub/o2.c"), G({"init", "-q", "nested"}), W("nested/n.c"),
      W("nested/.gitignore", "ignored.c\n"), W("nested/ignored.c")},
     ".", "lib", {"--recurse-submodules"}},
    {"a second worktree",
     {W(".gitignore", "*.tmp\n"), W("a.c"), W("d/b.c"), G({"add", "-A"}), G({"commit", "-qm", "1"}),
      G({"worktree", "add", "-q", "$SCRATCH/wt2"}), W("../wt2/new.c"), W("../wt2/d/new.tmp"), W("main-only.c")},
     "../wt2", "d"},
    {"the git directory elsewhere, named by GIT_DIR and GIT_WORK_TREE",
     {W(".gitignore", "*.tmp\n"), W("a.c"), W("d/b.c"), W("d/x.tmp"), G({"add", "-A"}), G({"commit", "-qm", "1"}),
      G({"init", "-q", "--separate-git-dir=$SCRATCH/elsewhere.git"}), R(".git"), W("new.c")},
     ".", "d", {}, {"GIT_DIR=$SCRATCH/elsewhere.git", "GIT_WORK_TREE=$SCRATCH/repo"}},
};

// gtest finds this by the argument's type and prints the name in its messages in place of the
// bytes of the struct.
void PrintTo(const RepoCase &c, std::ostream *os)
{
    *os << c.name;
}

// What --files lists from the top of the work tree (given as an operand
// from outside) and from the case's subdirectory (with no operand: '.'),
// against what git lists there: in git's order, but across repositories.
void expect_files_as_git_lists(const fs::path &dir, const fs::path &top, const RepoCase &c, bool recurse)
{
    auto files = [&](const fs::path &at, const std::vector<std::string> &args) {
        ChildResult r = run_in(dir, at, args, c);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> got = lines_of(r.out);
        // git_list sorts across all repositories, whereas the order between repositories is not
        // part of the check, so only here is the output sorted too.
        if (recurse)
            std::sort(got.begin(), got.end());
        return got;
    };
    // The paths printed carry the operand as it was given: for "repo", git's "a.c" is expected as
    // "repo/a.c".
    std::string operand = top.lexically_relative(dir).string();
    std::vector<std::string> expected;
    for (const std::string &path : git_list(dir, top, c, recurse))
        expected.push_back(operand + "/" + path);
    EXPECT_EQ(files(dir, {"--files", "pairs", operand}), expected);
    // The pairs file is named by its full path because this run starts in the subdirectory. With
    // no operand the paths are expected bare, without "./".
    std::vector<std::string> below = files(top / c.subdir, {"--files", dir / "pairs"});
    EXPECT_EQ(below, git_list(dir, top / c.subdir, c, recurse));
    // Two empty lists would be equal as well and prove nothing.
    EXPECT_FALSE(below.empty());
}

class Repository : public testing::TestWithParam<RepoCase> {};

// What git lists is what --files lists, file for file, and what a real run
// renames, at -j 1 and -j 3, with every other file, .git included, as it
// was.
TEST_P(Repository, TheFilesGitListsAndNoOthers)
{
    if (!tool_exists("git"))
        GTEST_SKIP() << "git is needed";
    const RepoCase &c = GetParam();
    bool recurse = std::find(c.options.begin(), c.options.end(), "--recurse-submodules") != c.options.end();
    // First --files, then the real run with one worker and several, each in
    // a repository of its own.
    for (const char *jobs : {"", "1", "3"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        ScratchDir scratch;
        fs::path dir = scratch.path();
        make_repository(dir, c);
        // An ASSERT that fails in make_repository returns only from there; without this check the
        // test would go on with a half-made repository.
        if (HasFatalFailure())
            return;
        fs::path top = top_of(dir, c);
        if (jobs[0] == '\0') {
            expect_files_as_git_lists(dir, top, c, recurse);
            continue;
        }
        std::vector<std::string> listed = git_list(dir, top, c, recurse);
        std::vector<std::string> err_has = c.err_has;
        // With --directory a wholly ignored directory such as build/ is one entry, however many
        // files it holds. Each entry ends in a NUL, so counting those counts the entries.
        ChildResult ignored = run_git(dir, top, {"ls-files", "-z", "--others", "--ignored", "--exclude-standard",
                                                 "--directory"}, c.env);
        size_t entries = static_cast<size_t>(std::count(ignored.out.begin(), ignored.out.end(), '\0'));
        if (entries > 0)
            err_has.push_back("; left out: " + std::to_string(entries) + " ignored by git");
        // Taken of the whole scratch directory, so the pairs file, the origin of a submodule and a
        // git directory kept elsewhere are held to as well.
        std::map<std::string, Node> before = snapshot(dir);
        ChildResult r = run_in(dir, dir, {"-j", jobs, "pairs", top.lexically_relative(dir).string()}, c);
        EXPECT_EQ(r.status, 0) << r.err;
        for (const std::string &s : err_has)
            EXPECT_NE(r.err.find(s), std::string::npos) << "stderr lacks " << s << ":\n" << r.err;
        std::map<std::string, Node> after = snapshot(dir);
        std::set<std::string> renamed;
        for (const std::string &path : listed)
            renamed.insert((top / path).lexically_relative(dir).string());
        // The index operator makes an empty node for a path that is gone after the run, and that
        // node fails whichever comparison follows.
        for (const auto &[path, old] : before) {
            const Node &now = after[path];
            if (renamed.count(path) != 0)
                EXPECT_TRUE(now.data == tokswap(dir / "pairs", old.data, false)) << path;
            else if (S_ISDIR(old.mode)) // its time changes with a rename inside
                EXPECT_TRUE(old.mode == now.mode && old.ino == now.ino) << path << " changed";
            else
                EXPECT_TRUE(same(old, now)) << path << " changed";
        }
        // The loop has put every old path into after, present or not, so a difference in size can
        // only come from a path that is new.
        EXPECT_EQ(after.size(), before.size());
    }
}

INSTANTIATE_TEST_SUITE_P(TokswapFiles, Repository, testing::ValuesIn(repo_cases), row_name<RepoCase>);

// A work tree that git cannot list, or where git cannot be run, ends the
// run with its reason before any file is touched: never a fall-back to
// taking every file.
TEST(TokswapFilesGit, AWorkTreeGitCannotListEndsTheRunBeforeAnyFileIsTouched)
{
    if (!tool_exists("git"))
        GTEST_SKIP() << "git is needed";
    struct Broken {
        const char *name;
        std::vector<Step> steps;
        std::vector<std::string> env;
        std::vector<std::string> err_has;
    };
    const Broken cases[] = {
        {"a corrupt index", {W(".git/index", std::string(100, 'x'))}, {},
         {"tokswap-files: repo: git: ", "index", "git cannot list the files of this work tree\n"}},
        {"a .git that git does not take for a repository", {R(".git/HEAD")}, {},
         {"tokswap-files: repo: git: fatal: not a git repository", "/repo/.git is there, but git does not take it"}},
        {"git cannot be run", {}, {"PATH=/nonexistent"},
         {"/repo/.git is there, but git cannot be run: No such file or directory\n"}},
    };
    for (const Broken &b : cases) {
        for (const char *jobs : {"1", "3"}) {
            SCOPED_TRACE(std::string(b.name) + ", -j " + jobs);
            ScratchDir scratch;
            fs::path dir = scratch.path();
            RepoCase c = {b.name, {W("a.c"), W("d/b.c"), G({"add", "-A"}), G({"commit", "-qm", "1"})}};
            // The damage comes last, since the add and commit before it need a repository that
            // works.
            c.steps.insert(c.steps.end(), b.steps.begin(), b.steps.end());
            // Only run_in passes this on. The PATH without git therefore does not keep
            // make_repository from running git.
            c.env = b.env;
            make_repository(dir, c);
            if (HasFatalFailure())
                return;
            std::map<std::string, Node> before = snapshot(dir);
            ChildResult r = run_in(dir, dir, {"-j", jobs, "pairs", "repo"}, c);
            EXPECT_EQ(r.status, 2);
            for (const std::string &text : b.err_has)
                EXPECT_NE(r.err.find(text), std::string::npos) << "stderr lacks " << text << ":\n" << r.err;
            EXPECT_NE(r.err.find("tokswap-files: repo: nothing was changed: the files are chosen by git's list "
                                 "(--no-ignore takes every file)\n"),
                      std::string::npos)
                << r.err;
            std::map<std::string, Node> after = snapshot(dir);
            // Directories are compared with their times too, so even a temporary file made in
            // repo/d and removed again would show.
            for (const auto &[path, node] : before)
                EXPECT_TRUE(same(node, after[path])) << path;
        }
    }
}

// A file named as an operand or listed by --files-from is taken though git
// ignores it; below a directory it is not.  A repository met by a walk
// outside any work tree is listed by git, by its own rules.
TEST(TokswapFilesGit, NamedFilesAreTakenAndRepositoriesBelowAWalkListedByGit)
{
    if (!tool_exists("git"))
        GTEST_SKIP() << "git is needed";
    for (const char *jobs : {"1", "3"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        ScratchDir scratch;
        fs::path dir = scratch.path();
        // Nothing is added to the index, so git knows these files only as untracked. The two steps
        // under ../plain also create the directory that the repository is moved into below.
        RepoCase c = {"", {W(".gitignore", "*.gen.c\nbuild/\n"), W("a.c"), W("x.gen.c"), W("y.gen.c"),
                           W("build/o.c"), W("../plain/loose.c"), W("../plain/.hidden.c")}};
        make_repository(dir, c);
        if (HasFatalFailure())
            return;
        fs::rename(dir / "repo", dir / "plain" / "proj");
        write_file(dir / "list", "plain/proj/y.gen.c\n");
        // Every file here starts as CODE, so one result serves for all: "int list_t =
        // total(list_t_t);" and "return total;".
        std::string renamed = tokswap(dir / "pairs", CODE, false);

        ChildResult named = run_in(dir, dir, {"-j", jobs, "pairs", "plain/proj/x.gen.c"}, c);
        EXPECT_EQ(named.status, 0) << named.err;
        ChildResult listed = run_in(dir, dir, {"-j", jobs, "--files-from=list", "pairs"}, c);
        EXPECT_EQ(listed.status, 0) << listed.err;
        EXPECT_EQ(read_file(dir / "plain" / "proj" / "x.gen.c"), renamed);
        EXPECT_EQ(read_file(dir / "plain" / "proj" / "y.gen.c"), renamed);

        // Put back so that the walk has an ignored file with its old bytes to leave alone; the
        // check against CODE below depends on it. y.gen.c stays renamed.
        write_file(dir / "plain" / "proj" / "x.gen.c", CODE);
        ChildResult walked = run_in(dir, dir, {"-v", "-j", jobs, "pairs", "plain"}, c);
        EXPECT_EQ(walked.status, 0) << walked.err;
        EXPECT_EQ(read_file(dir / "plain" / "loose.c"), renamed);
        EXPECT_EQ(read_file(dir / "plain" / "proj" / "a.c"), renamed);
        // git lists this hidden file, so the walk takes it, while .hidden.c outside the repository
        // is skipped as hidden. The text holds no name from the pairs, so its bytes have to come
        // through as they were.
        EXPECT_EQ(read_file(dir / "plain" / "proj" / ".gitignore"), tokswap(dir / "pairs", "*.gen.c\nbuild/\n", false));
        for (const char *left : {"plain/.hidden.c", "plain/proj/x.gen.c", "plain/proj/build/o.c"})
            EXPECT_EQ(read_file(dir / left), CODE) << left;
        // The 3 are build/, counted once as a directory, x.gen.c and y.gen.c; the 1 is
        // plain/.hidden.c.
        for (const char *line : {"tokswap-files: plain/proj/build/: skipped: ignored by git\n",
                                 "tokswap-files: plain/proj/x.gen.c: skipped: ignored by git\n",
                                 "tokswap-files: plain/.hidden.c: skipped: hidden\n",
                                 "; left out: 3 ignored by git, 1 hidden\n"})
            EXPECT_NE(walked.err.find(line), std::string::npos) << "stderr lacks " << line << walked.err;
    }
}

} // namespace
