// The case of ASCII letters, as names split and respell them: case beyond
// ASCII depends on the language, so no name that holds such a byte gets
// spellings at all.
#ifndef TOKSWAP_FILES_ASCII_H
#define TOKSWAP_FILES_ASCII_H

inline bool is_lower(char c)
{
    return c >= 'a' && c <= 'z';
}

inline bool is_upper(char c)
{
    return c >= 'A' && c <= 'Z';
}

inline char to_lower(char c)
{
    return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

inline char to_upper(char c)
{
    return is_lower(c) ? static_cast<char>(c - 'a' + 'A') : c;
}

#endif
