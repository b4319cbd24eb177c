#include "scanner.h"

#include "utf8.h"
#include "xid.h"

#include <cstddef>
#include <cstring>

// The block-wise paths need SSE2; TOKSWAP_PORTABLE_SCANNER builds the
// byte-at-a-time paths that other machines run, so they can be tested here.
#if defined(__SSE2__) && !defined(TOKSWAP_PORTABLE_SCANNER)
#define SCAN_BLOCKS 1
#include <emmintrin.h>
#endif

namespace {

enum { WORD_START = 1, WORD_PART = 2 };

struct CharClasses {
    unsigned char of[256];
    constexpr CharClasses() : of()
    {
        for (int c = 'a'; c <= 'z'; c++)
            of[c] = WORD_START | WORD_PART;
        for (int c = 'A'; c <= 'Z'; c++)
            of[c] = WORD_START | WORD_PART;
        of[static_cast<unsigned char>('_')] = WORD_START | WORD_PART;
        for (int c = '0'; c <= '9'; c++)
            of[c] = WORD_PART;
    }
};

constexpr CharClasses classes;

// EOF (-1) is not one; the cast keeps every other value inside the table.
inline bool is_word_start(int c)
{
    return c != EOF && (classes.of[static_cast<unsigned char>(c)] & WORD_START);
}

// The loops below work on the stream's buffer directly while it holds plain
// data (no pushed-back byte in the side slot).  Leaving next at a byte is the
// same as reading it and pushing it back, since in_ungetc would only step
// next back over it; a byte that comes from a refill or from the side slot
// goes through in_getc and in_ungetc.

#if defined(SCAN_BLOCKS)
// Sixteen bytes are classified at a time where the buffer holds that many:
// most separator runs and words are shorter than that, so a run usually
// costs one block test instead of a loop over its bytes.
constexpr unsigned BLOCK = 16;

// Bit i is set when byte i of the 16 at p is a letter or an underscore (with
// digits too when with_digits).  Setting bit 0x20 maps A..Z onto a..z and no
// other byte into that range; bytes from 0x80 up compare as negative and fall
// outside every range.
inline unsigned word_bits(const unsigned char *p, bool with_digits)
{
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
    __m128i hits = _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)),
                                 _mm_cmplt_epi8(folded, _mm_set1_epi8('z' + 1)));
    hits = _mm_or_si128(hits, _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
    if (with_digits)
        hits = _mm_or_si128(hits, _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                                _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1))));
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
}

// For the other rules, from one load: letters and underscores, and word
// characters; the bytes are also or-ed into *any, whose sign bits then tell
// whether the chunk holds a byte from 0x80 up.
inline void block_bits(const unsigned char *p, unsigned *alpha, unsigned *parts, __m128i *any)
{
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
    __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)),
                                    _mm_cmplt_epi8(folded, _mm_set1_epi8('z' + 1)));
    __m128i starts = _mm_or_si128(letters, _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
    __m128i digits = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                   _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
    *alpha = static_cast<unsigned>(_mm_movemask_epi8(starts));
    *parts = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(starts, digits)));
    *any = _mm_or_si128(*any, v);
}
#endif

// Bit i set when byte i of the 64 at p is from 0x80 up.
inline uint64_t high_bytes(const unsigned char *p)
{
    uint64_t high = 0;
#if defined(SCAN_BLOCKS)
    for (unsigned i = 0; i < 64; i += BLOCK) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        high |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v))) << i;
    }
#else
    for (unsigned i = 0; i < 64; i++)
        high |= static_cast<uint64_t>(p[i] >> 7) << i;
#endif
    return high;
}

// The CharKind of an ASCII byte, or of any byte by tokswap's word characters.
inline unsigned ascii_kind(unsigned char c)
{
    unsigned of = classes.of[c];
    return (of & WORD_PART ? 1u : 0u) | (of & WORD_START ? 2u : 0u);
}

// The masks of one chunk as the loader builds them.
struct ChunkBits {
    uint64_t starts;
    uint64_t parts;
};

// Adds the bits of the characters in the chunk that begin at bytes from
// 0x80 up (p holds the chunk's 64 bytes, padded past end): a word
// character's bytes are parts, and the first byte of one that may start a
// word is a start.  The bytes at the head that end a character carried
// over from the chunk before come first; a character that goes on past the
// chunk is carried over to the next.  Out of line and by value, so that
// the loader keeps its masks in registers when a chunk is all ASCII.
__attribute__((noinline)) ChunkBits classify_high(WordFinder *f, const unsigned char *chunk,
                                                  const unsigned char *p, ChunkBits bits)
{
    uint64_t high = high_bytes(p);
    if (f->carried != 0) {
        uint64_t carried = (UINT64_C(1) << f->carried) - 1;
        high &= ~carried;
        if (f->carried_part)
            bits.parts |= carried;
        f->carried = 0;
    }
    while (high != 0) {
        unsigned i = static_cast<unsigned>(__builtin_ctzll(high));
        uint32_t c;
        unsigned length = utf8_decode(chunk + i, f->end, &c);
        if (length == 0) {
            high &= high - 1;
            continue;
        }
        unsigned kind = xid_kind(c);
        uint64_t bytes = ((UINT64_C(1) << length) - 1) << i;
        if (kind & CHAR_CONTINUE)
            bits.parts |= bytes;
        if (kind == CHAR_START)
            bits.starts |= UINT64_C(1) << i;
        if (i + length > 64) {
            f->carried = i + length - 64;
            f->carried_part = (kind & CHAR_CONTINUE) != 0;
        }
        high &= ~bytes;
    }
    return bits;
}

} // namespace

const unsigned char *find_word_start(const unsigned char *p, const unsigned char *end)
{
#if defined(SCAN_BLOCKS)
    while (end - p >= static_cast<ptrdiff_t>(BLOCK)) {
        unsigned starts = word_bits(p, false);
        if (starts != 0)
            return p + __builtin_ctz(starts);
        p += BLOCK;
    }
#endif
    while (p < end && !(classes.of[*p] & WORD_START))
        p++;
    return p;
}

const unsigned char *find_word_end(const unsigned char *p, const unsigned char *end)
{
#if defined(SCAN_BLOCKS)
    while (end - p >= static_cast<ptrdiff_t>(BLOCK)) {
        unsigned stops = ~word_bits(p, true) & 0xFFFFu;
        if (stops != 0)
            return p + __builtin_ctz(stops);
        p += BLOCK;
    }
#endif
    while (p < end && (classes.of[*p] & WORD_PART))
        p++;
    return p;
}

// The 64 bytes from chunk, or, where fewer are left before f->end, those
// bytes copied into tail and padded with NUL: a NUL is a separator, so the
// padding gives stops and no starts past the end.
inline const unsigned char *whole_chunk(WordFinder *f, const unsigned char *chunk, unsigned char (&tail)[64])
{
    f->chunk = chunk;
    if (f->end - chunk >= 64)
        return chunk;
    std::memset(tail, 0, sizeof tail);
    std::memcpy(tail, chunk, static_cast<size_t>(f->end - chunk));
    return tail;
}

// tokswap's rule: letters and underscores start words, digits go on in them.
template <>
void word_finder_load<WORD_RULE_TOKSWAP>(WordFinder *f, const unsigned char *chunk)
{
    unsigned char tail[64];
    const unsigned char *p = whole_chunk(f, chunk, tail);
    uint64_t starts = 0, parts = 0;
#if defined(SCAN_BLOCKS)
    for (unsigned i = 0; i < 64; i += BLOCK) {
        starts |= static_cast<uint64_t>(word_bits(p + i, false)) << i;
        parts |= static_cast<uint64_t>(word_bits(p + i, true)) << i;
    }
#else
    for (unsigned i = 0; i < 64; i++) {
        starts |= static_cast<uint64_t>((classes.of[p[i]] & WORD_START) != 0) << i;
        parts |= static_cast<uint64_t>((classes.of[p[i]] & WORD_PART) != 0) << i;
    }
#endif
    f->starts = starts;
    f->stops = ~parts;
}

// The other rules: bytes from 0x80 up are classified by the characters they
// make (WORD_RULE_UNICODE), and starts are kept only at the head of a run
// of word characters (WORD_RULE_NUMBERS_WHOLE).
template <unsigned Rule>
void word_finder_load(WordFinder *f, const unsigned char *chunk)
{
    unsigned char tail[64];
    const unsigned char *p = whole_chunk(f, chunk, tail);
    uint64_t starts = 0, parts = 0;
    bool high = false;
#if defined(SCAN_BLOCKS)
    __m128i any = _mm_setzero_si128();
    for (unsigned i = 0; i < 64; i += BLOCK) {
        unsigned a, w;
        block_bits(p + i, &a, &w, &any);
        starts |= static_cast<uint64_t>(a) << i;
        parts |= static_cast<uint64_t>(w) << i;
    }
    high = _mm_movemask_epi8(any) != 0;
#else
    for (unsigned i = 0; i < 64; i++) {
        starts |= static_cast<uint64_t>((classes.of[p[i]] & WORD_START) != 0) << i;
        parts |= static_cast<uint64_t>((classes.of[p[i]] & WORD_PART) != 0) << i;
        high |= p[i] >= 0x80;
    }
#endif
    if constexpr ((Rule & WORD_RULE_UNICODE) != 0) {
        if (high || f->carried != 0) {
            ChunkBits bits = classify_high(f, chunk, p, {starts, parts});
            starts = bits.starts;
            parts = bits.parts;
        }
    } else {
        (void)high;
    }
    if constexpr ((Rule & WORD_RULE_NUMBERS_WHOLE) != 0) {
        // A start counts only at the head of a run of word characters.
        uint64_t after_part = (parts << 1) | static_cast<uint64_t>(f->after_part);
        f->after_part = (parts >> 63) != 0;
        starts &= ~after_part;
    }
    f->starts = starts;
    f->stops = ~parts;
}

template void word_finder_load<WORD_RULE_NUMBERS_WHOLE>(WordFinder *, const unsigned char *);
template void word_finder_load<WORD_RULE_UNICODE>(WordFinder *, const unsigned char *);
template void word_finder_load<WORD_RULE_FILES>(WordFinder *, const unsigned char *);

namespace {

template <unsigned Rule>
size_t find_words_by(const unsigned char *p, const unsigned char *end, WordSpan *words, size_t max)
{
    WordFinder f;
    word_finder_init<Rule>(&f, p, end);
    size_t n = 0;
    while (n < max) {
        const unsigned char *start = next_word_start<Rule>(&f, p);
        if (start == end)
            break;
        p = next_word_end<Rule>(&f, start + 1);
        words[n++] = {start, p};
    }
    return n;
}

} // namespace

size_t find_words(const unsigned char *p, const unsigned char *end, unsigned rule, WordSpan *words,
                  size_t max)
{
    switch (rule) {
    case WORD_RULE_NUMBERS_WHOLE:
        return find_words_by<WORD_RULE_NUMBERS_WHOLE>(p, end, words, max);
    case WORD_RULE_UNICODE:
        return find_words_by<WORD_RULE_UNICODE>(p, end, words, max);
    case WORD_RULE_FILES:
        return find_words_by<WORD_RULE_FILES>(p, end, words, max);
    default:
        // A few words, most often: the block search needs no finder.
        size_t n = 0;
        for (; n < max; n++) {
            const unsigned char *start = find_word_start(p, end);
            if (start == end)
                break;
            p = find_word_end(start + 1, end);
            words[n] = {start, p};
        }
        return n;
    }
}

bool read_char(InStream *in, unsigned rule, StreamChar *c)
{
    int b = in_getc(in);
    if (b == EOF)
        return false;
    c->bytes[0] = static_cast<unsigned char>(b);
    c->length = 1;
    Utf8Lead lead;
    if (b < 0x80 || (rule & WORD_RULE_UNICODE) == 0 || !utf8_lead(static_cast<unsigned char>(b), &lead)) {
        c->kind = b < 0x80 ? ascii_kind(static_cast<unsigned char>(b)) : unsigned(CHAR_OTHER);
        return true;
    }
    uint32_t code = lead.bits;
    int low = lead.low, high = lead.high;
    for (unsigned i = 0; i < lead.more; i++) {
        int d = in_getc(in);
        if (d == EOF || d < low || d > high) {
            in_ungetc(in, d);
            c->kind = CHAR_OTHER;
            return true;
        }
        low = 0x80;
        high = 0xBF;
        c->bytes[c->length++] = static_cast<unsigned char>(d);
        code = code << 6 | (static_cast<unsigned>(d) & 0x3Fu);
    }
    c->kind = xid_kind(code);
    return true;
}

namespace {

// Skips the separators at in->next inside the buffer, copying them to echo.
// Stops at a word start or at the end of the buffered data.
void skip_buffered_separators(InStream *in, OutStream *echo)
{
    const unsigned char *p = in->next;
    const unsigned char *q = find_word_start(p, in->end);
    if (echo != nullptr && q > p)
        out_write(echo, p, static_cast<size_t>(q - p));
    in->next = q;
}

// Copies the word characters at in->next when they end inside the buffer,
// or when max of them lie there: up to max characters, and then the byte
// that follows them stays unread.  Returns that byte, or EOF when the
// buffered data ends first and nothing was taken.
int read_buffered_word(char *buffer, size_t max, InStream *in)
{
    const unsigned char *start = in->next;
    const unsigned char *end = in->end;
    // A word shorter than WORD_BUFFER, nearly every word, is copied with one
    // fixed-size move when the buffer is known to hold WORD_BUFFER bytes.
    if (max + 1 >= WORD_BUFFER && end - start >= static_cast<ptrdiff_t>(WORD_BUFFER)) {
        size_t n = static_cast<size_t>(find_word_end(start, start + WORD_BUFFER) - start);
        if (n < WORD_BUFFER) {
            std::memcpy(buffer, start, WORD_BUFFER);
            buffer[n] = '\0';
            in->next = start + n;
            return *in->next;
        }
        // A longer word: the scan below takes it.
    }
    size_t buffered = static_cast<size_t>(end - start);
    const unsigned char *p = find_word_end(start, buffered > max ? start + max : end);
    if (p == end)
        return EOF;
    size_t n = static_cast<size_t>(p - start);
    std::memcpy(buffer, start, n);
    buffer[n] = '\0';
    in->next = p;
    return *p;
}

} // namespace

// The byte-at-a-time path: a pushed-back byte, a refill, end of file.
// Kept out of line so that the buffered path needs no register saving.
__attribute__((noinline)) static int skip_to_word_slowly(InStream *in, OutStream *echo)
{
    int c;
    for (;;) {
        c = in_getc(in);
        if (c == EOF || is_word_start(c))
            break;
        if (echo != nullptr)
            out_putc(echo, c);
        if (!in->in_backup) {
            skip_buffered_separators(in, echo);
            if (in->next < in->end)
                return *in->next;
        }
    }
    in_ungetc(in, c);
    return c;
}

int skip_to_word(InStream *in, OutStream *echo)
{
    if (!in->in_backup) {
        skip_buffered_separators(in, echo);
        if (in->next < in->end)
            return *in->next;
    }
    return skip_to_word_slowly(in, echo);
}

int read_word(char *buffer, size_t max, InStream *in, OutStream *echo)
{
    // Usually the caller has just stopped at the word: nothing to skip.
    bool at_word = !in->in_backup && in->next < in->end && (classes.of[*in->next] & WORD_START);
    if (!at_word && skip_to_word(in, echo) == EOF) {
        buffer[0] = '\0';
        return EOF;
    }
    return read_word_more(buffer, max, in);
}

int read_word_more(char *buffer, size_t max, InStream *in)
{
    if (!in->in_backup) {
        int after = read_buffered_word(buffer, max, in);
        if (after != EOF)
            return after;
    }
    int c = in_getc(in);
    size_t n = 0;
    while (n < max && is_word_char(c)) {
        buffer[n++] = static_cast<char>(c);
        c = in_getc(in);
    }
    buffer[n] = '\0';
    in_ungetc(in, c);
    return c;
}

int pass_word(InStream *in, OutStream *echo)
{
    for (;;) {
        if (!in->in_backup) {
            const unsigned char *p = in->next;
            const unsigned char *q = find_word_end(p, in->end);
            if (echo != nullptr && q > p)
                out_write(echo, p, static_cast<size_t>(q - p));
            in->next = q;
            if (q < in->end)
                return *q;
        }
        int c = in_getc(in);
        if (!is_word_char(c)) {
            in_ungetc(in, c);
            return c;
        }
        if (echo != nullptr)
            out_putc(echo, c);
    }
}

int skip_line(InStream *in)
{
    int c;
    do
        c = in_getc(in);
    while (c != '\n' && c != EOF);
    return c;
}
