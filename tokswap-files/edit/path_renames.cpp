#include "edit/path_renames.h"

#include "bytes.h"
#include "grow.h"
#include "messages.h"
#include "names/compound_run.h"
#include "stream.h"
#include "test_hooks.h"
#include "translate.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The tables as names of paths are renamed by them: by the pairs alone,
// no place in a file's text, no mark of a name used, no watch for merges;
// inside compounds as the text, under --compounds (set up by then).
NameTables path_tables(const Options *options, const NameTables *tables)
{
    NameTables own = *tables;
    own.kept_in_places = nullptr;
    own.used_marks = nullptr;
    own.on_watched = nullptr;
    own.other_word = options->compounds && tables->other_word != nullptr ? compound_renamed : nullptr;
    own.other_context = nullptr;
    return own;
}

// Large buffers, kept out of the stack.
InStream name_in;
OutStream name_out;

// What the text of name becomes, in a block of its own; null when it
// stays as it is, or (with *no_memory set) when memory runs out.
char *renamed(const NameTables *tables, const char *name, size_t size, bool *no_memory)
{
    in_open_memory(&name_in, name, size);
    out_open_memory(&name_out);
    unsigned long long replaced = translate(&name_in, &name_out, tables);
    out_flush(&name_out);
    if (name_out.error != 0) {
        *no_memory = true;
        return nullptr;
    }
    if (replaced == 0 || (name_out.memory_size == size && std::memcmp(name_out.memory, name, size) == 0))
        return nullptr;
    char *copy = static_cast<char *>(std::malloc(name_out.memory_size + 1));
    if (copy == nullptr) {
        *no_memory = true;
        return nullptr;
    }
    std::memcpy(copy, name_out.memory, name_out.memory_size);
    copy[name_out.memory_size] = '\0';
    return copy;
}

// Where the parts below a directory operand begin in path: after the
// longest operand that holds it (every part of a path under ".", unless
// it leads up or is absolute); -1 when no directory operand holds it.
long below_operand(const Options *options, const char *path)
{
    long best = -1;
    for (int i = 0; i < options->path_count; i++) {
        const char *op = options->paths[i];
        size_t n = std::strlen(op);
        while (n > 1 && op[n - 1] == '/')
            n--;
        long at = -1;
        if (n == 1 && op[0] == '.') {
            if (path[0] != '/' && std::strncmp(path, "../", 3) != 0)
                at = std::strncmp(path, "./", 2) == 0 ? 2 : 0;
        } else if (std::strncmp(path, op, n) == 0 && (path[n] == '/' || (n == 1 && op[0] == '/'))) {
            at = static_cast<long>(n == 1 && op[0] == '/' ? 1 : n + 1);
        }
        if (at > best)
            best = at;
    }
    return best;
}

char *copy_of(const char *text, size_t size)
{
    char *copy = static_cast<char *>(std::malloc(size + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text, size);
        copy[size] = '\0';
    }
    return copy;
}

void free_item(PathRename *r)
{
    std::free(r->from);
    std::free(r->to);
    std::free(r->new_name);
}

// The planned renames of one file's path: each part that the tables
// rename.  to is the whole path with every part renamed, up to this one.
PlanStatus plan_file(const NameTables *tables, const char *path, long below, PathPlan *plan)
{
    char *to = copy_of(path, static_cast<size_t>(below));
    size_t to_size = static_cast<size_t>(below);
    if (to == nullptr)
        return PLAN_NO_MEMORY;
    PlanStatus status = PLAN_OK;
    const char *part = path + below;
    while (*part != '\0' && status == PLAN_OK) {
        const char *slash = std::strchr(part, '/');
        size_t size = slash != nullptr ? static_cast<size_t>(slash - part) : std::strlen(part);
        bool no_memory = false;
        char *name = renamed(tables, part, size, &no_memory);
        const char *now = name != nullptr ? name : part;
        size_t now_size = name != nullptr ? std::strlen(name) : size;
        char *longer = static_cast<char *>(std::realloc(to, to_size + now_size + 2));
        if (no_memory || longer == nullptr) {
            std::free(name);
            status = PLAN_NO_MEMORY;
            break;
        }
        to = longer;
        std::memcpy(to + to_size, now, now_size);
        to_size += now_size;
        to[to_size] = '\0';
        if (name != nullptr) {
            if (!grow(&plan->items, &plan->room, plan->count, plan->count + 1, 64)) {
                std::free(name);
                status = PLAN_NO_MEMORY;
                break;
            }
            PathRename r = {};
            r.from = copy_of(path, static_cast<size_t>(part + size - path));
            r.to = copy_of(to, to_size);
            r.new_name = name;
            r.dir = slash != nullptr;
            if (r.from == nullptr || r.to == nullptr) {
                free_item(&r);
                status = PLAN_NO_MEMORY;
                break;
            }
            r.name = r.from + (part - path);
            for (const char *p = r.from; *p != '\0'; p++)
                r.depth += *p == '/';
            plan->items[plan->count++] = r;
        }
        to[to_size++] = '/';
        to[to_size] = '\0';
        part = slash != nullptr ? slash + 1 : part + size;
    }
    std::free(to);
    return status;
}

int by_from(const void *a, const void *b)
{
    return std::strcmp(static_cast<const PathRename *>(a)->from, static_cast<const PathRename *>(b)->from);
}

int by_to(const void *a, const void *b)
{
    return std::strcmp(static_cast<const PathRename *>(a)->to, static_cast<const PathRename *>(b)->to);
}

// Deepest first; of one depth, in the order of their paths.
int deepest_first(const void *a, const void *b)
{
    const PathRename *x = static_cast<const PathRename *>(a);
    const PathRename *y = static_cast<const PathRename *>(b);
    if (x->depth != y->depth)
        return x->depth > y->depth ? -1 : 1;
    return std::strcmp(x->from, y->from);
}

// The directory that holds r, opened by its path as it is before any
// rename; -1 with errno set.
int open_parent(const PathRename *r)
{
    size_t n = static_cast<size_t>(r->name - r->from);
    if (n == 0)
        return open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    char *dir = copy_of(r->from, n);
    if (dir == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int error = errno;
    std::free(dir);
    errno = error;
    return fd;
}

void refuse(const PathRename *r, const char *why, int error)
{
    char what[8400];
    std::snprintf(what, sizeof what, "cannot be renamed to %s: %s", r->to, why);
    report(r->from, what, error);
}

// Why r cannot be made, or null: looked at in its directory, before any
// rename.  A submodule's root is no error: *leave set, it stays.
const char *why_not(const PathRename *r, int dir, const struct stat &parent, bool *leave, int *error)
{
    *error = 0;
    const char *name = r->new_name;
    if (name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0
        || std::strchr(name, '/') != nullptr)
        return "the new name is not a valid name";
    long most = fpathconf(dir, _PC_NAME_MAX);
    if (most > 0 && std::strlen(name) > static_cast<size_t>(most))
        return "the new name is longer than the file system allows";
    struct stat st;
    if (fstatat(dir, r->name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        *error = errno;
        return "it cannot be looked at";
    }
    struct stat target;
    if (fstatat(dir, name, &target, AT_SYMLINK_NOFOLLOW) == 0) {
        // The same file under another case of its name: a file system
        // that folds case; anything else is another path's.
        if (target.st_dev != st.st_dev || target.st_ino != st.st_ino)
            return "the target exists";
        return "the target differs only in case, and this file system folds case";
    }
    if (r->dir) {
        struct stat git;
        int sub = openat(dir, r->name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0 && fstatat(sub, ".git", &git, AT_SYMLINK_NOFOLLOW) == 0) {
            close(sub);
            *leave = true;
            return nullptr;
        }
        if (st.st_dev != parent.st_dev) {
            if (sub >= 0)
                close(sub);
            return "it is a mount point";
        }
        int flags = 0;
        if (sub >= 0 && ioctl(sub, FS_IOC_GETFLAGS, &flags) == 0
            && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0) {
            close(sub);
            return "it is append-only or immutable";
        }
        if (sub >= 0)
            close(sub);
    }
    int flags = 0;
    if (ioctl(dir, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0)
        return "its directory is append-only or immutable";
    if (faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        *error = errno;
        return "its directory cannot be written";
    }
    return nullptr;
}

// Looks at every rename where it will be made; false after a message for
// each that cannot be.  Those that must stay (a submodule's root) leave
// the plan.
bool check_each(PathPlan *plan)
{
    bool ok = true;
    size_t kept = 0;
    for (size_t i = 0; i < plan->count; i++) {
        PathRename *r = &plan->items[i];
        int dir = open_parent(r);
        struct stat parent;
        bool leave = false;
        int error = errno;
        const char *why = dir < 0 ? "its directory cannot be opened"
                          : fstat(dir, &parent) != 0 ? "its directory cannot be looked at"
                                                     : why_not(r, dir, parent, &leave, &error);
        struct stat st;
        if (dir >= 0 && why == nullptr && fstatat(dir, r->name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            r->dev = st.st_dev;
            r->ino = st.st_ino;
        }
        if (dir >= 0)
            close(dir);
        if (why != nullptr) {
            refuse(r, why, error);
            ok = false;
        }
        if (leave)
            free_item(r);
        else
            plan->items[kept++] = *r;
    }
    plan->count = kept;
    return ok;
}

// Two paths that would get one name; false after a message for each.
bool check_one_to_one(PathPlan *plan)
{
    std::qsort(plan->items, plan->count, sizeof *plan->items, by_to);
    bool ok = true;
    for (size_t i = 1; i < plan->count; i++) {
        if (std::strcmp(plan->items[i - 1].to, plan->items[i].to) == 0) {
            char what[8400];
            std::snprintf(what, sizeof what, "would be renamed to %s, as %s would too", plan->items[i].to,
                          plan->items[i].from);
            report(plan->items[i - 1].from, what, 0);
            ok = false;
        }
    }
    return ok;
}

} // namespace

PlanStatus plan_path_renames(const Tree *tree, const Options *options, const NameTables *tables, PathPlan *plan)
{
    *plan = PathPlan();
    NameTables own = path_tables(options, tables);
    for (size_t i = 0; i < tree->count; i++) {
        long below = below_operand(options, tree->files[i].path);
        if (below < 0)
            continue;
        if (plan_file(&own, tree->files[i].path, below, plan) != PLAN_OK) {
            free_path_plan(plan);
            report("cannot plan the renames of the paths", "out of memory", 0);
            return PLAN_NO_MEMORY;
        }
    }
    out_free_memory(&name_out);
    // A directory is planned once for each file below it: kept once.
    std::qsort(plan->items, plan->count, sizeof *plan->items, by_from);
    size_t kept = 0;
    for (size_t i = 0; i < plan->count; i++) {
        if (kept > 0 && std::strcmp(plan->items[kept - 1].from, plan->items[i].from) == 0)
            free_item(&plan->items[i]);
        else
            plan->items[kept++] = plan->items[i];
    }
    plan->count = kept;
    bool ok = check_each(plan);
    ok = check_one_to_one(plan) && ok;
    std::qsort(plan->items, plan->count, sizeof *plan->items, deepest_first);
    return ok ? PLAN_OK : PLAN_REFUSED;
}

bool list_path_renames(const PathPlan *plan, int fd)
{
    // In the order of the paths, as the files are listed.
    PathRename **order = static_cast<PathRename **>(std::malloc((plan->count + 1) * sizeof *order));
    if (order == nullptr) {
        report("cannot list the renames of the paths", "out of memory", 0);
        return false;
    }
    for (size_t i = 0; i < plan->count; i++)
        order[i] = &plan->items[i];
    std::qsort(order, plan->count, sizeof *order, [](const void *a, const void *b) {
        return std::strcmp((*static_cast<PathRename *const *>(a))->from, (*static_cast<PathRename *const *>(b))->from);
    });
    static OutStream out;
    out_open_fd(&out, fd);
    for (size_t i = 0; i < plan->count; i++) {
        out_write(&out, "rename ", 7);
        out_write(&out, order[i]->from, std::strlen(order[i]->from));
        out_write(&out, " -> ", 4);
        out_write(&out, order[i]->to, std::strlen(order[i]->to));
        out_write(&out, "\n", 1);
    }
    std::free(order);
    if (out_flush(&out) != 0) {
        note_output_failure(fd, out.error);
        return false;
    }
    return true;
}

namespace {

// Renames r within its directory, from or (back) to its old name; 0 or
// an errno.
int rename_one(const PathRename *r, bool back)
{
    int dir = open_parent(r);
    if (dir < 0)
        return errno;
    int error = 0;
    struct stat st;
    const char *from = back ? r->new_name : r->name;
    const char *to = back ? r->name : r->new_name;
    // What is there is what was looked at: another process may have put
    // something else in its place since.  A file whose text the run
    // replaced is a new inode, yet still a regular file.
    if (fstatat(dir, from, &st, AT_SYMLINK_NOFOLLOW) != 0)
        error = errno;
    else if (r->dir ? st.st_dev != r->dev || st.st_ino != r->ino : !S_ISREG(st.st_mode))
        error = ESTALE;
    else if (renameat2(dir, from, dir, to, RENAME_NOREPLACE) != 0)
        error = errno;
    close(dir);
    return error;
}

} // namespace

bool commit_path_renames(PathPlan *plan)
{
    size_t made = 0;
    int error = 0;
    for (; made < plan->count; made++) {
        PathRename *r = &plan->items[made];
        if (tokswap_files_test_point != nullptr)
            tokswap_files_test_point("path", r->from);
        if ((error = rename_one(r, false)) != 0)
            break;
        r->done = true;
    }
    if (made == plan->count)
        return true;
    refuse(&plan->items[made], "the rename failed", error);
    // The shallowest first, so that each directory has its old path again
    // before the renames inside it are put back.
    bool back = true;
    while (made > 0) {
        PathRename *r = &plan->items[--made];
        int e = rename_one(r, true);
        if (e != 0) {
            char what[8400];
            std::snprintf(what, sizeof what, "cannot be renamed back from %s", r->to);
            report(r->from, what, e);
            back = false;
            continue;
        }
        r->done = false;
    }
    note(back ? "every path renamed was renamed back: no path was renamed"
              : "the paths named above could not be renamed back");
    return false;
}

namespace {

// path with its "." parts and each "name/.." left out, as far as that can
// be told from the text alone; in place.
void normalize(char *path)
{
    char *out = path;
    const char *p = path;
    bool absolute = *p == '/';
    if (absolute)
        *out++ = *p++;
    char *root = out;
    while (*p != '\0') {
        const char *end = std::strchr(p, '/');
        size_t n = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
        bool dot = n == 1 && p[0] == '.';
        bool up = n == 2 && p[0] == '.' && p[1] == '.';
        if (n == 0 || dot) {
        } else if (up && out > root && !(out - root >= 2 && out[-1] == '.' && out[-2] == '.'
                                         && (out - root == 2 || out[-3] == '/'))) {
            // Back over the last part written.
            while (out > root && out[-1] != '/')
                out--;
            if (out > root)
                out--;
        } else {
            if (out > root)
                *out++ = '/';
            std::memmove(out, p, n);
            out += n;
        }
        p += n + (end != nullptr);
    }
    *out = '\0';
    if (out == path)
        std::strcpy(path, ".");
}

// dir joined with target, normalized, in a block of its own.
char *resolved(const char *dir, const char *target)
{
    size_t n = std::strlen(dir), m = std::strlen(target);
    char *p = static_cast<char *>(std::malloc(n + m + 3));
    if (p == nullptr)
        return nullptr;
    std::snprintf(p, n + m + 3, "%s/%s", n > 0 ? dir : ".", target);
    normalize(p);
    return p;
}

int by_text(const void *a, const void *b)
{
    return std::strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

// target with each part renamed by the tables, in a block of its own;
// null when memory runs out.
char *renamed_target(const NameTables *tables, const char *target)
{
    Bytes out = {};
    bool ok = true;
    for (const char *part = target; ok;) {
        const char *slash = std::strchr(part, '/');
        size_t size = slash != nullptr ? static_cast<size_t>(slash - part) : std::strlen(part);
        bool no_memory = false;
        char *name = renamed(tables, part, size, &no_memory);
        ok = !no_memory && bytes_append(&out, name != nullptr ? name : part, name != nullptr ? std::strlen(name) : size)
             && bytes_append(&out, slash != nullptr ? "/" : "", 1);
        std::free(name);
        if (slash == nullptr)
            break;
        part = slash + 1;
    }
    if (!ok) {
        bytes_free(&out);
        return nullptr;
    }
    return reinterpret_cast<char *>(out.data);
}

// One symbolic link in dir: when, once the paths are renamed, its
// target's text would no longer lead where it leads now, it joins
// plan->links (with its renamed target under --paths=links, when that
// leads there), named under -v.  False when memory runs out.
bool look_at_link(PathPlan *plan, const NameTables *tables, const Options *options, const char *dir,
                  const char *name, const char *target)
{
    if (target[0] == '/')
        return true;
    char *now = resolved(dir, target);
    char *moved = now != nullptr ? path_after_renames(plan, now) : nullptr;
    char *new_dir = path_after_renames(plan, dir[0] != '\0' ? dir : ".");
    char *then = new_dir != nullptr ? resolved(new_dir, target) : nullptr;
    bool ok = moved != nullptr && then != nullptr;
    if (ok && std::strcmp(moved, then) != 0) {
        LinkFix fix = {};
        size_t n = std::strlen(dir) + std::strlen(name) + 2;
        fix.path = static_cast<char *>(std::malloc(n));
        fix.target = copy_of(target, std::strlen(target));
        if (fix.path != nullptr)
            std::snprintf(fix.path, n, "%s%s%s", dir, dir[0] != '\0' ? "/" : "", name);
        if (options->rewrite_links && fix.path != nullptr) {
            fix.renamed = renamed_target(tables, target);
            char *leads = fix.renamed != nullptr ? resolved(new_dir, fix.renamed) : nullptr;
            if (leads == nullptr || std::strcmp(leads, moved) != 0) {
                std::free(fix.renamed);
                fix.renamed = nullptr;
            }
            std::free(leads);
        }
        ok = fix.path != nullptr && fix.target != nullptr
             && grow(&plan->links, &plan->link_room, plan->link_count, plan->link_count + 1, 16);
        if (ok) {
            plan->links[plan->link_count++] = fix;
        } else {
            std::free(fix.path);
            std::free(fix.target);
            std::free(fix.renamed);
        }
        if (ok && options->verbose) {
            char what[8400];
            if (fix.renamed != nullptr)
                std::snprintf(what, sizeof what, "-> %s would dangle: -> %s", target, fix.renamed);
            else
                std::snprintf(what, sizeof what, "-> %s would dangle", target);
            report(fix.path, what, 0);
        }
    }
    std::free(now);
    std::free(moved);
    std::free(new_dir);
    std::free(then);
    return ok;
}

} // namespace

bool find_dangling_links(PathPlan *plan, const Tree *tree, const Options *options, const NameTables *tables)
{
    if (plan->count == 0)
        return true;
    NameTables own = path_tables(options, tables);
    // The directories of the files taken, each once.
    char **dirs = static_cast<char **>(std::malloc((tree->count + 1) * sizeof *dirs));
    size_t count = 0;
    bool ok = dirs != nullptr;
    for (size_t i = 0; ok && i < tree->count; i++) {
        const char *path = tree->files[i].path;
        dirs[count] = copy_of(path, static_cast<size_t>(tree->files[i].name - path));
        ok = dirs[count] != nullptr;
        if (!ok)
            break;
        size_t n = std::strlen(dirs[count]);
        if (n > 0)
            dirs[count][n - 1] = '\0'; // the slash
        count++;
    }
    if (ok)
        std::qsort(dirs, count, sizeof *dirs, by_text);
    for (size_t i = 0; ok && i < count; i++) {
        if (i > 0 && std::strcmp(dirs[i], dirs[i - 1]) == 0)
            continue;
        DIR *d = opendir(dirs[i][0] != '\0' ? dirs[i] : ".");
        for (struct dirent *e; ok && d != nullptr && (e = readdir(d)) != nullptr;) {
            char target[4096];
            ssize_t n = e->d_type == DT_LNK || e->d_type == DT_UNKNOWN
                            ? readlinkat(dirfd(d), e->d_name, target, sizeof target - 1)
                            : -1;
            if (n <= 0)
                continue;
            target[n] = '\0';
            ok = look_at_link(plan, &own, options, dirs[i], e->d_name, target);
        }
        if (d != nullptr)
            closedir(d);
    }
    for (size_t i = 0; i < count; i++)
        std::free(dirs[i]);
    std::free(dirs);
    out_free_memory(&name_out);
    if (!ok)
        report("cannot look at the symbolic links", "out of memory", 0);
    return ok;
}

static int replace_link(int dir, const char *name, const char *target)
{
    static const char beside[] = ".tokswap-files-link-new";
    unlinkat(dir, beside, 0);
    if (symlinkat(target, dir, beside) != 0)
        return errno;
    if (renameat(dir, beside, dir, name) != 0) {
        int error = errno;
        unlinkat(dir, beside, 0);
        return error;
    }
    return 0;
}

size_t rewrite_links(PathPlan *plan)
{
    size_t done = 0;
    for (size_t i = 0; i < plan->link_count; i++) {
        LinkFix &fix = plan->links[i];
        if (fix.renamed == nullptr)
            continue;
        char *now = path_after_renames(plan, fix.path);
        const char *slash = now != nullptr ? std::strrchr(now, '/') : nullptr;
        char *dir = now != nullptr ? copy_of(now, slash != nullptr ? static_cast<size_t>(slash - now) : 0) : nullptr;
        int fd = dir != nullptr ? open(dir[0] != '\0' ? dir : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        int error = fd < 0 ? (now == nullptr || dir == nullptr ? ENOMEM : errno)
                           : replace_link(fd, slash != nullptr ? slash + 1 : now, fix.renamed);
        if (error != 0)
            report(now != nullptr ? now : fix.path, "cannot give the symbolic link its new target", error);
        else
            done++;
        if (fd >= 0)
            close(fd);
        std::free(dir);
        std::free(now);
    }
    return done;
}

char *path_after_renames(const PathPlan *plan, const char *path)
{
    const PathRename *best = nullptr;
    size_t best_size = 0;
    for (size_t i = 0; i < plan->count; i++) {
        size_t n = std::strlen(plan->items[i].from);
        if (n > best_size && std::strncmp(path, plan->items[i].from, n) == 0 && (path[n] == '\0' || path[n] == '/')) {
            best = &plan->items[i];
            best_size = n;
        }
    }
    if (best == nullptr)
        return copy_of(path, std::strlen(path));
    size_t m = std::strlen(best->to), rest = std::strlen(path + best_size);
    char *p = static_cast<char *>(std::malloc(m + rest + 1));
    if (p != nullptr) {
        std::memcpy(p, best->to, m);
        std::memcpy(p + m, path + best_size, rest + 1);
    }
    return p;
}

void free_path_plan(PathPlan *plan)
{
    for (size_t i = 0; i < plan->count; i++)
        free_item(&plan->items[i]);
    for (size_t i = 0; i < plan->link_count; i++) {
        std::free(plan->links[i].path);
        std::free(plan->links[i].target);
        std::free(plan->links[i].renamed);
    }
    std::free(plan->links);
    std::free(plan->items);
    *plan = PathPlan();
}
