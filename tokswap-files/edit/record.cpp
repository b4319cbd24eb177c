#include "edit/record.h"

#include "bytes.h"
#include "edit/tempfile.h"
#include "grow.h"
#include "io.h"
#include "messages.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The record's first bytes.  A NUL byte first: no new version of a text
// file begins so, and a file taken under --binary that does is still not
// this whole line.
const char header[] = "\0tokswap-files: the files of a commit\n";
const size_t header_size = sizeof header - 1;

// The record as written: the header, the working directory, then for each
// file its path, its temporary name and "device inode" of the old file,
// each ended by a NUL byte.
bool append(Bytes *text, const char *part)
{
    return bytes_append(text, part, std::strlen(part) + 1);
}

bool make_text(const Tree *tree, const FileResult *results, size_t first, const char *cwd, Bytes *text)
{
    if (!bytes_append(text, header, header_size) || !append(text, cwd))
        return false;
    for (size_t i = first; i < tree->count; i++) {
        const FileResult &r = results[i];
        if (r.state != FILE_PREPARED || !r.temp_live)
            continue;
        char identity[64];
        std::snprintf(identity, sizeof identity, "%llu %llu", r.old_dev, r.old_ino);
        if (!append(text, tree->files[i].path) || !append(text, r.temp_name) || !append(text, identity))
            return false;
    }
    return true;
}

} // namespace

bool write_commit_record(const Tree *tree, const FileResult *results, const Options *options,
                         CommitRecord *record)
{
    record->made = false;
    size_t first = tree->count;
    for (size_t i = 0; i < tree->count && first == tree->count; i++) {
        if (results[i].state == FILE_PREPARED && results[i].temp_live)
            first = i;
    }
    if (first == tree->count)
        return true;
    char *cwd = get_current_dir_name();
    if (cwd == nullptr) {
        report("cannot keep a record of the commit", "cannot name the working directory", errno);
        return false;
    }
    Bytes text = {};
    bool made = make_text(tree, results, first, cwd, &text);
    std::free(cwd);
    if (!made) {
        bytes_free(&text);
        report("cannot keep a record of the commit", "out of memory", 0);
        return false;
    }
    const TreeFile *file = &tree->files[first];
    FileResult slot = {};
    int dir = tree_file_dir(tree, file);
    int fd = dir < 0 ? -1 : create_temporary(dir, &slot);
    int error = fd < 0 ? errno : write_all_to(fd, text.data, text.size);
    bytes_free(&text);
    if (error == 0 && options->sync && fsync(fd) != 0)
        error = errno;
    if (fd >= 0 && close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        if (fd >= 0)
            remove_temporary(dir, &slot);
        report(file->path, "cannot keep a record of the commit beside it", error);
        return false;
    }
    record->made = true;
    record->beside = first;
    std::memcpy(record->name, slot.temp_name, sizeof record->name);
    return true;
}

void remove_commit_record(const Tree *tree, CommitRecord *record)
{
    if (!record->made)
        return;
    FileResult slot = {};
    std::memcpy(slot.temp_name, record->name, sizeof slot.temp_name);
    slot.temp_live = 1;
    const TreeFile *file = &tree->files[record->beside];
    int dir = tree_file_dir(tree, file);
    int error = dir < 0 ? errno : remove_temporary(dir, &slot);
    if (error != 0)
        report_left_temporary(file, &slot, error);
    record->made = false;
}

namespace {

// One file of a record found, and what its names hold now.
struct Entry {
    const char *path;
    const char *temp;
    unsigned long long dev, ino;
};

enum EntryState {
    ENTRY_OLD,         // the old file in its place (its new version, if any, beside it)
    ENTRY_OLD_BESIDE,  // replaced, the old file under the temporary name
    ENTRY_REPLACED,    // replaced, the old file gone
    ENTRY_MISSING,     // nothing has the file's name
    ENTRY_UNKNOWN,     // a file under the temporary name, but neither is the old one
};

// The directory of e's path (relative to the recorded working directory
// unless absolute), opened, and its last part in *name; -1 with errno set.
int open_entry_dir(const char *cwd, const Entry &e, const char **name)
{
    const char *slash = std::strrchr(e.path, '/');
    *name = slash != nullptr ? slash + 1 : e.path;
    int parts = slash != nullptr ? static_cast<int>(slash - e.path) : 0;
    char room[8192];
    int n = e.path[0] == '/' ? std::snprintf(room, sizeof room, "/%.*s", parts, e.path)
                             : std::snprintf(room, sizeof room, "%s/%.*s", cwd, parts, e.path);
    if (n < 0 || n >= static_cast<int>(sizeof room)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return open(room, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool is_old(int dir, const char *name, const Entry &e, bool *exists)
{
    struct stat st;
    *exists = fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    return *exists && st.st_dev == e.dev && st.st_ino == e.ino;
}

EntryState state_of(int dir, const char *name, const Entry &e, bool *temp_exists)
{
    if (is_old(dir, e.temp, e, temp_exists))
        return ENTRY_OLD_BESIDE;
    bool exists;
    if (is_old(dir, name, e, &exists))
        return ENTRY_OLD;
    if (!exists)
        return ENTRY_MISSING;
    return *temp_exists ? ENTRY_UNKNOWN : ENTRY_REPLACED;
}

// What state says of the file, for messages: its temporary file named
// where it holds something.
void describe(const Entry &e, EntryState state, bool temp_exists, char *what, size_t size)
{
    const char *slash = std::strrchr(e.path, '/');
    int parts = slash != nullptr ? static_cast<int>(slash + 1 - e.path) : 0;
    switch (state) {
    case ENTRY_OLD:
        if (temp_exists)
            std::snprintf(what, size, "not replaced; its new version is %.*s%s", parts, e.path, e.temp);
        else
            std::snprintf(what, size, "not replaced; its new version is gone");
        break;
    case ENTRY_OLD_BESIDE:
        std::snprintf(what, size, "replaced; its old version is %.*s%s", parts, e.path, e.temp);
        break;
    case ENTRY_REPLACED: std::snprintf(what, size, "replaced; its old version is gone"); break;
    case ENTRY_MISSING: std::snprintf(what, size, "not there"); break;
    case ENTRY_UNKNOWN:
        std::snprintf(what, size, "neither it nor %.*s%s is the old file the record names (copied since?)", parts,
                      e.path, e.temp);
        break;
    }
}

// Why the commit cannot be finished (or undone) for one file, or null.
const char *blocker(EntryState state, bool temp_exists, SettleCommit settle)
{
    bool finish = settle == SETTLE_FINISH;
    if (state == ENTRY_MISSING)
        return "not there";
    if (state == ENTRY_UNKNOWN)
        return "neither it nor the file beside it is the old file the record names";
    if (state == ENTRY_OLD && finish && !temp_exists)
        return "its new version is gone: it cannot be replaced";
    if (state == ENTRY_REPLACED && !finish)
        return "its old version is gone: it cannot be put back";
    return nullptr;
}

// Finishes or undoes the commit for one file that blocker lets through;
// false after a message when it cannot.
bool settle_entry(int dir, const char *name, const Entry &e, EntryState state, bool temp_exists,
                  SettleCommit settle)
{
    bool finish = settle == SETTLE_FINISH;
    if ((state == ENTRY_OLD && finish) || (state == ENTRY_OLD_BESIDE && !finish)) {
        // The version wanted takes the name, and the other one goes with it.
        if (renameat(dir, e.temp, dir, name) == 0)
            return true;
        report(e.path, "cannot put the version beside it in its place", errno);
        return false;
    }
    if (temp_exists && unlinkat(dir, e.temp, 0) != 0 && errno != ENOENT) {
        report(e.path, "cannot remove the version beside it", errno);
        return false;
    }
    return true;
}

// The entries of a record's text (NUL-terminated fields after the header),
// into *entries; false when it does not read as a record.
bool parse_record(char *text, size_t size, const char **cwd, Entry **entries, size_t *count)
{
    char *end = text + size;
    if (size < header_size || std::memcmp(text, header, header_size) != 0 || text[size - 1] != '\0')
        return false;
    char *p = text + header_size;
    *cwd = p;
    p += std::strlen(p) + 1;
    size_t room = 0;
    *entries = nullptr;
    *count = 0;
    while (p < end) {
        Entry e;
        e.path = p;
        p += std::strlen(p) + 1;
        e.temp = p < end ? p : "";
        p += p < end ? std::strlen(p) + 1 : 0;
        const char *identity = p < end ? p : "";
        p += p < end ? std::strlen(p) + 1 : 0;
        if (!is_temporary_name(e.temp) || std::sscanf(identity, "%llu %llu", &e.dev, &e.ino) != 2
            || !grow(entries, &room, *count, *count + 1, 64)) {
            std::free(*entries);
            *entries = nullptr;
            return false;
        }
        (*entries)[(*count)++] = e;
    }
    return true;
}

// A record's file read whole, when it begins as a record does.
bool read_record(const Tree *tree, const TreeFile *leftover, ReadBuffer *text)
{
    int dir = tree_file_dir(tree, leftover);
    int fd = dir < 0 ? -1 : openat(dir, leftover->name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    char head[header_size];
    bool ours = pread(fd, head, header_size, 0) == static_cast<ssize_t>(header_size)
                && std::memcmp(head, header, header_size) == 0 && read_all(fd, text, 0) == 0;
    close(fd);
    return ours;
}

// Calls look(entry, its directory, its name, its state, whether its
// temporary name holds a file) for each entry of a record, in order.
template <typename Look>
void visit(const char *cwd, const Entry *entries, size_t count, Look look)
{
    for (size_t i = 0; i < count; i++) {
        const char *name;
        bool temp_exists = false;
        int dir = open_entry_dir(cwd, entries[i], &name);
        int error = errno;
        EntryState state = dir < 0 ? ENTRY_MISSING : state_of(dir, name, entries[i], &temp_exists);
        look(entries[i], dir, name, state, temp_exists, error);
        if (dir >= 0)
            close(dir);
    }
}

void remove_record(const Tree *tree, const TreeFile *leftover)
{
    int dir = tree_file_dir(tree, leftover);
    if (dir < 0 || (unlinkat(dir, leftover->name, 0) != 0 && errno != ENOENT))
        report(leftover->path, "cannot remove this record", errno);
}

// Looks at one record, and acts on it as settle says.
RecordsFound look_at_record(const Tree *tree, const TreeFile *leftover, const char *cwd, const Entry *entries,
                            size_t count, SettleCommit settle)
{
    size_t states[5] = {0, 0, 0, 0, 0};
    visit(cwd, entries, count,
          [&](const Entry &, int, const char *, EntryState state, bool, int) { states[state]++; });
    if (states[ENTRY_OLD] == count || states[ENTRY_REPLACED] == count) {
        // Settled already: the workers put their files back, or removed the
        // old versions, after their parent was killed.
        report(leftover->path, states[ENTRY_OLD] == count
                                   ? "the record of a commit given up, its files all as they were: removed"
                                   : "the record of a commit done, its files all replaced: removed",
               0);
        remove_record(tree, leftover);
        return RECORDS_NONE;
    }
    if (settle == SETTLE_REFUSE) {
        report(leftover->path, "the record of a commit cut short (its run killed): the tree is partly renamed", 0);
        visit(cwd, entries, count, [](const Entry &e, int, const char *, EntryState state, bool temp_exists, int) {
            char what[8400];
            describe(e, state, temp_exists, what, sizeof what);
            report(e.path, what, 0);
        });
        return RECORDS_REFUSED;
    }
    // All or nothing here too: a file that cannot be settled so stops
    // every one, and the other way may still do.
    bool can = true;
    visit(cwd, entries, count, [&](const Entry &e, int, const char *, EntryState state, bool temp_exists, int) {
        const char *why = blocker(state, temp_exists, settle);
        if (why != nullptr)
            report(e.path, why, 0);
        can = can && why == nullptr;
    });
    if (!can) {
        note(settle == SETTLE_FINISH ? "the commit cut short cannot be finished: nothing was changed "
                                       "(--undo-commit puts the old versions back)"
                                     : "the commit cut short cannot be undone: nothing was changed "
                                       "(--finish-commit replaces the files not replaced)");
        return RECORDS_FAILED;
    }
    bool ok = true;
    visit(cwd, entries, count,
          [&](const Entry &e, int dir, const char *name, EntryState state, bool temp_exists, int error) {
              if (dir < 0)
                  report(e.path, "cannot open its directory", error);
              ok = dir >= 0 && settle_entry(dir, name, e, state, temp_exists, settle) && ok;
          });
    if (!ok)
        return RECORDS_FAILED; // the record stays, for another try
    remove_record(tree, leftover);
    return RECORDS_SETTLED;
}

} // namespace

RecordsFound look_for_commit_records(const Tree *tree, const Options *options, size_t *removed)
{
    RecordsFound found = RECORDS_NONE;
    *removed = 0;
    for (size_t i = 0; i < tree->leftover_count; i++) {
        ReadBuffer text = {nullptr, 0, 0};
        const char *cwd;
        Entry *entries = nullptr;
        size_t count = 0;
        if (read_record(tree, &tree->leftovers[i], &text)
            && parse_record(reinterpret_cast<char *>(text.data), text.size, &cwd, &entries, &count)) {
            RecordsFound one = look_at_record(tree, &tree->leftovers[i], cwd, entries, count, options->settle_commit);
            *removed += one == RECORDS_NONE || one == RECORDS_SETTLED;
            if (one > found)
                found = one;
        }
        std::free(entries);
        free_read_buffer(&text);
    }
    if (found == RECORDS_SETTLED)
        note(options->settle_commit == SETTLE_FINISH
                 ? "the commit cut short is finished: every file it names is replaced"
                 : "the commit cut short is undone: every file it names is as it was");
    return found;
}
