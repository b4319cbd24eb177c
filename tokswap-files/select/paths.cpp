/*
 * Edits paths purely as text, without asking the file system. The two functions that build a path
 * return malloc'd memory the caller frees; the others only read their argument, and last_part
 * points into it.
 */
#include "select/paths.h"

#include <cstdlib>
#include <cstring>

char *normal_path(const char *path)
{
    size_t size = std::strlen(path);
    // The result is never longer than the path, or than "." for "".
    char *out = static_cast<char *>(std::malloc(size + 2));
    if (out == nullptr)
        return nullptr;
    bool absolute = path[0] == '/';
    size_t n = absolute ? 1 : 0; // bytes of out kept
    // Counts the names a later ".." may take away. For "a/../../b" the first ".." removes a, the
    // second finds kept at 0 and is copied, giving "../b".
    size_t kept = 0;             // parts in out, leading ".." parts not counted
    out[0] = '/';
    for (const char *p = path; *p != '\0';) {
        while (*p == '/')
            p++;
        const char *end = p;
        while (*end != '\0' && *end != '/')
            end++;
        size_t length = static_cast<size_t>(end - p);
        bool dot = length == 1 && p[0] == '.';
        bool dotdot = length == 2 && p[0] == '.' && p[1] == '.';
        if (length == 0 || dot) {
            // Nothing to add.
        } else if (dotdot && kept > 0) {
            // Cuts out back to the slash before its last part, then drops that slash too unless it
            // is the root's: "/a" becomes "/", "a/b" becomes "a".
            while (n > 0 && out[n - 1] != '/')
                n--;
            if (n > (absolute ? 1 : 0))
                n--; // the slash before the part taken away
            kept--;
        } else if (!(dotdot && absolute)) {
            // No slash goes before the first part: n is still 0, or 1 with the root's slash
            // already there.
            if (n > (absolute ? 1 : 0))
                out[n++] = '/';
            std::memcpy(out + n, p, length);
            n += length;
            kept += !dotdot;
        }
        p = end;
    }
    if (n == 0)
        out[n++] = '.';
    out[n] = '\0';
    return out;
}

char *join_path(const char *path, const char *name)
{
    bool here = path[0] == '\0' || std::strcmp(path, ".") == 0;
    size_t a = here ? 0 : std::strlen(path);
    bool slash = a > 0 && path[a - 1] != '/';
    size_t b = std::strlen(name);
    char *joined = static_cast<char *>(std::malloc(a + slash + b + 1));
    if (joined == nullptr)
        return nullptr;
    std::memcpy(joined, path, a);
    if (slash)
        joined[a] = '/';
    // The b + 1 bytes bring the terminating null along.
    std::memcpy(joined + a + slash, name, b + 1);
    return joined;
}

bool stays_below(const char *path)
{
    for (const char *part = path;;) {
        const char *slash = std::strchr(part, '/');
        size_t n = slash != nullptr ? static_cast<size_t>(slash - part) : std::strlen(part);
        // An empty part covers "", a leading slash, a doubled one and a trailing one, so "a/" is
        // refused as well.
        if (n == 0 || (part[0] == '.' && (n == 1 || (n == 2 && part[1] == '.'))))
            return false;
        if (slash == nullptr)
            return true;
        part = slash + 1;
    }
}

const char *last_part(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}
