#include "review/keys.h"

#include <cstring>

namespace {

const unsigned char ESC = 0x1B;

enum State : unsigned char {
    GROUND,
    ESCAPE,     // after ESC
    CSI,        // after ESC [
    CSI_LINUX,  // after ESC [ [: one byte more
    SS3,        // after ESC O
    STRING,     // after ESC P, ], X, ^ or _: up to BEL or ESC backslash
    STRING_ESC, // an ESC inside one
    UTF8,       // within a character of several bytes
    PASTE,      // between the two marks of a paste
};

// What ends a paste.
const unsigned char paste_end[] = {ESC, '[', '2', '0', '1', '~'};

// A character's first byte in UTF-8: how many bytes follow it, 0 for a
// byte that begins none.
unsigned char utf8_follow(unsigned char b)
{
    if (b >= 0xC2 && b <= 0xDF)
        return 1;
    if (b >= 0xE0 && b <= 0xEF)
        return 2;
    if (b >= 0xF0 && b <= 0xF4)
        return 3;
    return 0;
}

KeyKind ground(KeyReader *k, unsigned char b, unsigned char *key)
{
    if (b == ESC) {
        k->state = ESCAPE;
        return KEY_NONE;
    }
    if (b < 0x80) {
        *key = b;
        return KEY_BYTE;
    }
    // The 8-bit forms of CSI, SS3 and the strings, which a terminal set to
    // send them uses for ESC [, ESC O, ESC P and the others: no byte of
    // UTF-8 begins with them.
    switch (b) {
    case 0x9B: k->state = CSI; k->param_count = 0; return KEY_NONE;
    case 0x8F: k->state = SS3; return KEY_NONE;
    case 0x90: case 0x98: case 0x9D: case 0x9E: case 0x9F: k->state = STRING; return KEY_NONE;
    default: break;
    }
    k->utf8_left = utf8_follow(b);
    if (k->utf8_left == 0)
        return KEY_OTHER;
    k->alt = false;
    k->state = UTF8;
    return KEY_NONE;
}

// A sequence broken off by b: what it held is dropped, and b read afresh.
KeyKind broken(KeyReader *k, unsigned char b, unsigned char *key)
{
    k->state = GROUND;
    return ground(k, b, key);
}

KeyKind after_escape(KeyReader *k, unsigned char b)
{
    k->state = GROUND;
    switch (b) {
    case ESC: k->state = ESCAPE; return KEY_NONE; // Alt with a sequence, or ESC typed twice
    case '[': k->state = CSI; k->param_count = 0; return KEY_NONE;
    case 'O': k->state = SS3; return KEY_NONE;
    case 'P': case ']': case 'X': case '^': case '_': k->state = STRING; return KEY_NONE;
    default: break;
    }
    k->utf8_left = utf8_follow(b);
    if (k->utf8_left == 0)
        return KEY_SEQUENCE; // Alt and a key of one byte
    k->alt = true;
    k->state = UTF8;
    return KEY_NONE;
}

KeyKind in_csi(KeyReader *k, unsigned char b, unsigned char *key)
{
    if (b == '[' && k->param_count == 0) {
        k->state = CSI_LINUX;
        return KEY_NONE;
    }
    if (b >= 0x20 && b <= 0x3F) {
        if (k->param_count < sizeof k->params)
            k->params[k->param_count] = b;
        if (k->param_count <= sizeof k->params)
            k->param_count++;
        return KEY_NONE;
    }
    if (b < 0x40 || b > 0x7E)
        return b == ESC ? (k->state = ESCAPE, KEY_NONE) : broken(k, b, key);
    k->state = GROUND;
    if (b == '~' && k->param_count == 3 && std::memcmp(k->params, "200", 3) == 0) {
        k->state = PASTE;
        k->end_matched = 0;
        return KEY_NONE;
    }
    return KEY_SEQUENCE;
}

KeyKind in_paste(KeyReader *k, unsigned char b)
{
    if (b == paste_end[k->end_matched]) {
        if (++k->end_matched < sizeof paste_end)
            return KEY_NONE;
        k->state = GROUND;
        return KEY_SEQUENCE;
    }
    // The mark's first byte is in it nowhere else.
    k->end_matched = b == ESC ? 1 : 0;
    return KEY_NONE;
}

} // namespace

void key_reader_init(KeyReader *k)
{
    *k = KeyReader();
}

KeyKind key_feed(KeyReader *k, unsigned char b, unsigned char *key)
{
    switch (k->state) {
    case ESCAPE: return after_escape(k, b);
    case CSI: return in_csi(k, b, key);
    case CSI_LINUX:
        if (b == ESC) {
            k->state = ESCAPE;
            return KEY_NONE;
        }
        k->state = GROUND;
        return KEY_SEQUENCE;
    case SS3:
        if (b >= 0x30 && b <= 0x3F)
            return KEY_NONE; // a modifier, as some terminals send
        if (b < 0x40 || b > 0x7E)
            return b == ESC ? (k->state = ESCAPE, KEY_NONE) : broken(k, b, key);
        k->state = GROUND;
        return KEY_SEQUENCE;
    case STRING:
        if (b == 0x07) {
            k->state = GROUND;
            return KEY_SEQUENCE;
        }
        k->state = b == ESC ? STRING_ESC : STRING;
        return KEY_NONE;
    case STRING_ESC:
        if (b == '\\' || b == 0x07) {
            k->state = GROUND;
            return KEY_SEQUENCE;
        }
        k->state = b == ESC ? STRING_ESC : STRING;
        return KEY_NONE;
    case UTF8:
        if (b < 0x80 || b > 0xBF)
            return broken(k, b, key);
        if (--k->utf8_left > 0)
            return KEY_NONE;
        k->state = GROUND;
        return k->alt ? KEY_SEQUENCE : KEY_OTHER;
    case PASTE: return in_paste(k, b);
    default: return ground(k, b, key);
    }
}

bool key_pending(const KeyReader *k)
{
    return k->state != GROUND;
}

int key_wait_ms(const KeyReader *k)
{
    // A terminal writes a key's sequence at once, but a slow link may part
    // it: the wait errs long, since a sequence's last byte taken for a key
    // could answer for every change.  A paste comes in larger pieces.
    return k->state == PASTE ? 1000 : 300;
}

KeyKind key_expire(KeyReader *k)
{
    State was = static_cast<State>(k->state);
    k->state = GROUND;
    if (was == GROUND)
        return KEY_NONE;
    return was == ESCAPE ? KEY_ESCAPE : KEY_SEQUENCE;
}
