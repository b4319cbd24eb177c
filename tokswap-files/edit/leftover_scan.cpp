#include "edit/leftover_scan.h"

#include "io.h"
#include "messages.h"
#include "scanner.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

} // namespace

bool scan_leftovers(const Tree *tree, size_t index, const NameTables *tables, LeftCause file_cause, OutStream *list,
                    LeftCounts *counts)
{
    const TreeFile *file = &tree->files[index];
    int dir = tree_file_dir(tree, file);
    int fd = dir < 0 ? -1 : openat(dir, file->name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    ReadBuffer text = {nullptr, 0, 0};
    int error = fd < 0 ? errno : read_all(fd, &text, 0);
    if (fd >= 0)
        close(fd);
    if (error != 0) {
        report(file->path, "cannot look for the old names left in it", error);
        return false;
    }
    const unsigned char *start = text.data;
    const unsigned char *end = start + text.size;
    Lines lines = {start, 1};
    bool failed = false;
    for (const unsigned char *p = start; p < end && !failed;) {
        WordSpan words[16];
        size_t n = find_words(p, end, tables->word_rule, words, 16);
        for (size_t i = 0; i < n && !failed; i++) {
            const unsigned char *word = words[i].start;
            size_t length = static_cast<size_t>(words[i].end - word);
            const NameRecord *key = key_of(tables, word, length, &failed);
            LeftCause cause;
            if (key != nullptr)
                cause = file_cause != LEFT_NONE
                            ? file_cause
                            : kept_key_cause(tables, key, start, static_cast<size_t>(word - start), true);
            else
                cause = file_cause == LEFT_NONE ? leftover_cause(reinterpret_cast<const char *>(word), length)
                                                : LEFT_NONE;
            if (cause == LEFT_NONE)
                continue;
            counts->n[cause]++;
            if (list != nullptr) {
                move_to(&lines, word);
                list_place(list, file->path, lines, word, length, cause);
            }
        }
        if (n < 16)
            break;
        p = words[n - 1].end;
    }
    free_read_buffer(&text);
    if (failed)
        report(file->path, "out of memory", 0);
    return !failed;
}
