#include "edit/leftover_scan.h"

#include "contexts/lexer.h"
#include "io.h"
#include "json.h"
#include "messages.h"
#include "scanner.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The word's record when it is a key, else null; *failed when memory ran
// out.
const NameRecord *key_of(const NameTables *tables, const unsigned char *word, size_t length, bool *failed)
{
    if (length > tables->from_longest)
        return nullptr;
    char stack[STACK_WORD];
    char *copy = length < sizeof stack ? stack : static_cast<char *>(std::malloc(length + 1));
    if (copy == nullptr) {
        *failed = true;
        return nullptr;
    }
    std::memcpy(copy, word, length);
    copy[length] = '\0';
    NameRecord probe = {copy, nullptr, 0, 0};
    const NameRecord *key = static_cast<const NameRecord *>(ht_find(tables->from_table, &probe));
    if (copy != stack)
        std::free(copy);
    return key;
}

// Where the scan is in the text, for each place's line and column.
struct Lines {
    const unsigned char *line_start;
    unsigned long long line;
};

void move_to(Lines *l, const unsigned char *at)
{
    for (;;) {
        const void *lf = std::memchr(l->line_start, '\n', static_cast<size_t>(at - l->line_start));
        if (lf == nullptr)
            return;
        l->line_start = static_cast<const unsigned char *>(lf) + 1;
        l->line++;
    }
}

void put(OutStream *out, const char *text)
{
    out_write(out, text, std::strlen(text));
}

// Under --json the places are lines of JSON Lines instead.
bool json_lines;
// The contexts renamed in (--in): an old name elsewhere is left there.
unsigned char renamed_contexts = CONTEXT_ALL;

// {"type":"leftover","path":..,"line":..,"column":..,"name":..,"cause":..};
// false when memory runs out.
bool list_json_place(OutStream *out, const char *path, const Lines &l, const unsigned char *word, size_t length,
                     LeftCause cause)
{
    JsonLine j = {};
    json_begin(&j, "leftover");
    json_name(&j, "path", path);
    json_number(&j, "line", l.line);
    json_number(&j, "column", static_cast<size_t>(word - l.line_start) + 1);
    json_name(&j, "name", reinterpret_cast<const char *>(word), length);
    json_text(&j, "cause", left_cause_word(cause));
    bool ok = json_close_line(&j);
    if (ok)
        out_write(out, j.data, j.size);
    json_free(&j);
    return ok;
}

void list_place(OutStream *out, const char *path, const Lines &l, const unsigned char *word, size_t length,
                LeftCause cause)
{
    char at[64];
    std::snprintf(at, sizeof at, ":%llu:%zu: ", l.line, static_cast<size_t>(word - l.line_start) + 1);
    put(out, path);
    put(out, at);
    out_write(out, word, length);
    put(out, " (");
    put(out, left_cause_word(cause));
    put(out, ")\n");
}

// The old names in the size bytes at start, the text of the file shown as
// path; false when memory runs out.
bool scan_text(const char *path, const unsigned char *start, size_t size, const NameTables *tables,
               LeftCause file_cause, OutStream *list, LeftCounts *counts)
{
    const unsigned char *end = start + size;
    Lines lines = {start, 1};
    bool failed = false;
    // The words inside a run that begins with a digit are found too: one
    // right after a digit lies in such a run, which renaming leaves whole.
    unsigned rule = tables->word_rule & ~unsigned(WORD_RULE_NUMBERS_WHOLE);
    bool numbers_whole = (tables->word_rule & WORD_RULE_NUMBERS_WHOLE) != 0;
    // Under --in, a renamed file's contexts, from its whole text.
    const LanguageRules *rules = renamed_contexts != CONTEXT_ALL && file_cause == LEFT_NONE ? rules_for_name(path)
                                                                                            : nullptr;
    Lexer lexer;
    if (rules != nullptr) {
        lexer_init(&lexer);
        lexer_start(&lexer, rules);
        failed = !lexer_feed(&lexer, start, size);
    }
    for (const unsigned char *p = start; p < end && !failed;) {
        WordSpan words[16];
        size_t n = find_words(p, end, rule, words, 16);
        for (size_t i = 0; i < n && !failed; i++) {
            const unsigned char *word = words[i].start;
            size_t length = static_cast<size_t>(words[i].end - word);
            bool in_number = numbers_whole && word > start && word[-1] >= '0' && word[-1] <= '9';
            const NameRecord *key = key_of(tables, word, length, &failed);
            LeftCause cause;
            if (in_number)
                cause = key != nullptr ? (file_cause != LEFT_NONE ? file_cause : LEFT_DIGIT) : LEFT_NONE;
            else if (key != nullptr)
                cause = file_cause != LEFT_NONE
                            ? file_cause
                            : kept_key_cause(tables, key, start, static_cast<size_t>(word - start), true);
            else
                cause = file_cause == LEFT_NONE ? leftover_cause(reinterpret_cast<const char *>(word), length)
                                                : LEFT_NONE;
            // A key, or a name left for another cause, where --in renames
            // nothing is left by --in.
            bool left_by_in = rules != nullptr
                              && (lexer_context_at(&lexer, static_cast<unsigned long long>(word - start))
                                  & renamed_contexts) == 0;
            if (left_by_in && (key != nullptr || cause != LEFT_NONE))
                cause = LEFT_CONTEXT;
            if (cause == LEFT_NONE)
                continue;
            counts->n[cause]++;
            if (list != nullptr) {
                move_to(&lines, word);
                if (!json_lines)
                    list_place(list, path, lines, word, length, cause);
                else if (!list_json_place(list, path, lines, word, length, cause))
                    failed = true;
            }
        }
        if (n < 16)
            break;
        p = words[n - 1].end;
    }
    if (rules != nullptr)
        lexer_free(&lexer);
    return !failed;
}

// Reads the file open at fd whole and looks through it; false, after a
// message, when it cannot be read or memory runs out.
bool scan_open_file(int fd, const char *path, const NameTables *tables, LeftCause file_cause, OutStream *list,
                    LeftCounts *counts)
{
    ReadBuffer text = {nullptr, 0, 0};
    int error = read_all(fd, &text, 0);
    close(fd);
    if (error != 0) {
        report(path, "cannot look for the old names left in it", error);
        return false;
    }
    bool ok = scan_text(path, text.data, text.size, tables, file_cause, list, counts);
    free_read_buffer(&text);
    if (!ok)
        report(path, "out of memory", 0);
    return ok;
}

// The regular files below the directory open at fd (shown as path), in
// the order of their names, but symbolic links and the metadata of
// repositories; depth counts the directories above, so that a loop of
// bind mounts ends.  False after a message.
bool scan_directory(int fd, const char *path, unsigned depth, const NameTables *tables, LeftCause file_cause,
                    OutStream *list, LeftCounts *counts)
{
    struct dirent **names = nullptr;
    DIR *d = fdopendir(fd);
    if (d == nullptr) {
        close(fd);
        report(path, "cannot look for the old names left in it", errno);
        return false;
    }
    // Read whole and sorted, so that the list comes in one order.
    int n = scandirat(dirfd(d), ".", &names, nullptr, alphasort);
    if (n < 0) {
        report(path, "cannot look for the old names left in it", errno);
        closedir(d);
        return false;
    }
    bool ok = true;
    for (int i = 0; i < n; i++) {
        const char *name = names[i]->d_name;
        bool skipped = std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || std::strcmp(name, ".git") == 0
                       || std::strcmp(name, ".hg") == 0 || std::strcmp(name, ".svn") == 0;
        if (!skipped && ok) {
            size_t size = std::strlen(path) + std::strlen(name) + 2;
            char *child = static_cast<char *>(std::malloc(size));
            if (child == nullptr) {
                report(path, "out of memory", 0);
                ok = false;
            } else {
                bool slash = path[0] != '\0' && path[std::strlen(path) - 1] == '/';
                std::snprintf(child, size, "%s%s%s", path, slash ? "" : "/", name);
                struct stat st;
                if (fstatat(dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    report(child, "cannot look for the old names left in it", errno);
                    ok = false;
                } else if (S_ISREG(st.st_mode) || (S_ISDIR(st.st_mode) && depth < 64)) {
                    int child_fd = openat(dirfd(d), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
                    if (child_fd < 0) {
                        report(child, "cannot look for the old names left in it", errno);
                        ok = false;
                    } else if (S_ISREG(st.st_mode)) {
                        ok = scan_open_file(child_fd, child, tables, file_cause, list, counts);
                    } else {
                        ok = scan_directory(child_fd, child, depth + 1, tables, file_cause, list, counts);
                    }
                }
                std::free(child);
            }
        }
        std::free(names[i]);
    }
    std::free(names);
    closedir(d);
    return ok;
}

} // namespace

void set_up_leftover_scan(bool json, unsigned char contexts)
{
    json_lines = json;
    renamed_contexts = contexts;
}

bool scan_leftovers(const Tree *tree, size_t index, const NameTables *tables, LeftCause file_cause, OutStream *list,
                    LeftCounts *counts)
{
    const TreeFile *file = &tree->files[index];
    int dir = tree_file_dir(tree, file);
    int fd = dir < 0 ? -1 : openat(dir, file->name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        report(file->path, "cannot look for the old names left in it", errno);
        return false;
    }
    return scan_open_file(fd, file->path, tables, file_cause, list, counts);
}

bool scan_path_leftovers(const Tree *tree, const char *path, const NameTables *tables, LeftCause cause,
                         OutStream *list, LeftCounts *counts)
{
    // A symbolic link is looked through to what it names; below a
    // directory none is.
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (cause == LEFT_SYMLINK ? 0 : O_NOFOLLOW);
    int fd = open(path, flags);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        // A link to nothing, or to what cannot be read, leaves no name.
        if (fd >= 0)
            close(fd);
        return cause == LEFT_SYMLINK || (report(path, "cannot look for the old names left in it", errno), false);
    }
    // A link to a file of the tree leaves nothing that the tree does not.
    for (size_t i = 0; cause == LEFT_SYMLINK && i < tree->count; i++) {
        if (tree->files[i].dev == st.st_dev && tree->files[i].ino == st.st_ino) {
            close(fd);
            return true;
        }
    }
    if (S_ISREG(st.st_mode))
        return scan_open_file(fd, path, tables, cause, list, counts);
    if (S_ISDIR(st.st_mode) && cause != LEFT_SYMLINK)
        return scan_directory(fd, path, 0, tables, cause, list, counts);
    close(fd);
    return true;
}
