// The paths the walk shows and follows (select/paths.h), from the
// contract alone: a table of the forms that are easy to get wrong, and
// every short path of awkward parts against a reference that keeps the
// parts on a stack.
#include "select/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// normal_path's result as a string; the function's block freed.
std::string normal(const std::string &path)
{
    char *p = normal_path(path.c_str());
    EXPECT_NE(p, nullptr) << path;
    std::string s = p != nullptr ? p : "";
    std::free(p);
    return s;
}

// The lexical normal form by its definition: "" and "." parts dropped, a
// ".." takes away the name before it, stays at the start of a relative
// path, and goes nowhere at the root.
std::string reference_normal(const std::string &path)
{
    bool absolute = !path.empty() && path[0] == '/';
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        std::string part = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        at = slash == std::string::npos ? path.size() + 1 : slash + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == ".." && !parts.empty() && parts.back() != "..")
            parts.pop_back();
        else if (!(part == ".." && absolute))
            parts.push_back(part);
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); i++)
        out += (i > 0 ? "/" : "") + parts[i];
    return out.empty() ? "." : out;
}

TEST(NormalPath, FormsThatAreEasyToGetWrong)
{
    const struct {
        const char *path;
        const char *normal;
    } cases[] = {
        {"", "."},
        {".", "."},
        {"./", "."},
        {"a/..", "."},
        {"a/b/../..", "."},
        {"/", "/"},
        {"//", "/"},
        {"/..", "/"},
        {"/../a", "/a"},
        {"/a/../..", "/"},
        {"..", ".."},
        {"../..", "../.."},
        {"a/../..", ".."},
        {"../a/../b", "../b"},
        {"a//b/", "a/b"},
        {"./t/sub/../sub", "t/sub"},
        {"a/./b/.", "a/b"},
        {"...", "..."},
        {".a/..b/.../..", ".a/..b"},
        {"d.real/../d/e/g.c", "d/e/g.c"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(normal(c.path), c.normal) << "normal_path(\"" << c.path << "\")";
}

// Every path of up to four parts, each "", ".", "..", "a" or "bc", relative
// and absolute: the same as the reference, and already normal once made.
TEST(NormalPath, EveryShortPathAsTheReferenceMakesIt)
{
    const char *const parts[] = {"", ".", "..", "a", "bc"};
    std::vector<std::string> paths = {""};
    for (size_t from = 0, length = 0; length < 4; length++) {
        size_t to = paths.size();
        for (size_t i = from; i < to; i++) {
            for (const char *part : parts)
                paths.push_back(paths[i] + (length > 0 ? "/" : "") + part);
        }
        from = to;
    }
    for (const std::string &relative : paths) {
        for (const std::string &path : {relative, "/" + relative}) {
            std::string made = normal(path);
            EXPECT_EQ(made, reference_normal(path)) << "normal_path(\"" << path << "\")";
            EXPECT_EQ(normal(made), made) << "normal_path(\"" << path << "\") is not normal";
        }
    }
}

TEST(JoinPath, TheDirectoryAndTheName)
{
    const struct {
        const char *path;
        const char *name;
        const char *joined;
    } cases[] = {
        {"", "f.c", "f.c"},
        {".", "f.c", "f.c"},
        {"./", "f.c", "./f.c"},
        {"t", "f.c", "t/f.c"},
        {"t/", "f.c", "t/f.c"},
        {"/", "f.c", "/f.c"},
        {"..", "f.c", "../f.c"},
        {"a/b", ".hidden", "a/b/.hidden"},
    };
    for (const auto &c : cases) {
        char *joined = join_path(c.path, c.name);
        ASSERT_NE(joined, nullptr);
        EXPECT_STREQ(joined, c.joined) << "join_path(\"" << c.path << "\", \"" << c.name << "\")";
        std::free(joined);
    }
}

} // namespace
