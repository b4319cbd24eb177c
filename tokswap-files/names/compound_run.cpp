#include "names/compound_run.h"

#include "grow.h"
#include "io.h"
#include "json.h"
#include "limits.h"
#include "messages.h"
#include "names/compounds.h"
#include "names/merges.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What a worker met: an identifier renamed inside a compound that -r
// would not give back (UNDONE), or one left as it is that -r would rename
// (IN_THE_WAY).
enum Kind : uint32_t { UNDONE, IN_THE_WAY };

// One thing met, as a worker writes it: the header, then the identifier
// and what -r makes of it (and for UNDONE what it became), not terminated.
struct Met {
    uint32_t kind;
    uint32_t pair; // the written pair's number
    uint64_t file;
    uint64_t offset;
    uint32_t length[3]; // the identifier, what -r makes of it, what it became
};

const CompoundTable *table;
const NameTables *name_tables;
const KeptNames *kept;
char *renamed;      // compound_room bytes and a terminator
char *back;         // the same, for what -r makes of a name
unsigned char *used; // by written pair: renamed inside a compound; shared with the workers
size_t used_size;
bool checking;

// In each worker: what its files met so far, as written; where the file
// in hand began in it; the hashes of the identifiers kept, so that each
// is kept once.
struct Buffer {
    unsigned char *data;
    size_t size;
    size_t room;
};
Buffer met;
size_t file_start;
size_t current_file;
unsigned long long file_renames;
uint64_t *seen; // open addressing, 0 free; at most half full
size_t seen_count;
size_t seen_slots;
bool failed;

int *fds;
unsigned fd_count;

uint64_t hash_of(uint32_t kind, const char *p, size_t n)
{
    uint64_t h = 0xcbf29ce484222325ULL ^ kind;
    for (size_t i = 0; i < n; i++) {
        h ^= static_cast<unsigned char>(p[i]);
        h *= 0x100000001b3ULL;
    }
    return h == 0 ? 1 : h;
}

// Whether h was not seen before (and is now); false too when memory runs out.
bool first_sight(uint64_t h)
{
    if (2 * (seen_count + 1) > seen_slots) {
        size_t slots = seen_slots == 0 ? 256 : 2 * seen_slots;
        uint64_t *grown = static_cast<uint64_t *>(std::calloc(slots, sizeof *grown));
        if (grown == nullptr) {
            failed = true;
            return false;
        }
        for (size_t i = 0; i < seen_slots; i++) {
            if (seen[i] == 0)
                continue;
            size_t at = seen[i] & (slots - 1);
            while (grown[at] != 0)
                at = (at + 1) & (slots - 1);
            grown[at] = seen[i];
        }
        std::free(seen);
        seen = grown;
        seen_slots = slots;
    }
    size_t at = h & (seen_slots - 1);
    while (seen[at] != 0) {
        if (seen[at] == h)
            return false;
        at = (at + 1) & (seen_slots - 1);
    }
    seen[at] = h;
    seen_count++;
    return true;
}

bool put(const void *data, size_t size)
{
    if (!grow(&met.data, &met.room, met.size, met.size + size, 4096)) {
        failed = true;
        return false;
    }
    std::memcpy(met.data + met.size, data, size);
    met.size += size;
    return true;
}

void note(Kind kind, uint32_t pair, unsigned long long offset, const char *id, size_t id_length,
          const char *made, size_t made_length, const char *became, size_t became_length)
{
    Met m = {kind, pair, current_file, offset,
             {static_cast<uint32_t>(id_length), static_cast<uint32_t>(made_length),
              static_cast<uint32_t>(became_length)}};
    if (put(&m, sizeof m) && put(id, id_length) && put(made, made_length))
        put(became, became_length);
}

// The name's record in to_table, for a zero-terminated name.
const NameRecord *new_name(const char *name)
{
    NameRecord probe = {const_cast<char *>(name), nullptr, 0, 0};
    return static_cast<const NameRecord *>(ht_find(name_tables->to_table, &probe));
}

// What -r makes of the zero-terminated name of length bytes, at back
// (zero-terminated): a new name goes back whole, else inside a compound;
// its length, 0 when -r leaves it.
size_t made_back(const char *name, size_t length, uint32_t *pair)
{
    const NameRecord *r = new_name(name);
    if (r != nullptr) {
        size_t n = std::strlen(r->partner);
        std::memcpy(back, r->partner, n + 1);
        return n;
    }
    size_t n = rename_compound(table, COMPOUND_BACK, name, length, back, pair);
    back[n] = '\0';
    return n;
}

// The tables' rule for a word that is no key.
size_t rename_word(void *, const char *word, size_t length, unsigned long long offset, const char **out)
{
    uint32_t pair;
    CompoundWay way = COMPOUND_FORWARD;
    size_t n = checking ? rename_compound_either(table, word, length, renamed, &pair, &way)
                        : rename_compound(table, COMPOUND_FORWARD, word, length, renamed, &pair);
    if (n == 0)
        return 0;
    char id[OTHER_WORD_LONGEST + 1];
    std::memcpy(id, word, length);
    id[length] = '\0';
    // A kept name is left by the run and by -r alike.
    if (kept->count > 0 && is_kept(kept, id))
        return 0;
    if (way == COMPOUND_BACK) {
        // Left as it is, but -r would rename it.  A new name met whole is
        // the watched names' (merges.h).
        if (new_name(id) == nullptr)
            note(IN_THE_WAY, pair, offset, word, length, renamed, n, "", 0);
        return 0;
    }
    // A pair of two spellings of the same words gives the identifier back.
    if (n == length && std::memcmp(renamed, word, length) == 0)
        return 0;
    renamed[n] = '\0';
    if (used[pair] == 0)
        used[pair] = 1;
    file_renames++;
    if (checking) {
        uint32_t back_pair;
        size_t b = made_back(renamed, n, &back_pair);
        if (b != length || std::memcmp(back, word, length) != 0)
            note(UNDONE, pair, offset, word, length, back, b, renamed, n);
    }
    *out = renamed;
    return n;
}

// What the workers wrote, read back: each thing met, and its texts.
struct Found {
    Met met;
    const char *text[3];
};

// The written pairs that renamed a whole name, by number, in memory the
// caller frees.
unsigned char *whole_uses(const PairsFile *pairs, const NameTables *tables)
{
    unsigned char *whole = static_cast<unsigned char *>(std::calloc(size_t(pairs->written) + 1, 1));
    if (whole == nullptr) {
        say_out_of_memory();
        return nullptr;
    }
    for (uint32_t n = 0; n < pairs->names; n++) {
        uint32_t written = pairs->origin != nullptr ? pairs->origin[n] : n;
        if (tables->used_marks[n] != 0 && written < pairs->written)
            whole[written] = 1;
    }
    return whole;
}

// "pairs:3: " and "src/a.go:12", in memory the caller frees.
char *place(const char *path, unsigned long long line, const char *after)
{
    size_t size = std::strlen(path) + std::strlen(after) + 24;
    char *text = static_cast<char *>(std::malloc(size));
    if (text == nullptr) {
        say_out_of_memory();
        return nullptr;
    }
    if (line > 0)
        std::snprintf(text, size, "%s:%llu%s", path, line, after);
    else
        std::snprintf(text, size, "%s%s", path, after);
    return text;
}

void say_found(const Tree *tree, const PairsFile *pairs, const NameRecord *const *written, const Found &f)
{
    const TreeFile *file = &tree->files[f.met.file];
    char *from = place(pairs->path, pairs->line[f.met.pair], ": ");
    unsigned long long number = line_at(tree, file, f.met.offset);
    char *at = place(file->path, number, "");
    if (from == nullptr || at == nullptr) {
        std::free(from);
        std::free(at);
        return;
    }
    const NameRecord *pair = written[f.met.pair];
    if (f.met.kind == UNDONE) {
        bool left = f.met.length[1] == 0;
        const char *parts[] = {from, "renaming '", f.text[0], "' to '", f.text[2], "' inside a compound (", at,
                               left ? ") cannot be undone: -r leaves it as it is" : ") cannot be undone: -r makes it '",
                               f.text[1], left ? "" : "'"};
        say(parts, sizeof parts / sizeof parts[0]);
    } else {
        const char *parts[] = {from, "renaming '", pair->name, "' to '", pair->partner,
                               "' inside compounds merges with the '", f.text[0], "' already in ", at,
                               " (-r makes it '", f.text[1], "')"};
        say(parts, sizeof parts / sizeof parts[0]);
    }
    std::free(from);
    std::free(at);
    if (!json_events())
        return;
    JsonLine j = {};
    json_begin(&j, "merge");
    if (f.met.kind == UNDONE) {
        json_name(&j, "renamed", f.text[0]);
        json_name(&j, "into", f.text[2]);
        json_text(&j, "kind", "compound not given back");
    } else {
        json_name(&j, "renamed", pair->name);
        json_name(&j, "into", pair->partner);
        json_text(&j, "kind", "compound already in the files");
        json_name(&j, "name", f.text[0]);
    }
    if (f.met.length[1] > 0)
        json_name(&j, "given_back_as", f.text[1]);
    json_name(&j, "path", file->path);
    if (number > 0)
        json_number(&j, "line", number);
    json_end(&j);
    json_free(&j);
}

} // namespace

bool compounds_open(NameTables *tables, const PairsFile *pairs, unsigned jobs, bool check_for)
{
    const NameRecord **by_number = records_by_number(tables, pairs->names);
    if (by_number == nullptr)
        return false;
    CompoundPair *written = static_cast<CompoundPair *>(std::malloc((size_t(pairs->written) + 1) * sizeof *written));
    if (written == nullptr) {
        std::free(by_number);
        say_out_of_memory();
        return false;
    }
    for (uint32_t i = 0; i < pairs->written; i++)
        written[i] = {by_number[i]->name, by_number[i]->partner};
    std::free(by_number);
    CompoundTable *made = compound_table_new(written, pairs->written);
    std::free(written);
    if (made == nullptr) {
        say_out_of_memory();
        return false;
    }
    table = made;
    name_tables = tables;
    kept = &pairs->kept;
    renamed = static_cast<char *>(std::malloc(compound_room(made) + 1));
    back = static_cast<char *>(std::malloc(compound_room(made) + 1));
    used_size = size_t(pairs->written) + 1;
    void *shared = mmap(nullptr, used_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (renamed == nullptr || back == nullptr || shared == MAP_FAILED) {
        say_out_of_memory();
        return false;
    }
    used = static_cast<unsigned char *>(shared);
    tables->other_word = rename_word;
    tables->other_context = nullptr;
    checking = check_for;
    if (!check_for)
        return true;
    fds = static_cast<int *>(std::malloc((jobs + 1) * sizeof *fds));
    if (fds == nullptr) {
        say_out_of_memory();
        return false;
    }
    int error = open_memory_files(fds, jobs, "tokswap-files compounds");
    if (error != 0) {
        report("cannot keep what the workers meet inside compounds", nullptr, error);
        return false;
    }
    fd_count = jobs;
    return true;
}

void compounds_begin_file(size_t index)
{
    current_file = index;
    file_start = met.size;
    file_renames = 0;
}

unsigned long long compounds_end_file(bool counts)
{
    if (!counts) {
        met.size = file_start;
        return 0;
    }
    // Each identifier once in what the worker writes: the first place.
    size_t kept_to = file_start;
    for (size_t at = file_start; at < met.size;) {
        Met m;
        std::memcpy(&m, met.data + at, sizeof m);
        size_t size = sizeof m + m.length[0] + m.length[1] + m.length[2];
        const char *id = reinterpret_cast<const char *>(met.data + at + sizeof m);
        if (first_sight(hash_of(m.kind, id, m.length[0]))) {
            std::memmove(met.data + kept_to, met.data + at, size);
            kept_to += size;
        }
        at += size;
    }
    met.size = kept_to;
    return file_renames;
}

bool compounds_write(unsigned worker)
{
    if (failed) {
        report("a worker", "out of memory", 0);
        return false;
    }
    int error = worker < fd_count ? write_all_to(fds[worker], met.data, met.size) : EBADF;
    if (error != 0) {
        report("cannot keep what a worker met inside compounds", nullptr, error);
        return false;
    }
    return true;
}

bool compound_merges(const Tree *tree, const PairsFile *pairs, const NameTables *tables, bool report_them,
                     size_t *count, size_t *unused_present)
{
    *count = 0;
    *unused_present = 0;
    Buffer read = {nullptr, 0, 0};
    for (unsigned w = 0; w < fd_count; w++) {
        struct stat st;
        if (fstat(fds[w], &st) != 0) {
            report("what the workers met inside compounds", "cannot read it back", errno);
            return false;
        }
        size_t n = static_cast<size_t>(st.st_size);
        if (!grow(&read.data, &read.room, read.size, read.size + n + 1, 4096)) {
            say_out_of_memory();
            std::free(read.data);
            return false;
        }
        if (n > 0 && pread(fds[w], read.data + read.size, n, 0) != static_cast<ssize_t>(n)) {
            report("what the workers met inside compounds", "cannot read it back", errno != 0 ? errno : EIO);
            std::free(read.data);
            return false;
        }
        read.size += n;
    }
    unsigned char *whole = whole_uses(pairs, tables);
    if (whole == nullptr) {
        std::free(read.data);
        return false;
    }
    Found *found = nullptr;
    size_t found_count = 0, found_room = 0;
    for (size_t at = 0; at < read.size;) {
        Found f;
        std::memcpy(&f.met, read.data + at, sizeof f.met);
        const char *text = reinterpret_cast<const char *>(read.data + at + sizeof f.met);
        at += sizeof f.met + f.met.length[0] + f.met.length[1] + f.met.length[2];
        // An identifier in the way of a pair that renamed nothing: -r
        // would rename it, but the run changes nothing that it undoes.
        if (f.met.kind == IN_THE_WAY && used[f.met.pair] == 0 && whole[f.met.pair] != 1) {
            // Each such pair counted once.
            *unused_present += whole[f.met.pair] == 0;
            whole[f.met.pair] = 2;
            continue;
        }
        f.text[0] = text;
        f.text[1] = text + f.met.length[0];
        f.text[2] = f.text[1] + f.met.length[1];
        if (!grow(&found, &found_room, found_count, found_count + 1, 64)) {
            say_out_of_memory();
            std::free(whole);
            std::free(found);
            std::free(read.data);
            return false;
        }
        found[found_count++] = f;
    }
    std::free(whole);
    // Each identifier once, at its first place in the walk's order.
    auto by_place = [](const Found &a, const Found &b) {
        if (a.met.file != b.met.file)
            return a.met.file < b.met.file;
        return a.met.offset < b.met.offset;
    };
    auto compare_text = [](const Found &a, const Found &b) {
        if (a.met.kind != b.met.kind)
            return a.met.kind < b.met.kind ? -1 : 1;
        size_t n = std::min(a.met.length[0], b.met.length[0]);
        int c = std::memcmp(a.text[0], b.text[0], n);
        if (c != 0 || a.met.length[0] == b.met.length[0])
            return c;
        return a.met.length[0] < b.met.length[0] ? -1 : 1;
    };
    std::sort(found, found + found_count, [&](const Found &a, const Found &b) {
        int c = compare_text(a, b);
        return c != 0 ? c < 0 : by_place(a, b);
    });
    size_t firsts = 0;
    for (size_t i = 0; i < found_count; i++) {
        if (firsts == 0 || compare_text(found[firsts - 1], found[i]) != 0)
            found[firsts++] = found[i];
    }
    found_count = firsts;
    std::sort(found, found + found_count, by_place);
    *count = found_count;
    const NameRecord **written = records_by_number(const_cast<NameTables *>(tables), pairs->names);
    if (written == nullptr) {
        std::free(found);
        std::free(read.data);
        return false;
    }
    for (size_t i = 0; i < found_count; i++) {
        if (!report_them)
            continue;
        // The texts are terminated for the message, in a copy of their own.
        const Found &f = found[i];
        size_t size = f.met.length[0] + f.met.length[1] + f.met.length[2] + 3;
        char *copy = static_cast<char *>(std::malloc(size));
        if (copy == nullptr) {
            say_out_of_memory();
            break;
        }
        Found terminated = f;
        char *p = copy;
        for (int t = 0; t < 3; t++) {
            std::memcpy(p, f.text[t], f.met.length[t]);
            terminated.text[t] = p;
            p += f.met.length[t];
            *p++ = '\0';
        }
        say_found(tree, pairs, written, terminated);
        std::free(copy);
    }
    std::free(written);
    std::free(found);
    std::free(read.data);
    return true;
}

size_t compound_renamed(void *, const char *word, size_t length, unsigned long long, const char **out)
{
    uint32_t pair;
    size_t n = table == nullptr || length > OTHER_WORD_LONGEST
                   ? 0
                   : rename_compound(table, COMPOUND_FORWARD, word, length, renamed, &pair);
    if (n == 0 || (n == length && std::memcmp(renamed, word, length) == 0))
        return 0;
    char id[OTHER_WORD_LONGEST + 1];
    std::memcpy(id, word, length);
    id[length] = '\0';
    if (kept->count > 0 && is_kept(kept, id))
        return 0;
    renamed[n] = '\0';
    *out = renamed;
    return n;
}

bool renamed_inside_compound(const char *word, size_t length)
{
    if (table == nullptr || length > OTHER_WORD_LONGEST)
        return false;
    uint32_t pair;
    if (rename_compound(table, COMPOUND_FORWARD, word, length, back, &pair) == 0)
        return false;
    if (kept->count == 0)
        return true;
    char id[OTHER_WORD_LONGEST + 1];
    std::memcpy(id, word, length);
    id[length] = '\0';
    return !is_kept(kept, id);
}

bool compound_pair_used(uint32_t written)
{
    return used != nullptr && written < used_size && used[written] != 0;
}

void compounds_checked()
{
    checking = false;
}

void compounds_close()
{
    for (unsigned i = 0; i < fd_count; i++)
        close(fds[i]);
    std::free(fds);
    fds = nullptr;
    fd_count = 0;
}
