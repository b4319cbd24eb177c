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

struct LeftoverCase {
    const char *name;
    std::vector<std::string> options; // the pairs among them
    std::map<std::string, std::string> files;
    std::string summary;  // the leftovers line, empty when none is left
    std::string listed;   // --leftovers' lines
    bool always;          // counted without --leftovers too (not looked for inside identifiers)
};

const LeftoverCase leftover_cases[] = {
    {"inside a compound", {"-e", "user_id account_id"},
     {{"a.c", "int user_id;\nint getUserId(int superuser_id, int userid);\n"}},
     "1 occurrence of an old name left: 1 inside compounds (--compounds)",
     "t/a.c:2:5: getUserId (inside a compound)\n", false},
    {"a plural inside a compound under -c", {"-c", "-e", "user_id account_id"},
     {{"a.c", "int user_ids, USER_ID_MAX, userId;\n"}},
     "2 occurrences of old names left: 2 inside compounds (--compounds)",
     "t/a.c:1:5: user_ids (inside a compound)\nt/a.c:1:15: USER_ID_MAX (inside a compound)\n", false},
    {"another spelling", {"-e", "user_id account_id"},
     {{"a.c", "f(user_id,\n  UserId);\n"}},
     "1 occurrence of an old name left: 1 in other spellings (-c)",
     "t/a.c:2:3: UserId (another spelling)\n", false},
    {"kept after a qualifier", {"--keep", "exec.Command", "-e", "Command Verb"},
     {{"a.go", "c := exec.Command(Command)\n"}},
     "1 occurrence of an old name left: 1 kept by --keep",
     "t/a.go:1:11: Command (kept)\n", true},
    {"a spelling kept", {"-c", "--keep", "Command", "-e", "command verb"},
     {{"a.go", "Command(command)\n"}},
     "1 occurrence of an old name left: 1 kept by --keep",
     "t/a.go:1:1: Command (kept)\n", true},
    {"in a binary file", {"-e", "count total"},
     {{"a.c", "int count;\n"}, {"b.bin", std::string("\x7f" "ELF") + std::string(2, '\0') + "count\ncount count_max\n"}},
     "2 occurrences of old names left: 2 in binary files",
     "t/b.bin:1:7: count (binary file)\nt/b.bin:2:1: count (binary file)\n", true},
    {"none under --compounds", {"--compounds", "-e", "user_id account_id"},
     {{"a.c", "int getUserId, UserId, superuser_id;\n"}}, "", "", true},
};

class Leftovers : public testing::TestWithParam<LeftoverCase> {};

TEST_P(Leftovers, CountedInEveryModeAndListedInPlace)
{
    const LeftoverCase &c = GetParam();
    ScratchDir scratch;
    fs::path dir = scratch.path();
    for (const auto &file : c.files)
        write_file(dir / "t" / file.first, file.second);
    std::string line = c.summary.empty() ? "" : "tokswap-files: " + c.summary + "\n";
    for (const std::vector<std::string> &mode : std::vector<std::vector<std::string>>{{"-n"}, {"--check"}, {}}) {
        for (bool list : {false, true}) {
            std::vector<std::string> args = mode;
            if (list)
                args.push_back("--leftovers");
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.push_back("t");
            ChildResult run = run_files(dir, args);
            std::string label = (mode.empty() ? "the run" : mode[0]) + (list ? " --leftovers" : "");
            EXPECT_NE(run.status, 2) << label << "\n" << run.err;
            std::string::size_type at = run.err.find("old name");
            if (line.empty() || (!list && !c.always)) {
                EXPECT_EQ(at, std::string::npos) << label << "\n" << run.err;
            } else {
                EXPECT_NE(run.err.find(line), std::string::npos) << label << "\n" << run.err;
            }
            if (list) {
                EXPECT_NE(run.out.find(c.listed), std::string::npos) << label << "\n" << run.out;
            } else {
                EXPECT_EQ(run.out.find("("), std::string::npos) << label << "\n" << run.out;
            }
            // The run renames the tree; the others leave it as it was.
            for (const auto &file : c.files)
                write_file(dir / "t" / file.first, file.second);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(TokswapFiles, Leftovers, testing::ValuesIn(leftover_cases), row_name<LeftoverCase>);

} // namespace
