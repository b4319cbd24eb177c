// tokswap-files end to end: the built binary run over temporary trees, each
// file checked against what tokswap writes for it.
#include "child_run.h"
#include "row_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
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

void expect_no_temporary_files(const fs::path &root)
{
    for (const auto &entry : fs::recursive_directory_iterator(root))
        EXPECT_EQ(entry.path().filename().string().rfind(".tokswap-files", 0), std::string::npos)
            << entry.path();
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
    std::vector<std::string> args = {"-j", jobs};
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
        args.push_back("t");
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
    expect_no_temporary_files(dir);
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
     "100"},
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
    {".git, .hg and .svn left out", {}, NAMES,
     {{"t/.git/config", FILE_, CODE, 0, false}, {"t/.hg/x", FILE_, CODE, 0, false},
      {"t/sub/.svn/y", FILE_, CODE, 0, false}, {"t/sub/.git", FILE_, CODE, 0, false},
      {"t/sub/z.c", FILE_, CODE, 0, true}},
     0, {}, {}},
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
     {{"t/a.c", FILE_, "n a b\n", 0, true}}, 0, {},
     {"pairs:2: warning: 'n' is paired with 'b' here and with 'a' on line 1"}},
    {"--unused lists the pairs whose name never occurred", {"--unused"},
     "count total\nnowhere x\nlist y\nabsent z\n", {{"t/a.c", FILE_, CODE, 0, true}}, 0,
     {"nowhere x\nabsent z\n"}, {}},
    {"--files-from with -0: names with spaces and newlines", {}, NAMES,
     {{"t/with space.c", FILE_, CODE, 0, true}, {"t/new\nline.c", FILE_, CODE, 0, true},
      {"t/tab\tand \"quotes\".c", FILE_, CODE, 0, true}, {"t/unlisted.c", FILE_, CODE, 0, false}},
     0, {}, {}, false, true},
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

// --- The command line --------------------------------------------------------

struct UsageCase {
    const char *name;
    std::vector<std::string> args;
    const char *message; // the first line of standard error
};

const UsageCase usage_cases[] = {
    {"no operand", {}, "missing PAIRS operand"},
    {"no path", {"pairs"}, "missing PATH operand after 'pairs'"},
    {"dry run and check", {"-n", "--check", "pairs", "t"}, "--dry-run and --check exclude each other"},
    {"diff and dry run", {"--diff", "--dry-run", "pairs", "t"}, "--diff and --dry-run exclude each other"},
    {"files-from and a path", {"--files-from=-", "pairs", "t"},
     "extra operand 't': --files-from excludes PATH operands"},
    {"null without files-from", {"-0", "pairs", "t"}, "-0 (--null) needs --files-from"},
    {"no jobs", {"-j", "0", "pairs", "t"}, "invalid number of jobs: '0'"},
    {"jobs not a number", {"--jobs=2x", "pairs", "t"}, "invalid number of jobs: '2x'"},
    {"the pairs and the list both from standard input", {"--files-from=-", "/dev/stdin"},
     "'/dev/stdin' and --files-from=- both read standard input"},
    {"the pairs through /proc, the list from standard input", {"--files-from=-", "/proc/self/fd/0"},
     "'/proc/self/fd/0' and --files-from=- both read standard input"},
    {"the pairs and the list one file", {"--files-from=/dev/null", "/dev/null"},
     "'/dev/null' and --files-from read the same file"},
    {"unknown long option", {"--bogus", "pairs", "t"}, "unrecognized option '--bogus'"},
    {"unknown short option", {"-x", "pairs", "t"}, "invalid option -- 'x'"},
};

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
    EXPECT_EQ(help.out.rfind("Usage: tokswap-files [OPTION]... PAIRS PATH...\n", 0), 0u);
    EXPECT_EQ(help.err, "");
    ChildResult version = run_files(".", {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "tokswap-files " TOKSWAP_VERSION "\n");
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
        std::vector<std::string> args = {"-j", "4", "pairs", "t"};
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
    const std::vector<std::string> ways[] = {
        {"--unused", "pairs", "t"}, {"--diff", "pairs", "t"}, {"--files-from=list", "pairs"}};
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
    {"the new text the old one cut short", "bb b\n", "b bb", true},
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

} // namespace
