#include "colour.h"

#include "grow.h"
#include "visible.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

const char colour_bold[] = "\033[1m";
const char colour_red[] = "\033[31m";
const char colour_blue_bold[] = "\033[1;34m";
const char colour_reset[] = "\033[m";
const char colour_word_on[] = "\033[7m";
const char colour_word_off[] = "\033[27m";

namespace {

const char green[] = "\033[32m";
const char cyan[] = "\033[36m";
const char whitespace_error[] = "\033[41m";

void put(OutStream *out, const char *text)
{
    out_write(out, text, std::strlen(text));
}

// The renamed words of a line: [start, end) offsets into its text.
struct Marks {
    const size_t *at; // start, end, start, end...
    size_t count;     // words
};

// text[from, to) as put_visible shows it, the marked words in reverse.
void put_marked(OutStream *out, const unsigned char *text, size_t from, size_t to, Marks marks)
{
    size_t at = from;
    for (size_t i = 0; i < marks.count; i++) {
        size_t start = marks.at[2 * i] > at ? marks.at[2 * i] : at;
        size_t end = marks.at[2 * i + 1] < to ? marks.at[2 * i + 1] : to;
        if (start >= end)
            continue;
        put_visible(out, text + at, start - at);
        put(out, colour_word_on);
        put_visible(out, text + start, end - start);
        put(out, colour_word_off);
        at = end;
    }
    put_visible(out, text + at, to - at);
}

// git's blanks: space, tab, line feed and carriage return.
bool blank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A new line's text after its sign: the tabs of the indent as they are, a
// space before one of them marked, the text green, blanks at the end
// marked.
void put_new_text(OutStream *out, const unsigned char *text, size_t size, Marks marks)
{
    size_t end = size;
    while (end > 0 && blank(text[end - 1]))
        end--;
    size_t written = 0;
    for (size_t i = 0; i < end && (text[i] == ' ' || text[i] == '\t'); i++) {
        if (text[i] == ' ')
            continue;
        if (written < i) {
            put(out, whitespace_error);
            put_visible(out, text + written, i - written);
            put(out, colour_reset);
        }
        out_putc(out, '\t');
        written = i + 1;
    }
    if (end > written) {
        put(out, green);
        put_marked(out, text, written, end, marks);
        put(out, colour_reset);
    }
    if (end < size) {
        bool cr = text[size - 1] == '\r';
        put(out, whitespace_error);
        put_visible(out, text + end, size - end - cr);
        if (cr)
            out_putc(out, '\r');
        put(out, colour_reset);
    }
}

// A line in colour, the end of the colour before the byte that ends it
// when that is end (a carriage return; the tab after a name), as git puts
// it.
void put_line(OutStream *out, const char *colour, const unsigned char *text, size_t size, char end = '\r',
              Marks marks = Marks())
{
    bool last = size > 0 && text[size - 1] == static_cast<unsigned char>(end);
    put(out, colour);
    put_marked(out, text, 0, size - last, marks);
    put(out, colour_reset);
    if (last)
        out_putc(out, end);
}

// The number after *p, and *p past it; 1 when there is none.
unsigned long long count_at(const char **p)
{
    char *end;
    unsigned long long n = std::strtoull(*p, &end, 10);
    *p = end;
    return n;
}

// The line counts of a hunk header "@@ -A[,B] +C[,D] @@".
void read_hunk_header(DiffColourer *c, const unsigned char *text, size_t size)
{
    char header[128];
    size_t n = size < sizeof header - 1 ? size : sizeof header - 1;
    std::memcpy(header, text, n);
    header[n] = '\0';
    const char *p = header + 4; // after "@@ -"
    count_at(&p);
    c->old_left = *p == ',' ? (p++, count_at(&p)) : 1;
    p = std::strchr(p, '+');
    if (p == nullptr)
        return;
    p++;
    count_at(&p);
    c->new_left = *p == ',' ? (p++, count_at(&p)) : 1;
}

// The words of line mine that differ from those of partner (both after
// their signs, without line feeds) into *marks, as offsets from mine
// less base; none when the words of the two do not pair up.  False when
// memory runs out.
bool mark_renamed(DiffColourer *c, const unsigned char *mine, size_t mine_size, const unsigned char *partner,
                  size_t partner_size, size_t base, Marks *marks)
{
    *marks = Marks();
    size_t n;
    if (!pair_words(&c->pairs, mine, mine_size, partner, partner_size, c->word_rule, &n))
        return false;
    if (n == SIZE_MAX)
        return true;
    // The offsets take the place of the spans, which are read first.
    size_t *at = reinterpret_cast<size_t *>(c->pairs.words);
    static_assert(sizeof(WordSpan) >= 2 * sizeof(size_t), "two offsets fit in a span");
    size_t count = 0;
    for (size_t i = 0; i < n; i++) {
        const WordSpan &a = c->pairs.words[i], &b = c->pairs.words[n + i];
        if (same_word(a, b))
            continue;
        size_t start = static_cast<size_t>(a.start - mine) + base;
        size_t end = start + static_cast<size_t>(a.end - a.start);
        at[2 * count] = start;
        at[2 * count + 1] = end;
        count++;
    }
    *marks = {at, count};
    return true;
}

// One line of the diff, changed or not, without its line feed.
void put_diff_line(OutStream *out, const unsigned char *text, size_t size, Marks marks)
{
    unsigned char sign = size > 0 ? text[0] : ' ';
    if (sign == '-') {
        put_line(out, colour_red, text, size, '\r', marks);
    } else if (sign == '+') {
        put(out, green);
        out_putc(out, '+');
        put(out, colour_reset);
        put_new_text(out, text + 1, size - 1, marks);
    } else {
        put_line(out, "", text, size);
    }
}

// A line of the run held, without its line feed.
void run_line(const DiffColourer *c, size_t i, const unsigned char **text, size_t *size)
{
    size_t start = c->run_lines[i];
    size_t end = i + 1 < c->run_count ? c->run_lines[i + 1] : c->run.size;
    *text = c->run.data + start;
    *size = end - start - 1;
}

// The next line from i on with the sign, or run_count.
size_t next_with(const DiffColourer *c, size_t i, unsigned char sign)
{
    while (i < c->run_count && c->run.data[c->run_lines[i]] != sign)
        i++;
    return i;
}

// Writes the run held: the k-th old line and the k-th new line are
// partners.  The last line is written without a line feed when the diff
// ends without one.
void flush_run(DiffColourer *c, OutStream *out)
{
    bool last_line_feed = !c->at_end;
    size_t old_partner = next_with(c, 0, '-'), new_partner = next_with(c, 0, '+');
    for (size_t i = 0; i < c->run_count && !c->failed; i++) {
        const unsigned char *text;
        size_t size;
        run_line(c, i, &text, &size);
        unsigned char sign = text[0];
        size_t *partner = sign == '-' ? &new_partner : sign == '+' ? &old_partner : nullptr;
        Marks marks = Marks();
        if (partner != nullptr && *partner < c->run_count) {
            const unsigned char *other;
            size_t other_size;
            run_line(c, *partner, &other, &other_size);
            // An old line is written from its sign, a new one after it.
            if (!mark_renamed(c, text + 1, size - 1, other + 1, other_size - 1, sign == '-', &marks))
                c->failed = true;
            *partner = next_with(c, *partner + 1, sign == '-' ? '+' : '-');
        }
        put_diff_line(out, text, size, marks);
        if (i + 1 < c->run_count || last_line_feed)
            out_putc(out, '\n');
    }
    c->run.size = 0;
    c->run_count = 0;
}

// Holds a line of a run of changes; false when memory runs out.
bool hold(DiffColourer *c, const unsigned char *text, size_t size)
{
    if (!grow(&c->run_lines, &c->run_room, c->run_count, c->run_count + 1, 16))
        return false;
    c->run_lines[c->run_count] = c->run.size;
    if (!bytes_append(&c->run, text, size) || !bytes_append(&c->run, "\n", 1))
        return false;
    c->run_count++;
    return true;
}

// One line of the diff without its line feed; true when it is held, in a
// run of changes, to be written with the run.
bool colour_line(DiffColourer *c, OutStream *out, const unsigned char *text, size_t size)
{
    unsigned char sign = size > 0 ? text[0] : ' ';
    bool in_hunk = c->old_left > 0 || c->new_left > 0;
    if (in_hunk && (sign == '-' || sign == '+' || (sign == '\\' && c->run_count > 0))) {
        if (sign == '-')
            c->old_left--;
        else if (sign == '+')
            c->new_left--;
        if (!hold(c, text, size)) {
            c->failed = true;
            return true;
        }
        if (c->old_left == 0 && c->new_left == 0)
            flush_run(c, out);
        return true;
    }
    if (c->run_count > 0)
        flush_run(c, out);
    if (sign == '\\') {
        // The mark of a last line without a line feed.
        put_line(out, "", text, size);
    } else if (!in_hunk && sign == '@') {
        read_hunk_header(c, text, size);
        put_line(out, cyan, text, size);
    } else if (!in_hunk) {
        put_line(out, colour_bold, text, size, '\t');
    } else {
        c->old_left -= c->old_left > 0;
        c->new_left -= c->new_left > 0;
        put_line(out, "", text, size);
    }
    return false;
}

} // namespace

bool parse_colour_when(const char *text, ColourWhen *when)
{
    static const struct {
        const char *word;
        ColourWhen when;
    } words[] = {
        {"auto", COLOUR_AUTO},   {"tty", COLOUR_AUTO},    {"if-tty", COLOUR_AUTO},
        {"always", COLOUR_ALWAYS}, {"yes", COLOUR_ALWAYS}, {"force", COLOUR_ALWAYS},
        {"never", COLOUR_NEVER}, {"no", COLOUR_NEVER},    {"none", COLOUR_NEVER},
    };
    for (const auto &w : words) {
        if (std::strcmp(text, w.word) == 0) {
            *when = w.when;
            return true;
        }
    }
    return false;
}

bool colour_for(ColourWhen when, int fd)
{
    if (when != COLOUR_AUTO)
        return when == COLOUR_ALWAYS;
    const char *no_colour = std::getenv("NO_COLOR");
    const char *term = std::getenv("TERM");
    if ((no_colour != nullptr && no_colour[0] != '\0') || (term != nullptr && std::strcmp(term, "dumb") == 0))
        return false;
    return isatty(fd) == 1;
}

void colourer_init(DiffColourer *c)
{
    *c = DiffColourer();
    c->word_rule = WORD_RULE_FILES;
}

void colourer_free(DiffColourer *c)
{
    bytes_free(&c->line);
    bytes_free(&c->run);
    std::free(c->run_lines);
    word_pairs_free(&c->pairs);
    unsigned rule = c->word_rule;
    *c = DiffColourer();
    c->word_rule = rule;
}

bool colour_diff(DiffColourer *c, OutStream *out, const unsigned char *data, size_t size)
{
    while (size > 0 && !c->failed) {
        const void *lf = std::memchr(data, '\n', size);
        size_t take = lf != nullptr ? static_cast<size_t>(static_cast<const unsigned char *>(lf) - data) : size;
        // A line split between pieces is put together first.
        bool kept = c->line.size > 0 || lf == nullptr;
        if (kept && !bytes_append(&c->line, data, take)) {
            c->failed = true;
            break;
        }
        if (lf == nullptr)
            break;
        if (!colour_line(c, out, kept ? c->line.data : data, kept ? c->line.size : take))
            out_putc(out, '\n');
        c->line.size = 0;
        data += take + 1;
        size -= take + 1;
    }
    return !c->failed;
}

bool colour_diff_end(DiffColourer *c, OutStream *out)
{
    if (c->run_count > 0)
        flush_run(c, out);
    // A last line without a line feed, held or not, is written without one.
    c->at_end = true;
    if (c->line.size > 0 && colour_line(c, out, c->line.data, c->line.size) && c->run_count > 0)
        flush_run(c, out);
    c->at_end = false;
    c->line.size = 0;
    return !c->failed;
}
