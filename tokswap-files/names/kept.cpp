#include "names/kept.h"

#include "grow.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

bool kept_add(KeptNames *k, const char *name, size_t length)
{
    char *copy = static_cast<char *>(std::malloc(length + 1));
    if (copy == nullptr || !grow(&k->names, &k->room, k->count, k->count + 1, 16)) {
        std::free(copy);
        return false;
    }
    std::memcpy(copy, name, length);
    copy[length] = '\0';
    k->names[k->count++] = copy;
    return true;
}

void kept_sort(KeptNames *k)
{
    auto before = [](const char *a, const char *b) { return std::strcmp(a, b) < 0; };
    std::sort(k->names, k->names + k->count, before);
    size_t kept = 0;
    for (size_t i = 0; i < k->count; i++) {
        if (kept > 0 && std::strcmp(k->names[kept - 1], k->names[i]) == 0)
            std::free(k->names[i]);
        else
            k->names[kept++] = k->names[i];
    }
    k->count = kept;
}

bool is_kept(const KeptNames *k, const char *name)
{
    if (k->count == 0)
        return false;
    auto before = [](const char *a, const char *b) { return std::strcmp(a, b) < 0; };
    return std::binary_search(k->names, k->names + k->count, name, before);
}

void kept_free(KeptNames *k)
{
    for (size_t i = 0; i < k->count; i++)
        std::free(k->names[i]);
    std::free(k->names);
    *k = {nullptr, 0, 0};
}
