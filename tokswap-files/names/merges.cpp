/*
 * Counts, across worker processes, how often names that pairs rename to already occur in the
 * files, and turns the counts into merge reports. The parent makes one memory file per worker and
 * installs a callback on the name tables. In a worker, each file's sightings gather in this_file
 * and are folded into totals or dropped when the file ends, and totals are written out as raw
 * structs once at the end. The parent then reads every descriptor, sums by number, finds the
 * records, and can filter, print and count the result. Descriptors must be opened before the fork
 * and closed only after gathering.
 */
#include "names/merges.h"

#include "grow.h"
#include "io.h"
#include "limits.h"
#include "json.h"
#include "messages.h"
#include "names/compound_run.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What one worker saw of one watched name; number 0 marks a free slot.
struct Sighting {
    uint32_t number;
    unsigned long long places;
    unsigned long long files;
    // An index into the tree's files. UINT64_MAX stands for no place yet, so that the index of a
    // real file compares lower and takes over.
    unsigned long long first_file;
    unsigned long long first_offset;
    unsigned long long first_places;
};

// The descriptors, one per worker, from the parent.
int *fds;
// Stays 0 until all the descriptors are made, so a worker number is checked against it before fds
// is indexed.
unsigned fd_count;

// Sightings by number, open addressing with linear probing, at most half
// full, with the slots in use listed so that they are cleared at once.
struct SightingTable {
    Sighting *slots;
    size_t slot_count; // a power of two, or 0
    // Indices rather than pointers, because growing moves the slots; grow_slots rewrites each
    // entry to the new index.
    size_t *taken;     // the slots in use
    size_t used;
    size_t taken_room;
};

// In each worker (each process its own): what its files showed so far,
// and what the file being renamed shows, which counts only once the file
// is renamed.
SightingTable totals;
SightingTable this_file;
size_t current_file;
// Set when a sighting could not be stored. The callback returns nothing, so the failure waits here
// until sightings_write reports it, and it is not reset between files.
bool failed;

// The product wraps at 32 bits and the mask keeps its low bits, which is a valid index only
// because count is a power of two. With 64 slots, number 1 goes to slot 49 and number 2 to slot
// 34.
size_t slot_of(uint32_t number, size_t count)
{
    return (number * 2654435761u) & (count - 1);
}

// Gives the slot that holds number or, failing that, the free one where it belongs. The probe ends
// only because the table is kept at most half full; count must not be 0.
size_t free_slot(const Sighting *slots, size_t count, uint32_t number)
{
    size_t at = slot_of(number, count);
    while (slots[at].number != 0 && slots[at].number != number)
        at = (at + 1) & (count - 1);
    return at;
}

// Doubles the table, from 0 to 64 slots at first, and places every sighting anew, since the mask
// has changed. Nothing in t is touched before the allocation succeeds, so a failure leaves the old
// table whole.
bool grow_slots(SightingTable *t)
{
    size_t count = t->slot_count == 0 ? 64 : t->slot_count * 2;
    // Zeroed memory is what makes the new slots free, as number 0 means.
    Sighting *grown = static_cast<Sighting *>(std::calloc(count, sizeof *grown));
    if (grown == nullptr)
        return false;
    for (size_t i = 0; i < t->used; i++) {
        size_t at = free_slot(grown, count, t->slots[t->taken[i]].number);
        grown[at] = t->slots[t->taken[i]];
        t->taken[i] = at;
    }
    std::free(t->slots);
    t->slots = grown;
    t->slot_count = count;
    return true;
}

// The sighting of number in t, made empty when there is none; null when
// memory runs out.
Sighting *sighting_of(SightingTable *t, uint32_t number)
{
    // Tested before the lookup, so even a name already present may cause growth; a pointer got
    // earlier from the same table must not be used after this call. With 64 slots and 32 in use, 2
    // * 33 is over 64 and the table goes to 128.
    if (2 * (t->used + 1) > t->slot_count && !grow_slots(t))
        return nullptr;
    size_t at = free_slot(t->slots, t->slot_count, number);
    if (t->slots[at].number == 0) {
        // The list gets its room before the slot is claimed: a slot in use but not listed would
        // never be cleared or written out.
        if (!grow(&t->taken, &t->taken_room, t->used, t->used + 1, 64))
            return nullptr;
        t->slots[at] = Sighting();
        t->slots[at].number = number;
        t->slots[at].first_file = UINT64_MAX;
        t->taken[t->used++] = at;
    }
    return &t->slots[at];
}

// Translation's callback: a word of the file being renamed that is a
// watched name, at offset.  The places of a file come in order, so the
// first is the first in the file.
void note_sighting(void *context, const NameRecord *record, unsigned long long offset)
{
    // A new name where a qualified keep leaves it (exec.Command) is left
    // there by both directions of the pairs, so it merges with nothing.
    const NameTables *tables = static_cast<const NameTables *>(context);
    if (tables->kept_here != nullptr && tables->kept_here(tables->kept_context, record, offset))
        return;
    Sighting *s = sighting_of(&this_file, record->number);
    if (s == nullptr) {
        failed = true;
        return;
    }
    // The table holds one file at a time, so the first place fixes files at 1 and the offset.
    // Places at 10, 40 and 90 end as 3 places, 1 file, first offset 10 and 3 first places.
    if (s->places++ == 0) {
        s->files = 1;
        s->first_file = current_file;
        s->first_offset = offset;
    }
    s->first_places = s->places;
}

// Adds what another worker saw of the same name.
void add_sighting(Sighting *into, const Sighting &s)
{
    // Places and files add up, while the three first_ fields move together from whichever side has
    // the lower file index. Adding 5 places in 2 files, first in file 3, to 2 places in 1 file,
    // first in file 7, gives 7 places in 3 files, first in file 3.
    into->places += s.places;
    into->files += s.files;
    if (s.first_file < into->first_file) {
        into->first_file = s.first_file;
        into->first_offset = s.first_offset;
        into->first_places = s.first_places;
    }
}

// Every sighting the workers wrote, each name's summed into its first, in
// *all, which the caller frees (whatever is returned).  False after a
// message.
bool read_sightings(Sighting **all, size_t *count)
{
    *all = nullptr;
    *count = 0;
    size_t room = 0;
    for (unsigned w = 0; w < fd_count; w++) {
        struct stat st;
        if (fstat(fds[w], &st) != 0) {
            report("what the workers saw", "cannot read it back", errno);
            return false;
        }
        size_t n = static_cast<size_t>(st.st_size) / sizeof(Sighting);
        if (!grow(all, &room, *count, *count + n, 64)) {
            say_out_of_memory();
            return false;
        }
        size_t bytes = n * sizeof(Sighting);
        // Reads from offset 0 by position, since a descriptor inherited over a fork shares its
        // file position with the worker that wrote.
        if (bytes > 0 && pread(fds[w], *all + *count, bytes, 0) != static_cast<ssize_t>(bytes)) {
            report("what the workers saw", "cannot read it back", errno != 0 ? errno : EIO);
            return false;
        }
        *count += n;
    }
    // Brings the sightings of one name by different workers side by side, which the summing below
    // relies on.
    std::sort(*all, *all + *count,
              [](const Sighting &a, const Sighting &b) { return a.number < b.number; });
    // kept never passes i, so summing in place overwrites only entries already read. Numbers 4, 4,
    // 9 become two entries, the first with both counts of 4.
    size_t kept = 0;
    for (size_t i = 0; i < *count; i++) {
        if (kept > 0 && (*all)[kept - 1].number == (*all)[i].number)
            add_sighting(&(*all)[kept - 1], (*all)[i]);
        else
            (*all)[kept++] = (*all)[i];
    }
    *count = kept;
    return true;
}

// An array indexed by a record's number. It needs watched + 1 entries because watched numbers
// begin at 1 and 0 means not watched.
struct Watched {
    const NameRecord **by_number;
};

// Called by ht_walk for each record of to_table; the array in user must have room for every number
// met there.
int place_watched(void *item, void *user, uint32_t *)
{
    const NameRecord *r = static_cast<const NameRecord *>(item);
    if (r->number != 0)
        static_cast<Watched *>(user)->by_number[r->number] = r;
    return 0;
}

} // namespace

// Counts line feeds in the bytes before offset, read in chunks. For "a\nb\nc" and offset 4 it
// reads four bytes, meets two line feeds and returns 3. The chunk buffer is static, so two threads
// must not call this at once.
unsigned long long line_at(const Tree *tree, const TreeFile *file, unsigned long long offset)
{
    int dir = tree_file_dir(tree, file);
    int fd = dir < 0 ? -1 : openat(dir, file->name, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    // Tries again for as long as room_made_for_descriptor accepts the error of the last attempt. A
    // missing directory never enters the loop, as errno would then not come from openat.
    while (fd < 0 && dir >= 0 && room_made_for_descriptor(errno))
        fd = openat(dir, file->name, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    static char chunk[1 << 16];
    unsigned long long line = 1, at = 0;
    while (at < offset) {
        // The last read is cut at offset, so a line feed at or after the place itself is not
        // counted.
        size_t want = offset - at < sizeof chunk ? static_cast<size_t>(offset - at) : sizeof chunk;
        ssize_t got = read(fd, chunk, want);
        // An error, or a file that ends before offset, gives 0 rather than a line counted from
        // part of the bytes.
        if (got <= 0) {
            line = 0;
            break;
        }
        for (ssize_t i = 0; i < got; i++)
            line += chunk[i] == '\n';
        at += static_cast<unsigned long long>(got);
    }
    close(fd);
    return line;
}

namespace {

const char *plural(unsigned long long n, const char *one, const char *many)
{
    return n == 1 ? one : many;
}

// The written line a name comes from, "pairs:3: ", and for a name that -c
// derives the spellings meant, "pairs:3 (as UserId): ", in memory the
// caller frees; null after a message when memory ran out.
char *derived_from(const PairsFile *pairs, uint32_t number, const char *spellings)
{
    // Names read from lines have the numbers below written; those that -c adds are numbered from
    // there on.
    bool derived = number >= pairs->written;
    // The 40 bytes cover what is added to the two strings: a colon, up to 20 digits, " (as ", "):
    // " and the closing zero come to 30.
    size_t size = std::strlen(pairs->path) + (derived ? std::strlen(spellings) : 0) + 40;
    char *text = static_cast<char *>(std::malloc(size));
    if (text == nullptr) {
        say_out_of_memory();
        return nullptr;
    }
    if (derived)
        std::snprintf(text, size, "%s:%lu (as %s): ", pairs->path, pairs->line[number], spellings);
    else
        std::snprintf(text, size, "%s:%lu: ", pairs->path, pairs->line[number]);
    return text;
}

} // namespace

bool sightings_open(NameTables *tables, unsigned jobs)
{
    // One entry more than needed, so that jobs of 0 does not ask malloc for zero bytes, which may
    // return null without any failure.
    fds = static_cast<int *>(std::malloc((jobs + 1) * sizeof *fds));
    if (fds == nullptr) {
        report("workers", "out of memory", 0);
        return false;
    }
    int error = open_memory_files(fds, jobs, "tokswap-files sightings");
    if (error != 0) {
        report("cannot keep what the workers see", nullptr, error);
        return false;
    }
    fd_count = jobs;
    tables->on_watched = note_sighting;
    // The callback gets the tables themselves as its context, because it asks their kept_here
    // about each word.
    tables->watch_context = tables;
    return true;
}

// Must come before the file is translated, since note_sighting stores this index with a name's
// first place. It clears nothing; sightings_end_file leaves this_file empty for the next file.
void sightings_begin_file(size_t index)
{
    current_file = index;
}

// Visits only the slots in use, so a file with few watched names costs little however large the
// table has grown. The slots are emptied whether the file counts or not, and their memory is kept
// for the next file.
void sightings_end_file(bool counts)
{
    for (size_t i = 0; i < this_file.used; i++) {
        Sighting *s = &this_file.slots[this_file.taken[i]];
        // Growing totals may move its slots but not those of this_file, so s stays valid here.
        Sighting *into = counts ? sighting_of(&totals, s->number) : nullptr;
        if (counts && into == nullptr)
            failed = true;
        else if (counts)
            add_sighting(into, *s);
        *s = Sighting();
    }
    this_file.used = 0;
}

// Must be a worker's last use of totals: packing the sightings to the front breaks the hash order,
// and later lookups would miss them.
bool sightings_write(unsigned worker)
{
    if (failed) {
        report("a worker", "out of memory", 0);
        return false;
    }
    // In the order of the slots, each is moved to where it stays, or before.
    std::sort(totals.taken, totals.taken + totals.used);
    // The sorted slots are distinct, so the entry for position kept comes from slot kept or later
    // and nothing unread is overwritten. Slots 2, 5 and 40 move to 0, 1 and 2.
    size_t kept = 0;
    for (size_t i = 0; i < totals.used; i++)
        totals.slots[kept++] = totals.slots[totals.taken[i]];
    // A worker that saw nothing writes zero bytes, which the parent reads as no sightings. A
    // worker number without a descriptor fails with EBADF instead of reading past fds.
    int error = worker < fd_count ? write_all_to(fds[worker], totals.slots, kept * sizeof *totals.slots) : EBADF;
    if (error != 0) {
        report("cannot keep what a worker saw", nullptr, error);
        return false;
    }
    return true;
}

// Sums the workers' sightings, then swaps each number for its record in to_table, which the
// numbers alone cannot give. The tables must be the ones the workers inherited, or the numbers
// would mean other names.
bool gather_merges(NameTables *tables, FoundMerge **merges, size_t *count)
{
    *merges = nullptr;
    *count = 0;
    Sighting *all;
    size_t n;
    if (!read_sightings(&all, &n)) {
        std::free(all);
        return false;
    }
    if (n == 0) {
        std::free(all);
        return true;
    }
    Watched w = {static_cast<const NameRecord **>(std::calloc(size_t(tables->watched) + 1, sizeof(NameRecord *)))};
    FoundMerge *found = static_cast<FoundMerge *>(std::malloc(n * sizeof *found));
    if (w.by_number == nullptr || found == nullptr) {
        std::free(w.by_number);
        std::free(found);
        std::free(all);
        say_out_of_memory();
        return false;
    }
    ht_walk(tables->to_table, place_watched, &w);
    for (size_t i = 0; i < n; i++) {
        const Sighting &s = all[i];
        found[i] = {w.by_number[s.number], s.places, s.files, static_cast<size_t>(s.first_file),
                    s.first_offset, s.first_places};
    }
    std::free(w.by_number);
    std::free(all);
    // File index first, then offset, so that the reports follow the order of the walk rather than
    // that of the numbers.
    std::sort(found, found + n, [](const FoundMerge &a, const FoundMerge &b) {
        if (a.first_file != b.first_file)
            return a.first_file < b.first_file;
        return a.first_offset < b.first_offset;
    });
    *merges = found;
    *count = n;
    return true;
}

// Marks the new names of keys that were used, then keeps the merges whose name is marked, in their
// order. Both arrays are indexed by number, but of different tables: used by watched new name,
// counted by key.
bool keep_merges_of_used_pairs(const NameTables *tables, const PairsFile *pairs, FoundMerge *merges,
                               size_t count, size_t *kept, size_t *unused_pairs)
{
    *kept = count;
    *unused_pairs = 0;
    if (count == 0)
        return true;
    unsigned char *used = static_cast<unsigned char *>(std::calloc(size_t(tables->watched) + 1, 1));
    unsigned char *counted = static_cast<unsigned char *>(std::calloc(size_t(pairs->names) + 1, 1));
    const NameRecord **keys =
        used == nullptr || counted == nullptr ? nullptr : records_by_number(const_cast<NameTables *>(tables), pairs->names);
    // records_by_number gives its own message when it fails, so one is due here only for the two
    // arrays.
    if (keys == nullptr) {
        if (used == nullptr || counted == nullptr)
            say_out_of_memory();
        std::free(used);
        std::free(counted);
        return false;
    }
    for (uint32_t i = 0; i < pairs->names; i++) {
        uint32_t written = pairs->origin != nullptr ? pairs->origin[i] : i;
        if (tables->used_marks[i] == 0 && !compound_pair_used(written))
            continue;
        // The new name's record in to_table, whose number is the watched one; 0 means that the
        // name is not watched and cannot be among the merges.
        const NameRecord *becomes = record_of_name(keys[i]->partner);
        if (becomes->number != 0 && becomes->number <= tables->watched)
            used[becomes->number] = 1;
    }
    size_t k = 0;
    for (size_t i = 0; i < count; i++) {
        if (used[merges[i].name->number]) {
            merges[k++] = merges[i];
            continue;
        }
        // Counted by the line that gives the pair: under -c the spellings
        // of one line are one pair to whoever wrote it.
        uint32_t key = record_of_name(merges[i].name->partner)->number;
        uint32_t written = pairs->origin != nullptr ? pairs->origin[key] : key;
        *unused_pairs += counted[written] == 0;
        // Marked so that later merges from the same line add nothing: two spellings that both come
        // from written name 3 raise unused_pairs by 1.
        counted[written] = 1;
    }
    *kept = k;
    std::free(keys);
    std::free(used);
    std::free(counted);
    return true;
}

void report_merges(const Tree *tree, const PairsFile *pairs, const FoundMerge *merges, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        const FoundMerge &m = merges[i];
        const TreeFile *file = &tree->files[m.first_file];
        char line[32] = "";
        // Looked up only now, for the one place that is named. When it gives 0 the message has the
        // path without a line, and the JSON event leaves "line" out.
        unsigned long long at = line_at(tree, file, m.first_offset);
        if (at > 0)
            std::snprintf(line, sizeof line, ":%llu", at);
        char more[96] = "";
        // The first place is already named, so its file counts among the others only if it holds
        // another place. With 8 places in 3 files, the text says 7 more places in 2 files if the
        // first file has one place, and in 3 files if it has more.
        unsigned long long other_files = m.files - (m.first_places == 1 ? 1 : 0);
        if (m.places > 1)
            std::snprintf(more, sizeof more, " (and %llu more %s in %llu %s)", m.places - 1,
                          plural(m.places - 1, "place", "places"), other_files,
                          plural(other_files, "file", "files"));
        char *from = derived_from(pairs, record_of_name(m.name->partner)->number, m.name->partner);
        if (from == nullptr)
            return;
        const char *parts[] = {from, "renaming '", m.name->partner, "' to '", m.name->name,
                               "' merges it with the '", m.name->name, "' already in ", file->path,
                               line, more};
        say(parts, sizeof parts / sizeof parts[0]);
        std::free(from);
        if (!json_events())
            continue;
        JsonLine j = {};
        json_begin(&j, "merge");
        json_name(&j, "renamed", m.name->partner);
        json_name(&j, "into", m.name->name);
        json_text(&j, "kind", "name already in the files");
        json_name(&j, "path", file->path);
        if (at > 0)
            json_number(&j, "line", at);
        // The event carries the full counts, first place included, unlike the text, which gives
        // what remains after it.
        json_number(&j, "places", m.places);
        json_number(&j, "files", m.files);
        json_end(&j);
        json_free(&j);
    }
}

namespace {

// Two names that both occur renamed to one, under --json.
void json_shared_merge(const char *one, const char *other, const char *into)
{
    if (!json_events())
        return;
    JsonLine j = {};
    json_begin(&j, "merge");
    json_name(&j, "renamed", one);
    json_name(&j, "also_renamed", other);
    json_name(&j, "into", into);
    json_text(&j, "kind", "two names renamed to one");
    json_end(&j);
    json_free(&j);
}

// Two spellings of one pair, both in the files, that become one name.
void say_shared(const PairsFile *pairs, const NameRecord *a, const NameRecord *b)
{
    // Three bytes more: the comma, the blank and the closing zero.
    size_t size = std::strlen(a->name) + std::strlen(b->name) + 3;
    char *both = static_cast<char *>(std::malloc(size));
    if (both == nullptr) {
        say_out_of_memory();
        return;
    }
    std::snprintf(both, size, "%s, %s", a->name, b->name);
    // Takes the number of a derived spelling if either is one, so that the message says which
    // spellings are meant; if both names were written, the line is that of b.
    char *from = derived_from(pairs, a->number >= pairs->written ? a->number : b->number, both);
    if (from == nullptr) {
        std::free(both);
        return;
    }
    const char *parts[] = {from, "renaming '", a->name, "' and '", b->name, "' to '", a->partner,
                           "' merges them: both occur in the files"};
    say(parts, sizeof parts / sizeof parts[0]);
    json_shared_merge(a->name, b->name, a->partner);
    std::free(from);
    std::free(both);
}

// Reports a lone spelling whose rename -r would turn into a different old name. When back is null
// the text says "another spelling" and the event has no "given_back_as".
void say_one_way(const PairsFile *pairs, const NameRecord *key, const NameRecord *back)
{
    char *from = derived_from(pairs, key->number, key->name);
    if (from == nullptr)
        return;
    const char *parts[] = {from, "renaming '", key->name, "' to '", key->partner,
                           "' merges spellings: -r gives '", key->partner, "' back as '",
                           back != nullptr ? back->name : "another spelling", "'"};
    say(parts, sizeof parts / sizeof parts[0]);
    std::free(from);
    if (!json_events())
        return;
    JsonLine j = {};
    json_begin(&j, "merge");
    json_name(&j, "renamed", key->name);
    json_name(&j, "into", key->partner);
    json_text(&j, "kind", "spellings merged");
    if (back != nullptr)
        json_name(&j, "given_back_as", back->name);
    json_end(&j);
    json_free(&j);
}

} // namespace

// Sorts the keys so that those with one partner form a run, then judges each run by how many of
// its keys were used. Only the merges passed in count as names already in the files, so leaving
// some out beforehand lowers the result. Each new name adds at most 1, even if two keys became it
// and it was in the files as well.
unsigned long long merges_made(NameTables *tables, const PairsFile *pairs, const FoundMerge *merges,
                               size_t count, bool report_shared, size_t *shared)
{
    *shared = 0;
    unsigned char *seen = static_cast<unsigned char *>(std::calloc(size_t(tables->watched) + 1, 1));
    const NameRecord **keys = seen != nullptr ? records_by_number(tables, pairs->names) : nullptr;
    if (keys == nullptr) {
        if (seen == nullptr)
            say_out_of_memory();
        std::free(seen);
        return 0;
    }
    for (size_t i = 0; i < count; i++)
        seen[merges[i].name->number] = 1;
    // Partners are compared as pointers, so a run is found only where equal new names share one
    // string. std::less is used because plain < on unrelated pointers has no specified order.
    std::sort(keys, keys + pairs->names, [](const NameRecord *a, const NameRecord *b) {
        if (a->partner != b->partner)
            return std::less<const char *>()(a->partner, b->partner);
        return a->number < b->number;
    });
    unsigned long long made = 0;
    // The inner loop moves i past the whole run, at least one key, so there is no step here.
    for (uint32_t i = 0; i < pairs->names;) {
        const char *partner = keys[i]->partner;
        const NameRecord *first_used = nullptr;
        const NameRecord *goes_back = nullptr; // the spelling -r gives partner back as
        unsigned long long used = 0;
        for (; i < pairs->names && keys[i]->partner == partner; i++) {
            // Set before the test for use, because -r may give the name back as a spelling that
            // this run never met. The last such key in number order stays.
            if (pairs->one_way == nullptr || pairs->one_way[keys[i]->number] == 0)
                goes_back = keys[i];
            if (tables->used_marks[keys[i]->number] == 0)
                continue;
            // True only at the second used key, so three used spellings of one name give one
            // message and add 1 to *shared, not 2.
            if (used++ == 1 && report_shared)
                say_shared(pairs, first_used, keys[i]);
            if (first_used == nullptr)
                first_used = keys[i];
        }
        // A spelling renamed alone into a name that -r gives back as
        // another spelling of the old name: nothing could undo it.
        bool one_way = used == 1 && pairs->one_way != nullptr && pairs->one_way[first_used->number] != 0;
        if (one_way && report_shared)
            say_one_way(pairs, first_used, goes_back != nullptr && goes_back != first_used ? goes_back : nullptr);
        *shared += used >= 2 || one_way;
        const NameRecord *s = record_of_name(partner);
        // A single used key makes a merge only if its new name was seen in the files. A one-way
        // spelling alone therefore adds to *shared but not to made.
        made += used >= 2 || (used == 1 && s->number != 0 && s->number <= tables->watched && seen[s->number]);
    }
    std::free(keys);
    std::free(seen);
    return made;
}

// Call it only after gather_merges, which reads through these descriptors. The fields are reset,
// so a second call closes and frees nothing.
void sightings_close()
{
    for (unsigned i = 0; i < fd_count; i++)
        close(fds[i]);
    std::free(fds);
    fds = nullptr;
    fd_count = 0;
}
