#include "review/review.h"

#include "grow.h"
#include "messages.h"
#include "review/taken.h"
#include "visible.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

const char question[] = "Take this change [y,n,a,d,A,q,?]? ";
const char help[] =
    "y - take this change\n"
    "n - leave this change\n"
    "a - take this change and the others in this file\n"
    "d - leave this change and the others in this file\n"
    "A - take this change and every other left, in every file\n"
    "q - stop: leave this change and every other left (those taken are made)\n"
    "? - show this help\n";

struct termios saved_terminal;
struct termios keys_mode; // a key at once, not echoed
bool terminal_changed;
// The process that set it: a worker that exits (it inherits the handler
// of exit) leaves the terminal to the review.
pid_t terminal_owner;

// What the review writes on the terminal: a large buffer, kept out of the
// stack.
OutStream screen;

void put(OutStream *out, const char *text)
{
    out_write(out, text, std::strlen(text));
}

// Part of a diff, whose lines the file's own bytes fill: its control bytes
// are shown, never sent to the terminal as they are.  False, after a
// message, when memory runs out.
bool show(Review *r, const unsigned char *text, size_t size)
{
    if (!r->colour) {
        put_visible(&screen, text, size);
    } else if (!colour_diff(&r->colourer, &screen, text, size)) {
        say_out_of_memory();
        return false;
    }
    return true;
}

void put_coloured(const Review *r, const char *colour, const char *text)
{
    if (r->colour)
        put(&screen, colour);
    put(&screen, text);
    if (r->colour)
        put(&screen, colour_reset);
}

void flush_screen()
{
    if (out_flush(&screen) != 0)
        note_output_failure(STDERR_FILENO, screen.error);
}

FileResult *slot_of(const Review *r)
{
    return &r->source.results[r->file];
}

const TreeFile *file_of(const Review *r)
{
    return &r->source.tree->files[r->file];
}

bool file_done(const FileResult *slot)
{
    return __atomic_load_n(&slot->done, __ATOMIC_ACQUIRE) != 0;
}

// The file's diff, from the part of the worker that made it, taken apart.
bool load_file(Review *r)
{
    const FileResult *slot = slot_of(r);
    FileHunks *f = &r->hunks;
    f->diff.size = 0;
    unsigned char chunk[4096];
    for (unsigned long long at = slot->diff_at, end = at + slot->diff_size; at < end;) {
        size_t want = end - at < sizeof chunk ? static_cast<size_t>(end - at) : sizeof chunk;
        ssize_t got = pread(r->source.diff_fds[slot->worker], chunk, want, static_cast<off_t>(at));
        if (got <= 0 || !bytes_append(&f->diff, chunk, static_cast<size_t>(got)))
            return false;
        at += static_cast<unsigned long long>(got);
    }
    if (!parse_hunks(f) || !grow(&r->taken, &r->taken_room, 0, f->count, 16))
        return false;
    std::memset(r->taken, 0, f->count);
    r->hunk = 0;
    r->shown = r->prompted = false;
    r->colourer.old_left = r->colourer.new_left = 0;
    r->colourer.line.size = 0;
    r->loaded = true;
    return true;
}

// The hunk, the file's names before its first one, and where it is.
// False, after a message, when memory runs out.
bool show_hunk(Review *r)
{
    const FileHunks *f = &r->hunks;
    const Hunk *h = &f->hunks[r->hunk];
    if ((r->hunk == 0 && !show(r, f->diff.data, f->names_size)) || !show(r, f->diff.data + h->at, h->size))
        return false;
    char where[160];
    unsigned long long last = h->first + (h->count > 0 ? h->count : 1);
    std::snprintf(where, sizeof where, ":%llu-%llu, hunk %zu of %zu in this file, file %zu of %zu\n",
                  h->first + 1, last, r->hunk + 1, f->count, r->file + 1, r->source.tree->count);
    const char *path = file_of(r)->path;
    put_visible(&screen, reinterpret_cast<const unsigned char *>(path), std::strlen(path));
    put(&screen, where);
    r->shown = true;
    return true;
}

bool fail(Review *r, const char *step, int error)
{
    report(file_of(r)->path, step, error);
    slot_of(r)->state = FILE_FAILED;
    r->failed = true;
    // Under --keep-going the file is left, and the review goes on.
    r->finished = all_or_nothing(r->source.options);
    return false;
}

// Some of the file's hunks are taken, not all.
bool write_taken(Review *r)
{
    const char *step = nullptr;
    int error = 0;
    FileResult *slot = slot_of(r);
    if (!write_taken_version(&r->writer, r->source.options, r->source.tree, r->file, slot, &r->hunks, r->taken,
                             &step, &error))
        return fail(r, step, error);
    slot->replaced = count_taken_renames(&r->writer, r->source.tables, &r->hunks, r->taken);
    return true;
}

// Every hunk of the file is answered.
void finish_file(Review *r)
{
    size_t taken = 0;
    for (size_t h = 0; h < r->hunks.count; h++)
        taken += r->taken[h];
    FileResult *slot = slot_of(r);
    if (taken == 0) {
        slot->state = FILE_UNCHANGED;
        slot->replaced = 0;
    } else if (taken < r->hunks.count) {
        write_taken(r);
    }
    r->loaded = false;
    r->file++;
}

void take_from(Review *r, size_t h)
{
    for (; h < r->hunks.count; h++)
        r->taken[h] = 1;
}

// A shell that stopped the process (^Z) set the terminal back to lines;
// once the process goes on, keys are taken one by one again.
void keep_keys_mode()
{
    struct termios now;
    if (tcgetattr(STDIN_FILENO, &now) == 0 && (now.c_lflag & (ICANON | ECHO)) != 0)
        tcsetattr(STDIN_FILENO, TCSANOW, &keys_mode);
}

void answer(Review *r, unsigned char key)
{
    // An Enter typed out of habit asks nothing.
    if (key == '\r' || key == '\n')
        return;
    char echo[] = {static_cast<char>(key >= 0x20 && key < 0x7F ? key : '?'), '\n', '\0'};
    put(&screen, echo);
    switch (key) {
    case 'y': r->taken[r->hunk] = 1; break;
    case 'n': break;
    case 'a': take_from(r, r->hunk); r->hunk = r->hunks.count; break;
    case 'd': r->hunk = r->hunks.count; break;
    case 'A':
        take_from(r, r->hunk);
        r->hunk = r->hunks.count;
        r->take_the_rest = r->finished = true;
        break;
    case 'q': r->hunk = r->hunks.count; r->finished = true; break;
    default:
        put_coloured(r, colour_red, help);
        r->prompted = false;
        return;
    }
    r->hunk++;
    r->shown = r->prompted = false;
    if (r->hunk >= r->hunks.count)
        finish_file(r);
}

// The next changed file that is done, in hand; false while the one that
// comes next is not done yet, or when none is left.
bool next_file(Review *r)
{
    const Tree *tree = r->source.tree;
    while (!r->loaded) {
        if (r->file >= tree->count) {
            r->finished = true;
            return false;
        }
        const FileResult *slot = slot_of(r);
        if (!file_done(slot))
            return false;
        if (slot->state != FILE_PREPARED) {
            r->file++;
        } else if (!load_file(r)) {
            fail(r, "cannot show its changes", ENOMEM);
            return false;
        } else if (r->hunks.count == 0) {
            r->loaded = false; // nothing to ask: kept as it is
            r->file++;
        }
    }
    return true;
}

long long now_ms()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The next key typed, from what was read before or what comes within
// wait_ms; KEY_NONE when none is complete by then.  A terminal that has
// gone answers q.
KeyKind read_key(Review *r, int wait_ms, unsigned char *key)
{
    for (;;) {
        while (r->typed_at < r->typed_count) {
            KeyKind kind = key_feed(&r->keys, r->typed[r->typed_at++], key);
            if (kind != KEY_NONE)
                return kind;
        }
        // The rest of a key held is waited for from its last byte on.
        bool pending = key_pending(&r->keys);
        long long left = pending ? r->typed_ms + key_wait_ms(&r->keys) - now_ms() : wait_ms;
        if (left <= 0)
            return key_expire(&r->keys);
        struct pollfd in = {STDIN_FILENO, POLLIN, 0};
        if (poll(&in, 1, left < wait_ms ? static_cast<int>(left) : wait_ms) <= 0)
            return pending && r->typed_ms + key_wait_ms(&r->keys) <= now_ms() ? key_expire(&r->keys) : KEY_NONE;
        ssize_t got = read(STDIN_FILENO, r->typed, sizeof r->typed);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            return KEY_NONE;
        if (got <= 0) {
            *key = 'q';
            return KEY_BYTE;
        }
        r->typed_at = 0;
        r->typed_count = static_cast<size_t>(got);
        r->typed_ms = now_ms();
    }
}

} // namespace

bool review_begin(Review *r, const ReviewSource &source)
{
    *r = Review();
    r->source = source;
    r->colour = colour_for(source.options->colour, STDERR_FILENO);
    out_open_fd(&screen, STDERR_FILENO);
    if (tcgetattr(STDIN_FILENO, &saved_terminal) != 0) {
        report("standard input", "cannot read the terminal's settings", errno);
        return false;
    }
    keys_mode = saved_terminal;
    keys_mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    keys_mode.c_cc[VMIN] = 1;
    keys_mode.c_cc[VTIME] = 0;
    static bool at_exit;
    if (!at_exit && std::atexit(review_end) != 0) {
        report("standard input", "cannot set the terminal", ENOMEM);
        return false;
    }
    at_exit = true;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &keys_mode) != 0) {
        report("standard input", "cannot set the terminal", errno);
        return false;
    }
    terminal_changed = true;
    terminal_owner = getpid();
    return true;
}

void review_step(Review *r, bool lost, int wait_ms)
{
    if (r->finished)
        return;
    if (lost) {
        r->finished = true;
        note("the review ends: the run has failed, so no file will be changed");
        return;
    }
    if (!next_file(r)) {
        if (!r->finished)
            poll(nullptr, 0, wait_ms);
        flush_screen();
        return;
    }
    // Memory that ran out ends the review and loses the run; what is left
    // on the screen is not shown.
    if (!r->shown && !show_hunk(r)) {
        r->failed = true;
        r->finished = true;
        return;
    }
    if (!r->prompted) {
        put_coloured(r, colour_blue_bold, question);
        r->prompted = true;
    }
    flush_screen();
    keep_keys_mode();
    unsigned char key;
    KeyKind kind = read_key(r, wait_ms, &key);
    if (kind == KEY_BYTE)
        answer(r, key);
    else if (kind == KEY_OTHER || kind == KEY_ESCAPE)
        answer(r, '\033'); // no answer: the help
    flush_screen();
}

void review_decide_unreached(Review *r)
{
    if (r->take_the_rest)
        return;
    for (size_t i = r->file; i < r->source.tree->count; i++) {
        FileResult *slot = &r->source.results[i];
        if (slot->state == FILE_PREPARED) {
            slot->state = FILE_UNCHANGED;
            slot->replaced = 0;
        }
    }
}

void review_free(Review *r)
{
    file_hunks_free(&r->hunks);
    std::free(r->taken);
    colourer_free(&r->colourer);
    taken_writer_free(&r->writer);
    *r = Review();
}

void review_end()
{
    if (terminal_changed && getpid() == terminal_owner)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    terminal_changed = false;
}
