// The lexer of --in (tokswap-files/contexts/), for five families, against
// plain references that see the whole text at once and read it by looking
// ahead.  The input's first byte picks the family, the rest is mapped onto
// the bytes that matter to it; the lexer is fed in pieces whose sizes the
// input gives too, and asked about each word once the byte after it has
// come, as translation asks.  Every word must lie in the context the
// reference gives it.
#include "fuzz_targets.h"

#include "contexts/lexer.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool word_byte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool starts(const std::string &s, size_t i, const char *text)
{
    return s.compare(i, std::char_traits<char>::length(text), text) == 0;
}

struct Reference {
    const std::string &s;
    std::vector<unsigned char> at;
    // The text holds what the lexer reads only so far: a raw string's
    // hashes past what it keeps of the bytes before a quote.
    bool beyond = false;
    // Code inside strings inside code, as deep as the lexer follows them.
    unsigned nesting = 0;
    void nest()
    {
        if (++nesting > 6)
            beyond = true;
    }

    explicit Reference(const std::string &text) : s(text), at(text.size(), CONTEXT_CODE) {}
    size_t n() const { return s.size(); }
    void set(size_t from, size_t to, unsigned char context)
    {
        for (size_t i = from; i < to && i < n(); i++)
            at[i] = context;
    }
    // From i, up to a line feed (not taken): where it is.
    size_t line_end(size_t i) const
    {
        size_t e = s.find('\n', i);
        return e == std::string::npos ? n() : e;
    }

    // C: // and /* */ comments, strings and characters that end at their
    // line, a backslash escaping the next byte; a quote after a word
    // separates digits.
    void c()
    {
        for (size_t i = 0; i < n();) {
            if (starts(s, i, "//")) {
                size_t j = i + 2;
                while (j < n()) {
                    if (s[j] == '\\' && j + 1 < n() && s[j + 1] == '\n') {
                        j += 2;
                        continue;
                    }
                    if (s[j] == '\n')
                        break;
                    j++;
                }
                set(i, j, CONTEXT_COMMENT);
                i = j;
            } else if (starts(s, i, "/*")) {
                size_t e = s.find("*/", i + 2);
                size_t j = e == std::string::npos ? n() : e + 2;
                set(i, j, CONTEXT_COMMENT);
                i = j;
            } else if (s[i] == '"' || (s[i] == '\'' && !(i > 0 && word_byte(s[i - 1])))) {
                i = quoted(i, s[i], true, false);
            } else {
                i++;
            }
        }
    }

    // A string from its quote at i: escapes, and a line feed ends it
    // unless multiline.  Returns the byte after it.
    size_t quoted(size_t i, char q, bool escapes, bool multiline)
    {
        size_t j = i + 1;
        while (j < n()) {
            if (escapes && s[j] == '\\') {
                j += 2;
                continue;
            }
            if (s[j] == q) {
                j++;
                break;
            }
            if (s[j] == '\n' && !multiline)
                break;
            j++;
        }
        set(i, j, CONTEXT_STRING);
        return j < n() ? j : n();
    }

    // Python: # comments; strings with a prefix of up to two of r, b, f;
    // triple quotes; an f-string's braces hold code, doubled braces are a
    // brace.  close: the code is an f-string's, and ends at its }.
    size_t python(size_t i, bool close)
    {
        size_t code_from = i;
        unsigned depth = 0;
        while (i < n()) {
            char c = s[i];
            if (close && c == '{')
                depth++;
            if (close && c == '}') {
                if (depth == 0)
                    return i;
                depth--;
            }
            if (c == '#') {
                size_t j = line_end(i);
                set(i, j, CONTEXT_COMMENT);
                i = j;
                code_from = i;
            } else if (c == '"' || c == '\'') {
                size_t w = i;
                while (w > code_from && word_byte(s[w - 1]))
                    w--;
                size_t length = i - w;
                bool prefix = length > 0 && length <= 2;
                bool f = false;
                for (size_t k = w; k < i && prefix; k++) {
                    prefix = s[k] == 'r' || s[k] == 'b' || s[k] == 'f';
                    f = f || s[k] == 'f';
                }
                size_t from = prefix ? w : i;
                i = python_string(from, i, c, prefix && f);
                code_from = i;
            } else {
                i++;
            }
        }
        return i;
    }

    size_t python_string(size_t from, size_t i, char q, bool f)
    {
        bool triple = starts(s, i, std::string(3, q).c_str());
        if (!triple && starts(s, i, std::string(2, q).c_str())) {
            set(from, i + 2, CONTEXT_STRING);
            return i + 2;
        }
        size_t j = i + (triple ? 3 : 1);
        set(from, j, CONTEXT_STRING);
        while (j < n()) {
            char c = s[j];
            if (c == '\\') {
                set(j, j + 2, CONTEXT_STRING);
                j += 2;
                continue;
            }
            if (triple ? starts(s, j, std::string(3, q).c_str()) : c == q) {
                size_t e = j + (triple ? 3 : 1);
                set(j, e, CONTEXT_STRING);
                return e;
            }
            if (c == '\n' && !triple)
                return j;
            if (f && c == '{') {
                if (j + 1 < n() && s[j + 1] == '{') {
                    set(j, j + 2, CONTEXT_STRING);
                    j += 2;
                    continue;
                }
                set(j, j + 1, CONTEXT_STRING);
                nest();
                j = python(j + 1, true);
                nesting--;
                if (j >= n())
                    return n();
                set(j, j + 1, CONTEXT_STRING);
                j++;
                continue;
            }
            set(j, j + 1, CONTEXT_STRING);
            j++;
        }
        return n();
    }

    // Rust: nested /* */, //, strings over lines, r#"..."# raw strings, and
    // a quote that opens a character only when a quote closes it after one
    // byte or an escape (else a lifetime: code).
    void rust()
    {
        size_t code_from = 0;
        for (size_t i = 0; i < n();) {
            if (starts(s, i, "//")) {
                size_t j = line_end(i);
                set(i, j, CONTEXT_COMMENT);
                i = code_from = j;
            } else if (starts(s, i, "/*")) {
                size_t j = i + 2;
                unsigned depth = 1;
                while (j < n() && depth > 0) {
                    if (starts(s, j, "*/")) {
                        depth--;
                        j += 2;
                    } else if (starts(s, j, "/*")) {
                        depth++;
                        j += 2;
                    } else {
                        j++;
                    }
                }
                set(i, j, CONTEXT_COMMENT);
                i = code_from = j;
            } else if (s[i] == '"') {
                size_t hashes = 0;
                while (i - hashes > code_from && s[i - hashes - 1] == '#')
                    hashes++;
                // The word before the hashes: r or br makes the string raw,
                // b alone a byte string.
                size_t r = i - hashes;
                size_t w = r;
                while (w > code_from && word_byte(s[w - 1]))
                    w--;
                std::string word = s.substr(w, r - w);
                if (hashes > 12)
                    beyond = true;
                if (word == "r" || word == "br") {
                    std::string end = "\"" + std::string(hashes, '#');
                    size_t e = s.find(end, i + 1);
                    size_t j = e == std::string::npos ? n() : e + end.size();
                    set(w, j, CONTEXT_STRING);
                    i = code_from = j;
                } else {
                    size_t j = quoted(i, '"', true, true);
                    if (word == "b" && hashes == 0)
                        set(w, i, CONTEXT_STRING);
                    i = code_from = j;
                }
            } else if (s[i] == '\'' && i > code_from && s[i - 1] == 'b'
                       && !(i - 1 > code_from && word_byte(s[i - 2]))) {
                size_t j = quoted(i, '\'', true, false);
                set(i - 1, i, CONTEXT_STRING);
                i = code_from = j;
            } else if (s[i] == '\'') {
                if (i + 1 < n() && s[i + 1] == '\\') {
                    i = code_from = quoted(i, '\'', true, false);
                } else if (i + 1 < n() && (s[i + 1] == '\'' || s[i + 1] == '\n')) {
                    i = code_from = quoted(i, '\'', true, false);
                } else if (i + 2 < n() && s[i + 2] == '\'') {
                    set(i, i + 3, CONTEXT_STRING);
                    i = code_from = i + 3;
                } else {
                    // A lifetime: its first byte is taken with the quote.
                    i = code_from = i + 2;
                }
            } else {
                i++;
            }
        }
    }

    // JavaScript: comments; quotes; template literals whose ${ } hold code,
    // nested; a regular expression where an operand may start (not after
    // a word other than return, a closing bracket or a quote), up to a /
    // outside a class, with its flags.  close: the code ends at its }.
    size_t js(size_t i, bool close, char *last)
    {
        unsigned depth = 0;
        std::string word;
        while (i < n()) {
            char c = s[i];
            if (close && c == '{')
                depth++;
            if (close && c == '}') {
                if (depth == 0)
                    return i;
                depth--;
            }
            if (starts(s, i, "//")) {
                size_t j = line_end(i);
                set(i, j, CONTEXT_COMMENT);
                i = j;
                continue;
            }
            if (c == '/' && i + 1 < n() && s[i + 1] == '*') {
                size_t e = s.find("*/", i + 2);
                size_t j = e == std::string::npos ? n() : e + 2;
                set(i, j, CONTEXT_COMMENT);
                i = j;
                continue;
            }
            if (c == '"' || c == '\'') {
                i = quoted(i, c, true, false);
                *last = '"';
                continue;
            }
            if (c == '`') {
                i = template_literal(i);
                *last = '"';
                continue;
            }
            if (c == '/') {
                bool operand = *last == 0 || (word_byte(*last) ? word == "return"
                                                               : *last != ')' && *last != ']' && *last != '}' && *last != '"');
                if (operand) {
                    // A regular expression is an operand itself.
                    i = regex(i);
                    *last = '"';
                    word.clear();
                    continue;
                }
            }
            if (word_byte(c)) {
                if (i == 0 || !word_byte(s[i - 1]))
                    word.clear();
                word += c;
                *last = c;
            } else if (c != ' ' && c != '\n') {
                *last = c;
            }
            i++;
        }
        return i;
    }

    size_t template_literal(size_t i)
    {
        size_t j = i + 1;
        set(i, j, CONTEXT_STRING);
        while (j < n()) {
            char c = s[j];
            set(j, j + 1, CONTEXT_STRING);
            if (c == '\\') {
                set(j, j + 2, CONTEXT_STRING);
                j += 2;
                continue;
            }
            if (c == '`')
                return j + 1;
            if (c == '$' && j + 1 < n() && s[j + 1] == '{') {
                set(j, j + 2, CONTEXT_STRING);
                char last = '{'; // an operand may start
                nest();
                j = js(j + 2, true, &last);
                nesting--;
                if (j >= n())
                    return n();
                set(j, j + 1, CONTEXT_STRING);
                j++;
                continue;
            }
            j++;
        }
        return n();
    }

    size_t regex(size_t i)
    {
        if (i + 1 < n() && s[i + 1] == '/') {
            size_t j = line_end(i);
            set(i, j, CONTEXT_COMMENT);
            return j;
        }
        size_t j = i + 1;
        bool in_class = false;
        while (j < n()) {
            char c = s[j];
            if (c == '\\') {
                j += 2;
                continue;
            }
            if (c == '\n') {
                set(i, j, CONTEXT_STRING);
                return j;
            }
            if (c == '[')
                in_class = true;
            else if (c == ']')
                in_class = false;
            else if (c == '/' && !in_class) {
                j++;
                while (j < n() && word_byte(s[j]))
                    j++;
                set(i, j, CONTEXT_STRING);
                return j;
            }
            j++;
        }
        set(i, n(), CONTEXT_STRING);
        return n();
    }

    // Shell: a backslash makes the next byte plain; # where a word starts;
    // single quotes; $'...' with escapes;
    // double quotes with escapes, in which $name and ${...} are code, and
    // $$ is a name of its own.  close: the code is ${...}'s, to its }.
    size_t shell(size_t i, bool close)
    {
        unsigned depth = 0;
        while (i < n()) {
            char c = s[i];
            if (close && c == '{')
                depth++;
            if (close && c == '}') {
                if (depth == 0)
                    return i;
                depth--;
            }
            if (c == '\\') {
                i += 2; // a plain byte after it
            } else if (c == '#' && (i == 0 || s[i - 1] == ' ' || s[i - 1] == '\n' || s[i - 1] == ';')) {
                size_t j = line_end(i);
                set(i, j, CONTEXT_COMMENT);
                i = j;
            } else if (c == '\'') {
                bool dollar = i > 0 && s[i - 1] == '$';
                size_t j = quoted(i, '\'', dollar, true);
                if (dollar)
                    set(i - 1, i, CONTEXT_STRING);
                i = j;
            } else if (c == '"') {
                i = double_quoted(i);
            } else {
                i++;
            }
        }
        return i;
    }

    size_t double_quoted(size_t i)
    {
        size_t j = i + 1;
        set(i, j, CONTEXT_STRING);
        while (j < n()) {
            char c = s[j];
            set(j, j + 1, CONTEXT_STRING);
            if (c == '\\') {
                set(j, j + 2, CONTEXT_STRING);
                j += 2;
                continue;
            }
            if (c == '"')
                return j + 1;
            if (c == '$' && j + 1 < n() && s[j + 1] == '{') {
                set(j, j + 2, CONTEXT_STRING);
                nest();
                j = shell(j + 2, true);
                nesting--;
                if (j >= n())
                    return n();
                set(j, j + 1, CONTEXT_STRING);
                j++;
                continue;
            }
            if (c == '$' && j + 1 < n() && word_byte(s[j + 1]) && !(s[j + 1] >= '0' && s[j + 1] <= '9')) {
                size_t k = j + 1;
                while (k < n() && word_byte(s[k]))
                    k++;
                set(j + 1, k, CONTEXT_CODE);
                j = k;
                continue;
            }
            if (c == '$' && j + 1 < n() && s[j + 1] == '$') {
                set(j, j + 2, CONTEXT_STRING);
                j += 2;
                continue;
            }
            j++;
        }
        return n();
    }
};

struct Family {
    const char *type;
    const char *const *alphabet; // what each input byte stands for
    size_t size;
};

const char *const c_alphabet[] = {"a", "x1", " ", "\n", "/", "*", "\"", "'", "\\"};
const char *const python_alphabet[] = {"a", "f", "r", "b", " ", "\n", "#", "\"", "'", "\\", "{", "}"};
const char *const rust_alphabet[] = {"a", "r", "b", " ", "\n", "/", "*", "\"", "'", "\\", "#"};
const char *const js_alphabet[] = {"a", "return", " ", "\n", "/", "*", "\"", "`", "\\", "$", "{", "}", "(", ")",
                                   "[", "]", "="};
const char *const shell_alphabet[] = {"a", " ", "\n", "#", "\"", "'", "\\", "$", "{", "}", ";"};

const Family families[] = {
    {"c", c_alphabet, sizeof c_alphabet / sizeof c_alphabet[0]},
    {"python", python_alphabet, sizeof python_alphabet / sizeof python_alphabet[0]},
    {"rust", rust_alphabet, sizeof rust_alphabet / sizeof rust_alphabet[0]},
    {"js", js_alphabet, sizeof js_alphabet / sizeof js_alphabet[0]},
    {"sh", shell_alphabet, sizeof shell_alphabet / sizeof shell_alphabet[0]},
};

} // namespace

void contexts_fuzz(const uint8_t *data, size_t size)
{
    if (size < 2)
        return;
    const Family &family = families[data[0] % (sizeof families / sizeof families[0])];
    // The second byte seeds the sizes of the pieces fed.
    unsigned pieces = data[1];
    std::string text;
    for (size_t i = 2; i < size && text.size() < 4096; i++)
        text += family.alphabet[data[i] % family.size];

    Reference reference(text);
    std::string type = family.type;
    if (type == "c") {
        reference.c();
    } else if (type == "python") {
        reference.python(0, false);
    } else if (type == "rust") {
        reference.rust();
    } else if (type == "js") {
        char last = 0;
        reference.js(0, false, &last);
    } else {
        reference.shell(0, false);
    }

    if (reference.beyond)
        return;
    bool rust = type == "rust";
    Lexer lexer;
    lexer_init(&lexer);
    lexer_start(&lexer, rules_for_type(family.type));
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text.data());
    size_t fed = 0, word = 0;
    bool in_word = false;
    for (size_t i = 0; i < text.size(); i++) {
        if (i == fed) {
            size_t piece = 1 + (pieces = pieces * 73 + 41) % 9;
            if (piece > text.size() - fed)
                piece = text.size() - fed;
            if (!lexer_feed(&lexer, p + fed, piece))
                std::abort();
            fed += piece;
        }
        bool w = word_byte(text[i]);
        // Rust's r#: a raw string's prefix or a raw identifier, known only
        // at the quote, after the word has been judged (tokswap-files(1)).
        bool known = !(rust && text[i] == '#');
        if (in_word && !w && known && lexer_context_at(&lexer, word) != reference.at[word])
            std::abort();
        if (w && !in_word)
            word = i;
        in_word = w;
    }
    lexer_free(&lexer);
}
