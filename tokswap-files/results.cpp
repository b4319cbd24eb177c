/*
 * Turns what a run found into its output: the diffs, the lists of files and pairs, the plain
 * summary, the notes and the JSON events. The workers' FileResult entries, one for each file of
 * the tree and in its order, are summed by add_up into Totals, to which look_at_leftovers adds old
 * names in files that were not renamed; the summaries then print those totals. The plain output
 * goes through one shared static stream, opened anew for each destination and flushed before the
 * next, and the JSON through one shared line, so these functions must not run at the same time.
 */
#include "results.h"

#include "colour.h"
#include "edit/diff.h"
#include "edit/leftover_scan.h"
#include "json.h"
#include "messages.h"
#include "names/compound_run.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// The lists and the summary, buffered: large, so kept out of the stack.
OutStream output;
// Under --json, each line in turn.
JsonLine json;
// Set once a summary line has been written, so that write_json_end, called at the end of a run,
// does not add a second one.
bool json_summary_written;

void put_text(const char *text)
{
    out_write(&output, text, std::strlen(text));
}

// The number, a space, then the word that fits it: one for exactly 1, many for everything else, 0
// included. With "file" and "files", 1 gives "1 file" and 0 gives "0 files".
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

// A number with the words that follow it, for one and for many; put_counts takes an array of them.
struct Count {
    unsigned long long n;
    const char *one, *many;
};

// head and the counts that are not 0, separated by commas; nothing when
// all are 0.
void put_counts(const char *head, const Count *counts, size_t n)
{
    // The head serves as the first separator, so it is written only once a count that is not 0
    // turns up. With head "; skipped: " and the counts 2 binary, 0 symlinks and 1 submodule, the
    // text is "; skipped: 2 binary, 1 submodule".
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
// coloured through colourer when it is given.  A diff that cannot be read
// back sets output.error after a message; false, after a message, when
// memory runs out.
// Written as it goes, coloured when asked; false when memory runs out.
bool emit(DiffColourer *colourer, const unsigned char *data, size_t size)
{
    if (colourer == nullptr) {
        out_write(&output, data, size);
        return true;
    }
    if (colour_diff(colourer, &output, data, size))
        return true;
    say_out_of_memory();
    return false;
}

// The rename header of file i, renamed to to, in the place of the first
// two lines of its diff (its names): where its diff is to start.
bool emit_rename(const Tree *tree, const FileResult &r, size_t i, const char *to, DiffColourer *colourer,
                 const int *diff_fds, unsigned long long *start)
{
    // Static to stay out of the stack, like output; it is opened and freed again on every call.
    static OutStream header;
    out_open_memory(&header);
    // A file that is only moved has no changed text, so it gets the header alone and none of its
    // worker's diff is read.
    bool content = r.state == FILE_CHANGED;
    write_rename_header(&header, tree->files[i].path, to, content);
    out_flush(&header);
    bool ok = header.error == 0 && emit(colourer, header.memory, header.memory_size);
    if (header.error != 0)
        say_out_of_memory();
    out_free_memory(&header);
    // The worker's "---" and "+++" lines, each one line, are left out.
    unsigned char names[2 * 4200 + 16];
    // Reads the beginning of this file's diff at its own offset. With nothing to read, or when the
    // read fails, the loop below does not run and *start stays at r.diff_at.
    ssize_t got = content ? pread(diff_fds[r.worker], names, sizeof names, static_cast<off_t>(r.diff_at)) : 0;
    int lines = 0;
    ssize_t k = 0;
    // Stops with k just past the second line feed. For a diff that begins "--- a\n+++ b\n", two
    // lines of 6 bytes each, k ends at 12 and the copy starts 12 bytes into the diff.
    for (; k < got && lines < 2; k++)
        lines += names[k] == '\n';
    *start = r.diff_at + static_cast<unsigned long long>(k);
    return ok;
}

// Returns false only when memory runs out. A diff that cannot be read back returns true with
// output.error set, which ends the loop over the files and is left for the caller's flush to find.
bool copy_diffs(const Tree *tree, const FileResult *results, const int *diff_fds, DiffColourer *colourer,
                const char *const *renamed)
{
    static unsigned char chunk[1 << 16];
    for (size_t i = 0; i < tree->count && output.error == 0; i++) {
        const FileResult &r = results[i];
        bool moved = renamed != nullptr && renamed[i] != nullptr;
        // Two kinds of file have something to show: those with changed text, and those whose text
        // stays but whose path is renamed. A moved file in another state, such as binary or
        // failed, is passed over.
        if (r.state != FILE_CHANGED && !(moved && r.state == FILE_UNCHANGED))
            continue;
        unsigned long long start = r.diff_at;
        // Moves start past the worker's two name lines, which the rename header has replaced.
        if (moved && !emit_rename(tree, r, i, renamed[i], colourer, diff_fds, &start))
            return false;
        if (r.state != FILE_CHANGED)
            continue;
        // The end is counted from r.diff_at, not from start, since diff_size includes the two name
        // lines that may have been skipped. With diff_at 1000, diff_size 300 and 12 bytes skipped,
        // bytes 1012 up to 1300 are copied. One worker's descriptor holds the diffs of many files,
        // hence the explicit offsets.
        for (unsigned long long at = start, end = r.diff_at + r.diff_size; at < end;) {
            size_t want = end - at < sizeof chunk ? static_cast<size_t>(end - at) : sizeof chunk;
            ssize_t got = pread(diff_fds[r.worker], chunk, want, static_cast<off_t>(at));
            // A read of 0 bytes means the memory file is shorter than the result says. It must
            // count as a failure, because at would not advance and the loop would never end.
            if (got <= 0) {
                report("the diff", "cannot read it back", got < 0 ? errno : EIO);
                output.error = got < 0 ? errno : EIO;
                return true;
            }
            if (!emit(colourer, chunk, static_cast<size_t>(got)))
                return false;
            // Advances by what was read, not by what was wanted, as pread may return less.
            at += static_cast<unsigned long long>(got);
        }
    }
    return true;
}

// -n: each file that would change, with the identifiers it would have
// renamed.
void list_changed_files(const Tree *tree, const FileResult *results)
{
    // One line for each file: the count, a tab, the path.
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

// A pair as the pairs file writes it, first name first.
void put_pair(const Options *options, const NameRecord *r)
{
    // A record's name is the name to be replaced, which under reverse is the second on its line.
    // For the line "a b" read in reverse the record holds name b and partner a, and swapping them
    // back prints "a b" again.
    put_text(options->reverse ? r->partner : r->name);
    put_text(" ");
    put_text(options->reverse ? r->name : r->partner);
}

// "old" and "new" of a pair, as the pairs file gives them.
void json_pair(const Options *options, const NameRecord *r)
{
    // Under reverse, "old" is therefore still the first name on the line, although the run
    // replaces the second.
    json_name(&json, "old", options->reverse ? r->partner : r->name);
    json_name(&json, "new", options->reverse ? r->name : r->partner);
}

// --unused under --json: every pair with whether its name occurred, in
// the order the names first appear; under -c each spelling too, with the
// old name of the pair it spells.
void json_pairs_used(const Options *options, const NameTables *tables, const NameRecord *const *by_number,
                     const PairsFile *pairs)
{
    // Numbers below pairs->written belong to the pairs as written, and those from there up to
    // pairs->names to the spellings made from them.
    for (uint32_t n = 0; n < pairs->names; n++) {
        json_begin(&json, "pair");
        json_pair(options, by_number[n]);
        json_bool(&json, "used", tables->used_marks[n] != 0);
        if (options->compounds && n < pairs->written)
            json_bool(&json, "used_inside_compounds", compound_pair_used(n));
        // Without -c there is no origin array. With it, origin[n] is the number of the written
        // pair that spelling n comes from.
        if (pairs->origin != nullptr && n >= pairs->written) {
            const NameRecord *w = by_number[pairs->origin[n]];
            json_name(&json, "spelling_of", options->reverse ? w->partner : w->name);
        }
        json_end(&json);
    }
}

// The spellings of each written name under -c: for written name w, the
// numbers first[w] to first[w + 1] of spelled.
struct Spellings {
    // Offsets into spelled, one more than there are written names, so that first[w + 1] is also
    // valid for the last of them. The caller frees both arrays.
    uint32_t *first;
    uint32_t *spelled;
};

// False, after a message, when memory runs out.
bool find_spellings(const PairsFile *pairs, Spellings *found)
{
    // The two extra entries leave room for counts stored two places ahead of their name; the extra
    // entry of spelled keeps the size asked for above 0.
    Spellings s = {static_cast<uint32_t *>(std::calloc(size_t(pairs->written) + 2, sizeof(uint32_t))),
                   static_cast<uint32_t *>(std::malloc((size_t(pairs->names) + 1) * sizeof(uint32_t)))};
    // Either allocation may have failed alone, and free takes a null pointer.
    if (s.first == nullptr || s.spelled == nullptr) {
        std::free(s.first);
        std::free(s.spelled);
        say_out_of_memory();
        return false;
    }
    // Counts the spellings of each written name w in first[w + 2]. With 2 written names and the
    // spellings 2, 3 and 4 of origins 0, 0 and 1, first becomes 0, 0, 2, 1.
    for (uint32_t n = pairs->written; n < pairs->names; n++)
        s.first[pairs->origin[n] + 2]++;
    // Sums the counts, so that first[w + 1] is where the spellings of w begin. The example becomes
    // 0, 0, 2, 3.
    for (uint32_t w = 0; w < pairs->written; w++)
        s.first[w + 2] += s.first[w + 1];
    // Puts each spelling in its place and moves first[w + 1] on, which ends where the spellings of
    // w end. The example finishes as 0, 2, 3, 3: name 0 has places 0 and 1, name 1 has place 2.
    // Spellings of one name keep the order of their numbers.
    for (uint32_t n = pairs->written; n < pairs->names; n++)
        s.spelled[s.first[pairs->origin[n] + 1]++] = n;
    *found = s;
    return true;
}

// Under -c: a written pair one of whose spellings never occurred, with
// those that did.  False, after a message, when memory runs out.
bool list_spellings_unused(const Options *options, const NameTables *tables,
                           const NameRecord *const *by_number, const PairsFile *pairs)
{
    Spellings s;
    if (!find_spellings(pairs, &s))
        return false;
    for (uint32_t w = 0; w < pairs->written; w++) {
        // Both start from the mark of the written name itself and are then narrowed by each
        // spelling. When some occurred and some did not, both end false, and the names that
        // occurred are listed.
        bool all = tables->used_marks[w] != 0, none = !all;
        for (uint32_t k = s.first[w]; k < s.first[w + 1]; k++) {
            bool used = tables->used_marks[s.spelled[k]] != 0;
            all = all && used;
            none = none && !used;
        }
        // Nothing to tell when every spelling occurred. A written name without other spellings is
        // passed over here if it occurred itself.
        if (all)
            continue;
        put_pair(options, by_number[w]);
        // Under --compounds a pair may have renamed inside longer names.
        bool inside = compound_pair_used(w);
        if (none) {
            put_text(inside ? "\t# no spelling occurred but inside compounds\n" : "\t# no spelling occurred\n");
            continue;
        }
        put_text("\t# occurred:");
        const char *separator = " ";
        // The name to be replaced is what is listed as occurring, so under reverse it is the
        // second name of the pair.
        if (tables->used_marks[w]) {
            put_text(separator);
            put_text(by_number[w]->name);
            separator = ", ";
        }
        for (uint32_t k = s.first[w]; k < s.first[w + 1]; k++) {
            if (tables->used_marks[s.spelled[k]]) {
                put_text(separator);
                put_text(by_number[s.spelled[k]]->name);
                separator = ", ";
            }
        }
        put_text(inside ? "; and inside compounds\n" : "\n");
    }
    std::free(s.first);
    std::free(s.spelled);
    return true;
}

// The pairs whose name to be replaced never occurred, as the pairs file
// gives them, in the order the names first appear there; under -c, per
// written pair, which of its spellings occurred.  False, after a message,
// when memory runs out.
bool list_unused(const Options *options, NameTables *tables, const PairsFile *pairs)
{
    const NameRecord **by_number = records_by_number(tables, pairs->names);
    if (by_number == nullptr)
        return false;
    bool ok = true;
    // JSON comes first because json_pairs_used covers the spellings of -c as well; the plain forms
    // differ with and without them.
    if (options->json) {
        json_pairs_used(options, tables, by_number, pairs);
    } else if (pairs->origin != nullptr) {
        ok = list_spellings_unused(options, tables, by_number, pairs);
    } else {
        for (size_t i = 0; i < pairs->names; i++) {
            if (!tables->used_marks[i]) {
                put_pair(options, by_number[i]);
                put_text("\n");
            }
        }
    }
    // Only the array of pointers is freed here; the records are still used by the tables.
    std::free(by_number);
    return ok;
}

} // namespace

namespace {

void add_left(LeftCounts *to, const LeftCounts &from)
{
    for (int c = 0; c < LEFT_CAUSES; c++)
        to->n[c] += from.n[c];
}

bool any_left(const LeftCounts &counts)
{
    for (int c = 0; c < LEFT_CAUSES; c++) {
        if (counts.n[c] > 0)
            return true;
    }
    return false;
}

// "tokswap-files: N occurrences of old names left: ...", the causes from
// the most, when any is left.
void put_leftovers_line(const LeftCounts &left)
{
    unsigned long long all = 0;
    int order[LEFT_CAUSES];
    int n = 0;
    // LEFT_NONE is not a cause to report, so its count enters neither the sum nor the order.
    for (int c = LEFT_NONE + 1; c < LEFT_CAUSES; c++) {
        all += left.n[c];
        if (left.n[c] > 0)
            order[n++] = c;
    }
    if (all == 0)
        return;
    // A few causes: sorted in place, ties in their order.
    for (int i = 1; i < n; i++) {
        // Moves each cause forward past those with smaller counts. The strict comparison stops at
        // an equal count, which keeps ties in the order of the causes. Counts 3, 5, 5 for causes
        // 1, 2, 3 give the order 2, 3, 1.
        for (int j = i; j > 0 && left.n[order[j]] > left.n[order[j - 1]]; j--)
            std::swap(order[j], order[j - 1]);
    }
    put_text(program_name);
    put_text(": ");
    put_count(all, "occurrence of an old name left: ", "occurrences of old names left: ");
    for (int i = 0; i < n; i++) {
        char number[32];
        std::snprintf(number, sizeof number, "%s%llu ", i > 0 ? ", " : "", left.n[order[i]]);
        put_text(number);
        put_text(left_cause_summary(static_cast<LeftCause>(order[i]), left.n[order[i]] == 1));
    }
    put_text("\n");
}

} // namespace

// Works on totals that add_up has already made: add_up starts from zero, so its result assigned
// later would lose what is added here. Binary files are scanned in every case, for the totals; the
// places in renamed or unchanged files, and the paths not taken, are looked through only under
// --leftovers.
bool look_at_leftovers(const Options *options, const Tree *tree, const NameTables *tables,
                       const FileResult *results, Totals *totals)
{
    OutStream list;
    OutStream *to = nullptr;
    if (options->leftovers) {
        out_open_fd(&list, options->json ? STDOUT_FILENO : options->settled.list_fd);
        to = &list;
    }
    bool ok = true;
    for (size_t i = 0; i < tree->count; i++) {
        const FileResult &r = results[i];
        bool binary = r.state == FILE_BINARY;
        if (binary) {
            // The scan stands before "&& ok" so that it runs even after an earlier file has
            // failed.
            ok = scan_leftovers(tree, i, tables, LEFT_BINARY, to, &totals->left) && ok;
        } else if (to != nullptr && any_left(r.left)) {
            // Counted as it was renamed; looked through again for the places.
            LeftCounts again = {};
            // The counts go into a throwaway: add_up has already taken r.left into the totals, and
            // adding them again would count each place twice.
            ok = scan_leftovers(tree, i, tables, LEFT_NONE, to, &again) && ok;
        }
    }
    // What the choice of files left out, after the files of the tree.
    for (size_t i = 0; options->leftovers && i < tree->not_taken_count; i++) {
        // Indexed by n.why, so the order here must follow the values that field takes.
        static const LeftCause causes[] = {LEFT_IGNORED, LEFT_UNMATCHED, LEFT_SYMLINK, LEFT_SUBMODULE};
        const NotTaken &n = tree->not_taken[i];
        ok = scan_path_leftovers(tree, n.path, tables, causes[n.why], to, &totals->left) && ok;
    }
    if (to != nullptr && out_flush(to) != 0) {
        note_output_failure(options->settled.list_fd, to->error);
        ok = false;
    }
    return ok;
}

// A prepared file, whose new version is made but not yet in place, counts as changed. Binary,
// linked and failed files do not count as scanned.
Totals add_up(const Tree *tree, const FileResult *results)
{
    Totals t = {};
    // Starts from the files with several links that the walk itself counted; those found later, by
    // their result, are added below.
    t.linked = tree->linked;
    for (size_t i = 0; i < tree->count; i++) {
        switch (results[i].state) {
        case FILE_CHANGED:
        case FILE_PREPARED:
            t.changed++;
            t.renamed += results[i].replaced;
            t.compounds += results[i].compounds;
            t.new_bytes += results[i].new_size;
            t.scanned++;
            add_left(&t.left, results[i].left);
            break;
        case FILE_UNCHANGED:
            t.scanned++;
            add_left(&t.left, results[i].left);
            break;
        case FILE_BINARY: t.binary++; break;
        case FILE_LINKED: t.linked++; break;
        case FILE_FAILED: t.failed++; break;
        // Every state not named above means that the file was not finished.
        default: t.pending++; break;
        }
    }
    return t;
}

// Returns false at once when memory runs out, but after a failed write of the diff it still tries
// the lists and then returns false at the end.
bool write_lists(const Options *options, const Tree *tree, NameTables *tables,
                 const PairsFile *pairs, const FileResult *results, const int *diff_fds,
                 const char *const *renamed)
{
    bool ok = true;
    // The diff, or --check's places of the old names, kept alike.
    if (options->mode == RUN_DIFF || options->mode == RUN_CHECK) {
        out_open_fd(&output, STDOUT_FILENO);
        DiffColourer colourer;
        colourer_init(&colourer);
        // The words of an old and a new line pair up only under the rule they were renamed by, so
        // the colourer has to use the same one.
        colourer.word_rule = tables->word_rule;
        // The places that --check writes pass through the same copy, but without colour.
        bool colour = options->mode == RUN_DIFF && options->settled.colour_diff;
        bool copied = copy_diffs(tree, results, diff_fds, colour ? &colourer : nullptr, renamed);
        colourer_free(&colourer);
        if (!copied)
            return false;
        // This must come before output is opened again for the lists, since both use the same
        // buffer.
        if (out_flush(&output) != 0) {
            note_output_failure(STDOUT_FILENO, output.error);
            ok = false;
        }
    }
    out_open_fd(&output, options->settled.list_fd);
    // Under --json the files are told by write_json_summary.
    if (options->mode == RUN_DRY && !options->verbose && !options->json)
        list_changed_files(tree, results);
    if (options->unused && !list_unused(options, tables, pairs))
        return false;
    if (out_flush(&output) != 0) {
        note_output_failure(options->settled.list_fd, output.error);
        ok = false;
    }
    return ok;
}

// Lists the pairs in the order of their lines, each written pair followed by its spellings. The
// numbers alone do not serve as that order, so the written records are sorted by their line first.
bool write_pairs_list(const Options *options, NameTables *tables, const PairsFile *pairs)
{
    const NameRecord **by_number = records_by_number(tables, pairs->names);
    if (by_number == nullptr)
        return false;
    // The extra entry keeps the size above 0 when there are no pairs.
    const NameRecord **by_line =
        static_cast<const NameRecord **>(std::malloc((size_t(pairs->written) + 1) * sizeof *by_line));
    if (by_line == nullptr) {
        std::free(by_number);
        say_out_of_memory();
        return false;
    }
    // The written pairs have the lowest numbers, so they are the first part of by_number; the
    // spellings stay out of the sort.
    std::memcpy(by_line, by_number, pairs->written * sizeof *by_line);
    const unsigned long *line = pairs->line;
    std::sort(by_line, by_line + pairs->written, [line](const NameRecord *a, const NameRecord *b) {
        return line[a->number] < line[b->number];
    });
    out_open_fd(&output, STDOUT_FILENO);
    // The next spelling to write, moved forward only. This relies on the spellings being numbered
    // in groups that follow the written pairs in line order: the cursor waits at a group until its
    // pair comes up and never goes back.
    uint32_t spelled = pairs->written;
    for (uint32_t i = 0; i < pairs->written && output.error == 0; i++) {
        const NameRecord *w = by_line[i];
        if (options->json) {
            json_begin(&json, "pair");
            json_pair(options, w);
            json_number(&json, "line", line[w->number]);
            json_end(&json);
            for (; spelled < pairs->names && pairs->origin[spelled] == w->number; spelled++) {
                json_begin(&json, "pair");
                json_pair(options, by_number[spelled]);
                json_number(&json, "line", line[w->number]);
                json_name(&json, "spelling_of", options->reverse ? w->partner : w->name);
                json_end(&json);
            }
            continue;
        }
        put_pair(options, w);
        // tokswap reads the two names and no further.
        put_text(options->compounds ? "\t# also inside compounds: the longest run, then the leftmost\n" : "\n");
        char from[48];
        std::snprintf(from, sizeof from, "\t# from line %lu\n", line[w->number]);
        // The comment names the line of the written pair, as a spelling has no line of its own.
        for (; spelled < pairs->names && pairs->origin[spelled] == w->number; spelled++) {
            put_pair(options, by_number[spelled]);
            put_text(from);
        }
    }
    std::free(by_line);
    std::free(by_number);
    if (out_flush(&output) != 0) {
        report("standard output", nullptr, output.error);
        return false;
    }
    return true;
}

bool write_file_list(const Options *options, const Tree *tree)
{
    out_open_fd(&output, STDOUT_FILENO);
    for (size_t i = 0; options->json && i < tree->count; i++) {
        json_begin(&json, "listed");
        json_name(&json, "path", tree->files[i].path);
        json_end(&json);
    }
    for (size_t i = 0; !options->json && i < tree->count && output.error == 0; i++) {
        put_text(tree->files[i].path);
        // A path may hold a line feed but never a NUL byte, so the NUL form can be split without
        // doubt. It has no effect under --json.
        out_putc(&output, options->null_separated ? '\0' : '\n');
    }
    if (out_flush(&output) != 0) {
        note_output_failure(STDOUT_FILENO, output.error);
        return false;
    }
    return true;
}

// Written to standard error, which keeps it apart from a diff or a list on standard output. The
// second line, on old names left, is added only when there are any.
void write_summary(const Options *options, const Tree *tree, const Totals &t, bool abandoned)
{
    // Chooses the wording throughout: done only when a replacing run was not abandoned, otherwise
    // what would be done. A dry run may give "3 files scanned, 1 would change", then the bytes in
    // brackets, then "4 identifiers to rename".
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
    if (options->compounds)
        put_count_in_brackets(t.compounds, "inside a compound", "inside compounds");
    // Reasons found by the workers, from t, stand beside those found by the walk, from tree;
    // put_counts drops the ones that are 0.
    const Count skips[] = {
        {t.binary, "binary", "binary"},
        {tree->symlinks, "symlink", "symlinks"},
        {tree->not_regular, "not a regular file", "not regular files"},
        {t.linked, "with several hard links", "with several hard links"},
        {tree->outside, "listed by git outside the directory", "listed by git outside the directory"},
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
    // Merges are told here only when they were allowed.
    if (t.merges > 0 && options->allow_merge) {
        put_text("; ");
        put_count(t.merges, writes ? "merge made" : "merge to make", writes ? "merges made" : "merges to make");
    }
    // The number of paths is written even when it is 0, since the option asked for them; the two
    // link counts appear only when there are such links.
    if (options->rename_paths) {
        put_text("; ");
        put_count(t.paths, writes ? "path renamed" : "path to rename", writes ? "paths renamed" : "paths to rename");
        if (t.links_rewritten > 0) {
            put_text(", ");
            put_count(t.links_rewritten, writes ? "symbolic link given its new target" : "symbolic link to get a new target",
                      writes ? "symbolic links given their new targets" : "symbolic links to get new targets");
        }
        if (t.dangling > 0) {
            put_text(", ");
            put_count(t.dangling, writes ? "symbolic link left dangling" : "symbolic link that would dangle",
                      writes ? "symbolic links left dangling" : "symbolic links that would dangle");
        }
    }
    put_text("\n");
    put_leftovers_line(t.left);
    if (out_flush(&output) != 0)
        note_output_failure(STDERR_FILENO, output.error);
}

// One note for each count that is not 0, and the time of the commit only when it was made, was not
// reversed and replaced at least one file.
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
    if (o->committed && !o->reversed && o->renames > 0) {
        std::snprintf(line, sizeof line, "the commit replaced %llu %s in %.1f ms", o->renames,
                      o->renames == 1 ? "file" : "files", o->commit_ms);
        note(line);
    }
}

namespace {

const char *mode_word(const Options *options)
{
    // The default is the replacing run, RUN_REPLACE, which is told as "run".
    switch (options->mode) {
    case RUN_DRY: return "dry-run";
    case RUN_DIFF: return "diff";
    case RUN_CHECK: return "check";
    case RUN_LIST: return "files";
    case RUN_SHOW_PAIRS: return "show-pairs";
    default: return "run";
    }
}

// What the walk left alone, as the plain summary counts it.
void json_tree_counts(const Tree *tree, unsigned long long binary, unsigned long long linked)
{
    // Each object is closed before the next is opened, so "skipped" and "left_out" stand side by
    // side in the summary. The caller gives binary and linked, because the tree alone does not
    // know what the workers found.
    json_open(&json, "skipped");
    json_number(&json, "binary", binary);
    json_number(&json, "symlinks", tree->symlinks);
    json_number(&json, "not_regular", tree->not_regular);
    json_number(&json, "linked", linked);
    json_number(&json, "outside", tree->outside);
    json_close(&json);
    json_open(&json, "left_out");
    json_number(&json, "ignored", tree->ignored);
    json_number(&json, "hidden", tree->hidden);
    json_number(&json, "unmatched", tree->unmatched);
    json_number(&json, "submodules", tree->submodules);
    json_number(&json, "leftovers", tree->leftover_count);
    json_close(&json);
}

// Leaves the line open for the caller's own fields; json_summary_end must follow to write the
// status and close it.
void json_summary_head(const Options *options)
{
    json_begin(&json, "summary");
    json_number(&json, "version", JSON_SCHEMA_VERSION);
    json_text(&json, "mode", mode_word(options));
}

void json_summary_end(int status)
{
    json_number(&json, "status", static_cast<unsigned long long>(status));
    json_end(&json);
    // The summary is the last line of the output, so the line's memory can go here.
    json_free(&json);
    json_summary_written = true;
}

} // namespace

void write_json_begin(const Options *options)
{
    json_begin(&json, "begin");
    json_number(&json, "version", JSON_SCHEMA_VERSION);
    json_text(&json, "program", program_name);
    json_text(&json, "mode", mode_word(options));
    json_end(&json);
}

// Writes the path events first, then the file events, and the summary last, with the totals and
// the exit status.
void write_json_summary(const Options *options, const Tree *tree, const FileResult *results, const Totals &t,
                        bool abandoned, int status, const PathPlan *paths)
{
    bool writes = options->mode == RUN_REPLACE && !abandoned;
    // The path renames, the deepest first as they are made.
    for (size_t i = 0; paths != nullptr && i < paths->count; i++) {
        const PathRename &p = paths->items[i];
        // After a real run only the renames that were made are told; otherwise the whole plan is,
        // as "would rename".
        if (writes && !p.done)
            continue;
        json_begin(&json, "path");
        json_name(&json, "from", p.from);
        json_name(&json, "to", p.to);
        json_text(&json, "state", writes ? "renamed" : "would rename");
        json_bool(&json, "directory", p.dir);
        json_end(&json);
    }
    for (size_t i = 0; i < tree->count; i++) {
        const FileResult &r = results[i];
        // These are the two states that add_up counts as changed, so there are as many file events
        // as the summary's "changed" says.
        if (r.state != FILE_CHANGED && r.state != FILE_PREPARED)
            continue;
        json_begin(&json, "file");
        json_name(&json, "path", tree->files[i].path);
        json_text(&json, "state", writes ? "changed" : "would change");
        json_number(&json, "renamed", r.replaced);
        if (options->compounds)
            json_number(&json, "inside_compounds", r.compounds);
        json_number(&json, "bytes", r.new_size);
        json_end(&json);
    }
    json_summary_head(options);
    json_bool(&json, "changes_made", writes && t.changed > 0);
    json_number(&json, "scanned", t.scanned);
    json_number(&json, "changed", t.changed);
    json_number(&json, "renamed", t.renamed);
    if (options->compounds)
        json_number(&json, "inside_compounds", t.compounds);
    json_number(&json, "new_bytes", t.new_bytes);
    if (options->rename_paths) {
        json_number(&json, "paths", t.paths);
        json_number(&json, "links_dangling", t.dangling);
        json_number(&json, "links_rewritten", t.links_rewritten);
    }
    json_tree_counts(tree, t.binary, t.linked);
    // The old names left, by cause, as the plain summary's second line.
    static const char *const causes[LEFT_CAUSES] = {nullptr,     "inside_compounds", "other_spellings",
                                                    "kept",      "after_a_digit",    "in_contexts_left",
                                                    "binary",    "ignored",          "unmatched",
                                                    "symlinks",  "submodules"};
    json_open(&json, "old_names_left");
    // The names are looked up by cause, so the array must keep the order of LeftCause; its null
    // first entry is never reached. Unlike the plain line, causes with a count of 0 are written
    // too.
    for (int c = LEFT_NONE + 1; c < LEFT_CAUSES; c++)
        json_number(&json, causes[c], t.left.n[c]);
    json_close(&json);
    json_number(&json, "failed", t.failed);
    json_number(&json, "not_done", t.pending);
    json_number(&json, "merges_found", t.merges_found);
    json_number(&json, "merges", t.merges);
    json_summary_end(status);
}

// The summary of the runs that only list. For --show-pairs there is no tree, as that run ends
// before files are chosen, and the two count objects are left out.
void write_json_list_summary(const Options *options, const Tree *tree, unsigned long long listed, int status)
{
    json_summary_head(options);
    json_number(&json, options->mode == RUN_LIST ? "files" : "pairs", listed);
    if (tree != nullptr)
        json_tree_counts(tree, 0, tree->linked);
    json_summary_end(status);
}

// Makes sure the output ends with a summary: a run that stopped before its own gets a short one,
// with the version, the mode and the status alone.
void write_json_end(const Options *options, int status)
{
    if (json_summary_written)
        return;
    json_summary_head(options);
    json_summary_end(status);
}
