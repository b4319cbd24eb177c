// Renames that would make two names one: refused before any file is
// touched in every mode; a run without one is undone by -r; -c's pairs.
#include "env.h"
#include "row_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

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
     {"tokswap-files: pairs:1: renaming 'len' to 'size' merges it with the 'size' already in t/b.c:2"
      " (and 1 more place in 1 file)\n",
      "tokswap-files: 1 merge found (--allow-merge renames anyway)\n"}},
    {"a new name already present in the same file", {}, "len size\n",
     {{"a.c", "int len = size + 1;\n"}},
     {"tokswap-files: pairs:1: renaming 'len' to 'size' merges it with the 'size' already in t/a.c:1\n"}},
    {"the new name only inside longer identifiers and numbers: no merge", {}, "len size\n",
     {{"a.c", "int len = sizeof_len + size_t + 0size;\n"}}, {}},
    {"the new name absent: no merge", {}, "len size\n", {{"a.c", "int len = 0;\n"}}, {}},
    {"... under -r, where the first name is the new one, a merge", {"-r"}, "len size\n",
     {{"a.c", "int len = size;\n"}},
     {"tokswap-files: pairs:1: renaming 'size' to 'len' merges it with the 'len' already in t/a.c:1\n"}},
    {"a new name longer than every key, and one not ASCII", {}, "a a_name_longer_than_a\nb \xC3\xA9t\xC3\xA9\n",
     {{"a.c", "a = 1;\n"}, {"b.c", "b = a_name_longer_than_a;\n\xC3\xA9t\xC3\xA9\n"}},
     {"pairs:1: renaming 'a' to 'a_name_longer_than_a' merges it with the 'a_name_longer_than_a' already in t/b.c:1\n",
      "pairs:2: renaming 'b' to '\xC3\xA9t\xC3\xA9' merges it with the '\xC3\xA9t\xC3\xA9' already in t/b.c:2\n"}},
    {"a new name only in a binary file, which is not renamed: no merge", {}, "len size\n",
     {{"a.c", "int len;\n"}, {"b.bin", "size\n" + std::string(600000, 'x') + std::string(1, '\0')}}, {}},
    {"a swap: no merge", {}, "a b\nb a\n", {{"a.c", "a = b;\n"}}, {}},
    {"the old name absent, the new one present: no merge, and the summary says what -r would do", {},
     "len size\n", {{"a.c", "size_t size;\n"}}, {},
     "tokswap-files: 1 pair renamed nothing, yet its new name occurs in the files: -r would rename those too"
     " (--unused lists the pairs)\n"},
    {"... under -r, the other way", {"-r"}, "len size\n", {{"a.c", "len\n"}}, {},
     "yet its new name occurs in the files: a run without -r would rename those too"},
    {"-c: no spelling of the old name present", {"-c"}, "user_id account_id\n", {{"a.c", "AccountId\n"}}, {},
     "1 pair renamed nothing, yet its new name occurs"},
    {"-c: several spellings of one line's new name present, counted as that line's pair", {"-c"},
     "user_id account_id\nold_name new_name\n", {{"a.c", "AccountId ACCOUNT_ID accountId\nnewName\n"}}, {},
     "2 pairs renamed nothing, yet their new names occur"},
    {"a chain: its middle name is renamed away, no merge", {}, "a b\nb c\n", {{"a.c", "a = b;\n"}}, {}},
    {"a chain whose last name is present", {}, "a b\nb c\n", {{"a.c", "a = b;\n"}, {"b.c", "c\n"}},
     {"pairs:2: renaming 'b' to 'c' merges it with the 'c' already in t/b.c:1\n"}},
    {"a name given again with its partner: the new name is still watched", {}, "a c\na c\n",
     {{"a.c", "a = c;\n"}}, {"tokswap-files: pairs:1: renaming 'a' to 'c' merges it with the 'c' already in t/a.c:1\n"}},
    {"two old names to one new name, from the pairs file", {}, "a x\nk y\nc x\n",
     {{"a.c", "a = c;\n"}}, {"tokswap-files: pairs:3: 'c' and line 1's 'a' would both become 'x'\n"}},
    {"--allow-merge renames anyway and counts the merges", {"--allow-merge"}, "len size\na x\nc x\n",
     {{"a.c", "int len = size + a + c;\n"}}, {}, "; 2 merges "},
    {"-c: every spelling renamed", {"-c"}, "user_id account_id\n",
     {{"a.c", "user_id userId UserId USER_ID userID UserID\n"}}, {}},
    {"-c: a spelling whose new name is present is a merge", {"-c"}, "user_id account_id\n",
     {{"a.c", "user_id = 1;\n"}, {"b.c", "UserId AccountId\n"}},
     {"tokswap-files: pairs:1 (as UserId): renaming 'UserId' to 'AccountId' merges it with the"
      " 'AccountId' already in t/b.c:1\n"}},
    {"-c: two spellings of one pair that become one name, both present", {"-c"},
     "http_server web_server\n", {{"a.go", "HttpServer HTTPServer\n"}},
     {"tokswap-files: pairs:1 (as HttpServer, HTTPServer): renaming 'HttpServer' and 'HTTPServer' to"
      " 'WebServer' merges them: both occur in the files\n"}},
    {"-c: the same spellings, one present: no merge", {"-c"}, "http_server web_server\n",
     {{"a.go", "s := HTTPServer{}\n"}}, {}},
    {"-c -r: the shared new name goes back as the spelling with initialisms in capitals", {"-c", "-r"},
     "http_server web_server\n", {{"a.go", "s := WebServer{}\n"}}, {}},
    {"-c: the other spelling alone, which -r would not give back, is a merge of spellings", {"-c"},
     "http_server web_server\n", {{"a.js", "new HttpServer()\n"}},
     {"tokswap-files: pairs:1 (as HttpServer): renaming 'HttpServer' to 'WebServer' merges spellings:"
      " -r gives 'WebServer' back as 'HTTPServer'\n"}},
    {"-c: a spelling whose new name is the written one, alone, is a merge of spellings", {"-c"},
     "max_size limit\n", {{"a.c", "int maxSize;\n"}},
     {"tokswap-files: pairs:1 (as maxSize): renaming 'maxSize' to 'limit' merges spellings:"
      " -r gives 'limit' back as 'max_size'\n"}},
    {"-c: ... the written old name alone is no merge", {"-c"}, "max_size limit\n",
     {{"a.c", "int max_size = MAX_SIZE;\n"}}, {}},
    {"-c -r: the written new name goes back as the written old name", {"-c", "-r"}, "max_size limit\n",
     {{"a.c", "int limit = LIMIT;\n"}}, {}},
    {"-c: a written pair wins over a spelling", {"-c"}, "user_id account_id\nUserId legacy__user\n",
     {{"a.c", "user_id UserId userId\n"}}, {}},
    {"--compounds: a compound that becomes one already present", {"--compounds"}, "user_id account_id\n",
     {{"a.go", "getUserId()\n"}, {"b.go", "x\ngetAccountId()\n"}},
     {"tokswap-files: pairs:1: renaming 'user_id' to 'account_id' inside compounds merges with the"
      " 'getAccountId' already in t/b.go:2 (-r makes it 'getUserId')\n"}},
    {"--compounds: a compound that -r would read back another way", {"--compounds"},
     "http_server web_server\n", {{"a.js", "new HttpServerConfig()\n"}},
     {"tokswap-files: pairs:1: renaming 'HttpServerConfig' to 'WebServerConfig' inside a compound"
      " (t/a.js:1) cannot be undone: -r makes it 'HTTPServerConfig'\n"}},
    {"--compounds: a new name's words present, but the pair renames nothing: no merge", {"--compounds"},
     "user_id account_id\n", {{"a.go", "getAccountId()\n"}}, {}},
    {"--compounds: a kept compound is left alone", {"--compounds", "--keep", "getUserId"},
     "user_id account_id\n", {{"a.go", "getUserId(user_id)\n"}}, {}},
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
                // A merge met in the files leaves --check's answer to whether
                // a file would change (it would), and its list of places;
                // one the pairs file makes (said before any renaming) is an
                // error of the pairs.
                bool in_pairs = c.refused[0].find("renaming '") == std::string::npos;
                bool checked = mode_name == "--check" && !in_pairs;
                EXPECT_EQ(r.status, checked ? 1 : 2) << r.err;
                // Each said once, whatever the mode.
                for (const std::string &line : c.refused)
                    EXPECT_EQ(count_of(r.err, line), 1u) << line << " in\n" << r.err;
                if (checked)
                    EXPECT_EQ(r.out.rfind("t/a.", 0), 0u) << r.out;
                else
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
            std::vector<std::string> show = {"--show-pairs", "-c", "pairs"};
            if (reverse)
                show.insert(show.begin(), "-r");
            if (variants)
                write_file(dir / "pairs", run_files(dir, show).out);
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

// A name kept after a qualifier stays there whichever way the pairs run,
// so a new name met only in such a place merges with nothing: the run and
// its -r give the file back; met elsewhere too, it is still a merge.
TEST(TokswapFilesMerges, NewNameKeptAfterAQualifier)
{
    struct Case {
        const char *name;
        std::string pair, text, renamed; // renamed empty: a merge
    };
    const Case cases[] = {
        {"the old name beside the qualified one", "Command Verb", "exec.Command(c)\ntype Command struct{}\n",
         "exec.Command(c)\ntype Verb struct{}\n"},
        {"the new name only after the qualifier", "Exec Command", "exec.Command(c)\nExec{}\n",
         "exec.Command(c)\nCommand{}\n"},
        {"the new name after the qualifier and alone", "Exec Command", "exec.Command(c)\nExec{} Command\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        fs::path dir = scratch.path();
        write_file(dir / "t" / "a.go", c.text);
        std::vector<std::string> args = {"-q", "--keep", "exec.Command", "-e", c.pair, "t"};
        ChildResult r = run_files(dir, args);
        if (c.renamed.empty()) {
            EXPECT_EQ(r.status, 2) << r.err;
            EXPECT_NE(r.err.find("merges it with the 'Command' already in t/a.go:2"), std::string::npos) << r.err;
            EXPECT_EQ(read_file(dir / "t" / "a.go"), c.text);
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(dir / "t" / "a.go"), c.renamed);
        args.insert(args.begin(), "-r");
        ChildResult back = run_files(dir, args);
        EXPECT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(read_file(dir / "t" / "a.go"), c.text);
    }
}

// The rename a CI job keeps done: --check lists every old name, with status
// 1, until the rename is run; a second run then has nothing to do and is
// no merge (status 0), --check passes, and --unused names the pair; an old
// name written again fails --check with its place.
TEST(TokswapFilesMerges, RunAgainAndCheckedInAGitWorkTree)
{
    if (!tool_exists("git"))
        GTEST_SKIP() << "git is not installed";
    ScratchDir scratch;
    fs::path dir = scratch.path(), repo = dir / "repo";
    write_file(dir / "gitconfig", "[user]\n\tname = t\n\temail = t@example.org\n");
    write_file(dir / "pairs", "# the counter is a sum now\ncount sum\n");
    write_file(repo / "a.c", "int count = 0;\nreturn count + sum_x;\n");
    write_file(repo / "b.c", "x\n");
    auto run = [&](const std::string &program, const std::vector<std::string> &args) {
        ChildSpec request;
        request.argv = {program};
        request.argv.insert(request.argv.end(), args.begin(), args.end());
        request.dir = repo.string();
        request.env = git_env(dir);
        return run_child(request);
    };
    ASSERT_EQ(run("git", {"init", "-q"}).status, 0);
    ASSERT_EQ(run("git", {"add", "-A"}).status, 0);
    ChildResult before = run(TOKSWAP_FILES_BINARY, {"--check", "-q", "../pairs"});
    EXPECT_EQ(before.status, 1) << before.err;
    EXPECT_EQ(before.out, "a.c:1:5: count\na.c:2:8: count\n");
    ChildResult renamed = run(TOKSWAP_FILES_BINARY, {"../pairs"});
    EXPECT_EQ(renamed.status, 0) << renamed.err;
    EXPECT_EQ(read_file(repo / "a.c"), "int sum = 0;\nreturn sum + sum_x;\n");
    std::map<std::string, Node> done = snapshot(repo);
    ChildResult again = run(TOKSWAP_FILES_BINARY, {"--unused", "../pairs"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "count sum\n");
    EXPECT_NE(again.err.find("0 changed, 0 identifiers renamed"), std::string::npos) << again.err;
    EXPECT_EQ(again.err.find("merge"), std::string::npos) << again.err;
    for (const auto &[path, node] : done)
        EXPECT_TRUE(same(node, snapshot(repo)[path])) << path;
    ChildResult after = run(TOKSWAP_FILES_BINARY, {"--check", "-q", "../pairs"});
    EXPECT_EQ(after.status, 0) << after.err;
    EXPECT_EQ(after.out, "");
    write_file(repo / "b.c", "x\nint count;\n");
    ChildResult back = run(TOKSWAP_FILES_BINARY, {"--check", "-q", "../pairs"});
    EXPECT_EQ(back.status, 1) << back.err;
    EXPECT_EQ(back.out, "b.c:2:5: count\n");
}

// Whenever a run over a random tree with random pairs reports no merge,
// tokswap-files -r with the same pairs gives the original tree back byte
// for byte; a run refused changes nothing.
TEST(TokswapFilesMerges, WithoutAMergeTheReverseRunIsAnUndo)
{
    const std::vector<std::string> names = {"a", "b", "c", "d", "len", "size", "user_id", "account_id",
                                            "UserId", "HTTPServer", "HttpServer", "http_server",
                                            "web_server", "WebServer", "max_size", "maxSize", "limit",
                                            "userID", "url_path", "user", "account"};
    // Identifiers that hold the names: their words inside longer ones.
    const std::vector<std::string> compounds = {"getUserId", "userIds", "USER_ID_MAX", "HTTPServerConfig",
                                                "HttpServerConfig", "accountIdList", "newWebServer",
                                                "max_size_limit", "superuser_id", "getUsers", "UserName"};
    std::mt19937 random(18);
    int undone = 0, refused = 0, warned = 0;
    for (int round = 0; round < 90; round++) {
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
            for (unsigned w = 0, words = random() % 12; w < words; w++) {
                const std::vector<std::string> &from = random() % 3 == 0 ? compounds : names;
                text += from[random() % from.size()] + (random() % 3 == 0 ? "_x\n" : " ");
            }
            write_file(dir / "t" / ("f" + std::to_string(f) + ".c"), text);
        }
        std::map<std::string, Node> before = snapshot(dir / "t");
        std::vector<std::string> options = {"-j", "3"};
        if (round % 3 == 1)
            options.push_back("-c");
        else if (round % 3 == 2)
            options.push_back("--compounds");
        std::vector<std::string> args = options;
        args.insert(args.end(), {"pairs", "t"});
        ChildResult forward = run_files(dir, args);
        // A pair that renamed nothing, whose new name is in the files: the
        // run says that -r would rename it, so no undo is promised.
        if (forward.status == 0 && forward.err.find("-r would rename those too") != std::string::npos) {
            warned++;
            continue;
        }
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
    EXPECT_GT(warned, 0);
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

} // namespace

namespace {

// --compounds over code of several languages: the renames inside
// compounds counted apart in the summary, --check naming the place of each
// identifier it would rename, --show-pairs saying which rule applies, and
// -r giving the tree back.
TEST(TokswapFilesCompounds, CountedApartListedByCheckAndUndoneByReverse)
{
    ScratchDir scratch;
    fs::path dir = scratch.path();
    write_file(dir / "pairs", "user_id account_id\n");
    const std::string go = "func getUserId() int { return user_id }\n";
    const std::string py = "USER_ID_MAX = 3\nsuperuser_id = userid\n";
    write_file(dir / "t/a.go", go);
    write_file(dir / "t/b.py", py);
    ChildResult check = run_files(dir, {"--compounds", "--check", "pairs", "t"});
    EXPECT_EQ(check.status, 1) << check.err;
    EXPECT_EQ(check.out, "t/a.go:1:6: getUserId\nt/a.go:1:31: user_id\nt/b.py:1:1: USER_ID_MAX\n");
    // --unused tells the spellings that occurred whole from the renames inside.
    ChildResult unused = run_files(dir, {"--compounds", "-n", "--unused", "pairs", "t"});
    EXPECT_NE(unused.out.find("user_id account_id\t# occurred: user_id; and inside compounds\n"), std::string::npos)
        << unused.out;
    ChildResult shown = run_files(dir, {"--compounds", "--show-pairs", "pairs"});
    EXPECT_EQ(shown.out.rfind("user_id account_id\t# also inside compounds", 0), 0u) << shown.out;
    ChildResult run = run_files(dir, {"--compounds", "pairs", "t"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("3 identifiers renamed (2 inside compounds)"), std::string::npos) << run.err;
    EXPECT_EQ(read_file(dir / "t/a.go"), "func getAccountId() int { return account_id }\n");
    EXPECT_EQ(read_file(dir / "t/b.py"), "ACCOUNT_ID_MAX = 3\nsuperuser_id = userid\n");
    ChildResult back = run_files(dir, {"-r", "--compounds", "pairs", "t"});
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(read_file(dir / "t/a.go"), go);
    EXPECT_EQ(read_file(dir / "t/b.py"), py);
}

} // namespace
