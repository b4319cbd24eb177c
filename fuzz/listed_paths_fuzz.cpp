// The check that a path git listed stays below the directory git was
// asked about (stays_below, tokswap-files/select/paths.h), against a
// reference from the path's lexical normal form: such a path is relative,
// is its own normal form (no empty, "." or "name/.." part), and that form
// does not begin with "..".  And what passes, joined below a directory,
// stays below it once normalized.  The input is the path, up to the first
// NUL byte, as git writes it.
#include "fuzz_targets.h"

#include "select/paths.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool reference_stays_below(const std::string &path)
{
    char *normal = normal_path(path.c_str());
    if (normal == nullptr)
        std::abort();
    std::string n = normal;
    std::free(normal);
    bool leaves = n == "." || n == ".." || n.compare(0, 3, "../") == 0;
    return !path.empty() && path[0] != '/' && n == path && !leaves;
}

} // namespace

void listed_paths_fuzz(const uint8_t *data, size_t size)
{
    std::string path;
    if (size > 0) // data may be null then
        path.assign(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
    bool below = stays_below(path.c_str());
    if (below != reference_stays_below(path))
        std::abort();
    if (!below)
        return;
    char *joined = join_path("top", path.c_str());
    char *normal = joined != nullptr ? normal_path(joined) : nullptr;
    if (normal == nullptr || std::strncmp(normal, "top/", 4) != 0 || std::strcmp(normal + 4, path.c_str()) != 0)
        std::abort();
    std::free(joined);
    std::free(normal);
}
