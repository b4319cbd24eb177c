// Fuzz target for the spellings of -c (tokswap-files/names/spellings.h): how
// split_name cuts a name into words, against a reference written here the
// way such splitting is usually written, with two regular expressions that
// put an underscore before a capitalised word ("(.)([A-Z][a-z]+)", but not
// before a plural's s after capitals) and between a lowercase letter or
// digit and a capital; and what spell_pair derives from two names: names
// of the same letters, no first name given twice, snake_case spellings
// that split into the same words again.
//
// Input layout: the two names, separated by the first byte 0x00 (bytes
// 0x01 to 0x7F that are no identifier character stand for underscores).
#include "fuzz_targets.h"
#include "names/spellings.h"

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace {

bool lower(char c)
{
    return c >= 'a' && c <= 'z';
}

bool upper(char c)
{
    return c >= 'A' && c <= 'Z';
}

bool letter(char c)
{
    return lower(c) || upper(c);
}

// The words of the name, or none (and false) when it gets no spellings.
bool reference_split(const std::string &name, std::vector<std::string> *words)
{
    words->clear();
    bool any_letter = false;
    for (char c : name) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
        any_letter = any_letter || letter(c);
    }
    if (!any_letter)
        return false;
    size_t begin = name.find_first_not_of('_');
    size_t end = name.find_last_not_of('_') + 1;
    static const std::regex capitalised("(.)([A-Z](?!s(?:$|[A-Z0-9]))[a-z]+)");
    static const std::regex after_lower("([a-z0-9])([A-Z])");
    std::string core = name.substr(begin, end - begin) + "_";
    for (size_t at = 0, underscore; (underscore = core.find('_', at)) != std::string::npos;
         at = underscore + 1) {
        std::string part = core.substr(at, underscore - at);
        if (part.empty())
            return false;
        part = std::regex_replace(part, capitalised, "$1_$2");
        part = std::regex_replace(part, after_lower, "$1_$2");
        for (size_t from = 0, cut;; from = cut + 1) {
            cut = part.find('_', from);
            words->push_back(part.substr(from, cut - from));
            if (cut == std::string::npos)
                break;
        }
    }
    return words->size() <= SPELLING_WORDS;
}

std::string lowercase(std::string s)
{
    for (char &c : s)
        c = upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
    return s;
}

// The name's letters and digits, lowercase: what every spelling keeps.
std::string letters_of(const std::string &s)
{
    std::string kept;
    for (char c : lowercase(s)) {
        if (c != '_')
            kept += c;
    }
    return kept;
}

[[noreturn]] void fail(const char *what, const std::string &a, const std::string &b)
{
    std::fprintf(stderr, "%s: '%s' '%s'\n", what, a.c_str(), b.c_str());
    std::abort();
}

void check_split(const std::string &name)
{
    std::vector<std::string> expected;
    bool some = reference_split(name, &expected);
    NameWords w;
    bool got_some = split_name(name.data(), name.size(), &w);
    if (some != got_some)
        fail(some ? "split_name gives no words" : "split_name gives words", name, "");
    if (!some)
        return;
    std::string a, b;
    for (const std::string &word : expected)
        a += "[" + word + "]";
    for (size_t i = 0; i < w.count; i++)
        b += "[" + name.substr(w.start[i], w.length[i]) + "]";
    if (a != b)
        fail("words differ from the reference", a, b);
}

// The lowercase words of a name, joined by one space.
std::string words_of(const std::string &name)
{
    std::vector<std::string> words;
    reference_split(name, &words);
    std::string joined;
    for (const std::string &word : words)
        joined += lowercase(word) + " ";
    return joined;
}

void check_spellings(const std::string &first, const std::string &second)
{
    std::vector<char> room(spelling_room(first.c_str(), second.c_str()));
    SpelledPair pairs[SPELLING_STYLES];
    size_t n = spell_pair(first.c_str(), second.c_str(), room.data(), pairs);
    std::vector<std::string> dummy;
    if (n > 0 && (!reference_split(first, &dummy) || !reference_split(second, &dummy)))
        fail("spellings of a name that gets none", first, second);
    std::vector<std::string> firsts = {first};
    for (size_t i = 0; i < n; i++) {
        std::string a = pairs[i].first, b = pairs[i].second;
        if (letters_of(a) != letters_of(first) || letters_of(b) != letters_of(second))
            fail("a spelling changes the letters", a, b);
        for (const std::string &f : firsts) {
            if (f == a)
                fail("a first name given twice", a, b);
        }
        firsts.push_back(a);
        // The snake_case spelling: lowercase, an underscore between words.
        // (In capitals a letter after a digit would begin a word.)
        std::vector<std::string> words;
        reference_split(first, &words);
        size_t inner = a.find_last_not_of('_');
        size_t underscores = 0;
        for (size_t k = a.find_first_not_of('_'); k < inner; k++)
            underscores += a[k] == '_';
        bool snake = a.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos
                     && underscores + 1 == words.size();
        if (snake && words_of(a) != words_of(first))
            fail("a snake_case spelling splits otherwise", a, first);
    }
}

// Bytes of the input as name characters: identifier bytes and bytes from
// 0x80 up as they are, any other byte an underscore.
std::string name_of(const uint8_t *data, size_t size)
{
    std::string name;
    for (size_t i = 0; i < size; i++) {
        char c = static_cast<char>(data[i]);
        bool keep = letter(c) || (c >= '0' && c <= '9') || c == '_' || data[i] >= 0x80;
        name += keep ? c : '_';
    }
    return name;
}

} // namespace

void spellings_fuzz(const uint8_t *data, size_t size)
{
    size_t cut = 0;
    while (cut < size && data[cut] != 0)
        cut++;
    std::string first = name_of(data, cut);
    std::string second = cut < size ? name_of(data + cut + 1, size - cut - 1) : std::string();
    if (first.empty() || first.size() > 200 || second.size() > 200)
        return;
    check_split(first);
    if (!second.empty()) {
        check_split(second);
        check_spellings(first, second);
    }
}
