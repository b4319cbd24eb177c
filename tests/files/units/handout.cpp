// How the files are handed out to the workers (run/handout.h): runs of
// files that follow one another in one directory, at most RUN_MOST long
// and cut by a byte budget, the heaviest first, then the longest, ties in
// the walk's order.
#include "run/handout.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

// The runs make_runs cuts the paths into, as (first, count), for jobs
// workers; the files' sizes are sizes[i], or 0 past its end.
std::vector<std::pair<size_t, size_t>> runs_of(const std::vector<std::string> &paths,
                                               const std::vector<off_t> &sizes = {}, unsigned jobs = 2)
{
    std::vector<TreeFile> files(paths.size());
    for (size_t i = 0; i < paths.size(); i++) {
        files[i].path = const_cast<char *>(paths[i].c_str()); // only read
        files[i].size = i < sizes.size() ? sizes[i] : 0;
    }
    Tree tree = Tree();
    tree.files = files.data();
    tree.count = files.size();
    size_t count = 0;
    Run *runs = make_runs(&tree, jobs, &count);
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

template <typename T>
std::vector<T> operator+(std::vector<T> a, const std::vector<T> &b)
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

TEST(MakeRuns, CutByBytesHeaviestFirst)
{
    const std::vector<off_t> hundreds(8, 100);
    const std::vector<off_t> tens(4, 10);
    const struct {
        const char *name;
        std::vector<std::string> paths;
        std::vector<off_t> sizes;
        unsigned jobs;
        std::vector<std::pair<size_t, size_t>> runs;
    } cases[] = {
        // 850 bytes for 2 workers: a budget of 106, so that the directory
        // holding most of them is shared out a file a run.
        {"one directory holding most of the bytes", in("po/", 8) + in("src/", 4) + in("a/", 2),
         hundreds + tens + std::vector<off_t>{5, 5}, 2,
         {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 4}, {12, 2}}},
        // The same files for 1 worker, who has no one to even out with: by
        // count alone, the longest first.
        {"one worker", in("po/", 8) + in("src/", 4) + in("a/", 2), hundreds + tens + std::vector<off_t>{5, 5},
         1, {{0, 8}, {8, 4}, {12, 2}}},
        {"a file over the budget is a run alone", in("d/", 4), {1, 1000, 1, 1}, 2, {{1, 1}, {2, 2}, {0, 1}}},
        {"heavier before longer", in("a/", 3) + in("b/", 1), {1, 1, 1, 200}, 2, {{3, 1}, {0, 3}}},
        {"the budget does not join directories", {"a/x", "b/y", "c/z"}, {1, 1, 100}, 2, {{2, 1}, {0, 1}, {1, 1}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runs_of(c.paths, c.sizes, c.jobs), c.runs);
    }
}

} // namespace
