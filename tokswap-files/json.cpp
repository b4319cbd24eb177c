/*
 * Appends pieces of JSON to one growing buffer, with each piece passing through add, which does
 * nothing once an allocation has failed. Callers can therefore chain calls without checking them
 * and test only the result of json_close_line. json_begin has to come first, as it rewinds the
 * buffer and clears the failure. Commas are worked out from the last byte written, so no nesting
 * state is kept, and pairing json_open with json_close is up to the caller.
 */
#include "json.h"

#include "grow.h"
#include "utf8.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void add(JsonLine *j, const char *data, size_t size)
{
    if (j->failed)
        return;
    // One byte more than the text is asked for. On failure size stays as it was, and the flag
    // makes later calls return early.
    if (!grow(&j->data, &j->room, j->size, j->size + size + 1, 256)) {
        j->failed = true;
        return;
    }
    std::memcpy(j->data + j->size, data, size);
    j->size += size;
}

void add(JsonLine *j, const char *text)
{
    add(j, text, std::strlen(text));
}

// The length of the well-formed character at p (1 for ASCII), or 0.
size_t character_at(const unsigned char *p, const unsigned char *end)
{
    if (*p < 0x80)
        return 1;
    uint32_t c;
    return utf8_decode(p, end, &c);
}

// A JSON string of the bytes; those that begin no well-formed character
// become U+FFFD (json_name never gives any).
void add_string(JsonLine *j, const char *data, size_t size)
{
    add(j, "\"");
    const unsigned char *p = reinterpret_cast<const unsigned char *>(data);
    const unsigned char *end = p + size;
    while (p < end) {
        size_t n = character_at(p, end);
        if (n == 0) {
            add(j, "\xEF\xBF\xBD");
            // Only one byte is skipped, so decoding resumes at the very next one: a, 0xFF, b gives
            // a, U+FFFD, b.
            p++;
            continue;
        }
        unsigned char b = *p;
        if (b == '"' || b == '\\') {
            char escaped[] = {'\\', static_cast<char>(b)};
            add(j, escaped, 2);
        } else if (b < 0x20 || b == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", b);
            add(j, escaped);
        } else {
            add(j, reinterpret_cast<const char *>(p), n);
        }
        p += n;
    }
    add(j, "\"");
}

void add_base64(JsonLine *j, const unsigned char *p, size_t size)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    add(j, "\"");
    // Three bytes make 24 bits, cut into four digits of 6 bits; '=' stands for bytes past the end.
    // The single byte 0x4D gives 19 and 16, so "TQ==".
    for (size_t i = 0; i < size; i += 3) {
        unsigned long group = static_cast<unsigned long>(p[i]) << 16;
        if (i + 1 < size)
            group |= static_cast<unsigned long>(p[i + 1]) << 8;
        if (i + 2 < size)
            group |= p[i + 2];
        char out[4] = {digits[group >> 18 & 63], digits[group >> 12 & 63],
                       i + 1 < size ? digits[group >> 6 & 63] : '=', i + 2 < size ? digits[group & 63] : '='};
        add(j, out, 4);
    }
    add(j, "\"");
}

// A comma before every key but the first of an object.
void add_key(JsonLine *j, const char *key)
{
    // A '{' comes last only just after json_open, since strings end with a quote. After json_begin
    // the type's value precedes, so the next key gets a comma.
    bool first = !j->failed && j->size > 0 && j->data[j->size - 1] == '{';
    add(j, first ? "\"" : ",\"");
    add(j, key);
    add(j, "\":");
}

} // namespace

bool json_is_utf8(const char *data, size_t size)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(data);
    const unsigned char *end = p + size;
    while (p < end) {
        size_t n = character_at(p, end);
        if (n == 0)
            return false;
        p += n;
    }
    return true;
}

void json_begin(JsonLine *j, const char *type)
{
    // The allocation is kept, so one JsonLine can serve many lines.
    j->size = 0;
    j->failed = false;
    add(j, "{\"type\":");
    add_string(j, type, std::strlen(type));
}

void json_number(JsonLine *j, const char *key, unsigned long long n)
{
    char number[32];
    std::snprintf(number, sizeof number, "%llu", n);
    add_key(j, key);
    add(j, number);
}

void json_bool(JsonLine *j, const char *key, bool b)
{
    add_key(j, key);
    add(j, b ? "true" : "false");
}

void json_text(JsonLine *j, const char *key, const char *text)
{
    add_key(j, key);
    add_string(j, text, std::strlen(text));
}

void json_name(JsonLine *j, const char *key, const char *data, size_t size)
{
    add_key(j, key);
    // The whole name is checked before anything is written, as one bad byte changes the form of
    // all of it.
    if (json_is_utf8(data, size)) {
        add(j, "{\"text\":");
        add_string(j, data, size);
    } else {
        add(j, "{\"bytes\":");
        add_base64(j, reinterpret_cast<const unsigned char *>(data), size);
    }
    add(j, "}");
}

void json_name(JsonLine *j, const char *key, const char *text)
{
    json_name(j, key, text, std::strlen(text));
}

void json_open(JsonLine *j, const char *key)
{
    add_key(j, key);
    add(j, "{");
}

void json_close(JsonLine *j)
{
    add(j, "}");
}

bool json_close_line(JsonLine *j)
{
    add(j, "}\n");
    // Tested after the last add, so that a failure there counts too.
    return !j->failed;
}

void json_free(JsonLine *j)
{
    std::free(j->data);
    *j = JsonLine();
}
