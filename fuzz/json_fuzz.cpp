// The --json line writer (tokswap-files/json.h) against a reference reader
// of the lines it makes.  Byte 0 chooses the member: odd, a name (any
// bytes: {"text"} exactly when they are well-formed UTF-8, else
// {"bytes"} in base64); even, a text of the program's own (up to the first
// NUL byte; a byte of no well-formed character read back as U+FFFD).  The
// reader accepts only what JSON allows in a string (no raw byte below 0x20,
// no raw '"' or '\', well-formed UTF-8 between the escapes) and must get
// the bytes back.  Its UTF-8 check works from code points, not from the
// table of lead bytes that the writer uses.
#include "fuzz_targets.h"

#include "json.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The length of the well-formed character at s[i], or 0.
size_t reference_character(const std::string &s, size_t i)
{
    unsigned char b = static_cast<unsigned char>(s[i]);
    size_t length = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (length <= 1 || i + length > s.size())
        return length == 1 ? 1 : 0;
    unsigned long code = b & (0x7F >> length);
    for (size_t k = 1; k < length; k++) {
        unsigned char c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (c & 0x3F);
    }
    const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

bool reference_utf8(const std::string &s)
{
    for (size_t i = 0, n; i < s.size(); i += n) {
        if ((n = reference_character(s, i)) == 0)
            return false;
    }
    return true;
}

[[noreturn]] void wrong()
{
    std::abort();
}

void expect(const std::string &line, size_t *at, const char *text)
{
    size_t n = std::strlen(text);
    if (line.compare(*at, n, text) != 0)
        wrong();
    *at += n;
}

int hex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    wrong();
}

// A JSON string at *at, read back into its bytes.
std::string read_string(const std::string &line, size_t *at)
{
    expect(line, at, "\"");
    std::string raw_run, out;
    for (;;) {
        if (*at >= line.size())
            wrong();
        char c = line[(*at)++];
        unsigned char b = static_cast<unsigned char>(c);
        if (c == '"')
            break;
        if (b < 0x20)
            wrong();
        if (c != '\\') {
            raw_run += c;
            out += c;
            continue;
        }
        if (!reference_utf8(raw_run))
            wrong();
        raw_run.clear();
        char e = line.at((*at)++);
        if (e == '"' || e == '\\' || e == '/') {
            out += e;
        } else if (e == 'u') {
            int code = 0;
            for (int k = 0; k < 4; k++)
                code = code * 16 + hex(line.at((*at)++));
            if (code >= 0x80) // the writer escapes ASCII only
                wrong();
            out += static_cast<char>(code);
        } else {
            const char *from = "bfnrt", *to = "\b\f\n\r\t";
            const char *p = std::strchr(from, e);
            if (p == nullptr || e == '\0')
                wrong();
            out += to[p - from];
        }
    }
    if (!reference_utf8(raw_run))
        wrong();
    return out;
}

std::string read_base64(const std::string &text)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.size() % 4 != 0)
        wrong();
    std::string out;
    for (size_t i = 0; i < text.size(); i += 4) {
        unsigned long group = 0;
        int pad = 0;
        for (size_t k = 0; k < 4; k++) {
            char c = text[i + k];
            const char *p = c == '=' ? nullptr : std::strchr(digits, c);
            if (c == '=' && i + 4 == text.size() && k >= 2)
                pad++;
            else if (p == nullptr || c == '\0' || pad > 0)
                wrong();
            group = group << 6 | (p != nullptr ? static_cast<unsigned long>(p - digits) : 0);
        }
        out += static_cast<char>(group >> 16 & 0xFF);
        if (pad < 2)
            out += static_cast<char>(group >> 8 & 0xFF);
        if (pad < 1)
            out += static_cast<char>(group & 0xFF);
    }
    return out;
}

// The text with each byte of no well-formed character as U+FFFD.
std::string replaced(const std::string &s)
{
    std::string out;
    for (size_t i = 0, n; i < s.size(); i += n ? n : 1) {
        n = reference_character(s, i);
        out += n ? s.substr(i, n) : "\xEF\xBF\xBD";
    }
    return out;
}

} // namespace

void json_fuzz(const uint8_t *data, size_t size)
{
    if (size == 0)
        return;
    bool name = data[0] & 1;
    std::string in(reinterpret_cast<const char *>(data + 1), size - 1);
    JsonLine j = {};
    json_begin(&j, "t");
    if (name)
        json_name(&j, "k", in.data(), in.size());
    else
        json_text(&j, "k", in.c_str());
    json_number(&j, "n", size);
    if (!json_close_line(&j))
        wrong();
    std::string line(j.data, j.size);
    json_free(&j);

    size_t at = 0;
    expect(line, &at, "{\"type\":\"t\",\"k\":");
    if (!name) {
        if (read_string(line, &at) != replaced(in.substr(0, in.find('\0'))))
            wrong();
    } else if (reference_utf8(in)) {
        expect(line, &at, "{\"text\":");
        if (read_string(line, &at) != in)
            wrong();
        expect(line, &at, "}");
    } else {
        expect(line, &at, "{\"bytes\":");
        if (read_base64(read_string(line, &at)) != in)
            wrong();
        expect(line, &at, "}");
    }
    expect(line, &at, (",\"n\":" + std::to_string(size) + "}\n").c_str());
    if (at != line.size())
        wrong();
}
