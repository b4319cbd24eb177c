// Which files a run takes outside git: --files and the order of the
// skips, paths that pass a symlink, and a deep tree under few descriptors.
#include "env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <unistd.h>

namespace {

// --files lists what a run would take, in git's order (a directory's
// name counts as followed by '/'), and changes nothing.
TEST(TokswapFilesList, FilesListsTheFilesARunWouldTakeAndChangesNothing)
{
    ScratchDir scratch;
    fs::path dir = scratch.path();
    for (const char *name : {"a.c", "a/b.c", "a-b.c", "Z.c", ".hidden.c", "pairs"})
        write_file(dir / "t" / name, CODE);
    fs::create_symlink("a.c", dir / "t" / "link.c");
    std::map<std::string, Node> before = snapshot(dir);
    ChildResult r = run_files(dir, {"--files", "t/pairs", "t"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "t/Z.c\nt/a-b.c\nt/a.c\nt/a/b.c\n");
    EXPECT_EQ(r.err, "");
    ChildResult nul = run_files(dir / "t", {"--files", "-0", "-g", "a*", "pairs"});
    EXPECT_EQ(nul.status, 0) << nul.err;
    EXPECT_EQ(nul.out, std::string("a-b.c\0a.c\0a/b.c\0", 16));
    std::map<std::string, Node> after = snapshot(dir);
    for (const auto &[path, node] : before)
        EXPECT_TRUE(same(node, after[path])) << path;
}

// A repository's metadata named as an operand, a directory or a file in
// it, is refused, and nothing in it is read or changed; the other
// operands are still looked at.
TEST(TokswapFilesList, ARepositorysMetadataIsNeverTaken)
{
    for (const char *operand : {"t/.git", "t/.git/config", "t/.hg/store", "t/.svn/a.c", "./t/.git/../.git"}) {
        SCOPED_TRACE(operand);
        ScratchDir scratch;
        fs::path dir = scratch.path();
        write_file(dir / "pairs", NAMES);
        for (const char *name : {".git/config", ".git/hooks/a.c", ".hg/store/a.c", ".svn/a.c", "a.c"})
            write_file(dir / "t" / name, CODE);
        std::map<std::string, Node> before = snapshot(dir / "t");
        for (const std::vector<std::string> &mode : {std::vector<std::string>{"--files"}, {"-q"}}) {
            std::vector<std::string> args = mode;
            args.insert(args.end(), {"pairs", operand, "t/a.c"});
            ChildResult r = run_files(dir, args);
            EXPECT_EQ(r.status, 2) << r.err;
            EXPECT_NE(r.err.find("is in a repository's metadata (.git, .hg or .svn), which no run changes"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(r.out, mode[0] == "--files" ? "t/a.c\n" : "");
        }
        std::map<std::string, Node> after = snapshot(dir / "t");
        for (const auto &[path, node] : before)
            EXPECT_TRUE(same(node, after[path])) << path;
    }
}

// The regular files a walk takes are looked at many at once, after their
// directory is read: the names of those skipped still come in the walk's
// order among the other skips, and the list in its own.  The same where
// the file system tells no entry's kind, and each is looked at as it is
// read (the hooked build).
TEST(TokswapFilesList, SkipsNamedInTheWalksOrderAmongManyFiles)
{
    ScratchDir scratch;
    fs::path dir = scratch.path();
    fs::path t = dir / "t";
    write_file(dir / "pairs", NAMES);
    std::string listed = "t/d.c\n";
    for (int i = 0; i < 600; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "f%03d.c", i);
        write_file(t / "m" / name, CODE);
        if (i != 300)
            listed += std::string("t/m/") + name + "\n";
    }
    for (const char *name : {".h.c", ".tokswap-files-0123456789abcdef", "a.c", "c.txt", "d.c"})
        write_file(t / name, CODE);
    fs::create_directories(t / "z");
    fs::create_hard_link(t / "a.c", t / "z" / "a2.c");
    fs::create_hard_link(t / "m" / "f300.c", t / "q.c");
    fs::create_symlink("a.c", t / "b.c");
    fs::create_symlink("d.c", t / "r");
    for (bool kinds : {true, false}) {
        for (const char *jobs : {"1", "8"}) {
            SCOPED_TRACE(std::string("-j ") + jobs + (kinds ? "" : ", no kinds"));
            ChildSpec request;
            request.argv = {kinds ? TOKSWAP_FILES_BINARY : TOKSWAP_FILES_HOOKED_BINARY, "-v", "--files", "-j",
                            jobs, "-g", "*.c", "pairs", "t"};
            request.dir = dir.string();
            if (!kinds)
                request.env = {"TOKSWAP_TEST_NO_DTYPE=1"};
            ChildResult r = run_child(request);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, listed);
            EXPECT_EQ(r.err, "tokswap-files: t/.h.c: skipped: hidden\n"
                             "tokswap-files: t/.tokswap-files-0123456789abcdef: skipped: leftover of an interrupted run\n"
                             "tokswap-files: t/a.c: skipped: several hard links\n"
                             "tokswap-files: t/b.c: skipped: symbolic link\n"
                             "tokswap-files: t/c.txt: skipped: not matched by -g or -t\n"
                             "tokswap-files: t/m/f300.c: skipped: several hard links\n"
                             "tokswap-files: t/r: skipped: not matched by -g or -t\n");
        }
    }
}

// --- Paths that must not be followed, and few descriptors ------------------

// The owner of a tree swaps one of its directories for a symlink to a
// directory outside, then root renames through paths that pass it, from
// --files-from (plain, with ".." parts, from above) and as an operand: no
// path is followed through the symlink, the file outside stays as it was.
TEST(TokswapFilesPaths, ASymlinkAmongADirectorysPartsLeadsNowhere)
{
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "root and setpriv (util-linux) are needed: another user owns the tree";
    const std::string old_text = "int alpha;\n";
    for (const char *jobs : {"1", "3"}) {
        for (bool listed : {true, false}) {
            SCOPED_TRACE(std::string("-j ") + jobs + (listed ? ", --files-from" : ", an operand"));
            ScratchDir scratch;
            fs::path dir = scratch.path();
            write_file(dir / "pairs", "alpha beta\n");
            write_file(dir / "outside" / "e" / "g.c", old_text);
            write_file(dir / "tree" / "d" / "e" / "g.c", old_text);
            for (const auto &entry : fs::recursive_directory_iterator(dir / "tree"))
                ASSERT_EQ(lchown(entry.path().c_str(), NOBODY, NOBODY), 0);
            ASSERT_EQ(lchown((dir / "tree").c_str(), NOBODY, NOBODY), 0);
            fs::permissions(dir, fs::perms::others_exec, fs::perm_options::add);
            ChildSpec swap;
            swap.argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sh",
                         "-c", "mv tree/d tree/d.real && ln -s ../outside tree/d"};
            swap.dir = dir.string();
            ChildResult swapped = run_child(swap);
            ASSERT_EQ(swapped.status, 0) << swapped.err;

            ChildSpec request;
            if (listed) {
                request.argv = {TOKSWAP_FILES_BINARY, "-j", jobs, "--files-from=-", "../pairs"};
                request.dir = (dir / "tree").string();
                request.input = input_of("d/e/g.c\nd.real/../d/e/g.c\n../tree/d/e/g.c\nd.real/e/../e/g.c\n");
            } else {
                request.argv = {TOKSWAP_FILES_BINARY, "-j", jobs, "pairs", "tree/d/e/g.c"};
                request.dir = dir.string();
            }
            ChildResult r = run_child(request);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.err.find(listed ? "skipped: 3 symlinks" : "skipped: 1 symlink"), std::string::npos)
                << r.err;
            EXPECT_EQ(read_file(dir / "outside" / "e" / "g.c"), old_text);
            EXPECT_EQ(read_file(dir / "tree" / "d.real" / "e" / "g.c"), listed ? "int beta;\n" : old_text);
        }
    }
}

// Each of 1,000 nested directories holds a file; 32 descriptors are all
// the process may have, and every file is renamed all the same.
TEST(TokswapFilesDescriptors, ADeepTreeIsRenamedWithFewDescriptors)
{
    ScratchDir scratch;
    fs::path dir = scratch.path();
    write_file(dir / "pairs", NAMES);
    std::string renamed = tokswap(dir / "pairs", CODE, false);
    const int depth = 1000;
    for (const char *jobs : {"1", "3"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        fs::path deepest = dir / "t";
        for (int i = 0; i < depth; i++) {
            deepest /= "d";
            write_file(deepest / "f.c", CODE);
        }
        ChildSpec request;
        request.argv = {TOKSWAP_FILES_BINARY, "-j", jobs, "pairs", "t"};
        request.dir = dir.string();
        request.open_files = 32;
        ChildResult r = run_child(request);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("1000 files scanned, 1000 changed"), std::string::npos) << r.err;
        fs::path at = dir / "t";
        int done = 0;
        for (int i = 0; i < depth; i++) {
            at /= "d";
            done += read_file(at / "f.c") == renamed;
        }
        EXPECT_EQ(done, depth);
        expect_no_temporary_files(dir);
    }
}

} // namespace
