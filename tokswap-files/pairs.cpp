#include "pairs.h"

#include "grow.h"
#include "io.h"
#include "messages.h"
#include "scanner.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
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

void warn_repeated(const char *path, unsigned long line, const char *name, const char *partner,
                   const char *old_partner, unsigned long old_line)
{
    char earlier[48];
    std::snprintf(earlier, sizeof earlier, "' on line %lu; this line wins", old_line);
    const char *parts[] = {"warning: '", name, "' is paired with '", partner,
                           "' here and with '", old_partner, earlier};
    line_message(path, line, parts, sizeof parts / sizeof parts[0]);
}

// A line of the pairs file that holds names: its first two, ended in
// place in the text (both null for a line of one name), and the two
// tables' records of them once they are stored.
struct Pair {
    char *name;
    char *partner;
    unsigned long line;
    NameRecord *key_record;
    NameRecord *partner_record;
};

struct Reader {
    const char *path;
    int reverse;
    unsigned word_rule;
    NameTables *tables;
    Pair *pairs;
    size_t count;
    size_t room;
    LineOf lines;
    uint32_t names; // the next number of a name to be replaced
    bool bad;
};

// The first two names of the line from p to stop, words by the rule of
// the text; how many there are (0 to 2).  The bytes up to text_end may be
// read: the word finder then takes a short line in one whole block of 64
// bytes (no word runs past the line feed at stop), yet never reads more
// than a block past the line.
size_t line_names(const Reader *r, const unsigned char *p, const unsigned char *stop,
                  const unsigned char *text_end, WordSpan names[2])
{
    const unsigned char *limit = stop - p >= 64 || text_end - p < 64 ? stop : p + 64;
    size_t n = find_words(p, limit, r->word_rule, names, 2);
    while (n > 0 && names[n - 1].start >= stop)
        n--;
    return n;
}

// Keeps the names of the line from p to stop, its line feed or the free
// byte after the text, ended in place.  False when memory runs out.
bool keep_line(Reader *r, unsigned char *p, unsigned char *stop, const unsigned char *text_end,
               unsigned long line)
{
    WordSpan names[2];
    size_t n = line_names(r, p, stop, text_end, names);
    if (n == 0)
        return true;
    if (!grow(&r->pairs, &r->room, r->count, r->count + 1, 1024))
        return false;
    Pair &pair = r->pairs[r->count++];
    pair = {nullptr, nullptr, line, nullptr, nullptr};
    if (n == 1)
        return true;
    // The names lie in the text, which is ours to end in place.
    char *first = reinterpret_cast<char *>(p + (names[0].start - p));
    char *second = reinterpret_cast<char *>(p + (names[1].start - p));
    p[names[0].end - p] = '\0';
    p[names[1].end - p] = '\0';
    pair.name = r->reverse ? second : first;
    pair.partner = r->reverse ? first : second;
    return true;
}

bool keep_lines(Reader *r, unsigned char *data, size_t size)
{
    unsigned char *end = data + size;
    unsigned long line = 1;
    for (unsigned char *p = data; p < end; line++) {
        unsigned char *lf = static_cast<unsigned char *>(std::memchr(p, '\n', end - p));
        unsigned char *stop = lf != nullptr ? lf : end;
        if (!keep_line(r, p, stop, end, line))
            return false;
        p = stop + 1;
    }
    return true;
}

// Stores the partners of the pairs in to_table, in order, up to the first
// the table cannot take.
void *store_partners(void *argument)
{
    Reader *r = static_cast<Reader *>(argument);
    for (size_t i = 0; i < r->count; i++) {
        Pair &pair = r->pairs[i];
        if (pair.partner != nullptr && (pair.partner_record = add_partner(r->tables, pair.partner)) == nullptr)
            break;
    }
    return nullptr;
}

void store_keys(Reader *r)
{
    for (size_t i = 0; i < r->count; i++) {
        Pair &pair = r->pairs[i];
        if (pair.name != nullptr && (pair.key_record = add_key(r->tables, pair.name)) == nullptr)
            break;
    }
}

// Below this many pairs a second thread costs more than it saves.
constexpr size_t PAIRS_FOR_A_THREAD = 4096;

// Fills the two tables, each in a thread of its own when there are many
// pairs: the tables are independent until the pairs are joined, and most
// of a load is waiting for the memory of one table or the other.
void store_pairs(Reader *r)
{
    pthread_t partners;
    bool threaded = r->count >= PAIRS_FOR_A_THREAD
                    && pthread_create(&partners, nullptr, store_partners, r) == 0;
    store_keys(r);
    if (threaded)
        pthread_join(partners, nullptr);
    else
        store_partners(r);
}

// The pair's line, checked and joined in the order of the lines.  False
// when the tables could not take the pair or memory runs out.
bool join_line(Reader *r, const Pair &pair)
{
    if (pair.name == nullptr) {
        const char *parts[] = {"only one name on this line"};
        line_message(r->path, pair.line, parts, 1);
        r->bad = true;
        return true;
    }
    NameRecord *record = pair.key_record;
    if (record == nullptr || pair.partner_record == nullptr)
        return false;
    const char *old_partner;
    join_pair(record, pair.partner_record, &old_partner);
    if (old_partner == nullptr)
        record->number = r->names++;
    else if (std::strcmp(old_partner, pair.partner) != 0)
        warn_repeated(r->path, pair.line, pair.name, pair.partner, old_partner,
                      r->lines.line[record->number]);
    return set_line(&r->lines, record->number, pair.line);
}

bool read_lines(Reader *r, unsigned char *data, size_t size)
{
    if (!keep_lines(r, data, size)) {
        report(r->path, "out of memory", 0);
        return false;
    }
    store_pairs(r);
    for (size_t i = 0; i < r->count; i++) {
        if (!join_line(r, r->pairs[i])) {
            bool full = (ht_stats(r->tables->from_table).errors | ht_stats(r->tables->to_table).errors)
                        & HT_ERR_NOROOM;
            report(r->path, full ? "too many names for the name tables" : "out of memory", 0);
            return false;
        }
    }
    return true;
}

} // namespace

bool read_pairs_file(const char *path, PairsFile *file)
{
    file->path = path;
    file->text = {nullptr, 0, 0};
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        report(path, nullptr, errno);
        return false;
    }
    struct stat st;
    int error = fstat(fd, &st) != 0 ? errno : 0;
    if (error == 0)
        error = S_ISDIR(st.st_mode) ? EISDIR : read_all(fd, &file->text, static_cast<size_t>(st.st_size));
    close(fd);
    if (error != 0) {
        report(path, nullptr, error);
        free_read_buffer(&file->text);
        return false;
    }
    file->dev = st.st_dev;
    file->ino = st.st_ino;
    return true;
}

bool load_pairs_strictly(PairsFile *file, int reverse, unsigned word_rule, NameTables *tables)
{
    Reader r = {file->path, reverse, word_rule, tables, nullptr, 0, 0, {nullptr, 0, 0}, 0, false};
    bool ok = new_name_tables(tables, word_rule) == LOAD_OK;
    if (!ok)
        report(file->path, "out of memory", 0);
    ok = ok && read_lines(&r, file->text.data, file->text.size) && !r.bad;
    if (ok && finish_tables(tables) != LOAD_OK) {
        report(file->path, "out of memory", 0);
        ok = false;
    }
    file->names = r.names;
    std::free(r.lines.line);
    std::free(r.pairs);
    free_read_buffer(&file->text);
    return ok;
}
