// A file's text on a terminal with its control bytes shown, not obeyed:
// a file that holds ESC [ 2 K or a carriage return could otherwise rub out
// what is on its line and show something else in its place.  Each C0
// control byte but tab and line feed is written as cat -v writes it (^[
// for ESC, ^M for a carriage return, ^@ for NUL), DEL as ^?, and a C1
// control written in UTF-8 (U+0080 to U+009F, which some terminals obey
// as C1) as M- and the form of its C0 partner.  A carriage return before
// a line feed is kept: it moves nothing that the line feed does not, and a
// file of CRLF lines reads as it is.  (A caller that writes a line without
// its line feed writes that carriage return itself.)
#ifndef TOKSWAP_FILES_VISIBLE_H
#define TOKSWAP_FILES_VISIBLE_H

#include "stream.h"

#include <cstddef>

void put_visible(OutStream *out, const unsigned char *text, size_t size);

#endif
