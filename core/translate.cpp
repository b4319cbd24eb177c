#include "translate.h"

#include "arena.h"
#include "key_filter.h"
#include "scanner.h"
#include "utf8.h"
#include "xid.h"

#include <cstdint>
#include <cstring>

// The loop is a template over the word rule (scanner.h) and over whether
// new names are watched: translate picks the instance once for the whole
// stream, so no rule costs a test per word of another, and tokswap's rule
// without watching runs the code it always ran.

// Inlined everywhere: these run once per word of the text.  The filter
// bits of a word: bit 0 set when it may be a key, and while watching bit 1
// when it may be a watched name.
// The filter's words and shift come as values, so that the loop over the
// words keeps them in registers across the calls it makes for renamed ones.
struct FilterView {
    const uint64_t *bits;
    unsigned shift;
    uintptr_t last_head; // last_head_at the end of the text
};

template <bool Watch>
__attribute__((always_inline)) static inline unsigned filter_bits(FilterView filter,
                                                                  const unsigned char *p,
                                                                  size_t length)
{
    uint64_t slot = filter_index(p, length, filter.last_head, filter.shift);
    if constexpr (Watch)
        return (filter.bits[slot / 32] >> (2 * (slot % 32))) & 3;
    else
        return (filter.bits[slot / 64] >> (slot % 64)) & 1;
}

static void write_word(OutStream *out, const char *word, size_t length)
{
    // Short words, nearly all of them, go out with one fixed-size copy.
    if (length < WORD_BUFFER)
        out_write_padded(out, word, length, WORD_BUFFER);
    else
        out_write(out, word, length);
}

// Whether the zero-terminated name, kept in an arena, is the length
// bytes at p (readable up to end).  A short name, most of them, is
// compared as one number.
static bool is_name(const char *name, const unsigned char *p, size_t length, const unsigned char *end)
{
    const unsigned char *n = reinterpret_cast<const unsigned char *>(name);
    if (length < 8 && end - p >= 8) {
        uint64_t a, b;
        std::memcpy(&a, n, 8);
        std::memcpy(&b, p, 8);
        return ((a ^ b) & head_masks.of[length]) == 0 && n[length] == 0;
    }
    for (size_t i = 0; i < length; i++) {
        if (n[i] != p[i])
            return false;
    }
    return n[length] == 0;
}

// The record of a key, or none: the one in the key cache when it is the
// word's, else the table's, which then takes its place there.  The word
// is the length bytes at p (readable up to end); the table is asked with
// it zero-terminated in word, where it is copied first unless it lies
// there already (p is word).  Its mix (word_mix) takes in its tail, so that keys that
// begin alike seldom share a place, and repeats the filter's
// multiplication rather than keeping it from the filter's test, which
// would cost the loop over every word an instruction or two.  Marks the
// name used, unless it is kept where it lies (the word at the offset that
// where() gives).
template <class Where>
static const NameRecord *find_key(const NameTables *tables, char *word, const unsigned char *p,
                                  size_t length, const unsigned char *end, Where where)
{
    uint64_t mixed = word_mix(p, length, end);
    NameTables::CachedKey *cached = &tables->key_cache[mixed >> (64 - tables->key_cache_bits)];
    const NameRecord *r = cached->record;
    if (r == nullptr || cached->mix != mixed || !is_name(r->name, p, length, end)) {
        if (reinterpret_cast<const unsigned char *>(word) != p) {
            std::memcpy(word, p, length);
            word[length] = '\0';
        }
        NameRecord key = {};
        key.name = word;
        r = static_cast<const NameRecord *>(ht_find(tables->from_table, &key));
        if (r == nullptr)
            return nullptr;
        *cached = {r, mixed};
    }
    if (__builtin_expect(tables->kept_in_places != nullptr, 0) && tables->kept_in_places[r->number]
        && tables->kept_here(tables->kept_context, r, where()))
        return nullptr;
    // Read before written: processes that share the marks would otherwise
    // take the cache line from one another at every renamed word, though
    // a mark only ever goes from 0 to 1.
    if (tables->used_marks != nullptr && tables->used_marks[r->number] == 0)
        tables->used_marks[r->number] = 1;
    return r;
}

// A word that is no key and may be a watched name, at offset in the
// stream: told to on_watched when it is one.  Rare, so out of line.
__attribute__((noinline)) static void see_watched(const NameTables *tables, char *word, size_t length,
                                                  unsigned long long offset)
{
    uint32_t slot = tail_mix(word, length) >> (32 - tables->watch_hash_bits);
    if (((tables->watch_hashes[slot / 64] >> (slot % 64)) & 1) == 0)
        return;
    NameRecord key = {};
    key.name = word;
    const NameRecord *r = static_cast<const NameRecord *>(ht_find(tables->to_table, &key));
    if (r != nullptr && r->number != 0 && tables->on_watched != nullptr)
        tables->on_watched(tables->watch_context, r, offset);
}

// A word read into word, of length bytes, judged: its record when it is a
// key, null when it is a word that is no key (a watched name told to
// see_watched, at the offset that where() gives).  The words that lie
// whole in the buffered data are judged by translate_buffered and
// judge_passed instead; every word of the text that is at most
// judged_longest bytes long comes to one of them, wherever it lies in the
// stream, and a longer one can be neither and streams through without a
// copy.
template <bool Watch, class Where>
static const NameRecord *key_of(const NameTables *tables, char *word, size_t length, Where where,
                                const WordGate *gate)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(word);
    const unsigned char *end = p + length;
    FilterView filter = {tables->filter, tables->filter_shift, last_head_at(end)};
    // The filter reads no more than a word's first eight bytes, so the
    // length is tested only for the few words that pass it.
    unsigned bits = filter_bits<Watch>(filter, p, length);
    if (bits == 0 || length > tables->judged_longest)
        return nullptr;
    // Asked only of the few words that pass the filter, so that a gate
    // costs the other words nothing.
    if (gate != nullptr && !gate->takes(gate->context, where()))
        return nullptr;
    word[length] = '\0';
    if (bits & 1) {
        const NameRecord *r = find_key(tables, word, p, length, end, where);
        if (r != nullptr)
            return r;
    }
    if constexpr (Watch) {
        if (bits & 2)
            see_watched(tables, word, length, where());
    }
    return nullptr;
}

// A word that is no key, by the caller's rule: the length of what it
// becomes (at *renamed), or 0.
static size_t other_word(const NameTables *tables, const char *word, size_t length,
                         unsigned long long offset, const char **renamed, const WordGate *gate)
{
    if (length > OTHER_WORD_LONGEST)
        return 0;
    if (gate != nullptr && !gate->takes(gate->context, offset))
        return 0;
    return tables->other_word(tables->other_context, word, length, offset, renamed);
}

// key_of for a word read into word, which began at offset in the stream.
template <bool Watch>
static const NameRecord *key_of_word(const NameTables *tables, char *word, size_t length,
                                     unsigned long long offset, const WordGate *gate)
{
    return key_of<Watch>(tables, word, length, [offset] { return offset; }, gate);
}

// What translate_buffered keeps for the words it judges, in memory, so
// that the loop over the other words has its registers to itself.
struct Judged {
    InStream *in;
    OutStream *out;
    const NameTables *tables;
    char *word;
    const WordGate *gate;
    const unsigned char *end;    // of the buffered data
    const unsigned char *copied; // the text before it is written
    unsigned long long replaced;
};

// Writes the text up to the word at start, then what the word becomes
// (size bytes at renamed, of which Readable bytes can be read, when it is
// no longer), and takes the text to stop as written.  Between renamed
// words lie a few bytes, most often: each piece goes out in one
// fixed-size copy where enough can be read.
template <size_t Readable>
__attribute__((always_inline)) static inline void write_renamed(Judged *j, const unsigned char *start,
                                                                const unsigned char *stop,
                                                                const char *renamed, size_t size)
{
    size_t before = static_cast<size_t>(start - j->copied);
    if (before <= 32 && j->end - j->copied >= 32)
        out_write_padded(j->out, j->copied, before, 32);
    else
        out_write(j->out, j->copied, before);
    if (Readable != 0 && size <= Readable)
        out_write_padded(j->out, renamed, size, Readable);
    else
        out_write(j->out, renamed, size);
    j->copied = stop;
    j->replaced++;
}

// A word of the buffered data, of length bytes at start, that passed the
// filter with bits (or any word, to be renamed by the caller's rule when
// it is no key): judged, and written renamed when it is renamed.
template <bool Watch, bool Other>
__attribute__((noinline)) static void judge_word(Judged *j, unsigned bits, const unsigned char *start,
                                                 size_t length)
{
    const NameTables *tables = j->tables;
    InStream *in = j->in;
    auto where = [in, start] { return in_offset(in, start); };
    if (bits != 0 && length <= tables->judged_longest
        && (j->gate == nullptr || j->gate->takes(j->gate->context, where()))) {
        if (bits & 1) {
            const NameRecord *r = find_key(tables, j->word, start, length, j->end, where);
            if (r != nullptr) {
                // A partner lies in an arena, readable past its end.
                write_renamed<ARENA_READABLE_PAST>(j, start, start + length, r->partner,
                                                   std::strlen(r->partner));
                return;
            }
        }
        if constexpr (Watch) {
            if (bits & 2) {
                std::memcpy(j->word, start, length);
                j->word[length] = '\0';
                see_watched(tables, j->word, length, where());
            }
        }
    }
    if constexpr (Other) {
        const char *renamed;
        size_t n = other_word(tables, reinterpret_cast<const char *>(start), length, where(), &renamed,
                              j->gate);
        if (n != 0)
            write_renamed<0>(j, start, start + length, renamed, n);
    }
}

// Renames the words that lie whole in the stream's buffered data.  Bytes
// up to a renamed word are copied in one piece, so text that holds no key
// costs one copy per buffer.  Stops at the end of the data, or at a word
// that reaches it (it may go on past it), leaving that word unread; by the
// Unicode rule a character that the data's end cuts short stays unread
// too.  Under WORD_RULE_NUMBERS_WHOLE *in_run tells that the data ends
// inside a run of word characters that is no word, whose rest must be
// passed.
template <unsigned Rule, bool Watch, bool Other>
static unsigned long long translate_buffered(InStream *in, OutStream *out,
                                             const NameTables *tables, char *word, bool *in_run,
                                             const WordGate *gate)
{
    const unsigned char *p = in->next;
    const unsigned char *end = in->end;
    if constexpr ((Rule & WORD_RULE_UNICODE) != 0)
        end = utf8_whole_end(p, end);
    Judged judged = {in, out, tables, word, gate, end, p, 0};
    const FilterView filter = {tables->filter, tables->filter_shift, last_head_at(end)};
    WordFinder words;
    WordScan scan = word_finder_init<Rule>(&words, p, end);
    for (;;) {
        // The words that begin and end in a chunk that more data follows,
        // the most of them, in a loop of their own: none reaches end.
        if (!Other && end - scan.chunk > 64) {
            while (scan.begins != 0 && scan.ends != 0) {
                const unsigned char *start = scan.chunk + low_bit(scan.begins);
                const unsigned char *stop = scan.chunk + low_bit(scan.ends);
                scan.begins &= scan.begins - 1;
                scan.ends &= scan.ends - 1;
                size_t length = static_cast<size_t>(stop - start);
                unsigned bits = filter_bits<Watch>(filter, start, length);
                if (__builtin_expect(bits != 0, 0))
                    judge_word<Watch, Other>(&judged, bits, start, length);
            }
        }
        // The others: a word that goes on into the next chunk, the chunk's
        // end, the last chunk.
        const unsigned char *start, *stop;
        if (!next_word(&words, &scan, &start, &stop)) {
            if constexpr ((Rule & WORD_RULE_NUMBERS_WHOLE) != 0)
                *in_run = word_finder_ends_in_run(&words);
            p = end;
            break;
        }
        if (stop == end) {
            p = start;
            break;
        }
        size_t length = static_cast<size_t>(stop - start);
        unsigned bits = filter_bits<Watch>(filter, start, length);
        if (Other || __builtin_expect(bits != 0, 0))
            judge_word<Watch, Other>(&judged, bits, start, length);
    }
    out_write(out, judged.copied, static_cast<size_t>(p - judged.copied));
    in->next = p;
    return judged.replaced;
}

// tokswap's rule: renames the one word at the head of in, read through the
// stream where it crosses the end of the buffered data; max is the word
// buffer's room.
// Writes the word read into word (at offset), which is no key: renamed
// by the caller's rule when it has one, else as it is; whether it was
// renamed.
template <bool Other>
static bool put_other_word(OutStream *out, const NameTables *tables, const char *word, size_t length,
                           unsigned long long offset, const WordGate *gate)
{
    if constexpr (Other) {
        const char *renamed;
        size_t n = other_word(tables, word, length, offset, &renamed, gate);
        if (n > 0) {
            out_write(out, renamed, n);
            return true;
        }
    }
    write_word(out, word, length);
    return false;
}

template <bool Watch, bool Other>
static unsigned long long translate_word(InStream *in, OutStream *out, const NameTables *tables,
                                         char *word, size_t max, const WordGate *gate)
{
    if (is_word_char(read_word(word, max, in, nullptr))) {
        // Longer than every key and watched name: copied through as it streams.
        out_write(out, word, max);
        pass_word(in, out);
        return 0;
    }
    size_t length = std::strlen(word);
    // The byte after the word is unread.
    const NameRecord *r = key_of_word<Watch>(tables, word, length, in_position(in) - length, gate);
    if (r == nullptr)
        return put_other_word<Other>(out, tables, word, length, in_position(in) - length, gate);
    out_write(out, r->partner, std::strlen(r->partner));
    return 1;
}

static void put_char(OutStream *out, const StreamChar &c)
{
    out_write(out, c.bytes, c.length);
}

// Copies the rest of a run of word characters, then the character after
// it; false when the stream ends first.
static bool copy_run(InStream *in, OutStream *out, unsigned rule)
{
    StreamChar c;
    while (read_char(in, rule, &c)) {
        put_char(out, c);
        if (c.kind == CHAR_OTHER)
            return true;
    }
    return false;
}

// The other rules, a character at a time where the buffered data cannot
// be used: the rest of a run that the data ended in, or the separators up
// to the next word, then that word, renamed, and the character after it.
// Each call reads one character at least; *done is set at end of file.
template <unsigned Rule, bool Watch, bool Other>
static unsigned long long translate_slowly(InStream *in, OutStream *out, const NameTables *tables,
                                           char *word, size_t max, bool in_run, bool *done,
                                           const WordGate *gate)
{
    if (in_run) {
        *done = !copy_run(in, out, Rule);
        return 0;
    }
    StreamChar c;
    for (;;) {
        if (!read_char(in, Rule, &c)) {
            *done = true;
            return 0;
        }
        if (c.kind == CHAR_START)
            break;
        put_char(out, c);
        if ((Rule & WORD_RULE_NUMBERS_WHOLE) != 0 && c.kind == CHAR_CONTINUE) {
            *done = !copy_run(in, out, Rule);
            return 0;
        }
        if (!in->in_backup && in->next < in->end)
            return 0;
    }
    size_t length = 0;
    bool more;
    do {
        if (length + c.length > max) {
            // Longer than every key and watched name: copied through as it streams.
            out_write(out, word, length);
            put_char(out, c);
            *done = !copy_run(in, out, Rule);
            return 0;
        }
        std::memcpy(word + length, c.bytes, c.length);
        length += c.length;
        more = read_char(in, Rule, &c);
    } while (more && c.kind != CHAR_OTHER);
    // The character after the word, when there is one, has been read.
    unsigned long long after = in_position(in) - (more ? c.length : 0);
    const NameRecord *r = key_of_word<Watch>(tables, word, length, after - length, gate);
    bool renamed = r != nullptr;
    if (r == nullptr)
        renamed = put_other_word<Other>(out, tables, word, length, after - length, gate);
    else
        out_write(out, r->partner, std::strlen(r->partner));
    if (more)
        put_char(out, c);
    *done = !more;
    return renamed;
}

template <unsigned Rule, bool Watch, bool Other>
static unsigned long long translate_by(InStream *in, OutStream *out, const NameTables *tables,
                                       const WordGate *gate)
{
    char stack_word[STACK_WORD];
    char *word = tables->long_word != nullptr ? tables->long_word : stack_word;
    size_t max = tables->long_word != nullptr ? tables->judged_longest : STACK_WORD - 1;
    unsigned long long replaced = 0;
    while (out->error == 0) {
        bool in_run = false;
        if (!in->in_backup)
            replaced += translate_buffered<Rule, Watch, Other>(in, out, tables, word, &in_run, gate);
        if constexpr (Rule == WORD_RULE_TOKSWAP) {
            if (skip_to_word(in, out) == EOF)
                break;
            replaced += translate_word<Watch, Other>(in, out, tables, word, max, gate);
        } else {
            bool done = false;
            replaced += translate_slowly<Rule, Watch, Other>(in, out, tables, word, max, in_run, &done, gate);
            if (done)
                break;
        }
    }
    return replaced;
}

template <bool Watch, bool Other>
static unsigned long long translate_watching(InStream *in, OutStream *out, const NameTables *tables,
                                             const WordGate *gate)
{
    switch (tables->word_rule) {
    case WORD_RULE_NUMBERS_WHOLE:
        return translate_by<WORD_RULE_NUMBERS_WHOLE, Watch, Other>(in, out, tables, gate);
    case WORD_RULE_UNICODE:
        return translate_by<WORD_RULE_UNICODE, Watch, Other>(in, out, tables, gate);
    case WORD_RULE_FILES:
        return translate_by<WORD_RULE_FILES, Watch, Other>(in, out, tables, gate);
    default:
        return translate_by<WORD_RULE_TOKSWAP, Watch, Other>(in, out, tables, gate);
    }
}

unsigned long long translate_gated(InStream *in, OutStream *out, const NameTables *tables,
                                   const WordGate *gate)
{
    if (tables->other_word != nullptr) {
        if (tables->watching)
            return translate_watching<true, true>(in, out, tables, gate);
        return translate_watching<false, true>(in, out, tables, gate);
    }
    if (tables->watching)
        return translate_watching<true, false>(in, out, tables, gate);
    return translate_watching<false, false>(in, out, tables, gate);
}

unsigned long long translate(InStream *in, OutStream *out, const NameTables *tables)
{
    return translate_gated(in, out, tables, nullptr);
}
