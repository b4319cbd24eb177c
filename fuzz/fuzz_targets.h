// The fuzz targets as plain functions.  Each runs one input and aborts on
// any fault it finds; libfuzzer_entry.cpp hands them to libFuzzer, and
// replay.cpp runs them over the committed corpus in the ordinary test build.
#ifndef TOKSWAP_FUZZ_TARGETS_H
#define TOKSWAP_FUZZ_TARGETS_H

#include <cstddef>
#include <cstdint>

void filter_fuzz(const uint8_t *data, size_t size);
void hashtable_fuzz(const uint8_t *data, size_t size);
void glob_fuzz(const uint8_t *data, size_t size);
void words_fuzz(const uint8_t *data, size_t size);
void spellings_fuzz(const uint8_t *data, size_t size);
void hunks_fuzz(const uint8_t *data, size_t size);
void keys_fuzz(const uint8_t *data, size_t size);
void pair_line_fuzz(const uint8_t *data, size_t size);
void listed_paths_fuzz(const uint8_t *data, size_t size);
void json_fuzz(const uint8_t *data, size_t size);
void contexts_fuzz(const uint8_t *data, size_t size);

#endif
