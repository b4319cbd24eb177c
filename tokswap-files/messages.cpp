#include "messages.h"

#include "io.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

const char program_name[] = "tokswap-files";

namespace {

void emit(int fd, const char *const *parts, size_t count)
{
    write_at_once(fd, parts, count);
}

} // namespace

void report(const char *subject, const char *what, int error)
{
    const char *parts[] = {program_name, ": ", subject, ": ", what,
                           what != nullptr && error != 0 ? ": " : nullptr,
                           error != 0 ? std::strerror(error) : nullptr, "\n"};
    emit(STDERR_FILENO, parts, sizeof parts / sizeof parts[0]);
}

void die(const char *subject, const char *what, int error)
{
    report(subject, what, error);
    std::exit(2);
}

void out_of_memory()
{
    const char *parts[] = {program_name, ": out of memory\n"};
    emit(STDERR_FILENO, parts, 2);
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
    try_help();
}

void report_skip(const char *path, const char *cause)
{
    const char *parts[] = {program_name, ": ", path, ": skipped: ", cause, "\n"};
    emit(STDERR_FILENO, parts, sizeof parts / sizeof parts[0]);
}

void line_message(const char *path, unsigned long line, const char *const *parts, size_t count)
{
    char number[32];
    std::snprintf(number, sizeof number, ":%lu: ", line);
    const char *all[13] = {program_name, ": ", path, number};
    size_t n = 4;
    for (size_t i = 0; i < count && n < 12; i++)
        all[n++] = parts[i];
    all[n++] = "\n";
    emit(STDERR_FILENO, all, n);
}

void name_changed_file(int fd, const char *path, unsigned long long replaced)
{
    char count[32];
    std::snprintf(count, sizeof count, "%llu\t", replaced);
    const char *parts[] = {count, path, "\n"};
    emit(fd, parts, 3);
}
