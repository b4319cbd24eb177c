// Hostile inputs through the real binary: every byte value, inputs far larger
// than any buffer, odd pairs files and broken standard streams.  Each case
// states the exact standard output, standard error and status.  Inputs are
// generated while they are fed, and output is compared as it arrives, so the
// large cases never hold their data in memory.
#include "child_run.h"
#include "usage_text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

using Generator = std::function<size_t(char *, size_t)>;

// text, count times over.
Generator repeat(std::string text, size_t count)
{
    size_t at = 0, done = 0;
    return [text, count, at, done](char *data, size_t size) mutable {
        size_t n = 0;
        while (n < size && done < count) {
            size_t step = std::min(size - n, text.size() - at);
            std::memcpy(data + n, text.data() + at, step);
            n += step;
            at += step;
            if (at == text.size()) {
                at = 0;
                done++;
            }
        }
        return n;
    };
}

Generator concat(Generator first, Generator second)
{
    bool first_done = false;
    return [first, second, first_done](char *data, size_t size) mutable {
        if (!first_done) {
            size_t n = first(data, size);
            if (n != 0)
                return n;
            first_done = true;
        }
        return second(data, size);
    };
}

// Compares a stream, as it arrives, with what a generator yields.
struct StreamCheck {
    Generator expected;
    std::vector<char> want = std::vector<char>(1 << 16);
    size_t want_at = 0, want_end = 0;
    unsigned long long seen = 0;
    bool differs = false;
    std::string report;

    void take(const char *data, size_t size)
    {
        for (size_t i = 0; i < size && !differs; seen++, i++) {
            if (want_at == want_end) {
                want_at = 0;
                want_end = expected(want.data(), want.size());
            }
            if (want_end == 0 || data[i] != want[want_at]) {
                differs = true;
                report = "output differs at byte " + std::to_string(seen) + ": got "
                    + std::string(data + i, std::min<size_t>(size - i, 60)) + "; expected "
                    + (want_end == 0 ? "end of output" : std::string(&want[want_at], std::min<size_t>(want_end - want_at, 60)));
            }
            want_at++;
        }
    }

    void finish()
    {
        if (differs)
            return;
        if (want_at == want_end) {
            want_at = 0;
            want_end = expected(want.data(), want.size());
        }
        if (want_end != 0) {
            differs = true;
            report = "output ends early, after " + std::to_string(seen) + " bytes; expected next: "
                + std::string(&want[want_at], std::min<size_t>(want_end - want_at, 60));
        }
    }
};

struct Case {
    std::string name;
    std::vector<std::string> args; // "{pairs}" stands for the written pairs file, "{dir}" for the work directory
    std::string pairs;             // contents of the pairs file
    Generator input;
    Generator output;
    std::string err;
    int status;
    void (*setup)(ChildSpec &request) = nullptr;
    // When not 0, the pairs file is this many lines "n<i> m<i>" instead.
    unsigned numbered_pairs = 0;
};

// Test names print the case's name, not its bytes.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

std::string pairs_of_all_bytes_input()
{
    std::string text;
    for (int b = 0; b < 256; b++)
        text += static_cast<char>(b);
    for (int b = 0; b < 256; b++) {
        if (!std::isalnum(b) && b != '_')
            text += static_cast<char>(b) + std::string("alpha") + static_cast<char>(b);
    }
    return text;
}

std::string pairs_of_all_bytes_output()
{
    std::string text;
    for (int b = 0; b < 256; b++) {
        if (b == 'A')
            text += "upper";
        else if (b == '_')
            text += "under";
        else if (b == 'a')
            text += "lower";
        else if (!std::isalpha(b))
            text += static_cast<char>(b);
    }
    for (int b = 0; b < 256; b++) {
        if (!std::isalnum(b) && b != '_')
            text += static_cast<char>(b) + std::string("beta") + static_cast<char>(b);
    }
    return text;
}

const size_t hundred_mb_repeats = 100 * 1000 * 1000 / 20;

std::vector<Case> cases()
{
    const std::string x40(40, 'x');
    const std::string long_missing_300 = "/nonexistent-" + std::string(287, 'p');
    const std::string long_missing_5000 = "/nonexistent-" + std::string(4987, 'q');
    return {
        {"all_byte_values_pass_around_renamed_words", {"{pairs}"},
         "ABCDEFGHIJKLMNOPQRSTUVWXYZ upper\n_ under\nabcdefghijklmnopqrstuvwxyz lower\nalpha beta\n",
         input_of(pairs_of_all_bytes_input()), input_of(pairs_of_all_bytes_output()), "", 0},
        // 20 bytes a repeat, no line feed anywhere: one line of 100 MB.
        {"line_of_100_MB_without_line_feed", {"{pairs}"}, "alpha omega\n",
         repeat(std::string("alpha beta_1 (x)\t\r\0;", 20), hundred_mb_repeats),
         repeat(std::string("omega beta_1 (x)\t\r\0;", 20), hundred_mb_repeats), "", 0},
        // Its first 40 characters and its last 7 are names: the identifier is
        // neither; it streams through whole.
        {"identifier_of_10_million_characters_passes_whole", {"{pairs}"}, x40 + " y\nxxxxxxx z\n",
         concat(repeat("x", 10000007), input_of("\n")), concat(repeat("x", 10000007), input_of("\n")),
         "", 0},
        {"identifier_of_10_million_characters_renamed_whole", {"{pairs}"},
         std::string(10000007, 'x') + " y\nx z\n", concat(repeat("x", 10000007), input_of(" x\n")),
         input_of("y z\n"), "", 0},
        {"input_ending_inside_a_word", {"{pairs}"}, "alpha beta\n", input_of("alpha alp alpha"),
         input_of("beta alp beta"), "", 0},
        {"input_ending_inside_a_long_word", {"{pairs}"}, x40 + " y\nx z\n", input_of(x40 + "x"),
         input_of(x40 + "x"), "", 0},
        {"pairs_file_dev_null_copies_unchanged", {"/dev/null"}, "", input_of("alpha \x01\n"),
         input_of("alpha \x01\n"), "", 0},
        {"pairs_file_directory", {"{dir}"}, "", input_of("alpha\n"), input_of(""),
         "can't read {dir}" + USAGE, 1},
        {"pairs_file_missing", {"{dir}/absent"}, "", input_of("alpha\n"), input_of(""),
         "can't open {dir}/absent" + USAGE, 1},
        {"pairs_name_of_300_bytes_missing", {long_missing_300}, "", input_of("alpha\n"), input_of(""),
         "can't open " + long_missing_300 + USAGE, 1},
        {"pairs_name_of_5000_bytes_missing", {long_missing_5000}, "", input_of("alpha\n"), input_of(""),
         "can't open " + long_missing_5000 + USAGE, 1},
        {"stdin_closed", {"{pairs}"}, "alpha beta\n", nullptr, input_of(""),
         "\nCan't read standard input: Bad file descriptor\n", 1,
         [](ChildSpec &request) { request.close_stdin = true; }},
        {"stdout_closed", {"{pairs}"}, "alpha beta\n", input_of("alpha\n"), input_of(""),
         "\nCan't write standard output: Bad file descriptor\n", 1,
         [](ChildSpec &request) { request.close_stdout = true; }},
        {"stdout_full", {"{pairs}"}, "alpha beta\n", repeat("alpha ", 100000), input_of(""),
         "\nCan't write standard output: No space left on device\n", 1,
         [](ChildSpec &request) { request.stdout_fd = open("/dev/full", O_WRONLY | O_CLOEXEC); }},
        {"one_million_pairs", {"{pairs}"}, "", input_of("n0 n999999 n123456 m5 n1000000\n"),
         input_of("m0 m999999 m123456 m5 n1000000\n"), "", 0, nullptr, 1000000},
        {"one_million_pairs_reversed", {"-r", "{pairs}"}, "", input_of("m0 m999999 n5 m1000000\n"),
         input_of("n0 n999999 n5 m1000000\n"), "", 0, nullptr, 1000000},
    };
}

std::string replace_all(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class WorkDir : public ::testing::Test {
protected:
    ScratchDir scratch;
    const std::string dir = scratch.path();
};

class Hostile : public WorkDir, public ::testing::WithParamInterface<Case> {};

TEST_P(Hostile, ExactOutputAndStatus)
{
    const Case &c = GetParam();
    std::string pairs_path = dir + "/idpairs";
    if (c.numbered_pairs != 0) {
        write_numbered_lines(pairs_path, c.numbered_pairs, "n%u m%u\n");
    } else {
        std::FILE *file = std::fopen(pairs_path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(c.pairs.data(), 1, c.pairs.size(), file);
        ASSERT_EQ(std::fclose(file), 0);
    }

    ChildSpec request;
    request.argv = {TOKSWAP_BINARY};
    for (const std::string &arg : c.args)
        request.argv.push_back(replace_all(replace_all(arg, "{pairs}", pairs_path), "{dir}", dir));
    request.argv = wrapped(request.argv);
    request.input = c.input;
    StreamCheck check;
    check.expected = c.output;
    request.output = [&check](const char *data, size_t size) { check.take(data, size); };
    if (c.setup != nullptr)
        c.setup(request);
    ChildResult result = run_child(request);
    if (request.stdout_fd >= 0)
        close(request.stdout_fd);
    check.finish();

    EXPECT_FALSE(check.differs) << check.report;
    EXPECT_EQ(result.err, replace_all(c.err, "{dir}", dir));
    EXPECT_EQ(result.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Cases, Hostile, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &info) { return info.param.name; });

// A successful run with the given pairs file.
void expect_renaming(const std::string &pairs, const std::string &input, const std::string &output)
{
    ChildSpec request;
    request.argv = wrapped({TOKSWAP_BINARY, pairs});
    request.input = input_of(input);
    ChildResult result = run_child(request);
    EXPECT_EQ(result.out, output);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

// A pairs file of 300 bytes of path that exists is opened by its whole name.
TEST_F(WorkDir, PairsPathOf300BytesIsUsedWhole)
{
    std::string path = dir;
    while (path.size() < 300)
        path += "/" + std::string(60, 'd');
    fs::create_directories(path);
    path += "/idpairs";
    ASSERT_GE(path.size(), 300u);
    std::FILE *file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("alpha beta\n", file);
    std::fclose(file);
    expect_renaming(path, "alpha\n", "beta\n");
}

// A FIFO as pairs file is read like any file, however its writer paces it.
TEST_F(WorkDir, PairsFileFifo)
{
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&fifo] {
        int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0)
            return;
        for (const char *piece : {"alpha ", "beta\nga", "mma delta\n"}) {
            if (write(fd, piece, std::strlen(piece)) < 0)
                break;
            usleep(20000);
        }
        close(fd);
    });
    expect_renaming(fifo, "alpha gamma\n", "beta delta\n");
    writer.join();
}

} // namespace
