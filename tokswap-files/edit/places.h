// --check's list: "path:line:column: name" for every old name a run would
// rename, the column counting bytes from 1, so that CI names each place.
// It is made from the old text line by line, as the diff is, and kept in
// the worker's part of the diff's memory file.
#ifndef TOKSWAP_FILES_PLACES_H
#define TOKSWAP_FILES_PLACES_H

#include "names.h"
#include "stream.h"
#include "translate.h"

#include <cstddef>

// Writes to out a line for each word of the old line (number line, from 1)
// that is a key of the tables or is renamed inside a compound, in their
// order; under json a --json line
// {"type":"place","path":..,"line":..,"column":..,"name":..} instead.  The
// line may end with its line feed.  A gate that is not null is asked about
// each such word (its offset in the file: line_at, where the line starts,
// and its column), and a word it refuses is not listed.  False when memory
// runs out.
bool write_places(OutStream *out, const char *path, unsigned long long line, const unsigned char *text,
                  size_t size, const NameTables *tables, bool json, const WordGate *gate,
                  unsigned long long line_at);

#endif
