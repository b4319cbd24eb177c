// A tree renamed, from one table of cases: each changed file as tokswap
// writes it, with its mode, owner and group, access control list and
// extended attributes; what is left alone (links, binary files, FIFOs,
// files left out by the choice) exactly as it was.
#include "env.h"
#include "row_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// FILE_ carries an underscore because FILE is already the stream type of the C library. run_case
// tests for each kind by name except HARD_LINK, which is its final else: a kind added here without
// a branch there would be made as a hard link.
enum Kind { FILE_, DIR_, SYMLINK, HARD_LINK, FIFO };

// Entries are made in table order, so a hard link must come after the file it links to. Modes are
// set in a later pass, so t/ro with mode 0555 may stand before or after the file inside it.
struct Entry {
    const char *path; // below the scratch directory; the tree is "t"
    Kind kind;
    // A symlink's target is stored as written and resolves from the link's own directory:
    // "../list.h" in t/inc means t/list.h. A hard link's target is taken from the scratch
    // directory instead, as in "t/a.c".
    std::string data; // contents, or the target of a link
    // Set with chmod, so the umask takes nothing from it. Since 0 stands for no change, a row
    // cannot ask for a file with no permission bits at all.
    mode_t mode;      // 0: as made (0200 makes a file unreadable)
    // With files_from this flag also picks the names that go into the list, so an entry with false
    // there is one that tokswap is never told about.
    bool renamed;     // else left exactly as it was
    // The two are independent: -1 is also what lchown takes for "leave this one", so uid -1 with
    // gid 0 changes the group alone.
    int uid = -1;     // the file's owner and group when not -1 (set as root)
    int gid = -1;
    // Setting this without new_uid also turns off the group check in run_case, for the case where
    // the new version cannot be given the old group.
    mode_t new_mode = 0; // the renamed file's mode when it differs from the old
    int new_uid = -1;    // the renamed file's owner when it differs (its group is kept)
};

// The rows fill these fields by position. A row that sets a late field has to spell out those
// before it, and a new field belongs at the end, or the values of existing rows move to other
// fields.
struct TreeCase {
    const char *name;
    std::vector<std::string> options;
    std::string pairs;
    std::vector<Entry> tree;
    // In these rows 0 is a run that did its work, 1 is --check finding a file that would change,
    // and 2 is an error, even when --keep-going let the other files through.
    int status;
    // Each string must occur somewhere in the output, in any order; an empty list checks nothing,
    // so unexpected output alone does not fail a row.
    std::vector<std::string> out_has;
    std::vector<std::string> err_has;
    // Matters only when the tests run as root, who passes most permission checks: the run then
    // drops to user 65534. Any other user runs the case as is.
    bool unprivileged = false;
    bool files_from = false; // the renamed files listed, NUL-separated
    const char *pairs_path = "pairs";
    // An explicit empty list gives no operand at all, which is how the row for the default
    // directory is written.
    std::vector<std::string> paths = {"t"}; // the PATH operands, unless files_from
    const char *groups = nullptr; // the unprivileged user's groups, else none
};

// Runs the case in a scratch directory; jobs is the -j option.
void run_case(const TreeCase &c, const std::string &jobs)
{
    bool as_root = geteuid() == 0;
    // Checked before anything is created. The skip returns from run_case only, so the caller's
    // loop goes on to its next -j value and skips there too.
    if (c.unprivileged && as_root && access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "setpriv (util-linux) is needed to run this case unprivileged as root";
    ScratchDir scratch;
    fs::path dir = scratch.path();
    write_file(dir / c.pairs_path, c.pairs);
    fs::create_directories(dir / "t");
    // First pass: create everything while the directories are still writable. Owners and modes
    // wait for the second pass below.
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
    // The order on the command line is options, pairs file, then paths. The row's options come
    // after the common ones, and the pairs file must be the first operand.
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(c.pairs_path);
    if (c.files_from) {
        std::string list;
        for (const Entry &e : c.tree) {
            // The NUL is added as a char to a std::string, which counts its length; inside a C
            // string it would only end the text and be lost. Names with newlines stay whole this
            // way.
            if (e.renamed)
                list += std::string(e.path) + '\0';
        }
        // The list lies beside t, not in it, so it is no candidate for renaming, and it is written
        // before the first snapshot, so it counts as part of the starting state.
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
        // This has to come before the loop that sets owners, so that a row's own uid and gid have
        // the last word over what is done to the whole directory here.
        give_to_nobody(dir);
        // setpriv refuses to change the group ID unless told what to do with the supplementary
        // groups. Clearing them keeps root's groups from giving access; "100" in a row becomes
        // --groups=100, which lets the user hand a file to that group.
        std::string groups = c.groups != nullptr ? std::string("--groups=") + c.groups : "--clear-groups";
        // Put in front of the arguments built so far, giving setpriv's options, then the copied
        // program, then -j and the rest. binary is read here and replaced by setpriv only
        // afterwards; the other order would make setpriv run itself.
        args.insert(args.begin(), {"--reuid=65534", "--regid=65534", groups, binary});
        binary = "/usr/bin/setpriv";
    }
    // Groups and modes last: a directory without write permission takes no
    // new entry.
    for (const Entry &e : c.tree) {
        if (e.uid != -1 || e.gid != -1) {
            if (!as_root)
                GTEST_SKIP() << "only root can give a file to another user";
            // lchown acts on a link itself, not on its target. It must precede the chmod below:
            // Linux clears the set-user-ID and set-group-ID bits of an executable file when its
            // owner changes, so 06750 set first would end as 0750.
            ASSERT_EQ(lchown((dir / e.path).c_str(), static_cast<uid_t>(e.uid),
                             static_cast<gid_t>(e.gid)), 0) << e.path;
        }
        if (e.mode != 0) {
            ASSERT_EQ(chmod((dir / e.path).c_str(), e.mode), 0) << e.path;
        }
    }
    // Taken after the last change to owners and modes, so that any difference found later comes
    // from the run and not from the setup.
    std::map<std::string, Node> before = snapshot(dir);
    // Only "-r" as an argument of its own is recognised. The expected contents are computed in the
    // same direction, so a row that spelled the option another way would be compared with the
    // forward renaming.
    bool reverse = std::find(c.options.begin(), c.options.end(), "-r") != c.options.end();

    ChildResult r = run_files(dir, args, binary);
    // From here on the checks are EXPECTs: a wrong status still lets the files be compared, and
    // the program's messages are printed with the failure.
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const std::string &s : c.out_has)
        EXPECT_NE(r.out.find(s), std::string::npos) << "stdout lacks " << s << ":\n" << r.out;
    for (const std::string &s : c.err_has)
        EXPECT_NE(r.err.find(s), std::string::npos) << "stderr lacks " << s << ":\n" << r.err;

    std::map<std::string, Node> after = snapshot(dir);
    for (const Entry &e : c.tree) {
        SCOPED_TRACE(e.path);
        // Looking a path up with [] adds an empty Node when the snapshot lacks it, which is why
        // neither map is const.
        const Node &old = before[e.path];
        const Node &now = after[e.path];
        if (!e.renamed) {
            EXPECT_TRUE(same(old, now)) << "changed";
            continue;
        }
        // The mask keeps the permission, set-ID and sticky bits and drops the file type. A row
        // with 02664 and new_mode 0600 expects exactly 0600; one without new_mode expects the old
        // bits unchanged.
        EXPECT_EQ(now.mode & 07777, e.new_mode != 0 ? e.new_mode : old.mode & 07777);
        EXPECT_EQ(now.uid, e.new_uid != -1 ? static_cast<uid_t>(e.new_uid) : old.uid);
        // The group is compared unless a row gives a new mode and no new owner. The 02664 row is
        // such a case: the user is not in group 0, so the new version cannot keep it. The 06775
        // row sets both, and its group 100 must survive.
        if (e.new_mode == 0 || e.new_uid != -1) {
            EXPECT_EQ(now.gid, old.gid);
        }
        // The expected text comes from running tokswap on the old contents, not from a literal in
        // the row. Comparing inside EXPECT_TRUE keeps a failure from printing both contents, which
        // may be binary.
        EXPECT_TRUE(now.data == tokswap(dir / c.pairs_path, old.data, reverse));
    }
    // Holds for every row, including the one whose pairs file is t/pairs and so lies among the
    // files to be renamed.
    EXPECT_EQ(after[c.pairs_path].data, c.pairs);
    expect_no_temporary_files(dir, before);
    // Kept until all comparisons are done. A directory left at 0555, such as t/ro, would not let
    // an ordinary user remove what is in it.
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
    {"a pair that names one name twice: an error, no file changed", {}, "count count\nlist list\n",
     {{"t/a.c", FILE_, CODE, 0, false}}, 2, {},
     {"pairs:1: 'count' is paired with itself (--keep or 'count =' keeps a name)\n",
      "pairs:2: 'list' is paired with itself"}},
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
    {"--type-add makes a type and adds to one; -t finds it wherever it stands",
     {"-t", "tcl", "-t", "web", "--type-add", "web:*.vue", "--type-add", "web:index.*", "--type-add", "tcl:*.tm"},
     NAMES,
     {{"t/a.tcl", FILE_, CODE, 0, true}, {"t/lib/b.tm", FILE_, CODE, 0, true}, {"t/c.vue", FILE_, CODE, 0, true},
      {"t/index.htm", FILE_, CODE, 0, true}, {"t/other.htm", FILE_, CODE, 0, false},
      {"t/x.c", FILE_, CODE, 0, false}},
     0, {}, {"4 files scanned"}},
    {"--type-clear empties a type; a glob added again is its only one",
     {"--type-clear", "c", "--type-add", "c:*.cc", "-t", "c"}, NAMES,
     {{"t/a.cc", FILE_, CODE, 0, true}, {"t/a.c", FILE_, CODE, 0, false}, {"t/a.h", FILE_, CODE, 0, false}},
     0, {}, {"1 file scanned"}},
    {"-T with a type of the user's", {"--type-add", "gen:*_gen.go", "-T", "gen", "-t", "go"}, NAMES,
     {{"t/a.go", FILE_, CODE, 0, true}, {"t/a_gen.go", FILE_, CODE, 0, false}}, 0, {}, {"1 file scanned"}},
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
    {"a name given again with another partner: an error naming both lines, each time", {},
     "count total\nlist x\ncount sum\ncount sum\n", {{"t/a.c", FILE_, CODE, 0, false}}, 2, {},
     {"pairs:3: 'count' is paired with 'sum' here and with 'total' on line 1\n",
      "pairs:4: 'count' is paired with 'sum' here and with 'total' on line 1\n"}},
    {"a name given again with the same partner: the lines agree", {}, "count total\nlist x\ncount total\n",
     {{"t/a.c", FILE_, CODE, 0, true}}, 0, {}, {}},
    {"a second name given again under -r", {"-r"}, "a n\nb n\n",
     {{"t/a.c", FILE_, "n a\n", 0, false}}, 2, {},
     {"pairs:2: 'n' is paired with 'b' here and with 'a' on line 1\n"}},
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

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TreeCase. Without it a failing row would be shown as a dump of the object's bytes.
void PrintTo(const TreeCase &c, std::ostream *os)
{
    *os << c.name;
}

class Tree : public testing::TestWithParam<TreeCase> {};

TEST_P(Tree, OneWorkerAndSeveral)
{
    // Each pass builds its own scratch tree, so the second does not meet files the first has
    // renamed. What a row expects must therefore hold for one worker and for several, whatever
    // order the files are finished in.
    for (const char *jobs : {"1", "3"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        run_case(GetParam(), jobs);
    }
}

// GoogleTest accepts only letters, digits and underscores in a test's name, so row_name supplies
// it; the sentences in the table could not serve as they stand.
INSTANTIATE_TEST_SUITE_P(TokswapFiles, Tree, testing::ValuesIn(tree_cases), row_name<TreeCase>);

// --- What a new version takes from the old file ------------------------------

std::string attribute(const fs::path &path, const char *name)
{
    // A value longer than this makes lgetxattr fail with ERANGE rather than return a part of it.
    char value[4096];
    ssize_t n = lgetxattr(path.c_str(), name, value, sizeof value);
    // The length is passed on because an access control list is binary and may hold zero bytes. A
    // missing attribute, an unreadable one and an empty one all come back as "", which the last
    // check of the test below relies on.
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
    // Computed once, since each round starts from the same CODE and must end with this text.
    std::string renamed = tokswap(dir / "pairs", CODE, false);
    // Puts t/a.c back to its starting state, and is called again before each failing run, because
    // the run before has replaced the file. The assertion macros return without a value, so the
    // lambda must return void.
    auto make = [&]() {
        write_file(dir / "t/a.c", CODE);
        ASSERT_EQ(chmod((dir / "t/a.c").c_str(), 0600), 0);
        // setfacl recomputes the mask as the union of the named users and the group entries: rw-
        // for user 65534 with --- for the group gives rw-. The file made 0600 therefore shows 0660
        // from here on.
        ASSERT_EQ(std::system(("setfacl -m u:65534:rw,g::--- " + (dir / "t/a.c").string()).c_str()), 0);
        // The length 4 leaves out the terminating zero, so the value reads back as exactly "kept".
        // Flags of 0 allow both creating and replacing, which a repeated call needs.
        if (setxattr((dir / "t/a.c").c_str(), "user.origin", "kept", 4, 0) != 0)
            GTEST_SKIP() << "no user attributes on " << dir;
    };
    make();
    std::string acl = attribute(dir / "t/a.c", "system.posix_acl_access");
    // Without this, a file system that stored no list would let the later comparisons pass with ""
    // on both sides.
    ASSERT_FALSE(acl.empty());
    Stat before = stat_of(dir / "t/a.c");
    ChildResult r = run_files(dir, {"pairs", "t"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "t/a.c"), renamed);
    // A different inode shows that a new file took the old one's place. Its list and attribute
    // were thus carried over, not merely left where they were.
    EXPECT_NE(stat_of(dir / "t/a.c").st.st_ino, before.st.st_ino);
    // The middle 6 is the mask, not the owning group's right, which is still none. The mode alone
    // cannot tell the two apart, so the list itself is compared next.
    EXPECT_EQ(stat_of(dir / "t/a.c").st.st_mode & 07777, 0660u);
    EXPECT_EQ(attribute(dir / "t/a.c", "system.posix_acl_access"), acl);
    EXPECT_EQ(attribute(dir / "t/a.c", "user.origin"), "kept");

    // One row for each attribute that cannot be written. Losing the list must bring the mode down
    // to 0600, the group's real access; losing user.origin leaves the list, and so 0660, as it
    // was.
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
        // This build of the program takes the name of the attribute whose copying is to fail from
        // the environment variable set below. The ordinary one is used for the first run above.
        request.argv = {TOKSWAP_FILES_HOOKED_BINARY, "pairs", "t"};
        request.dir = dir.string();
        request.env = {std::string("TOKSWAP_TEST_FAIL_XATTR=") + f.failing};
        ChildResult failed = run_child(request);
        // An attribute that cannot be copied is a warning and not a failure: the status stays 0
        // and the file is still renamed.
        EXPECT_EQ(failed.status, 0) << failed.err;
        EXPECT_NE(failed.err.find(f.warning), std::string::npos) << failed.err;
        EXPECT_EQ(read_file(dir / "t/a.c"), renamed);
        EXPECT_EQ(stat_of(dir / "t/a.c").st.st_mode & 07777, f.mode);
        // Where the list could not be written none may remain, not even a partial one; attribute()
        // then returns "". In the other row the list must match the original byte for byte.
        EXPECT_EQ(attribute(dir / "t/a.c", "system.posix_acl_access"), f.acl_kept ? acl : "");
    }
}

} // namespace
