#include "review/review.h"

#include "grow.h"
#include "messages.h"
#include "review/editor.h"
#include "review/shell.h"
#include "review/taken.h"
#include "visible.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <regex.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

enum Answer : unsigned char { ANSWER_NONE, ANSWER_TAKE, ANSWER_LEAVE };
enum Asking : unsigned char { ASKING_KEY, ASKING_NUMBER, ASKING_PATTERN, ASKING_EDIT_AGAIN, ASKING_MORE };

const char help[] =
    "y - take this change\n"
    "n - leave this change\n"
    "a - take this change and the later ones in this file not yet answered\n"
    "d - leave this change and the later ones in this file not yet answered\n"
    "A - take this change and every other not yet answered, in every file\n"
    "q - stop: leave this change and every other not yet answered (those taken are made)\n"
    "j - leave this change undecided, see the next undecided one\n"
    "J - leave this change undecided, see the next one\n"
    "k - leave this change undecided, see the previous undecided one\n"
    "K - leave this change undecided, see the previous one\n"
    "g - select a change to go to\n"
    "/ - search for a change matching the given regex\n"
    "s - split this change into smaller ones\n"
    "e - edit this change in your editor, and take it\n"
    "p - take this change, and from here on every change of the pairs it renames, in every file\n"
    "P - leave this change, and from here on every change of the pairs it renames, in every file\n"
    "? - show this help\n";

const char more[] = "--More-- (any key for the rest, q for the question) ";
const char edit_again[] = "Your edited hunk does not apply. Edit again (saying \"no\" discards!) [y/n]? ";

struct termios saved_terminal;
struct termios keys_mode; // a key at once, not echoed
bool terminal_changed;
// The process that set it: a worker that exits (it inherits the handler
// of exit) leaves the terminal to the review.
pid_t terminal_owner;

// What the review writes on the terminal: a large buffer, kept out of the
// stack.
OutStream screen;
// A hunk as it is shown, made before it is, to be measured against the
// terminal's height.
OutStream rendered;

// Set by SIGWINCH: the terminal's size is to be read again.
volatile sig_atomic_t resized = 1;
struct sigaction old_winch;

void note_resize(int)
{
    resized = 1;
}

// The terminal's lines, 0 when it does not say.
unsigned short terminal_rows(Review *r)
{
    if (resized) {
        resized = 0;
        struct winsize size;
        r->rows = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_row : 0;
    }
    return r->rows;
}

void put(OutStream *out, const char *text)
{
    out_write(out, text, std::strlen(text));
}

// Part of a diff, whose lines the file's own bytes fill: its control bytes
// are shown, never sent to the terminal as they are.  False, after a
// message, when memory runs out.
bool show(Review *r, OutStream *out, const unsigned char *text, size_t size)
{
    if (!r->colour) {
        put_visible(out, text, size);
    } else if (!colour_diff(&r->colourer, out, text, size)) {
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

// A shell that stopped the process (^Z) set the terminal back to lines;
// once the process goes on, keys are taken one by one again.
void keep_keys_mode()
{
    struct termios now;
    if (tcgetattr(STDIN_FILENO, &now) == 0 && (now.c_lflag & (ICANON | ECHO)) != 0)
        tcsetattr(STDIN_FILENO, TCSANOW, &keys_mode);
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
    if (!parse_hunks(f) || !grow(&r->taken, &r->taken_room, 0, f->count, 16)
        || !grow(&r->answers, &r->answers_room, 0, f->count, 16))
        return false;
    std::memset(r->answers, ANSWER_NONE, f->count);
    r->hunk = 0;
    r->edited = false;
    r->names_shown = false;
    r->shown = r->prompted = false;
    r->colourer.old_left = r->colourer.new_left = 0;
    r->colourer.line.size = 0;
    r->colourer.run.size = 0;
    r->colourer.run_count = 0;
    r->loaded = true;
    return true;
}

// The changed files and their hunks in the whole run, as far as the
// workers have gone; false while some are still to come.
bool run_totals(const Review *r, size_t *files, unsigned long long *hunks)
{
    *files = r->files_before + 1;
    *hunks = r->hunks_before + r->hunks.count;
    bool known = true;
    for (size_t i = r->file + 1; i < r->source.tree->count; i++) {
        const FileResult *slot = &r->source.results[i];
        if (!file_done(slot)) {
            known = false;
        } else if (slot->state == FILE_PREPARED && slot->hunk_count > 0) {
            ++*files;
            *hunks += slot->hunk_count;
        }
    }
    return known;
}

// Where the hunk is, after it.
void put_place(Review *r)
{
    const FileHunks *f = &r->hunks;
    const Hunk *h = &f->hunks[r->hunk];
    size_t files;
    unsigned long long hunks;
    const char *so_far = run_totals(r, &files, &hunks) ? "" : " so far";
    char where[256];
    unsigned long long last = h->first + (h->count > 0 ? h->count : 1);
    std::snprintf(where, sizeof where, ":%llu-%llu, hunk %zu of %zu in this file, file %zu of %zu%s, hunk %llu of %llu%s\n",
                  h->first + 1, last, r->hunk + 1, f->count, r->files_before + 1, files, so_far,
                  r->hunks_before + r->hunk + 1, hunks, so_far);
    const char *path = file_of(r)->path;
    put_visible(&screen, reinterpret_cast<const unsigned char *>(path), std::strlen(path));
    put(&screen, where);
}

// The byte after the line that starts at at, in what is rendered.
size_t rendered_line_end(size_t at)
{
    const void *lf = std::memchr(rendered.memory + at, '\n', rendered.memory_size - at);
    return lf != nullptr ? static_cast<size_t>(static_cast<const unsigned char *>(lf) - rendered.memory) + 1
                         : rendered.memory_size;
}

// The next piece of a hunk shown in pieces: after the first, the hunk's
// header again at the top, then as many lines as leave room for the
// question.  True once the last is shown.
bool show_piece(Review *r)
{
    size_t room = r->rows > 3 ? r->rows - 2u : 1;
    if (r->piece_at > 0) {
        out_write(&screen, rendered.memory + r->header_at, r->header_end - r->header_at);
        room--;
    }
    size_t at = r->piece_at;
    for (size_t n = 0; n < room && at < rendered.memory_size; n++)
        at = rendered_line_end(at);
    out_write(&screen, rendered.memory + r->piece_at, at - r->piece_at);
    r->piece_at = at;
    return at >= rendered.memory_size;
}

// What is rendered through $PAGER, on the terminal as it was before the
// review; false when it cannot be run.
bool page(const char *pager)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    flush_screen();
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[1]);
        int status = run_shell_command(pager, nullptr, fds[0]);
        _exit(status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 127);
    }
    close(fds[0]);
    // A pager that ends before reading all is no failure.
    struct sigaction ignore = {}, old_pipe;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old_pipe);
    if (pid > 0)
        write_all(fds[1], rendered.memory, rendered.memory_size);
    close(fds[1]);
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    sigaction(SIGPIPE, &old_pipe, nullptr);
    keep_keys_mode();
    return pid > 0;
}

// The hunk, the file's names before the first hunk of it shown, and where
// it is.  A hunk taller than the terminal goes through $PAGER, or in
// pieces when there is none.  False, after a message, when memory runs
// out.
bool show_hunk(Review *r)
{
    const FileHunks *f = &r->hunks;
    const Hunk *h = &f->hunks[r->hunk];
    out_open_memory(&rendered);
    r->header_at = 0;
    if (!r->names_shown) {
        if (!show(r, &rendered, f->diff.data, f->names_size))
            return false;
        out_flush(&rendered);
        r->header_at = rendered.memory_size;
    }
    if (!show(r, &rendered, f->diff.data + h->at, h->size))
        return false;
    if (out_flush(&rendered) != 0) {
        say_out_of_memory();
        return false;
    }
    r->names_shown = true;
    r->shown = true;
    r->header_end = rendered_line_end(r->header_at);
    size_t lines = 0;
    for (size_t at = 0; at < rendered.memory_size; at = rendered_line_end(at))
        lines++;
    unsigned short rows = terminal_rows(r);
    const char *pager = std::getenv("PAGER");
    if (rows == 0 || lines + 2 <= rows) {
        out_write(&screen, rendered.memory, rendered.memory_size);
    } else if (pager != nullptr && *pager != '\0') {
        if (!page(pager))
            out_write(&screen, rendered.memory, rendered.memory_size);
    } else {
        r->piece_at = 0;
        if (!show_piece(r)) {
            r->asking = ASKING_MORE;
            return true;
        }
    }
    put_place(r);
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

// Some of the file's hunks are taken, not all, or some are edited.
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

// Every hunk of the file is answered, or the rest are left.
void finish_file(Review *r)
{
    for (size_t h = 0; h < r->hunks.count; h++)
        r->taken[h] = r->answers[h] == ANSWER_TAKE;
    if (!join_word_parts(&r->hunks, r->taken, &r->words, r->colourer.word_rule)) {
        fail(r, "cannot make its hunks taken", ENOMEM);
        r->loaded = false;
        r->file++;
        return;
    }
    size_t taken = 0;
    for (size_t h = 0; h < r->hunks.count; h++)
        taken += r->taken[h];
    FileResult *slot = slot_of(r);
    if (taken == 0) {
        slot->state = FILE_UNCHANGED;
        slot->replaced = 0;
    } else if (taken < r->hunks.count || r->edited) {
        write_taken(r);
    }
    r->files_before++;
    r->hunks_before += r->hunks.count;
    r->loaded = false;
    r->file++;
}

void answer_from(Review *r, size_t h, unsigned char answer)
{
    for (; h < r->hunks.count; h++) {
        if (r->answers[h] == ANSWER_NONE)
            r->answers[h] = answer;
    }
}

// The undecided hunk after h (or before it, going back), or SIZE_MAX.
size_t undecided(const Review *r, size_t h, bool back)
{
    if (back) {
        while (h-- > 0) {
            if (r->answers[h] == ANSWER_NONE)
                return h;
        }
        return SIZE_MAX;
    }
    for (h++; h < r->hunks.count; h++) {
        if (r->answers[h] == ANSWER_NONE)
            return h;
    }
    return SIZE_MAX;
}

void go_to(Review *r, size_t h)
{
    r->hunk = h;
    r->shown = r->prompted = false;
}

// After an answer: the next hunk not yet answered, from the one after it
// round to the first; the file is done when there is none.
void next_question(Review *r)
{
    size_t next = undecided(r, r->hunk, false);
    for (size_t h = 0; next == SIZE_MAX && h < r->hunk; h++) {
        if (r->answers[h] == ANSWER_NONE)
            next = h;
    }
    if (next == SIZE_MAX)
        finish_file(r);
    else
        go_to(r, next);
}

// The keys that do something at this hunk, in the order the help has them.
void keys_offered(const Review *r, char *keys, size_t room)
{
    size_t n = 0;
    auto add = [&](char key) {
        if (n + 2 < room) {
            keys[n++] = key;
            keys[n++] = ',';
        }
    };
    for (const char *key = "ynadAq"; *key != '\0'; key++)
        add(*key);
    size_t count = r->hunks.count;
    if (undecided(r, r->hunk, false) != SIZE_MAX)
        add('j');
    if (r->hunk + 1 < count)
        add('J');
    if (undecided(r, r->hunk, true) != SIZE_MAX)
        add('k');
    if (r->hunk > 0)
        add('K');
    if (count > 1) {
        add('g');
        add('/');
    }
    if (hunk_parts(&r->hunks, r->hunk) > 1 || r->hunk_words > 1)
        add('s');
    if (r->hunks.hunks[r->hunk].origin_size == 0)
        add('e');
    if (r->pairs.count > 0) {
        add('p');
        add('P');
    }
    add('?');
    keys[n - 1] = '\0';
}

bool key_offered(const Review *r, unsigned char key)
{
    char keys[64];
    keys_offered(r, keys, sizeof keys);
    return key != ',' && std::strchr(keys, key) != nullptr;
}

// The pairs of a hunk that holds several, as "count→total, buf→buffer".
void put_pairs(const Review *r)
{
    const Bytes &names = r->pairs.names;
    for (size_t at = 0, i = 0; i < r->pairs.count; i++) {
        const char *old_name = reinterpret_cast<const char *>(names.data + at);
        const char *new_name = old_name + std::strlen(old_name) + 1;
        put(&screen, i == 0 ? " (" : ", ");
        put(&screen, old_name);
        put(&screen, "\xe2\x86\x92");
        put(&screen, new_name);
        at += std::strlen(old_name) + std::strlen(new_name) + 2;
    }
    put(&screen, ")");
}

void prompt(Review *r)
{
    char keys[64], text[128];
    keys_offered(r, keys, sizeof keys);
    const char *what = r->answers[r->hunk] == ANSWER_TAKE   ? " (taken)"
                       : r->answers[r->hunk] == ANSWER_LEAVE ? " (left)"
                                                             : "";
    if (r->colour)
        put(&screen, colour_blue_bold);
    put(&screen, "Take this change");
    put(&screen, what);
    if (r->pairs.count > 1)
        put_pairs(r);
    std::snprintf(text, sizeof text, " [%s]? ", keys);
    put(&screen, text);
    if (r->colour)
        put(&screen, colour_reset);
}

// A hunk not yet answered of which every pair is decided alike is answered
// so, with a line that says why; true when it is.
bool answered_by_pairs(Review *r)
{
    if (r->answers[r->hunk] != ANSWER_NONE || r->pairs.count == 0)
        return false;
    unsigned char how = decision_for(&r->by_pair, &r->pairs);
    if (how == PAIR_UNDECIDED)
        return false;
    const Hunk *h = &r->hunks.hunks[r->hunk];
    const char *path = file_of(r)->path;
    char where[160];
    unsigned long long last = h->first + (h->count > 0 ? h->count : 1);
    std::snprintf(where, sizeof where, ":%llu-%llu: %s by its pair%s\n", h->first + 1, last,
                  how == PAIR_TAKEN ? "taken" : "left", r->pairs.count > 1 ? "s" : "");
    put_visible(&screen, reinterpret_cast<const unsigned char *>(path), std::strlen(path));
    put(&screen, where);
    r->answers[r->hunk] = how == PAIR_TAKEN ? ANSWER_TAKE : ANSWER_LEAVE;
    next_question(r);
    return true;
}


// The hunk in the editor until it applies, is given up, or the user says
// not to edit it again.
void edit(Review *r, bool again)
{
    FileHunks *f = &r->hunks;
    const Hunk *h = &f->hunks[r->hunk];
    Bytes edited = Bytes();
    const char *step = nullptr;
    int error = 0;
    flush_screen();
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    bool ok = again ? edit_hunk(r->edit.data, r->edit.size, &edited, &step, &error)
                    : edit_hunk(f->diff.data + h->at, h->size, &edited, &step, &error);
    keep_keys_mode();
    r->shown = r->prompted = false;
    if (!ok) {
        report("the hunk", step, error);
        bytes_free(&edited);
        return;
    }
    EditOutcome outcome = replace_hunk(f, r->hunk, edited.data, edited.size);
    bytes_free(&r->edit);
    r->edit = edited;
    if (outcome == EDIT_NO_MEMORY) {
        say_out_of_memory();
        r->failed = r->finished = true;
    } else if (outcome == EDIT_DOES_NOT_APPLY) {
        r->asking = ASKING_EDIT_AGAIN;
        r->shown = true;
        put_coloured(r, colour_blue_bold, edit_again);
        r->prompted = true;
    } else if (outcome == EDIT_TAKEN) {
        r->answers[r->hunk] = ANSWER_TAKE;
        r->edited = true;
        next_question(r);
    }
}

// The hunks, one a line: each one's number and first changed line.
void list_hunks(Review *r)
{
    const FileHunks *f = &r->hunks;
    for (size_t h = 0; h < f->count; h++) {
        const unsigned char *text = f->diff.data + f->hunks[h].at;
        size_t size = f->hunks[h].size, at = 0;
        while (at < size && text[at] != '-' && text[at] != '+') {
            const void *lf = std::memchr(text + at, '\n', size - at);
            at = lf != nullptr ? static_cast<size_t>(static_cast<const unsigned char *>(lf) - text) + 1 : size;
        }
        const void *lf = std::memchr(text + at, '\n', size - at);
        size_t end = lf != nullptr ? static_cast<size_t>(static_cast<const unsigned char *>(lf) - text) : size;
        char number[48];
        std::snprintf(number, sizeof number, "%c%zu: ", h == r->hunk ? '*' : ' ', h + 1);
        put(&screen, number);
        put_visible(&screen, text + at, end - at);
        put(&screen, "\n");
    }
}

// Whether a line of hunk h (its header aside) matches.
bool hunk_matches(const Review *r, size_t h, const regex_t *re)
{
    const FileHunks *f = &r->hunks;
    const char *text = reinterpret_cast<const char *>(f->diff.data + f->hunks[h].at);
    size_t size = f->hunks[h].size;
    const char *end = text + size;
    const char *lf = static_cast<const char *>(std::memchr(text, '\n', size));
    char line[4096];
    for (const char *at = lf != nullptr ? lf + 1 : end; at < end;) {
        const char *stop = static_cast<const char *>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
        if (stop == nullptr)
            stop = end;
        // Long lines are matched on their start.
        size_t n = static_cast<size_t>(stop - at);
        n = n < sizeof line - 1 ? n : sizeof line - 1;
        std::memcpy(line, at, n);
        line[n] = '\0';
        if (regexec(re, line, 0, nullptr, 0) == 0)
            return true;
        at = stop + 1;
    }
    return false;
}

// A line typed at the question of g or /.
void line_typed(Review *r)
{
    r->line[r->line_size] = '\0';
    unsigned char asked = r->asking;
    r->asking = ASKING_KEY;
    r->prompted = false;
    if (r->line_size == 0)
        return;
    if (asked == ASKING_NUMBER) {
        char *end;
        unsigned long long n = std::strtoull(r->line, &end, 10);
        char text[320];
        if (*end != '\0' || r->line[0] == '-' || r->line[0] == '+') {
            std::snprintf(text, sizeof text, "Invalid number: '%s'\n", r->line);
            put_coloured(r, colour_red, text);
        } else if (n < 1 || n > r->hunks.count) {
            std::snprintf(text, sizeof text, "Sorry, only %zu hunks available.\n", r->hunks.count);
            put_coloured(r, colour_red, text);
        } else {
            go_to(r, static_cast<size_t>(n - 1));
        }
        return;
    }
    regex_t re;
    int error = regcomp(&re, r->line, REG_EXTENDED | REG_NOSUB);
    if (error != 0) {
        char why[256], text[600];
        regerror(error, &re, why, sizeof why);
        std::snprintf(text, sizeof text, "Malformed search regexp %s: %s\n", r->line, why);
        put_coloured(r, colour_red, text);
        return;
    }
    size_t count = r->hunks.count;
    for (size_t k = 1; k <= count; k++) {
        size_t h = (r->hunk + k) % count;
        if (hunk_matches(r, h, &re)) {
            regfree(&re);
            go_to(r, h);
            return;
        }
    }
    regfree(&re);
    put_coloured(r, colour_red, "No hunk matches the given pattern\n");
}

// A byte typed at the question of g or /: the line so far is shown as it
// is typed, and may be rubbed out; ESC gives the question up.
void line_byte(Review *r, unsigned char byte)
{
    if (byte == '\r' || byte == '\n') {
        put(&screen, "\n");
        line_typed(r);
    } else if (byte == 0x7F || byte == '\b') {
        if (r->line_size > 0) {
            // A character of several bytes is rubbed out whole.
            do
                r->line_size--;
            while (r->line_size > 0 && (static_cast<unsigned char>(r->line[r->line_size]) & 0xC0) == 0x80);
            put(&screen, "\b \b");
        }
    } else if (byte == 0x1B) {
        put(&screen, "\n");
        r->asking = ASKING_KEY;
        r->prompted = false;
        r->typed_at = r->typed_count; // the rest of a sequence, if it is one
    } else if (byte >= 0x20 && r->line_size + 1 < sizeof r->line) {
        r->line[r->line_size++] = static_cast<char>(byte);
        out_write(&screen, &byte, 1);
    }
}

void ask_line(Review *r, unsigned char asking, const char *question)
{
    r->asking = asking;
    r->line_size = 0;
    put_coloured(r, colour_blue_bold, question);
}

void answer(Review *r, unsigned char key)
{
    if (r->asking == ASKING_MORE) {
        // Any key shows the next piece of a long hunk, q the question.
        put(&screen, "\n");
        r->prompted = false;
        if (key == 'q' || show_piece(r)) {
            r->asking = ASKING_KEY;
            put_place(r);
        }
        return;
    }
    // An Enter typed out of habit asks nothing.
    if (key == '\r' || key == '\n')
        return;
    char echo[] = {static_cast<char>(key >= 0x20 && key < 0x7F ? key : '?'), '\n', '\0'};
    put(&screen, echo);
    if (r->asking == ASKING_EDIT_AGAIN) {
        r->asking = ASKING_KEY;
        r->prompted = false;
        if (key == 'y')
            edit(r, true);
        else
            r->shown = false;
        return;
    }
    if (key == '?' || !key_offered(r, key)) {
        put_coloured(r, colour_red, help);
        r->prompted = false;
        return;
    }
    size_t h = r->hunk;
    switch (key) {
    case 'y': r->answers[h] = ANSWER_TAKE; break;
    case 'n': r->answers[h] = ANSWER_LEAVE; break;
    case 'a': r->answers[h] = ANSWER_TAKE; answer_from(r, h, ANSWER_TAKE); break;
    case 'd': r->answers[h] = ANSWER_LEAVE; answer_from(r, h, ANSWER_LEAVE); break;
    case 'A':
        r->answers[h] = ANSWER_TAKE;
        answer_from(r, 0, ANSWER_TAKE);
        r->take_the_rest = r->finished = true;
        break;
    case 'q':
        r->answers[h] = ANSWER_LEAVE;
        answer_from(r, 0, ANSWER_LEAVE);
        r->finished = true;
        break;
    case 'j': go_to(r, undecided(r, h, false)); return;
    case 'J': go_to(r, h + 1); return;
    case 'k': go_to(r, undecided(r, h, true)); return;
    case 'K': go_to(r, h - 1); return;
    case 'g':
        list_hunks(r);
        ask_line(r, ASKING_NUMBER, "go to which hunk? ");
        return;
    case '/': ask_line(r, ASKING_PATTERN, "search for regex? "); return;
    case 's': {
        size_t parts = hunk_parts(&r->hunks, h);
        bool by_word = parts < 2;
        if (by_word)
            parts = r->hunk_words;
        if (!grow(&r->taken, &r->taken_room, 0, r->hunks.count + parts - 1, 16)
            || !grow(&r->answers, &r->answers_room, r->hunks.count, r->hunks.count + parts - 1, 16)
            || !(by_word ? split_hunk_by_word(&r->hunks, h, &r->words, r->colourer.word_rule)
                         : split_hunk(&r->hunks, h))) {
            say_out_of_memory();
            r->failed = r->finished = true;
            return;
        }
        std::memmove(r->answers + h + parts, r->answers + h + 1, r->hunks.count - parts - h);
        std::memset(r->answers + h, ANSWER_NONE, parts);
        char text[64];
        std::snprintf(text, sizeof text, by_word ? "Split into %zu hunks, one for each renamed word.\n"
                                                 : "Split into %zu hunks.\n",
                      parts);
        r->edited = r->edited || by_word;
        put_coloured(r, colour_blue_bold, text);
        go_to(r, h);
        return;
    }
    case 'e': edit(r, false); return;
    case 'p':
    case 'P':
        if (!decide_pairs(&r->by_pair, &r->pairs, key == 'p' ? PAIR_TAKEN : PAIR_LEFT)) {
            say_out_of_memory();
            r->failed = r->finished = true;
            return;
        }
        r->answers[h] = key == 'p' ? ANSWER_TAKE : ANSWER_LEAVE;
        break;
    }
    if (r->finished)
        finish_file(r);
    else
        next_question(r);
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

// A byte typed, as it comes (a line is read byte by byte): 1, 0 when
// none comes within wait_ms, -1 when the terminal has gone.
int next_byte(Review *r, int wait_ms, unsigned char *byte)
{
    if (r->typed_at >= r->typed_count) {
        struct pollfd in = {STDIN_FILENO, POLLIN, 0};
        if (poll(&in, 1, wait_ms) <= 0)
            return 0;
        ssize_t got = read(STDIN_FILENO, r->typed, sizeof r->typed);
        if (got < 0)
            return errno == EINTR || errno == EAGAIN ? 0 : -1;
        if (got == 0)
            return -1;
        r->typed_at = 0;
        r->typed_count = static_cast<size_t>(got);
        r->typed_ms = now_ms();
    }
    *byte = r->typed[r->typed_at++];
    return 1;
}

} // namespace

bool review_begin(Review *r, const ReviewSource &source)
{
    *r = Review();
    r->source = source;
    r->colour = colour_for(source.options->colour, STDERR_FILENO);
    colourer_init(&r->colourer);
    if (source.tables != nullptr)
        r->colourer.word_rule = source.tables->word_rule;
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
    out_open_fd(&rendered, -1);
    struct sigaction winch = {};
    winch.sa_handler = note_resize;
    sigemptyset(&winch.sa_mask);
    resized = 1;
    sigaction(SIGWINCH, &winch, &old_winch);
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
    if (!r->shown) {
        const Hunk *h = &r->hunks.hunks[r->hunk];
        r->hunk_words = hunk_words(&r->hunks, r->hunk, &r->words, r->colourer.word_rule);
        if (!find_hunk_pairs(&r->pairs, r->hunks.diff.data + h->at, h->size, r->colourer.word_rule)) {
            say_out_of_memory();
            r->failed = r->finished = true;
            return;
        }
        if (answered_by_pairs(r)) {
            flush_screen();
            return;
        }
    }
    if (!r->shown && !show_hunk(r)) {
        r->failed = true;
        r->finished = true;
        return;
    }
    if (!r->prompted) {
        if (r->asking == ASKING_MORE)
            put_coloured(r, colour_blue_bold, more);
        else
            prompt(r);
        r->prompted = true;
    }
    flush_screen();
    keep_keys_mode();
    if (r->asking == ASKING_NUMBER || r->asking == ASKING_PATTERN) {
        unsigned char byte;
        int got;
        while ((r->asking == ASKING_NUMBER || r->asking == ASKING_PATTERN) && (got = next_byte(r, wait_ms, &byte)) != 0) {
            if (got < 0) {
                r->asking = ASKING_KEY;
                answer(r, 'q');
            } else {
                line_byte(r, byte);
            }
        }
        flush_screen();
        return;
    }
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
    std::free(r->answers);
    out_free_memory(&rendered);
    hunk_pairs_free(&r->pairs);
    word_pairs_free(&r->words);
    pair_decisions_free(&r->by_pair);
    bytes_free(&r->edit);
    colourer_free(&r->colourer);
    taken_writer_free(&r->writer);
    *r = Review();
}

void review_end()
{
    if (terminal_changed && getpid() == terminal_owner) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
        sigaction(SIGWINCH, &old_winch, nullptr);
    }
    terminal_changed = false;
}
