// Fuzz target for the word rules (scanner.h): the words that find_words
// finds in a text, and the text that translate writes for it, read from
// memory and through a stream whose reads end at places the input chooses,
// compared with a reference written here: code points decoded one at a
// time from the definition of UTF-8, classified by the same tables (xid.h),
// then cut into words by the rule as the documentation states it.
//
// With its bit 2 set the tables also watch the new names (the partners
// that are no key): the words of the text that are one, and where each
// lies in the stream, are compared with the reference's too.
//
// Input layout: byte 0 chooses the rule (its low two bits) and watching
// (bit 2), byte 1 seeds where the stream's reads end; then the pairs file
// up to the first 0xFF (a line's first two words by the rule are a pair,
// lines with fewer are skipped), then the text.
#include "fuzz_targets.h"
#include "names.h"
#include "scanner.h"
#include "translate.h"
#include "xid.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

struct Span {
    size_t begin;
    size_t end;
    bool operator==(const Span &o) const { return begin == o.begin && end == o.end; }
};

struct Char {
    size_t begin;
    size_t end;
    unsigned kind;
};

unsigned ascii_kind(unsigned char b)
{
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_')
        return CHAR_START;
    return b >= '0' && b <= '9' ? CHAR_CONTINUE : CHAR_OTHER;
}

// The code point of the well-formed sequence at i, its length in *length;
// -1 when the byte at i begins none.  From the definition: a lead byte
// 110xxxxx, 1110xxxx or 11110xxx, as many bytes 10xxxxxx as it announces,
// and a value that needs that many bytes, is no surrogate and is at most
// U+10FFFF.
long decode(const std::string &t, size_t i, size_t *length)
{
    unsigned char b = static_cast<unsigned char>(t[i]);
    size_t n = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > t.size())
        return -1;
    long c = b & (0x7F >> n);
    for (size_t k = 1; k < n; k++) {
        unsigned char d = static_cast<unsigned char>(t[i + k]);
        if ((d & 0xC0) != 0x80)
            return -1;
        c = c << 6 | (d & 0x3F);
    }
    static const long least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return -1;
    *length = n;
    return c;
}

std::vector<Char> characters(const std::string &t, unsigned rule)
{
    std::vector<Char> chars;
    for (size_t i = 0; i < t.size();) {
        unsigned char b = static_cast<unsigned char>(t[i]);
        size_t n = 1;
        unsigned kind = CHAR_OTHER;
        if (b < 0x80) {
            kind = ascii_kind(b);
        } else if (rule & WORD_RULE_UNICODE) {
            long c = decode(t, i, &n);
            if (c < 0)
                n = 1;
            else
                kind = xid_kind(static_cast<uint32_t>(c));
        }
        chars.push_back({i, i + n, kind});
        i += n;
    }
    return chars;
}

// A run of word characters is a word when it begins with one that may
// start a word; otherwise, with numbers left whole, it holds none, and
// without, its word begins at the first such character.
std::vector<Span> words_of(const std::string &t, unsigned rule)
{
    std::vector<Char> chars = characters(t, rule);
    std::vector<Span> words;
    for (size_t i = 0; i < chars.size();) {
        if (chars[i].kind == CHAR_OTHER) {
            i++;
            continue;
        }
        size_t j = i;
        while (j < chars.size() && chars[j].kind != CHAR_OTHER)
            j++;
        size_t k = i;
        if (!(rule & WORD_RULE_NUMBERS_WHOLE)) {
            while (k < j && chars[k].kind != CHAR_START)
                k++;
        }
        if (k < j && chars[k].kind == CHAR_START)
            words.push_back({chars[k].begin, chars[j - 1].end});
        i = j;
    }
    return words;
}

std::string rename_text(const std::string &t, unsigned rule,
                        const std::map<std::string, std::string> &names)
{
    std::string out;
    size_t copied = 0;
    for (const Span &w : words_of(t, rule)) {
        out.append(t, copied, w.begin - copied);
        std::string word = t.substr(w.begin, w.end - w.begin);
        auto hit = names.find(word);
        out += hit == names.end() ? word : hit->second;
        copied = w.end;
    }
    out.append(t, copied, std::string::npos);
    return out;
}

// The words of the text that are watched names, each with its offset:
// "name@offset " in the order of the text.
std::string sightings_of(const std::string &t, unsigned rule,
                         const std::map<std::string, std::string> &names)
{
    std::set<std::string> watched;
    for (const auto &pair : names) {
        if (names.count(pair.second) == 0)
            watched.insert(pair.second);
    }
    std::string seen;
    for (const Span &w : words_of(t, rule)) {
        std::string word = t.substr(w.begin, w.end - w.begin);
        if (watched.count(word) != 0)
            seen += word + "@" + std::to_string(w.begin) + " ";
    }
    return seen;
}

// What translation tells of the watched names, in the same form.
void note_sighting(void *context, const NameRecord *record, unsigned long long offset)
{
    *static_cast<std::string *>(context) += std::string(record->name) + "@" + std::to_string(offset) + " ";
}

[[noreturn]] void mismatch(const char *what, unsigned rule, const std::string &expected,
                           const std::string &got)
{
    std::fprintf(stderr, "%s differs (rule %u)\nexpected (%zu bytes): %s\ngot (%zu bytes): %s\n",
                 what, rule, expected.size(), expected.c_str(), got.size(), got.c_str());
    std::abort();
}

void check_words(const std::string &text, unsigned rule)
{
    const unsigned char *base = reinterpret_cast<const unsigned char *>(text.data());
    const unsigned char *end = base + text.size();
    // A few words a call, each call going on after the last word found.
    std::vector<Span> found;
    for (const unsigned char *p = base;;) {
        WordSpan words[3];
        size_t n = find_words(p, end, rule, words, 3);
        for (size_t i = 0; i < n; i++) {
            if (words[i].end <= words[i].start || words[i].start < p)
                std::abort();
            found.push_back({static_cast<size_t>(words[i].start - base),
                             static_cast<size_t>(words[i].end - base)});
            p = words[i].end;
        }
        if (n < 3)
            break;
    }
    std::vector<Span> expected = words_of(text, rule);
    if (found != expected) {
        std::string a, b;
        for (const Span &s : expected)
            a += "[" + text.substr(s.begin, s.end - s.begin) + "]";
        for (const Span &s : found)
            b += "[" + text.substr(s.begin, s.end - s.begin) + "]";
        mismatch("words", rule, a, b);
    }
    // Every way of classifying the chunks this processor has, all words
    // in one call, by the finder whatever the rule.
    std::vector<WordSpan> spans(text.size() + 1);
    for (unsigned path = SCAN_PORTABLE; path < SCAN_PATHS; path++) {
        if (!chunk_path_available(static_cast<ScanPath>(path)))
            continue;
        size_t n = find_words_by_path(base, end, rule, static_cast<ScanPath>(path), spans.data(),
                                      spans.size());
        bool same = n == expected.size();
        for (size_t i = 0; same && i < n; i++)
            same = static_cast<size_t>(spans[i].start - base) == expected[i].begin
                   && static_cast<size_t>(spans[i].end - base) == expected[i].end;
        if (!same)
            mismatch(("words by path " + std::to_string(path)).c_str(), rule, std::to_string(expected.size()),
                     std::to_string(n));
    }
}

// Streams are large; one of each, reused.
InStream text_stream;
OutStream out_stream;

std::string translated(InStream *in, const NameTables *tables)
{
    out_open_memory(&out_stream);
    translate(in, &out_stream, tables);
    if (out_flush(&out_stream) != 0 || in->error != 0)
        std::abort();
    return std::string(reinterpret_cast<const char *>(out_stream.memory), out_stream.memory_size);
}

// The text as messages of a sequenced-packet socket, which a read returns
// one at a time: each read of the stream ends where a message does.  At
// most 64 messages of a text of at most 16 KiB stay within what the socket
// holds before anything reads it.
std::string translated_in_pieces(const std::string &text, unsigned seed, const NameTables *tables)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
        std::abort();
    uint32_t state = seed * 2654435761u + 1;
    size_t at = 0;
    for (int n = 0; at < text.size(); n++) {
        state = state * 1103515245u + 12345u;
        size_t piece = n == 63 ? text.size() - at : 1 + (state >> 16) % (seed & 1 ? 7 : 300);
        if (piece > text.size() - at)
            piece = text.size() - at;
        if (write(fds[1], text.data() + at, piece) != static_cast<ssize_t>(piece))
            std::abort();
        at += piece;
    }
    close(fds[1]);
    in_open_fd(&text_stream, fds[0]);
    std::string out = translated(&text_stream, tables);
    close(fds[0]);
    return out;
}

} // namespace

void words_fuzz(const uint8_t *data, size_t size)
{
    static bool opened = false;
    if (!opened) {
        out_open_fd(&out_stream, -1);
        opened = true;
    }
    if (size < 2)
        return;
    unsigned rule = data[0] & 3;
    bool watch = (data[0] & 4) != 0;
    unsigned seed = data[1];
    std::string rest(reinterpret_cast<const char *>(data) + 2, size - 2);
    size_t cut = rest.find('\xff');
    std::string file = rest.substr(0, cut);
    std::string text = cut == std::string::npos ? std::string() : rest.substr(cut + 1);

    NameTables tables;
    if (new_name_tables(&tables, rule) != LOAD_OK)
        std::abort();
    std::map<std::string, std::string> names;
    // By number, in the order the keys first appear: each key's record and
    // its partner's, as watch_new_names takes them.
    std::vector<NameRecord *> keys, partners;
    for (size_t line = 0; line <= file.size();) {
        size_t lf = file.find('\n', line);
        if (lf == std::string::npos)
            lf = file.size();
        std::string l = file.substr(line, lf - line);
        std::vector<Span> w = words_of(l, rule);
        if (w.size() >= 2) {
            std::string key = l.substr(w[0].begin, w[0].end - w[0].begin);
            std::string partner = l.substr(w[1].begin, w[1].end - w[1].begin);
            names[key] = partner;
            const char *old_partner;
            NameRecord *record = add_pair(&tables, &key[0], &partner[0], &old_partner);
            if (record == nullptr)
                std::abort();
            if (old_partner == nullptr) {
                record->number = static_cast<uint32_t>(keys.size());
                keys.push_back(record);
                partners.push_back(nullptr);
            }
            partners[record->number] = const_cast<NameRecord *>(record_of_name(record->partner));
        }
        line = lf + 1;
    }
    const NameRecord **shared = nullptr;
    size_t shared_count = 0;
    if (watch && watch_new_names(&tables, keys.data(), partners.data(), static_cast<uint32_t>(keys.size()),
                                 &shared, &shared_count) != LOAD_OK)
        std::abort();
    std::free(shared);
    if (finish_tables(&tables) != LOAD_OK)
        std::abort();
    std::string seen;
    tables.on_watched = note_sighting;
    tables.watch_context = &seen;

    check_words(text, rule);
    std::string expected = rename_text(text, rule, names);
    std::string expected_seen = watch ? sightings_of(text, rule, names) : std::string();
    in_open_memory(&text_stream, text.data(), text.size());
    std::string got = translated(&text_stream, &tables);
    if (got != expected)
        mismatch("translation from memory", rule, expected, got);
    if (seen != expected_seen)
        mismatch("watched names from memory", rule, expected_seen, seen);
    if (text.size() <= 16384) {
        seen.clear();
        got = translated_in_pieces(text, seed, &tables);
        if (got != expected)
            mismatch("translation in pieces", rule, expected, got);
        if (seen != expected_seen)
            mismatch("watched names in pieces", rule, expected_seen, seen);
    }
    release_tables(&tables);
}
