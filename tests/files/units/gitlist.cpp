// The order of git's listing (select/gitlist.h): sort_paths against a plain
// sort with the duplicates taken out, on the shapes git writes (one sorted
// run, the untracked run before the tracked one) and on any other.
#include "select/gitlist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// What sort_paths makes of the paths, or "no memory" when it fails.
std::vector<std::string> sorted(const std::vector<std::string> &paths)
{
    GitListing l = GitListing();
    l.paths = static_cast<char **>(std::malloc((paths.size() + 1) * sizeof *l.paths));
    if (l.paths == nullptr)
        return {"no memory"};
    for (const std::string &p : paths)
        l.paths[l.count++] = const_cast<char *>(p.c_str()); // only moved, never written
    l.room = paths.size() + 1;
    std::vector<std::string> got;
    if (!sort_paths(&l))
        got = {"no memory"};
    else
        got.assign(l.paths, l.paths + l.count);
    std::free(l.paths);
    return got;
}

std::vector<std::string> reference(std::vector<std::string> paths)
{
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
}

TEST(SortPaths, ByteOrderEachPathOnce)
{
    const struct {
        const char *name;
        std::vector<std::string> paths;
    } cases[] = {
        {"one path", {"a.c"}},
        {"sorted already, with a path twice", {"a", "b", "b", "c"}},
        {"untracked then tracked", {"d.c", "x/new.c", "a.c", "b/c.c", "z"}},
        {"the two runs sharing paths", {"a", "c", "e", "a", "b", "c", "d", "e"}},
        {"the second run all before the first", {"x", "y", "a", "b"}},
        {"the second run one path at the end", {"a", "c", "b"}},
        {"three runs", {"b", "c", "a", "d", "a", "e"}},
        {"every path a run of its own", {"e", "d", "c", "b", "a"}},
        // '-' and '.' sort before '/', and capitals before small letters.
        {"bytes, not names", {"a/b", "a.c", "a-b", "aB", "a", "Z"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sorted(c.paths), reference(c.paths));
    }
}

// Lists of one to three sorted runs of short paths, many of them alike.
TEST(SortPaths, RandomRunsAsAPlainSortMakesThem)
{
    const char *const names[] = {"a", "a/b", "a-b", "a.c", "b", "b/a", "c", "d/e/f"};
    std::mt19937 random(5);
    for (int round = 0; round < 2000; round++) {
        std::vector<std::string> paths;
        for (unsigned run = 0, runs = 1 + random() % 3; run < runs; run++) {
            std::vector<std::string> part;
            for (unsigned i = 0, n = random() % 6; i < n; i++)
                part.push_back(names[random() % (sizeof names / sizeof *names)]);
            std::sort(part.begin(), part.end());
            paths.insert(paths.end(), part.begin(), part.end());
        }
        ASSERT_EQ(sorted(paths), reference(paths)) << "round " << round;
    }
}

} // namespace
