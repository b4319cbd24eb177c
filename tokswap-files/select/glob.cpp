#include "select/glob.h"

#include "grow.h"

#include <cstdlib>
#include <cstring>

// One step of the automaton.  State i stands before token i; the state
// after the last token accepts.
enum TokenKind : unsigned char {
    T_BYTE,   // the byte itself
    T_SET,    // one byte of the set
    T_STAR,   // any run of bytes but '/': stays, or goes on without a byte
    T_ALL,    // any run of bytes
    T_DIRS,   // "**/": nothing, or anything ending in '/'; the state at a
              // part's start, which may go on without a byte ...
    T_INSIDE, // ... and the state within a part, which may not
};

struct GlobToken {
    TokenKind kind;
    unsigned char byte;
    unsigned char set[32]; // T_SET: bit b of byte b / 8
};

namespace {

bool in_set(const unsigned char *set, unsigned char c)
{
    return (set[c >> 3] >> (c & 7)) & 1;
}

void add_to_set(unsigned char *set, unsigned c)
{
    set[c >> 3] = static_cast<unsigned char>(set[c >> 3] | (1u << (c & 7)));
}

// No set matches '/': parts are matched one by one.
void remove_slash(unsigned char *set)
{
    set['/' >> 3] = static_cast<unsigned char>(set['/' >> 3] & ~(1u << ('/' & 7)));
}

bool is_class_member(const char *name, size_t length, unsigned char c)
{
    auto is = [&](const char *n) { return std::strlen(n) == length && std::memcmp(n, name, length) == 0; };
    bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z', digit = c >= '0' && c <= '9';
    bool graph = c > ' ' && c < 127;
    if (is("alnum"))
        return upper || lower || digit;
    if (is("alpha"))
        return upper || lower;
    if (is("blank"))
        return c == ' ' || c == '\t';
    if (is("cntrl"))
        return c < ' ' || c == 127;
    if (is("digit"))
        return digit;
    if (is("graph"))
        return graph;
    if (is("lower"))
        return lower;
    if (is("print"))
        return graph || c == ' ';
    if (is("punct"))
        return graph && !upper && !lower && !digit;
    if (is("space"))
        return c == ' ' || (c >= '\t' && c <= '\r');
    if (is("upper"))
        return upper;
    return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); // xdigit
}

bool known_class(const char *name, size_t length)
{
    static const char *const names[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                        "lower", "print", "punct", "space", "upper", "xdigit"};
    for (const char *n : names) {
        if (std::strlen(n) == length && std::memcmp(n, name, length) == 0)
            return true;
    }
    return false;
}

// The set that starts at p[*at] == '[' into set; *at ends on its ']'.  The
// first member may be ']'; '-' between two members makes a range (a range
// or class ends are no start of another); "[:name:]" adds a class, and a
// "[:" that is not one is a '['.
GlobStatus parse_set(const char *p, size_t length, size_t *at, unsigned char *set)
{
    size_t j = *at + 1;
    bool negated = j < length && (p[j] == '!' || p[j] == '^');
    j += negated;
    unsigned previous = 0; // a range's start; 0: none
    for (bool first = true;; first = false, j++) {
        if (j >= length)
            return GLOB_UNCLOSED_SET;
        unsigned char c = static_cast<unsigned char>(p[j]);
        if (c == ']' && !first)
            break;
        if (c == '\\') {
            if (++j >= length)
                return GLOB_UNCLOSED_SET;
            c = static_cast<unsigned char>(p[j]);
            add_to_set(set, c);
            previous = c;
        } else if (c == '-' && previous != 0 && j + 1 < length && p[j + 1] != ']') {
            unsigned char end = static_cast<unsigned char>(p[++j]);
            if (end == '\\') {
                if (++j >= length)
                    return GLOB_UNCLOSED_SET;
                end = static_cast<unsigned char>(p[j]);
            }
            for (unsigned b = previous; b <= end; b++)
                add_to_set(set, b);
            previous = 0;
        } else if (c == '[' && j + 1 < length && p[j + 1] == ':') {
            size_t name = j + 2, close = name;
            while (close < length && p[close] != ']')
                close++;
            if (close >= length)
                return GLOB_UNCLOSED_SET;
            if (close == name || p[close - 1] != ':') {
                add_to_set(set, '[');
                previous = '[';
                continue;
            }
            if (!known_class(p + name, close - 1 - name))
                return GLOB_UNKNOWN_CLASS;
            for (unsigned b = 0; b < 256; b++) {
                if (is_class_member(p + name, close - 1 - name, static_cast<unsigned char>(b)))
                    add_to_set(set, b);
            }
            previous = 0;
            j = close;
        } else {
            add_to_set(set, c);
            previous = c;
        }
    }
    if (negated) {
        for (int k = 0; k < 32; k++)
            set[k] = static_cast<unsigned char>(~set[k]);
    }
    remove_slash(set);
    *at = j;
    return GLOB_OK;
}

struct Builder {
    GlobToken *tokens;
    size_t count;
    size_t room;
};

bool add_token(Builder *b, TokenKind kind, unsigned char byte = 0)
{
    if (!grow(&b->tokens, &b->room, b->count, b->count + 1, 16))
        return false;
    GlobToken &t = b->tokens[b->count++];
    t.kind = kind;
    t.byte = byte;
    std::memset(t.set, 0, sizeof t.set);
    return true;
}

bool add_dirs(Builder *b)
{
    return add_token(b, T_DIRS) && add_token(b, T_INSIDE);
}

// A run of stars from p[*at], *at left on its last star.  Two or more that
// are a whole part ("**" between slashes or the ends) cross slashes;
// otherwise they are one '*'.
bool add_stars(Builder *b, const char *p, size_t length, size_t *at)
{
    size_t start = *at, end = start;
    while (end < length && p[end] == '*')
        end++;
    bool alone = end - start >= 2 && (start == 0 || p[start - 1] == '/')
                 && (end == length || p[end] == '/'
                     || (p[end] == '\\' && end + 1 < length && p[end + 1] == '/'));
    *at = end - 1;
    if (!alone)
        return add_token(b, T_STAR);
    if (end < length && p[end] == '/') {
        *at = end; // the slash is part of "**/"
        return add_dirs(b);
    }
    return add_token(b, T_ALL);
}

GlobStatus compile_body(Builder *b, const char *p, size_t length)
{
    for (size_t i = 0; i < length; i++) {
        bool ok;
        switch (p[i]) {
        case '\\':
            if (i + 1 >= length)
                return GLOB_TRAILING_BACKSLASH;
            ok = add_token(b, T_BYTE, static_cast<unsigned char>(p[++i]));
            break;
        case '?':
            ok = add_token(b, T_SET);
            if (ok) {
                std::memset(b->tokens[b->count - 1].set, 0xFF, 32);
                remove_slash(b->tokens[b->count - 1].set);
            }
            break;
        case '[': {
            ok = add_token(b, T_SET);
            GlobStatus status = ok ? parse_set(p, length, &i, b->tokens[b->count - 1].set) : GLOB_NO_MEMORY;
            if (status != GLOB_OK)
                return status;
            break;
        }
        case '*': ok = add_stars(b, p, length, &i); break;
        default: ok = add_token(b, T_BYTE, static_cast<unsigned char>(p[i])); break;
        }
        if (!ok)
            return GLOB_NO_MEMORY;
    }
    return GLOB_OK;
}

bool test_bit(const uint64_t *s, size_t i)
{
    return (s[i / 64] >> (i % 64)) & 1;
}

void set_bit(uint64_t *s, size_t i)
{
    s[i / 64] |= uint64_t(1) << (i % 64);
}

// Adds the states reached without a byte; they lie ahead of the state
// they come from, so one pass in order finds them all.
void close_over(const Glob *g, uint64_t *s)
{
    for (size_t i = 0; i < g->count; i++) {
        if (!test_bit(s, i))
            continue;
        TokenKind k = g->tokens[i].kind;
        if (k == T_STAR || k == T_ALL)
            set_bit(s, i + 1);
        else if (k == T_DIRS)
            set_bit(s, i + 2);
    }
}

// The states after byte c from those of now; false when none is left.
bool step(const Glob *g, const uint64_t *now, uint64_t *next, unsigned char c)
{
    std::memset(next, 0, g->words * sizeof *next);
    for (size_t w = 0; w < g->words; w++) {
        for (uint64_t bits = now[w]; bits != 0; bits &= bits - 1) {
            size_t i = w * 64 + static_cast<size_t>(__builtin_ctzll(bits));
            if (i >= g->count)
                continue;
            const GlobToken &t = g->tokens[i];
            switch (t.kind) {
            case T_BYTE: if (c == t.byte) set_bit(next, i + 1); break;
            case T_SET: if (in_set(t.set, c)) set_bit(next, i + 1); break;
            case T_STAR: if (c != '/') set_bit(next, i); break;
            case T_ALL: set_bit(next, i); break;
            case T_DIRS: set_bit(next, c == '/' ? i : i + 1); break;
            case T_INSIDE: set_bit(next, c == '/' ? i - 1 : i); break;
            }
        }
    }
    close_over(g, next);
    uint64_t any = 0;
    for (size_t w = 0; w < g->words; w++)
        any |= next[w];
    return any != 0;
}

// Runs the automaton over text; with parts, a directory before each slash
// is a match too (and under dir_only the only one).
bool run(const Glob *g, const char *text, size_t length, bool parts)
{
    uint64_t *now = g->states, *next = g->states + g->words;
    std::memset(now, 0, g->words * sizeof *now);
    set_bit(now, 0);
    close_over(g, now);
    for (size_t i = 0;; i++) {
        bool whole = i == length;
        bool directory = parts && !whole && text[i] == '/';
        if ((directory || (whole && !(parts && g->dir_only))) && test_bit(now, g->count))
            return true;
        if (whole || !step(g, now, next, static_cast<unsigned char>(text[i])))
            return false;
        uint64_t *swap = now;
        now = next;
        next = swap;
    }
}

} // namespace

GlobStatus glob_compile(Glob *glob, const char *text)
{
    *glob = Glob();
    const char *p = text;
    bool negated = *p == '!';
    p += negated;
    size_t length = std::strlen(p);
    bool dir_only = length > 0 && p[length - 1] == '/';
    length -= dir_only;
    bool anchored = std::memchr(p, '/', length) != nullptr;
    if (length > 0 && p[0] == '/') {
        p++;
        length--;
    }
    if (length == 0)
        return GLOB_EMPTY;
    Builder b = {nullptr, 0, 0};
    GlobStatus status = anchored || add_dirs(&b) ? compile_body(&b, p, length) : GLOB_NO_MEMORY;
    size_t words = (b.count + 1 + 63) / 64;
    uint64_t *states = status == GLOB_OK ? static_cast<uint64_t *>(std::malloc(2 * words * sizeof *states)) : nullptr;
    if (status == GLOB_OK && states == nullptr)
        status = GLOB_NO_MEMORY;
    if (status != GLOB_OK) {
        std::free(b.tokens);
        return status;
    }
    *glob = {b.tokens, b.count, states, words, negated, dir_only};
    return GLOB_OK;
}

const char *glob_status_text(GlobStatus status)
{
    switch (status) {
    case GLOB_OK: return "no error";
    case GLOB_NO_MEMORY: return "out of memory";
    case GLOB_EMPTY: return "it matches nothing (it is empty)";
    case GLOB_TRAILING_BACKSLASH: return "it ends with a backslash";
    case GLOB_UNCLOSED_SET: return "a '[' is not closed by ']'";
    case GLOB_UNKNOWN_CLASS: return "it names an unknown class in '[:...:]'";
    }
    return "?";
}

bool glob_matches(const Glob *glob, const char *path, size_t length)
{
    return run(glob, path, length, true);
}

bool glob_matches_whole(const Glob *glob, const char *text, size_t length)
{
    return run(glob, text, length, false);
}

void glob_free(Glob *glob)
{
    std::free(glob->tokens);
    std::free(glob->states);
    *glob = Glob();
}
