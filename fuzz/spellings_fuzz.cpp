// Fuzz target for the spellings of -c (tokswap-files/names/spellings.h): how
// split_name cuts a name into words, against a reference written here the
// way such splitting is usually written, with two regular expressions that
// put an underscore before a capitalised word ("(.)([A-Z][a-z]+)", but not
// before a plural's s after capitals) and between a lowercase letter or
// digit and a capital; and what spell_pair derives from two names: names
// of the same letters, no first name given twice, snake_case spellings
// that split into the same words again.
//
// And the matcher of --compounds (tokswap-files/names/compounds.h), given
// the pair and a second pair of the first name's first word, against a
// plain reference: the identifier split by the reference above, every run
// of its words compared with the pairs' words, the longest then leftmost
// taken, and its new words written by the identifier's style as the
// manual states it.
//
// Input layout: the two names, separated by the first byte 0x00, then
// after a second 0x00 an identifier (bytes 0x01 to 0x7F that are no
// identifier character stand for underscores).
#include "fuzz_targets.h"
#include "names/compounds.h"
#include "names/spellings.h"

#include <algorithm>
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

std::vector<std::string> lower_words(const std::string &name)
{
    std::vector<std::string> words;
    if (!reference_split(name, &words))
        words.clear();
    for (std::string &w : words)
        w = lowercase(w);
    return words;
}

bool has_lower(const std::string &s)
{
    return s.find_first_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos;
}

bool has_upper(const std::string &s)
{
    return s.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos;
}

// Two letters or more in capitals, a plural's s aside.
bool capitals(const std::string &w)
{
    std::string core = w.size() >= 3 && w.back() == 's' ? w.substr(0, w.size() - 1) : w;
    size_t letters = 0;
    for (char c : w)
        letters += letter(c);
    return !has_lower(core) && letters >= 2;
}

bool initialism(const std::string &w)
{
    return is_initialism(w.data(), w.size());
}

struct RefPair {
    std::vector<std::string> from, to;
    std::vector<bool> to_initial;
};

RefPair ref_pair(const std::string &first, const std::string &second)
{
    RefPair p{lower_words(first), lower_words(second), {}};
    std::vector<std::string> written;
    reference_split(second, &written);
    for (const std::string &w : written)
        p.to_initial.push_back(initialism(w) || (has_lower(second) && capitals(w)));
    return p;
}

std::string word_in(const std::string &w, char form)
{
    std::string out = w;
    bool plural = w.size() >= 3 && w.back() == 's' && initialism(w.substr(0, w.size() - 1)) && !initialism(w);
    for (size_t i = 0; i < out.size(); i++) {
        bool up = form == 'U' || (form == 'I' && !(plural && i + 1 == out.size())) || (form == 'C' && i == 0);
        char c = out[i];
        out[i] = up && lower(c) ? static_cast<char>(c - 'a' + 'A') : (!up && upper(c) ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return out;
}

// What the identifier becomes by the pairs, or "" when no run matches.
std::string reference_compound(const std::vector<RefPair> &pairs, const std::string &id)
{
    std::vector<std::string> words;
    if (id.size() > COMPOUND_LONGEST || !reference_split(id, &words))
        return "";
    std::vector<size_t> at;
    for (size_t k = 0, from = 0; k < words.size(); k++) {
        at.push_back(id.find(words[k], from));
        from = at.back() + words[k].size();
    }
    size_t longest = 0;
    for (const RefPair &p : pairs)
        longest = std::max(longest, p.from.size());
    for (size_t run = std::min(longest, words.size()); run >= 1; run--) {
        for (size_t first = 0; first + run <= words.size(); first++) {
            size_t last = first + run - 1;
            for (bool plural : {false, true}) {
                const std::string &end = words[last];
                bool ends_s = end.size() >= 2 && (end.back() == 's' || (end.back() == 'S' && !has_lower(end)));
                if (plural && !ends_s)
                    continue;
                std::vector<std::string> run_words;
                for (size_t k = first; k <= last; k++)
                    run_words.push_back(lowercase(words[k]));
                if (plural)
                    run_words.back().pop_back();
                // The earlier pair of the same words is the one taken.
                const RefPair *match = nullptr;
                for (const RefPair &p : pairs) {
                    if (p.from == run_words) {
                        match = &p;
                        break;
                    }
                }
                if (match == nullptr || (plural && match->from.size() < 2 && match->to.size() < 2))
                    continue;
                bool mixed = has_lower(id) && has_upper(id);
                bool underscores;
                if (run >= 2) {
                    underscores = id[at[first + 1] - 1] == '_';
                } else {
                    underscores = !mixed;
                    for (size_t k = 1; k < words.size(); k++)
                        underscores = underscores || id[at[k] - 1] == '_';
                }
                int caps = -1;
                for (size_t k = first; k <= last && caps < 0; k++) {
                    if (words[k].size() >= 2 && initialism(words[k]))
                        caps = capitals(words[k]);
                }
                for (size_t k = 0; k < words.size() && caps < 0; k++) {
                    if (k >= first && k <= last)
                        continue;
                    if (has_lower(id) && capitals(words[k]))
                        caps = 1;
                    else if (words[k].size() >= 2 && initialism(words[k]))
                        caps = 0;
                }
                std::string made;
                for (size_t k = 0; k < match->to.size(); k++) {
                    char form;
                    if (!has_lower(id))
                        form = 'U';
                    else if (!has_upper(id))
                        form = 'L';
                    else if (k == 0)
                        form = upper(words[first][0]) ? 'C' : 'L';
                    else
                        form = underscores && !upper(words[run >= 2 ? first + 1 : first][0]) ? 'L' : 'C';
                    if (form == 'C' && caps != 0 && match->to_initial[k])
                        form = 'I';
                    if (k > 0 && (underscores || (match->to[k][0] >= '0' && match->to[k][0] <= '9')))
                        made += '_';
                    made += word_in(match->to[k], form);
                }
                size_t stop = at[last] + words[last].size() - (plural ? 1 : 0);
                return id.substr(0, at[first]) + made + id.substr(stop);
            }
        }
    }
    return "";
}

void check_compound(const std::string &first, const std::string &second, const std::string &id)
{
    std::vector<std::string> head;
    reference_split(first, &head);
    std::string word = head.empty() ? first : head[0];
    std::vector<CompoundPair> pairs = {{first.c_str(), second.c_str()}, {word.c_str(), "w"}};
    std::vector<RefPair> reference;
    for (const CompoundPair &p : pairs) {
        RefPair r = ref_pair(p.first, p.second);
        if (!r.from.empty() && !r.to.empty())
            reference.push_back(r);
    }
    CompoundTable *table = compound_table_new(pairs.data(), pairs.size());
    if (table == nullptr)
        std::abort();
    std::vector<char> out(compound_room(table));
    uint32_t pair;
    size_t n = rename_compound(table, COMPOUND_FORWARD, id.data(), id.size(), out.data(), &pair);
    compound_table_free(table);
    std::string expected = reference_compound(reference, id);
    if (std::string(out.data(), n) != expected)
        fail(("compound '" + id + "' renamed otherwise than by the reference '" + expected + "'").c_str(),
             std::string(out.data(), n), first + " " + second);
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
    size_t cut2 = cut + 1;
    while (cut2 < size && data[cut2] != 0)
        cut2++;
    std::string first = name_of(data, cut);
    std::string second = cut < size ? name_of(data + cut + 1, std::min(cut2, size) - cut - 1) : std::string();
    std::string id = cut2 < size ? name_of(data + cut2 + 1, size - cut2 - 1) : std::string();
    if (first.empty() || first.size() > 200 || second.size() > 200 || id.size() > 300)
        return;
    check_split(first);
    if (!second.empty()) {
        check_split(second);
        check_spellings(first, second);
    }
    if (!second.empty() && !id.empty())
        check_compound(first, second, id);
}
