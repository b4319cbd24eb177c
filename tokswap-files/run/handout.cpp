#include "run/handout.h"

#include <algorithm>
#include <cstdint>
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

uint64_t size_of(const TreeFile &file)
{
    return file.size > 0 ? static_cast<uint64_t>(file.size) : 0;
}

// A run while it is cut, and its weight for the sort.
struct Cut {
    Run run;
    uint64_t bytes;
};

} // namespace

Run *make_runs(const Tree *tree, unsigned jobs, size_t *count)
{
    Cut *cuts = static_cast<Cut *>(std::malloc((tree->count + 1) * sizeof *cuts));
    if (cuts == nullptr)
        return nullptr;
    uint64_t total = 0;
    for (size_t i = 0; i < tree->count; i++)
        total += size_of(tree->files[i]);
    // One worker has no one to even out with: its runs are cut by count
    // alone and handed out longest first, in the order they always had.
    bool by_bytes = jobs > 1;
    uint64_t budget = by_bytes ? total / (static_cast<uint64_t>(RUNS_PER_WORKER) * jobs) : UINT64_MAX;
    size_t n = 0;
    for (size_t i = 0; i < tree->count; i++) {
        Cut *last = n > 0 ? &cuts[n - 1] : nullptr;
        uint64_t size = size_of(tree->files[i]);
        if (last != nullptr && last->run.count < RUN_MOST && (!by_bytes || last->bytes + size <= budget)
            && same_directory(tree->files[last->run.first].path, tree->files[i].path)) {
            last->run.count++;
            last->bytes += size;
        } else {
            cuts[n++] = {{i, 1}, size};
        }
    }
    // Ties in the walk's order, by the first file (std::sort, unlike a
    // stable sort, needs no buffer from the C++ runtime).
    std::sort(cuts, cuts + n, [by_bytes](const Cut &a, const Cut &b) {
        if (by_bytes && a.bytes != b.bytes)
            return a.bytes > b.bytes;
        return a.run.count != b.run.count ? a.run.count > b.run.count : a.run.first < b.run.first;
    });
    Run *runs = static_cast<Run *>(std::malloc((n + 1) * sizeof *runs));
    for (size_t i = 0; runs != nullptr && i < n; i++)
        runs[i] = cuts[i].run;
    std::free(cuts);
    *count = n;
    return runs;
}
