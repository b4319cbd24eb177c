#include "names/leftovers.h"

#include "names/compounds.h"
#include "names/kept.h"
#include "messages.h"

#include <cstdlib>
#include <cstring>

namespace {

const Options *run_options;
const NameTables *name_tables;
const KeptNames *kept_old;  // old names that a kept name took out of the pairs
CompoundTable *compounds;   // without --compounds: the written pairs
bool looks_inside;          // into identifiers, for compounds and spellings
char *compound_out;         // rename_compound's room, whose result is not used
LeftCounts *counting;
// Where the last word kept after its qualifier began: translation then
// gives it to the rule for words that are no key too, where it must not
// count again.
unsigned long long kept_at = ~0ULL;

// The tables' kept_here as the run set it, which the counting one asks.
bool (*first_kept_here)(void *context, const NameRecord *record, unsigned long long offset);

size_t count_other_word(void *, const char *word, size_t length, unsigned long long offset, const char **)
{
    if (offset == kept_at)
        return 0;
    LeftCause cause = leftover_cause(word, length);
    if (cause != LEFT_NONE && counting != nullptr)
        counting->n[cause]++;
    return 0;
}

bool count_kept_here(void *context, const NameRecord *record, unsigned long long offset)
{
    bool kept = first_kept_here(context, record, offset);
    if (kept && counting != nullptr) {
        counting->n[LEFT_KEPT]++;
        kept_at = offset;
    }
    return kept;
}

bool make_compound_table(const NameRecord *const *written, uint32_t count)
{
    CompoundPair *pairs = static_cast<CompoundPair *>(std::malloc((size_t(count) + 1) * sizeof *pairs));
    if (pairs == nullptr)
        return false;
    for (uint32_t i = 0; i < count; i++)
        pairs[i] = {written[i]->name, written[i]->partner};
    compounds = compound_table_new(pairs, count);
    std::free(pairs);
    if (compounds == nullptr)
        return false;
    compound_out = static_cast<char *>(std::malloc(compound_room(compounds) + 1));
    return compound_out != nullptr;
}

} // namespace

bool leftovers_open(NameTables *tables, const PairsFile *pairs, const Options *options)
{
    run_options = options;
    name_tables = tables;
    kept_old = &pairs->kept_old;
    if (!options->compounds && options->leftovers) {
        const NameRecord **by_number = records_by_number(tables, pairs->names);
        if (by_number == nullptr)
            return false;
        bool ok = make_compound_table(by_number, pairs->written);
        std::free(by_number);
        if (!ok) {
            say_out_of_memory();
            return false;
        }
    }
    // Under --compounds the words that are no key are the compounds' own;
    // what they leave is kept, not in another spelling.  Looking into every
    // identifier costs as much as renaming inside compounds: only under
    // --leftovers.  Else the names kept cost a look-up of the words that
    // are no key, only when there are some.
    // Under --leftovers each file is looked through again, for every cause
    // (leftover_scan.h): nothing is counted as it is renamed.
    looks_inside = options->leftovers;
    if (looks_inside)
        return true;
    if (tables->other_word == nullptr && kept_old->count > 0) {
        tables->other_word = count_other_word;
        tables->other_context = nullptr;
    }
    if (tables->kept_here != nullptr) {
        first_kept_here = tables->kept_here;
        tables->kept_here = count_kept_here;
    }
    return true;
}

void leftovers_count_into(LeftCounts *counts)
{
    counting = counts;
    kept_at = ~0ULL;
}

LeftCause leftover_cause(const char *word, size_t length)
{
    if (length > COMPOUND_LONGEST)
        return LEFT_NONE;
    // A word of lowercase letters and digits alone holds no other spelling
    // and no run of words of a name: it is one word, and no key.
    bool plain = true;
    for (size_t i = 0; i < length && plain; i++)
        plain = (word[i] >= 'a' && word[i] <= 'z') || (word[i] >= '0' && word[i] <= '9');
    if (kept_old->count > 0) {
        char name[COMPOUND_LONGEST + 1];
        std::memcpy(name, word, length);
        name[length] = '\0';
        if (is_kept(kept_old, name))
            return LEFT_KEPT;
    }
    if (plain || compounds == nullptr || !looks_inside)
        return LEFT_NONE;
    // Under -c a whole spelling that is no key was left out of the pairs
    // (kept, or the written pair wins): no spelling is left for -c.
    switch (find_compound(compounds, word, length, compound_out)) {
    case COMPOUND_FOUND_WHOLE: return run_options->case_variants ? LEFT_NONE : LEFT_SPELLING;
    case COMPOUND_FOUND_INSIDE: return LEFT_COMPOUND;
    default: return LEFT_NONE;
    }
}

LeftCause kept_key_cause(const NameTables *tables, const NameRecord *key, const unsigned char *before,
                         size_t length, bool at_start)
{
    bool kept = tables->kept_in_places != nullptr && tables->kept_in_places[key->number]
                && kept_after(static_cast<const KeptNames *>(tables->kept_context), key->name, before, length,
                              at_start, tables->word_rule);
    return kept ? LEFT_KEPT : LEFT_NONE;
}

const char *left_cause_summary(LeftCause cause, bool one)
{
    switch (cause) {
    case LEFT_COMPOUND: return "inside compounds (--compounds)";
    case LEFT_SPELLING: return "in other spellings (-c)";
    case LEFT_KEPT: return "kept by --keep";
    case LEFT_DIGIT: return "after a digit (--rename-in-numbers)";
    case LEFT_CONTEXT: return "in contexts left by --in";
    case LEFT_BINARY: return one ? "in a binary file" : "in binary files";
    case LEFT_IGNORED: return one ? "in an ignored file" : "in ignored files";
    case LEFT_UNMATCHED: return one ? "in a file left out by -g or -t" : "in files left out by -g or -t";
    case LEFT_SYMLINK: return one ? "behind a symbolic link" : "behind symbolic links";
    case LEFT_SUBMODULE: return "in submodules";
    default: return "";
    }
}

const char *left_cause_word(LeftCause cause)
{
    switch (cause) {
    case LEFT_COMPOUND: return "inside a compound";
    case LEFT_SPELLING: return "another spelling";
    case LEFT_KEPT: return "kept";
    case LEFT_DIGIT: return "after a digit";
    case LEFT_CONTEXT: return "left by --in";
    case LEFT_BINARY: return "binary file";
    case LEFT_IGNORED: return "ignored file";
    case LEFT_UNMATCHED: return "not matched by -g or -t";
    case LEFT_SYMLINK: return "symbolic link";
    case LEFT_SUBMODULE: return "submodule";
    default: return "";
    }
}
