/*
 * Builds the program's messages from arrays of text parts and sends them to standard error, with
 * matching JSON lines on standard output when these are on. The text goes through emit, which
 * either keeps it in a buffer or writes it at once behind a blank that wipes the progress line.
 * Between hold_messages and release_messages the calling thread's messages pile up, and the
 * release writes or drops them together. Write errors end in one shared flag that output_failed
 * reads, so a message function returns no status.
 */
#include "messages.h"

#include "colour.h"
#include "grow.h"
#include "io.h"
#include "json.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

const char program_name[] = "tokswap-files";

namespace {

// Null while no progress line is drawn.
const std::atomic<int> *progress_width;
// Whether standard output is the terminal of the progress line too.
bool stdout_on_progress_line;

std::atomic<int> own_failures;
// Points at the flag in use. share_output_failures swaps it, so code reads and sets the flag
// through this pointer.
std::atomic<int> *output_failures = &own_failures;
bool stdout_failure_reported;
bool coloured;
// Set by say_out_of_memory, from whichever thread.
std::atomic<bool> memory_gone;

// What hold_messages keeps: the bytes of the messages in turn.
struct Held {
    char *data;
    size_t size;
    size_t room;
};
// Per thread, while the two buffers are shared and have no lock: a thread that did not call
// hold_messages writes its messages at once and leaves the buffers alone.
thread_local bool holding;
Held held;
Held held_json; // the lines --json writes on standard output meanwhile
bool (*held_ready)();

bool json_on;
bool skips_named = true;

bool keep_bytes(Held *h, const char *data, size_t size)
{
    if (!grow(&h->data, &h->room, h->size, h->size + size, 4096))
        return false;
    std::memcpy(h->data + h->size, data, size);
    h->size += size;
    return true;
}

// Keeps a message while messages are held; false when they are not, or
// when there is no memory to keep it (it is then written at once).
bool keep(const char *const *parts, size_t count)
{
    if (!holding)
        return false;
    // Measured first and grown once, so a message is kept whole or not at all.
    size_t size = 0;
    for (size_t i = 0; i < count; i++)
        size += parts[i] != nullptr ? std::strlen(parts[i]) : 0;
    if (!grow(&held.data, &held.room, held.size, held.size + size, 4096))
        return false;
    for (size_t i = 0; i < count; i++) {
        if (parts[i] == nullptr)
            continue;
        size_t n = std::strlen(parts[i]);
        std::memcpy(held.data + held.size, parts[i], n);
        held.size += n;
    }
    return true;
}

// Before an exit announced by a message: false when the messages held
// are dropped, that one with them.
bool settle_held_messages()
{
    if (!holding)
        return true;
    // Asked before the release, which also clears holding: the message announcing the exit is then
    // written directly, after the held ones.
    bool write = held_ready();
    release_messages(write);
    return write;
}

// "\r", spaces over the widest progress line drawn, "\r", in room (of
// PROGRESS_WIDTH + 3 bytes) when fd writes to its terminal; else "".
const char *blank_for(int fd, char *room)
{
    int width = progress_width != nullptr ? progress_width->load() : 0;
    bool same_terminal = fd == STDERR_FILENO || (fd == STDOUT_FILENO && stdout_on_progress_line);
    if (width <= 0 || !same_terminal)
        return "";
    // Keeps the blank inside room: a width of 5 fills bytes 0 to 7, that is "\r", five spaces,
    // "\r" and the final zero, hence PROGRESS_WIDTH + 3.
    if (width > PROGRESS_WIDTH)
        width = PROGRESS_WIDTH;
    room[0] = '\r';
    std::memset(room + 1, ' ', static_cast<size_t>(width));
    room[width + 1] = '\r';
    room[width + 2] = '\0';
    return room;
}

// The blank and the parts, with one system call: no process draws between
// the two.
void emit(int fd, const char *const *parts, size_t count)
{
    if (fd == STDERR_FILENO && keep(parts, count))
        return;
    char room[PROGRESS_WIDTH + 3];
    // One slot for the blank leaves 15 for parts; the callers here size their arrays to fit.
    const char *all[16] = {blank_for(fd, room)};
    size_t n = 1;
    for (size_t i = 0; i < count && n < 16; i++)
        all[n++] = parts[i];
    note_output_failure(fd, write_at_once(fd, all, n));
}

} // namespace

void share_output_failures(std::atomic<int> *failed)
{
    // Copies the state so far before the switch, so a failure already noted is not forgotten. The
    // new flag must outlive every later message.
    failed->store(output_failures->load());
    output_failures = failed;
}

void note_output_failure(int fd, int error)
{
    // Zero means success, so callers pass the result of a write straight in.
    if (error == 0)
        return;
    output_failures->store(1);
    if (fd != STDERR_FILENO && !stdout_failure_reported) {
        // Set before the call: with JSON on, report writes to standard output too, and a second
        // failure there would otherwise come back here without end.
        stdout_failure_reported = true;
        report("standard output", nullptr, error);
    }
}

bool output_failed()
{
    return output_failures->load() != 0;
}

void share_progress_line(const std::atomic<int> *width)
{
    struct stat out, err;
    // The same device number on a character device means the same terminal. A pipe, a regular file
    // or a failed fstat gives false.
    stdout_on_progress_line = fstat(STDOUT_FILENO, &out) == 0 && fstat(STDERR_FILENO, &err) == 0
                              && S_ISCHR(out.st_mode) && out.st_rdev == err.st_rdev;
    progress_width = width;
}

void end_progress_line()
{
    // With no parts just the blank goes out. It comes before the pointer is cleared, as blank_for
    // reads the width through it.
    emit(STDERR_FILENO, nullptr, 0);
    progress_width = nullptr;
}

void colour_messages(bool on)
{
    coloured = on;
}

void hold_messages(bool (*ready)())
{
    held_ready = ready;
    holding = true;
}

void release_messages(bool write)
{
    // Cleared first, so that a failure reported during the writes below goes out directly instead
    // of into the buffer about to be freed.
    holding = false;
    if (write && held.size > 0)
        note_output_failure(STDERR_FILENO, write_all_to(STDERR_FILENO, held.data, held.size));
    if (write && held_json.size > 0)
        note_output_failure(STDOUT_FILENO, write_all_to(STDOUT_FILENO, held_json.data, held_json.size));
    std::free(held.data);
    std::free(held_json.data);
    // Leaves no pointer to freed memory and lets a later hold start empty.
    held = Held();
    held_json = Held();
}

void set_message_outputs(bool name_skips, bool json)
{
    skips_named = name_skips;
    json_on = json;
}

void json_end(JsonLine *j)
{
    // A line that could not be completed counts as failed output.
    if (json_close_line(j))
        json_event(j->data, j->size);
    else
        note_output_failure(STDOUT_FILENO, ENOMEM);
    j->size = 0;
}

bool json_events()
{
    return json_on;
}

void json_event(const char *line, size_t size)
{
    // Without memory to keep the line, it falls through and is written now.
    if (holding && keep_bytes(&held_json, line, size))
        return;
    note_output_failure(STDOUT_FILENO, write_all_to(STDOUT_FILENO, line, size));
}

void report(const char *subject, const char *what, int error)
{
    const char *bold = coloured ? colour_bold : "";
    const char *red = coloured ? colour_red : "";
    const char *reset = coloured ? colour_reset : "";
    // With subject "a.txt", what "cannot read" and ENOENT this reads "tokswap-files: a.txt: cannot
    // read: No such file or directory". The second separator is there just when both what and
    // error are given.
    const char *parts[] = {program_name, ": ", bold, subject, reset, ": ", red, what,
                           what != nullptr && error != 0 ? ": " : nullptr,
                           error != 0 ? std::strerror(error) : nullptr, reset, "\n"};
    emit(STDERR_FILENO, parts, sizeof parts / sizeof parts[0]);
    if (!json_on)
        return;
    JsonLine j = {};
    json_begin(&j, "error");
    json_name(&j, "subject", subject);
    if (what != nullptr)
        json_text(&j, "message", what);
    if (error != 0)
        json_text(&j, "reason", std::strerror(error));
    json_end(&j);
    json_free(&j);
}

void note(const char *text)
{
    const char *parts[] = {program_name, ": ", text, "\n"};
    emit(STDERR_FILENO, parts, sizeof parts / sizeof parts[0]);
}

void die(const char *subject, const char *what, int error)
{
    // When the held messages are dropped, this one is too, and the exit status 2 alone tells of
    // the failure.
    if (settle_held_messages())
        report(subject, what, error);
    std::exit(2);
}

void say_out_of_memory()
{
    memory_gone.store(true);
    const char *parts[] = {program_name, ": out of memory\n"};
    emit(STDERR_FILENO, parts, 2);
    if (!json_on)
        return;
    // Without allocating: the line is known whole.
    static const char line[] = "{\"type\":\"error\",\"message\":\"out of memory\"}\n";
    // The size leaves out the string's final zero byte.
    json_event(line, sizeof line - 1);
}

bool memory_ran_out()
{
    return memory_gone.load();
}

void out_of_memory()
{
    if (settle_held_messages())
        say_out_of_memory();
    std::exit(2);
}

void try_help()
{
    const char *parts[] = {"Try 'tokswap-files --help' for more information.\n"};
    emit(STDERR_FILENO, parts, 1);
    std::exit(2);
}

void usage_error(const char *a, const char *b, const char *c, const char *d)
{
    const char *parts[] = {program_name, ": ", a, b, c, d, "\n"};
    emit(STDERR_FILENO, parts, sizeof parts / sizeof parts[0]);
    // Does not return: try_help exits with status 2.
    try_help();
}

void say(const char *const *parts, size_t count)
{
    const char *all[15] = {program_name, ": "};
    size_t n = 2;
    // Stops at 12 parts, so the newline has a slot: 2 + 12 + 1 fills all 15, and the blank in emit
    // makes 16.
    for (size_t i = 0; i < count && n < 14; i++)
        all[n++] = parts[i];
    all[n++] = "\n";
    emit(STDERR_FILENO, all, n);
}

void report_skip(const char *path, const char *cause)
{
    const char *parts[] = {program_name, ": ", path, ": skipped: ", cause, "\n"};
    // Silences the text alone; the JSON line below is still written.
    if (skips_named)
        emit(STDERR_FILENO, parts, sizeof parts / sizeof parts[0]);
    if (!json_on)
        return;
    JsonLine j = {};
    json_begin(&j, "skipped");
    json_name(&j, "path", path);
    json_text(&j, "cause", cause);
    json_end(&j);
    json_free(&j);
}

void line_message(const char *path, unsigned long line, const char *const *parts, size_t count)
{
    char number[32];
    std::snprintf(number, sizeof number, ":%lu: ", line);
    const char *all[13] = {program_name, ": ", path, number};
    size_t n = 4;
    // At most 8 parts fit between the 4 leading ones and the newline. The JSON message below joins
    // all of them.
    for (size_t i = 0; i < count && n < 12; i++)
        all[n++] = parts[i];
    all[n++] = "\n";
    emit(STDERR_FILENO, all, n);
    if (!json_on)
        return;
    JsonLine j = {};
    json_begin(&j, "pairs_line");
    json_name(&j, "path", path);
    json_number(&j, "line", line);
    // The parts as one text, names and all.
    size_t size = 0;
    for (size_t i = 0; i < count; i++)
        size += parts[i] != nullptr ? std::strlen(parts[i]) : 0;
    // The extra byte holds the final zero and keeps the request above zero, so null can mean
    // nothing but a lack of memory.
    char *joined = static_cast<char *>(std::malloc(size + 1));
    if (joined == nullptr) {
        note_output_failure(STDOUT_FILENO, ENOMEM);
        json_free(&j);
        return;
    }
    size = 0;
    for (size_t i = 0; i < count; i++) {
        if (parts[i] == nullptr)
            continue;
        size_t n = std::strlen(parts[i]);
        std::memcpy(joined + size, parts[i], n);
        size += n;
    }
    joined[size] = '\0';
    json_text(&j, "message", joined);
    std::free(joined);
    json_end(&j);
    json_free(&j);
}

void name_changed_file(int fd, const char *path, unsigned long long replaced)
{
    // The largest 64-bit count has 20 digits, so with the tab and final zero it takes 22 bytes.
    // Three replacements in "a.c" give "3", a tab, "a.c" and a newline.
    char count[32];
    std::snprintf(count, sizeof count, "%llu\t", replaced);
    const char *parts[] = {count, path, "\n"};
    emit(fd, parts, 3);
}
