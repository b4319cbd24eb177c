#include "names/pair_line.h"

namespace {

const unsigned char *skip_blanks(const unsigned char *p, const unsigned char *stop)
{
    while (p < stop && pair_line_blank(*p))
        p++;
    return p;
}

// The word that begins at p, or an empty span at p when none does.  A
// short line is read in one block of 64 bytes when the text allows it: no
// word runs past the line feed at stop, and a word found past it is
// none of this line's.
WordSpan word_at(const unsigned char *p, const unsigned char *stop, const unsigned char *text_end,
                 unsigned word_rule)
{
    const unsigned char *limit = stop - p >= 64 || text_end - p < 64 ? stop : p + 64;
    WordSpan w;
    if (find_words(p, limit, word_rule, &w, 1) == 1 && w.start == p && w.end <= stop)
        return w;
    return {p, p};
}

// What may end a name: a blank, a comment or the line's end.
bool ends_name(const unsigned char *p, const unsigned char *stop)
{
    return p == stop || pair_line_blank(*p) || *p == '#';
}

bool same_name(WordSpan a, WordSpan b)
{
    if (a.end - a.start != b.end - b.start)
        return false;
    for (const unsigned char *x = a.start, *y = b.start; x < a.end; x++, y++) {
        if (*x != *y)
            return false;
    }
    return true;
}

// Where a name should begin at p and none does: a number (which the words
// leave whole, or begin after) or other text.
PairLineKind no_name_at(const unsigned char *p, const unsigned char *stop, const unsigned char *word_end)
{
    return word_end == p && p < stop && *p >= '0' && *p <= '9' ? PAIR_LINE_NUMBER : PAIR_LINE_NOT_NAME;
}

} // namespace

PairLine read_pair_line(const unsigned char *p, const unsigned char *stop, const unsigned char *text_end,
                        unsigned word_rule)
{
    PairLine line = {PAIR_LINE_EMPTY, {p, p}, {p, p}, nullptr};
    p = skip_blanks(p, stop);
    if (p == stop || *p == '#')
        return line;
    line.first = word_at(p, stop, text_end, word_rule);
    if (!ends_name(line.first.end, stop) || line.first.start == line.first.end) {
        line.kind = no_name_at(p, stop, line.first.end);
        line.bad = line.first.end;
        return line;
    }
    p = skip_blanks(line.first.end, stop);
    if (p == stop || *p == '#') {
        line.kind = PAIR_LINE_ONE_NAME;
        return line;
    }
    if (*p == '=' && ends_name(p + 1, stop)) {
        line.kind = PAIR_LINE_KEEP;
        line.second = {p, p + 1};
    } else {
        line.second = word_at(p, stop, text_end, word_rule);
        if (!ends_name(line.second.end, stop) || line.second.start == line.second.end) {
            line.kind = no_name_at(p, stop, line.second.end);
            line.bad = line.second.end;
            return line;
        }
        line.kind = same_name(line.first, line.second) ? PAIR_LINE_SAME : PAIR_LINE_PAIR;
    }
    p = skip_blanks(line.second.end, stop);
    if (p != stop && *p != '#') {
        line.kind = PAIR_LINE_TRAILING;
        line.bad = p;
    }
    return line;
}

const unsigned char *pair_line_text_end(const unsigned char *p, const unsigned char *stop)
{
    while (stop > p && pair_line_blank(stop[-1]))
        stop--;
    return stop;
}
