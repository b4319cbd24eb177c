#include "run/handout.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// The length of path's directory part, its last slash included.
size_t directory_length(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash != nullptr ? static_cast<size_t>(slash - path) + 1 : 0;
}

bool same_directory(const char *a, const char *b)
{
    size_t n = directory_length(a);
    return n == directory_length(b) && std::memcmp(a, b, n) == 0;
}

} // namespace

Run *make_runs(const Tree *tree, size_t *count)
{
    Run *runs = static_cast<Run *>(std::malloc((tree->count + 1) * sizeof *runs));
    if (runs == nullptr)
        return nullptr;
    size_t n = 0;
    for (size_t i = 0; i < tree->count; i++) {
        Run *last = n > 0 ? &runs[n - 1] : nullptr;
        if (last != nullptr && last->count < RUN_MOST
            && same_directory(tree->files[last->first].path, tree->files[i].path))
            last->count++;
        else
            runs[n++] = {i, 1};
    }
    // Ties in the walk's order, by the first file (std::sort, unlike a
    // stable sort, needs no buffer from the C++ runtime).
    std::sort(runs, runs + n, [](const Run &a, const Run &b) {
        return a.count != b.count ? a.count > b.count : a.first < b.first;
    });
    *count = n;
    return runs;
}
