#include "names/pairs.h"

#include "grow.h"
#include "io.h"
#include "messages.h"
#include "scanner.h"
#include "names/kept.h"
#include "names/pair_line.h"
#include "names/spellings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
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

// A name to be replaced given again with another partner: which line
// means it cannot be told.
void say_repeated(const char *path, unsigned long line, const char *name, const char *partner,
                  const char *old_partner, unsigned long old_line)
{
    char earlier[48];
    std::snprintf(earlier, sizeof earlier, "' on line %lu", old_line);
    const char *parts[] = {"'", name, "' is paired with '", partner, "' here and with '", old_partner, earlier};
    line_message(path, line, parts, sizeof parts / sizeof parts[0]);
}

// A line of the pairs file that says something: its kind (pair_line.h)
// and, for a pair, its two names, ended in place in the text; for a name
// kept or alone, that name in name; for a line in error, the line from its
// first name in name and the text where it goes wrong in partner, both
// ended in place where the line's text ends (for a number, partner is the
// number alone, ended where it ends).
struct Pair {
    char *name;
    char *partner;
    unsigned long line;
    PairLineKind kind;
};

// The pairs of a stretch of the text's lines, in the order of the lines,
// and the two tables' records of their names once they are stored.  The
// two threads that store them each write an array of their own: records
// kept beside the names in the pairs would put what both threads write in
// the same cache lines.
struct PairList {
    Pair *pairs;
    size_t count;
    size_t room;
    NameRecord **key_records;
    NameRecord **partner_records;
};

// A large text is read in parts, each by a thread of its own, at most
// this many, of at least this many bytes.
constexpr size_t MOST_PARTS = 4;
constexpr size_t BYTES_FOR_A_PART = 512 * 1024;

struct Reader {
    const char *path;
    KeptNames *kept;
    KeptNames *kept_old;
    int reverse;
    unsigned word_rule;
    NameTables *tables;
    PairList parts[MOST_PARTS];
    size_t part_count;
    size_t count; // of the pairs of all parts
    LineOf lines;
    uint32_t names; // the next number of a name to be replaced
    bool bad;
    uint32_t written; // the names numbered below this come from lines
    // Under -c: by number, the written name each name is a spelling of.
    uint32_t *origin;
    size_t origin_room;
    // Under -c, by number: set for a spelling that -r gives back otherwise.
    unsigned char *one_way;
    size_t one_way_room;
    // By number: each name's record and its partner's, for the merge check.
    NameRecord **keys;
    NameRecord **partners;
    size_t keys_room;
    size_t partners_room;
};

// Keeps the record, numbered already, and its partner's while they are at
// hand.  False when memory runs out.
bool keep_record(Reader *r, NameRecord *record)
{
    size_t need = size_t(record->number) + 1;
    if (!grow(&r->keys, &r->keys_room, need - 1, need, 1024)
        || !grow(&r->partners, &r->partners_room, need - 1, need, 1024))
        return false;
    r->keys[record->number] = record;
    r->partners[record->number] = const_cast<NameRecord *>(record_of_name(record->partner));
    return true;
}

// Keeps in list what the line from p to stop, its line feed or the free
// byte after the text, says; its names ended in place.  The bytes up to
// text_end may be read.  False when memory runs out.
bool keep_line(const Reader *r, PairList *list, unsigned char *p, unsigned char *stop,
               const unsigned char *text_end, unsigned long line)
{
    PairLine read = read_pair_line(p, stop, text_end, r->word_rule);
    if (read.kind == PAIR_LINE_EMPTY)
        return true;
    if (!grow(&list->pairs, &list->room, list->count, list->count + 1, 1024))
        return false;
    Pair &pair = list->pairs[list->count++];
    // The names lie in the text, which is ours to end in place.
    auto at = [p](const unsigned char *in_line) { return reinterpret_cast<char *>(p + (in_line - p)); };
    pair = {at(read.first.start), nullptr, line, read.kind};
    switch (read.kind) {
    case PAIR_LINE_PAIR:
        pair.partner = at(read.second.start);
        *at(read.first.end) = '\0';
        *at(read.second.end) = '\0';
        if (r->reverse)
            std::swap(pair.name, pair.partner);
        break;
    case PAIR_LINE_NOT_NAME:
    case PAIR_LINE_TRAILING:
        pair.partner = at(read.bad);
        *at(pair_line_text_end(p, stop)) = '\0';
        break;
    case PAIR_LINE_NUMBER: {
        pair.partner = at(read.bad);
        unsigned char *end = p + (read.bad - p);
        while (end < stop && !pair_line_blank(*end) && *end != '#')
            end++;
        *end = '\0';
        break;
    }
    default:
        *at(read.first.end) = '\0';
        break;
    }
    return true;
}

// One part of the text, from begin to end, which is the text's end or
// just past a line feed: its lines numbered from 1, and how many there
// are.  Nothing past end is read, for another thread ends the names of the
// next part in place.
struct Part {
    const Reader *reader;
    PairList *list;
    unsigned char *begin;
    unsigned char *end;
    unsigned long lines;
    bool ok;
};

// At most one pair a line: the part's list is made that large at once
// rather than grown by copying.
size_t most_lines(const unsigned char *p, const unsigned char *end)
{
    size_t lines = 1;
    while ((p = static_cast<const unsigned char *>(std::memchr(p, '\n', end - p))) != nullptr) {
        lines++;
        p++;
    }
    return lines;
}

// The part's list and flags are kept in locals and stored at the end: the
// parts lie side by side in memory, and a count written at every line
// would take the cache line from the other parts' threads each time.
void *keep_lines(void *argument)
{
    Part *part = static_cast<Part *>(argument);
    unsigned char *end = part->end;
    unsigned long line = 1;
    PairList list = {nullptr, 0, 0, nullptr, nullptr};
    bool ok = grow(&list.pairs, &list.room, 0, most_lines(part->begin, end), 1024);
    for (unsigned char *p = part->begin; p < end && ok; line++) {
        unsigned char *lf = static_cast<unsigned char *>(std::memchr(p, '\n', end - p));
        unsigned char *stop = lf != nullptr ? lf : end;
        ok = keep_line(part->reader, &list, p, stop, end, line);
        p = stop + 1;
    }
    if (ok) {
        list.key_records = static_cast<NameRecord **>(std::calloc(list.count + 1, sizeof(NameRecord *)));
        list.partner_records = static_cast<NameRecord **>(std::calloc(list.count + 1, sizeof(NameRecord *)));
        ok = list.key_records != nullptr && list.partner_records != nullptr;
    }
    *part->list = list;
    part->lines = line - 1;
    part->ok = ok;
    return nullptr;
}

// Splits the text into parts that end at line feeds, reads them, the
// first in this thread and the others each in a thread of its own, and
// numbers their lines on from the part before.  False when memory runs
// out.
bool keep_parts(Reader *r, unsigned char *data, size_t size)
{
    size_t count = std::min(MOST_PARTS, std::max<size_t>(1, size / BYTES_FOR_A_PART));
    Part parts[MOST_PARTS];
    pthread_t threads[MOST_PARTS];
    bool threaded[MOST_PARTS] = {};
    unsigned char *end = data + size;
    unsigned char *from = data;
    for (size_t k = 0; k < count; k++) {
        unsigned char *to = end;
        if (k + 1 < count) {
            unsigned char *at = std::max(from, data + size * (k + 1) / count);
            unsigned char *lf = static_cast<unsigned char *>(std::memchr(at, '\n', end - at));
            to = lf != nullptr ? lf + 1 : end;
        }
        r->parts[k] = {nullptr, 0, 0, nullptr, nullptr};
        parts[k] = {r, &r->parts[k], from, to, 0, false};
        from = to;
    }
    r->part_count = count;
    for (size_t k = 1; k < count; k++)
        threaded[k] = pthread_create(&threads[k], nullptr, keep_lines, &parts[k]) == 0;
    for (size_t k = 0; k < count; k++) {
        if (k == 0 || !threaded[k])
            keep_lines(&parts[k]);
    }
    bool ok = true;
    unsigned long before = 0;
    r->count = 0;
    for (size_t k = 0; k < count; k++) {
        if (threaded[k])
            pthread_join(threads[k], nullptr);
        ok = ok && parts[k].ok;
        for (size_t i = 0; i < r->parts[k].count && before > 0; i++)
            r->parts[k].pairs[i].line += before;
        before += parts[k].lines;
        r->count += r->parts[k].count;
    }
    return ok;
}

// Calls visit with each pair's list and index in the order of the lines
// until it returns false; false then.
template <class Visit>
bool each_pair(Reader *r, Visit visit)
{
    for (size_t k = 0; k < r->part_count; k++) {
        for (size_t i = 0; i < r->parts[k].count; i++) {
            if (!visit(r->parts[k], i))
                return false;
        }
    }
    return true;
}

void free_parts(Reader *r)
{
    for (size_t k = 0; k < r->part_count; k++) {
        std::free(r->parts[k].pairs);
        std::free(r->parts[k].key_records);
        std::free(r->parts[k].partner_records);
    }
    r->part_count = 0;
}

// Stores the partners of the pairs in to_table, in order, up to the first
// the table cannot take.
void *store_partners(void *argument)
{
    Reader *r = static_cast<Reader *>(argument);
    each_pair(r, [r](PairList &list, size_t i) {
        const Pair &pair = list.pairs[i];
        return pair.kind != PAIR_LINE_PAIR
               || (list.partner_records[i] = add_partner(r->tables, pair.partner)) != nullptr;
    });
    return nullptr;
}

void store_keys(Reader *r)
{
    each_pair(r, [r](PairList &list, size_t i) {
        const Pair &pair = list.pairs[i];
        return pair.kind != PAIR_LINE_PAIR || (list.key_records[i] = add_key(r->tables, pair.name)) != nullptr;
    });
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
bool join_line(Reader *r, const PairList &list, size_t i)
{
    const Pair &pair = list.pairs[i];
    switch (pair.kind) {
    case PAIR_LINE_PAIR: break;
    case PAIR_LINE_KEEP:
    case PAIR_LINE_EMPTY: return true;
    default: {
        const char *one[] = {"only one name on this line"};
        const char *same[] = {"'", pair.name, "' is paired with itself (--keep or '", pair.name,
                              " =' keeps a name)"};
        const char *not_name[] = {"'", pair.name, "': '", pair.partner, "' is not a name"};
        const char *trailing[] = {"'", pair.name, "': '", pair.partner,
                                  "' follows the two names (a comment begins with #)"};
        const char *number[] = {"'", pair.partner, "' is a number, not a name (a name begins with a letter or _)"};
        // An editor's byte order mark is invisible in the quoted line.
        bool marked = pair.kind == PAIR_LINE_NOT_NAME && std::strncmp(pair.partner, "\xEF\xBB\xBF", 3) == 0;
        const char *mark[] = {"'", marked ? pair.partner + 3 : "",
                              "' begins with a byte order mark (U+FEFF), which is no name: save the file without it"};
        const char *const *parts = pair.kind == PAIR_LINE_ONE_NAME  ? one
                                   : pair.kind == PAIR_LINE_SAME     ? same
                                   : marked                          ? mark
                                   : pair.kind == PAIR_LINE_NOT_NAME ? not_name
                                   : pair.kind == PAIR_LINE_NUMBER   ? number
                                                                     : trailing;
        size_t count = pair.kind == PAIR_LINE_ONE_NAME ? 1 : pair.kind == PAIR_LINE_NUMBER || marked ? 3 : 5;
        line_message(r->path, pair.line, parts, count);
        r->bad = true;
        return true;
    }
    }
    if (is_kept(r->kept, pair.partner)) {
        const char *parts[] = {"'", pair.name, "' would become '", pair.partner, "', which is kept"};
        line_message(r->path, pair.line, parts, 5);
        r->bad = true;
        return true;
    }
    NameRecord *record = list.key_records[i];
    if (record == nullptr || list.partner_records[i] == nullptr)
        return false;
    const char *old_partner;
    join_pair(record, list.partner_records[i], &old_partner);
    if (old_partner == nullptr) {
        record->number = r->names++;
    } else if (std::strcmp(old_partner, pair.partner) != 0) {
        say_repeated(r->path, pair.line, pair.name, pair.partner, old_partner, r->lines.line[record->number]);
        record->partner = old_partner; // each later line is told the first line's partner
        r->bad = true;
        return true;
    } else {
        return true; // the line that gave the pair first stays its line
    }
    return keep_record(r, record) && set_line(&r->lines, record->number, pair.line);
}

// Whether text is one whole name by the word rule.
bool is_one_name(const char *text, unsigned word_rule)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    const unsigned char *end = p + std::strlen(text);
    WordSpan w;
    return end > p && find_words(p, end, word_rule, &w, 1) == 1 && w.start == p && w.end == end;
}

// The last ".", "::" or "->" in text and its length in *length; null when
// there is none.
const char *last_separator(const char *text, size_t *length)
{
    const char *found = nullptr;
    for (const char *p = text; *p != '\0'; p++) {
        if (*p == '.') {
            found = p;
            *length = 1;
        } else if ((p[0] == ':' && p[1] == ':') || (p[0] == '-' && p[1] == '>')) {
            found = p;
            *length = 2;
            p++;
        }
    }
    return found;
}

// The names kept, from --keep and the lines "NAME =" (under -c a kept
// name is one spelling: the others are renamed); then the pairs whose name
// to be replaced is kept are left out, for a kept name wins over a pair
// that renames it.  False when
// memory runs out.
bool gather_kept(Reader *r, const Options *options)
{
    bool ok = true;
    for (size_t i = 0; i < options->keep_count && ok; i++) {
        const char *name = options->keeps[i];
        if (is_one_name(name, r->word_rule)) {
            ok = kept_add(r->kept, name, std::strlen(name));
            continue;
        }
        // QUALIFIER.NAME: both names.  QUALIFIER::NAME and QUALIFIER->NAME,
        // as the code writes them, keep NAME after the same separators.
        size_t separator = 0;
        const char *dot = last_separator(name, &separator);
        bool qualified = dot != nullptr && dot > name && is_one_name(dot + separator, r->word_rule)
                         && (ok = kept_add_qualified(r->kept, name, static_cast<size_t>(dot - name), dot + separator))
                         && is_one_name(r->kept->qualified[r->kept->qualified_count - 1].qualifier, r->word_rule);
        if (ok && !qualified) {
            const char *parts[] = {"--keep '", name, "': neither a name nor QUALIFIER.NAME"};
            say(parts, 3);
            r->bad = true;
        }
    }
    ok = ok && each_pair(r, [r](const PairList &list, size_t i) {
        const Pair &pair = list.pairs[i];
        return pair.kind != PAIR_LINE_KEEP || kept_add(r->kept, pair.name, std::strlen(pair.name));
    });
    if (!ok || r->kept->count == 0)
        return ok;
    kept_sort(r->kept);
    return each_pair(r, [r](PairList &list, size_t i) {
        Pair &pair = list.pairs[i];
        if (pair.kind != PAIR_LINE_PAIR || !is_kept(r->kept, pair.name))
            return true;
        pair.kind = PAIR_LINE_EMPTY;
        return kept_add(r->kept_old, pair.name, std::strlen(pair.name));
    });
}

bool read_lines(Reader *r, const Options *options, unsigned char *data, size_t size)
{
    // Each pair gives at most one name a number: the arrays by number are
    // made that large at once rather than grown by copying as they fill.
    bool ok = keep_parts(r, data, size) && gather_kept(r, options);
    ok = ok && grow(&r->keys, &r->keys_room, 0, r->count + 1, 1024)
         && grow(&r->partners, &r->partners_room, 0, r->count + 1, 1024)
         && grow(&r->lines.line, &r->lines.room, 0, r->count + 1, 1024);
    if (!ok) {
        report(r->path, "out of memory", 0);
        return false;
    }
    store_pairs(r);
    if (!each_pair(r, [r](const PairList &list, size_t i) { return join_line(r, list, i); })) {
        bool full = (ht_stats(r->tables->from_table).errors | ht_stats(r->tables->to_table).errors)
                    & HT_ERR_NOROOM;
        report(r->path, full ? "too many names for the name tables" : "out of memory", 0);
        return false;
    }
    return true;
}

int place_record(void *item, void *user, uint32_t *)
{
    const NameRecord *r = static_cast<const NameRecord *>(item);
    static_cast<const NameRecord **>(user)[r->number] = r;
    return 0;
}

// The line of each name, and the name itself when two share it, decide
// the order in which names are taken.
struct ByLine {
    const unsigned long *line;
    bool operator()(const NameRecord *a, const NameRecord *b) const
    {
        if (line[a->number] != line[b->number])
            return line[a->number] < line[b->number];
        return a->number < b->number;
    }
};

// Stores one spelling of the pair of the written name w, from line: a
// name given already by a written pair keeps its partner; one that another
// spelling gives another partner is an error.  False when memory runs out.
bool add_spelling(Reader *r, const NameRecord *w, unsigned long line, const char *name,
                  const char *partner, bool one_way)
{
    if (is_kept(r->kept, name))
        return kept_add(r->kept_old, name, std::strlen(name));
    if (is_kept(r->kept, partner)) {
        const char *parts[] = {"'", name, "' would become '", partner, "', which is kept"};
        line_message(r->path, line, parts, sizeof parts / sizeof parts[0]);
        r->bad = true;
        return true;
    }
    NameRecord probe = {const_cast<char *>(name), nullptr, 0, 0};
    const NameRecord *old = static_cast<const NameRecord *>(ht_find(r->tables->from_table, &probe));
    if (old != nullptr) {
        if (old->number < r->written || std::strcmp(old->partner, partner) == 0)
            return true;
        unsigned long old_line = r->lines.line[old->number];
        char earlier[32], later[32];
        std::snprintf(earlier, sizeof earlier, ":%lu and ", old_line);
        std::snprintf(later, sizeof later, ":%lu both give '", line);
        const char *both[] = {r->path, earlier, r->path, later, name, "' a partner: '",
                              old->partner, "', '", partner, "'"};
        // Two spellings of one line's pair: the line is named once.
        const char *one[] = {"'", name, "' gets two partners from its spellings: '", old->partner, "', '",
                             partner, "'"};
        if (old_line == line)
            line_message(r->path, line, one, sizeof one / sizeof one[0]);
        else
            say(both, sizeof both / sizeof both[0]);
        r->bad = true;
        return true;
    }
    // The names are copied into the tables.
    NameRecord *record = add_pair(r->tables, const_cast<char *>(name), const_cast<char *>(partner), nullptr);
    if (record == nullptr || !grow(&r->origin, &r->origin_room, r->names, size_t(r->names) + 1, 1024)
        || !grow(&r->one_way, &r->one_way_room, r->names, size_t(r->names) + 1, 1024))
        return false;
    record->number = r->names++;
    r->origin[record->number] = w->number;
    r->one_way[record->number] = one_way;
    return keep_record(r, record) && set_line(&r->lines, record->number, line);
}

// Under -r the spellings are the forward run's turned round.  A new name
// that several forward spellings give goes back to one of them: to the
// written old name when that is one (it is then no derived pair at all),
// else to the spelling of the latest style, initialisms in capitals
// winning over plain ones.  The forward run takes a rename into such a
// shared name from any other spelling as a merge (merges_made), so that
// -r gives back exactly what a run without a merge made.
bool goes_back(const SpelledPair *pairs, size_t count, size_t k)
{
    for (size_t j = k + 1; j < count; j++) {
        if (std::strcmp(pairs[j].second, pairs[k].second) == 0)
            return false;
    }
    return true;
}

// -c: the spellings of every written pair, in the order of their lines.
bool add_spellings(Reader *r, const NameRecord **by_line)
{
    uint32_t written = r->written;
    if (!grow(&r->origin, &r->origin_room, 0, written, 1024)
        || !grow(&r->one_way, &r->one_way_room, 0, written, 1024))
        return false;
    for (uint32_t i = 0; i < written; i++) {
        r->origin[i] = i;
        r->one_way[i] = 0;
    }
    char *room = nullptr;
    size_t room_size = 0;
    bool ok = true;
    for (uint32_t i = 0; i < written && ok; i++) {
        const NameRecord *w = by_line[i];
        const char *first = r->reverse ? w->partner : w->name;
        const char *second = r->reverse ? w->name : w->partner;
        size_t need = spelling_room(first, second);
        if (need > room_size) {
            std::free(room);
            room = static_cast<char *>(std::malloc(need));
            room_size = room != nullptr ? need : 0;
            if (room == nullptr) {
                ok = false;
                break;
            }
        }
        SpelledPair pairs[SPELLING_STYLES];
        size_t n = spell_pair(first, second, room, pairs);
        unsigned long line = r->lines.line[w->number];
        for (size_t k = 0; k < n && ok; k++) {
            bool back = goes_back(pairs, n, k) && std::strcmp(pairs[k].second, second) != 0;
            if (r->reverse && !back)
                continue;
            const char *name = r->reverse ? pairs[k].second : pairs[k].first;
            const char *partner = r->reverse ? pairs[k].first : pairs[k].second;
            ok = add_spelling(r, w, line, name, partner, !back);
        }
    }
    std::free(room);
    return ok;
}

// Orders names by partner, then by line: the names that become one name
// come together, the first of them first.
struct ByPartner {
    ByLine by_line;
    bool operator()(const NameRecord *a, const NameRecord *b) const
    {
        if (a->partner != b->partner)
            return std::less<const char *>()(a->partner, b->partner);
        return by_line(a, b);
    }
};

// One message of the merge check: the name at a line that becomes what an
// earlier line's name becomes.
struct Merge {
    const NameRecord *name;
    const NameRecord *earlier;
};

// Two names to be replaced that get one partner would become one: each
// such name after the first is reported at its line, naming the first,
// in the order of the lines, when report_them; *found is how many there
// are.  False when memory runs out.
bool check_shared_partners(const Reader *r, const NameRecord **names, uint32_t count,
                           bool report_them, unsigned long long *found)
{
    std::sort(names, names + count, ByPartner{ByLine{r->lines.line}});
    Merge *merges = nullptr;
    size_t merge_count = 0, merge_room = 0;
    for (uint32_t i = 1; i < count; i++) {
        size_t first = i - 1;
        for (; i < count && names[i]->partner == names[first]->partner; i++) {
            // Spellings of one written pair that share a partner merge
            // names only where both occur, which the run finds out.
            size_t earlier = first;
            while (earlier < i && r->origin != nullptr
                   && r->origin[names[earlier]->number] == r->origin[names[i]->number])
                earlier++;
            if (earlier == i)
                continue;
            if (!grow(&merges, &merge_room, merge_count, merge_count + 1, 16)) {
                std::free(merges);
                return false;
            }
            merges[merge_count++] = {names[i], names[earlier]};
        }
    }
    *found = merge_count;
    ByLine by_line{r->lines.line};
    std::sort(merges, merges + merge_count,
              [&](const Merge &a, const Merge &b) { return by_line(a.name, b.name); });
    for (size_t i = 0; i < merge_count && report_them; i++) {
        const Merge &m = merges[i];
        char earlier[48];
        std::snprintf(earlier, sizeof earlier, "' and line %lu's '", r->lines.line[m.earlier->number]);
        bool spelled = m.name->number >= r->written || m.earlier->number >= r->written;
        const char *parts[] = {"'", m.name->name, earlier, m.earlier->name, "' would both become '",
                               m.name->partner, spelled ? "' (spellings that -c derives)" : "'"};
        line_message(r->path, r->lines.line[m.name->number], parts, sizeof parts / sizeof parts[0]);
    }
    std::free(merges);
    return true;
}

} // namespace

const NameRecord **records_by_number(NameTables *tables, uint32_t count)
{
    const NameRecord **by_number =
        static_cast<const NameRecord **>(std::calloc(size_t(count) + 1, sizeof *by_number));
    if (by_number == nullptr) {
        say_out_of_memory();
        return nullptr;
    }
    ht_walk(tables->from_table, place_record, by_number);
    return by_number;
}

// What follows the reading of the lines: the spellings, the merge check,
// the watching of new names and the filter.  False, after a message, on
// any failure.
bool finish_reading(Reader *r, const Options *options)
{
    r->written = r->names;
    NameTables *tables = r->tables;
    bool ok = true;
    if (options->case_variants) {
        const NameRecord **names = records_by_number(tables, r->names);
        if (names == nullptr)
            return false;
        std::sort(names, names + r->names, ByLine{r->lines.line});
        ok = add_spellings(r, names);
        std::free(names);
    }
    if (ok && options->merge_check) {
        const NameRecord **shared;
        size_t count;
        ok = watch_new_names(tables, r->keys, r->partners, r->names, &shared, &count) == LOAD_OK;
        unsigned long long merges = 0;
        ok = ok && check_shared_partners(r, shared, static_cast<uint32_t>(count), !options->allow_merge, &merges);
        std::free(shared);
        r->bad = r->bad || (merges > 0 && !options->allow_merge);
    }
    if (ok && !r->bad)
        ok = finish_tables(tables) == LOAD_OK;
    if (!ok)
        report(r->path, "out of memory", 0);
    return ok && !r->bad;
}

bool read_pairs_file(const char *path, PairsFile *file)
{
    bool from_stdin = std::strcmp(path, "-") == 0;
    // An empty name would leave the message's subject blank.
    file->path = from_stdin ? "(standard input)" : path[0] == '\0' ? "''" : path;
    file->text = {nullptr, 0, 0};
    int fd = from_stdin ? STDIN_FILENO : open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        report(file->path, nullptr, errno);
        return false;
    }
    struct stat st;
    int error = fstat(fd, &st) != 0 ? errno : 0;
    // Standard input may be a file read from the middle, or a pipe: read
    // to its end.
    size_t size = from_stdin ? 0 : static_cast<size_t>(st.st_size);
    if (error == 0)
        error = S_ISDIR(st.st_mode) ? EISDIR : read_all(fd, &file->text, size);
    if (!from_stdin)
        close(fd);
    if (error != 0) {
        report(file->path, "cannot read the pairs file", error);
        free_read_buffer(&file->text);
        return false;
    }
    file->dev = st.st_dev;
    file->ino = st.st_ino;
    return true;
}

bool pairs_from_lines(char *const *lines, size_t count, PairsFile *file)
{
    file->path = "-e";
    file->dev = 0;
    file->ino = 0;
    size_t size = 0;
    for (size_t i = 0; i < count; i++)
        size += std::strlen(lines[i]) + 1;
    // A byte after the data stays free, as read_all leaves it.
    file->text = {static_cast<unsigned char *>(std::malloc(size + 1)), size, size + 1};
    if (file->text.data == nullptr) {
        report("-e", "out of memory", 0);
        file->text = {nullptr, 0, 0};
        return false;
    }
    unsigned char *p = file->text.data;
    for (size_t i = 0; i < count; i++) {
        size_t length = std::strlen(lines[i]);
        std::memcpy(p, lines[i], length);
        p[length] = '\n';
        p += length + 1;
    }
    return true;
}

// The keys kept after a qualifier, marked by number for translation
// (names.h).  False when memory runs out.
static bool mark_kept_in_places(const PairsFile *file, NameTables *tables)
{
    if (file->kept.qualified_count == 0)
        return true;
    unsigned char *marks = static_cast<unsigned char *>(std::calloc(size_t(file->names) + 1, 1));
    if (marks == nullptr)
        return false;
    for (size_t i = 0; i < file->kept.qualified_count; i++) {
        NameRecord probe = {file->kept.qualified[i].name, nullptr, 0, 0};
        const NameRecord *key = static_cast<const NameRecord *>(ht_find(tables->from_table, &probe));
        if (key != nullptr)
            marks[key->number] = 1;
    }
    tables->kept_in_places = marks;
    return true;
}

bool load_pairs_strictly(PairsFile *file, const Options *options, unsigned word_rule, NameTables *tables)
{
    Reader r = {};
    r.path = file->path;
    r.kept = &file->kept;
    r.kept_old = &file->kept_old;
    r.reverse = options->reverse;
    r.word_rule = word_rule;
    r.tables = tables;
    bool ok = new_name_tables(tables, word_rule) == LOAD_OK;
    if (!ok)
        report(file->path, "out of memory", 0);
    else
        expect_name_bytes(tables, file->text.size);
    ok = ok && read_lines(&r, options, file->text.data, file->text.size) && !r.bad && finish_reading(&r, options);
    file->names = r.names;
    file->written = r.written;
    file->line = r.lines.line;
    file->origin = r.origin;
    file->one_way = r.one_way;
    kept_sort(&file->kept_old);
    if (ok && !mark_kept_in_places(file, tables)) {
        report(file->path, "out of memory", 0);
        ok = false;
    }
    std::free(r.keys);
    std::free(r.partners);
    free_parts(&r);
    free_read_buffer(&file->text);
    return ok;
}
