// How the files are handed out to the workers (run/handout.h): runs of
// files that follow one another in one directory, at most RUN_MOST long,
// the longest first and ties in the walk's order.
#include "run/handout.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

// The runs make_runs cuts the paths into, as (first, count).
std::vector<std::pair<size_t, size_t>> runs_of(const std::vector<std::string> &paths)
{
    std::vector<TreeFile> files(paths.size());
    for (size_t i = 0; i < paths.size(); i++)
        files[i].path = const_cast<char *>(paths[i].c_str()); // only read
    Tree tree = Tree();
    tree.files = files.data();
    tree.count = files.size();
    size_t count = 0;
    Run *runs = make_runs(&tree, &count);
    EXPECT_NE(runs, nullptr);
    std::vector<std::pair<size_t, size_t>> got;
    for (size_t i = 0; runs != nullptr && i < count; i++)
        got.emplace_back(runs[i].first, runs[i].count);
    std::free(runs);
    return got;
}

// n paths in directory dir, as the walk lists them.
std::vector<std::string> in(const std::string &dir, size_t n)
{
    std::vector<std::string> paths;
    for (size_t i = 0; i < n; i++)
        paths.push_back(dir + "f" + std::to_string(i) + ".c");
    return paths;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(MakeRuns, RunsOfOneDirectoryLongestFirst)
{
    const size_t most = RUN_MOST;
    const struct {
        const char *name;
        std::vector<std::string> paths;
        std::vector<std::pair<size_t, size_t>> runs;
    } cases[] = {
        {"no file", {}, {}},
        {"one file at the top", {"a.c"}, {{0, 1}}},
        {"the top, a directory, the top again: three runs", {"a.c", "b.c", "d/x.c", "e.c"},
         {{0, 2}, {2, 1}, {3, 1}}},
        {"a subdirectory between two files of its parent", {"d/a", "d/b/c", "d/e"}, {{0, 1}, {1, 1}, {2, 1}}},
        {"directories of the same length", {"ab/x", "cd/y"}, {{0, 1}, {1, 1}}},
        {"a directory whose name begins with another's", {"d/a", "dd/a", "d/b"}, {{0, 1}, {1, 1}, {2, 1}}},
        {"a file named like the directory beside it", {"d", "d/a", "d/b"}, {{1, 2}, {0, 1}}},
        {"ties in the walk's order", {"a/1", "b/1", "b/2", "c/1", "c/2", "d/1", "d/2", "d/3"},
         {{5, 3}, {1, 2}, {3, 2}, {0, 1}}},
        {"a directory of many files shared", in("m/", 2 * most + 2) + in("n/", 3),
         {{0, most}, {most, most}, {2 * most + 2, 3}, {2 * most, 2}}},
        {"a run of exactly the longest", in("m/", most) + in("", 1), {{0, most}, {most, 1}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runs_of(c.paths), c.runs);
    }
}

} // namespace
