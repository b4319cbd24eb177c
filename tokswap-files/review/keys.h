// The keys typed at the review's question, read from the bytes a terminal
// sends.  A key that is not a single byte comes as several: the arrows,
// Home, End and the function keys as escape sequences (ESC [ ... final
// byte, ESC O ..., the Linux console's ESC [ [ X, and the 8-bit forms of
// CSI and SS3 that a terminal may be set to send), a key typed with Alt as
// ESC before it, a paste as ESC [ 200 ~ ... ESC [ 201 ~ when the terminal
// brackets pastes, a character outside ASCII as its UTF-8 bytes.  Each is
// read whole, so that no byte of one is ever taken for a key of its own:
// the Up arrow's ESC [ A must not answer as A.
//
// ESC is also a key of its own.  It is told from the start of a sequence
// by what follows it: when nothing does within key_wait_ms, key_expire
// makes it the Escape key.  Any other sequence left unfinished for that
// long is dropped, as are the bytes of one that breaks off.
#ifndef TOKSWAP_FILES_KEYS_H
#define TOKSWAP_FILES_KEYS_H

enum KeyKind {
    KEY_NONE,     // more bytes are needed
    KEY_BYTE,     // a key of one byte (ASCII, or a control such as ^D)
    KEY_OTHER,    // one character outside ASCII, or a byte that is none
    KEY_SEQUENCE, // an escape sequence or a paste: no answer
    KEY_ESCAPE,   // ESC alone
};

struct KeyReader {
    unsigned char state;
    unsigned char utf8_left;   // bytes of a character still to come
    bool alt;                  // the character came after ESC
    unsigned char params[4];   // a CSI's first parameter bytes, to find a paste
    unsigned char param_count; // of them, up to one more than kept
    unsigned char end_matched; // bytes of the end of a paste met
};

void key_reader_init(KeyReader *k);

// Takes one byte; what it completes, if anything (*byte then the key's
// byte, for KEY_BYTE).
KeyKind key_feed(KeyReader *k, unsigned char byte, unsigned char *key);

// Whether bytes are held for a key not yet complete.
bool key_pending(const KeyReader *k);

// How long to wait for the rest of a pending key before key_expire.
int key_wait_ms(const KeyReader *k);

// Nothing more came within key_wait_ms: KEY_ESCAPE for ESC alone, else
// KEY_SEQUENCE for what was held (dropped), KEY_NONE when nothing was.
KeyKind key_expire(KeyReader *k);

#endif
