/*
 * Compiles globs into three lists and asks them, path by path, whether a file is taken. Globs and
 * types are added the same way but asked differently: the first list from its end against the
 * whole path, the type lists against the last part alone, where order does not matter. filter_init
 * must come first, since the adds grow lists that start out empty.
 */
#include "select/filter.h"

#include "grow.h"
#include "select/paths.h"
#include "select/types.h"

#include <cstdlib>
#include <cstring>

namespace {

GlobStatus add(GlobList *list, const char *text)
{
    Glob glob;
    GlobStatus status = glob_compile(&glob, text);
    if (status != GLOB_OK)
        return status;
    if (!grow(&list->globs, &list->room, list->count, list->count + 1, 8)) {
        // Not in the list yet, so free_list would never reach it.
        glob_free(&glob);
        return GLOB_NO_MEMORY;
    }
    list->globs[list->count++] = glob;
    return GLOB_OK;
}

bool names_one(const GlobList *list, const char *name, size_t length)
{
    for (size_t i = 0; i < list->count; i++) {
        if (glob_matches_whole(&list->globs[i], name, length))
            return true;
    }
    return false;
}

void free_list(GlobList *list)
{
    for (size_t i = 0; i < list->count; i++)
        glob_free(&list->globs[i]);
    std::free(list->globs);
    *list = GlobList();
}

} // namespace

void filter_init(Filter *filter)
{
    *filter = Filter();
}

GlobStatus filter_add_glob(Filter *filter, const char *text)
{
    GlobStatus status = add(&filter->globs, text);
    if (status == GLOB_OK && text[0] != '!')
        filter->any_taking = true;
    return status;
}

TypeStatus filter_add_type(Filter *filter, const char *name, bool leave_out)
{
    const FileType *type = find_file_type(name);
    if (type == nullptr)
        return TYPE_UNKNOWN;
    for (size_t i = 0; i < type->glob_count; i++) {
        // A failure midway leaves the type's earlier globs in the list, for filter_free to
        // release.
        if (add(leave_out ? &filter->types_not : &filter->types, type->globs[i]) != GLOB_OK)
            return TYPE_NO_MEMORY;
    }
    return TYPE_OK;
}

bool filter_takes(const Filter *filter, const char *path)
{
    size_t length = std::strlen(path);
    bool taken = !filter->any_taking;
    // With "*.c" then "!a.c", a.c meets the second first and is left out; b.c goes on to "*.c" and
    // is taken.
    for (size_t i = filter->globs.count; i-- > 0;) {
        const Glob &g = filter->globs.globs[i];
        if (glob_matches(&g, path, length)) {
            taken = !g.negated;
            break;
        }
    }
    if (!taken)
        return false;
    const char *name = last_part(path);
    // For src/a.c: 7 - 4 = 3.
    size_t name_length = length - static_cast<size_t>(name - path);
    if (names_one(&filter->types_not, name, name_length))
        return false;
    return filter->types.count == 0 || names_one(&filter->types, name, name_length);
}

void filter_free(Filter *filter)
{
    free_list(&filter->globs);
    free_list(&filter->types);
    free_list(&filter->types_not);
}
