/*
 * Looks for merges that the pairs would cause and records the outcome in a MergeCheck: how many
 * were found and made, and whether the run is refused or the check failed. vet_merges runs the
 * whole check and turns it into a yes or no, while the two say functions only read the stored
 * counts, so they belong after it.
 */
#include "names/merge_check.h"

#include "messages.h"
#include "names/compound_run.h"
#include "names/merges.h"

#include <cstdio>
#include <cstdlib>

// The caller must pass a check whose made and failed start out cleared: made is only added to when
// neither --allow-merge nor -c is given, and failed is only ever set or carried over here.
void look_at_merges(MergeCheck *check)
{
    const Options *options = check->options;
    FoundMerge *merges;
    size_t count;
    // Set before anything can fail, so it tells that the check was begun, not that it succeeded.
    check->looked = true;
    if (!gather_merges(check->tables, &merges, &count)) {
        check->failed = true;
        return;
    }
    size_t kept, unused_pairs;
    if (!keep_merges_of_used_pairs(check->tables, check->pairs, merges, count, &kept, &unused_pairs)) {
        check->failed = true;
        std::free(merges);
        return;
    }
    check->unused_present = unused_pairs;
    count = kept;
    if (!options->allow_merge)
        report_merges(check->tree, check->pairs, merges, count);
    // Two names to be replaced that share a partner come only from -c's
    // spellings (the pairs file has been refused for others) or past
    // --allow-merge.
    size_t shared = 0;
    if (options->allow_merge || options->case_variants)
        check->made = merges_made(check->tables, check->pairs, merges, count, !options->allow_merge, &shared);
    // Both stay zero without --compounds, so the sums below hold either way.
    size_t inside = 0, unused_inside = 0;
    if (options->compounds
        && !compound_merges(check->tree, check->pairs, check->tables, !options->allow_merge, &inside,
                            &unused_inside)) {
        check->failed = true;
        std::free(merges);
        return;
    }
    check->made += inside;
    check->unused_present += unused_inside;
    // With 2 merges kept, 1 shared partner and 3 inside compounds, found is 6; one is enough to
    // refuse the run unless --allow-merge is given.
    check->found = count + shared + inside;
    check->refused = check->found > 0 && !options->allow_merge;
    // Memory that ran out (in merges_made) fails the check; main then
    // ends the run.
    check->failed = check->failed || memory_ran_out();
    std::free(merges);
}

bool vet_merges(void *check)
{
    MergeCheck *c = static_cast<MergeCheck *>(check);
    look_at_merges(c);
    // False covers both a refusal and a failure; the fields of check tell them apart.
    return !c->refused && !c->failed;
}

void say_unused_present(const MergeCheck *check)
{
    if (check->unused_present == 0)
        return;
    char count[160];
    bool one = check->unused_present == 1;
    std::snprintf(count, sizeof count, "%zu %s renamed nothing, yet %s new %s in the files: ", check->unused_present,
                  one ? "pair" : "pairs", one ? "its" : "their", one ? "name occurs" : "names occur");
    // The direction named is the opposite of this run's: a run with -r is pointed to one without
    // it.
    const char *parts[] = {count, check->options->reverse ? "a run without -r" : "-r",
                           " would rename those too (--unused lists the pairs)"};
    say(parts, 3);
}

void say_refused(const MergeCheck *check)
{
    char count[64];
    std::snprintf(count, sizeof count, "%zu %s found", check->found, check->found == 1 ? "merge" : "merges");
    const char *parts[] = {count, " (--allow-merge renames anyway)"};
    say(parts, 2);
}
