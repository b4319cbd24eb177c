// tokswap-files end to end: the built binary run over temporary trees, each
// file checked against what tokswap writes for it.
#include "child_run.h"
#include "row_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const uid_t NOBODY = 65534;

std::string read_file(const fs::path &path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream data;
    data << file.rdbuf();
    return data.str();
}

void write_file(const fs::path &path, const std::string &data)
{
    fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary);
    file << data;
    ASSERT_TRUE(file.good()) << path;
}

// What tokswap writes for text with the pairs file at pairs.
std::string tokswap(const fs::path &pairs, const std::string &text, bool reverse)
{
    ChildSpec request;
    request.argv = {TOKSWAP_BINARY};
    if (reverse)
        request.argv.push_back("-r");
    request.argv.push_back(pairs.string());
    request.input = input_of(text);
    ChildResult r = run_child(request);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

ChildResult run_files(const fs::path &dir, const std::vector<std::string> &args,
                      const std::string &binary = TOKSWAP_FILES_BINARY)
{
    ChildSpec request;
    request.argv = {binary};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.dir = dir.string();
    return run_child(request);
}

// The scratch trees are outside any git work tree, even when the system's
// temporary directory lies in one: git, and tokswap-files looking for a
// .git as git does, look no higher than the scratch directories.
class OutsideAnyWorkTree : public testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_EQ(setenv("GIT_CEILING_DIRECTORIES", fs::temp_directory_path().c_str(), 1), 0);
    }
};

testing::Environment *const outside_any_work_tree = testing::AddGlobalTestEnvironment(new OutsideAnyWorkTree);

// Each entry below a directory, symlinks not followed: what lstat says and
// what it holds, so that two snapshots show any change at all.
struct Node {
    mode_t mode;
    uid_t uid;
    gid_t gid;
    ino_t ino;
    struct timespec mtime;
    std::string data; // a file's bytes, a symlink's target
};

std::map<std::string, Node> snapshot(const fs::path &root)
{
    std::map<std::string, Node> nodes;
    for (auto i = fs::recursive_directory_iterator(root); i != fs::recursive_directory_iterator(); ++i) {
        struct stat st;
        if (lstat(i->path().c_str(), &st) != 0)
            ADD_FAILURE() << i->path();
        std::string data;
        if (S_ISREG(st.st_mode))
            data = read_file(i->path());
        else if (S_ISLNK(st.st_mode))
            data = fs::read_symlink(i->path()).string();
        nodes[i->path().lexically_relative(root).string()] = {st.st_mode, st.st_uid, st.st_gid,
                                                               st.st_ino, st.st_mtim, data};
    }
    return nodes;
}

bool same(const Node &a, const Node &b)
{
    return a.mode == b.mode && a.uid == b.uid && a.gid == b.gid && a.ino == b.ino && a.mtime.tv_sec == b.mtime.tv_sec
           && a.mtime.tv_nsec == b.mtime.tv_nsec && a.data == b.data;
}

// No temporary file left, but those in before (a snapshot of root), which
// stand for what an earlier run left.
void expect_no_temporary_files(const fs::path &root, const std::map<std::string, Node> &before = {})
{
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        if (before.count(entry.path().lexically_relative(root).string()) == 0) {
            EXPECT_EQ(entry.path().filename().string().rfind(".tokswap-files", 0), std::string::npos)
                << entry.path();
        }
    }
}

// Gives the scratch directory to an unprivileged user for the cases that
// need permissions to bite (root reads and writes everything), and puts
// every directory back in reach of its owner for the clean-up.
void give_to_nobody(const fs::path &dir)
{
    ASSERT_EQ(lchown(dir.c_str(), NOBODY, NOBODY), 0) << dir;
    for (const auto &entry : fs::recursive_directory_iterator(dir))
        ASSERT_EQ(lchown(entry.path().c_str(), NOBODY, NOBODY), 0) << entry.path();
}

void open_up(const fs::path &dir)
{
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
    for (const auto &entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_directory() && !entry.is_symlink())
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
    }
}

enum Kind { FILE_, DIR_, SYMLINK, HARD_LINK, FIFO };

struct Entry {
    const char *path; // below the scratch directory; the tree is "t"
    Kind kind;
    std::string data; // contents, or the target of a link
    mode_t mode;      // 0: as made (0200 makes a file unreadable)
    bool renamed;     // else left exactly as it was
    int uid = -1;     // the file's owner and group when not -1 (set as root)
    int gid = -1;
    mode_t new_mode = 0; // the renamed file's mode when it differs from the old
    int new_uid = -1;    // the renamed file's owner when it differs (its group is kept)
};

struct TreeCase {
    const char *name;
    std::vector<std::string> options;
    std::string pairs;
    std::vector<Entry> tree;
    int status;
    std::vector<std::string> out_has;
    std::vector<std::string> err_has;
    bool unprivileged = false;
    bool files_from = false; // the renamed files listed, NUL-separated
    const char *pairs_path = "pairs";
    std::vector<std::string> paths = {"t"}; // the PATH operands, unless files_from
    const char *groups = nullptr; // the unprivileged user's groups, else none
};

const std::string CODE = "int list = count(list_t);\nreturn count;\n";
const std::string NAMES = "list list_t\nlist_t list_t_t\ncount total\n";

// Runs the case in a scratch directory; jobs is the -j option.
void run_case(const TreeCase &c, const std::string &jobs)
{
    bool as_root = geteuid() == 0;
    if (c.unprivileged && as_root && access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "setpriv (util-linux) is needed to run this case unprivileged as root";
    ScratchDir scratch;
    fs::path dir = scratch.path();
    write_file(dir / c.pairs_path, c.pairs);
    fs::create_directories(dir / "t");
    for (const Entry &e : c.tree) {
        fs::path path = dir / e.path;
        fs::create_directories(path.parent_path());
        if (e.kind == FILE_)
            write_file(path, e.data);
        else if (e.kind == DIR_)
            fs::create_directories(path);
        else if (e.kind == SYMLINK)
            fs::create_symlink(e.data, path);
        else if (e.kind == FIFO)
            ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
        else
            fs::create_hard_link(dir / e.data, path);
    }
    // Every file is compared with tokswap's output: by tokswap's word rule.
    std::vector<std::string> args = {"-j", jobs, "--ascii-words", "--rename-in-numbers"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(c.pairs_path);
    if (c.files_from) {
        std::string list;
        for (const Entry &e : c.tree) {
            if (e.renamed)
                list += std::string(e.path) + '\0';
        }
        write_file(dir / "list", list);
        args.insert(args.end(), {"--files-from", "list", "-0"});
    } else {
        args.insert(args.end(), c.paths.begin(), c.paths.end());
    }
    std::string binary = TOKSWAP_FILES_BINARY;
    if (c.unprivileged && as_root) {
        // A copy the unprivileged user can reach wherever the build lies.
        fs::copy_file(binary, dir / "tokswap-files");
        binary = (dir / "tokswap-files").string();
        give_to_nobody(dir);
        std::string groups = c.groups != nullptr ? std::string("--groups=") + c.groups : "--clear-groups";
        args.insert(args.begin(), {"--reuid=65534", "--regid=65534", groups, binary});
        binary = "/usr/bin/setpriv";
    }
    // Groups and modes last: a directory without write permission takes no
    // new entry.
    for (const Entry &e : c.tree) {
        if (e.uid != -1 || e.gid != -1) {
            if (!as_root)
                GTEST_SKIP() << "only root can give a file to another user";
            ASSERT_EQ(lchown((dir / e.path).c_str(), static_cast<uid_t>(e.uid),
                             static_cast<gid_t>(e.gid)), 0) << e.path;
        }
        if (e.mode != 0) {
            ASSERT_EQ(chmod((dir / e.path).c_str(), e.mode), 0) << e.path;
        }
    }
    std::map<std::string, Node> before = snapshot(dir);
    bool reverse = std::find(c.options.begin(), c.options.end(), "-r") != c.options.end();

    ChildResult r = run_files(dir, args, binary);
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const std::string &s : c.out_has)
        EXPECT_NE(r.out.find(s), std::string::npos) << "stdout lacks " << s << ":\n" << r.out;
    for (const std::string &s : c.err_has)
        EXPECT_NE(r.err.find(s), std::string::npos) << "stderr lacks " << s << ":\n" << r.err;

    std::map<std::string, Node> after = snapshot(dir);
    for (const Entry &e : c.tree) {
        SCOPED_TRACE(e.path);
        const Node &old = before[e.path];
        const Node &now = after[e.path];
        if (!e.renamed) {
            EXPECT_TRUE(same(old, now)) << "changed";
            continue;
        }
        EXPECT_EQ(now.mode & 07777, e.new_mode != 0 ? e.new_mode : old.mode & 07777);
        EXPECT_EQ(now.uid, e.new_uid != -1 ? static_cast<uid_t>(e.new_uid) : old.uid);
        if (e.new_mode == 0 || e.new_uid != -1) {
            EXPECT_EQ(now.gid, old.gid);
        }
        EXPECT_TRUE(now.data == tokswap(dir / c.pairs_path, old.data, reverse));
    }
    EXPECT_EQ(after[c.pairs_path].data, c.pairs);
    expect_no_temporary_files(dir, before);
    open_up(dir);
}

const TreeCase tree_cases[] = {
    {"renames and keeps modes; an unchanged file keeps inode and mtime", {}, NAMES,
     {{"t/a.c", FILE_, CODE, 0600, true},
      {"t/run.sh", FILE_, "count=1\n", 0755, true},
      {"t/sub/b.c", FILE_, "count\n", 0640, true},
      {"t/plain.txt", FILE_, "no such names\n", 0644, false}},
     0, {}, {"4 files scanned, 3 changed, "}},
    {"symlinks to files inside and outside the tree left alone", {}, NAMES,
     {{"t/list.h", FILE_, CODE, 0, true},
      {"t/inc/list.h", SYMLINK, "../list.h", 0, false},
      {"t/out.h", SYMLINK, "../outside.h", 0, false},
      {"outside.h", FILE_, CODE, 0, false}},
     0, {}, {"skipped: 2 symlinks"}},
    {"another user's file keeps owner, group and set-ID bits", {}, NAMES,
     {{"t/a.c", FILE_, CODE, 06750, true, NOBODY, NOBODY}}, 0, {}, {}},
    {"a group the user is not in: group, other and set-ID bits dropped", {}, NAMES,
     {{"t/a.c", FILE_, CODE, 02664, true, -1, 0, 0600}}, 0, {}, {}, true},
    {"the owner not kept: set-user-ID and set-group-ID dropped, the group kept", {}, NAMES,
     {{"t/a.c", FILE_, CODE, 06775, true, 0, 100, 0775, NOBODY}}, 0, {}, {}, true, false, "pairs",
     {"t"}, "100"},
    {"another owner's file: no read lease, said under -v", {"-v"}, NAMES,
     {{"t/a.c", FILE_, CODE, 0666, true, 0, NOBODY, 0, NOBODY}}, 0, {},
     {"tokswap-files: 1 file: no read lease (not their owner): only the last check guarded them\n"},
     true},
    {"a pair that renames a name to itself changes no file", {}, "count count\nlist list\n",
     {{"t/a.c", FILE_, CODE, 0, false}}, 0, {}, {"1 file scanned, 0 changed, 0 identifiers renamed"}},
    {"a FIFO skipped", {}, NAMES, {{"t/fifo", FIFO, "", 0, false}, {"t/a.c", FILE_, CODE, 0, true}},
     0, {}, {"skipped: 1 not a regular file"}},
    {"a file with two hard links skipped", {}, NAMES,
     {{"t/a.c", FILE_, CODE, 0, false}, {"t/b.c", HARD_LINK, "t/a.c", 0, false},
      {"t/c.c", FILE_, CODE, 0, true}},
     0, {}, {"1 with several hard links"}},
    {"a binary file skipped", {}, NAMES,
     {{"t/bin", FILE_, std::string("count\0list", 10), 0, false}, {"t/a.c", FILE_, CODE, 0, true}},
     0, {}, {"skipped: 1 binary"}},
    {"a binary file edited with --binary", {"--binary"}, NAMES,
     {{"t/bin", FILE_, std::string("count\0list", 10), 0, true}}, 0, {}, {}},
    {"--no-ignore: hidden files taken, never .git, .hg and .svn", {"--no-ignore"}, NAMES,
     {{"t/.git/config", FILE_, CODE, 0, false}, {"t/.hg/x", FILE_, CODE, 0, false},
      {"t/sub/.svn/y", FILE_, CODE, 0, false}, {"t/sub/.git", FILE_, CODE, 0, false},
      {"t/sub/z.c", FILE_, CODE, 0, true}, {"t/.hidden/h.c", FILE_, CODE, 0, true}},
     0, {}, {}},
    {"outside a git work tree hidden files and directories are left out, counted once", {"-v"},
     NAMES,
     {{"t/.config", FILE_, CODE, 0, false}, {"t/.cache/a.c", FILE_, CODE, 0, false},
      {"t/.cache/b.c", FILE_, CODE, 0, false}, {"t/sub/.x.c", FILE_, CODE, 0, false},
      {"t/sub/x.c", FILE_, CODE, 0, true}},
     0, {}, {"t/.cache: skipped: hidden\n", "t/sub/.x.c: skipped: hidden\n", "; left out: 3 hidden\n"}},
    {"--hidden takes hidden files, never .hg or .svn", {"--hidden"}, NAMES,
     {{"t/.config", FILE_, CODE, 0, true}, {"t/.cache/a.c", FILE_, CODE, 0, true},
      {"t/.svn/entries", FILE_, CODE, 0, false}, {"t/x.c", FILE_, CODE, 0, true}},
     0, {}, {"3 files scanned"}},
    {"-g: the last glob that matches decides, ! leaves out", {"-g", "*.c", "-g", "!sub/**", "-g", "sub/keep.c"},
     NAMES,
     {{"t/a.c", FILE_, CODE, 0, true}, {"t/a.h", FILE_, CODE, 0, false},
      {"t/sub/b.c", FILE_, CODE, 0, false}, {"t/sub/keep.c", FILE_, CODE, 0, true},
      {"t/sub/deeper/keep.c", FILE_, CODE, 0, false}},
     0, {}, {"; left out: 3 not matched by -g or -t\n"}},
    {"-g: a leading slash anchors at the operand; a glob without a slash matches at any depth",
     {"-g", "/top.c", "-g", "any.c"}, NAMES,
     {{"t/top.c", FILE_, CODE, 0, true}, {"t/sub/top.c", FILE_, CODE, 0, false},
      {"t/any.c", FILE_, CODE, 0, true}, {"t/sub/deep/any.c", FILE_, CODE, 0, true}},
     0, {}, {}},
    {"-g: ** across directories; a trailing slash takes a directory with all below it",
     {"-g", "src/**/x.c", "-g", "!gen/", "-g", "keep/"}, NAMES,
     {{"t/src/x.c", FILE_, CODE, 0, true}, {"t/src/a/b/x.c", FILE_, CODE, 0, true},
      {"t/src/y.c", FILE_, CODE, 0, false}, {"t/src/gen/x.c", FILE_, CODE, 0, false},
      {"t/keep/any/thing.txt", FILE_, CODE, 0, true}, {"t/other/keep", FILE_, CODE, 0, false}},
     0, {}, {}},
    {"-t c -t cpp", {"-t", "c", "-t", "cpp"}, NAMES,
     {{"t/a.c", FILE_, CODE, 0, true}, {"t/b.h", FILE_, CODE, 0, true},
      {"t/sub/c.cpp", FILE_, CODE, 0, true}, {"t/d.hpp", FILE_, CODE, 0, true},
      {"t/Makefile", FILE_, CODE, 0, false}, {"t/e.py", FILE_, CODE, 0, false},
      {"t/c.dir/f.txt", FILE_, CODE, 0, false}},
     0, {}, {}},
    {"-t by whole names, -T leaves a type out, -g narrows further",
     {"-t", "make", "-t", "cmake", "-t", "c", "-T", "cpp", "-g", "!vendor/**"}, NAMES,
     {{"t/Makefile", FILE_, CODE, 0, true}, {"t/sub/CMakeLists.txt", FILE_, CODE, 0, true},
      {"t/rules.mk", FILE_, CODE, 0, true}, {"t/a.c", FILE_, CODE, 0, true},
      {"t/a.h", FILE_, CODE, 0, false}, {"t/vendor/Makefile", FILE_, CODE, 0, false},
      {"t/notes.txt", FILE_, CODE, 0, false}},
     0, {}, {"4 files scanned"}},
    {"files named as operands are taken whatever the globs, types or their names say",
     {"-t", "c", "-g", "!*.txt"}, NAMES,
     {{"t/.hidden.txt", FILE_, CODE, 0, true}, {"t/x.txt", FILE_, CODE, 0, true},
      {"t/y.txt", FILE_, CODE, 0, false}},
     0, {}, {"2 files scanned"}, false, false, "pairs", {"t/.hidden.txt", "t/x.txt"}},
    {"a file reached through several operands is renamed once", {}, NAMES,
     {{"t/a.c", FILE_, CODE, 0, true}, {"t/sub/b.c", FILE_, CODE, 0, true}},
     0, {}, {"2 files scanned"}, false, false, "pairs", {"t", "t/a.c", "./t/sub/../sub", "t/sub/b.c"}},
    {"no PATH: the directory is .", {}, NAMES,
     {{"t/a.c", FILE_, CODE, 0, true}, {"t/sub/b.c", FILE_, CODE, 0, true}},
     0, {}, {"2 files scanned"}, false, false, "pairs", {}},
    {"the pairs file inside the tree never edited", {}, "count total\n",
     {{"t/a.c", FILE_, CODE, 0, true}}, 0, {}, {}, false, false, "t/pairs"},
    {"--sync flushes and renames the same", {"--sync"}, NAMES, {{"t/a.c", FILE_, CODE, 0, true}}, 0,
     {}, {}},
    {"reverse", {"-r"}, NAMES, {{"t/a.c", FILE_, "total list_t_t list_t\n", 0, true}}, 0, {}, {}},
    // All or nothing: one file that fails leaves every file as it was; under
    // --keep-going the others are renamed.
    {"an unreadable file: status 2, no file changed", {}, NAMES,
     {{"t/secret.c", FILE_, CODE, 0200, false}, {"t/a.c", FILE_, CODE, 0, false}},
     2, {}, {"tokswap-files: t/secret.c: cannot open it: Permission denied\n",
             "tokswap-files: nothing was changed\n"}, true},
    {"an unreadable file under --keep-going: status 2, the others done", {"--keep-going"}, NAMES,
     {{"t/secret.c", FILE_, CODE, 0200, false}, {"t/a.c", FILE_, CODE, 0, true}},
     2, {}, {"tokswap-files: t/secret.c: cannot open it: Permission denied\n", "1 failed"}, true},
    {"a read-only directory: status 2, no file changed", {}, NAMES,
     {{"t/ro/a.c", FILE_, CODE, 0, false}, {"t/ro", DIR_, "", 0555, false},
      {"t/b.c", FILE_, CODE, 0, false}},
     2, {}, {"tokswap-files: t/ro/a.c: cannot create a file beside it: Permission denied\n",
             "tokswap-files: nothing was changed\n"},
     true},
    {"a read-only directory under --keep-going: status 2, the others done", {"--keep-going"}, NAMES,
     {{"t/ro/a.c", FILE_, CODE, 0, false}, {"t/ro", DIR_, "", 0555, false},
      {"t/b.c", FILE_, CODE, 0, true}},
     2, {}, {"tokswap-files: t/ro/a.c: cannot create a file beside it: Permission denied\n"},
     true},
    {"a read-only file in a writable directory is renamed, mode kept", {}, NAMES,
     {{"t/a.c", FILE_, CODE, 0444, true}}, 0, {}, {}, true},
    {"--dry-run lists and changes nothing", {"-n"}, NAMES,
     {{"t/a.c", FILE_, CODE, 0, false}, {"t/b.c", FILE_, "none\n", 0, false}}, 0, {"\tt/a.c\n"},
     {"2 files scanned, 1 would change (44 bytes of new versions), 4 identifiers to rename"}},
    {"--check: status 1 when a file would change, nothing changed", {"--check"}, NAMES,
     {{"t/a.c", FILE_, CODE, 0, false}}, 1, {}, {}},
    {"--check: status 0 when nothing would change", {"--check"}, "absent other\n",
     {{"t/a.c", FILE_, CODE, 0, false}}, 0, {}, {}},
    {"--diff changes nothing", {"--diff"}, NAMES, {{"t/a.c", FILE_, CODE, 0, false}}, 0,
     {"--- a/t/a.c\n+++ b/t/a.c\n"}, {}},
    {"one-name lines: errors with their line numbers, no file changed", {},
     "count total\nlonely\n\n  # list list_t\nlast", {{"t/a.c", FILE_, CODE, 0, false}}, 2, {},
     {"tokswap-files: pairs:2: only one name on this line\n",
      "tokswap-files: pairs:5: only one name on this line\n"}},
    {"a name given again with another partner: a warning, the later line wins", {},
     "count total\nlist x\ncount sum\ncount sum\n", {{"t/a.c", FILE_, CODE, 0, true}}, 0, {},
     {"pairs:3: warning: 'count' is paired with 'sum' here and with 'total' on line 1; this line "
      "wins\n"}},
    {"a second name given again under -r", {"-r"}, "a n\nb n\n",
     {{"t/a.c", FILE_, "n a\n", 0, true}}, 0, {},
     {"pairs:2: warning: 'n' is paired with 'b' here and with 'a' on line 1"}},
    {"--unused lists the pairs whose name never occurred", {"--unused"},
     "count total\nnowhere x\nlist y\nabsent z\n", {{"t/a.c", FILE_, CODE, 0, true}}, 0,
     {"nowhere x\nabsent z\n"}, {}},
    {"--files-from with -0: names with spaces and newlines", {}, NAMES,
     {{"t/with space.c", FILE_, CODE, 0, true}, {"t/new\nline.c", FILE_, CODE, 0, true},
      {"t/tab\tand \"quotes\".c", FILE_, CODE, 0, true}, {"t/unlisted.c", FILE_, CODE, 0, false}},
     0, {}, {}, false, true},
    {"a file named like a run's temporary file: a leftover, named and never renamed",
     {"-v", "--hidden"}, NAMES,
     {{"t/.tokswap-files-0123456789abcdef", FILE_, CODE, 0, false},
      {"t/sub/.tokswap-files-FEDCBA9876543210", FILE_, CODE, 0, false},
      {"t/.tokswap-files-0123456789abcde", FILE_, CODE, 0, true}, {"t/a.c", FILE_, CODE, 0, true}},
     0, {}, {"t/.tokswap-files-0123456789abcdef: skipped: leftover of an interrupted run\n",
             "t/sub/.tokswap-files-FEDCBA9876543210: skipped: leftover of an interrupted run\n",
             "; left out: 2 leftovers of an interrupted run"}},
};

void PrintTo(const TreeCase &c, std::ostream *os)
{
    *os << c.name;
}

class Tree : public testing::TestWithParam<TreeCase> {};

TEST_P(Tree, OneWorkerAndSeveral)
{
    for (const char *jobs : {"1", "3"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        run_case(GetParam(), jobs);
    }
}

INSTANTIATE_TEST_SUITE_P(TokswapFiles, Tree, testing::ValuesIn(tree_cases), row_name<TreeCase>);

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
    fs::create_symlink("a.c", t / "b");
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
                             "tokswap-files: t/b: skipped: symbolic link\n"
                             "tokswap-files: t/c.txt: skipped: not matched by -g or -t\n"
                             "tokswap-files: t/m/f300.c: skipped: several hard links\n"
                             "tokswap-files: t/r: skipped: symbolic link\n");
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

// --- The command line --------------------------------------------------------

struct UsageCase {
    const char *name;
    std::vector<std::string> args;
    const char *message; // the first line of standard error
};

const UsageCase usage_cases[] = {
    {"no operand", {}, "missing PAIRS operand"},
    {"dry run and check", {"-n", "--check", "pairs", "t"}, "--dry-run and --check exclude each other"},
    {"diff and dry run", {"--diff", "--dry-run", "pairs", "t"}, "--diff and --dry-run exclude each other"},
    {"files-from and a path", {"--files-from=-", "pairs", "t"},
     "extra operand 't': --files-from excludes PATH operands"},
    {"null without files-from", {"-0", "pairs", "t"}, "-0 (--null) needs --files-from or --files"},
    {"files and diff", {"--files", "--diff", "pairs"}, "--files and --diff exclude each other"},
    {"unknown type", {"-t", "c", "--type=cobol", "pairs"}, "unknown file type 'cobol' (--type-list lists them)"},
    {"unknown type left out", {"-T", "Go"}, "unknown file type 'Go' (--type-list lists them)"},
    {"unclosed set", {"-g", "*.[ch", "pairs"}, "invalid glob '*.[ch': a '[' is not closed by ']'"},
    {"empty glob", {"--glob=!", "pairs"}, "invalid glob '!': it matches nothing (it is empty)"},
    {"no jobs", {"-j", "0", "pairs", "t"}, "invalid number of jobs: '0'"},
    {"jobs not a number", {"--jobs=2x", "pairs", "t"}, "invalid number of jobs: '2x'"},
    {"the pairs and the list both from standard input", {"--files-from=-", "/dev/stdin"},
     "'/dev/stdin' and --files-from=- both read standard input"},
    {"the pairs through /proc, the list from standard input", {"--files-from=-", "/proc/self/fd/0"},
     "'/proc/self/fd/0' and --files-from=- both read standard input"},
    {"the pairs and the list one file", {"--files-from=/dev/null", "/dev/null"},
     "'/dev/null' and --files-from read the same file"},
    {"interactive without a terminal", {"-i", "pairs", "t"},
     "-i (--interactive) needs standard input and standard error on a terminal"},
    {"interactive and diff", {"--diff", "-i", "pairs", "t"}, "-i (--interactive) and --diff exclude each other"},
    {"interactive and the list from standard input", {"-i", "--files-from=-", "pairs"},
     "-i (--interactive) reads its keys from standard input: not with --files-from=-"},
    {"unknown long option", {"--bogus", "pairs", "t"}, "unrecognized option '--bogus'"},
    {"unknown short option", {"-x", "pairs", "t"}, "invalid option -- 'x'"},
};

void PrintTo(const UsageCase &c, std::ostream *os)
{
    *os << c.name;
}

class Usage : public testing::TestWithParam<UsageCase> {};

TEST_P(Usage, OneLineAndAHint)
{
    ChildResult r = run_files(".", GetParam().args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("tokswap-files: ") + GetParam().message
                         + "\nTry 'tokswap-files --help' for more information.\n");
}

INSTANTIATE_TEST_SUITE_P(TokswapFiles, Usage, testing::ValuesIn(usage_cases), row_name<UsageCase>);

TEST(TokswapFilesCommand, HelpVersionAndAMissingPairsFile)
{
    ChildResult help = run_files(".", {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: tokswap-files [OPTION]... PAIRS [PATH]...\n", 0), 0u);
    EXPECT_EQ(help.err, "");
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 80u) << line;
    for (const char *option : {"\n      --ascii-words  ", "\n      --rename-in-numbers  "})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    ChildResult version = run_files(".", {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "tokswap-files " TOKSWAP_VERSION "\nIdentifiers of Unicode " TOKSWAP_UNICODE_VERSION "\n");
    ScratchDir scratch;
    ChildResult missing = run_files(scratch.path(), {"nope", "."});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "tokswap-files: nope: No such file or directory\n");
}

// --- Whole trees ---------------------------------------------------------------

// Text made of identifiers from names and other words, separators of every
// kind (bytes from 0x80 up, carriage returns, digits), long identifiers, and
// sometimes no final line feed.
std::string generated_text(std::mt19937 &random, const std::vector<std::string> &names)
{
    static const char *const separators[] = {" ", "\n", "(", ");\n", "\r\n", "\t", " 9", "\xE9",
                                             "->", " /* ", " */\n", "\"", "1"};
    std::string text;
    size_t words = random() % 400;
    for (size_t i = 0; i < words; i++) {
        unsigned pick = random() % 10;
        if (pick < 6)
            text += names[random() % names.size()];
        else if (pick < 9)
            text += "other" + std::to_string(random() % 50);
        else
            text += std::string(200 + random() % 300, 'w');
        text += separators[random() % (sizeof separators / sizeof *separators)];
    }
    if (random() % 4 == 0 && !text.empty())
        text.pop_back();
    return text;
}

// A generated tree of nested directories, plus the examples, in dir/t.
void make_corpus(const fs::path &dir, const std::vector<std::string> &names, unsigned files)
{
    std::mt19937 random(7);
    for (unsigned i = 0; i < files; i++) {
        fs::path path = dir / "t" / ("d" + std::to_string(i % 7)) / ("e" + std::to_string(i % 3))
                        / ("f" + std::to_string(i) + ".c");
        write_file(path, generated_text(random, names));
    }
    write_file(dir / "t" / "empty.c", "");
    // Larger than the streams' buffers many times over: the new text's heap
    // block grows several times.
    std::string big;
    while (big.size() < 600000)
        big += generated_text(random, names);
    write_file(dir / "t" / "big.c", big);
    fs::copy(fs::path(TOKSWAP_SOURCE_DIR) / "examples", dir / "t" / "examples");
}

TEST(TokswapFilesCorpus, SameBytesAsTokswapForEveryFile)
{
    // Swaps, chains and names far longer than the buffer on translation's
    // stack.
    std::string long_name = std::string(300, 'L');
    std::string pairs = "count total\ntotal count\nlen length\nbuf buffer\nbuffer buf_t\n"
                        "other1 x\n" + long_name + " short\nnode " + long_name + "_node\n";
    std::vector<std::string> names = {"count", "total", "len", "buf", "buffer", "node", long_name,
                                      "length", "x"};
    for (bool reverse : {false, true}) {
        SCOPED_TRACE(reverse ? "-r" : "forward");
        ScratchDir scratch;
        fs::path dir = scratch.path();
        write_file(dir / "pairs", pairs);
        make_corpus(dir, names, 120);
        std::map<std::string, Node> before = snapshot(dir / "t");
        std::vector<std::string> args = {"-j", "4", "--ascii-words", "--rename-in-numbers",
                                         "--allow-merge", "pairs", "t"};
        if (reverse)
            args.insert(args.begin(), "-r");
        ChildResult r = run_files(dir, args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::map<std::string, Node> after = snapshot(dir / "t");
        ASSERT_EQ(after.size(), before.size());
        for (const auto &[path, old] : before) {
            if (S_ISREG(old.mode)) {
                EXPECT_TRUE(after[path].data == tokswap(dir / "pairs", old.data, reverse)) << path;
            }
        }
    }
}

// --- Merges: two names that a rename would make one ---------------------------

struct MergeCase {
    const char *name;
    std::vector<std::string> options;
    std::string pairs;
    std::map<std::string, std::string> files; // below t/
    std::vector<std::string> refused;         // the lines saying why; none: the run goes on
    std::string summary_has = "";             // when it goes on, in its summary
};

const MergeCase merge_cases[] = {
    {"a new name already present in another file", {}, "len size\n",
     {{"a.c", "int len = 1;\n"}, {"b.c", "x\nsize_t size;\nsize\n"}},
     {"tokswap-files: renaming 'len' to 'size' merges it with the 'size' already in t/b.c:2"
      " (and 1 more place in 1 file)\n",
      "tokswap-files: 1 merge found (--allow-merge renames anyway)\n"}},
    {"a new name already present in the same file", {}, "len size\n",
     {{"a.c", "int len = size + 1;\n"}},
     {"tokswap-files: renaming 'len' to 'size' merges it with the 'size' already in t/a.c:1\n"}},
    {"the new name only inside longer identifiers and numbers: no merge", {}, "len size\n",
     {{"a.c", "int len = sizeof_len + size_t + 0size;\n"}}, {}},
    {"the new name absent: no merge", {}, "len size\n", {{"a.c", "int len = 0;\n"}}, {}},
    {"... under -r, where the first name is the new one, a merge", {"-r"}, "len size\n",
     {{"a.c", "int len = 0;\n"}},
     {"tokswap-files: renaming 'size' to 'len' merges it with the 'len' already in t/a.c:1\n"}},
    {"a new name longer than every key, and one not ASCII", {}, "a a_name_longer_than_a\nb \xC3\xA9t\xC3\xA9\n",
     {{"a.c", "a = 1;\n"}, {"b.c", "b = a_name_longer_than_a;\n\xC3\xA9t\xC3\xA9\n"}},
     {"renaming 'a' to 'a_name_longer_than_a' merges it with the 'a_name_longer_than_a' already in t/b.c:1\n",
      "renaming 'b' to '\xC3\xA9t\xC3\xA9' merges it with the '\xC3\xA9t\xC3\xA9' already in t/b.c:2\n"}},
    {"a new name only in a binary file, which is not renamed: no merge", {}, "len size\n",
     {{"a.c", "int len;\n"}, {"b.bin", "size\n" + std::string(600000, 'x') + std::string(1, '\0')}}, {}},
    {"a swap: no merge", {}, "a b\nb a\n", {{"a.c", "a = b;\n"}}, {}},
    {"a chain: its middle name is renamed away, no merge", {}, "a b\nb c\n", {{"a.c", "a = b;\n"}}, {}},
    {"a chain whose last name is present", {}, "a b\nb c\n", {{"a.c", "a = b;\n"}, {"b.c", "c\n"}},
     {"renaming 'b' to 'c' merges it with the 'c' already in t/b.c:1\n"}},
    {"a name given again: only the partner that wins is new", {}, "a b\na c\n",
     {{"a.c", "a = b;\n"}}, {}},
    {"two old names to one new name, from the pairs file", {}, "a x\nk y\nc x\n",
     {{"a.c", "a = c;\n"}}, {"tokswap-files: pairs:3: 'c' and line 1's 'a' would both become 'x'\n"}},
    {"--allow-merge renames anyway and counts the merges", {"--allow-merge"}, "len size\na x\nc x\n",
     {{"a.c", "int len = size + a + c;\n"}}, {}, "; 2 merges "},
    {"-c: every spelling renamed", {"-c"}, "user_id account_id\n",
     {{"a.c", "user_id userId UserId USER_ID userID UserID\n"}}, {}},
    {"-c: a spelling whose new name is present is a merge", {"-c"}, "user_id account_id\n",
     {{"a.c", "user_id = 1;\n"}, {"b.c", "UserId AccountId\n"}},
     {"renaming 'UserId' to 'AccountId' merges it with the 'AccountId' already in t/b.c:1\n"}},
    {"-c: two spellings of one pair that become one name, both present", {"-c"},
     "http_server web_server\n", {{"a.go", "HttpServer HTTPServer\n"}},
     {"renaming 'HttpServer' and 'HTTPServer' to 'WebServer' merges them: both occur in the files\n"}},
    {"-c: the same spellings, one present: no merge", {"-c"}, "http_server web_server\n",
     {{"a.go", "s := HTTPServer{}\n"}}, {}},
    {"-c: a written pair wins over a spelling", {"-c"}, "user_id account_id\nUserId legacy__user\n",
     {{"a.c", "user_id UserId userId\n"}}, {}},
    {"-c: two spellings giving one name two partners", {"-c"}, "user_id account_id\nUserId MemberId\n",
     {{"a.c", "UserId\n"}},
     {"tokswap-files: pairs:1 and pairs:2 both give 'userId' a partner: 'accountId', 'memberId'\n"}},
};

void PrintTo(const MergeCase &c, std::ostream *os)
{
    *os << c.name;
}

class Merge : public testing::TestWithParam<MergeCase> {};

// Each case in every mode, at -j 1 and -j 3: refused, it ends with status 2
// and leaves every file as it was; else the run renames as tokswap does
// with the pairs -c would use.
TEST_P(Merge, RefusedBeforeAnyFileIsTouched)
{
    const MergeCase &c = GetParam();
    const std::vector<std::vector<std::string>> modes = {{}, {"--keep-going"}, {"-n"}, {"--diff"}, {"--check"}};
    for (const char *jobs : {"1", "3"}) {
        for (const std::vector<std::string> &mode : modes) {
            std::string mode_name = mode.empty() ? "the run" : mode[0];
            SCOPED_TRACE(mode_name + " -j " + jobs);
            ScratchDir scratch;
            fs::path dir = scratch.path();
            write_file(dir / "pairs", c.pairs);
            for (const auto &[path, text] : c.files)
                write_file(dir / "t" / path, text);
            std::map<std::string, Node> before = snapshot(dir / "t");
            std::vector<std::string> args = {"-j", jobs};
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.insert(args.end(), mode.begin(), mode.end());
            args.insert(args.end(), {"pairs", "t"});
            ChildResult r = run_files(dir, args);
            std::map<std::string, Node> after = snapshot(dir / "t");
            expect_no_temporary_files(dir);
            if (!c.refused.empty()) {
                EXPECT_EQ(r.status, 2) << r.err;
                for (const std::string &line : c.refused)
                    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
                EXPECT_EQ(r.out, "");
                for (const auto &[path, node] : before)
                    EXPECT_TRUE(same(node, after[path])) << path;
                continue;
            }
            if (c.summary_has.empty())
                EXPECT_EQ(r.err.find("merge"), std::string::npos) << r.err;
            else
                EXPECT_NE(r.err.find(c.summary_has), std::string::npos) << r.err;
            // Under -c, tokswap takes the pairs that --show-pairs lists.
            bool variants = std::find(c.options.begin(), c.options.end(), "-c") != c.options.end();
            bool reverse = std::find(c.options.begin(), c.options.end(), "-r") != c.options.end();
            if (variants)
                write_file(dir / "pairs", run_files(dir, {"--show-pairs", "-c", "pairs"}).out);
            bool writes = mode.empty() || mode[0] == "--keep-going";
            bool changes = false;
            for (const auto &[path, node] : before) {
                std::string renamed = tokswap(dir / "pairs", node.data, reverse);
                changes = changes || renamed != node.data;
                if (writes)
                    EXPECT_EQ(after[path].data, renamed) << path;
                else
                    EXPECT_TRUE(same(node, after[path])) << path;
            }
            EXPECT_EQ(r.status, mode_name == "--check" && changes ? 1 : 0) << r.err;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(TokswapFiles, Merge, testing::ValuesIn(merge_cases), row_name<MergeCase>);

// Whenever a run over a random tree with random pairs reports no merge,
// tokswap-files -r with the same pairs gives the original tree back byte
// for byte; a run refused changes nothing.
TEST(TokswapFilesMerges, WithoutAMergeTheReverseRunIsAnUndo)
{
    const std::vector<std::string> names = {"a", "b", "c", "d", "len", "size", "user_id", "account_id",
                                            "UserId", "HTTPServer", "http_server", "web_server"};
    std::mt19937 random(18);
    int undone = 0, refused = 0;
    for (int round = 0; round < 60; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        ScratchDir scratch;
        fs::path dir = scratch.path();
        // Each first name once: a name given again is a pair -r does not
        // undo (its other partner becomes a key there).
        std::vector<std::string> firsts = names;
        std::shuffle(firsts.begin(), firsts.end(), random);
        std::string pairs;
        for (unsigned i = 0, n = 1 + random() % 4; i < n; i++)
            pairs += firsts[i] + " " + names[random() % names.size()] + "\n";
        write_file(dir / "pairs", pairs);
        for (unsigned f = 0, n = 1 + random() % 5; f < n; f++) {
            std::string text;
            for (unsigned w = 0, words = random() % 12; w < words; w++)
                text += names[random() % names.size()] + (random() % 3 == 0 ? "_x\n" : " ");
            write_file(dir / "t" / ("f" + std::to_string(f) + ".c"), text);
        }
        std::map<std::string, Node> before = snapshot(dir / "t");
        std::vector<std::string> options = {"-j", "3"};
        if (round % 2 == 1)
            options.push_back("-c");
        std::vector<std::string> args = options;
        args.insert(args.end(), {"pairs", "t"});
        ChildResult forward = run_files(dir, args);
        if (forward.status != 0) {
            EXPECT_EQ(forward.status, 2) << forward.err;
            for (const auto &[path, node] : before)
                EXPECT_TRUE(same(node, snapshot(dir / "t")[path])) << path;
            refused++;
            continue;
        }
        args.insert(args.begin(), "-r");
        ChildResult back = run_files(dir, args);
        EXPECT_EQ(back.status, 0) << back.err;
        std::map<std::string, Node> after = snapshot(dir / "t");
        for (const auto &[path, node] : before)
            EXPECT_EQ(after[path].data, node.data) << path << "\npairs:\n" << pairs;
        undone++;
    }
    // Both outcomes were met, so the property was put to the test.
    EXPECT_GT(undone, 0);
    EXPECT_GT(refused, 0);
}

// --show-pairs lists the pairs a run uses, each derived one with its line,
// as a pairs file that tokswap reads to the same renaming; --unused says,
// per written pair, which spellings occurred.
TEST(TokswapFilesCaseVariants, ShownPairsFeedTokswapAndUnusedNamesTheSpellings)
{
    ScratchDir scratch;
    fs::path dir = scratch.path();
    write_file(dir / "pairs", "\nstrbuf strbuffer\nuser_id account_id\nparse_url read_link\n");
    const std::string text = "struct strbuf sb = STRBUF_INIT; Strbuf s;\nuserId = UserId(USER_ID);\n";
    write_file(dir / "t/a.c", text);
    ChildResult shown = run_files(dir, {"-c", "--show-pairs", "pairs"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("strbuf strbuffer\nSTRBUF STRBUFFER\t# from line 2\n"), std::string::npos)
        << shown.out;
    EXPECT_NE(shown.out.find("UserId AccountId\t# from line 3\n"), std::string::npos) << shown.out;
    write_file(dir / "shown", shown.out);
    std::string expected = tokswap(dir / "shown", text, false);
    EXPECT_EQ(expected, "struct strbuffer sb = STRBUF_INIT; Strbuffer s;\n"
                        "accountId = AccountId(ACCOUNT_ID);\n");
    ChildResult run = run_files(dir, {"-c", "--unused", "pairs", "t"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(dir / "t/a.c"), expected);
    EXPECT_EQ(run.out, "strbuf strbuffer\t# occurred: strbuf, Strbuf\n"
                       "user_id account_id\t# occurred: USER_ID, userId, UserId\n"
                       "parse_url read_link\t# no spelling occurred\n");
}

// --- What a word is ------------------------------------------------------------

// One file renamed with the options: what it becomes, and what standard
// error holds.
struct WordCase {
    const char *name;
    std::vector<std::string> options;
    std::string pairs;
    std::string text;
    std::string expected;
    int status = 0;
    std::string err_has = "";
};

const std::string NUMBER_PAIRS = "xff mask\nu unit\nL long\ne5 exp\nb1010 bin\nf fn\nx1 hex\np3 pow\n"
                                 "lives dies\nx9 nine\n";
const std::string NUMBERS = "x = ~0xff + 1u + 10L + 1e5 + 0b1010 + 1.5f + 0x1.8p3;\n"
                            "9lives lives x9 _9\n";
const std::string UNICODE_PAIRS = "n count\nve_count nv\ncaf bar\ncaf\xC3\xA9 coffee\n"
                                  "\xCE\xA9mega omega\n\xE5\x8F\x98\xE9\x87\x8F variable\n"
                                  "\xD0\xB8\xD0\xBC\xD1\x8F name\n";
// Vietnamese, French, Greek, Chinese and Russian words between an em dash,
// curly quotes, a no-break space and an ideographic space.
const std::string UNICODE_TEXT = "// \xC4\x90o\xC3\xA0n\nna\xC3\xAFve_count = caf\xC3\xA9 + n;\n"
                                 "\xCE\xA9mega\xE2\x80\x94\xE5\x8F\x98\xE9\x87\x8F \xE2\x80\x9C\xD0\xB8"
                                 "\xD0\xBC\xD1\x8F\xE2\x80\x9D\xC2\xA0n\xE3\x80\x80n\n";

const WordCase word_cases[] = {
    {"numbers are left whole", {}, NUMBER_PAIRS, NUMBERS,
     "x = ~0xff + 1u + 10L + 1e5 + 0b1010 + 1.5f + 0x1.8p3;\n9lives dies nine _9\n"},
    {"numbers left whole with ASCII words too", {"--ascii-words"}, NUMBER_PAIRS, NUMBERS,
     "x = ~0xff + 1u + 10L + 1e5 + 0b1010 + 1.5f + 0x1.8p3;\n9lives dies nine _9\n"},
    {"--rename-in-numbers renames after the digits", {"--rename-in-numbers"}, NUMBER_PAIRS,
     NUMBERS, "x = ~0mask + 1unit + 10long + 1exp + 0bin + 1.5fn + 0hex.8pow;\n9dies dies nine _9\n"},
    {"both options: tokswap's rule", {"--ascii-words", "--rename-in-numbers"}, NUMBER_PAIRS,
     NUMBERS, "x = ~0mask + 1unit + 10long + 1exp + 0bin + 1.5fn + 0hex.8pow;\n9dies dies nine _9\n"},
    {"Unicode names renamed whole, their ASCII parts left", {}, UNICODE_PAIRS, UNICODE_TEXT,
     "// \xC4\x90o\xC3\xA0n\nna\xC3\xAFve_count = coffee + count;\n"
     "omega\xE2\x80\x94variable \xE2\x80\x9Cname\xE2\x80\x9D\xC2\xA0" "count\xE3\x80\x80" "count\n"},
    {"Unicode names renamed whole under -r", {"-r"}, UNICODE_PAIRS,
     "coffee omega(variable) name_ name count+nv bar\n",
     "caf\xC3\xA9 \xCE\xA9mega(\xE5\x8F\x98\xE9\x87\x8F) name_ \xD0\xB8\xD0\xBC\xD1\x8F n+ve_count caf\n"},
    {"ASCII words split at every byte from 0x80 up", {"--ascii-words", "--rename-in-numbers"},
     "n count\nve_count nv\ncaf bar\n", "// \xC4\x90o\xC3\xA0n\nna\xC3\xAFve_count = caf\xC3\xA9 + n;\n",
     "// \xC4\x90o\xC3\xA0" "count\nna\xC3\xAFnv = bar\xC3\xA9 + count;\n"},
    // A combining acute accent (U+0301) may go on in a word, not begin one.
    {"a run begun by a combining mark is left whole", {}, "abc x\n",
     "abc\xCC\x81 \xCC\x81" "abc a\xCC\x81" "bc abc\n", "abc\xCC\x81 \xCC\x81" "abc a\xCC\x81" "bc x\n"},
    {"a mark where a word would start separates, as a digit does", {"--rename-in-numbers"},
     "abc x\n", "abc\xCC\x81 \xCC\x81" "abc abc\n", "abc\xCC\x81 \xCC\x81x x\n"},
    {"bytes that are not UTF-8 separate words", {}, "ab x\n",
     "ab\xFF" "ab\xC3" "ab\xED\xA0\x80" "ab\xC0\xAF" "ab\xE2\x82" "ab\xC3\xA9 ab\n",
     "x\xFF" "x\xC3" "x\xED\xA0\x80" "x\xC0\xAF" "x\xE2\x82" "ab\xC3\xA9 x\n"},
    {"a Unicode name alone on a line is an error naming the line", {}, "a b\ncaf\xC3\xA9\n", "a\n",
     "a\n", 2, "tokswap-files: pairs:2: only one name on this line\n"},
    {"a number is no name in the pairs file", {}, "0xff mask\n", "0xff\n", "0xff\n", 2,
     "tokswap-files: pairs:1: only one name on this line\n"},
    {"a Unicode name given twice: the warning names it", {}, "\xC4\x90o\xC3\xA0n x\n\xC4\x90o\xC3\xA0n y\n",
     "\xC4\x90o\xC3\xA0n\n", "y\n", 0,
     "pairs:2: warning: '\xC4\x90o\xC3\xA0n' is paired with 'y' here and with 'x' on line 1"},
};

void PrintTo(const WordCase &c, std::ostream *os)
{
    *os << c.name;
}

class Words : public testing::TestWithParam<WordCase> {};

TEST_P(Words, OneFileRenamed)
{
    const WordCase &c = GetParam();
    ScratchDir scratch;
    fs::path dir = scratch.path();
    write_file(dir / "pairs", c.pairs);
    write_file(dir / "t" / "a.c", c.text);
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"pairs", "t"});
    ChildResult r = run_files(dir, args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    EXPECT_TRUE(read_file(dir / "t" / "a.c") == c.expected) << read_file(dir / "t" / "a.c");
    bool tokswap_rule = std::count(c.options.begin(), c.options.end(), "--ascii-words")
                        && std::count(c.options.begin(), c.options.end(), "--rename-in-numbers");
    if (tokswap_rule && c.status == 0) {
        EXPECT_TRUE(c.expected == tokswap(dir / "pairs", c.text, false));
    }
}

INSTANTIATE_TEST_SUITE_P(TokswapFiles, Words, testing::ValuesIn(word_cases), row_name<WordCase>);

// A pairs file of many lines (2.5 MB, read in parts side by side), loaded
// while the tree is walked, its two tables filled side by side: the
// renaming is tokswap's, the warnings and errors come in the order of their
// lines, naming the right lines in every part, and the walk's messages come
// after them, or not at all when the pairs fail.
TEST(TokswapFilesPairs, ManyLinesReadInTheirOrder)
{
    const unsigned lines = 160000;
    std::string pairs, text;
    for (unsigned i = 1; i <= lines; i++) {
        std::string n = std::to_string(i);
        if (i == 12000)
            pairs += "k4 again\n";
        else if (i == 29000)
            pairs += "k20000 later\n";
        else if (i == 150000)
            pairs += "k100000 later2\n";
        else if (i % 2 == 0)
            pairs += "k" + n + " v" + n + "\n";
        else
            pairs += "v" + n + " k" + n + "\n"; // swapped with the line before's names
        if (i % 997 == 0)
            text += "k" + n + " v" + n + ";\n";
    }
    text += "k4 k20000 v1 v29999\n";
    struct Variant {
        const char *name;
        std::string pairs;
        int status;
        std::vector<std::string> err;
    } variants[] = {
        {"two names repeated with other partners", pairs, 0,
         {"pairs:12000: warning: 'k4' is paired with 'again' here and with 'v4' on line 4;",
          "pairs:29000: warning: 'k20000' is paired with 'later' here and with 'v20000' on line 20000;",
          "pairs:150000: warning: 'k100000' is paired with 'later2' here and with 'v100000' on line 100000;",
          "tokswap-files: t/link.c: skipped: symbolic link\n"}},
        {"lines of one name, early and late", "lonely\n" + pairs + "last\n", 2,
         {"tokswap-files: pairs:1: only one name on this line\n",
          "tokswap-files: pairs:" + std::to_string(lines + 2) + ": only one name on this line\n"}},
    };
    for (const Variant &v : variants) {
        SCOPED_TRACE(v.name);
        ScratchDir scratch;
        fs::path dir = scratch.path();
        write_file(dir / "pairs", v.pairs);
        write_file(dir / "t" / "a.c", text);
        fs::create_symlink("a.c", dir / "t" / "link.c");
        ChildResult r = run_files(dir, {"-q", "-v", "--ascii-words", "--rename-in-numbers", "--allow-merge", "pairs", "t"});
        EXPECT_EQ(r.status, v.status) << r.err;
        EXPECT_EQ(r.err.find("skipped") != std::string::npos, v.status == 0) << r.err;
        size_t at = 0;
        for (const std::string &message : v.err) {
            size_t found = r.err.find(message, at);
            EXPECT_NE(found, std::string::npos) << message << "\nin\n" << r.err;
            at = found == std::string::npos ? at : found + message.size();
        }
        std::string now = read_file(dir / "t" / "a.c");
        EXPECT_TRUE(now == (v.status == 0 ? tokswap(dir / "pairs", text, false) : text)) << now;
    }
}

// By default tokswap-files differs from tokswap only inside the runs of word
// characters that hold non-ASCII letters or begin with a digit.  The text is
// made of pieces between separators, each piece ordinary code or such a run;
// the same pieces with a byte 0x01 (a separator by every rule) around each
// show what each program makes of each piece alone.  tokswap-files also
// has pairs of Unicode names, which tokswap would read as other names.
TEST(TokswapFilesCorpus, ByDefaultOnlyUnicodeWordsAndNumbersDiffer)
{
    const std::vector<std::string> ordinary = {
        "count", "total(len)", "buf->count", "x", "n", "caf", "lives", "ve_count", "f", "u",
        "count_2", "\"total\"", "_len", "len_t"};
    const std::vector<std::string> special = {
        "caf\xC3\xA9", "na\xC3\xAFve_count", "\xC4\x90o\xC3\xA0n", "\xCE\xA9mega",
        "\xE5\x8F\x98\xE9\x87\x8F", "n\xCC\x81", "0xff", "1u", "1.5f", "9lives", "0x1.8p3",
        "12count", "t\xC3\xB6tal"};
    const std::vector<std::string> separators = {
        " ", "\n", " = ", "(", "); ", "\xE2\x80\x94", " \xE2\x80\x9C", "\xE2\x80\x9D ", "\xC2\xA0",
        "\xE3\x80\x80", ", ", "\xFF", " // "};
    const std::string pairs = "count total\ntotal count\nlen size\nbuf buffer\nn number\ncaf bar\n"
                              "lives dies\nve_count nv\nf fn\nu unit\nxff mask\n";
    const std::string unicode_pairs = "caf\xC3\xA9 coffee\n\xCE\xA9mega omega\n";
    std::mt19937 random(22);
    std::vector<std::string> pieces;
    std::vector<bool> is_special;
    std::string text, delimited;
    for (int i = 0; i < 3000; i++) {
        bool s = random() % 3 == 0;
        const std::vector<std::string> &from = s ? special : ordinary;
        pieces.push_back(from[random() % from.size()]);
        is_special.push_back(s);
        std::string separator = separators[random() % separators.size()];
        text += pieces.back() + separator;
        delimited += pieces.back() + '\x01' + separator + '\x01';
    }
    ScratchDir scratch;
    fs::path dir = scratch.path();
    write_file(dir / "pairs", pairs);
    write_file(dir / "files-pairs", pairs + unicode_pairs);
    write_file(dir / "t" / "text.c", text);
    write_file(dir / "t" / "delimited.c", delimited);
    ChildResult r = run_files(dir, {"-q", "files-pairs", "t"});
    ASSERT_EQ(r.status, 0) << r.err;

    auto split = [](const std::string &s) {
        std::vector<std::string> parts;
        size_t at = 0;
        for (size_t d; (d = s.find('\x01', at)) != std::string::npos; at = d + 1)
            parts.push_back(s.substr(at, d - at));
        parts.push_back(s.substr(at));
        return parts;
    };
    std::vector<std::string> by_files = split(read_file(dir / "t" / "delimited.c"));
    std::vector<std::string> by_tokswap = split(tokswap(dir / "pairs", delimited, false));
    ASSERT_EQ(by_files.size(), 2 * pieces.size() + 1);
    ASSERT_EQ(by_tokswap.size(), by_files.size());
    std::string files_text, tokswap_text;
    int differing = 0, renamed_whole = 0;
    for (size_t i = 0; i < pieces.size(); i++) {
        const std::string &f = by_files[2 * i], &t = by_tokswap[2 * i];
        files_text += f + by_files[2 * i + 1];
        tokswap_text += t + by_tokswap[2 * i + 1];
        if (!is_special[i]) {
            EXPECT_EQ(f, t) << "an ordinary piece: " << pieces[i];
            continue;
        }
        // A run that holds no word, or a word renamed whole.
        bool whole = f == pieces[i] || (f == "coffee" && pieces[i] == "caf\xC3\xA9")
                     || (f == "omega" && pieces[i] == "\xCE\xA9mega");
        EXPECT_TRUE(whole) << pieces[i] << " became " << f;
        differing += f != t;
        renamed_whole += f != pieces[i];
    }
    EXPECT_GT(differing, 0);
    EXPECT_GT(renamed_whole, 0);
    // The pieces alone make up what each program writes for the whole text.
    EXPECT_TRUE(read_file(dir / "t" / "text.c") == files_text);
    EXPECT_TRUE(tokswap(dir / "pairs", text, false) == tokswap_text);
}

// Names that need quoting in a diff, changes at the ends and close enough
// to share a hunk, lines without a final line feed.
void make_diff_tree(const fs::path &t)
{
    std::string lines;
    for (int i = 0; i < 40; i++)
        lines += "line " + std::to_string(i) + "\n";
    auto with = [&](std::vector<int> at, bool final_lf) {
        std::string s;
        for (int i = 0; i < 40; i++) {
            bool hit = std::find(at.begin(), at.end(), i) != at.end();
            s += (hit ? "old " : "line ") + std::to_string(i) + "\n";
        }
        if (!final_lf)
            s.pop_back();
        return s;
    };
    write_file(t / "plain.c", with({0, 6, 14, 39}, true));
    write_file(t / "end.c", with({39}, false));
    write_file(t / "untouched end.c", with({2}, false));
    write_file(t / "with space.c", with({20, 21, 22}, true));
    write_file(t / "tab\there.c", with({5}, true));
    write_file(t / "new\nline.c", with({1}, true));
    write_file(t / "quote\"back\\slash.c", with({30}, true));
    write_file(t / "caf\xE9.c", with({10, 17}, true));
    write_file(t / "d i r" / "x.c", with({3}, true));
    write_file(t / "one.c", "old");
    // Hunks across the output's buffer and the read windows.
    std::string big;
    for (int i = 0; i < 60000; i++)
        big += (i % 4999 == 0 || i % 5003 == 1 ? "old " : "line ") + std::to_string(i) + "\n";
    write_file(t / "big.c", big);
}

bool tool_exists(const char *tool)
{
    return std::system((std::string("command -v ") + tool + " > /dev/null 2>&1").c_str()) == 0;
}

TEST(TokswapFilesDiff, AppliedWithPatchAndGitGivesTheRealRun)
{
    if (!tool_exists("patch") || !tool_exists("git"))
        GTEST_SKIP() << "patch and git are needed to apply the diff";
    ScratchDir scratch;
    fs::path dir = scratch.path();
    write_file(dir / "pairs", "old new\n");
    make_diff_tree(dir / "diff" / "t");
    for (const char *copy : {"patch", "git", "real"})
        fs::copy(dir / "diff", dir / copy, fs::copy_options::recursive);
    std::map<std::string, Node> before = snapshot(dir / "diff");

    ChildResult diff = run_files(dir / "diff", {"--diff", "../pairs", "t"});
    ASSERT_EQ(diff.status, 0) << diff.err;
    write_file(dir / "changes.diff", diff.out);
    std::map<std::string, Node> after = snapshot(dir / "diff");
    for (const auto &[path, node] : before)
        EXPECT_TRUE(same(node, after[path])) << path;

    ASSERT_EQ(run_files(dir / "real", {"-q", "../pairs", "t"}).status, 0);
    ChildSpec patch;
    patch.argv = {"patch", "-p1", "-s", "-i", "../changes.diff"};
    patch.dir = (dir / "patch").string();
    ChildResult patched = run_child(patch);
    EXPECT_EQ(patched.status, 0) << patched.out << patched.err;
    ChildSpec git;
    git.argv = {"git", "apply", "../changes.diff"};
    git.dir = (dir / "git").string();
    git.env = {"GIT_CEILING_DIRECTORIES=" + dir.string()}; // no repository above counts
    ChildResult applied = run_child(git);
    EXPECT_EQ(applied.status, 0) << applied.err;

    std::map<std::string, Node> real = snapshot(dir / "real");
    for (const char *copy : {"patch", "git"}) {
        std::map<std::string, Node> got = snapshot(dir / copy);
        ASSERT_EQ(got.size(), real.size()) << copy;
        for (const auto &[path, node] : real)
            EXPECT_TRUE(got[path].data == node.data) << copy << ": " << path;
    }
}

// The question the review asks after each hunk.
const char REVIEW_QUESTION[] = "[y,n,a,d,A,q,?]? ";

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// Allocation 1, 2, ... fails in turn, in the parent or (counted on from
// the fork) in the worker, until a run needs no failure: each failed run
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
                                             {"-i", "pairs", "t"}};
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
            request.env = {"TOKSWAP_FAIL_AT=" + std::to_string(n)};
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
            if (r.status == 0)
                break;
            EXPECT_EQ(r.status, 2) << r.err;
            EXPECT_TRUE(r.err.find("out of memory") != std::string::npos
                        || r.err.find("Cannot allocate memory") != std::string::npos)
                << r.err;
            if (HasFailure())
                return;
        }
        EXPECT_GT(n, 1u) << "no allocation was made to fail";
    }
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

// The lines a terminal shows for what was written to it: a carriage return
// goes back to the start of the line, a line feed ends it; the spaces at
// the end of a line are left out.
std::vector<std::string> terminal_lines(const std::string &written)
{
    std::vector<std::string> lines;
    std::string line;
    size_t column = 0;
    for (char c : written) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
            line.clear();
            column = 0;
        } else {
            if (column == line.size())
                line += c;
            else
                line[column] = c;
            column++;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// The progress line is drawn on standard error once the run has lasted a
// second; messages from the workers come while it is there.  The one
// worker is held on its -v lines to standard output until the progress
// line shows, then goes on to the binary files, each a message.
TEST(TokswapFilesTerminal, EveryMessageOnALineOfItsOwnUnderTheProgressLine)
{
    ScratchDir scratch;
    fs::path dir = scratch.path();
    write_file(dir / "pairs", NAMES);
    const int changed = 1000, binary = 20;
    for (int i = 0; i < changed; i++)
        write_file(dir / "t" / "a" / (std::to_string(i) + ".c"), CODE);
    for (int i = 0; i < binary; i++)
        write_file(dir / "t" / "b" / std::to_string(i), std::string("count\0", 6));
    ChildSpec request;
    request.argv = {TOKSWAP_FILES_BINARY, "-v", "-j", "1", "pairs", "t"};
    request.dir = dir.string();
    request.stderr_terminal = true;
    request.hold_stdout_until = [](const std::string &err) {
        return err.find(" MB/s") != std::string::npos;
    };
    ChildResult r = run_child(request);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_NE(r.err.find(" MB/s"), std::string::npos) << "no progress line was drawn";
    std::vector<std::string> lines = terminal_lines(r.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("tokswap-files: 1000 files scanned, 1000 changed", 0), 0u) << lines.back();
    lines.pop_back();
    // -v's last note, before the summary: how long the commit took.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("tokswap-files: the commit replaced 1000 files in ", 0), 0u) << lines.back();
    lines.pop_back();
    int skips = 0;
    for (const std::string &line : lines) {
        std::string path = line.substr(0, line.find(": skipped: "));
        EXPECT_TRUE(line.rfind("tokswap-files: t/b/", 0) == 0 && path.find(' ', 15) == std::string::npos
                    && line.substr(path.size()) == ": skipped: binary (holds a NUL byte)")
            << line;
        skips++;
    }
    EXPECT_EQ(skips, binary);
}

// --- git work trees -------------------------------------------------------------

// git for the tests, run with the scratch directory's own configuration
// (HOME, GIT_CONFIG_GLOBAL, no system file) and no repository above it
// counting, so that the user's settings change nothing.
std::vector<std::string> git_env(const fs::path &scratch)
{
    return {"HOME=" + scratch.string(), "GIT_CONFIG_GLOBAL=" + (scratch / "gitconfig").string(),
            "GIT_CONFIG_NOSYSTEM=1", "GIT_CEILING_DIRECTORIES=" + scratch.parent_path().string()};
}

// "$SCRATCH" in s made the scratch directory.
std::string in_scratch(std::string s, const fs::path &scratch)
{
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
    std::string path;
    std::string content;
    std::vector<std::string> git;
    bool remove = false;
};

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
    const char *top = ".";   // the work tree to rename, from repo
    const char *subdir = ""; // where it is checked from as well, from top
    std::vector<std::string> options = {};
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
    ChildResult r = run_git(scratch, at, {"ls-files", "-z", "--cached", "--others", "--exclude-standard"}, c.env);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> files;
    std::istringstream listed(r.out);
    for (std::string path; std::getline(listed, path, '\0');) {
        if (!path.empty() && path.back() == '/')
            path.pop_back();
        struct stat st;
        std::string name = fs::path(path).filename().string();
        bool leftover = name.size() == 31 && name.rfind(".tokswap-files-", 0) == 0
                        && name.find_first_not_of("0123456789abcdef", 15) == std::string::npos;
        if (lstat((at / path).c_str(), &st) != 0 || leftover)
            continue;
        if (S_ISREG(st.st_mode))
            files.push_back(path);
        if (S_ISDIR(st.st_mode) && recurse) {
            for (const std::string &inner : git_list(scratch, at / path, c, true))
                files.push_back(path + "/" + inner);
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The work tree of the case, in the scratch directory.
fs::path top_of(const fs::path &scratch, const RepoCase &c)
{
    fs::path top = (scratch / "repo" / c.top).lexically_normal();
    return top.filename().empty() ? top.parent_path() : top;
}

// scratch/repo made by the steps, with scratch/pairs beside it.
void make_repository(const fs::path &scratch, const RepoCase &c)
{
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
            fs::remove(repo / step.path);
        } else {
            write_file(repo / in_scratch(step.path, scratch), step.content);
        }
    }
}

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
        if (recurse)
            std::sort(got.begin(), got.end());
        return got;
    };
    std::string operand = top.lexically_relative(dir).string();
    std::vector<std::string> expected;
    for (const std::string &path : git_list(dir, top, c, recurse))
        expected.push_back(operand + "/" + path);
    EXPECT_EQ(files(dir, {"--files", "pairs", operand}), expected);
    std::vector<std::string> below = files(top / c.subdir, {"--files", dir / "pairs"});
    EXPECT_EQ(below, git_list(dir, top / c.subdir, c, recurse));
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
        if (HasFatalFailure())
            return;
        fs::path top = top_of(dir, c);
        if (jobs[0] == '\0') {
            expect_files_as_git_lists(dir, top, c, recurse);
            continue;
        }
        std::vector<std::string> listed = git_list(dir, top, c, recurse);
        std::vector<std::string> err_has = c.err_has;
        ChildResult ignored = run_git(dir, top, {"ls-files", "-z", "--others", "--ignored", "--exclude-standard",
                                                 "--directory"}, c.env);
        size_t entries = static_cast<size_t>(std::count(ignored.out.begin(), ignored.out.end(), '\0'));
        if (entries > 0)
            err_has.push_back("; left out: " + std::to_string(entries) + " ignored by git");
        std::map<std::string, Node> before = snapshot(dir);
        ChildResult r = run_in(dir, dir, {"-j", jobs, "pairs", top.lexically_relative(dir).string()}, c);
        EXPECT_EQ(r.status, 0) << r.err;
        for (const std::string &s : err_has)
            EXPECT_NE(r.err.find(s), std::string::npos) << "stderr lacks " << s << ":\n" << r.err;
        std::map<std::string, Node> after = snapshot(dir);
        std::set<std::string> renamed;
        for (const std::string &path : listed)
            renamed.insert((top / path).lexically_relative(dir).string());
        for (const auto &[path, old] : before) {
            const Node &now = after[path];
            if (renamed.count(path) != 0)
                EXPECT_TRUE(now.data == tokswap(dir / "pairs", old.data, false)) << path;
            else if (S_ISDIR(old.mode)) // its time changes with a rename inside
                EXPECT_TRUE(old.mode == now.mode && old.ino == now.ino) << path << " changed";
            else
                EXPECT_TRUE(same(old, now)) << path << " changed";
        }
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
            c.steps.insert(c.steps.end(), b.steps.begin(), b.steps.end());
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
        RepoCase c = {"", {W(".gitignore", "*.gen.c\nbuild/\n"), W("a.c"), W("x.gen.c"), W("y.gen.c"),
                           W("build/o.c"), W("../plain/loose.c"), W("../plain/.hidden.c")}};
        make_repository(dir, c);
        if (HasFatalFailure())
            return;
        fs::rename(dir / "repo", dir / "plain" / "proj");
        write_file(dir / "list", "plain/proj/y.gen.c\n");
        std::string renamed = tokswap(dir / "pairs", CODE, false);

        ChildResult named = run_in(dir, dir, {"-j", jobs, "pairs", "plain/proj/x.gen.c"}, c);
        EXPECT_EQ(named.status, 0) << named.err;
        ChildResult listed = run_in(dir, dir, {"-j", jobs, "--files-from=list", "pairs"}, c);
        EXPECT_EQ(listed.status, 0) << listed.err;
        EXPECT_EQ(read_file(dir / "plain" / "proj" / "x.gen.c"), renamed);
        EXPECT_EQ(read_file(dir / "plain" / "proj" / "y.gen.c"), renamed);

        write_file(dir / "plain" / "proj" / "x.gen.c", CODE);
        ChildResult walked = run_in(dir, dir, {"-v", "-j", jobs, "pairs", "plain"}, c);
        EXPECT_EQ(walked.status, 0) << walked.err;
        EXPECT_EQ(read_file(dir / "plain" / "loose.c"), renamed);
        EXPECT_EQ(read_file(dir / "plain" / "proj" / "a.c"), renamed);
        EXPECT_EQ(read_file(dir / "plain" / "proj" / ".gitignore"), tokswap(dir / "pairs", "*.gen.c\nbuild/\n", false));
        for (const char *left : {"plain/.hidden.c", "plain/proj/x.gen.c", "plain/proj/build/o.c"})
            EXPECT_EQ(read_file(dir / left), CODE) << left;
        for (const char *line : {"tokswap-files: plain/proj/build/: skipped: ignored by git\n",
                                 "tokswap-files: plain/proj/x.gen.c: skipped: ignored by git\n",
                                 "tokswap-files: plain/.hidden.c: skipped: hidden\n",
                                 "; left out: 3 ignored by git, 1 hidden\n"})
            EXPECT_NE(walked.err.find(line), std::string::npos) << "stderr lacks " << line << walked.err;
    }
}


// --- Other processes at work during the run ---------------------------------

struct Stat {
    bool exists;
    struct stat st;
};

Stat stat_of(const fs::path &path)
{
    Stat s;
    s.exists = lstat(path.c_str(), &s.st) == 0;
    return s;
}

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

void expect_old_file(const fs::path &path, const Stat &before)
{
    Stat now = stat_of(path);
    ASSERT_TRUE(now.exists) << path;
    EXPECT_TRUE(S_ISREG(now.st.st_mode)) << path;
    EXPECT_EQ(now.st.st_ino, before.st.st_ino) << path;
    EXPECT_EQ(read_file(path), CODE) << path;
}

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
     {"t/f.c: changed while being renamed", "the tree is partly renamed\n"}, true,
     [](const fs::path &dir, const Stat &before) {
         EXPECT_TRUE(S_ISFIFO(stat_of(dir / "t/f.c").st.st_mode));
         expect_old_file(dir / "t/f.c.real", before);
     }},
    {"a directory put in the file's place at its commit stays there", "checked",
     "mv \"$1\" \"$1.real\" && mkdir \"$1\" && : > \"$1/inside\"", 2,
     {"t/f.c: changed while being renamed"}, true,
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
     {"t/f.c: changed while being renamed"}, true,
     [](const fs::path &dir, const Stat &before) {
         { std::ofstream(dir / "gate") << "appended\n"; }
         { std::ifstream done(dir / "done"); }
         Stat now = stat_of(dir / "t/f.c");
         EXPECT_EQ(now.st.st_ino, before.st.st_ino);
         EXPECT_EQ(read_file(dir / "t/f.c"), CODE + "appended\n");
     }},
    {"... also as the file's owner without privileges", "checked",
     "exec 3>>\"$1\"; (cat gate >&3; : > done) < /dev/null > /dev/null 2>&1 &", 2,
     {"t/f.c: changed while being renamed"}, true,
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

// --- Outputs that fail ------------------------------------------------------------

// Every output is checked: a list, -v's lines or the summary that cannot be
// written give status 2 and a message where one can be written.  Before
// the commit, that leaves every file as it was.
enum Sink { FULL_STDOUT, FULL_STDERR, CLOSED_PIPE };

struct OutputCase {
    const char *name;
    std::vector<std::string> options;
    Sink sink;
    bool renamed;
    const char *err_has;     // "" when standard error itself is full
};

const OutputCase output_cases[] = {
    {"-v's lines to a full disk: nothing changed", {"-v"}, FULL_STDOUT, false,
     "tokswap-files: standard output: No space left on device\n"},
    {"-n's list to a full disk", {"-n"}, FULL_STDOUT, false,
     "tokswap-files: standard output: No space left on device\n"},
    {"--unused's list, after the commit", {"--unused"}, FULL_STDOUT, true,
     "tokswap-files: standard output: No space left on device\n"},
    {"the summary to a full disk, after the commit", {}, FULL_STDERR, true, ""},
    {"-v's lines to a closed pipe: nothing changed", {"-v"}, CLOSED_PIPE, false,
     "tokswap-files: standard output: Broken pipe\n"},
};

void PrintTo(const OutputCase &c, std::ostream *os)
{
    *os << c.name;
}

class Output : public testing::TestWithParam<OutputCase> {};

TEST_P(Output, FailsWithStatus2)
{
    const OutputCase &c = GetParam();
    ScratchDir scratch;
    fs::path dir = scratch.path();
    write_file(dir / "pairs", NAMES + "absent other\n"); // for --unused to list
    write_file(dir / "t/a.c", CODE);
    Stat before = stat_of(dir / "t/a.c");
    ChildSpec request;
    request.argv = {TOKSWAP_FILES_BINARY};
    if (c.sink == FULL_STDERR)
        request.argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2> /dev/full", TOKSWAP_FILES_BINARY};
    request.argv.insert(request.argv.end(), c.options.begin(), c.options.end());
    request.argv.insert(request.argv.end(), {"pairs", "t"});
    request.dir = dir.string();
    int pipe_ends[2] = {-1, -1};
    if (c.sink == FULL_STDOUT)
        request.stdout_fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (c.sink == CLOSED_PIPE) {
        ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
        close(pipe_ends[0]);
        request.stdout_fd = pipe_ends[1];
    }
    ChildResult r = run_child(request);
    if (request.stdout_fd >= 0)
        close(request.stdout_fd);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    if (c.renamed) {
        EXPECT_EQ(read_file(dir / "t/a.c"), tokswap(dir / "pairs", CODE, false));
    } else {
        expect_old_file(dir / "t/a.c", before);
    }
    if (!c.renamed && c.options[0] == "-v") {
        EXPECT_NE(r.err.find("tokswap-files: nothing was changed\n"), std::string::npos) << r.err;
    }
    expect_no_temporary_files(dir);
}

INSTANTIATE_TEST_SUITE_P(TokswapFiles, Output, testing::ValuesIn(output_cases), row_name<OutputCase>);

// --- What a new version takes from the old file ------------------------------

std::string attribute(const fs::path &path, const char *name)
{
    char value[4096];
    ssize_t n = lgetxattr(path.c_str(), name, value, sizeof value);
    return n < 0 ? std::string() : std::string(value, static_cast<size_t>(n));
}

// An access control list that gives another user access and the owning
// group none: its mask stands in the mode's group bits (rw-), so a new
// version with the mode alone would give the owning group rw-.  The list
// and a user attribute go with the new version; where the list cannot be
// written, the new version gets the group's own entry (---), with a
// warning; where a user attribute cannot be, a warning.
TEST(TokswapFilesAttributes, AccessControlListAndExtendedAttributesKept)
{
    if (!tool_exists("setfacl"))
        GTEST_SKIP() << "setfacl (Debian's acl) is needed";
    ScratchDir scratch;
    fs::path dir = scratch.path();
    write_file(dir / "pairs", NAMES);
    std::string renamed = tokswap(dir / "pairs", CODE, false);
    auto make = [&]() {
        write_file(dir / "t/a.c", CODE);
        ASSERT_EQ(chmod((dir / "t/a.c").c_str(), 0600), 0);
        ASSERT_EQ(std::system(("setfacl -m u:65534:rw,g::--- " + (dir / "t/a.c").string()).c_str()), 0);
        if (setxattr((dir / "t/a.c").c_str(), "user.origin", "kept", 4, 0) != 0)
            GTEST_SKIP() << "no user attributes on " << dir;
    };
    make();
    std::string acl = attribute(dir / "t/a.c", "system.posix_acl_access");
    ASSERT_FALSE(acl.empty());
    Stat before = stat_of(dir / "t/a.c");
    ChildResult r = run_files(dir, {"pairs", "t"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "t/a.c"), renamed);
    EXPECT_NE(stat_of(dir / "t/a.c").st.st_ino, before.st.st_ino);
    EXPECT_EQ(stat_of(dir / "t/a.c").st.st_mode & 07777, 0660u);
    EXPECT_EQ(attribute(dir / "t/a.c", "system.posix_acl_access"), acl);
    EXPECT_EQ(attribute(dir / "t/a.c", "user.origin"), "kept");

    struct {
        const char *failing;
        const char *warning;
        mode_t mode;
        bool acl_kept;
    } failures[] = {
        {"system.posix_acl_access",
         "tokswap-files: t/a.c: warning: cannot copy its access control list; its new version gets mode "
         "0600: No space left on device\n",
         0600, false},
        {"user.origin",
         "tokswap-files: t/a.c: warning: cannot copy its extended attribute user.origin: No space left on "
         "device\n",
         0660, true},
    };
    for (const auto &f : failures) {
        SCOPED_TRACE(f.failing);
        make();
        ChildSpec request;
        request.argv = {TOKSWAP_FILES_HOOKED_BINARY, "pairs", "t"};
        request.dir = dir.string();
        request.env = {std::string("TOKSWAP_TEST_FAIL_XATTR=") + f.failing};
        ChildResult failed = run_child(request);
        EXPECT_EQ(failed.status, 0) << failed.err;
        EXPECT_NE(failed.err.find(f.warning), std::string::npos) << failed.err;
        EXPECT_EQ(read_file(dir / "t/a.c"), renamed);
        EXPECT_EQ(stat_of(dir / "t/a.c").st.st_mode & 07777, f.mode);
        EXPECT_EQ(attribute(dir / "t/a.c", "system.posix_acl_access"), f.acl_kept ? acl : "");
    }
}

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

// With few descriptors, the old files are closed after reading and opened
// again for their last check (no lease guards them then, said under -v):
// every file is renamed all the same.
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
    EXPECT_NE(r.err.find("tokswap-files: 300 files: closed after reading, for want of descriptors: only the "
                         "last check guarded them\n"),
              std::string::npos)
        << r.err;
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

// --- Files that stream ------------------------------------------------------------

// Texts larger than the read windows (two of 256 KiB) and the output's
// buffer (64 KiB), with the first change where the comparing finds it late:
// every result is tokswap's, an unchanged file keeps its inode, and no
// temporary file is left.
struct StreamCase {
    const char *name;
    std::string pairs;
    std::string text;
    bool changes;
    std::vector<std::string> options = {};
    const char *err_has = "";
};

std::string filler(size_t size)
{
    std::string text;
    for (unsigned i = 0; text.size() < size; i++)
        text += "unchanged_" + std::to_string(i % 977) + " (x, y);\n";
    return text;
}

const StreamCase stream_cases[] = {
    {"one rename after 1.5 MB (the start copied in the kernel)", "count total\n", filler(1500000) + "count\n",
     true},
    {"one rename at the start of 1.5 MB", "count total\n", "count\n" + filler(1500000), true},
    {"a rename in the middle, no line feed at the end", "count total\n",
     filler(700000) + "count " + filler(700000) + "end", true},
    {"the new text the old one cut short", "bb b\n", "x bb", true},
    {"a word longer than both windows", "count total\n", std::string(600000, 'w') + " count\n", true},
    {"only pairs that rename a name to itself", "count count\n", filler(900000) + "count\n", false},
    {"a NUL byte after the first change: binary, left alone", "count total\n",
     "count\n" + filler(900000) + std::string(1, '\0'), false, {"-v"}, "skipped: binary (holds a NUL byte)"},
};

void PrintTo(const StreamCase &c, std::ostream *os)
{
    *os << c.name;
}

class Stream : public testing::TestWithParam<StreamCase> {};

TEST_P(Stream, SameBytesAsTokswap)
{
    const StreamCase &c = GetParam();
    ScratchDir scratch;
    fs::path dir = scratch.path();
    write_file(dir / "pairs", c.pairs);
    write_file(dir / "t/f.c", c.text);
    Stat before = stat_of(dir / "t/f.c");
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"pairs", "t"});
    ChildResult r = run_files(dir, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    std::string now = read_file(dir / "t/f.c");
    if (c.changes) {
        EXPECT_TRUE(now == tokswap(dir / "pairs", c.text, false));
        EXPECT_NE(stat_of(dir / "t/f.c").st.st_ino, before.st.st_ino);
    } else {
        EXPECT_TRUE(now == c.text);
        EXPECT_EQ(stat_of(dir / "t/f.c").st.st_ino, before.st.st_ino);
    }
    expect_no_temporary_files(dir);
}

INSTANTIATE_TEST_SUITE_P(TokswapFiles, Stream, testing::ValuesIn(stream_cases), row_name<StreamCase>);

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


// Lines git marks or might mistake: an old line that looks like a name
// line, a carriage return, blanks at the end, a space before a tab in the
// indent, a name with a space, a last line without a line feed.  No line
// begins with a letter, so git adds no function name to a hunk header.
void make_colour_tree(const fs::path &t)
{
    write_file(t / "a.c", "\tcount();\n  count\n \tcount\n\t  count \n-- count\n--- count\n+++ count\n"
                          "{count}\r\n\t\tcount\t\n");
    std::string lines;
    for (int i = 0; i < 12; i++)
        lines += "\t" + std::to_string(i) + (i % 9 == 2 ? " count\n" : "\n");
    write_file(t / "with space.c", lines + "\tlist");
}

std::string strip_colour(const std::string &text)
{
    std::string plain;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\033')
            i = std::min(text.find('m', i), text.size());
        else
            plain += text[i];
    }
    return plain;
}

std::string without_carriage_returns_before_line_feeds(std::string text)
{
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;)
        text.erase(at, 1);
    return text;
}

// The coloured diff is git's, for the same changes, but for the two lines
// of git's own (diff --git, index) before each file's names.
TEST(TokswapFilesColour, DiffColouredAsGitColoursIt)
{
    if (!tool_exists("git"))
        GTEST_SKIP() << "git is needed";
    ScratchDir scratch;
    fs::path dir = scratch.path();
    write_file(dir / "pairs", NAMES);
    make_colour_tree(dir / "t");
    std::vector<std::string> git_env = {"GIT_CEILING_DIRECTORIES=" + dir.string(), "GIT_CONFIG_GLOBAL=/dev/null",
                                        "GIT_CONFIG_NOSYSTEM=1"};
    for (std::vector<std::string> git : {std::vector<std::string>{"init", "-q"}, {"add", "."},
                                         {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "t"}}) {
        ChildSpec request;
        request.argv = {"git"};
        request.argv.insert(request.argv.end(), git.begin(), git.end());
        request.dir = (dir / "t").string();
        request.env = git_env;
        ASSERT_EQ(run_child(request).status, 0);
    }
    ChildResult ours = run_files(dir / "t", {"--diff", "--color=always", "../pairs"});
    ASSERT_EQ(ours.status, 0) << ours.err;
    ASSERT_EQ(run_files(dir / "t", {"-q", "../pairs"}).status, 0);
    ChildSpec request;
    request.argv = {"git", "diff", "--color=always"};
    request.dir = (dir / "t").string();
    request.env = git_env;
    ChildResult git = run_child(request);
    ASSERT_EQ(git.status, 0) << git.err;
    std::string expected;
    std::istringstream lines(git.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("\033[1mdiff --git ", 0) != 0 && line.rfind("\033[1mindex ", 0) != 0)
            expected += line + "\n";
    }
    EXPECT_EQ(ours.out, expected);
}

struct ColourCase {
    const char *name;
    std::vector<std::string> options;
    std::vector<std::string> env;
    bool terminal; // standard output and standard error on terminals
    bool coloured;
};

const ColourCase colour_cases[] = {
    {"auto on pipes", {}, {}, false, false},
    {"always on pipes", {"--color=always"}, {}, false, true},
    {"auto on terminals", {"--color=auto"}, {}, true, true},
    {"never on terminals", {"--color=never"}, {}, true, false},
    {"NO_COLOR on terminals", {}, {"NO_COLOR=1"}, true, false},
    {"an empty NO_COLOR counts for nothing", {}, {"NO_COLOR="}, true, true},
    {"a dumb terminal", {}, {"TERM=dumb"}, true, false},
    {"always wins over NO_COLOR", {"--color=always"}, {"NO_COLOR=1"}, false, true},
};

void PrintTo(const ColourCase &c, std::ostream *os)
{
    *os << c.name;
}

class Colour : public testing::TestWithParam<ColourCase> {};

// Coloured or not, the diff and the report of a missing path are the
// plain ones once the colours are taken out; without colour, byte for byte.
TEST_P(Colour, DiffAndMessages)
{
    const ColourCase &c = GetParam();
    ScratchDir scratch;
    fs::path dir = scratch.path();
    write_file(dir / "pairs", NAMES);
    make_colour_tree(dir / "t");
    ChildResult plain = run_files(dir, {"--diff", "pairs", "t", "nowhere"});
    ChildSpec request;
    request.argv = {TOKSWAP_FILES_BINARY, "--diff"};
    request.argv.insert(request.argv.end(), c.options.begin(), c.options.end());
    request.argv.insert(request.argv.end(), {"pairs", "t", "nowhere"});
    request.dir = dir.string();
    request.env = c.env;
    request.stdout_terminal = request.stderr_terminal = c.terminal;
    ChildResult r = run_child(request);
    EXPECT_EQ(r.status, plain.status);
    ASSERT_EQ(plain.status, 2);
    // A terminal passes each line feed on as "\r\n".
    auto seen = [&](const std::string &text) {
        return c.terminal ? without_carriage_returns_before_line_feeds(text) : text;
    };
    std::string out = seen(r.out), err = seen(r.err);
    EXPECT_EQ(seen(strip_colour(r.out)), seen(plain.out));
    EXPECT_EQ(seen(strip_colour(r.err)), plain.err);
    if (c.coloured) {
        for (const char *line : {"\033[31m-\tcount();\033[m\n", "\033[32m+\033[m\t\033[32mtotal();\033[m\n"})
            EXPECT_NE(out.find(line), std::string::npos) << out;
        EXPECT_NE(err.find("tokswap-files: \033[1mnowhere\033[m: \033[31mNo such file or directory\033[m\n"),
                  std::string::npos) << err;
    } else {
        EXPECT_EQ(out, seen(plain.out));
        EXPECT_EQ(err, plain.err);
    }
}

INSTANTIATE_TEST_SUITE_P(TokswapFiles, Colour, testing::ValuesIn(colour_cases), row_name<ColourCase>);


// --- The review (-i) ---------------------------------------------------------


// Three files of hunks (3, 2 and 2, the last line of b.c without a line
// feed, b.c of mode 0640, long lines in a.c) and one that does not change, in the walk's
// order.  Every line begins with a tab, so the diff's name lines are the
// only ones that begin "--- ".
void make_review_tree(const fs::path &t)
{
    auto lines = [](int n, std::vector<int> changed) {
        std::string text;
        for (int i = 0; i < n; i++) {
            bool hit = std::find(changed.begin(), changed.end(), i) != changed.end();
            text += (hit ? "\tcount(list) " : "\tline ") + std::to_string(i) + "\n";
        }
        return text;
    };
    // Two lines longer than the blocks the old file is read in: a changed
    // one, and one of context.
    std::string a = lines(30, {0, 1, 12, 26});
    a.insert(a.find(" 12\n") + 3, std::string(100000, 'x'));
    a.insert(a.find("line 10\n") + 7, std::string(70000, 'y'));
    write_file(t / "a.c", a);
    std::string b = lines(20, {3, 19});
    b.pop_back();
    write_file(t / "b.c", b);
    fs::permissions(t / "b.c", fs::perms(0640));
    write_file(t / "c.c", lines(16, {5, 15}));
    write_file(t / "d.c", lines(5, {}));
}

struct DiffFile {
    std::string names;
    std::vector<std::string> hunks;
};

// A plain diff of the review tree, file by file and hunk by hunk.
std::vector<DiffFile> split_diff(const std::string &diff)
{
    std::vector<DiffFile> files;
    std::istringstream in(diff);
    for (std::string line; std::getline(in, line);) {
        line += "\n";
        if (line.rfind("--- ", 0) == 0)
            files.push_back({line, {}});
        else if (line.rfind("+++ ", 0) == 0)
            files.back().names += line;
        else if (line.rfind("@@ ", 0) == 0)
            files.back().hunks.push_back(line);
        else
            files.back().hunks.back() += line;
    }
    return files;
}

// The review tree as patch makes it from the hunks taken (taken[f][h] is
// 'y' for hunk h of the f-th file of the diff), in dir/expected.
void patch_taken_hunks(const fs::path &dir, const std::vector<DiffFile> &diff, const std::vector<std::string> &taken)
{
    fs::create_directories(dir / "expected");
    fs::copy(dir / "t", dir / "expected" / "t", fs::copy_options::recursive);
    std::string patch;
    for (size_t f = 0; f < diff.size(); f++) {
        std::string hunks;
        for (size_t h = 0; h < diff[f].hunks.size(); h++) {
            if (taken[f].at(h) == 'y')
                hunks += diff[f].hunks[h];
        }
        if (!hunks.empty())
            patch += diff[f].names + hunks;
    }
    if (patch.empty())
        return;
    write_file(dir / "taken.diff", patch);
    ChildSpec request;
    request.argv = {"patch", "-p1", "-s", "-i", "../taken.diff"};
    request.dir = (dir / "expected").string();
    ChildResult r = run_child(request);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
}

bool keys_answered(int terminal)
{
    struct termios t;
    return tcgetattr(terminal, &t) == 0 && (t.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO);
}

// A review through a pseudo-terminal: keys[k] typed at the k-th question;
// a question beyond them is answered q and counts as a failure.  Whether
// the terminal was given back as it was, once the program wrote its last.
struct Dialogue {
    ChildResult result;
    size_t typed = 0; // keys typed
    bool asked_too_often = false;
    bool terminal_restored = false;
};

Dialogue review(const fs::path &dir, const std::vector<std::string> &args, const std::string &keys,
                const std::vector<std::string> &env = {}, const std::string &binary = TOKSWAP_FILES_BINARY)
{
    Dialogue d;
    size_t &typed = d.typed;
    ChildSpec request;
    request.argv = {binary, "-i"};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.dir = dir.string();
    request.env = env;
    request.type = [&](const std::string &shown, int terminal) {
        d.terminal_restored = keys_answered(terminal);
        if (count_of(shown, REVIEW_QUESTION) <= typed)
            return std::string();
        if (typed++ < keys.size())
            return keys.substr(typed - 1, 1);
        d.asked_too_often = true;
        return std::string("q");
    };
    d.result = run_child(request);
    return d;
}

struct ReviewCase {
    const char *name;
    std::vector<std::string> options;
    const char *keys;                // one per question
    std::vector<std::string> taken;  // per file of the diff, y or n per hunk
    bool coloured;
    std::vector<std::string> env;    // for the test points (tests/files_hooks.cpp)
    int status = 0;
};

// c.c is touched after its new version is written: its last check fails.
const std::vector<std::string> c_touched = {"TOKSWAP_TEST_AT_PREPARED=touch -d 2001-01-01 \"$1\"",
                                            "TOKSWAP_TEST_ON=t/c.c"};

const ReviewCase review_cases[] = {
    {"y and n", {}, "ynyny" "yn", {"yny", "ny", "yn"}, true, {}},
    {"a takes the rest of a file, d leaves it", {"-j", "1"}, "na" "d" "ya", {"nyy", "nn", "yy"}, true, {}},
    {"A takes everything left", {}, "nA", {"nyy", "yy", "yy"}, true, {}},
    {"q in the middle makes what was taken", {}, "ynq", {"ynn", "nn", "nn"}, true, {}},
    {"? shows the help and asks again", {}, "?y?yy" "nn" "yy", {"yyy", "nn", "yy"}, true, {}},
    {"nothing taken changes nothing", {}, "nnn" "nn" "nn", {"nnn", "nn", "nn"}, true, {}},
    {"everything taken, without colour", {"--color=never"}, "yyyyyyy", {"yyy", "yy", "yy"}, false, {}},
    {"--keep-going leaves the file that failed", {"--keep-going"}, "yny" "yy" "yy", {"yny", "yy", "nn"}, true,
     c_touched, 2},
};

void PrintTo(const ReviewCase &c, std::ostream *os)
{
    *os << c.name;
}

class Review : public testing::TestWithParam<ReviewCase> {};

// Each file ends as patch makes it from the hunks taken, every question
// comes with the hunk's place, in the walk's order, and a file of which
// nothing is taken keeps its inode.
TEST_P(Review, FilesGetTheHunksTaken)
{
    if (!tool_exists("patch"))
        GTEST_SKIP() << "patch is needed";
    const ReviewCase &c = GetParam();
    ScratchDir scratch;
    fs::path dir = scratch.path();
    write_file(dir / "pairs", NAMES);
    make_review_tree(dir / "t");
    ChildResult plain = run_files(dir, {"--diff", "pairs", "t"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    std::vector<DiffFile> diff = split_diff(plain.out);
    ASSERT_EQ(diff.size(), 3u) << plain.out;
    patch_taken_hunks(dir, diff, c.taken);
    std::map<std::string, Node> before = snapshot(dir / "t");

    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"pairs", "t"});
    Dialogue d = review(dir, args, c.keys, c.env, c.env.empty() ? TOKSWAP_FILES_BINARY : TOKSWAP_FILES_HOOKED_BINARY);
    EXPECT_EQ(d.result.status, c.status) << d.result.err;
    EXPECT_FALSE(d.asked_too_often) << d.result.err;
    EXPECT_EQ(d.typed, std::strlen(c.keys)) << d.result.err;
    EXPECT_TRUE(d.terminal_restored);
    std::map<std::string, Node> after = snapshot(dir / "t");
    std::map<std::string, Node> expected = snapshot(dir / "expected" / "t");
    ASSERT_EQ(after.size(), expected.size());
    for (const auto &[path, node] : expected) {
        EXPECT_EQ(after[path].data, node.data) << path;
        EXPECT_EQ(after[path].mode, before[path].mode) << path;
        if (node.data == before[path].data && c.env.empty()) {
            EXPECT_TRUE(same(after[path], before[path])) << path;
        }
    }
    // The places asked about, from the diff's own headers, in its order.
    std::string places;
    for (size_t f = 0; f < diff.size(); f++) {
        for (size_t h = 0; h < diff[f].hunks.size(); h++) {
            unsigned first, count;
            ASSERT_EQ(std::sscanf(diff[f].hunks[h].c_str(), "@@ -%u,%u", &first, &count), 2);
            std::string path = diff[f].names.substr(6, diff[f].names.find('\n') - 6);
            places += path + ":" + std::to_string(first) + "-" + std::to_string(first + count - 1) + ", hunk "
                      + std::to_string(h + 1) + " of " + std::to_string(diff[f].hunks.size()) + " in this file, file "
                      + std::to_string(f + 1) + " of 4\n";
        }
    }
    // Each changed line renames two identifiers.
    size_t files_changed = 0, renamed = 0;
    for (size_t f = 0; f < diff.size(); f++) {
        files_changed += c.taken[f].find('y') != std::string::npos;
        for (size_t h = 0; h < diff[f].hunks.size(); h++)
            renamed += c.taken[f][h] == 'y' ? 2 * count_of(diff[f].hunks[h], "\n-") : 0;
    }
    std::string summary = "tokswap-files: 4 files scanned, " + std::to_string(files_changed) + " changed, "
                          + std::to_string(renamed) + " identifiers renamed";
    if (c.status != 0)
        summary = "tokswap-files: the other files were replaced: the tree is partly renamed";
    EXPECT_NE(strip_colour(terminal_lines(d.result.err).back()).find(summary), std::string::npos)
        << summary << "\n" << d.result.err;
    // Those shown: some of them (a, d, A and q skip the rest), in order.
    size_t at = 0;
    for (const std::string &line : terminal_lines(d.result.err)) {
        if (line.find(", hunk ") == std::string::npos)
            continue;
        at = places.find(strip_colour(line) + "\n", at);
        ASSERT_NE(at, std::string::npos) << line << "\nis not among, or comes before its place in\n" << places;
    }
    EXPECT_EQ(d.result.err.find("\033[") != std::string::npos, c.coloured);
    if (c.coloured) {
        EXPECT_NE(d.result.err.find("\033[31m-\tcount(list) 0\033[m"), std::string::npos);
    }
    if (std::string(c.keys).find('?') != std::string::npos) {
        EXPECT_NE(d.result.err.find("q - stop"), std::string::npos);
    }
    expect_no_temporary_files(dir);
}

INSTANTIATE_TEST_SUITE_P(TokswapFiles, Review, testing::ValuesIn(review_cases), row_name<ReviewCase>);


// The ways a review ends before the commit: ^C (SIGINT, from the
// terminal) during the questions, a file that fails while they are asked
// (replaced by another process before the only worker reads it), and a
// file changed by another process before the last check.  Nothing is
// changed but by that process, and the terminal is as it was.
TEST(TokswapFilesReview, StoppedOrFailedChangesNothingAndGivesTheTerminalBack)
{
    struct {
        const char *name;
        const char *keys;
        std::vector<std::string> env;
        int status;
        const char *message;
    } cases[] = {
        {"^C", "y\003", {}, 128 + SIGINT, "tokswap-files: nothing was changed"},
        {"a file failed during the questions", "yyyyyyy",
         {"TOKSWAP_TEST_AT_PREPARED=printf 'other\\n' > t/new && mv t/new t/c.c", "TOKSWAP_TEST_ON=t/b.c"}, 2,
         "tokswap-files: the review ends: the run has failed, so no file will be changed"},
        {"a file changed before the last check", "yyyyyyy",
         {"TOKSWAP_TEST_AT_PREPARED=chmod 600 \"$1\"", "TOKSWAP_TEST_ON=t/c.c"}, 2,
         "t/c.c: changed while being renamed"},
    };
    for (const auto &c : cases) {
        ScratchDir scratch;
        fs::path dir = scratch.path();
        write_file(dir / "pairs", NAMES);
        make_review_tree(dir / "t");
        std::map<std::string, Node> before = snapshot(dir / "t");
        Dialogue d = review(dir, {"-j", "1", "pairs", "t"}, c.keys, c.env, TOKSWAP_FILES_HOOKED_BINARY);
        EXPECT_EQ(d.result.status, c.status) << c.name << "\n" << d.result.err;
        EXPECT_NE(strip_colour(d.result.err).find(c.message), std::string::npos) << c.name << "\n" << d.result.err;
        EXPECT_TRUE(d.terminal_restored) << c.name;
        std::map<std::string, Node> after = snapshot(dir / "t");
        for (const auto &[path, node] : before) {
            if (c.env.empty() || path != "c.c") {
                EXPECT_TRUE(same(after[path], node)) << c.name << ": " << path;
            }
        }
        expect_no_temporary_files(dir);
    }
}

// The first question comes while a worker is still on a later file: the
// worker, the only one, waits in c.c until the test has seen a question.
TEST(TokswapFilesReview, TheFirstHunkShowsBeforeTheTreeIsDone)
{
    ScratchDir scratch;
    fs::path dir = scratch.path();
    write_file(dir / "pairs", NAMES);
    make_review_tree(dir / "t");
    std::vector<std::string> env = {
        "TOKSWAP_TEST_AT_PREPARED=i=0; while [ ! -e seen ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done; "
        "[ -e seen ] || touch late",
        "TOKSWAP_TEST_ON=t/c.c"};
    ChildSpec request;
    request.argv = {TOKSWAP_FILES_HOOKED_BINARY, "-i", "-j", "1", "pairs", "t"};
    request.dir = dir.string();
    request.env = env;
    size_t typed = 0;
    request.type = [&](const std::string &shown, int) {
        if (count_of(shown, REVIEW_QUESTION) <= typed)
            return std::string();
        if (typed++ == 0)
            write_file(dir / "seen", "");
        return std::string("y");
    };
    ChildResult r = run_child(request);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir / "seen"));
    EXPECT_FALSE(fs::exists(dir / "late")) << "the first question came only once the tree was done";
    EXPECT_EQ(typed, 7u);
}

} // namespace
