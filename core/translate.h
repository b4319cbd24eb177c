// The translation loop: a stream copied with every key of the tables
// written as its partner.
#ifndef TOKSWAP_TRANSLATE_H
#define TOKSWAP_TRANSLATE_H

#include "names.h"
#include "stream.h"

// Copies in to out, writing every key of from_table as its partner, and
// returns the number of words replaced.  Each replaced name is marked in
// used_marks when the tables have them; while the tables watch new names,
// each word that is one is told to on_watched.  A word that is no key is
// renamed by the tables' other_word when they have one, and counted.  A word longer than every
// key and watched name is copied through as it streams, so memory does not
// grow with the input.
// Stops early once out has failed, since nothing more can be written.
// It writes the tables' key cache, so one thread at a time may translate
// with the same tables.
unsigned long long translate(InStream *in, OutStream *out, const NameTables *tables);

// Which words translation may judge: takes is asked, in increasing order of
// offset, about each word that may be a key or a watched name (its first
// byte's offset in the stream), and a word it refuses is copied as it is,
// neither renamed, nor marked used, nor told to on_watched.
struct WordGate {
    bool (*takes)(void *context, unsigned long long offset);
    void *context;
};

// translate with a gate; a null gate takes every word.
unsigned long long translate_gated(InStream *in, OutStream *out, const NameTables *tables,
                                   const WordGate *gate);

#endif
