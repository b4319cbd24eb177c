// The old names a run leaves behind: counted by cause in the summary of
// every mode (those inside identifiers under --leftovers alone), and each
// listed by --leftovers with its place and cause (in the text as the run
// leaves it: the cases put no rename before a place).
#include "env.h"
#include "row_name.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// One row of the table: a small tree written below t/, the options of the run, and what it must
// say of the names left. The test takes a row through six runs: -n, --check and the plain rename,
// without and with --leftovers.
struct LeftoverCase {
    const char *name;
    std::vector<std::string> options; // the pairs among them
    // Paths are relative to t/, so "../outside.c" lands beside the tree the run is given.
    std::map<std::string, std::string> files;
    // Without the program's prefix and the newline, which the test adds.
    std::string summary;  // the leftovers line, empty when none is left
    // Looked for in standard output as one piece, so the lines must stand in the order printed,
    // with nothing between them.
    std::string listed;   // --leftovers' lines
    // Has no effect on a row whose summary is empty: there the message must be missing in all six
    // runs.
    bool always;          // counted without --leftovers too (not looked for inside identifiers)
    std::map<std::string, std::string> links; // symbolic links below t/, to their targets
};

// Lines and columns count from 1, and a column is that of the old name or of the whole identifier
// around it: in "n = 12count" the name starts at column 7, and in the binary file the 4 bytes of
// the ELF mark and 2 NULs also put it at 7. The NULs are built by std::string(2, '\0') because a
// plain literal would end at the first. Text beside the expected places is there to stay
// unreported, such as superuser_id, 0x2count or the links same.c and nowhere.c.
const LeftoverCase leftover_cases[] = {
    {"inside a compound", {"-e", "user_id account_id"},
     {{"a.c", "int user_id;\nint getUserId(int superuser_id, int userid);\n"}},
     "1 occurrence of an old name left: 1 inside compounds (--compounds)",
     "t/a.c:2:5: getUserId (inside a compound)\n", false, {}},
    {"a plural inside a compound under -c", {"-c", "-e", "user_id account_id"},
     {{"a.c", "int user_ids, USER_ID_MAX, userId;\n"}},
     "2 occurrences of old names left: 2 inside compounds (--compounds)",
     "t/a.c:1:5: user_ids (inside a compound)\nt/a.c:1:15: USER_ID_MAX (inside a compound)\n", false, {}},
    {"another spelling", {"-e", "user_id account_id"},
     {{"a.c", "f(user_id,\n  UserId);\n"}},
     "1 occurrence of an old name left: 1 in other spellings (-c)",
     "t/a.c:2:3: UserId (another spelling)\n", false, {}},
    {"kept after a qualifier", {"--keep", "exec.Command", "-e", "Command Verb"},
     {{"a.go", "c := exec.Command(Command)\n"}},
     "1 occurrence of an old name left: 1 kept by --keep",
     "t/a.go:1:11: Command (kept)\n", true, {}},
    {"a spelling kept", {"-c", "--keep", "Command", "-e", "command verb"},
     {{"a.go", "Command(command)\n"}},
     "1 occurrence of an old name left: 1 kept by --keep",
     "t/a.go:1:1: Command (kept)\n", true, {}},
    {"after a digit", {"-e", "count total"},
     {{"a.c", "n = 12count + 0x2count + count2 + count;\n"}},
     "1 occurrence of an old name left: 1 after a digit (--rename-in-numbers)",
     "t/a.c:1:7: count (after a digit)\n", false, {}},
    {"in a comment that --in leaves", {"--in", "code", "-e", "count total"},
     {{"a.c", "int count; // count, getCount\n"}},
     "2 occurrences of old names left: 2 in contexts left by --in",
     "t/a.c:1:15: count (left by --in)\nt/a.c:1:22: getCount (left by --in)\n", false, {}},
    {"in a binary file", {"-e", "count total"},
     {{"a.c", "int count;\n"}, {"b.bin", std::string("\x7f" "ELF") + std::string(2, '\0') + "count\ncount count_max\n"}},
     "2 occurrences of old names left: 2 in binary files",
     "t/b.bin:1:7: count (binary file)\nt/b.bin:2:1: count (binary file)\n", true, {}},
    {"left out by -t", {"-t", "c", "-e", "count total"},
     {{"a.c", "int count;\n"}, {"b.py", "x = 1\ncount = x\n"}, {"c.md", "no name here\n"}},
     "1 occurrence of an old name left: 1 in a file left out by -g or -t",
     "t/b.py:2:1: count (not matched by -g or -t)\n", false, {}},
    {"behind a symbolic link out of the tree", {"-e", "count total"},
     {{"a.c", "int count;\n"}, {"../outside.c", "count(count);\n"}},
     "2 occurrences of old names left: 2 behind symbolic links",
     "t/out.c:1:1: count (symbolic link)\nt/out.c:1:7: count (symbolic link)\n", false,
     {{"out.c", "../outside.c"}, {"same.c", "a.c"}, {"nowhere.c", "missing.c"}}},
    {"none under --compounds", {"--compounds", "-e", "user_id account_id"},
     {{"a.c", "int getUserId, UserId, superuser_id;\n"}}, "", "", true, {}},
};

class Leftovers : public testing::TestWithParam<LeftoverCase> {};

TEST_P(Leftovers, CountedInEveryModeAndListedInPlace)
{
    const LeftoverCase &c = GetParam();
    ScratchDir scratch;
    fs::path dir = scratch.path();
    // Files come before links: create_symlink does not make the directory t itself.
    for (const auto &file : c.files)
        write_file(dir / "t" / file.first, file.second);
    // The target is stored as written and resolved from t/, so "../outside.c" leads out of the
    // tree and "missing.c" may dangle.
    for (const auto &link : c.links)
        fs::create_symlink(link.second, dir / "t" / link.first);
    // The newline makes the match reach the end of the line: a further cause after the expected
    // ones fails the test.
    std::string line = c.summary.empty() ? "" : "tokswap-files: " + c.summary + "\n";
    for (const std::vector<std::string> &mode : std::vector<std::vector<std::string>>{{"-n"}, {"--check"}, {}}) {
        for (bool list : {false, true}) {
            // The mode comes first, then --leftovers and the row's options, which bring the pairs
            // by -e, and the operand t last.
            std::vector<std::string> args = mode;
            if (list)
                args.push_back("--leftovers");
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.push_back("t");
            ChildResult run = run_files(dir, args);
            std::string label = (mode.empty() ? "the run" : mode[0]) + (list ? " --leftovers" : "");
            // Only status 2 is ruled out, as the three modes share this check and need not end
            // with the same status.
            EXPECT_NE(run.status, 2) << label << "\n" << run.err;
            // This finds both "old name left" and "old names left".
            std::string::size_type at = run.err.find("old name");
            if (line.empty() || (!list && !c.always)) {
                EXPECT_EQ(at, std::string::npos) << label << "\n" << run.err;
            } else {
                EXPECT_NE(run.err.find(line), std::string::npos) << label << "\n" << run.err;
            }
            if (list) {
                // An empty listing matches any output, so the --compounds row rests on the check
                // of standard error above.
                EXPECT_NE(run.out.find(c.listed), std::string::npos) << label << "\n" << run.out;
            } else {
                // A listed line carries its cause in parentheses, so one "(" would betray a
                // listing nobody asked for. New rows must keep parentheses out of their file
                // names.
                EXPECT_EQ(run.out.find("("), std::string::npos) << label << "\n" << run.out;
            }
            // The run renames the tree; the others leave it as it was.
            for (const auto &file : c.files)
                write_file(dir / "t" / file.first, file.second);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(TokswapFiles, Leftovers, testing::ValuesIn(leftover_cases), row_name<LeftoverCase>);

// Runs git or the tool itself in the directory at, both with the environment made from scratch,
// which here is the directory above the repository.
ChildResult run_in(const fs::path &scratch, const fs::path &at, const std::string &program,
                   const std::vector<std::string> &args)
{
    ChildSpec request;
    request.argv = {program};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.dir = at.string();
    request.env = git_env(scratch);
    return run_child(request);
}

// In a work tree: the files git ignores (an ignored directory looked
// through, but its repository's metadata) and a repository inside it.
TEST(TokswapFilesLeftovers, IgnoredFilesAndRepositoriesInsideAWorkTree)
{
    if (!tool_exists("git"))
        GTEST_SKIP() << "git is needed";
    ScratchDir scratch;
    fs::path top = scratch.path();
    fs::path dir = top / "repo";
    write_file(dir / ".gitignore", "build/\n*.log\n");
    write_file(dir / "a.c", "int count;\n");
    write_file(dir / "build" / "sub" / "a.o", "count\n");
    // Holds the old name too, so looking into the .git of an ignored directory would add a line to
    // the exact output below.
    write_file(dir / "build" / ".git" / "HEAD", "count\n");
    write_file(dir / "run.log", "x count\n");
    write_file(dir / "lib" / "b.c", "long count;\n");
    // Untracked files are taken too: nothing needs adding.
    for (const fs::path &repo : {dir / "lib", dir})
        ASSERT_EQ(run_in(top, repo, "git", {"init", "-q", "."}).status, 0);
    // No operand is given, so the run takes its working directory and the paths carry no leading
    // t/.
    ChildResult run = run_in(top, dir, TOKSWAP_FILES_BINARY, {"-n", "--leftovers", "-e", "count total"});
    EXPECT_EQ(run.status, 0) << run.err;
    // In the order the walk met them, after the files taken.
    EXPECT_EQ(run.out, "1\ta.c\n"
                       "lib/b.c:1:6: count (submodule)\n"
                       "build/sub/a.o:1:1: count (ignored file)\n"
                       "run.log:1:3: count (ignored file)\n");
    // The two ignored files are build/sub/a.o and run.log, the submodule's is lib/b.c. The name in
    // a.c is not left over, since the run would rename it.
    EXPECT_NE(run.err.find("tokswap-files: 3 occurrences of old names left: 2 in ignored files, 1 in submodules\n"),
              std::string::npos)
        << run.err;
}

} // namespace
