/*
 * Copies text to the stream in runs: unchanged bytes gather until a control byte, which flushes
 * them and is then written in its visible form.
 */
#include "visible.h"

namespace {

bool shown_as_is(unsigned char c)
{
    return (c >= 0x20 && c != 0x7F) || c == '\t' || c == '\n';
}

} // namespace

void put_visible(OutStream *out, const unsigned char *text, size_t size)
{
    size_t plain = 0; // the start of the bytes written as they are
    for (size_t i = 0; i < size; i++) {
        unsigned char c = text[i];
        bool c1 = c == 0xC2 && i + 1 < size && text[i + 1] >= 0x80 && text[i + 1] <= 0x9F;
        if (!c1 && (shown_as_is(c) || (c == '\r' && i + 1 < size && text[i + 1] == '\n')))
            continue;
        out_write(out, text + plain, i - plain);
        char form[4] = {'M', '-', '^', '\0'};
        // For a C1 pair, ++i also consumes the second byte: C2 9B gives 1B, and 1B + 40 is '[', so
        // M-^[ is written.
        unsigned char control = c1 ? static_cast<unsigned char>(text[++i] - 0x80) : c;
        form[3] = static_cast<char>(control == 0x7F ? '?' : control + 0x40);
        out_write(out, c1 ? form : form + 2, c1 ? 4 : 2);
        plain = i + 1;
    }
    out_write(out, text + plain, size - plain);
}
