// Unicode's identifier classes of a code point: XID_Start (a character that
// may begin an identifier) and XID_Continue (one that may go on in it),
// from a table that the build makes out of the Unicode Character Database
// (xid_table_gen.cpp, run on DerivedCoreProperties.txt).
//
// Two bits a code point, in blocks of 256 code points; equal blocks are
// stored once (about 8 KB in all), and an index of one byte a block names
// each block's copy: a lookup is two loads.
#ifndef TOKSWAP_XID_H
#define TOKSWAP_XID_H

#include <cstdint>

// Bit 0: the character continues a word; bit 1: it may begin one too.
enum CharKind { CHAR_OTHER = 0, CHAR_CONTINUE = 1, CHAR_START = 3 };

enum { XID_INDEX_SIZE = 0x110000 / 256 };

extern const unsigned char xid_index[XID_INDEX_SIZE];
extern const unsigned char xid_blocks[];
// The version of the Unicode Character Database the table was made from.
extern const char xid_unicode_version[];

// The class of code point c (at most 0x10FFFF) by XID_Start and
// XID_Continue alone: '_' is XID_Continue only.
inline unsigned xid_kind(uint32_t c)
{
    unsigned byte = xid_blocks[xid_index[c >> 8] * 64u + ((c & 0xFF) >> 2)];
    return (byte >> (2 * (c & 3))) & 3;
}

#endif
