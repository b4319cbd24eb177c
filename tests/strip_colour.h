// Text with the colours of the diff and of the messages taken out: each
// escape sequence runs from ESC to the 'm' that ends it.  Shared by the
// tests and the fuzz targets, which compare coloured output with plain.
#ifndef TOKSWAP_TESTS_STRIP_COLOUR_H
#define TOKSWAP_TESTS_STRIP_COLOUR_H

#include <algorithm>
#include <string>

inline std::string strip_colour(const std::string &text)
{
    std::string plain;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\033')
            i = std::min(text.find('m', i), text.size());
        else
            plain += text[i];
    }
    return plain;
}

#endif
