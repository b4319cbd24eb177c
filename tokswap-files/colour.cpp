#include "colour.h"

#include "visible.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

const char colour_bold[] = "\033[1m";
const char colour_red[] = "\033[31m";
const char colour_blue_bold[] = "\033[1;34m";
const char colour_reset[] = "\033[m";

namespace {

const char green[] = "\033[32m";
const char cyan[] = "\033[36m";
const char whitespace_error[] = "\033[41m";

void put(OutStream *out, const char *text)
{
    out_write(out, text, std::strlen(text));
}

// git's blanks: space, tab, line feed and carriage return.
bool blank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A new line's text after its sign: the tabs of the indent as they are, a
// space before one of them marked, the text green, blanks at the end
// marked.
void put_new_text(OutStream *out, const unsigned char *text, size_t size)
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
        put_visible(out, text + written, end - written);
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
void put_line(OutStream *out, const char *colour, const unsigned char *text, size_t size, char end = '\r')
{
    bool last = size > 0 && text[size - 1] == static_cast<unsigned char>(end);
    put(out, colour);
    put_visible(out, text, size - last);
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

// One line of the diff without its line feed.
void colour_line(DiffColourer *c, OutStream *out, const unsigned char *text, size_t size)
{
    unsigned char sign = size > 0 ? text[0] : ' ';
    bool in_hunk = c->old_left > 0 || c->new_left > 0;
    if (sign == '\\') {
        // The mark of a last line without a line feed.
        put_line(out, "", text, size);
    } else if (!in_hunk && sign == '@') {
        read_hunk_header(c, text, size);
        put_line(out, cyan, text, size);
    } else if (!in_hunk) {
        put_line(out, colour_bold, text, size, '\t');
    } else if (sign == '-') {
        c->old_left--;
        put_line(out, colour_red, text, size);
    } else if (sign == '+') {
        c->new_left--;
        put(out, green);
        out_putc(out, '+');
        put(out, colour_reset);
        put_new_text(out, text + 1, size - 1);
    } else {
        c->old_left -= c->old_left > 0;
        c->new_left -= c->new_left > 0;
        put_line(out, "", text, size);
    }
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
}

void colourer_free(DiffColourer *c)
{
    bytes_free(&c->line);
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
        colour_line(c, out, kept ? c->line.data : data, kept ? c->line.size : take);
        out_putc(out, '\n');
        c->line.size = 0;
        data += take + 1;
        size -= take + 1;
    }
    return !c->failed;
}

bool colour_diff_end(DiffColourer *c, OutStream *out)
{
    if (c->line.size > 0)
        colour_line(c, out, c->line.data, c->line.size);
    c->line.size = 0;
    return !c->failed;
}
