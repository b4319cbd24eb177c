// UTF-8 as the word rules read it: a character is a well-formed sequence
// (no overlong form, no surrogate, nothing past U+10FFFF); every other byte
// from 0x80 up begins none and stands for itself, a separator.  Decoding
// starts afresh at each such byte, so where a well-formed character lies
// does not depend on where reading began, only on where characters start.
#ifndef TOKSWAP_UTF8_H
#define TOKSWAP_UTF8_H

#include <cstdint>

// What a lead byte asks of the bytes after it: how many follow, the range
// of the first of them (narrower than 0x80..0xBF after E0, ED, F0 and F4,
// which rules out overlong forms, surrogates and code points past
// U+10FFFF), and the lead's own bits of the code point.  False for a byte
// that begins no sequence (ASCII included).
struct Utf8Lead {
    unsigned more;
    unsigned char low;
    unsigned char high;
    uint32_t bits;
};

inline bool utf8_lead(unsigned char b, Utf8Lead *lead)
{
    lead->low = 0x80;
    lead->high = 0xBF;
    if (b < 0xC2 || b > 0xF4)
        return false;
    if (b < 0xE0) {
        lead->more = 1;
        lead->bits = b & 0x1Fu;
    } else if (b < 0xF0) {
        lead->more = 2;
        lead->bits = b & 0x0Fu;
        if (b == 0xE0)
            lead->low = 0xA0;
        else if (b == 0xED)
            lead->high = 0x9F;
    } else {
        lead->more = 3;
        lead->bits = b & 0x07u;
        if (b == 0xF0)
            lead->low = 0x90;
        else if (b == 0xF4)
            lead->high = 0x8F;
    }
    return true;
}

// The length (2 to 4) of the character that begins at p, a byte from 0x80
// up, with its code point in *c; 0 when p begins no character before end.
inline unsigned utf8_decode(const unsigned char *p, const unsigned char *end, uint32_t *c)
{
    Utf8Lead lead;
    if (!utf8_lead(p[0], &lead) || end - p <= static_cast<long>(lead.more))
        return 0;
    uint32_t code = lead.bits;
    unsigned char low = lead.low, high = lead.high;
    for (unsigned i = 1; i <= lead.more; i++) {
        if (p[i] < low || p[i] > high)
            return 0;
        low = 0x80;
        high = 0xBF;
        code = code << 6 | (p[i] & 0x3Fu);
    }
    *c = code;
    return lead.more + 1;
}

// end, or where a sequence begins among the last three bytes before it that
// end cuts short: more bytes, after a refill, may complete it.
inline const unsigned char *utf8_whole_end(const unsigned char *p, const unsigned char *end)
{
    for (const unsigned char *q = end; q > p && end - q < 3;) {
        unsigned char b = *--q;
        if (b < 0x80)
            break;
        if (b >= 0xC0) {
            long length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
            return end - q < length ? q : end;
        }
    }
    return end;
}

#endif
