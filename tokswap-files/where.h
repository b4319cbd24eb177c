// The lexical contexts a name may stand in, as bits, so that --in's choice
// is a set of them.
#ifndef TOKSWAP_FILES_WHERE_H
#define TOKSWAP_FILES_WHERE_H

enum Context : unsigned char { CONTEXT_CODE = 1, CONTEXT_COMMENT = 2, CONTEXT_STRING = 4 };
enum { CONTEXT_ALL = CONTEXT_CODE | CONTEXT_COMMENT | CONTEXT_STRING };

#endif
