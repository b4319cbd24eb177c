#include "review/hunks.h"

#include "grow.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// The numbers of a header "@@ -A[,B] +A[,B] @@": its first line, from 0,
// and how many it shows.
void read_header(const unsigned char *text, size_t size, Hunk *h)
{
    char header[128];
    size_t n = size < sizeof header - 1 ? size : sizeof header - 1;
    std::memcpy(header, text, n);
    header[n] = '\0';
    char *p;
    unsigned long long first = std::strtoull(header + 4, &p, 10);
    h->first = first > 0 ? first - 1 : 0;
    h->count = *p == ',' ? std::strtoull(p + 1, nullptr, 10) : 1;
}

// Where the diff's lines are as it is read.
struct Reading {
    unsigned long long line; // the old line the next one shows
    unsigned long long run_first; // the first old line of the run of changes
    unsigned long long plus_seen; // new lines of the run so far
    char last_sign;
};

bool add_hunk(FileHunks *f, const unsigned char *text, size_t at, size_t size, Reading *r)
{
    if (!grow(&f->hunks, &f->room, f->count, f->count + 1, 16))
        return false;
    Hunk *h = &f->hunks[f->count++];
    *h = Hunk();
    h->at = at;
    read_header(text, size, h);
    h->changes_first = f->change_count;
    r->line = h->first;
    return true;
}

bool add_line(FileHunks *f, char sign, size_t at, size_t size, Reading *r)
{
    if (sign == '\\') {
        // The line before has no line feed.
        if (r->last_sign == '+')
            f->changes[f->change_count - 1].size--;
        return true;
    }
    if (sign == '-') {
        if (r->last_sign != '-') {
            r->run_first = r->line;
            r->plus_seen = 0;
        }
        r->line++;
    } else if (sign == '+') {
        if (!grow(&f->changes, &f->change_room, f->change_count, f->change_count + 1, 64))
            return false;
        f->changes[f->change_count++] = {r->run_first + r->plus_seen++, at + 1, size - 1};
        f->hunks[f->count - 1].changes_count++;
    } else {
        r->line++;
    }
    r->last_sign = sign;
    return true;
}

// The first new line of the first hunk taken from h on (change_count when
// none is), and that hunk in *hunk.
size_t next_taken(const FileHunks *f, const unsigned char *taken, size_t h, size_t *hunk)
{
    for (*hunk = h; *hunk < f->count && !taken[*hunk]; ++*hunk) {
    }
    return *hunk < f->count ? f->hunks[*hunk].changes_first : f->change_count;
}

} // namespace

void file_hunks_free(FileHunks *f)
{
    bytes_free(&f->diff);
    std::free(f->hunks);
    std::free(f->changes);
    *f = FileHunks();
}

bool parse_hunks(FileHunks *f)
{
    f->count = 0;
    f->change_count = 0;
    f->names_size = 0;
    Reading r = {0, 0, 0, ' '};
    const unsigned char *text = f->diff.data;
    size_t lines_seen = 0;
    for (size_t at = 0; at < f->diff.size;) {
        const void *lf = std::memchr(text + at, '\n', f->diff.size - at);
        size_t end = lf != nullptr ? static_cast<size_t>(static_cast<const unsigned char *>(lf) - text) + 1 : f->diff.size;
        size_t size = end - at;
        if (lines_seen < 2) {
            f->names_size = end;
        } else if (text[at] == '@') {
            // No line of a hunk begins with '@': its lines begin with a sign.
            if (!add_hunk(f, text + at, at, size, &r))
                return false;
            r.last_sign = ' ';
        } else if (f->count > 0 && !add_line(f, static_cast<char>(text[at]), at, size, &r)) {
            return false;
        }
        if (f->count > 0)
            f->hunks[f->count - 1].size = end - f->hunks[f->count - 1].at;
        lines_seen++;
        at = end;
    }
    return true;
}

int write_taken_hunks(const FileHunks *f, const unsigned char *taken, int old_fd, OutStream *out)
{
    static unsigned char chunk[1 << 16];
    size_t hunk;
    size_t c = next_taken(f, taken, 0, &hunk);
    unsigned long long line = 0;
    bool line_replaced = false; // the new line in its place is written
    off_t offset = 0;
    for (;;) {
        ssize_t got = pread(old_fd, chunk, sizeof chunk, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            return 0;
        offset += got;
        const unsigned char *p = chunk, *end = chunk + got;
        while (p < end) {
            const void *lf = std::memchr(p, '\n', static_cast<size_t>(end - p));
            const unsigned char *stop = lf != nullptr ? static_cast<const unsigned char *>(lf) + 1 : end;
            bool changed = c < f->change_count && f->changes[c].line == line;
            if (!changed)
                out_write(out, p, static_cast<size_t>(stop - p));
            else if (!line_replaced)
                out_write(out, f->diff.data + f->changes[c].at, f->changes[c].size);
            line_replaced = changed;
            if (lf != nullptr) {
                line++;
                line_replaced = false;
                if (changed && ++c == f->hunks[hunk].changes_first + f->hunks[hunk].changes_count)
                    c = next_taken(f, taken, hunk + 1, &hunk);
            }
            p = stop;
        }
    }
}

bool taken_old_lines(const FileHunks *f, const unsigned char *taken, Bytes *old)
{
    old->size = 0;
    for (size_t h = 0; h < f->count; h++) {
        if (!taken[h])
            continue;
        const unsigned char *text = f->diff.data + f->hunks[h].at;
        size_t size = f->hunks[h].size;
        for (size_t at = 0; at < size;) {
            const void *lf = std::memchr(text + at, '\n', size - at);
            size_t end = lf != nullptr ? static_cast<size_t>(static_cast<const unsigned char *>(lf) - text) + 1 : size;
            if (text[at] == '-' && !bytes_append(old, text + at + 1, end - at - 1))
                return false;
            at = end;
        }
    }
    return true;
}
