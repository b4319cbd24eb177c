// Fuzz target for the whole filter: loads a pairs file and translates a text
// in-process, in the direction chosen by the input, and compares the result
// with a reference renaming written here from plain string operations.
//
// Input layout: byte 0 chooses the direction (bit 0 set: reverse); the bytes
// up to the first 0xFF are the pairs file, the rest is the text.
#include "fuzz_targets.h"
#include "names.h"
#include "translate.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string word_starts =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_";
const std::string word_parts = word_starts + "0123456789";

struct Token {
    size_t begin;
    size_t end;
};

// Words of a whole buffer: a word starts at a letter or underscore and runs
// over every word character that follows, however many.
std::vector<Token> tokenise(const std::string &text)
{
    std::vector<Token> tokens;
    size_t pos = text.find_first_of(word_starts);
    while (pos != std::string::npos) {
        size_t end = text.find_first_not_of(word_parts, pos);
        if (end == std::string::npos)
            end = text.size();
        tokens.push_back({pos, end});
        pos = text.find_first_of(word_starts, end);
    }
    return tokens;
}

struct Pairs {
    std::map<std::string, std::string> forward; // first -> second
    std::map<std::string, std::string> backward; // second -> first
};

// Pairs as the file format reads them: the next two words, wherever they
// are, then the rest of the line after the second word is thrown away.  A
// missing word is the empty name; the pass in which the file ends counts.
Pairs read_pairs(const std::string &file)
{
    std::vector<Token> tokens = tokenise(file);
    Pairs pairs;
    size_t next = 0;
    for (;;) {
        std::string first, second;
        size_t after = std::string::npos; // where the line skip starts
        if (next < tokens.size()) {
            first = file.substr(tokens[next].begin, tokens[next].end - tokens[next].begin);
            next++;
        }
        if (next < tokens.size()) {
            second = file.substr(tokens[next].begin, tokens[next].end - tokens[next].begin);
            after = tokens[next].end;
            next++;
        }
        pairs.forward[first] = second;
        pairs.backward[second] = first;
        size_t line_end = after == std::string::npos ? after : file.find('\n', after);
        if (line_end == std::string::npos)
            return pairs;
        while (next < tokens.size() && tokens[next].begin <= line_end)
            next++;
    }
}

std::string rename_text(const std::string &text, const std::map<std::string, std::string> &names)
{
    std::string out;
    size_t copied = 0;
    for (const Token &t : tokenise(text)) {
        out.append(text, copied, t.begin - copied);
        std::string word = text.substr(t.begin, t.end - t.begin);
        auto hit = names.find(word);
        out += hit == names.end() ? word : hit->second;
        copied = t.end;
    }
    out.append(text, copied, std::string::npos);
    return out;
}

std::string read_back(int fd)
{
    std::string data;
    char chunk[4096];
    if (lseek(fd, 0, SEEK_SET) != 0)
        std::abort();
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) > 0)
        data.append(chunk, static_cast<size_t>(got));
    if (got < 0)
        std::abort();
    return data;
}

[[noreturn]] void mismatch(const char *what, const std::string &expected, const std::string &got)
{
    std::fprintf(stderr, "%s differs\nexpected (%zu bytes): %s\ngot (%zu bytes): %s\n", what,
                 expected.size(), expected.c_str(), got.size(), got.c_str());
    std::abort();
}

// Streams are large; one of each, reused.
InStream pairs_stream;
InStream text_stream;
OutStream out_stream;

} // namespace

void filter_fuzz(const uint8_t *data, size_t size)
{
    static int out_fd = memfd_create("tokswap-fuzz-out", 0);
    if (out_fd < 0 || size == 0)
        return;
    int reverse = data[0] & 1;
    std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    size_t cut = rest.find('\xff');
    std::string file = rest.substr(0, cut);
    std::string text = cut == std::string::npos ? std::string() : rest.substr(cut + 1);

    Pairs pairs = read_pairs(file);
    std::string expected = rename_text(text, reverse ? pairs.backward : pairs.forward);

    if (ftruncate(out_fd, 0) != 0 || lseek(out_fd, 0, SEEK_SET) != 0)
        std::abort();
    NameTables tables;
    in_open_memory(&pairs_stream, file.data(), file.size());
    if (load_pairs(&pairs_stream, reverse, &tables) != LOAD_OK)
        std::abort(); // memory does not run out at these sizes
    in_open_memory(&text_stream, text.data(), text.size());
    out_open_fd(&out_stream, out_fd);
    translate(&text_stream, &out_stream, &tables);
    if (out_flush(&out_stream) != 0 || text_stream.error != 0 || pairs_stream.error != 0)
        std::abort();
    release_tables(&tables);

    std::string got = read_back(out_fd);
    if (got != expected)
        mismatch("translation", expected, got);
}
