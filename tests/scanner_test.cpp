// The identifier scanner and the byte streams beneath it.
#include "names.h"
#include "scanner.h"
#include "stream.h"
#include "translate.h"

#include "row_name.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// One read_word call: the separators it echoed, the word, its result.
struct Step {
    std::string echo;
    std::string word;
    int next;
    bool operator==(const Step &o) const
    {
        return echo == o.echo && word == o.word && next == o.next;
    }
};

std::string escaped(const std::string &s)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

void PrintTo(const Step &s, std::ostream *os)
{
    *os << "{echo \"" << escaped(s.echo) << "\", word \"" << escaped(s.word)
        << "\", next " << s.next << "}";
}

// An output stream over an anonymous in-memory file, read back piecewise.
class EchoSink {
public:
    EchoSink() : out_(new OutStream)
    {
        fd_ = memfd_create("echo", MFD_CLOEXEC);
        out_open_fd(out_.get(), fd_);
    }
    ~EchoSink() { close(fd_); }
    OutStream *stream() { return out_.get(); }
    // Everything written since the last call.
    std::string take()
    {
        EXPECT_EQ(out_flush(out_.get()), 0);
        std::string data;
        char chunk[4096];
        ssize_t got;
        while ((got = pread(fd_, chunk, sizeof chunk, read_)) > 0) {
            data.append(chunk, static_cast<size_t>(got));
            read_ += got;
        }
        return data;
    }

private:
    std::unique_ptr<OutStream> out_;
    int fd_;
    off_t read_ = 0;
};

std::string letters(size_t n, char c = 'a')
{
    return std::string(n, c);
}

// Every byte that is not a word character, in increasing order.
std::string all_separators()
{
    std::string s;
    for (int c = 0; c < 256; c++) {
        bool word = c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')
                    || (c >= 'a' && c <= 'z');
        if (!word)
            s += static_cast<char>(c);
    }
    return s;
}

std::string high_bytes()
{
    std::string s;
    for (int c = 128; c < 256; c++)
        s += static_cast<char>(c);
    return s;
}

// Reads one word whole, max characters at a time: read_word, then
// read_word_more for as long as the word goes on.
int read_whole_word(std::string *word, size_t max, InStream *in, OutStream *echo)
{
    std::vector<char> piece(max + 1);
    int next = read_word(piece.data(), max, in, echo);
    *word = piece.data();
    while (is_word_char(next)) {
        EXPECT_EQ(word->size() % max, 0u) << "a piece came back short";
        next = read_word_more(piece.data(), max, in);
        *word += piece.data();
    }
    return next;
}

// Reads words with echo until the empty word; then once more, since end of
// file must stay end of file.
std::vector<Step> scan_all(InStream *in, size_t max)
{
    EchoSink echo;
    std::vector<Step> steps;
    std::string word;
    do {
        int next = read_whole_word(&word, max, in, echo.stream());
        steps.push_back({echo.take(), word, next});
    } while (!word.empty() && steps.size() < 1000);
    int again = read_whole_word(&word, max, in, echo.stream());
    EXPECT_EQ((Step{echo.take(), word, again}), (Step{"", "", EOF})) << "second end of file";
    return steps;
}

std::vector<Step> scan_memory(const std::string &input, size_t max)
{
    std::unique_ptr<InStream> in(new InStream);
    in_open_memory(in.get(), input.data(), input.size());
    return scan_all(in.get(), max);
}

// Buffers below WORD_BUFFER - 1 characters take the general path, the others
// the fixed-size copy too; 1 reads a character at a time.
const size_t buffer_sizes[] = {1, 7, 40, WORD_BUFFER - 1, WORD_BUFFER, 255};

struct ScanCase {
    const char *name;
    std::string input;
    std::vector<Step> steps;
};

const std::string A40 = letters(40);
const std::string WORD_CHARS = "_0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

const ScanCase scan_cases[] = {
    {"empty", "", {{"", "", EOF}}},
    {"only separators", " \t\n\n", {{" \t\n\n", "", EOF}}},
    {"word at end of file", "alpha", {{"", "alpha", EOF}, {"", "", EOF}}},
    {"separators around words", "x = alpha(1);\n",
     {{"", "x", ' '}, {" = ", "alpha", '('}, {"(1);\n", "", EOF}}},
    {"line ends crossed", "\n\n  \r\nz\n", {{"\n\n  \r\n", "z", '\n'}, {"\n", "", EOF}}},
    {"41 letters", letters(41), {{"", letters(41), EOF}, {"", "", EOF}}},
    {"95 letters", letters(95) + ";", {{"", letters(95), ';'}, {";", "", EOF}}},
    {"digits after 40 letters", A40 + "123q", {{"", A40 + "123q", EOF}, {"", "", EOF}}},
    {"underscore and digit after 40 letters", A40 + "_9 x",
     {{"", A40 + "_9", ' '}, {" ", "x", EOF}, {"", "", EOF}}},
    {"40 letters exactly", A40 + " ", {{"", A40, ' '}, {" ", "", EOF}}},
    {"47 and 48 letters", letters(47) + "(" + letters(48) + ")",
     {{"", letters(47), '('}, {"(", letters(48), ')'}, {")", "", EOF}}},
    {"100000 characters with digits", "+" + letters(50000) + "0123" + letters(49996, 'b') + "\n",
     {{"+", letters(50000) + "0123" + letters(49996, 'b'), '\n'}, {"\n", "", EOF}}},
    {"digit cannot start a word", "9lives", {{"9", "lives", EOF}, {"", "", EOF}}},
    {"digits inside a word", "x9 42", {{"", "x9", ' '}, {" 42", "", EOF}}},
    {"underscores", "_ __init__", {{"", "_", ' '}, {" ", "__init__", EOF}, {"", "", EOF}}},
    {"every word character", WORD_CHARS, {{"", WORD_CHARS, EOF}, {"", "", EOF}}},
    {"every separator", all_separators() + "Z", {{all_separators(), "Z", EOF}, {"", "", EOF}}},
    // The result is the byte as 0..255, never a negative char.
    {"high bytes split words", "caf\xc3\xa9s",
     {{"", "caf", 0xc3}, {"\xc3\xa9", "s", EOF}, {"", "", EOF}}},
    {"NUL and bytes 128..255", std::string("a\0b", 3) + high_bytes() + "c",
     {{"", "a", 0}, {std::string(1, '\0'), "b", 128}, {high_bytes(), "c", EOF}, {"", "", EOF}}},
};

void PrintTo(const ScanCase &c, std::ostream *os)
{
    *os << c.name;
}

class ScanTable : public testing::TestWithParam<ScanCase> {};

TEST_P(ScanTable, WordsSeparatorsAndResults)
{
    for (size_t max : buffer_sizes) {
        SCOPED_TRACE("buffer of " + std::to_string(max) + " characters");
        EXPECT_EQ(scan_memory(GetParam().input, max), GetParam().steps);
    }
}

// pass_word copies the rest of a word, digits included, and stops at the
// first separator, which stays unread.
TEST(Scanner, PassWordCopiesTheRestOfTheWord)
{
    struct {
        std::string input;
        size_t max;
        std::string piece, rest;
        int next;
    } cases[] = {
        {"abcdefgh12_x yz", 3, "abc", "defgh12_x", ' '},
        {"abc9", 3, "abc", "9", EOF},
        {"abcd", 3, "abc", "d", EOF},
        {letters(200) + "\xff", 100, letters(100), letters(100), 0xff},
        {letters(60) + "7;", WORD_BUFFER - 1, letters(WORD_BUFFER - 1),
         letters(60 - (WORD_BUFFER - 1)) + "7", ';'},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(escaped(c.input.substr(0, 20)));
        for (bool with_echo : {true, false}) {
            InStream in;
            in_open_memory(&in, c.input.data(), c.input.size());
            std::vector<char> word(c.max + 1);
            EXPECT_TRUE(is_word_char(read_word(word.data(), c.max, &in, nullptr)));
            EXPECT_EQ(word.data(), c.piece);
            EchoSink echo;
            EXPECT_EQ(pass_word(&in, with_echo ? echo.stream() : nullptr), c.next);
            EXPECT_EQ(echo.take(), with_echo ? c.rest : "");
            EXPECT_EQ(in_getc(&in), c.next);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scanner, ScanTable, testing::ValuesIn(scan_cases),
                         row_name<ScanCase>);

TEST(Scanner, SkipToWordWithoutEchoLeavesTheWordUnread)
{
    const std::string input = "\n\n// \xff\n\n  name";
    InStream in;
    in_open_memory(&in, input.data(), input.size());
    EXPECT_EQ(skip_to_word(&in, nullptr), 'n');
    EXPECT_EQ(skip_to_word(&in, nullptr), 'n');
    char word[WORD_BUFFER];
    EXPECT_EQ(read_word(word, WORD_BUFFER - 1, &in, nullptr), EOF);
    EXPECT_STREQ(word, "name");
    EXPECT_EQ(skip_to_word(&in, nullptr), EOF);
}

TEST(Scanner, SkipLine)
{
    struct {
        std::string input;
        int result;
        std::string rest;
    } cases[] = {
        {"", EOF, ""},
        {"abc", EOF, ""},
        {"\n", '\n', ""},
        {"\nabc", '\n', "abc"},       // just before a line feed: only it goes
        {"a b\nc d\n", '\n', "c d\n"},
        {"a\r\nb", '\n', "b"},
        {std::string("a\0\xff\n!", 5), '\n', "!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(escaped(c.input));
        InStream in;
        in_open_memory(&in, c.input.data(), c.input.size());
        EXPECT_EQ(skip_line(&in), c.result);
        std::string rest;
        for (int ch; (ch = in_getc(&in)) != EOF;)
            rest += static_cast<char>(ch);
        EXPECT_EQ(rest, c.rest);
        EXPECT_EQ(skip_line(&in), EOF);
    }
}

TEST(Stream, PushBack)
{
    const char data[] = "ab";
    InStream in;
    in_open_memory(&in, data, 2);
    EXPECT_EQ(in_getc(&in), 'a');
    in_ungetc(&in, 'a');
    EXPECT_EQ(in_getc(&in), 'a');
    in_ungetc(&in, EOF); // pushing back end of file does nothing
    EXPECT_EQ(in_getc(&in), 'b');
    EXPECT_EQ(in_getc(&in), EOF);
    // After end of file a pushed-back byte is read once, then end of file again.
    in_ungetc(&in, 'b');
    EXPECT_EQ(in_getc(&in), 'b');
    EXPECT_EQ(in_getc(&in), EOF);
    in_ungetc(&in, 'x'); // a byte other than the last one read
    EXPECT_EQ(in_getc(&in), 'x');
    EXPECT_EQ(in_getc(&in), EOF);
    in_ungetc(&in, EOF);
    EXPECT_EQ(in_getc(&in), EOF);
    EXPECT_EQ(in.error, 0);
}

TEST(Stream, PushBackOfAnotherByteMidStream)
{
    const char data[] = "abc";
    InStream in;
    in_open_memory(&in, data, 3);
    EXPECT_EQ(in_getc(&in), 'a');
    in_ungetc(&in, 0xff);
    EXPECT_EQ(in_getc(&in), 0xff);
    in_ungetc(&in, 0xff); // again, now from the push-back slot itself
    EXPECT_EQ(in_getc(&in), 0xff);
    EXPECT_EQ(in_getc(&in), 'b');
    in_ungetc(&in, 'b');
    EXPECT_EQ(in_getc(&in), 'b');
    EXPECT_EQ(in_getc(&in), 'c');
    EXPECT_EQ(in_getc(&in), EOF);
}

// A push-back served from the stream's own slot must not leave the stream
// believing that the byte before the caller's data can be stepped back to.
// The empty data block is as large as a stream and made after it, which puts
// it above the stream in memory, where the address test would pass.
TEST(Stream, PushBackBeforeFirstReadOfAnEmptyStream)
{
    for (int fd_stream = 0; fd_stream < 2; fd_stream++) {
        SCOPED_TRACE(fd_stream ? "fd" : "memory");
        std::unique_ptr<InStream> in(new InStream);
        std::unique_ptr<unsigned char[]> empty(new unsigned char[sizeof(InStream)]());
        int fd = memfd_create("empty", MFD_CLOEXEC);
        if (fd_stream)
            in_open_fd(in.get(), fd);
        else
            in_open_memory(in.get(), empty.get(), 0);
        in_ungetc(in.get(), 'q');
        EXPECT_EQ(in_getc(in.get()), 'q');
        EXPECT_EQ(in_getc(in.get()), EOF);
        in_ungetc(in.get(), 'r');
        EXPECT_EQ(in_getc(in.get()), 'r');
        EXPECT_EQ(in_getc(in.get()), EOF);
        close(fd);
    }
}

// Input larger than the stream's buffer, read through a real descriptor:
// words straddle buffer boundaries, end exactly at one, and identifiers
// longer than the read buffer cross one, and a whole stream buffer.
TEST(Stream, WordsAcrossBufferBoundaries)
{
    const size_t B = STREAM_BUFFER_SIZE;
    std::string input;
    auto pad_to = [&](size_t offset) {
        while (input.size() < offset)
            input += input.size() % 61 == 60 ? '\n' : ' ';
    };
    pad_to(B - 3);
    input += "straddle";                 // bytes B-3 .. B+4
    pad_to(2 * B - 6);
    input += "ending";                   // last byte is the buffer's last
    input += "(";
    pad_to(3 * B - 20);
    const std::string long_word = letters(30, 'p') + letters(10, 'q') + "9r";
    input += long_word + "-";            // crosses the boundary; a digit in it
    const std::string huge_word = letters(B + 100, 'h') + "42";
    input += huge_word + "\n";          // spans a whole buffer
    pad_to(6 * B);
    input += "x";                        // first byte of a buffer, then EOF

    int fd = memfd_create("big", MFD_CLOEXEC);
    ASSERT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    for (size_t max : buffer_sizes) {
        SCOPED_TRACE("buffer of " + std::to_string(max) + " characters");
        ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
        std::unique_ptr<InStream> in(new InStream);
        in_open_fd(in.get(), fd);
        std::vector<Step> steps = scan_all(in.get(), max);

        std::vector<std::string> words;
        std::string rebuilt;
        for (const Step &s : steps) {
            rebuilt += s.echo + s.word;
            if (!s.word.empty())
                words.push_back(s.word);
        }
        EXPECT_EQ(rebuilt.size(), input.size());
        EXPECT_TRUE(rebuilt == input) << "echo and words do not give back the input";
        std::vector<std::string> expected = {"straddle", "ending", long_word, huge_word, "x"};
        EXPECT_EQ(words, expected);
        ASSERT_EQ(steps.size(), 6u);
        EXPECT_EQ(steps[1].next, '(');
        EXPECT_EQ(steps[2].next, '-');
        EXPECT_EQ(steps[3].next, '\n');
        EXPECT_EQ(in->error, 0);
    }
    close(fd);
}

// pass_word streams a word of several buffers through a descriptor.
TEST(Stream, PassWordAcrossBuffers)
{
    const std::string input = "w" + letters(3 * STREAM_BUFFER_SIZE + 5, 'k') + "9 tail";
    int fd = memfd_create("long", MFD_CLOEXEC);
    ASSERT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    std::unique_ptr<InStream> in(new InStream);
    in_open_fd(in.get(), fd);
    char word[2];
    EXPECT_EQ(read_word(word, 1, in.get(), nullptr), 'k');
    EchoSink echo;
    EXPECT_EQ(pass_word(in.get(), echo.stream()), ' ');
    EXPECT_TRUE(echo.take() == input.substr(1, input.size() - 6));
    EXPECT_EQ(read_word(word, 1, in.get(), nullptr), 'a');
    EXPECT_STREQ(word, "t");
    close(fd);
}

TEST(Stream, ReadErrorCountsAsEndOfFileAndIsKept)
{
    int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); // opens, but read fails
    ASSERT_GE(fd, 0);
    std::unique_ptr<InStream> in(new InStream);
    in_open_fd(in.get(), fd);
    char word[WORD_BUFFER];
    EXPECT_EQ(read_word(word, WORD_BUFFER - 1, in.get(), nullptr), EOF);
    EXPECT_STREQ(word, "");
    EXPECT_EQ(in_getc(in.get()), EOF);
    EXPECT_EQ(in->error, EISDIR);
    close(fd);
}

// --- Words by tokswap-files' rule ------------------------------------------------

struct WordsCase {
    const char *name;
    std::string text;
    std::vector<std::string> words; // by WORD_RULE_FILES, in order
};

// Rows hold UTF-8 as escapes, so that each byte is seen.
const WordsCase words_cases[] = {
    {"Latin with diacritics", "\xC4\x90o\xC3\xA0n caf\xC3\xA9 na\xC3\xAFve_count",
     {"\xC4\x90o\xC3\xA0n", "caf\xC3\xA9", "na\xC3\xAFve_count"}},
    {"Greek", "\xCE\xA9mega=\xCE\xB1\xCE\xB2\xCE\xB3;", {"\xCE\xA9mega", "\xCE\xB1\xCE\xB2\xCE\xB3"}},
    {"Cyrillic", "\xD0\xBF\xD0\xB5\xD1\x80\xD0\xB5\xD0\xBC\xD0\xB5\xD0\xBD\xD0\xBD\xD0\xB0\xD1\x8F(x)",
     {"\xD0\xBF\xD0\xB5\xD1\x80\xD0\xB5\xD0\xBC\xD0\xB5\xD0\xBD\xD0\xBD\xD0\xB0\xD1\x8F", "x"}},
    {"CJK", "\xE5\x8F\x98\xE9\x87\x8F+\xE5\x80\xA4", {"\xE5\x8F\x98\xE9\x87\x8F", "\xE5\x80\xA4"}},
    {"a letter outside the first plane", "\xF0\x9D\x91\xA5+1", {"\xF0\x9D\x91\xA5"}},
    {"combining marks after a letter", "e\xCC\x81" "cole a\xCC\x81\xCC\x88",
     {"e\xCC\x81" "cole", "a\xCC\x81\xCC\x88"}},
    {"a letter after an underscore", "_\xC3\xA9 __\xE5\x8F\x98", {"_\xC3\xA9", "__\xE5\x8F\x98"}},
    {"a middle dot goes on in a word", "l\xC2\xB7l", {"l\xC2\xB7l"}},
    {"em dash", "a\xE2\x80\x94" "b", {"a", "b"}},
    {"curly quotes", "\xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x80\x98x\xE2\x80\x99s",
     {"quoted", "x", "s"}},
    {"no-break space", "a\xC2\xA0" "b", {"a", "b"}},
    {"ideographic space", "\xE5\x8F\x98\xE3\x80\x80\xE5\x80\xA4", {"\xE5\x8F\x98", "\xE5\x80\xA4"}},
    {"an emoji is no letter", "a\xF0\x9F\x98\x80" "b", {"a", "b"}},
    {"a mark after a separator begins no word", " \xCC\x81" "abc d", {"d"}},
    {"a digit begins a number", "0xff 9lives 1.5f x9", {"x9"}},
    {"an invalid byte", "ab\xFF" "cd\x80" "ef", {"ab", "cd", "ef"}},
    {"a sequence cut short", "ab\xC3" "cd\xE2\x82" "ef\xF0\x9F\x98" "gh", {"ab", "cd", "ef", "gh"}},
    {"overlong forms, a surrogate, past U+10FFFF",
     "ab\xC0\xAF" "cd\xE0\x80\xAF" "ef\xED\xA0\x80" "gh\xF4\x90\x80\x80" "ij",
     {"ab", "cd", "ef", "gh", "ij"}},
    {"a sequence cut short by the end", "caf\xC3", {"caf"}},
};

void PrintTo(const WordsCase &c, std::ostream *os)
{
    *os << c.name;
}

class Words : public testing::TestWithParam<WordsCase> {};

std::vector<std::string> words_found(const std::string &text, unsigned rule)
{
    std::vector<WordSpan> spans(text.size());
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text.data());
    size_t n = find_words(p, p + text.size(), rule, spans.data(), spans.size());
    std::vector<std::string> words;
    for (size_t i = 0; i < n; i++)
        words.emplace_back(reinterpret_cast<const char *>(spans[i].start), spans[i].end - spans[i].start);
    return words;
}

// Tables that rename each of the row's words w to "<w>", so that the output
// shows where translation saw each whole word; and every other piece of
// the text made of word characters and bytes from 0x80 up to "#", so that a
// word cut in two, or found inside a number, shows too.
struct MarkingTables {
    NameTables tables;
    MarkingTables(const std::string &text, const std::vector<std::string> &words)
    {
        EXPECT_EQ(new_name_tables(&tables, WORD_RULE_FILES), LOAD_OK);
        std::set<std::string> pieces;
        for (size_t i = 0; i < text.size(); i++) {
            for (size_t n = 1; i + n <= text.size(); n++) {
                unsigned char b = static_cast<unsigned char>(text[i + n - 1]);
                if (!is_word_char(b) && b < 0x80)
                    break;
                pieces.insert(text.substr(i, n));
            }
        }
        for (const std::string &w : words)
            pieces.erase(w);
        std::string decoy = "#";
        for (std::string p : pieces)
            EXPECT_NE(add_pair(&tables, &p[0], &decoy[0], nullptr), nullptr);
        for (std::string w : words) {
            std::string marked = "<" + w + ">";
            EXPECT_NE(add_pair(&tables, &w[0], &marked[0], nullptr), nullptr);
        }
        EXPECT_EQ(finish_tables(&tables), LOAD_OK);
    }
    ~MarkingTables() { release_tables(&tables); }
};

std::string marked(const std::string &text, const std::vector<std::string> &words)
{
    std::string out;
    size_t at = 0;
    for (const std::string &w : words) {
        size_t found = text.find(w, at);
        if (found == std::string::npos)
            return "(the row's words are not in its text)";
        out += text.substr(at, found - at) + "<" + w + ">";
        at = found + w.size();
    }
    return out + text.substr(at);
}

std::string translated(InStream *in, const NameTables *tables)
{
    std::unique_ptr<OutStream> out(new OutStream);
    out_open_fd(out.get(), -1);
    out_open_memory(out.get());
    translate(in, out.get(), tables);
    EXPECT_EQ(out_flush(out.get()), 0);
    std::string s(reinterpret_cast<const char *>(out->memory), out->memory_size);
    out_free_memory(out.get());
    return s;
}

// The scanner classifies 64 bytes at a time: the text is placed at each
// offset from the start of such a block, so that every character of it
// crosses from one block to the next once.
TEST_P(Words, FoundAndRenamedWhole)
{
    const WordsCase &c = GetParam();
    MarkingTables m(c.text, c.words);
    for (size_t before = 0; before <= 64; before++) {
        SCOPED_TRACE(std::to_string(before) + " bytes before the text");
        std::string pad(before, ' ');
        std::string input = pad + c.text;
        EXPECT_EQ(words_found(input, WORD_RULE_FILES), c.words);
        std::unique_ptr<InStream> in(new InStream);
        in_open_memory(in.get(), input.data(), input.size());
        EXPECT_EQ(escaped(translated(in.get(), &m.tables)), escaped(pad + marked(c.text, c.words)));
    }
}

// The same text read through a descriptor, placed so that the first read
// of the stream ends at each of its bytes in turn: inside a word, inside a
// character, between them.
TEST_P(Words, AcrossTheEndOfTheReadingBuffer)
{
    const WordsCase &c = GetParam();
    MarkingTables m(c.text, c.words);
    int fd = memfd_create("words", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (size_t before = 0; before <= c.text.size(); before++) {
        SCOPED_TRACE(std::to_string(before) + " bytes before the buffer's end");
        std::string pad(STREAM_BUFFER_SIZE - before, ' ');
        std::string input = pad + c.text;
        ASSERT_EQ(ftruncate(fd, 0), 0);
        ASSERT_EQ(pwrite(fd, input.data(), input.size(), 0), static_cast<ssize_t>(input.size()));
        ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
        std::unique_ptr<InStream> in(new InStream);
        in_open_fd(in.get(), fd);
        EXPECT_EQ(escaped(translated(in.get(), &m.tables)), escaped(pad + marked(c.text, c.words)));
    }
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(Scanner, Words, testing::ValuesIn(words_cases), row_name<WordsCase>);

// The vector ways of classifying a chunk against the loop over its bytes:
// each byte value in every lane, and blocks of seeded random bytes.
TEST(WordFinder, VectorClassesAgreeWithTheLoop)
{
    unsigned char block[64];
    uint64_t seed = 7;
    for (unsigned round = 0; round < 256 + 512; round++) {
        for (unsigned i = 0; i < 64; i++) {
            seed = seed * 6364136223846793005u + 1442695040888963407u;
            block[i] = round < 256 ? static_cast<unsigned char>(round + i * (round & 1))
                                   : static_cast<unsigned char>(seed >> 56);
        }
        ChunkClasses want = chunk_classes(SCAN_PORTABLE, block);
        for (unsigned path = SCAN_SSE2; path < SCAN_PATHS; path++) {
            if (!chunk_path_available(static_cast<ScanPath>(path)))
                continue;
            ChunkClasses got = chunk_classes(static_cast<ScanPath>(path), block);
            SCOPED_TRACE("path " + std::to_string(path) + ", round " + std::to_string(round));
            EXPECT_EQ(got.starts, want.starts);
            EXPECT_EQ(got.parts, want.parts);
            EXPECT_EQ(got.high, want.high);
        }
    }
    // The loop itself, for a few bytes of each class.
    std::memset(block, ' ', sizeof block);
    std::memcpy(block, "aZ_09@[`{/:\x80\xff", 13);
    ChunkClasses c = chunk_classes(SCAN_PORTABLE, block);
    EXPECT_EQ(c.starts, 0x7u);
    EXPECT_EQ(c.parts, 0x1Fu);
    EXPECT_EQ(c.high, 0x1800u);
}

std::vector<WordSpan> words_by_path(const unsigned char *p, const unsigned char *end, unsigned rule,
                                    ScanPath path)
{
    std::vector<WordSpan> spans(static_cast<size_t>(end - p) + 1);
    spans.resize(find_words_by_path(p, end, rule, path, spans.data(), spans.size()));
    return spans;
}

// The words found by every path and rule against the portable finder's,
// in texts that put every byte value at the edges of a chunk (the last
// and first bytes, inside a word, a number and a UTF-8 character), for
// every alignment of the text, ending at a chunk's edge or just off it.
TEST(WordFinder, EveryPathFindsThePortableWords)
{
    const std::string base = "ab_9 x\xC3\xA9y 12cd \xE5\x8F\x98q;z0 ";
    std::vector<unsigned char> memory(64 + 192 + 64);
    const size_t edges[] = {0, 1, 62, 63, 64, 65, 126, 127};
    const size_t lengths[] = {63, 64, 65, 128, 129, 150};
    for (size_t align = 0; align < 64; align += 5) {
        for (size_t length : lengths) {
            unsigned char *text = memory.data() + align;
            for (size_t i = 0; i < length; i++)
                text[i] = static_cast<unsigned char>(base[i % base.size()]);
            for (size_t at : edges) {
                if (at >= length)
                    continue;
                unsigned char kept = text[at];
                for (unsigned b = 0; b < 256; b++) {
                    text[at] = static_cast<unsigned char>(b);
                    for (unsigned rule = 0; rule < 4; rule++) {
                        std::vector<WordSpan> want = words_by_path(text, text + length, rule, SCAN_PORTABLE);
                        for (unsigned path = SCAN_SSE2; path < SCAN_PATHS; path++) {
                            if (!chunk_path_available(static_cast<ScanPath>(path)))
                                continue;
                            std::vector<WordSpan> got =
                                words_by_path(text, text + length, rule, static_cast<ScanPath>(path));
                            bool same = got.size() == want.size();
                            for (size_t w = 0; same && w < got.size(); w++)
                                same = got[w].start == want[w].start && got[w].end == want[w].end;
                            ASSERT_TRUE(same) << "path " << path << " rule " << rule << " align " << align
                                              << " length " << length << " byte " << b << " at " << at;
                        }
                    }
                }
                text[at] = kept;
            }
        }
    }
}

// The finder against find_words' own search by tokswap's rule, which
// reads through the same masks only where its words lie in the buffer.
TEST(WordFinder, WordsAcrossChunksAndAtTheEnd)
{
    struct Row {
        std::string text;
        std::vector<std::string> words;
    };
    const Row rows[] = {
        {std::string(63, ' ') + "ab cd", {"ab", "cd"}},
        {std::string(60, ' ') + std::string(70, 'w') + " 9lives x9", {std::string(70, 'w'), "lives", "x9"}},
        {std::string(64, '1') + "a" + std::string(63, '2') + "_", {"a" + std::string(63, '2') + "_"}},
        {std::string(127, ' ') + "z", {"z"}},
        {"", {}},
    };
    for (const Row &row : rows) {
        const unsigned char *p = reinterpret_cast<const unsigned char *>(row.text.data());
        for (unsigned path = SCAN_PORTABLE; path < SCAN_PATHS; path++) {
            if (!chunk_path_available(static_cast<ScanPath>(path)))
                continue;
            std::vector<std::string> found;
            for (const WordSpan &w : words_by_path(p, p + row.text.size(), WORD_RULE_TOKSWAP,
                                                   static_cast<ScanPath>(path)))
                found.emplace_back(reinterpret_cast<const char *>(w.start), w.end - w.start);
            EXPECT_EQ(found, row.words) << "path " << path << ": " << row.text;
        }
    }
}

// Translation remembers the keys it found last, each at a place chosen by
// the word's length, first eight and last eight bytes.  Keys that agree in
// all three (only a middle byte differs) share a place, and so do the words
// beside them that are no key though they pass the filter the same way;
// so do keys of eight bytes or fewer that differ only in their length.
// Met in turn, again and again, each must still be told apart by its whole
// name.  The text is read through a descriptor, so that words also cross
// the ends of the reading buffer.
TEST(Translate, KeysThatShareAPlaceInTheCacheAreEachRenamed)
{
    for (unsigned rule : {unsigned(WORD_RULE_TOKSWAP), unsigned(WORD_RULE_FILES)}) {
        SCOPED_TRACE("word rule " + std::to_string(rule));
        NameTables tables;
        ASSERT_EQ(new_name_tables(&tables, rule), LOAD_OK);
        std::vector<std::pair<std::string, std::string>> pairs;
        std::vector<std::string> others;
        for (char c = 'a'; c <= 'z'; c++) {
            std::string name = std::string("frontpart") + c + "backpart";
            if (c % 2)
                pairs.emplace_back(name, std::string("K") + c);
            else
                others.push_back(name);
        }
        for (size_t n = 1; n <= 8; n++) {
            std::string shortname(n, 'q');
            if (n % 2)
                pairs.emplace_back(shortname, "S" + std::to_string(n));
            else
                others.push_back(shortname);
        }
        for (int i = 0; i < 3000; i++)
            pairs.emplace_back("name_" + std::to_string(i), "N" + std::to_string(i));
        for (auto &pair : pairs) {
            std::string key = pair.first, partner = pair.second;
            ASSERT_NE(add_pair(&tables, &key[0], &partner[0], nullptr), nullptr);
        }
        ASSERT_EQ(finish_tables(&tables), LOAD_OK);

        std::vector<std::pair<std::string, std::string>> words(pairs);
        for (const std::string &o : others)
            words.emplace_back(o, o);
        words.emplace_back("name_3000", "name_3000");
        words.emplace_back("name_", "name_");
        std::string text, expected;
        unsigned long long seed = 1;
        for (int round = 0; round < 8; round++) {
            for (size_t i = 0; i < words.size(); i++) {
                seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
                const auto &w = words[(seed >> 33) % words.size()];
                const char *gap = (seed >> 20) % 3 == 0 ? "\n" : " ";
                text += w.first + gap;
                expected += w.second + gap;
            }
        }
        int fd = memfd_create("cache", MFD_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
        std::unique_ptr<InStream> in(new InStream);
        in_open_fd(in.get(), fd);
        EXPECT_TRUE(translated(in.get(), &tables) == expected);
        close(fd);
        release_tables(&tables);
    }
}

} // namespace
