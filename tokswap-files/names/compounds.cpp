#include "names/compounds.h"

#include "names/ascii.h"
#include "names/spellings.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// One name of a pair as words: lowercase, joined by underscores.
struct Side {
    char *words;
    size_t length;
    size_t count;
    uint32_t initial; // bit k: word k is an initialism
};

struct Entry {
    uint32_t source; // the pair's index as given
    Side name[2];    // the first name, the second
    bool plural;  // a plural s after the run is kept (a name of two words or more)
};

// A run of words, as a key: the entry whose first name (forward) or second
// name (back) it is, numbered from 1 (0: none).
struct Slot {
    const char *key;
    size_t length;
    uint64_t hash;
    uint32_t entry[2];
};

enum { FILTER_BITS = 1 << 16 };

} // namespace

struct CompoundTable {
    Entry *entries;
    size_t count;
    Slot *slots;
    size_t slot_count; // a power of two
    size_t longest[2]; // the most words of a key, each way
    size_t room;
    // Every side's words, in one block: a table of many pairs costs a few
    // allocations, not two a pair.
    char *text;
    // A bit for the hash of each word of each key, either way: a run with
    // a word whose bit is clear is no key, found without building it.
    uint64_t key_words[FILTER_BITS / 64];
};

namespace {

uint64_t hash_bytes(uint64_t h, const char *p, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        h ^= static_cast<unsigned char>(p[i]);
        h *= 0x100000001b3ULL;
    }
    return h;
}

const uint64_t HASH_START = 0xcbf29ce484222325ULL;

// The hash of a word lowercase, without copying it.
uint64_t hash_lower(const char *p, size_t n)
{
    uint64_t h = HASH_START;
    for (size_t i = 0; i < n; i++) {
        h ^= static_cast<unsigned char>(to_lower(p[i]));
        h *= 0x100000001b3ULL;
    }
    return h;
}

size_t filter_bit(uint64_t h)
{
    return static_cast<size_t>(h >> 48);
}

// A word, two letters or more, written in capitals (a plural's s aside).
bool in_capitals(const char *word, size_t length)
{
    size_t letters = 0;
    for (size_t k = 0; k < length; k++) {
        bool plural_s = k == length - 1 && word[k] == 's' && k >= 2;
        if (is_lower(word[k]) && !plural_s)
            return false;
        letters += is_lower(word[k]) || is_upper(word[k]);
    }
    return letters >= 2;
}

// 1 when made, 0 for a name without words; its words are written at
// *room (2 bytes a byte of name at most), which is moved past them.
int make_side(const char *name, Side *side, char **room)
{
    size_t length = std::strlen(name);
    NameWords w;
    side->words = nullptr;
    if (!split_name(name, length, &w))
        return 0;
    bool has_lower = false;
    for (size_t i = 0; i < length; i++)
        has_lower = has_lower || is_lower(name[i]);
    side->count = w.count;
    side->initial = 0;
    side->length = 0;
    for (size_t k = 0; k < w.count; k++)
        side->length += w.length[k] + (k > 0);
    side->words = *room;
    char *out = side->words;
    for (size_t k = 0; k < w.count; k++) {
        const char *word = name + w.start[k];
        if (k > 0)
            *out++ = '_';
        for (size_t c = 0; c < w.length[k]; c++)
            *out++ = to_lower(word[c]);
        if (is_initialism(word, w.length[k]) || (has_lower && in_capitals(word, w.length[k])))
            side->initial |= uint32_t(1) << k;
    }
    *out = '\0';
    *room = out + 1;
    return 1;
}

Slot *slot_for(const CompoundTable *t, const char *key, size_t length, uint64_t hash)
{
    size_t at = static_cast<size_t>(hash) & (t->slot_count - 1);
    for (;;) {
        Slot *s = &t->slots[at];
        if (s->key == nullptr
            || (s->hash == hash && s->length == length && std::memcmp(s->key, key, length) == 0))
            return s;
        at = (at + 1) & (t->slot_count - 1);
    }
}

void add_key(CompoundTable *t, size_t entry, int way)
{
    const Side &side = t->entries[entry].name[way];
    uint64_t hash = hash_bytes(HASH_START, side.words, side.length);
    Slot *s = slot_for(t, side.words, side.length, hash);
    if (s->key == nullptr)
        *s = {side.words, side.length, hash, {0, 0}};
    if (s->entry[way] == 0)
        s->entry[way] = static_cast<uint32_t>(entry + 1);
    if (side.count > t->longest[way])
        t->longest[way] = side.count;
    for (const char *word = side.words, *end = side.words + side.length; word < end;) {
        const char *underscore = static_cast<const char *>(std::memchr(word, '_', static_cast<size_t>(end - word)));
        const char *stop = underscore != nullptr ? underscore : end;
        size_t bit = filter_bit(hash_bytes(HASH_START, word, static_cast<size_t>(stop - word)));
        t->key_words[bit / 64] |= uint64_t(1) << (bit % 64);
        word = stop + 1;
    }
}

// How a new word is written: as the identifier writes its words.
enum Form { LOWER, UPPER, CAPITAL, INITIAL };

struct Style {
    bool underscores; // between the new words
    Form head;        // the first new word
    Form rest;        // the others
    bool capitals;    // initialisms written in capitals (INITIAL for them)
};

bool starts_lower(const char *word)
{
    return !is_upper(word[0]);
}

// The style of the identifier around the run of words first to last, for
// new words of which some are initialisms (or none, when no initialism
// needs its way of writing them).
Style style_of(const char *id, size_t length, const NameWords &w, size_t first, size_t last, bool initialisms)
{
    bool has_lower = false, has_upper = false;
    for (size_t i = 0; i < length; i++) {
        has_lower = has_lower || is_lower(id[i]);
        has_upper = has_upper || is_upper(id[i]);
    }
    Style s;
    if (last > first) {
        s.underscores = id[w.start[first + 1] - 1] == '_';
    } else {
        bool between = false;
        for (size_t k = 1; k < w.count; k++)
            between = between || id[w.start[k] - 1] == '_';
        s.underscores = between || !(has_lower && has_upper);
    }
    // Initialisms: as the run writes one, else as the rest of the
    // identifier does, else in capitals.
    int capitals = initialisms ? -1 : 0;
    for (size_t k = first; k <= last && capitals < 0; k++) {
        const char *word = id + w.start[k];
        if (w.length[k] >= 2 && is_initialism(word, w.length[k]))
            capitals = in_capitals(word, w.length[k]);
    }
    for (size_t k = 0; k < w.count && capitals < 0; k++) {
        const char *word = id + w.start[k];
        if (k >= first && k <= last)
            continue;
        if (has_lower && in_capitals(word, w.length[k]))
            capitals = 1;
        else if (w.length[k] >= 2 && is_initialism(word, w.length[k]))
            capitals = 0;
    }
    s.capitals = capitals != 0;
    if (!has_lower) {
        s.head = s.rest = UPPER;
    } else if (!has_upper) {
        s.head = s.rest = LOWER;
    } else {
        s.head = starts_lower(id + w.start[first]) ? LOWER : CAPITAL;
        size_t later = last > first ? first + 1 : first;
        s.rest = s.underscores && starts_lower(id + w.start[later]) ? LOWER : CAPITAL;
    }
    return s;
}

char *put_word(char *out, const char *word, size_t length, Form form)
{
    bool plural = form == INITIAL && length >= 3 && word[length - 1] == 's'
                  && is_initialism(word, length - 1) && !is_initialism(word, length);
    for (size_t i = 0; i < length; i++) {
        char c = word[i];
        bool upper = form == UPPER || (form == INITIAL && !(plural && i == length - 1))
                     || (form == CAPITAL && i == 0);
        *out++ = upper ? to_upper(c) : to_lower(c);
    }
    return out;
}

// The side's words in the style, at out; returns the end.
char *respell(const Side &side, const Style &s, char *out)
{
    const char *word = side.words;
    for (size_t k = 0; k < side.count; k++) {
        const char *end = static_cast<const char *>(std::memchr(word, '_', side.words + side.length - word));
        if (end == nullptr)
            end = side.words + side.length;
        // A word that begins with a digit would join the word before it
        // (digits stay with the word before them): an underscore keeps it
        // apart, in camelCase too.
        if (k > 0 && (s.underscores || (*word >= '0' && *word <= '9')))
            *out++ = '_';
        Form form = k == 0 ? s.head : s.rest;
        if (form == CAPITAL && s.capitals && (side.initial >> k & 1))
            form = INITIAL;
        out = put_word(out, word, static_cast<size_t>(end - word), form);
        word = end + 1;
    }
    return out;
}

// Whether the word ends in a plural s: a lowercase s, or an S after
// capitals alone.
bool ends_in_plural(const char *word, size_t length)
{
    if (length < 2)
        return false;
    char last = word[length - 1];
    if (last == 's')
        return true;
    if (last != 'S')
        return false;
    for (size_t i = 0; i < length; i++) {
        if (is_lower(word[i]))
            return false;
    }
    return true;
}

// Whether the word may be a word of a key, by the filter.
bool may_be_in_key(const CompoundTable *t, const char *word, size_t length)
{
    size_t bit = filter_bit(hash_lower(word, length));
    return (t->key_words[bit / 64] >> (bit % 64)) & 1;
}

// The identifier's words as the filter sees them: unknown[k] is how many
// of the words before word k may be in no key.
struct Known {
    unsigned char unknown[SPELLING_WORDS + 1];
};


} // namespace

CompoundTable *compound_table_new(const CompoundPair *pairs, size_t count)
{
    CompoundTable *t = static_cast<CompoundTable *>(std::calloc(1, sizeof *t));
    if (t == nullptr)
        return nullptr;
    t->entries = static_cast<Entry *>(std::calloc(count + 1, sizeof *t->entries));
    size_t slots = 16;
    while (slots < 4 * (count + 1))
        slots *= 2;
    t->slots = static_cast<Slot *>(std::calloc(slots, sizeof *t->slots));
    t->slot_count = slots;
    // Each word may gain an underscore before it, and a name ends with a
    // zero byte.
    size_t text_size = 1;
    for (size_t i = 0; i < count; i++)
        text_size += 2 * (std::strlen(pairs[i].first) + std::strlen(pairs[i].second) + 2);
    t->text = static_cast<char *>(std::malloc(text_size));
    char *room = t->text;
    if (t->entries == nullptr || t->slots == nullptr || t->text == nullptr) {
        compound_table_free(t);
        return nullptr;
    }
    size_t longest_side = 0;
    for (size_t i = 0; i < count; i++) {
        Entry *e = &t->entries[t->count];
        int first = make_side(pairs[i].first, &e->name[0], &room);
        int second = first == 1 ? make_side(pairs[i].second, &e->name[1], &room) : 0;
        if (second == 0) {
            e->name[0].words = nullptr;
            continue;
        }
        e->source = static_cast<uint32_t>(i);
        e->plural = e->name[0].count >= 2 || e->name[1].count >= 2;
        for (int way = 0; way < 2; way++) {
            // Each word may gain an underscore and change case, no more.
            if (e->name[way].length > longest_side)
                longest_side = e->name[way].length;
        }
        t->count++;
    }
    for (size_t i = 0; i < t->count; i++) {
        add_key(t, i, COMPOUND_FORWARD);
        add_key(t, i, COMPOUND_BACK);
    }
    t->room = COMPOUND_LONGEST + longest_side + 1;
    return t;
}

void compound_table_free(CompoundTable *table)
{
    if (table == nullptr)
        return;
    std::free(table->text);
    std::free(table->entries);
    std::free(table->slots);
    std::free(table);
}

size_t compound_room(const CompoundTable *table)
{
    return table->room;
}

namespace {

// The words of the identifier split and told to the filter; false when
// no run of them can match.
bool look_into(const CompoundTable *t, const char *id, size_t length, NameWords *w, Known *known)
{
    if (t->count == 0 || length > COMPOUND_LONGEST || !split_name(id, length, w))
        return false;
    known->unknown[0] = 0;
    for (size_t k = 0; k < w->count; k++) {
        // The last word of a run may be the word without its plural s.
        const char *word = id + w->start[k];
        bool in_key = may_be_in_key(t, word, w->length[k])
                      || (ends_in_plural(word, w->length[k]) && may_be_in_key(t, word, w->length[k] - 1));
        known->unknown[k + 1] = static_cast<unsigned char>(known->unknown[k] + !in_key);
    }
    return known->unknown[w->count] < w->count;
}

// A run that matches, the pairs taken one way, renamed into out: its
// length, 0 when none does.
size_t match(const CompoundTable *t, CompoundWay way, const char *id, size_t length, const NameWords &w,
             const Known &known, char *out, uint32_t *pair)
{
    // Each run from each first word, its key and hash made word by word
    // as the run grows: the longest that matches wins, then the leftmost,
    // and at one place the words as they are before a plural s.
    char key[COMPOUND_LONGEST + 1];
    size_t most = t->longest[way] < w.count ? t->longest[way] : w.count;
    const Entry *best = nullptr;
    size_t best_run = 0, best_first = 0;
    bool best_plural = false;
    for (size_t first = 0; first < w.count; first++) {
        uint64_t h = HASH_START;
        size_t n = 0;
        for (size_t last = first; last < w.count && last - first < most; last++) {
            if (known.unknown[last + 1] != known.unknown[last])
                break;
            if (last > first) {
                key[n++] = '_';
                h = hash_bytes(h, "_", 1);
            }
            const char *word = id + w.start[last];
            size_t word_length = w.length[last];
            uint64_t before_last = h;
            for (size_t c = 0; c < word_length; c++) {
                before_last = h;
                key[n++] = to_lower(word[c]);
                h = hash_bytes(h, &key[n - 1], 1);
            }
            size_t run = last - first + 1;
            if (run <= best_run)
                continue;
            for (bool plural : {false, true}) {
                if (plural && !ends_in_plural(word, word_length))
                    continue;
                const Slot *s = slot_for(t, key, plural ? n - 1 : n, plural ? before_last : h);
                if (s->key == nullptr || s->entry[way] == 0)
                    continue;
                const Entry &e = t->entries[s->entry[way] - 1];
                if (plural && !e.plural)
                    continue;
                best = &e;
                best_run = run;
                best_first = first;
                best_plural = plural;
                break;
            }
        }
    }
    if (best == nullptr)
        return 0;
    size_t last = best_first + best_run - 1;
    const Side &side = best->name[way == COMPOUND_FORWARD ? 1 : 0];
    Style style = style_of(id, length, w, best_first, last, side.initial != 0);
    size_t start = w.start[best_first];
    size_t end = w.start[last] + w.length[last] - (best_plural ? 1 : 0);
    std::memcpy(out, id, start);
    char *at = respell(side, style, out + start);
    std::memcpy(at, id + end, length - end);
    *pair = best->source;
    return static_cast<size_t>(at - out) + (length - end);
}

} // namespace

size_t rename_compound(const CompoundTable *t, CompoundWay way, const char *id, size_t length, char *out,
                       uint32_t *pair)
{
    NameWords w;
    Known known;
    if (!look_into(t, id, length, &w, &known))
        return 0;
    return match(t, way, id, length, w, known, out, pair);
}

size_t rename_compound_either(const CompoundTable *t, const char *id, size_t length, char *out, uint32_t *pair,
                              CompoundWay *way)
{
    NameWords w;
    Known known;
    if (!look_into(t, id, length, &w, &known))
        return 0;
    for (CompoundWay each : {COMPOUND_FORWARD, COMPOUND_BACK}) {
        *way = each;
        size_t n = match(t, each, id, length, w, known, out, pair);
        if (n > 0)
            return n;
    }
    return 0;
}

CompoundFound find_compound(const CompoundTable *t, const char *id, size_t length, char *out)
{
    NameWords w;
    Known known;
    if (!look_into(t, id, length, &w, &known))
        return COMPOUND_FOUND_NONE;
    if (known.unknown[w.count] == 0 && w.prefix == 0 && w.suffix == 0) {
        // The words lowercase, an underscore between two: as a key is kept.
        char key[2 * COMPOUND_LONGEST + 1];
        size_t n = 0;
        for (size_t k = 0; k < w.count; k++) {
            if (k > 0)
                key[n++] = '_';
            for (size_t c = 0; c < w.length[k]; c++)
                key[n++] = to_lower(id[w.start[k] + c]);
        }
        const Slot *s = slot_for(t, key, n, hash_bytes(HASH_START, key, n));
        if (s->key != nullptr && s->entry[COMPOUND_FORWARD] != 0)
            return COMPOUND_FOUND_WHOLE;
    }
    uint32_t pair;
    return match(t, COMPOUND_FORWARD, id, length, w, known, out, &pair) > 0 ? COMPOUND_FOUND_INSIDE
                                                                           : COMPOUND_FOUND_NONE;
}
