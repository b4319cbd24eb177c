// tokswap-files' globs (tokswap-files/select/glob.h) against a reference written
// for clarity, not speed: gitignore's rules read off the glob's text, and
// a recursive matcher that walks glob and text side by side (memoized, so
// that many stars stay cheap).  The input is a glob, a NUL byte and a path
// (made into a relative path without empty parts).  The compiled glob
// must be valid exactly when the reference finds the text valid, negate and
// take directories only as the text says, and agree with the reference on
// the path, on its directories and on the path as a whole name.
#include "fuzz_targets.h"

#include "select/glob.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool member_of_class(const std::string &name, unsigned char c)
{
    bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z', digit = c >= '0' && c <= '9';
    bool graph = c >= 33 && c <= 126;
    if (name == "alnum") return upper || lower || digit;
    if (name == "alpha") return upper || lower;
    if (name == "blank") return c == ' ' || c == '\t';
    if (name == "cntrl") return c <= 31 || c == 127;
    if (name == "digit") return digit;
    if (name == "graph") return graph;
    if (name == "lower") return lower;
    if (name == "print") return graph || c == ' ';
    if (name == "punct") return graph && !upper && !lower && !digit;
    if (name == "space") return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    if (name == "upper") return upper;
    return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool known_class(const std::string &name)
{
    for (const char *n : {"alnum", "alpha", "blank", "cntrl", "digit", "graph", "lower", "print",
                          "punct", "space", "upper", "xdigit"}) {
        if (name == n)
            return true;
    }
    return false;
}

// The set at g[*at] == '[': whether c is in it; *at moves past its ']'.
// -1 when the set is not closed or names an unknown class.
int in_set(const std::string &g, size_t *at, unsigned char c)
{
    size_t i = *at + 1;
    bool negated = i < g.size() && (g[i] == '!' || g[i] == '^');
    if (negated)
        i++;
    bool found = false;
    int previous = -1; // the byte a '-' would start a range from
    bool first = true;
    while (true) {
        if (i >= g.size())
            return -1;
        unsigned char p = static_cast<unsigned char>(g[i]);
        if (p == ']' && !first)
            break;
        first = false;
        if (p == '\\') {
            if (i + 1 >= g.size())
                return -1;
            p = static_cast<unsigned char>(g[++i]);
            found = found || p == c;
            previous = p;
        } else if (p == '-' && previous > 0 && i + 1 < g.size() && g[i + 1] != ']') {
            unsigned char last = static_cast<unsigned char>(g[++i]);
            if (last == '\\') {
                if (i + 1 >= g.size())
                    return -1;
                last = static_cast<unsigned char>(g[++i]);
            }
            found = found || (c >= previous && c <= last);
            previous = -1;
        } else if (p == '[' && i + 1 < g.size() && g[i + 1] == ':') {
            size_t close = g.find(']', i + 2);
            if (close == std::string::npos)
                return -1;
            if (close == i + 2 || g[close - 1] != ':') {
                found = found || c == '[';
                previous = '[';
            } else {
                std::string name = g.substr(i + 2, close - 1 - (i + 2));
                if (!known_class(name))
                    return -1;
                found = found || member_of_class(name, c);
                previous = -1;
                i = close;
            }
        } else {
            found = found || p == c;
            previous = p;
        }
        i++;
    }
    *at = i + 1;
    return found != negated && c != '/';
}

bool valid(const std::string &g)
{
    for (size_t i = 0; i < g.size();) {
        if (g[i] == '\\') {
            if (i + 1 >= g.size())
                return false;
            i += 2;
        } else if (g[i] == '[') {
            if (in_set(g, &i, 'a') < 0)
                return false;
        } else {
            i++;
        }
    }
    return !g.empty();
}

struct Matcher {
    const std::string &g;
    const std::string &t;
    std::vector<signed char> memo; // -1 unknown

    // Whether g from i matches t from j.
    bool match(size_t i, size_t j)
    {
        signed char &known = memo[i * (t.size() + 1) + j];
        if (known < 0)
            known = compute(i, j);
        return known;
    }

    bool compute(size_t i, size_t j)
    {
        if (i == g.size())
            return j == t.size();
        if (g[i] == '*') {
            size_t end = i;
            while (end < g.size() && g[end] == '*')
                end++;
            bool crosses = end - i >= 2 && (i == 0 || g[i - 1] == '/')
                           && (end == g.size() || g[end] == '/'
                               || (g[end] == '\\' && end + 1 < g.size() && g[end + 1] == '/'));
            // "**/" may stand for no directory at all.
            if (crosses && end < g.size() && g[end] == '/' && match(end + 1, j))
                return true;
            for (size_t k = j;; k++) {
                if (match(end, k))
                    return true;
                if (k == t.size() || (t[k] == '/' && !crosses))
                    return false;
            }
        }
        if (j == t.size())
            return false;
        unsigned char c = static_cast<unsigned char>(t[j]);
        if (g[i] == '?')
            return c != '/' && match(i + 1, j + 1);
        if (g[i] == '[') {
            size_t next = i;
            return in_set(g, &next, c) == 1 && match(next, j + 1);
        }
        size_t at = g[i] == '\\' ? i + 1 : i;
        return static_cast<unsigned char>(g[at]) == c && match(at + 1, j + 1);
    }
};

bool wild(const std::string &g, const std::string &t)
{
    Matcher m = {g, t, std::vector<signed char>((g.size() + 1) * (t.size() + 1), -1)};
    return m.match(0, 0);
}

// A glob read as gitignore reads a line.
struct Rule {
    std::string body;
    bool negated, dir_only, anchored;
};

Rule read_rule(std::string g)
{
    Rule r = {"", false, false, false};
    if (!g.empty() && g[0] == '!') {
        r.negated = true;
        g.erase(0, 1);
    }
    if (!g.empty() && g.back() == '/') {
        r.dir_only = true;
        g.pop_back();
    }
    r.anchored = g.find('/') != std::string::npos;
    if (!g.empty() && g[0] == '/')
        g.erase(0, 1);
    r.body = g;
    return r;
}

// A name or path against the rule: the whole of it when anchored, else its
// last part.
bool rule_matches(const Rule &r, const std::string &path)
{
    return wild(r.body, r.anchored ? path : path.substr(path.rfind('/') + 1));
}

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

void glob_fuzz(const uint8_t *data, size_t size)
{
    std::string input(reinterpret_cast<const char *>(data), size);
    size_t nul = input.find('\0');
    std::string text = input.substr(0, nul);
    std::string raw = nul == std::string::npos ? "a/b.c" : input.substr(nul + 1);
    std::string path;
    for (char c : raw) {
        if (c == '\0' || (c == '/' && (path.empty() || path.back() == '/')))
            continue;
        path += c;
    }
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    if (path.empty())
        path = "x";

    Rule rule = read_rule(text);
    Glob glob;
    GlobStatus status = glob_compile(&glob, text.c_str());
    if (status == GLOB_NO_MEMORY)
        return;
    check((status == GLOB_OK) == valid(rule.body));
    if (status != GLOB_OK)
        return;
    check(glob.negated == rule.negated && glob.dir_only == rule.dir_only);

    bool expected = !rule.dir_only && rule_matches(rule, path);
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
        expected = expected || rule_matches(rule, path.substr(0, slash));
    check(glob_matches(&glob, path.data(), path.size()) == expected);
    check(glob_matches_whole(&glob, path.data(), path.size()) == rule_matches(rule, path));
    glob_free(&glob);
}
