// The filter of the keys: a bit for each key's head, set while the tables
// load and tested before a word is looked up, so that most words that are
// no key cost no table lookup.
#ifndef TOKSWAP_KEY_FILTER_H
#define TOKSWAP_KEY_FILTER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

// word_head where fewer than eight bytes can be read: out of line, so that
// the common path keeps no copy on the stack.
__attribute__((noinline)) inline uint64_t word_head_near_end(const unsigned char *p, size_t length)
{
    uint64_t head = 0;
    std::memcpy(&head, p, length < 8 ? length : 8);
    return head;
}

// The masks that keep a word's first bytes in its head, by the word's
// length modulo 64: that many bytes below eight, all eight from eight on.
// A table, since a clamp and two shifts cost a word five instructions more;
// the few words of 64 bytes or more keep fewer, which only the filter sees,
// and it sees the same for the keys.
struct HeadMasks {
    uint64_t of[64];
    constexpr HeadMasks() : of()
    {
        for (unsigned n = 0; n < 64; n++) {
            unsigned kept = n < 8 ? n : 8;
            uint64_t mask = 0;
            for (unsigned b = 0; b < kept; b++)
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
                mask |= UINT64_C(0xFF) << (8 * b);
#else
                mask |= UINT64_C(0xFF) << (56 - 8 * b);
#endif
            of[n] = mask;
        }
    }
};

inline constexpr HeadMasks head_masks;

// Where eight bytes can be read last in text that ends at end; a loop
// over many words compares with it, kept in a register, instead of
// measuring what is left for each.
inline uintptr_t last_head_at(const unsigned char *end)
{
    return reinterpret_cast<uintptr_t>(end) - 8;
}

// The first eight bytes of a word of length bytes at p (fewer, zero-padded,
// when it is shorter), read as one number; last_head is last_head_at of
// where readable bytes end.
inline uint64_t word_head(const unsigned char *p, size_t length, uintptr_t last_head)
{
    if (__builtin_expect(reinterpret_cast<uintptr_t>(p) > last_head, 0))
        return word_head_near_end(p, length);
    uint64_t head;
    std::memcpy(&head, p, 8);
    return head & head_masks.of[length % 64];
}

inline uint64_t word_head(const unsigned char *p, size_t length, const unsigned char *end)
{
    return word_head(p, length, last_head_at(end));
}

// A word's length and first eight bytes, mixed by one multiplication.
// Cheap enough to cost less than the word's scan.
template <class Readable>
inline uint64_t filter_mix(const unsigned char *p, size_t length, Readable end)
{
    return (word_head(p, length, end) ^ (static_cast<uint64_t>(length) << 56)) * UINT64_C(0x9E3779B97F4A7C15);
}

// The filter bit of a word: the top bits of its mix.
template <class Readable>
inline uint64_t filter_index(const unsigned char *p, size_t length, Readable end, unsigned shift)
{
    return filter_mix(p, length, end) >> shift;
}

// A second mix of a word, of its length and last eight bytes (all of
// them when it is shorter), zero-terminated at p + length: for the names
// that differ from others only at the end (count, count_2).
inline uint32_t tail_mix(const char *p, size_t length)
{
    uint64_t tail = 0;
    size_t n = length < 8 ? length : 8;
    std::memcpy(&tail, p + length - n, n);
    return static_cast<uint32_t>(((tail ^ (static_cast<uint64_t>(length) << 56)) * UINT64_C(0xC2B2AE3D27D4EB4F)) >> 32);
}

// The mix of a word's length, head and tail, for the key cache (names.h):
// filter_mix with the last eight bytes mixed in when the word is longer
// than eight (a shorter one is all head).  The tail is one load from p,
// where tail_mix's copy of up to eight bytes into a local would wait for
// the copy's stores.
inline uint64_t word_mix(const unsigned char *p, size_t length, const unsigned char *end)
{
    uint64_t mixed = filter_mix(p, length, end);
    if (length > 8) {
        uint64_t tail;
        std::memcpy(&tail, p + length - 8, 8);
        mixed ^= tail * UINT64_C(0xC2B2AE3D27D4EB4F);
    }
    return mixed;
}

#endif
