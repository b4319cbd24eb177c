#include "pairs.h"

#include "grow.h"
#include "io.h"
#include "scanner.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The line on which each name to be replaced was last given, by record
// number: numbers below count have theirs.
struct LineOf {
    unsigned long *line;
    size_t count;
    size_t room;
};

// Records are numbered in turn, so number is at most count.
bool set_line(LineOf *l, uint32_t number, unsigned long line)
{
    if (!grow(&l->line, &l->room, l->count, size_t(number) + 1, 1024))
        return false;
    l->line[number] = line;
    if (number == l->count)
        l->count++;
    return true;
}

NameRecord *find_name(HashTable *table, char *name)
{
    NameRecord key = {};
    key.name = name;
    return static_cast<NameRecord *>(ht_find(table, &key));
}

void line_message(const char *path, unsigned long line, const char *const *parts, size_t count)
{
    char number[32];
    std::snprintf(number, sizeof number, ":%lu: ", line);
    const char *head[] = {program_name, ": ", path, number};
    const char *all[12];
    size_t n = 0;
    for (const char *p : head)
        all[n++] = p;
    for (size_t i = 0; i < count && n < 11; i++)
        all[n++] = parts[i];
    all[n++] = "\n";
    write_line(STDERR_FILENO, all, n);
}

void warn_repeated(const char *path, unsigned long line, const char *name, const char *partner,
                   const char *old_partner, unsigned long old_line)
{
    char earlier[48];
    std::snprintf(earlier, sizeof earlier, "' on line %lu; this line wins", old_line);
    const char *parts[] = {"warning: '", name, "' is paired with '", partner,
                           "' here and with '", old_partner, earlier};
    line_message(path, line, parts, sizeof parts / sizeof parts[0]);
}

// The longest line of data, line feed excluded.
size_t longest_line(const unsigned char *data, size_t size)
{
    size_t longest = 0;
    const unsigned char *end = data + size;
    while (data < end) {
        const unsigned char *lf = static_cast<const unsigned char *>(std::memchr(data, '\n', end - data));
        const unsigned char *stop = lf != nullptr ? lf : end;
        if (static_cast<size_t>(stop - data) > longest)
            longest = static_cast<size_t>(stop - data);
        data = stop + 1;
    }
    return longest;
}

struct Reader {
    const char *path;
    int reverse;
    NameTables *tables;
    char *first;
    char *second;
    LineOf lines;
    uint32_t names; // the next number of a name to be replaced
    bool bad;
};

InStream line_stream;

// Reads one line: its first two names, then the checks and the pair.
// False when the tables cannot take the pair.
bool read_line(Reader *r, const unsigned char *text, size_t size, unsigned long line)
{
    in_open_memory(&line_stream, text, size);
    read_word(r->first, size, &line_stream, nullptr);
    if (r->first[0] == '\0')
        return true;
    read_word(r->second, size, &line_stream, nullptr);
    if (r->second[0] == '\0') {
        const char *parts[] = {"only one name on this line"};
        line_message(r->path, line, parts, 1);
        r->bad = true;
        return true;
    }
    char *name = r->reverse ? r->second : r->first;
    char *partner = r->reverse ? r->first : r->second;
    NameRecord *old = find_name(r->tables->from_table, name);
    if (old != nullptr && std::strcmp(old->partner, partner) != 0)
        warn_repeated(r->path, line, name, partner, old->partner, r->lines.line[old->number]);
    if (add_pair(r->tables, name, partner) != LOAD_OK)
        return false;
    NameRecord *stored = old;
    if (stored == nullptr) {
        stored = find_name(r->tables->from_table, name);
        if (stored == nullptr)
            return false;
        stored->number = r->names++;
    }
    return set_line(&r->lines, stored->number, line);
}

bool read_lines(Reader *r, const unsigned char *data, size_t size)
{
    const unsigned char *end = data + size;
    unsigned long line = 1;
    for (const unsigned char *p = data; p < end; line++) {
        const unsigned char *lf = static_cast<const unsigned char *>(std::memchr(p, '\n', end - p));
        const unsigned char *stop = lf != nullptr ? lf : end;
        if (stop > p && !read_line(r, p, static_cast<size_t>(stop - p), line)) {
            bool full = (ht_stats(r->tables->from_table).errors | ht_stats(r->tables->to_table).errors)
                        & HT_ERR_NOROOM;
            report(r->path, full ? "too many names for the name tables" : "out of memory", 0);
            return false;
        }
        p = stop + 1;
    }
    return true;
}

} // namespace

bool read_pairs_strictly(const char *path, int reverse, NameTables *tables, PairsFile *file)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        report(path, nullptr, errno);
        return false;
    }
    struct stat st;
    ReadBuffer text = {nullptr, 0, 0};
    int error = fstat(fd, &st) != 0 ? errno : 0;
    if (error == 0)
        error = S_ISDIR(st.st_mode) ? EISDIR : read_all(fd, &text, static_cast<size_t>(st.st_size));
    close(fd);
    if (error != 0) {
        report(path, nullptr, error);
        free_read_buffer(&text);
        return false;
    }
    file->dev = st.st_dev;
    file->ino = st.st_ino;

    Reader r = {path, reverse, tables, nullptr, nullptr, {nullptr, 0, 0}, 0, false};
    size_t longest = longest_line(text.data, text.size);
    bool ok = new_name_tables(tables) == LOAD_OK;
    if (ok) {
        r.first = static_cast<char *>(std::malloc(longest + 1));
        r.second = static_cast<char *>(std::malloc(longest + 1));
        ok = r.first != nullptr && r.second != nullptr;
    }
    if (!ok)
        report(path, "out of memory", 0);
    ok = ok && read_lines(&r, text.data, text.size) && !r.bad;
    if (ok && finish_tables(tables) != LOAD_OK) {
        report(path, "out of memory", 0);
        ok = false;
    }
    file->names = r.names;
    std::free(r.first);
    std::free(r.second);
    std::free(r.lines.line);
    free_read_buffer(&text);
    return ok;
}
