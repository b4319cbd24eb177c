// The hunks of tokswap-files' review (tokswap-files/review/hunks.h) and its
// colouring of the diff (colour.h), against a reference written for
// clarity.  The input's first byte chooses which hunks are taken and the
// sizes of the pieces the colourer is fed; the rest is an old text, of
// which every line whose first byte is odd changes (a '~' before it; or,
// when its second bit is set and it holds an ASCII letter, a Q after each
// run of them, so that its words are renamed and no other byte changes),
// as a rename changes lines without adding or removing a line feed.
//
// The reference groups the changed lines as the diff does (seven unchanged
// lines or more between two changes part them) and makes the file of the
// groups taken line by line.  The hunks must be those groups, with three
// lines of context.  Some are edited (an edit that changes an old line
// must be refused, one that changes new lines taken) and some split into
// their runs of changed lines, some of one line split by word (each part
// must rename one word, and the parts taken together make the line);
// writing the taken ones over the old text
// must give the reference's file; and the coloured diff, its escape sequences taken
// out, must be the plain diff byte for byte, however it was cut in pieces,
// but for the file's control bytes, shown as cat -v shows them.
#include "fuzz_targets.h"

#include "colour.h"
#include "edit/diff.h"
#include "review/hunks.h"
#include "strip_colour.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

OutStream out;

void check(bool ok)
{
    if (!ok)
        std::abort();
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t lf = text.find('\n', at);
        size_t end = lf == std::string::npos ? text.size() : lf + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

std::string flushed()
{
    check(out_flush(&out) == 0);
    return std::string(reinterpret_cast<const char *>(out.memory), out.memory_size);
}

// One block serves every use; the static stream starts with none.
void start_memory_output()
{
    out_free_memory(&out);
    out_open_memory(&out);
}

std::string plain_diff(const std::vector<std::string> &old_lines, const std::vector<std::string> &new_lines)
{
    start_memory_output();
    DiffWriter d;
    diff_init(&d, &out);
    diff_start(&d, "f");
    for (size_t i = 0; i < old_lines.size(); i++) {
        const auto *o = reinterpret_cast<const unsigned char *>(old_lines[i].data());
        const auto *n = reinterpret_cast<const unsigned char *>(new_lines[i].data());
        check(diff_line(&d, o, old_lines[i].size(), n, new_lines[i].size()));
    }
    check(diff_end(&d));
    diff_free(&d);
    return flushed();
}

// The diff with its control bytes in sight: every C0 byte but tab, line
// feed and a carriage return that ends a line as ^ and a letter, DEL as
// ^?, a C1 control in UTF-8 as M- and its C0 partner's form.
std::string shown(const std::string &diff)
{
    std::string s;
    for (size_t i = 0; i < diff.size(); i++) {
        auto c = static_cast<unsigned char>(diff[i]);
        auto next = static_cast<unsigned char>(i + 1 < diff.size() ? diff[i + 1] : '\n');
        if (c == 0xC2 && i + 1 < diff.size() && next >= 0x80 && next < 0xA0) {
            s += "M-^";
            s += static_cast<char>(next - 0x40);
            i++;
        } else if (c == 0x7F) {
            s += "^?";
        } else if (c < 0x20 && c != '\t' && c != '\n' && !(c == '\r' && next == '\n')) {
            s += '^';
            s += static_cast<char>(c + 0x40);
        } else {
            s += static_cast<char>(c);
        }
    }
    return s;
}

void check_colour(const std::string &diff, unsigned seed)
{
    start_memory_output();
    DiffColourer c;
    colourer_init(&c);
    const auto *p = reinterpret_cast<const unsigned char *>(diff.data());
    for (size_t at = 0, piece = 1; at < diff.size(); at += piece, piece = 1 + (seed + at) % 17) {
        size_t n = piece < diff.size() - at ? piece : diff.size() - at;
        check(colour_diff(&c, &out, p + at, n));
    }
    check(colour_diff_end(&c, &out));
    colourer_free(&c);
    check(strip_colour(flushed()) == shown(diff));
}

// The changed lines in groups, as the diff's hunks take them.
std::vector<std::vector<size_t>> groups_of(const std::vector<bool> &changed)
{
    std::vector<std::vector<size_t>> groups;
    for (size_t i = 0; i < changed.size(); i++) {
        if (!changed[i])
            continue;
        if (groups.empty() || i - groups.back().back() - 1 >= 7)
            groups.emplace_back();
        groups.back().push_back(i);
    }
    return groups;
}

// The line with a Q after each run of ASCII letters in a word: every word
// that holds one is renamed, and no word is made or unmade.  A run of word
// bytes that begins with a digit is a number, not a word (as in 6M), and
// is left alone.
std::string with_words_renamed(const std::string &line)
{
    auto word_byte = [](unsigned char b) { return std::isalnum(b) != 0 || b == '_'; };
    std::string out;
    bool number = false;
    for (size_t i = 0; i < line.size(); i++) {
        unsigned char b = static_cast<unsigned char>(line[i]);
        if (!word_byte(b))
            number = false;
        else if (i == 0 || !word_byte(static_cast<unsigned char>(line[i - 1])))
            number = std::isdigit(b) != 0;
        out += line[i];
        bool letter = std::isalpha(b) != 0;
        bool next_letter = i + 1 < line.size() && std::isalpha(static_cast<unsigned char>(line[i + 1])) != 0;
        if (letter && !next_letter && !number)
            out += 'Q';
    }
    return out;
}

// The words of the old and new line of a part of a hunk split by word:
// they must differ in exactly one.
void check_one_word(FileHunks *f, size_t h, WordPairs *w)
{
    std::string text(reinterpret_cast<const char *>(f->diff.data + f->hunks[h].at), f->hunks[h].size);
    size_t minus = text.find("\n-") + 1, plus = text.find("\n+") + 1;
    std::string o = text.substr(minus + 1, text.find('\n', minus) - minus - 1);
    std::string n = text.substr(plus + 1, text.find('\n', plus) - plus - 1);
    size_t count;
    check(pair_words(w, reinterpret_cast<const unsigned char *>(o.data()), o.size(),
                     reinterpret_cast<const unsigned char *>(n.data()), n.size(), WORD_RULE_FILES, &count));
    check(count != SIZE_MAX);
    size_t differ = 0;
    for (size_t i = 0; i < count; i++)
        differ += !same_word(w->words[i], w->words[count + i]);
    check(differ == 1);
}

} // namespace

void hunks_fuzz(const uint8_t *data, size_t size)
{
    if (size == 0)
        return;
    unsigned seed = data[0];
    std::string old_text(reinterpret_cast<const char *>(data + 1), size - 1);
    std::vector<std::string> old_lines = lines_of(old_text), new_lines;
    std::vector<bool> changed;
    for (const std::string &line : old_lines) {
        changed.push_back((static_cast<unsigned char>(line[0]) & 1) != 0);
        // A line renamed by word keeps every other byte, as a rename does.
        // Only an ASCII line is: where a word begins among other bytes is
        // the Unicode word rule's to say, which this does not repeat.
        bool ascii = std::all_of(line.begin(), line.end(), [](char b) { return static_cast<unsigned char>(b) < 0x80; });
        bool words = (static_cast<unsigned char>(line[0]) & 2) != 0 && ascii && with_words_renamed(line) != line;
        new_lines.push_back(!changed.back() ? line : words ? with_words_renamed(line) : "~" + line);
    }
    std::string diff = plain_diff(old_lines, new_lines);
    check_colour(diff, seed);

    FileHunks f = FileHunks();
    check(bytes_append(&f.diff, diff.data(), diff.size()));
    check(parse_hunks(&f));
    std::vector<std::vector<size_t>> groups = groups_of(changed);
    check(f.count == groups.size());
    // The lines each hunk changes, as hunks are edited and split: an edited
    // hunk writes '!' where the rename wrote '~'.
    std::vector<std::vector<size_t>> lines_of_hunk = groups;
    std::vector<bool> edited_line(old_lines.size());
    WordPairs w = WordPairs();
    for (size_t h = f.count; h-- > 0;) {
        const Hunk &hunk = f.hunks[h];
        const std::vector<size_t> &g = groups[h];
        size_t first = g.front() >= 3 ? g.front() - 3 : 0;
        size_t last = g.back() + 3 < old_lines.size() ? g.back() + 3 : old_lines.size() - 1;
        check(hunk.first == first && hunk.count == last - first + 1);
        // Its runs: changed lines that unchanged ones part.
        std::vector<std::vector<size_t>> runs;
        for (size_t line : g) {
            if (runs.empty() || line != runs.back().back() + 1)
                runs.emplace_back();
            runs.back().push_back(line);
        }
        check(hunk_parts(&f, h) == runs.size());
        std::string text(reinterpret_cast<const char *>(f.diff.data + hunk.at), hunk.size);
        if ((seed >> ((h + 3) % 8)) & 1) {
            // An edit that changes an old line does not apply, and leaves
            // the hunk as it was.
            std::string broken = text;
            size_t minus = broken.find("\n-");
            broken.insert(minus + 2, "x");
            check(replace_hunk(&f, h, reinterpret_cast<const unsigned char *>(broken.data()), broken.size())
                  == EDIT_DOES_NOT_APPLY);
            check(std::string(reinterpret_cast<const char *>(f.diff.data + f.hunks[h].at), f.hunks[h].size) == text);
            std::string edited = "# a comment\n";
            for (size_t at = 0; at < text.size();) {
                size_t lf = text.find('\n', at);
                size_t end = lf == std::string::npos ? text.size() : lf + 1;
                std::string line = text.substr(at, end - at);
                if (line.rfind("+~", 0) == 0)
                    line[1] = '!';
                edited += line;
                at = end;
            }
            edited += "# the end\n";
            check(replace_hunk(&f, h, reinterpret_cast<const unsigned char *>(edited.data()), edited.size())
                  == EDIT_TAKEN);
            for (size_t line : g)
                edited_line[line] = true;
        }
        size_t words = hunk_words(&f, h, &w, WORD_RULE_FILES);
        if ((seed >> ((h + 5) % 8)) & 1) {
            check(split_hunk(&f, h));
            lines_of_hunk.erase(lines_of_hunk.begin() + static_cast<long>(h));
            lines_of_hunk.insert(lines_of_hunk.begin() + static_cast<long>(h), runs.begin(), runs.end());
        } else if (words >= 2 && ((seed >> ((h + 6) % 8)) & 1)) {
            // One part for each renamed word, each renaming it alone.
            check(split_hunk_by_word(&f, h, &w, WORD_RULE_FILES));
            lines_of_hunk.insert(lines_of_hunk.begin() + static_cast<long>(h), words - 1, lines_of_hunk[h]);
            for (size_t k = h; k < h + words; k++)
                check_one_word(&f, k, &w);
        }
    }
    check(f.count == lines_of_hunk.size());
    std::vector<unsigned char> taken(f.count + 1);
    std::vector<bool> take_line(old_lines.size());
    for (size_t h = 0; h < f.count; h++) {
        taken[h] = (seed >> (h % 8)) & 1;
        // The parts of a hunk split by word, all taken or none: together
        // they make the hunk's line.
        bool part = f.hunks[h].origin_size > 0;
        if (part && h > 0 && f.hunks[h - 1].origin_size > 0 && f.hunks[h - 1].origin_at == f.hunks[h].origin_at)
            taken[h] = taken[h - 1];
        for (size_t line : lines_of_hunk[h])
            take_line[line] = taken[h] != 0;
    }
    check(join_word_parts(&f, taken.data(), &w, WORD_RULE_FILES));
    std::string expected;
    for (size_t i = 0; i < old_lines.size(); i++) {
        std::string changed_to = new_lines[i];
        if (edited_line[i] && changed_to[0] == '~')
            changed_to[0] = '!';
        expected += take_line[i] ? changed_to : old_lines[i];
    }

    int fd = memfd_create("old", 0);
    check(fd >= 0 && write(fd, old_text.data(), old_text.size()) == static_cast<ssize_t>(old_text.size()));
    start_memory_output();
    check(write_taken_hunks(&f, taken.data(), fd, &out) == 0);
    check(flushed() == expected);
    close(fd);
    file_hunks_free(&f);
    word_pairs_free(&w);
}
