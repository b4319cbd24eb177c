#include "results.h"

#include "colour.h"
#include "messages.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// The lists and the summary, buffered: large, so kept out of the stack.
OutStream output;

void put_text(const char *text)
{
    out_write(&output, text, std::strlen(text));
}

void put_count(unsigned long long n, const char *one, const char *many)
{
    char number[32];
    std::snprintf(number, sizeof number, "%llu ", n);
    put_text(number);
    put_text(n == 1 ? one : many);
}

// " (N bytes ...)": the room the new versions take, under -n.
void put_count_in_brackets(unsigned long long n, const char *one, const char *many)
{
    put_text(" (");
    put_count(n, one, many);
    put_text(")");
}

struct Count {
    unsigned long long n;
    const char *one, *many;
};

// head and the counts that are not 0, separated by commas; nothing when
// all are 0.
void put_counts(const char *head, const Count *counts, size_t n)
{
    const char *separator = head;
    for (size_t i = 0; i < n; i++) {
        if (counts[i].n == 0)
            continue;
        put_text(separator);
        put_count(counts[i].n, counts[i].one, counts[i].many);
        separator = ", ";
    }
}

// Each diff in the walk's order, from the part of the worker that made it;
// coloured through colourer when it is given.
void copy_diffs(const Tree *tree, const FileResult *results, const int *diff_fds, DiffColourer *colourer)
{
    static unsigned char chunk[1 << 16];
    for (size_t i = 0; i < tree->count && output.error == 0; i++) {
        const FileResult &r = results[i];
        if (r.state != FILE_CHANGED)
            continue;
        for (unsigned long long at = r.diff_at, end = r.diff_at + r.diff_size; at < end;) {
            size_t want = end - at < sizeof chunk ? static_cast<size_t>(end - at) : sizeof chunk;
            ssize_t got = pread(diff_fds[r.worker], chunk, want, static_cast<off_t>(at));
            if (got <= 0) {
                report("the diff", "cannot read it back", got < 0 ? errno : EIO);
                output.error = got < 0 ? errno : EIO;
                return;
            }
            if (colourer == nullptr)
                out_write(&output, chunk, static_cast<size_t>(got));
            else if (!colour_diff(colourer, &output, chunk, static_cast<size_t>(got)))
                out_of_memory();
            at += static_cast<unsigned long long>(got);
        }
    }
}

// -n: each file that would change, with the identifiers it would have
// renamed.
void list_changed_files(const Tree *tree, const FileResult *results)
{
    for (size_t i = 0; i < tree->count; i++) {
        if (results[i].state != FILE_CHANGED)
            continue;
        char count[32];
        std::snprintf(count, sizeof count, "%llu\t", results[i].replaced);
        put_text(count);
        put_text(tree->files[i].path);
        put_text("\n");
    }
}

int place_record(void *item, void *user, uint32_t *)
{
    NameRecord *r = static_cast<NameRecord *>(item);
    static_cast<NameRecord **>(user)[r->number] = r;
    return 0;
}

// The pairs whose name to be replaced never occurred, as the pairs file
// gives them, in the order the names first appear there.
void list_unused(const Options *options, const NameTables *tables, const PairsFile *pairs)
{
    size_t count = pairs->names;
    NameRecord **by_number = static_cast<NameRecord **>(std::calloc(count + 1, sizeof *by_number));
    if (by_number == nullptr)
        out_of_memory();
    ht_walk(tables->from_table, place_record, by_number);
    for (size_t i = 0; i < count; i++) {
        if (tables->used_marks[i])
            continue;
        const NameRecord *r = by_number[i];
        put_text(options->reverse ? r->partner : r->name);
        put_text(" ");
        put_text(options->reverse ? r->name : r->partner);
        put_text("\n");
    }
    std::free(by_number);
}

} // namespace

Totals add_up(const Tree *tree, const FileResult *results)
{
    Totals t = {0, 0, 0, 0, tree->linked, 0, 0, 0};
    for (size_t i = 0; i < tree->count; i++) {
        switch (results[i].state) {
        case FILE_CHANGED:
        case FILE_PREPARED:
            t.changed++;
            t.renamed += results[i].replaced;
            t.new_bytes += results[i].new_size;
            t.scanned++;
            break;
        case FILE_UNCHANGED: t.scanned++; break;
        case FILE_BINARY: t.binary++; break;
        case FILE_LINKED: t.linked++; break;
        case FILE_FAILED: t.failed++; break;
        default: t.pending++; break;
        }
    }
    return t;
}

bool write_lists(const Options *options, const Tree *tree, const NameTables *tables,
                 const PairsFile *pairs, const FileResult *results, const int *diff_fds)
{
    bool ok = true;
    if (options->mode == RUN_DIFF) {
        out_open_fd(&output, STDOUT_FILENO);
        DiffColourer colourer;
        colourer_init(&colourer);
        copy_diffs(tree, results, diff_fds, options->colour_diff ? &colourer : nullptr);
        colourer_free(&colourer);
        if (out_flush(&output) != 0) {
            note_output_failure(STDOUT_FILENO, output.error);
            ok = false;
        }
    }
    out_open_fd(&output, options->list_fd);
    if (options->mode == RUN_DRY && !options->verbose)
        list_changed_files(tree, results);
    if (options->unused)
        list_unused(options, tables, pairs);
    if (out_flush(&output) != 0) {
        note_output_failure(options->list_fd, output.error);
        ok = false;
    }
    return ok;
}

bool write_file_list(const Options *options, const Tree *tree)
{
    out_open_fd(&output, STDOUT_FILENO);
    for (size_t i = 0; i < tree->count && output.error == 0; i++) {
        put_text(tree->files[i].path);
        out_putc(&output, options->null_separated ? '\0' : '\n');
    }
    if (out_flush(&output) != 0) {
        note_output_failure(STDOUT_FILENO, output.error);
        return false;
    }
    return true;
}

void write_summary(const Options *options, const Tree *tree, const Totals &t, bool abandoned)
{
    bool writes = options->mode == RUN_REPLACE && !abandoned;
    out_open_fd(&output, STDERR_FILENO);
    put_text(program_name);
    put_text(": ");
    put_count(t.scanned, "file scanned, ", "files scanned, ");
    put_count(t.changed, writes ? "changed" : "would change", writes ? "changed" : "would change");
    if (options->mode == RUN_DRY)
        put_count_in_brackets(t.new_bytes, "byte of new versions", "bytes of new versions");
    put_text(", ");
    put_count(t.renamed, "identifier", "identifiers");
    put_text(writes ? " renamed" : " to rename");
    const Count skips[] = {
        {t.binary, "binary", "binary"},
        {tree->symlinks, "symlink", "symlinks"},
        {tree->not_regular, "not a regular file", "not regular files"},
        {t.linked, "with several hard links", "with several hard links"},
    };
    put_counts("; skipped: ", skips, sizeof skips / sizeof *skips);
    // Left out by the choice of files, not by what they are.
    const Count left_out[] = {
        {tree->ignored, "ignored by git", "ignored by git"},
        {tree->hidden, "hidden", "hidden"},
        {tree->unmatched, "not matched by -g or -t", "not matched by -g or -t"},
        {tree->submodules, "submodule", "submodules"},
        {tree->leftover_count, "leftover of an interrupted run", "leftovers of an interrupted run"},
    };
    put_counts("; left out: ", left_out, sizeof left_out / sizeof *left_out);
    if (t.failed > 0) {
        put_text("; ");
        put_count(t.failed, "failed", "failed");
    }
    if (t.pending > 0) {
        put_text("; ");
        put_count(t.pending, "not done", "not done");
    }
    put_text("\n");
    if (out_flush(&output) != 0)
        note_output_failure(STDERR_FILENO, output.error);
}

void write_run_notes(const WorkOutcome *o)
{
    struct {
        unsigned long long n;
        const char *what;
    } notes[] = {
        {o->leases_refused, "no read lease (not their owner): only the last check guarded them"},
        {o->leases_unsupported, "no read lease (their file system has none): only the last check guarded them"},
        {o->descriptors_closed, "closed after reading, for want of descriptors: only the last check guarded them"},
        {o->plain_renames, "renamed over without an exchange (their file system has none)"},
    };
    char line[256];
    for (const auto &n : notes) {
        if (n.n == 0)
            continue;
        std::snprintf(line, sizeof line, "%llu %s %s", n.n, n.n == 1 ? "file:" : "files:", n.what);
        note(line);
    }
    if (o->committed && o->renames > 0) {
        std::snprintf(line, sizeof line, "the commit replaced %llu %s in %.1f ms", o->renames,
                      o->renames == 1 ? "file" : "files", o->commit_ms);
        note(line);
    }
}
