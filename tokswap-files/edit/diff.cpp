#include "edit/diff.h"

#include "grow.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

void write_text(OutStream *out, const char *text)
{
    out_write(out, text, std::strlen(text));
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

void write_range(OutStream *out, unsigned long long first, unsigned long long count)
{
    char range[48];
    if (count == 1)
        std::snprintf(range, sizeof range, "%llu", first + 1);
    else
        std::snprintf(range, sizeof range, "%llu,%llu", first + 1, count);
    write_text(out, range);
}

// A line of the diff, sign first, into b; a line without a line feed is
// marked as git and patch expect.
bool add_line(DiffWriter *d, Bytes *b, char sign, const unsigned char *at, size_t size)
{
    static const char no_newline[] = "\n\\ No newline at end of file\n";
    bool ok = bytes_append(b, &sign, 1) && bytes_append(b, at, size);
    if (ok && (size == 0 || at[size - 1] != '\n'))
        ok = bytes_append(b, no_newline, sizeof no_newline - 1);
    d->failed = d->failed || !ok;
    return ok;
}

Bytes *recent_line(DiffWriter *d, size_t i)
{
    return &d->recent[(d->recent_first + i) % DIFF_RECENT];
}

// The i-th..(end-1)-th of the recent unchanged lines, as context of the hunk.
void add_context(DiffWriter *d, size_t from, size_t end)
{
    for (size_t i = from; i < end; i++) {
        Bytes *line = recent_line(d, i);
        add_line(d, &d->body, ' ', line->data, line->size);
        d->hunk_lines++;
    }
}

// A run of changes ends: its new lines follow its old ones.
void end_run(DiffWriter *d)
{
    if (!bytes_append(&d->body, d->plus.data, d->plus.size))
        d->failed = true;
    d->plus.size = 0;
}

// Writes the hunk, with its trailing context (the first recent lines).
void close_hunk(DiffWriter *d)
{
    end_run(d);
    add_context(d, 0, d->recent_count < size_t(DIFF_CONTEXT) ? d->recent_count : size_t(DIFF_CONTEXT));
    d->in_hunk = false;
    if (d->failed)
        return;
    if (!d->named) {
        write_name_line(d->out, "--- ", "a/", d->path);
        write_name_line(d->out, "+++ ", "b/", d->path);
        d->named = true;
    }
    d->hunks++;
    write_text(d->out, "@@ -");
    write_range(d->out, d->hunk_first, d->hunk_lines);
    write_text(d->out, " +");
    write_range(d->out, d->hunk_first, d->hunk_lines);
    write_text(d->out, " @@\n");
    out_write(d->out, d->body.data, d->body.size);
    d->body.size = 0;
}

void keep_unchanged(DiffWriter *d, const unsigned char *at, size_t size)
{
    Bytes *slot;
    if (d->recent_count < DIFF_RECENT) {
        slot = recent_line(d, d->recent_count++);
    } else {
        slot = recent_line(d, 0);
        d->recent_first = (d->recent_first + 1) % DIFF_RECENT;
    }
    slot->size = 0;
    if (!bytes_append(slot, at, size))
        d->failed = true;
}

} // namespace

void write_rename_header(OutStream *out, const char *from, const char *to, bool content)
{
    write_text(out, "diff --git ");
    for (const char *part : {"a/", "b/"}) {
        const char *path = part[0] == 'a' ? from : to;
        if (needs_quotes(path) || std::strchr(path, ' ') != nullptr) {
            write_quoted(out, part, path);
        } else {
            write_text(out, part);
            write_text(out, path);
        }
        write_text(out, part[0] == 'a' ? " " : "\n");
    }
    if (!content)
        write_text(out, "similarity index 100%\n");
    for (const char *line : {"rename from ", "rename to "}) {
        const char *path = line[7] == 'f' ? from : to;
        write_text(out, line);
        if (needs_quotes(path))
            write_quoted(out, "", path);
        else
            write_text(out, path);
        write_text(out, "\n");
    }
    if (content) {
        write_name_line(out, "--- ", "a/", from);
        write_name_line(out, "+++ ", "b/", to);
    }
}

void diff_init(DiffWriter *d, OutStream *out)
{
    *d = DiffWriter();
    d->out = out;
}

void diff_free(DiffWriter *d)
{
    for (Bytes &b : d->recent)
        bytes_free(&b);
    bytes_free(&d->body);
    bytes_free(&d->plus);
}

void diff_start(DiffWriter *d, const char *path)
{
    d->path = path;
    d->named = false;
    d->failed = false;
    d->recent_first = 0;
    d->recent_count = 0;
    d->line = 0;
    d->in_hunk = false;
    d->hunks = 0;
    d->body.size = 0;
    d->plus.size = 0;
}

bool diff_line(DiffWriter *d, const unsigned char *old_line, size_t old_size,
               const unsigned char *new_line, size_t new_size)
{
    bool changed = old_size != new_size || std::memcmp(old_line, new_line, old_size) != 0;
    d->line++;
    if (!changed) {
        if (d->in_hunk) {
            end_run(d);
            // Changes less than twice the context apart share a hunk; at
            // the line that makes the gap wider, the hunk ends.
            if (d->recent_count == DIFF_RECENT - 1)
                close_hunk(d);
        }
        keep_unchanged(d, old_line, old_size);
        return !d->failed;
    }
    if (!d->in_hunk) {
        size_t context = d->recent_count < size_t(DIFF_CONTEXT) ? d->recent_count : size_t(DIFF_CONTEXT);
        d->in_hunk = true;
        d->hunk_first = d->line - 1 - context;
        d->hunk_lines = 0;
        add_context(d, d->recent_count - context, d->recent_count);
    } else {
        add_context(d, 0, d->recent_count);
    }
    d->recent_count = 0;
    d->recent_first = 0;
    add_line(d, &d->body, '-', old_line, old_size);
    add_line(d, &d->plus, '+', new_line, new_size);
    d->hunk_lines++;
    return !d->failed;
}

bool diff_end(DiffWriter *d)
{
    if (d->in_hunk)
        close_hunk(d);
    return !d->failed;
}
