// --paths: the files and directories named after an old name renamed with
// the text, refused as a whole before anything is touched when one cannot
// be, put back when one fails, and moved in git's index as git mv moves
// them.
#include "env.h"
#include "row_name.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using Files = std::map<std::string, std::string>; // path below the tree -> bytes

// Every regular file below root, by its path from root.
Files files_below(const fs::path &root)
{
    Files found;
    for (auto i = fs::recursive_directory_iterator(root); i != fs::recursive_directory_iterator(); ++i) {
        if (is_undo_journal(i->path()))
            i.disable_recursion_pending();
        else if (i->is_regular_file())
            found[fs::relative(i->path(), root).string()] = read_file(i->path());
    }
    return found;
}

void write_tree(const fs::path &root, const Files &files)
{
    for (const auto &f : files)
        write_file(root / f.first, f.second);
}

struct PathCase {
    const char *name;
    Files tree;                          // below scratch/t
    std::vector<std::string> operands;   // from scratch; "t" when empty
    std::vector<std::string> listed;     // -n's rename lines, in order
    Files renamed;                       // the tree after the run; empty: refused, unchanged
    std::vector<std::string> err_has = {};
};

const std::string JAVA = "class UserStore {}\n";

const PathCase path_cases[] = {
    {"FileExtensionKept", {{"UserStore.java", JAVA}}, {},
     {"rename t/UserStore.java -> t/AccountStore.java"},
     {{"AccountStore.java", "class AccountStore {}\n"}}},
    {"SnakeSpellingAndOtherWordsKept", {{"user_store.h", "x\n"}, {"user_store_x.h.in", "x\n"}}, {},
     {"rename t/user_store.h -> t/account_store.h"},
     {{"account_store.h", "x\n"}, {"user_store_x.h.in", "x\n"}}},
    {"DirectoryAndFileInItBothRenamed",
     {{"src/user_store/UserStore.java", JAVA}, {"src/user_store/util.java", "x\n"}, {"src/main.java", "x\n"}}, {},
     {"rename t/src/user_store -> t/src/account_store",
      "rename t/src/user_store/UserStore.java -> t/src/account_store/AccountStore.java"},
     {{"src/account_store/AccountStore.java", "class AccountStore {}\n"},
      {"src/account_store/util.java", "x\n"},
      {"src/main.java", "x\n"}}},
    {"NestedDirectoriesBothRenamed", {{"user_store/UserStore/a.txt", "x\n"}}, {},
     {"rename t/user_store -> t/account_store", "rename t/user_store/UserStore -> t/account_store/AccountStore"},
     {{"account_store/AccountStore/a.txt", "x\n"}}},
    {"OperandsThemselvesStay", {{"user_store/UserStore.java", JAVA}, {"UserStore.txt", "x\n"}},
     {"t/user_store", "t/UserStore.txt"},
     {"rename t/user_store/UserStore.java -> t/user_store/AccountStore.java"},
     {{"user_store/AccountStore.java", "class AccountStore {}\n"}, {"UserStore.txt", "x\n"}}},
    {"InsideCompounds", {{"UserStoreTest.java", "x\n"}, {"test_user_store.py", "x\n"}}, {"--compounds", "t"},
     {"rename t/UserStoreTest.java -> t/AccountStoreTest.java",
      "rename t/test_user_store.py -> t/test_account_store.py"},
     {{"AccountStoreTest.java", "x\n"}, {"test_account_store.py", "x\n"}}},
    {"TargetExists", {{"UserStore.java", JAVA}, {"AccountStore.java", "x\n"}}, {}, {}, {},
     {"t/UserStore.java: cannot be renamed to t/AccountStore.java: the target exists"}},
    {"TargetDirectoryExists", {{"user_store/a.txt", "x\n"}, {"account_store/b.txt", "x\n"}}, {}, {}, {},
     {"t/user_store: cannot be renamed to t/account_store: the target exists"}},
    {"TwoPathsToOneName", {{"UserStore.txt", "x\n"}, {"Store.txt", "x\n"}}, {"--allow-merge", "-e", "Store AccountStore", "t"}, {},
     {}, {"t/Store.txt: would be renamed to t/AccountStore.txt, as t/UserStore.txt would too"}},
};

class Paths : public testing::TestWithParam<PathCase> {};

// Each case under -n (the renames listed, nothing changed), --diff
// (applied by git apply to a copy, which then is what the run makes), the
// run (the tree as expected, or refused with status 2 and nothing
// changed), and -r --paths after it (the tree as it was).
TEST_P(Paths, DryRunRunAndReverse)
{
    const PathCase &c = GetParam();
    ScratchDir scratch;
    fs::path dir = scratch.path();
    write_tree(dir / "t", c.tree);
    std::vector<std::string> args = {"-c", "--paths", "-e", "UserStore AccountStore"};
    if (c.operands.empty())
        args.push_back("t");
    args.insert(args.end(), c.operands.begin(), c.operands.end());
    auto with = [&](std::vector<std::string> head) {
        head.insert(head.end(), args.begin(), args.end());
        return head;
    };
    bool refused = c.renamed.empty();

    ChildResult dry = run_files(dir, with({"-n"}));
    EXPECT_EQ(files_below(dir / "t"), c.tree);
    EXPECT_EQ(dry.status, refused ? 2 : 0) << dry.err;
    for (const std::string &line : c.listed)
        EXPECT_NE(dry.out.find(line + "\n"), std::string::npos) << line << "\n" << dry.out;
    EXPECT_EQ(count_of(dry.out, "\nrename ") + (dry.out.rfind("rename ", 0) == 0), c.listed.size()) << dry.out;

    bool applying = !refused && tool_exists("git");
    if (applying) {
        ChildResult diff = run_files(dir, with({"--diff"}));
        EXPECT_EQ(diff.status, 0) << diff.err;
        write_file(dir / "patch", diff.out);
        fs::create_directories(dir / "copy");
        fs::copy(dir / "t", dir / "copy" / "t", fs::copy_options::recursive);
        ChildSpec apply;
        apply.argv = {"git", "apply", "--unsafe-paths", "../patch"};
        apply.dir = (dir / "copy").string();
        apply.env = git_env(dir);
        ChildResult applied = run_child(apply);
        EXPECT_EQ(applied.status, 0) << applied.err << diff.out;
    }

    ChildResult run = run_files(dir, args);
    for (const std::string &part : c.err_has)
        EXPECT_NE(run.err.find(part), std::string::npos) << part << "\n" << run.err;
    if (refused) {
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find("nothing was changed"), std::string::npos) << run.err;
        EXPECT_EQ(files_below(dir / "t"), c.tree);
        return;
    }
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(files_below(dir / "t"), c.renamed);
    if (applying) {
        EXPECT_EQ(files_below(dir / "copy" / "t"), c.renamed);
    }
    EXPECT_NE(run.err.find(std::to_string(c.listed.size()) + (c.listed.size() == 1 ? " path renamed" : " paths renamed")),
              std::string::npos)
        << run.err;
    expect_no_temporary_files(dir);

    // -r is given once, and the operands that were renamed stay as given.
    std::vector<std::string> back = {"-r", "-c", "--paths", "-e", "UserStore AccountStore"};
    if (c.operands.empty())
        back.push_back("t");
    back.insert(back.end(), c.operands.begin(), c.operands.end());
    ChildResult reversed = run_files(dir, back);
    EXPECT_EQ(reversed.status, 0) << reversed.err;
    EXPECT_EQ(files_below(dir / "t"), c.tree);
}

INSTANTIATE_TEST_SUITE_P(Cases, Paths, testing::ValuesIn(path_cases), row_name<PathCase>);

ChildResult git(const fs::path &scratch, const fs::path &at, const std::vector<std::string> &args)
{
    ChildSpec request;
    request.argv = {"git"};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.dir = at.string();
    request.env = git_env(scratch);
    return run_child(request);
}

// In a work tree: a tracked file and a tracked directory are staged as
// renamed (the object staged stays, the new text unstaged, as git mv
// leaves them); an untracked file is renamed and stays untracked; an
// ignored file, which the run does not take, keeps its name, and so does
// a directory that only it would have renamed.
TEST(PathsInGit, RenamesStagedAsGitMoveStagesThem)
{
    if (!tool_exists("git"))
        GTEST_SKIP() << "git is not installed";
    ScratchDir scratch;
    fs::path dir = scratch.path();
    fs::path repo = dir / "repo";
    write_tree(repo, {{"UserStore.java", JAVA},
                      {"user_store/a.txt", "x\n"},
                      {"user_store_b.txt", "x\n"},
                      {".gitignore", "ignored/\n"},
                      {"ignored/UserStore.txt", "x\n"}});
    ASSERT_EQ(git(dir, repo, {"init", "-q"}).status, 0);
    ASSERT_EQ(git(dir, repo, {"add", "UserStore.java", "user_store", ".gitignore"}).status, 0);
    ASSERT_EQ(git(dir, repo, {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "first"}).status, 0);
    write_file(repo / "untracked" / "UserStore.txt", "x\n");

    ChildResult run = run_files(repo, {"-c", "--paths", "-e", "UserStore AccountStore"});
    ASSERT_EQ(run.status, 0) << run.err;
    ChildResult status = git(dir, repo, {"status", "--porcelain"});
    EXPECT_EQ(status.out, "RM UserStore.java -> AccountStore.java\n"
                          "R  user_store/a.txt -> account_store/a.txt\n"
                          "?? untracked/\n"
                          "?? user_store_b.txt\n")
        << run.err;
    EXPECT_TRUE(fs::exists(repo / "untracked" / "AccountStore.txt"));
    EXPECT_TRUE(fs::exists(repo / "ignored" / "UserStore.txt"));
    ChildResult staged = git(dir, repo, {"show", ":AccountStore.java"});
    EXPECT_EQ(staged.out, JAVA);
}

// A path rename that fails, at the first or the last: every path renamed
// before it is renamed back, and the text of every file replaced put
// back too; the run ends with status 2 and says that nothing was changed.
// The failure is a target put in place just before the rename.
TEST(PathsFailing, ARenameThatFailsPutsTheOthersBack)
{
    for (const char *on : {"t/a/UserStore.txt", "t/UserStore.txt"}) {
        SCOPED_TRACE(on);
        ScratchDir scratch;
        fs::path dir = scratch.path();
        Files tree = {{"UserStore.txt", "x\n"}, {"a/UserStore.txt", "UserStore\n"}, {"b/user_store/c.txt", "x\n"}};
        write_tree(dir / "t", tree);
        ChildSpec request;
        request.argv = {TOKSWAP_FILES_HOOKED_BINARY, "-c", "--paths", "-e", "UserStore AccountStore", "t"};
        request.dir = dir.string();
        request.env = {std::string("TOKSWAP_TEST_ON=") + on,
                       "TOKSWAP_TEST_AT_PATH=touch \"$(dirname \"$1\")/AccountStore.txt\""};
        ChildResult r = run_child(request);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(std::string(on) + ": cannot be renamed to"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("no path was renamed"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("nothing was changed"), std::string::npos) << r.err;
        EXPECT_TRUE(fs::remove(fs::path(dir / on).parent_path() / "AccountStore.txt"));
        EXPECT_EQ(files_below(dir / "t"), tree);
    }
}

} // namespace

namespace {

// A symbolic link whose target's text leads into a renamed directory is
// named under -v and counted, and left as it is; one inside the renamed
// directory that leads beside itself, or an absolute one, is not.
TEST(PathsAndLinks, ALinkThatWouldDangleIsNamedAndLeftAlone)
{
    ScratchDir scratch;
    fs::path dir = scratch.path();
    write_tree(dir / "t", {{"user_store/api.md", "x\n"}, {"docs/readme.md", "x\n"}});
    fs::create_symlink("../user_store/api.md", dir / "t" / "docs" / "api");
    fs::create_symlink("api.md", dir / "t" / "user_store" / "self");
    fs::create_symlink("/nowhere/user_store", dir / "t" / "docs" / "absolute");
    for (const char *mode : {"-n", "--paths"}) {
        SCOPED_TRACE(mode);
        std::vector<std::string> args = {"-v", "-c", "--paths", "-e", "UserStore AccountStore", "t"};
        if (std::string(mode) == "-n")
            args.insert(args.begin(), "-n");
        ChildResult r = run_files(dir, args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("t/docs/api: -> ../user_store/api.md would dangle"), std::string::npos) << r.err;
        EXPECT_EQ(count_of(r.err, ": -> "), 1u) << r.err;
        EXPECT_NE(r.err.find(std::string("1 symbolic link ") + (args[0] == "-n" ? "that would dangle" : "left dangling")),
                  std::string::npos)
            << r.err;
    }
    EXPECT_EQ(fs::read_symlink(dir / "t" / "docs" / "api"), "../user_store/api.md");
    EXPECT_EQ(fs::read_symlink(dir / "t" / "account_store" / "self"), "api.md");
}

} // namespace

namespace {

// --paths=links gives such a link its target renamed by the same rule,
// and --undo gives it its old target back; a link whose renamed target
// would lead elsewhere still dangles, and is left.
TEST(PathsAndLinks, LinksRewrittenAndUndone)
{
    ScratchDir scratch;
    fs::path dir = scratch.path();
    write_tree(dir / "t", {{"user_store/api.md", "x\n"}, {"docs/readme.md", "x\n"}});
    fs::create_symlink("../user_store/api.md", dir / "t" / "docs" / "api");
    ChildResult r = run_files(dir, {"--paths=links", "-c", "-e", "UserStore AccountStore", "t"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("1 symbolic link given its new target"), std::string::npos) << r.err;
    EXPECT_EQ(fs::read_symlink(dir / "t" / "docs" / "api"), "../account_store/api.md");
    EXPECT_EQ(read_file(dir / "t" / "docs" / "api"), "x\n");
    ChildResult undo = run_files(dir, {"--undo", "t"});
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(fs::read_symlink(dir / "t" / "docs" / "api"), "../user_store/api.md");
    EXPECT_EQ(read_file(dir / "t" / "docs" / "api"), "x\n");
    EXPECT_EQ(run_files(dir, {"--paths=all", "-e", "a b", "t"}).status, 2);
}

} // namespace

namespace {

// --json tells each path rename as an event, the deepest first, and the
// summary counts them, under -n and the run alike.
TEST(PathsInJson, EachRenameAnEvent)
{
    ScratchDir scratch;
    fs::path dir = scratch.path();
    write_tree(dir / "t", {{"user_store/UserStore.txt", "x\n"}});
    for (const char *mode : {"-n", "--paths"}) {
        SCOPED_TRACE(mode);
        bool dry = std::string(mode) == "-n";
        std::vector<std::string> args = {"--json", "--paths", "-c", "-e", "UserStore AccountStore", "t"};
        if (dry)
            args.insert(args.begin(), "-n");
        ChildResult r = run_files(dir, args);
        EXPECT_EQ(r.status, 0) << r.err;
        std::string state = dry ? "would rename" : "renamed";
        std::string file = "{\"type\":\"path\",\"from\":{\"text\":\"t/user_store/UserStore.txt\"},"
                           "\"to\":{\"text\":\"t/account_store/AccountStore.txt\"},\"state\":\"" + state +
                           "\",\"directory\":false}\n";
        std::string directory = "{\"type\":\"path\",\"from\":{\"text\":\"t/user_store\"},"
                                "\"to\":{\"text\":\"t/account_store\"},\"state\":\"" + state +
                                "\",\"directory\":true}\n";
        size_t first = r.out.find(file), second = r.out.find(directory);
        EXPECT_NE(first, std::string::npos) << r.out;
        EXPECT_NE(second, std::string::npos) << r.out;
        EXPECT_LT(first, second) << r.out;
        EXPECT_NE(r.out.find("\"paths\":2,"), std::string::npos) << r.out;
    }
    EXPECT_TRUE(fs::exists(dir / "t" / "account_store" / "AccountStore.txt"));
}

} // namespace

namespace {

ChildResult run_in(const fs::path &at, std::vector<std::string> argv)
{
    ChildSpec request;
    request.argv = std::move(argv);
    request.dir = at.string();
    return run_child(request);
}

// A module of a small C project renamed with its directory and files: the
// includes name the new paths, the compiler builds it, and it runs;
// without --paths it does not build.
TEST(PathsOfARealTree, ACModuleRenamedWithItsFilesBuilds)
{
    if (!tool_exists("cc"))
        GTEST_SKIP() << "cc is not installed";
    for (bool paths : {false, true}) {
        SCOPED_TRACE(paths ? "--paths" : "text alone");
        ScratchDir scratch;
        fs::path dir = scratch.path();
        write_tree(dir / "p", {{"src/user_store/user_store.h", "const char *user_store(void);\n"},
                               {"src/user_store/user_store.c", "#include \"user_store.h\"\n"
                                                               "const char *user_store(void) { return \"user_store\"; }\n"},
                               {"src/main.c", "#include <stdio.h>\n"
                                              "#include \"user_store/user_store.h\"\n"
                                              "int main(void) { puts(user_store()); return 0; }\n"}});
        std::vector<std::string> args = {"-e", "user_store account_store", "."};
        if (paths)
            args.insert(args.begin(), "--paths");
        ASSERT_EQ(run_files(dir / "p", args).status, 0);
        std::vector<std::string> cc = {"cc", "-I", "src", "-o", "program"};
        for (const auto &e : fs::recursive_directory_iterator(dir / "p" / "src")) {
            if (e.path().extension() == ".c")
                cc.push_back(fs::relative(e.path(), dir / "p").string());
        }
        ChildResult built = run_in(dir / "p", cc);
        if (!paths) {
            EXPECT_NE(built.status, 0) << built.err;
            continue;
        }
        ASSERT_EQ(built.status, 0) << built.err;
        ChildResult ran = run_in(dir / "p", {"./program"});
        EXPECT_EQ(ran.out, "account_store\n") << ran.err;
        EXPECT_TRUE(fs::exists(dir / "p" / "src" / "account_store" / "account_store.h"));
        EXPECT_TRUE(fs::exists(dir / "p" / "src" / "account_store" / "account_store.c"));
    }
}

} // namespace
