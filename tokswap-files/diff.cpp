#include "diff.h"

#include <cstdio>
#include <cstring>

namespace {

enum { CONTEXT = 3 };

// One line of both texts; the sizes count the line feed when there is one.
struct Line {
    const unsigned char *old_at;
    size_t old_size;
    const unsigned char *new_at;
    size_t new_size;
};

struct Cursor {
    const unsigned char *old_at, *old_end;
    const unsigned char *new_at, *new_end;
};

size_t line_size(const unsigned char *at, const unsigned char *end)
{
    const void *lf = std::memchr(at, '\n', static_cast<size_t>(end - at));
    return lf != nullptr ? static_cast<size_t>(static_cast<const unsigned char *>(lf) - at) + 1
                         : static_cast<size_t>(end - at);
}

// The next line, or false at the end of both texts.
bool next_line(Cursor *c, Line *line)
{
    if (c->old_at == c->old_end && c->new_at == c->new_end)
        return false;
    line->old_at = c->old_at;
    line->old_size = line_size(c->old_at, c->old_end);
    line->new_at = c->new_at;
    line->new_size = line_size(c->new_at, c->new_end);
    c->old_at += line->old_size;
    c->new_at += line->new_size;
    return true;
}

bool changed(const Line &line)
{
    return line.old_size != line.new_size
           || std::memcmp(line.old_at, line.new_at, line.old_size) != 0;
}

void write_text(OutStream *out, const char *text)
{
    out_write(out, text, std::strlen(text));
}

void write_diff_line(OutStream *out, char sign, const unsigned char *at, size_t size)
{
    out_putc(out, sign);
    out_write(out, at, size);
    if (size == 0 || at[size - 1] != '\n')
        write_text(out, "\n\\ No newline at end of file\n");
}

// Whether git writes the name in quotes: for a quote, a backslash, a
// control character or a byte from 0x80 up.
bool needs_quotes(const char *name)
{
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; p++) {
        if (*p < 0x20 || *p >= 0x7F || *p == '"' || *p == '\\')
            return true;
    }
    return false;
}

void write_quoted(OutStream *out, const char *prefix, const char *name)
{
    static const char escapes[] = "\aa\bb\tt\nn\vv\ff\rr\"\"\\\\";
    out_putc(out, '"');
    write_text(out, prefix);
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; p++) {
        const char *e = *p != 0 ? std::strchr(escapes, *p) : nullptr;
        if (e != nullptr && (e - escapes) % 2 == 0) {
            out_putc(out, '\\');
            out_putc(out, e[1]);
        } else if (*p < 0x20 || *p >= 0x7F) {
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\%03o", *p);
            write_text(out, octal);
        } else {
            out_putc(out, *p);
        }
    }
    out_putc(out, '"');
}

void write_name_line(OutStream *out, const char *sign, const char *prefix, const char *path)
{
    write_text(out, sign);
    if (needs_quotes(path)) {
        write_quoted(out, prefix, path);
    } else {
        write_text(out, prefix);
        write_text(out, path);
    }
    // A tab ends a name that holds a space, so that readers of the diff
    // do not take the rest of the line for a time stamp.
    write_text(out, std::strchr(path, ' ') != nullptr ? "\t\n" : "\n");
}

void write_range(OutStream *out, size_t first, size_t count)
{
    char range[48];
    if (count == 1)
        std::snprintf(range, sizeof range, "%zu", first + 1);
    else
        std::snprintf(range, sizeof range, "%zu,%zu", first + 1, count);
    write_text(out, range);
}

// Writes each line from "from" up to "to" with sign before it.
void write_lines(OutStream *out, char sign, const unsigned char *from, const unsigned char *to)
{
    while (from < to) {
        size_t size = line_size(from, to);
        write_diff_line(out, sign, from, size);
        from += size;
    }
}

// Writes the lines from start (a cursor at line number first) up to line
// number end: context as it is, each run of changed lines as its old lines
// and then its new ones.
void write_hunk(OutStream *out, Cursor c, size_t first, size_t end)
{
    write_text(out, "@@ -");
    write_range(out, first, end - first);
    write_text(out, " +");
    write_range(out, first, end - first);
    write_text(out, " @@\n");
    Line line;
    for (size_t n = first; n < end && next_line(&c, &line);) {
        n++;
        if (!changed(line)) {
            write_diff_line(out, ' ', line.old_at, line.old_size);
            continue;
        }
        Cursor run_end = c;
        for (Line next; n < end; n++) {
            Cursor look = run_end;
            if (!next_line(&look, &next) || !changed(next))
                break;
            run_end = look;
        }
        write_lines(out, '-', line.old_at, run_end.old_at);
        write_lines(out, '+', line.new_at, run_end.new_at);
        c = run_end;
    }
}

} // namespace

void write_diff(OutStream *out, const char *path, const unsigned char *old_text, size_t old_size,
                const unsigned char *new_text, size_t new_size)
{
    Cursor c = {old_text, old_text + old_size, new_text, new_text + new_size};
    // Where each of the last CONTEXT + 1 lines starts, for the context
    // before a change.
    Cursor starts[CONTEXT + 1];
    bool named = false;
    Line line;
    for (size_t n = 0;; n++) {
        starts[n % (CONTEXT + 1)] = c;
        if (!next_line(&c, &line))
            break;
        if (!changed(line))
            continue;
        // Changes less than twice CONTEXT + 1 lines apart share a hunk,
        // which ends CONTEXT lines after its last change.
        size_t last = n;
        size_t lines = n + 1;
        Cursor look = c;
        for (Line next; lines - last <= 2 * CONTEXT + 1 && next_line(&look, &next); lines++) {
            if (changed(next))
                last = lines;
        }
        size_t end = last + CONTEXT + 1 < lines ? last + CONTEXT + 1 : lines;
        size_t first = n >= CONTEXT ? n - CONTEXT : 0;
        if (!named) {
            write_name_line(out, "--- ", "a/", path);
            write_name_line(out, "+++ ", "b/", path);
            named = true;
        }
        Cursor from = starts[first % (CONTEXT + 1)];
        write_hunk(out, from, first, end);
        // On from the line after the hunk.
        c = from;
        for (size_t i = first; i < end; i++)
            next_line(&c, &line);
        n = end - 1;
    }
}
