// --compounds in a run: the tables' rule for the words that are no key
// (names/compounds.h), and the merge check of what it renames.
//
// A rename inside a compound must be one that tokswap-files -r with the
// same options undoes.  So each worker asks, of every identifier, what the
// reverse run would make of it: a compound renamed here must come back as
// it was (not when it becomes an identifier that is already there, or one
// that -r reads another way), and an identifier left as it is must be left
// by -r too (not getAccountId, already in the files, when user_id becomes
// account_id inside compounds).  The latter counts only when the run
// renames by that pair at all, so that a second run of the same rename
// has nothing to say.  What a worker meets it writes, once its files are
// done, into a descriptor of its own, made before the fork.
#ifndef TOKSWAP_FILES_COMPOUND_RUN_H
#define TOKSWAP_FILES_COMPOUND_RUN_H

#include "names/pairs.h"
#include "select/walk.h"
#include "names.h"

#include <cstddef>

// In the parent, once the pairs are loaded: the table of the written
// pairs, told to the tables; and when check_for (the merge check is on)
// a descriptor for each of jobs workers.  False, after a message, when
// they cannot be made.
bool compounds_open(NameTables *tables, const PairsFile *pairs, unsigned jobs, bool check_for);

// In a worker: the file of the tree that is renamed next; then, once it
// is done, whether what it showed counts (not for a file left out), and
// how many identifiers were renamed inside compounds in it.
void compounds_begin_file(size_t index);
unsigned long long compounds_end_file(bool counts);

// In a worker, once its files are done: what it met, into its descriptor.
// False, after a message, when memory ran out or the descriptor could not
// be written.
bool compounds_write(unsigned worker);

// In the parent, once every worker has written: the merges inside
// compounds, each said (in the order of the walk) when report_them; how
// many there are, and how many pairs renamed nothing yet have identifiers
// that -r would rename (which are no merge).  False, after a message,
// when what the workers wrote cannot be read.
bool compound_merges(const Tree *tree, const PairsFile *pairs, const NameTables *tables, bool report_them,
                     size_t *count, size_t *unused_present);

// Whether a run renames the identifier of length bytes inside a compound
// (false when --compounds was not given).
bool renamed_inside_compound(const char *word, size_t length);

// What the run makes of the identifier of length bytes inside a compound,
// at *out (valid until the next call): its length, or 0 when it stays.
// Nothing is noted or marked: for names that are no file's text, the
// paths' (edit/path_renames.h).  A tables' other_word.
size_t compound_renamed(void *context, const char *word, size_t length, unsigned long long offset,
                        const char **out);

// Whether the written pair of that number renamed inside a compound.
bool compound_pair_used(uint32_t written);

// Once the merges are looked at, before a second run: nothing more is
// noted.
void compounds_checked();

void compounds_close();

#endif
