#include "names/spellings.h"

#include "names/ascii.h"

#include <cstdint>
#include <cstring>

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The initialisms that code in Go, C# and Java writes in capitals inside
// camelCase and PascalCase names (Go's list of common initialisms, with IO,
// DB, GPU, PDF and SDK).
constexpr const char *initialisms[] = {
    "acl", "api", "ascii", "cpu", "css", "db", "dns", "eof", "gpu", "guid", "html", "http",
    "https", "id", "io", "ip", "json", "lhs", "pdf", "qps", "ram", "rhs", "rpc", "sdk", "sla",
    "smtp", "sql", "ssh", "tcp", "tls", "ttl", "udp", "ui", "uid", "uuid", "uri", "url", "utf8",
    "vm", "xml", "xmpp", "xsrf", "xss",
};

// A word of at most five letters, lowercase, packed into an integer (the
// first letter lowest): the list is compared with one integer each, since
// --compounds asks about every word of the identifiers it renames.  Made
// at compile time, as the list is.
constexpr uint64_t packed(const char *word, size_t length)
{
    uint64_t p = 0;
    for (size_t i = 0; i < length; i++) {
        char c = word[i] >= 'A' && word[i] <= 'Z' ? static_cast<char>(word[i] - 'A' + 'a') : word[i];
        p |= uint64_t(static_cast<unsigned char>(c)) << (8 * i);
    }
    return p;
}

constexpr size_t length_of(const char *word)
{
    size_t n = 0;
    while (word[n] != '\0')
        n++;
    return n;
}

struct PackedList {
    uint64_t words[sizeof initialisms / sizeof *initialisms];
    constexpr PackedList() : words()
    {
        for (size_t i = 0; i < sizeof initialisms / sizeof *initialisms; i++)
            words[i] = packed(initialisms[i], length_of(initialisms[i]));
    }
};

constexpr PackedList packed_initialisms;

bool in_list(const char *word, size_t length)
{
    if (length == 0 || length > 5)
        return false;
    uint64_t p = packed(word, length);
    for (uint64_t known : packed_initialisms.words) {
        if (known == p)
            return true;
    }
    return false;
}

// A plural of an initialism (URLs, IDs): its final s stays lowercase when
// the rest is written in capitals.
bool is_plural_initialism(const char *word, size_t length)
{
    return length >= 3 && to_lower(word[length - 1]) == 's' && !in_list(word, length)
           && in_list(word, length - 1);
}

// Whether the name, between the underscores around it, splits before the
// character at i (which is not its first); end is where its part (up to
// the next underscore) ends.
bool splits_before(const char *name, size_t i, size_t end)
{
    char c = name[i], before = name[i - 1];
    if (!is_upper(c))
        return false;
    if (is_lower(before) || is_digit(before))
        return true;
    if (!is_upper(before) || i + 1 >= end || !is_lower(name[i + 1]))
        return false;
    bool plural = name[i + 1] == 's'
                  && (i + 2 == end || is_upper(name[i + 2]) || is_digit(name[i + 2]));
    return !plural;
}

bool add_word(NameWords *w, size_t start, size_t end)
{
    if (w->count == SPELLING_WORDS)
        return false;
    w->start[w->count] = start;
    w->length[w->count] = end - start;
    w->count++;
    return true;
}

// How a word is written in a style: all lowercase, all capitals,
// capitalised, or as an initialism (capitals, a plural's s lowercase).
enum Form { LOWER, UPPER, CAPITAL, INITIAL };

enum Style { SNAKE, SCREAMING, CAMEL, PASCAL, CAMEL_INITIALISMS, PASCAL_INITIALISMS };

// The form of word i of a name in a style, when word i of the first name
// is an initialism (initial) or not.
Form form_in(Style style, size_t i, bool initial)
{
    switch (style) {
    case SNAKE: return LOWER;
    case SCREAMING: return UPPER;
    case CAMEL: return i == 0 ? LOWER : CAPITAL;
    case PASCAL: return CAPITAL;
    case CAMEL_INITIALISMS: return i == 0 ? LOWER : initial ? INITIAL : CAPITAL;
    default: return initial ? INITIAL : CAPITAL;
    }
}

// Writes the word in the form at out; returns the end.
char *put_word(char *out, const char *word, size_t length, Form form)
{
    bool plural = form == INITIAL && is_plural_initialism(word, length);
    for (size_t i = 0; i < length; i++) {
        char c = word[i];
        bool upper = form == UPPER || (form == INITIAL && !(plural && i == length - 1))
                     || (form == CAPITAL && i == 0);
        *out++ = upper ? to_upper(c) : to_lower(c);
    }
    return out;
}

// The name in the style at out, zero-terminated; initial[i] tells whether
// its word i is an initialism.  Returns the byte after the terminator.
char *spell(const char *name, const NameWords &w, Style style, const bool *initial, char *out)
{
    std::memcpy(out, name, w.prefix);
    out += w.prefix;
    for (size_t i = 0; i < w.count; i++) {
        if (i > 0 && (style == SNAKE || style == SCREAMING))
            *out++ = '_';
        out = put_word(out, name + w.start[i], w.length[i], form_in(style, i, initial[i]));
    }
    std::memcpy(out, name + w.start[w.count - 1] + w.length[w.count - 1], w.suffix);
    out += w.suffix;
    *out++ = '\0';
    return out;
}

// A word of a name is written as an initialism when it is one, or
// when the name writes it in capitals (two letters at least) though it has
// lowercase letters elsewhere: the name then says so itself (loadSVGFile).
void find_initials(const char *name, size_t length, const NameWords &w, bool *initial)
{
    bool has_lower = false;
    for (size_t i = 0; i < length; i++)
        has_lower = has_lower || is_lower(name[i]);
    for (size_t i = 0; i < w.count; i++) {
        const char *word = name + w.start[i];
        size_t letters = 0;
        bool capitals = true;
        for (size_t k = 0; k < w.length[i]; k++) {
            letters += !is_digit(word[k]);
            capitals = capitals && !is_lower(word[k]);
        }
        initial[i] = in_list(word, w.length[i]) || is_plural_initialism(word, w.length[i])
                     || (has_lower && capitals && letters >= 2);
    }
}

bool given(const char *name, const SpelledPair *pairs, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        if (std::strcmp(pairs[i].first, name) == 0)
            return true;
    }
    return false;
}

} // namespace

bool split_name(const char *name, size_t length, NameWords *w)
{
    w->count = 0;
    bool letter = false;
    for (size_t i = 0; i < length; i++) {
        if (static_cast<unsigned char>(name[i]) >= 0x80)
            return false;
        letter = letter || is_lower(name[i]) || is_upper(name[i]);
    }
    if (!letter)
        return false;
    size_t prefix = 0, suffix = 0;
    while (name[prefix] == '_')
        prefix++;
    while (name[length - 1 - suffix] == '_')
        suffix++;
    w->prefix = prefix;
    w->suffix = suffix;
    size_t end = length - suffix;
    size_t start = prefix;
    while (start < end) {
        const char *underscore = static_cast<const char *>(std::memchr(name + start, '_', end - start));
        size_t part_end = underscore != nullptr ? static_cast<size_t>(underscore - name) : end;
        if (part_end == start)
            return false; // two underscores in a row
        size_t word = start;
        for (size_t i = start + 1; i < part_end; i++) {
            if (splits_before(name, i, part_end)) {
                if (!add_word(w, word, i))
                    return false;
                word = i;
            }
        }
        if (!add_word(w, word, part_end))
            return false;
        start = part_end + 1;
    }
    return true;
}

bool is_initialism(const char *word, size_t length)
{
    return in_list(word, length) || is_plural_initialism(word, length);
}

size_t spelling_room(const char *first, const char *second)
{
    return SPELLING_STYLES * (2 * std::strlen(first) + 2 * std::strlen(second) + 2);
}

size_t spell_pair(const char *first, const char *second, char *room, SpelledPair *pairs)
{
    size_t first_length = std::strlen(first), second_length = std::strlen(second);
    NameWords f, s;
    if (!split_name(first, first_length, &f) || !split_name(second, second_length, &s))
        return 0;
    // Each name writes its own initialisms in capitals: HTTPServer is to
    // become WebServer, not WEBServer.
    bool initial[SPELLING_WORDS], second_initial[SPELLING_WORDS];
    find_initials(first, first_length, f, initial);
    find_initials(second, second_length, s, second_initial);
    // The written pair first, so that no style gives its first name again.
    SpelledPair given_pairs[SPELLING_STYLES + 1] = {{first, second}};
    size_t count = 0;
    for (int style = SNAKE; style <= PASCAL_INITIALISMS; style++) {
        char *a = room;
        char *b = spell(first, f, static_cast<Style>(style), initial, a);
        room = spell(second, s, static_cast<Style>(style), second_initial, b);
        if (given(a, given_pairs, count + 1)) {
            room = a;
            continue;
        }
        pairs[count] = {a, b};
        given_pairs[++count] = {a, b};
    }
    return count;
}
