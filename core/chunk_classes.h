// The classes of 64 bytes at a time, the word finder's first step
// (scanner.h): which bytes may start a word by tokswap's rule (letters and
// underscores), which are word characters (those and digits), and which
// are from 0x80 up.  Three ways give the same masks: a loop over the bytes
// that any machine runs, and on x86-64 16 bytes (SSE2, always there) or 32
// bytes (AVX2, where the processor has it) a step.
#ifndef TOKSWAP_CHUNK_CLASSES_H
#define TOKSWAP_CHUNK_CLASSES_H

#include <cstdint>

#if defined(__x86_64__) && !defined(TOKSWAP_PORTABLE_SCANNER)
#define TOKSWAP_CHUNK_VECTORS 1
#include <immintrin.h>
#endif

// Bit i of each mask tells of byte i.
struct ChunkClasses {
    uint64_t starts;
    uint64_t parts;
    uint64_t high;
};

// How a finder classifies its chunks: SCAN_PORTABLE is there everywhere,
// the others only where chunk_path_available says so.
enum ScanPath : unsigned { SCAN_PORTABLE, SCAN_SSE2, SCAN_AVX2, SCAN_PATHS };

inline ChunkClasses chunk_classes_portable(const unsigned char *p)
{
    ChunkClasses c = {0, 0, 0};
    for (unsigned i = 0; i < 64; i++) {
        unsigned b = p[i];
        bool letter = ((b | 0x20) >= 'a' && (b | 0x20) <= 'z') || b == '_';
        bool digit = b >= '0' && b <= '9';
        c.starts |= static_cast<uint64_t>(letter) << i;
        c.parts |= static_cast<uint64_t>(letter || digit) << i;
        c.high |= static_cast<uint64_t>(b >> 7) << i;
    }
    return c;
}

#if defined(TOKSWAP_CHUNK_VECTORS)
// Each range test is one signed comparison: an addition moves the range to
// the bottom of the signed bytes, where nothing else lands.  Letters are
// folded to lower case first (bit 0x20 maps A..Z onto a..z and nothing else
// into that range); a..z then go to -128..-103, and bytes from 0x80 up, or
// with 0x20 or not, land at -65 or above.  Digits go to -128..-119.
inline ChunkClasses chunk_classes_sse2(const unsigned char *p)
{
    ChunkClasses c = {0, 0, 0};
    for (unsigned i = 0; i < 64; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        __m128i folded = _mm_add_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8(0x1F));
        __m128i letters = _mm_cmpgt_epi8(_mm_set1_epi8(-102), folded);
        __m128i starts = _mm_or_si128(letters, _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
        __m128i digits = _mm_cmpgt_epi8(_mm_set1_epi8(-118), _mm_add_epi8(v, _mm_set1_epi8(0x50)));
        __m128i parts = _mm_or_si128(starts, digits);
        c.starts |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(starts))) << i;
        c.parts |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(parts))) << i;
        c.high |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v))) << i;
    }
    return c;
}

__attribute__((target("avx2"))) inline ChunkClasses chunk_classes_avx2(const unsigned char *p)
{
    ChunkClasses c = {0, 0, 0};
    for (unsigned i = 0; i < 64; i += 32) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i));
        __m256i folded = _mm256_add_epi8(_mm256_or_si256(v, _mm256_set1_epi8(0x20)),
                                         _mm256_set1_epi8(0x1F));
        __m256i letters = _mm256_cmpgt_epi8(_mm256_set1_epi8(-102), folded);
        __m256i starts = _mm256_or_si256(letters, _mm256_cmpeq_epi8(v, _mm256_set1_epi8('_')));
        __m256i digits = _mm256_cmpgt_epi8(_mm256_set1_epi8(-118),
                                           _mm256_add_epi8(v, _mm256_set1_epi8(0x50)));
        __m256i parts = _mm256_or_si256(starts, digits);
        c.starts |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(starts))) << i;
        c.parts |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(parts))) << i;
        c.high |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(v))) << i;
    }
    return c;
}
#endif

// Whether this build and this processor can classify by path.
inline bool chunk_path_available(ScanPath path)
{
#if defined(TOKSWAP_CHUNK_VECTORS)
    if (path == SCAN_SSE2)
        return true;
    if (path == SCAN_AVX2)
        return __builtin_cpu_supports("avx2");
#endif
    return path == SCAN_PORTABLE;
}

// The classes of the 64 bytes at p by path, for tests that hold the
// vector ways to the loop; a finder picks its way once, not per chunk.
inline ChunkClasses chunk_classes(ScanPath path, const unsigned char *p)
{
#if defined(TOKSWAP_CHUNK_VECTORS)
    if (path == SCAN_SSE2)
        return chunk_classes_sse2(p);
    if (path == SCAN_AVX2)
        return chunk_classes_avx2(p);
#endif
    (void)path;
    return chunk_classes_portable(p);
}

#endif
