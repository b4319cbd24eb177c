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

#endif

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
// 0x80 up (the bits of high): a word
// character's bytes are parts, and the first byte of one that may start a
// word is a start.  The bytes at the head that end a character carried
// over from the chunk before come first; a character that goes on past the
// chunk is carried over to the next.  Out of line and by value, so that
// the loader keeps its masks in registers when a chunk is all ASCII.
__attribute__((noinline)) ChunkBits classify_high(WordFinder *f, const unsigned char *chunk,
                                                  uint64_t high, ChunkBits bits)
{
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

namespace {

// The masks of a chunk from its classes by rule Rule: bytes from 0x80 up
// are classified by the characters they make (WORD_RULE_UNICODE), and
// starts are kept only at the head of a run of word characters
// (WORD_RULE_NUMBERS_WHOLE).  A word is then a run of word characters from
// a start on (tokswap's rule lets digits come before it: 9lives holds the
// word lives); one that goes on from the chunk before begins at its first
// byte.  Adding the starts to the parts sends a carry from each run's first
// start up to the run's end, which flips every bit on the way.
template <unsigned Rule>
__attribute__((always_inline)) inline ChunkMasks finish_chunk(WordFinder *f, const unsigned char *chunk,
                                                              ChunkClasses classes)
{
    uint64_t starts = classes.starts, parts = classes.parts;
    if constexpr ((Rule & WORD_RULE_UNICODE) != 0) {
        if (classes.high != 0 || f->carried != 0) {
            ChunkBits bits = classify_high(f, chunk, classes.high, {starts, parts});
            starts = bits.starts;
            parts = bits.parts;
        }
    }
    if constexpr ((Rule & WORD_RULE_NUMBERS_WHOLE) != 0) {
        uint64_t after_part = (parts << 1) | static_cast<uint64_t>(f->after_part);
        f->after_part = (parts >> 63) != 0;
        starts &= ~after_part;
    }
    uint64_t going_on = static_cast<uint64_t>(f->in_word);
    uint64_t heads = starts | (going_on & parts);
    uint64_t in_words = parts & (((heads + parts) ^ parts) | heads);
    uint64_t before = (in_words << 1) | going_on;
    f->stops = ~parts;
    f->in_word = (in_words >> 63) != 0;
    return {in_words & ~before, ~in_words & before};
}

// The loaders, one for each rule and path.  Each classifies the 64 bytes
// from chunk, or, where fewer are left before f->end, those bytes copied
// and padded with NUL (out of line, so that the common path keeps no array
// on the stack): a NUL is a separator, so the padding gives stops and no
// starts past the end.
template <unsigned Rule>
__attribute__((noinline)) ChunkMasks load_tail(WordFinder *f, const unsigned char *chunk,
                                               ChunkClasses (*classify)(const unsigned char *))
{
    unsigned char tail[64];
    std::memset(tail, 0, sizeof tail);
    std::memcpy(tail, chunk, static_cast<size_t>(f->end - chunk));
    return finish_chunk<Rule>(f, chunk, classify(tail));
}

template <unsigned Rule>
__attribute__((always_inline)) inline ChunkMasks
load_chunk_by(WordFinder *f, const unsigned char *chunk, ChunkClasses (*classify)(const unsigned char *))
{
    f->chunk = chunk;
    if (__builtin_expect(f->end - chunk < 64, 0))
        return load_tail<Rule>(f, chunk, classify);
    return finish_chunk<Rule>(f, chunk, classify(chunk));
}

template <unsigned Rule>
ChunkMasks load_chunk_portable(WordFinder *f, const unsigned char *chunk)
{
    return load_chunk_by<Rule>(f, chunk, chunk_classes_portable);
}

#if defined(TOKSWAP_CHUNK_VECTORS)
template <unsigned Rule>
ChunkMasks load_chunk_sse2(WordFinder *f, const unsigned char *chunk)
{
    return load_chunk_by<Rule>(f, chunk, chunk_classes_sse2);
}

template <unsigned Rule>
__attribute__((target("avx2"))) ChunkMasks load_chunk_avx2(WordFinder *f, const unsigned char *chunk)
{
    return load_chunk_by<Rule>(f, chunk, chunk_classes_avx2);
}
#endif

template <unsigned Rule>
ChunkMasks (*loader(ScanPath path))(WordFinder *, const unsigned char *)
{
#if defined(TOKSWAP_CHUNK_VECTORS)
    if (path == SCAN_AVX2)
        return load_chunk_avx2<Rule>;
    if (path == SCAN_SSE2)
        return load_chunk_sse2<Rule>;
#endif
    (void)path;
    return load_chunk_portable<Rule>;
}

ScanPath choose_scan_path()
{
    if (chunk_path_available(SCAN_AVX2))
        return SCAN_AVX2;
    if (chunk_path_available(SCAN_SSE2))
        return SCAN_SSE2;
    return SCAN_PORTABLE;
}

const ScanPath chosen_path = choose_scan_path();

} // namespace

ScanPath best_scan_path()
{
    return chosen_path;
}

template <unsigned Rule>
WordScan word_finder_init(WordFinder *f, const unsigned char *p, const unsigned char *end, ScanPath path)
{
    f->end = end;
    f->carried = 0;
    f->carried_part = false;
    f->after_part = false;
    f->in_word = false;
    f->load = loader<Rule>(path);
    ChunkMasks m = f->load(f, p);
    return {p, m.begins, m.ends};
}

template WordScan word_finder_init<WORD_RULE_TOKSWAP>(WordFinder *, const unsigned char *,
                                                  const unsigned char *, ScanPath);
template WordScan word_finder_init<WORD_RULE_NUMBERS_WHOLE>(WordFinder *, const unsigned char *,
                                                        const unsigned char *, ScanPath);
template WordScan word_finder_init<WORD_RULE_UNICODE>(WordFinder *, const unsigned char *,
                                                  const unsigned char *, ScanPath);
template WordScan word_finder_init<WORD_RULE_FILES>(WordFinder *, const unsigned char *,
                                                const unsigned char *, ScanPath);

namespace {

template <unsigned Rule>
size_t find_words_by(const unsigned char *p, const unsigned char *end, ScanPath path,
                     WordSpan *words, size_t max)
{
    WordFinder f;
    WordScan scan = word_finder_init<Rule>(&f, p, end, path);
    size_t n = 0;
    const unsigned char *start, *stop;
    while (n < max && next_word(&f, &scan, &start, &stop))
        words[n++] = {start, stop};
    return n;
}

} // namespace

size_t find_words_by_path(const unsigned char *p, const unsigned char *end, unsigned rule,
                          ScanPath path, WordSpan *words, size_t max)
{
    switch (rule) {
    case WORD_RULE_NUMBERS_WHOLE:
        return find_words_by<WORD_RULE_NUMBERS_WHOLE>(p, end, path, words, max);
    case WORD_RULE_UNICODE:
        return find_words_by<WORD_RULE_UNICODE>(p, end, path, words, max);
    case WORD_RULE_FILES:
        return find_words_by<WORD_RULE_FILES>(p, end, path, words, max);
    default:
        return find_words_by<WORD_RULE_TOKSWAP>(p, end, path, words, max);
    }
}

size_t find_words(const unsigned char *p, const unsigned char *end, unsigned rule, WordSpan *words,
                  size_t max)
{
    if (rule != WORD_RULE_TOKSWAP)
        return find_words_by_path(p, end, rule, chosen_path, words, max);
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
