/*
 * Turns one line of old text into a list of the words a run would rename, as plain or JSON lines.
 * Words are found in batches, and each is looked up whole with find_key; only a word that is no
 * key is tried as a compound. Kept keys and words the gate refuses then drop out, and the rest go
 * to the stream. Nothing is shared between calls, but a false return can leave earlier places
 * already written.
 */
#include "edit/places.h"

#include "json.h"
#include "names/compound_run.h"
#include "names/kept.h"
#include "scanner.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void put(OutStream *out, const char *text)
{
    out_write(out, text, std::strlen(text));
}

// The word's record when it is a key (in *key, else null): looked up as a
// zero-terminated copy, in a buffer of the stack when it is short.  False
// when memory runs out.
bool find_key(const NameTables *tables, const unsigned char *word, size_t length, const NameRecord **key_found)
{
    *key_found = nullptr;
    // A word longer than this is answered as no key, without a copy or a lookup; true, because
    // nothing failed.
    if (length > tables->from_longest)
        return true;
    char stack[STACK_WORD];
    // Strictly less, so the terminating zero still fits: a word of exactly STACK_WORD bytes goes
    // to the heap.
    char *copy = length < sizeof stack ? stack : static_cast<char *>(std::malloc(length + 1));
    if (copy == nullptr)
        return false;
    std::memcpy(copy, word, length);
    copy[length] = '\0';
    NameRecord key = {};
    key.name = copy;
    *key_found = static_cast<const NameRecord *>(ht_find(tables->from_table, &key));
    if (copy != stack)
        std::free(copy);
    return true;
}

bool write_json_place(OutStream *out, const char *path, unsigned long long line, size_t column,
                      const unsigned char *word, size_t length)
{
    JsonLine j = {};
    json_begin(&j, "place");
    json_name(&j, "path", path);
    json_number(&j, "line", line);
    json_number(&j, "column", column);
    json_name(&j, "name", reinterpret_cast<const char *>(word), length);
    bool ok = json_close_line(&j);
    // Written only once the line is closed whole, so a failure leaves no partial JSON in the
    // stream.
    if (ok)
        out_write(out, j.data, j.size);
    json_free(&j);
    return ok;
}

} // namespace

bool write_places(OutStream *out, const char *path, unsigned long long line, const unsigned char *text,
                  size_t size, const NameTables *tables, bool json, const WordGate *gate,
                  unsigned long long line_at)
{
    const unsigned char *end = text + size;
    for (const unsigned char *p = text; p < end;) {
        WordSpan words[16];
        size_t n = find_words(p, end, tables->word_rule, words, 16);
        for (size_t i = 0; i < n; i++) {
            size_t length = static_cast<size_t>(words[i].end - words[i].start);
            const NameRecord *key;
            if (!find_key(tables, words[i].start, length, &key))
                return false;
            // A key kept after its qualifier is not renamed there; the
            // qualifier and separator lie on the line before it.
            bool kept = key != nullptr && tables->kept_in_places != nullptr && tables->kept_in_places[key->number]
                        && kept_after(static_cast<const KeptNames *>(tables->kept_context), key->name, text,
                                      static_cast<size_t>(words[i].start - text), true, tables->word_rule);
            bool inside = key == nullptr
                          && renamed_inside_compound(reinterpret_cast<const char *>(words[i].start), length);
            if ((key == nullptr && !inside) || kept)
                continue;
            // A word at offset 4 has column 5; with line_at 100 the gate is asked about offset
            // 104, hence the minus 1 below.
            size_t column = static_cast<size_t>(words[i].start - text) + 1;
            if (gate != nullptr && !gate->takes(gate->context, line_at + column - 1))
                continue;
            if (json) {
                if (!write_json_place(out, path, line, column, words[i].start, length))
                    return false;
                continue;
            }
            // Two numbers of 20 digits, four punctuation bytes and the zero take 45 bytes, so this
            // cannot truncate.
            char at[64];
            std::snprintf(at, sizeof at, ":%llu:%zu: ", line, column);
            put(out, path);
            put(out, at);
            out_write(out, words[i].start, length);
            put(out, "\n");
        }
        // A batch that is not full means the line is exhausted; a full one may have more words
        // after its last.
        if (n < 16)
            break;
        p = words[n - 1].end;
    }
    return true;
}
