// The review's key reader (tokswap-files/review/keys.h), fed byte by byte
// and told at the end that nothing more comes, against a reference that
// sees the whole input at once and cuts it into keys by looking ahead.
// Both must find the same keys, of the same kinds, in the same order.
#include "fuzz_targets.h"

#include "review/keys.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Key {
    KeyKind kind;
    unsigned char byte;
    bool operator==(const Key &o) const { return kind == o.kind && (kind != KEY_BYTE || byte == o.byte); }
};

const unsigned char ESC = 0x1B;

bool between(unsigned char c, unsigned char low, unsigned char high)
{
    return c >= low && c <= high;
}

// The reference.  Each function reads one kind of key from in at *at and
// gives what it makes: a key, nothing (a sequence broken off, *at then at
// the byte that broke it), or, when the input ends first, what a reader
// that waited in vain makes of it.
struct Reference {
    const std::string &in;
    size_t at;
    std::vector<Key> keys;

    bool more() const { return at < in.size(); }
    unsigned char peek() const { return static_cast<unsigned char>(in[at]); }
    void add(KeyKind kind, unsigned char byte = 0) { keys.push_back({kind, byte}); }

    // The bytes of a character after its first; alt: after ESC.
    void utf8(int follow, bool alt)
    {
        for (; follow > 0; follow--) {
            if (!more()) {
                add(KEY_SEQUENCE); // left unfinished: dropped
                return;
            }
            if (!between(peek(), 0x80, 0xBF))
                return; // broken off: dropped
            at++;
        }
        add(alt ? KEY_SEQUENCE : KEY_OTHER);
    }

    static int follow_of(unsigned char c)
    {
        return between(c, 0xC2, 0xDF) ? 1 : between(c, 0xE0, 0xEF) ? 2 : between(c, 0xF0, 0xF4) ? 3 : 0;
    }

    // After ESC [ or ESC O: parameter bytes (of which first is the range),
    // then a final byte.
    void control_sequence(unsigned char first_low, bool csi)
    {
        size_t start = at;
        while (more() && between(peek(), first_low, 0x3F))
            at++;
        if (!more()) {
            add(KEY_SEQUENCE);
            return;
        }
        unsigned char end = peek();
        if (!between(end, 0x40, 0x7E))
            return; // broken off (by ESC too): read afresh
        at++;
        if (csi && end == '~' && in.compare(start, at - 1 - start, "200") == 0) {
            size_t close = in.find("\033[201~", at);
            at = close == std::string::npos ? in.size() : close + 6;
        }
        add(KEY_SEQUENCE);
    }

    void escape()
    {
        while (more() && peek() == ESC)
            at++;
        if (!more()) {
            add(KEY_ESCAPE);
            return;
        }
        introduced(static_cast<unsigned char>(in[at++]));
    }

    // What follows ESC and c, c its first byte after it.
    void introduced(unsigned char c)
    {
        if (c == '[' && more() && peek() == '[') {
            at++;
            if (!more())
                add(KEY_SEQUENCE);
            else if (peek() != ESC)
                at++, add(KEY_SEQUENCE);
        } else if (c == '[') {
            control_sequence(0x20, true);
        } else if (c == 'O') {
            control_sequence(0x30, false);
        } else if (c == 'P' || c == ']' || c == 'X' || c == '^' || c == '_') {
            // Up to BEL or ESC backslash, whatever comes between.
            for (bool after_esc = false; more();) {
                unsigned char s = in[at++];
                if (s == 0x07 || (after_esc && s == '\\'))
                    break;
                after_esc = s == ESC;
            }
            add(KEY_SEQUENCE);
        } else if (follow_of(c) > 0) {
            utf8(follow_of(c), true);
        } else {
            add(KEY_SEQUENCE);
        }
    }

    void run()
    {
        while (more()) {
            unsigned char c = in[at++];
            // The 8-bit forms stand for ESC and a byte 0x40 below them.
            bool eight_bit = c == 0x9B || c == 0x8F || c == 0x90 || c == 0x98 || c == 0x9D || c == 0x9E || c == 0x9F;
            if (c == ESC)
                escape();
            else if (eight_bit)
                introduced(static_cast<unsigned char>(c - 0x40));
            else if (c < 0x80)
                add(KEY_BYTE, c);
            else if (follow_of(c) > 0)
                utf8(follow_of(c), false);
            else
                add(KEY_OTHER);
        }
    }
};

} // namespace

void keys_fuzz(const uint8_t *data, size_t size)
{
    std::string in(reinterpret_cast<const char *>(data), size);
    Reference reference{in, 0, {}};
    reference.run();

    std::vector<Key> got;
    KeyReader k;
    key_reader_init(&k);
    for (size_t i = 0; i < size; i++) {
        unsigned char byte = 0;
        KeyKind kind = key_feed(&k, data[i], &byte);
        if (kind != KEY_NONE)
            got.push_back({kind, byte});
    }
    if (key_pending(&k))
        got.push_back({key_expire(&k), 0});
    if (key_pending(&k) || !(got == reference.keys))
        std::abort();
}
