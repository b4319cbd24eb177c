/*
 * Cuts a file's diff into hunks, splits, edits and joins them, and writes the old file with the
 * hunks taken applied. A hunk is a place [at, at + size) in the diff text with its line numbers,
 * kept from 0. New text goes to the end of the diff and hunks are pointed at it, so older places
 * stay good, while pointers into the diff may not. parse_hunks comes first; join_word_parts must
 * come before write_taken_hunks when a hunk was split by word, since such parts replace the same
 * old line.
 */
#include "review/hunks.h"

#include "grow.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// The place just past the next line feed, or end when the last line has none. While at < end the
// result is greater than at, so the loops that step by it come to an end.
size_t line_end(const unsigned char *text, size_t at, size_t end)
{
    const void *lf = std::memchr(text + at, '\n', end - at);
    return lf != nullptr ? static_cast<size_t>(static_cast<const unsigned char *>(lf) - text) + 1 : end;
}

// The numbers of a header "@@ -A[,B] +C[,D] @@": its first old line, from
// 0, how many it shows, and its first new line.
void read_header(const unsigned char *text, size_t size, Hunk *h)
{
    // strtoull and strchr need a NUL to stop at, so the start of the header is copied and ended by
    // one.
    char header[128];
    size_t n = size < sizeof header - 1 ? size : sizeof header - 1;
    std::memcpy(header, text, n);
    header[n] = '\0';
    char *p;
    // The 4 passes "@@ -". From "@@ -10,3 +12 @@" come first 9, count 3 and new_first 11; from "@@
    // -5,0 +6,2 @@" first 5, the place after the fifth line, count 0 and new_first 5.
    unsigned long long first = std::strtoull(header + 4, &p, 10);
    h->count = *p == ',' ? std::strtoull(p + 1, &p, 10) : 1;
    // A range of no lines names the line before it.
    h->first = h->count == 0 ? first : first > 0 ? first - 1 : 0;
    unsigned long long new_first = 0, new_count = 1;
    char *plus = std::strchr(p, '+');
    if (plus != nullptr) {
        new_first = std::strtoull(plus + 1, &p, 10);
        new_count = *p == ',' ? std::strtoull(p + 1, nullptr, 10) : 1;
    }
    h->new_first = new_count == 0 ? new_first : new_first > 0 ? new_first - 1 : 0;
}

// The reverse of read_header: first 9 is written "10" with a count of 1 and "10,3" with a count of
// 3; first 5 with a count of 0 is "5,0".
bool append_range(Bytes *b, unsigned long long first, unsigned long long count)
{
    char text[64];
    unsigned long long shown = count == 0 ? first : first + 1;
    int n = count == 1 ? std::snprintf(text, sizeof text, "%llu", shown)
                       : std::snprintf(text, sizeof text, "%llu,%llu", shown, count);
    return bytes_append(b, text, static_cast<size_t>(n));
}

bool append_header(Bytes *b, unsigned long long first, unsigned long long count, unsigned long long new_first,
                   unsigned long long new_count)
{
    return bytes_append(b, "@@ -", 4) && append_range(b, first, count) && bytes_append(b, " +", 2)
           && append_range(b, new_first, new_count) && bytes_append(b, " @@\n", 4);
}

// A line of a hunk: ' ', '-', '+' or '\' and its text.
struct Line {
    // [at, end) takes in the sign and the line feed.
    size_t at, end;
    char sign;
};

// The lines of hunk h after its header, into *lines (grown as needed).
bool lines_of(const FileHunks *f, size_t h, Line **lines, size_t *room, size_t *count)
{
    // On false *lines still belongs to the caller, which frees it with its Scratch.
    const Hunk &hunk = f->hunks[h];
    size_t end = hunk.at + hunk.size;
    *count = 0;
    for (size_t at = line_end(f->diff.data, hunk.at, end); at < end;) {
        size_t stop = line_end(f->diff.data, at, end);
        if (!grow(lines, room, *count, *count + 1, 32))
            return false;
        (*lines)[(*count)++] = {at, stop, static_cast<char>(f->diff.data[at])};
        at = stop;
    }
    return true;
}

bool is_change(char sign)
{
    return sign == '-' || sign == '+';
}

// A run of changes of a hunk taken: it puts its '+' lines, diff[at, end),
// in the place of count old lines from first.
struct Run {
    // first is counted from 0; a count of 0 only adds, before that line.
    unsigned long long first, count;
    // '-' and '\' lines lie in this range too; write_run passes over them.
    size_t at, end;
};

// Where the runs of the hunks taken are read from.
struct RunCursor {
    size_t hunk;
    size_t at; // 0 before the hunk's header is passed
    // The old line, from 0, that the text at at has come to.
    unsigned long long line;
};

bool next_run(const FileHunks *f, const unsigned char *taken, RunCursor *c, Run *run)
{
    const unsigned char *text = f->diff.data;
    for (; c->hunk < f->count; c->hunk++, c->at = 0) {
        if (!taken[c->hunk])
            continue;
        const Hunk &h = f->hunks[c->hunk];
        size_t end = h.at + h.size;
        if (c->at == 0) {
            c->at = line_end(text, h.at, end);
            c->line = h.first;
        }
        while (c->at < end) {
            char sign = static_cast<char>(text[c->at]);
            if (!is_change(sign)) {
                // A '\' line is no line of the file, so only context moves the count here.
                c->line += sign == ' ';
                c->at = line_end(text, c->at, end);
                continue;
            }
            *run = {c->line, 0, c->at, c->at};
            // A '\' line does not end the run: it can stand between the '-' and '+' lines, and
            // write_run has to see the one after a '+' line.
            while (c->at < end && (is_change(static_cast<char>(text[c->at])) || text[c->at] == '\\')) {
                if (text[c->at] == '-') {
                    run->count++;
                    c->line++;
                }
                c->at = line_end(text, c->at, end);
            }
            run->end = c->at;
            return true;
        }
    }
    return false;
}

// The '+' lines of a run; one that a '\' line follows has no line feed.
void write_run(const FileHunks *f, const Run &run, OutStream *out)
{
    const unsigned char *text = f->diff.data;
    for (size_t at = run.at; at < run.end;) {
        size_t stop = line_end(text, at, run.end);
        if (text[at] == '+') {
            size_t size = stop - at - 1;
            if (stop < run.end && text[stop] == '\\' && size > 0 && text[stop - 1] == '\n')
                size--;
            out_write(out, text + at + 1, size);
        }
        at = stop;
    }
}

// An old side or a new side of lines, as the file has them: each line's
// text, without its line feed when a '\' line follows it.
bool append_side(Bytes *side, const unsigned char *text, const Line *lines, size_t count, char other)
{
    // Called with '-' on both the hunk and its edited text, this gives the old lines each of them
    // expects, which replace_with compares.
    for (size_t i = 0; i < count; i++) {
        if (lines[i].sign != ' ' && lines[i].sign != other)
            continue;
        size_t size = lines[i].end - lines[i].at - 1;
        if (i + 1 < count && lines[i + 1].sign == '\\' && size > 0 && text[lines[i].end - 1] == '\n')
            size--;
        if (!bytes_append(side, text + lines[i].at + 1, size))
            return false;
    }
    return true;
}

// The working memory of a split or an edit, freed by scratch_free.
struct Scratch {
    Line *lines;
    size_t room, count;
    // split_into builds its parts in text; replace_with keeps the edited lines there and the two
    // old sides in a and b.
    Bytes a, b, text;
};

void scratch_free(Scratch *s)
{
    std::free(s->lines);
    bytes_free(&s->a);
    bytes_free(&s->b);
    bytes_free(&s->text);
}

// Appends block (made apart from the diff, whose data may move) to the
// diff; the place it starts, or SIZE_MAX when memory runs out.
size_t append_block(FileHunks *f, const Bytes &block)
{
    size_t at = f->diff.size;
    return bytes_append(&f->diff, block.data, block.size) ? at : SIZE_MAX;
}

// Hunk h replaced by the parts made from it, their texts in text (each
// part's at counted from text's start); false when memory runs out, and
// the hunks are as they were.
bool put_parts_in_place(FileHunks *f, size_t h, Hunk *made, size_t parts, const Bytes &text)
{
    // Both steps that can fail, this and append_block, come before any hunk is changed.
    if (!grow(&f->hunks, &f->room, f->count, f->count + parts - 1, 16))
        return false;
    size_t base = append_block(f, text);
    if (base == SIZE_MAX)
        return false;
    // With 5 hunks, h 1 and 3 parts, hunks 2 to 4 move to 4 to 6, the parts fill 1 to 3 and the
    // count becomes 7.
    std::memmove(f->hunks + h + parts, f->hunks + h + 1, (f->count - h - 1) * sizeof(Hunk));
    for (size_t p = 0; p < parts; p++) {
        made[p].at += base;
        f->hunks[h + p] = made[p];
    }
    f->count += parts - 1;
    return true;
}

} // namespace

void file_hunks_free(FileHunks *f)
{
    bytes_free(&f->diff);
    std::free(f->hunks);
    *f = FileHunks();
}

// Needs f->diff filled already. The first two lines are taken as the file names without a look at
// them, and lines between those and the first header belong to no hunk. Room left from an earlier
// parse is used again.
bool parse_hunks(FileHunks *f)
{
    f->count = 0;
    f->names_size = 0;
    const unsigned char *text = f->diff.data;
    size_t lines_seen = 0;
    for (size_t at = 0; at < f->diff.size;) {
        size_t end = line_end(text, at, f->diff.size);
        if (lines_seen < 2) {
            f->names_size = end;
        } else if (text[at] == '@') {
            // No line of a hunk begins with '@': its lines begin with a sign.
            if (!grow(&f->hunks, &f->room, f->count, f->count + 1, 16))
                return false;
            Hunk *h = &f->hunks[f->count++];
            *h = Hunk();
            h->at = at;
            read_header(text + at, end - at, h);
        }
        // Each line stretches the latest hunk to its own end, so a hunk reaches to the next header
        // or to the end of the diff.
        if (f->count > 0)
            f->hunks[f->count - 1].size = end - f->hunks[f->count - 1].at;
        lines_seen++;
        at = end;
    }
    return true;
}

// How many parts split_hunk would make: the runs of changes that context lines keep apart, and at
// least 1. The lines " a", "-b", "+B", " c", "-d" give 2. A '\' line neither begins a run nor ends
// one.
size_t hunk_parts(const FileHunks *f, size_t h)
{
    const Hunk &hunk = f->hunks[h];
    const unsigned char *text = f->diff.data;
    size_t end = hunk.at + hunk.size, parts = 0;
    bool in_run = false, context_since = false;
    for (size_t at = line_end(text, hunk.at, end); at < end; at = line_end(text, at, end)) {
        char sign = static_cast<char>(text[at]);
        if (is_change(sign)) {
            // Counted once per run: at the first change of the hunk, or at the first after
            // context.
            parts += !in_run || context_since;
            in_run = true;
            context_since = false;
        } else if (sign == ' ') {
            context_since = true;
        }
    }
    return parts > 0 ? parts : 1;
}

namespace {

// Each part holds one run and all the context on both sides of it, so the context between two runs
// is in both parts. parts must be what hunk_parts gives for this hunk, as runs and made have room
// for just that many.
bool split_into(FileHunks *f, size_t h, size_t parts, Scratch &s)
{
    if (!lines_of(f, h, &s.lines, &s.room, &s.count))
        return false;
    // The runs, as line indexes [begin, end).
    size_t *runs = static_cast<size_t *>(std::malloc(2 * parts * sizeof(size_t)));
    if (runs == nullptr)
        return false;
    size_t n = 0;
    for (size_t i = 0; i < s.count; i++) {
        if (!is_change(s.lines[i].sign))
            continue;
        runs[2 * n] = i;
        // Goes on over '\' lines, as hunk_parts does, so that n comes out equal to parts.
        while (i < s.count && s.lines[i].sign != ' ')
            i++;
        runs[2 * n + 1] = i;
        n++;
    }
    const Hunk old = f->hunks[h];
    unsigned long long old_line = old.first, new_line = old.new_first;
    Hunk *made = static_cast<Hunk *>(std::malloc(parts * sizeof(Hunk)));
    bool ok = made != nullptr;
    size_t line = 0;
    for (size_t p = 0; ok && p < parts; p++) {
        size_t from = p == 0 ? 0 : runs[2 * p - 1];
        size_t to = p + 1 == parts ? s.count : runs[2 * p + 2];
        // Step to the part's first line, counting the lines passed.
        for (; line < from; line++) {
            old_line += s.lines[line].sign == ' ' || s.lines[line].sign == '-';
            // The '+' lines of earlier parts count, so a part's new line is the one it has when
            // those are taken too.
            new_line += s.lines[line].sign == ' ' || s.lines[line].sign == '+';
        }
        unsigned long long old_count = 0, new_count = 0;
        for (size_t i = from; i < to; i++) {
            old_count += s.lines[i].sign == ' ' || s.lines[i].sign == '-';
            new_count += s.lines[i].sign == ' ' || s.lines[i].sign == '+';
        }
        size_t at = s.text.size;
        ok = append_header(&s.text, old_line, old_count, new_line, new_count)
             && bytes_append(&s.text, f->diff.data + s.lines[from].at, s.lines[to - 1].end - s.lines[from].at);
        // at is counted from the start of s.text until put_parts_in_place adds the base; the last
        // zeros say that this is no part by word.
        made[p] = {at, s.text.size - at, old_line, old_count, new_line, 0, 0, 0};
    }
    ok = ok && put_parts_in_place(f, h, made, parts, s.text);
    std::free(runs);
    std::free(made);
    return ok;
}

EditOutcome replace_with(FileHunks *f, size_t h, const unsigned char *text, size_t size, Scratch &s);

} // namespace

bool split_hunk(FileHunks *f, size_t h)
{
    // A hunk with a single run stays as it is, which is no failure.
    size_t parts = hunk_parts(f, h);
    if (parts < 2)
        return true;
    Scratch s = Scratch();
    bool ok = split_into(f, h, parts, s);
    scratch_free(&s);
    return ok;
}

EditOutcome replace_hunk(FileHunks *f, size_t h, const unsigned char *text, size_t size)
{
    Scratch s = Scratch();
    EditOutcome outcome = replace_with(f, h, text, size, s);
    scratch_free(&s);
    return outcome;
}

namespace {

// The edit applies when its ' ' and '-' lines together are byte for byte those of the hunk; '+'
// lines are free. So "-b" made " b" is taken, while a changed context line is not. The hunk is set
// in the last step alone, so with every other outcome it is as it was.
EditOutcome replace_with(FileHunks *f, size_t h, const unsigned char *text, size_t size, Scratch &s)
{
    // The edited lines, those kept, with their signs checked.
    Bytes &kept = s.text;
    Line *edited = nullptr;
    size_t edited_room = 0, edited_count = 0;
    EditOutcome outcome = EDIT_TAKEN;
    // Three bytes in the header's place: the real header needs counts known only after the lines
    // are read, and the copy below starts at byte 3.
    if (!bytes_append(&kept, "@@\n", 3))
        return EDIT_NO_MEMORY;
    for (size_t at = 0; at < size && outcome == EDIT_TAKEN;) {
        size_t end = line_end(text, at, size);
        char sign = static_cast<char>(text[at]);
        // Headers are dropped even when edited, because the counts are made anew from the lines
        // kept.
        if (sign == '#' || (sign == '@' && end - at >= 2 && text[at + 1] == '@'))
            ;
        else if (sign != ' ' && sign != '-' && sign != '+' && sign != '\\' && sign != '\n')
            outcome = EDIT_DOES_NOT_APPLY;
        else if (!grow(&edited, &edited_room, edited_count, edited_count + 1, 32))
            outcome = EDIT_NO_MEMORY;
        else {
            size_t from = kept.size;
            // An empty line is read as a context line with no text.
            bool ok = sign == '\n' ? bytes_append(&kept, " \n", 2) : bytes_append(&kept, text + at, end - at);
            // A last line without a line feed is given one: it ends no file.
            if (ok && kept.data[kept.size - 1] != '\n')
                ok = bytes_append(&kept, "\n", 1);
            if (!ok)
                outcome = EDIT_NO_MEMORY;
            else
                edited[edited_count++] = {from, kept.size, sign == '\n' ? ' ' : sign};
        }
        at = end;
    }
    if (outcome == EDIT_TAKEN && edited_count == 0)
        outcome = EDIT_EMPTY;
    if (outcome == EDIT_TAKEN && !lines_of(f, h, &s.lines, &s.room, &s.count))
        outcome = EDIT_NO_MEMORY;
    if (outcome == EDIT_TAKEN
        && (!append_side(&s.a, f->diff.data, s.lines, s.count, '-')
            || !append_side(&s.b, kept.data, edited, edited_count, '-')))
        outcome = EDIT_NO_MEMORY;
    if (outcome == EDIT_TAKEN && (s.a.size != s.b.size || std::memcmp(s.a.data, s.b.data, s.a.size) != 0))
        outcome = EDIT_DOES_NOT_APPLY;
    if (outcome != EDIT_TAKEN) {
        std::free(edited);
        return outcome;
    }
    unsigned long long old_count = 0, new_count = 0;
    for (size_t i = 0; i < edited_count; i++) {
        old_count += edited[i].sign == ' ' || edited[i].sign == '-';
        new_count += edited[i].sign == ' ' || edited[i].sign == '+';
    }
    std::free(edited);
    const Hunk old = f->hunks[h];
    // The old sides have been compared by now, so the room of one is used for the finished text.
    Bytes &made = s.a;
    made.size = 0;
    bool ok = append_header(&made, old.first, old_count, old.new_first, new_count)
              && bytes_append(&made, kept.data + 3, kept.size - 3);
    size_t at = ok ? append_block(f, made) : SIZE_MAX;
    if (at == SIZE_MAX)
        return EDIT_NO_MEMORY;
    // The start lines stay, since the old side is the same; the zeros make this a whole hunk.
    f->hunks[h] = {at, made.size, old.first, old_count, old.new_first, 0, 0, 0};
    return EDIT_TAKEN;
}

} // namespace

namespace {

// A line's text after its sign, without its line feed.
size_t text_size(const unsigned char *text, size_t at, size_t end)
{
    size_t stop = line_end(text, at, end);
    // at is the place of the sign: "-abc" with its line feed is 5 bytes and gives 3, and a sign
    // alone gives 0, with a line feed or without.
    return stop - at - 1 - (stop > at + 1 && text[stop - 1] == '\n');
}

// The '-' line and the '+' line of hunk text [at, end) when it changes a
// single line.
bool one_line_change(const unsigned char *text, size_t at, size_t end, size_t *minus, size_t *plus)
{
    // *minus and *plus are of use only on true; otherwise they may be unset or hold the last line
    // seen.
    size_t minuses = 0, pluses = 0;
    for (size_t line = line_end(text, at, end); line < end; line = line_end(text, line, end)) {
        if (text[line] == '-') {
            *minus = line;
            minuses++;
        } else if (text[line] == '+') {
            *plus = line;
            pluses++;
        }
    }
    return minuses == 1 && pluses == 1;
}

// The renamed words of a one-line change: their indexes among the words
// of its line, into *renamed (grown); how many, or SIZE_MAX when memory
// runs out.  w holds the words of the old line, then of the new one.
size_t renamed_words(const unsigned char *text, size_t minus, size_t plus, size_t end, WordPairs *w,
                     unsigned rule, size_t **renamed, size_t *room)
{
    size_t n;
    if (!pair_words(w, text + minus + 1, text_size(text, minus, end), text + plus + 1, text_size(text, plus, end),
                    rule, &n))
        return SIZE_MAX;
    // An n of SIZE_MAX is no error here: it leaves no words to split by.
    if (n == SIZE_MAX)
        return 0;
    size_t count = 0;
    // Word i of the old line stands against word n + i. With n 3 and the last two pairs unlike,
    // *renamed gets 1 and 2.
    for (size_t i = 0; i < n; i++) {
        if (same_word(w->words[i], w->words[n + i]))
            continue;
        if (!grow(renamed, room, count, count + 1, 8))
            return SIZE_MAX;
        (*renamed)[count++] = i;
    }
    return count;
}

// The hunk text [at, end) with its '+' line made of the old line with the
// words chosen[i] (indexes among the n words of w) renamed, into out.
bool append_with_words(Bytes *out, const unsigned char *text, size_t at, size_t end, size_t minus, size_t plus,
                       const WordPairs *w, size_t n, const unsigned char *chosen)
{
    // The words of w point into the diff's text, so w must be filled from this same text and the
    // diff must not grow in between; that is why out is a buffer of its own.
    const unsigned char *old_text = text + minus + 1;
    size_t old_size = text_size(text, minus, end);
    // All up to the '+' sign and the sign itself, so the header and the '-' line come along
    // unchanged.
    if (!bytes_append(out, text + at, plus + 1 - at))
        return false;
    size_t from = 0;
    // What lies between words is copied from the old line. If foo and bar are the words of
    // "foo(bar)", renamed in "FOO(BAR)", choosing the first alone gives "FOO(bar)".
    for (size_t i = 0; i < n; i++) {
        if (!chosen[i])
            continue;
        const WordSpan &a = w->words[i], &b = w->words[n + i];
        size_t start = static_cast<size_t>(a.start - old_text);
        if (!bytes_append(out, old_text + from, start - from)
            || !bytes_append(out, b.start, static_cast<size_t>(b.end - b.start)))
            return false;
        from = static_cast<size_t>(a.end - old_text);
    }
    // Where the new line's own text ends; its line feed and the lines after it are copied from
    // there.
    size_t plus_text_end = plus + 1 + text_size(text, plus, end);
    return bytes_append(out, old_text + from, old_size - from)
           && bytes_append(out, text + plus_text_end, end - plus_text_end);
}

} // namespace

// How many renamed words the hunk can be split by. 0 for a hunk that is already a part by word,
// for one that does not change a single line, and also when memory runs out.
size_t hunk_words(const FileHunks *f, size_t h, WordPairs *w, unsigned rule)
{
    const Hunk &hunk = f->hunks[h];
    size_t minus = 0, plus = 0, *renamed = nullptr, room = 0;
    if (hunk.origin_size > 0 || !one_line_change(f->diff.data, hunk.at, hunk.at + hunk.size, &minus, &plus))
        return 0;
    size_t n = renamed_words(f->diff.data, minus, plus, hunk.at + hunk.size, w, rule, &renamed, &room);
    std::free(renamed);
    return n == SIZE_MAX ? 0 : n;
}

// Makes one hunk for each renamed word: the whole hunk's text, with just that word new in the '+'
// line. With fewer than two renamed words the hunk stays as it is and the result is true.
bool split_hunk_by_word(FileHunks *f, size_t h, WordPairs *w, unsigned rule)
{
    const Hunk hunk = f->hunks[h];
    size_t end = hunk.at + hunk.size, minus = 0, plus = 0, *renamed = nullptr, room = 0;
    if (!one_line_change(f->diff.data, hunk.at, end, &minus, &plus))
        return true;
    size_t parts = renamed_words(f->diff.data, minus, plus, end, w, rule, &renamed, &room);
    size_t n;
    // Paired a second time because renamed_words does not hand back n, which the flags and
    // append_with_words need.
    bool ok = parts != SIZE_MAX && pair_words(w, f->diff.data + minus + 1, text_size(f->diff.data, minus, end),
                                               f->diff.data + plus + 1, text_size(f->diff.data, plus, end), rule, &n);
    if (!ok || parts < 2 || n == SIZE_MAX) {
        std::free(renamed);
        return ok;
    }
    Bytes text = Bytes();
    Hunk *made = static_cast<Hunk *>(std::malloc(parts * sizeof(Hunk)));
    unsigned char *chosen = static_cast<unsigned char *>(std::calloc(n, 1));
    ok = made != nullptr && chosen != nullptr;
    for (size_t p = 0; ok && p < parts; p++) {
        size_t at = text.size;
        chosen[renamed[p]] = 1;
        ok = append_with_words(&text, f->diff.data, hunk.at, end, minus, plus, w, n, chosen);
        // Cleared again, so that the next part renames its own word alone.
        chosen[renamed[p]] = 0;
        // The line numbers are the whole hunk's, as one line still replaces one. The origin is the
        // place of the whole hunk's text, which stays in the diff for join_word_parts to read.
        made[p] = {at, text.size - at, hunk.first, hunk.count, hunk.new_first, hunk.at, hunk.size, renamed[p]};
    }
    ok = ok && put_parts_in_place(f, h, made, parts, text);
    bytes_free(&text);
    std::free(made);
    std::free(chosen);
    std::free(renamed);
    return ok;
}

// Makes one hunk of the parts taken from each hunk split by word. Left apart, two parts taken
// would be two runs on the same old line: write_taken_hunks would write a '+' line for each and
// leave out the old line that follows.
bool join_word_parts(FileHunks *f, unsigned char *taken, WordPairs *w, unsigned rule)
{
    for (size_t h = 0; h < f->count;) {
        const Hunk first = f->hunks[h];
        size_t group_end = h + 1;
        // origin_size is asked first because whole hunks have an origin_at of 0 and would
        // otherwise pass for one group.
        while (first.origin_size > 0 && group_end < f->count && f->hunks[group_end].origin_at == first.origin_at)
            group_end++;
        size_t chosen_count = 0;
        for (size_t k = h; k < group_end; k++)
            chosen_count += taken[k] != 0;
        // Whole hunks, and groups with no part taken, need no joining.
        if (first.origin_size == 0 || chosen_count == 0) {
            h = group_end;
            continue;
        }
        // Read from the whole hunk's text, so that the parts' word indexes fit, and paired anew
        // for each group, as append_block may have moved the diff.
        size_t at = first.origin_at, end = at + first.origin_size, minus = 0, plus = 0, n = 0;
        if (!one_line_change(f->diff.data, at, end, &minus, &plus)
            || !pair_words(w, f->diff.data + minus + 1, text_size(f->diff.data, minus, end), f->diff.data + plus + 1,
                           text_size(f->diff.data, plus, end), rule, &n))
            return false;
        unsigned char *chosen = static_cast<unsigned char *>(std::calloc(n + 1, 1));
        if (chosen == nullptr)
            return false;
        for (size_t k = h; k < group_end; k++)
            chosen[f->hunks[k].word] = taken[k] != 0;
        Bytes text = Bytes();
        bool ok = append_with_words(&text, f->diff.data, at, end, minus, plus, w, n, chosen);
        size_t base = ok ? append_block(f, text) : SIZE_MAX;
        bytes_free(&text);
        std::free(chosen);
        if (base == SIZE_MAX)
            return false;
        f->hunks[h] = {base, f->diff.size - base, first.first, first.count, first.new_first, 0, 0, 0};
        // The joined hunk stands in the first place even when that part was not taken itself. The
        // others are only marked as not taken, not removed, so hunks and taken keep the same
        // indexes.
        taken[h] = 1;
        for (size_t k = h + 1; k < group_end; k++)
            taken[k] = 0;
        h = group_end;
    }
    return true;
}

// Copies the old file to out in one pass, with the runs of the hunks taken put in, so the hunks
// must be in the order of the file. Returns 0 or the errno of a failed read; it does not tell of
// failed writes.
int write_taken_hunks(const FileHunks *f, const unsigned char *taken, int old_fd, OutStream *out)
{
    // Static, so only one call may run at a time.
    static unsigned char chunk[1 << 16];
    RunCursor cursor = {0, 0, 0};
    Run run;
    bool have = next_run(f, taken, &cursor, &run);
    unsigned long long line = 0;
    unsigned long long skip = 0; // old lines of the run written still to pass
    // A line cut by the end of a chunk comes in pieces; runs may begin only before its first
    // piece.
    bool line_start = true;
    off_t offset = 0;
    // At the start of each old line: the runs that begin there.
    auto runs_at_line = [&]() {
        // Runs that only add are written one after another. One that replaces lines sets skip,
        // which ends the loop, and the next run is fetched when those lines are passed.
        while (skip == 0 && have && run.first <= line) {
            write_run(f, run, out);
            skip = run.count;
            if (skip == 0)
                have = next_run(f, taken, &cursor, &run);
        }
    };
    for (;;) {
        // Reads from the first byte wherever the descriptor's own position stands, and leaves that
        // position alone.
        ssize_t got = pread(old_fd, chunk, sizeof chunk, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            break;
        offset += got;
        const unsigned char *p = chunk, *end = chunk + got;
        while (p < end) {
            if (line_start)
                runs_at_line();
            line_start = false;
            const void *lf = std::memchr(p, '\n', static_cast<size_t>(end - p));
            const unsigned char *stop = lf != nullptr ? static_cast<const unsigned char *>(lf) + 1 : end;
            // With old lines a, b, c, d and a run of first 1 and count 2, the '+' lines are
            // written before b, then b and c are left out and d is copied.
            if (skip == 0)
                out_write(out, p, static_cast<size_t>(stop - p));
            if (lf != nullptr) {
                line++;
                line_start = true;
                if (skip > 0 && --skip == 0)
                    have = next_run(f, taken, &cursor, &run);
            }
            p = stop;
        }
    }
    // The loop counts a line at its line feed, so a last line without one is counted here. That
    // also finishes a run that replaces it, and the run after it can follow.
    if (!line_start) {
        // A last line without a line feed.
        line++;
        if (skip > 0 && --skip == 0)
            have = next_run(f, taken, &cursor, &run);
    }
    // What is added after the last line.
    if (skip == 0)
        runs_at_line();
    return 0;
}
