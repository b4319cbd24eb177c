// Trees of more directories than the limit on open descriptors allows,
// walked and listed by git, renamed whole; and the workers, whose memory
// files every process of the run holds, as many as the limit allows.
#include "env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A scratch directory with the pairs file "pairs", which swaps two names,
// and the tree t of `directories` directories side by side, each holding
// one file: each run that renames flips every file.
class WideTree {
public:
    WideTree(int directories, bool git) : count_(directories)
    {
        write_file(root() / "pairs", "alpha beta\nbeta alpha\n");
        for (int i = 0; i < directories; i++)
            write_file(file(i), text(false));
        if (git) {
            std::string at = tree().string();
            EXPECT_EQ(std::system(("git -C '" + at + "' init -q && git -C '" + at + "' add -A").c_str()), 0);
        }
    }
    fs::path root() const { return scratch_.path(); }
    fs::path tree() const { return root() / "t"; }
    int count() const { return count_; }

    // Runs tokswap-files on t under a limit of open_files descriptors.
    ChildResult run(unsigned long open_files, const std::vector<std::string> &args)
    {
        ChildSpec request;
        request.argv = {TOKSWAP_FILES_BINARY};
        request.argv.insert(request.argv.end(), args.begin(), args.end());
        request.argv.insert(request.argv.end(), {"pairs", "t"});
        request.dir = root().string();
        request.open_files = open_files;
        ChildResult r = run_child(request);
        bool renames = true;
        for (const std::string &a : args)
            renames = renames && a != "-n" && a != "--diff";
        if (r.status == 0 && renames)
            flipped_ = !flipped_;
        return r;
    }

    // Every file as the runs so far left it (whole, all or nothing), and
    // no temporary file anywhere.
    void expect_every_file_as_run() const
    {
        int right = 0;
        for (int i = 0; i < count_; i++)
            right += read_file(file(i)) == text(flipped_);
        EXPECT_EQ(right, count_);
        expect_no_temporary_files(tree());
    }

private:
    fs::path file(int i) const { return tree() / ("d" + std::to_string(i)) / "f.c"; }
    static std::string text(bool flipped) { return flipped ? "int beta = alpha;\n" : "int alpha = beta;\n"; }

    ScratchDir scratch_;
    int count_;
    bool flipped_ = false;
};

// The summary's count of files, and what it says they did.
std::string summary(const WideTree &t, const char *done)
{
    return std::to_string(t.count()) + " files scanned, " + std::to_string(t.count()) + " " + done;
}

// More directories than the limit allows descriptors, walked and listed
// by git, each renamed whole by a run that holds its new versions open.
TEST(TokswapFilesDescriptors, WideTreesAreRenamedUnderAnyLimit)
{
    struct Case {
        int directories;
        std::vector<unsigned long> limits;
    } cases[] = {
        {1200, {256, 1024, 4096}},
        {5000, {4096}},
    };
    for (const Case &c : cases) {
        for (bool git : {false, true}) {
            WideTree t(c.directories, git);
            for (unsigned long limit : c.limits) {
                SCOPED_TRACE(std::to_string(c.directories) + " directories, ulimit -n " + std::to_string(limit)
                             + (git ? ", git" : ""));
                ChildResult r = t.run(limit, {});
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_NE(r.err.find(summary(t, "changed")), std::string::npos) << r.err;
                t.expect_every_file_as_run();
            }
        }
    }
}

// Each worker's memory files are open in every process of the run: many
// workers, or the default one per processor under a low limit, are as
// many as fit, and -v says when they are fewer than asked for.
TEST(TokswapFilesDescriptors, WorkersAreAsManyAsTheLimitAllows)
{
    struct Case {
        bool git;
        unsigned long limit;
        std::vector<std::string> args;
        const char *done;
        bool fewer; // fewer workers than asked for, said under -v
    } cases[] = {
        {true, 1024, {"--diff", "-j", "30"}, "would change", false},
        {false, 32, {}, "changed", false},
        {false, 32, {"-n"}, "would change", false},
        {false, 32, {"-n", "-j", "12"}, "would change", false},
        {false, 32, {"-v", "--diff", "-j", "15"}, "would change", true},
    };
    WideTree plain(1200, false), git(1200, true);
    for (const Case &c : cases) {
        std::string shown = "ulimit -n " + std::to_string(c.limit) + (c.git ? ", git:" : ":");
        for (const std::string &a : c.args)
            shown += " " + a;
        SCOPED_TRACE(shown);
        WideTree &t = c.git ? git : plain;
        ChildResult r = t.run(c.limit, c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(summary(t, c.done)), std::string::npos) << r.err;
        if (c.fewer) {
            EXPECT_NE(r.err.find(" workers, not 15: the limit of 32 open files leaves room for no more\n"),
                      std::string::npos)
                << r.err;
        }
        if (std::find(c.args.begin(), c.args.end(), "--diff") != c.args.end()) {
            EXPECT_EQ(count_of(r.out, "\n+++ b/t/d"), static_cast<size_t>(t.count()));
        }
        t.expect_every_file_as_run();
    }
}

} // namespace
