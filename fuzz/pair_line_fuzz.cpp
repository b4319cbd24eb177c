// Fuzz target for the lines of tokswap-files' pairs file
// (tokswap-files/names/pair_line.h): read_pair_line, which scans a line
// once from the left, against a reference that cuts the comment off at the
// first #, splits the rest at blanks into fields and judges each field on
// its own as a copy (a name when the words of the copy are one word that
// is all of it).  Both must agree on the kind, on the names' places and on
// the byte where a line in error goes wrong; and the scan must read no
// byte past the text (the sanitizers see to that).
//
// Input layout: the first byte chooses the word rule (its low two bits);
// the rest is the text, its lines ended by line feeds.
#include "fuzz_targets.h"
#include "names/pair_line.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Field {
    size_t start;
    std::string text;
};

// How many bytes at the start of text are a word: 0 when none begins there.
size_t name_prefix(const std::string &text, unsigned rule)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text.data());
    WordSpan w;
    if (find_words(p, p + text.size(), rule, &w, 1) == 1 && w.start == p)
        return static_cast<size_t>(w.end - w.start);
    return 0;
}

struct Expected {
    PairLineKind kind;
    size_t first_start, first_end, second_start, second_end, bad;
};

// Where the field stops being a name, or npos when it is one whole.
size_t wrong_at(const Field &f, unsigned rule, PairLineKind *kind)
{
    size_t prefix = name_prefix(f.text, rule);
    if (prefix == f.text.size())
        return std::string::npos;
    *kind = prefix == 0 && f.text[0] >= '0' && f.text[0] <= '9' ? PAIR_LINE_NUMBER : PAIR_LINE_NOT_NAME;
    return f.start + prefix;
}

Expected reference(const std::string &line, unsigned rule)
{
    Expected e = {PAIR_LINE_EMPTY, 0, 0, 0, 0, 0};
    std::string kept = line.substr(0, line.find('#'));
    std::vector<Field> fields;
    for (size_t i = 0; i < kept.size();) {
        if (pair_line_blank(static_cast<unsigned char>(kept[i]))) {
            i++;
            continue;
        }
        size_t j = i;
        while (j < kept.size() && !pair_line_blank(static_cast<unsigned char>(kept[j])))
            j++;
        fields.push_back({i, kept.substr(i, j - i)});
        i = j;
    }
    if (fields.empty())
        return e;
    PairLineKind wrong;
    if ((e.bad = wrong_at(fields[0], rule, &wrong)) != std::string::npos) {
        e.kind = wrong;
        return e;
    }
    e.first_start = fields[0].start;
    e.first_end = fields[0].start + fields[0].text.size();
    if (fields.size() == 1) {
        e.kind = PAIR_LINE_ONE_NAME;
        return e;
    }
    e.second_start = fields[1].start;
    e.second_end = fields[1].start + fields[1].text.size();
    if (fields[1].text == "=") {
        e.kind = PAIR_LINE_KEEP;
    } else if ((e.bad = wrong_at(fields[1], rule, &wrong)) != std::string::npos) {
        e.kind = wrong;
        return e;
    } else {
        e.kind = fields[0].text == fields[1].text ? PAIR_LINE_SAME : PAIR_LINE_PAIR;
    }
    if (fields.size() > 2) {
        e.kind = PAIR_LINE_TRAILING;
        e.bad = fields[2].start;
    }
    return e;
}

[[noreturn]] void fail(const std::string &line, const char *what)
{
    std::fprintf(stderr, "pair_line_fuzz: line '%s': %s\n", line.c_str(), what);
    std::abort();
}

} // namespace

void pair_line_fuzz(const uint8_t *data, size_t size)
{
    if (size == 0)
        return;
    unsigned rule = data[0] & 3;
    // The text alone in memory of its own, so that a read past it is seen.
    std::vector<unsigned char> text(data + 1, data + size);
    const unsigned char *begin = text.data(), *end = begin + text.size();
    for (const unsigned char *p = begin; p <= end && !text.empty();) {
        const unsigned char *stop = p;
        while (stop < end && *stop != '\n')
            stop++;
        std::string line(reinterpret_cast<const char *>(p), static_cast<size_t>(stop - p));
        PairLine got = read_pair_line(p, stop, end, rule);
        Expected want = reference(line, rule);
        if (got.kind != want.kind)
            fail(line, "kinds differ");
        auto at = [p](const unsigned char *q) { return static_cast<size_t>(q - p); };
        bool error = want.kind == PAIR_LINE_NOT_NAME || want.kind == PAIR_LINE_NUMBER
                     || want.kind == PAIR_LINE_TRAILING;
        if (error && at(got.bad) != want.bad)
            fail(line, "the byte in error differs");
        if (want.kind != PAIR_LINE_EMPTY && !(error && want.kind != PAIR_LINE_TRAILING)
            && (at(got.first.start) != want.first_start || at(got.first.end) != want.first_end))
            fail(line, "the first name differs");
        bool two = want.kind == PAIR_LINE_PAIR || want.kind == PAIR_LINE_SAME || want.kind == PAIR_LINE_KEEP
                   || want.kind == PAIR_LINE_TRAILING;
        if (two && (at(got.second.start) != want.second_start || at(got.second.end) != want.second_end))
            fail(line, "the second name differs");
        p = stop + 1;
    }
}
