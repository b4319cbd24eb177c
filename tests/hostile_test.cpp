// The real binary on inputs too large to hold: a line of 100 MB, an
// identifier of ten million characters, a million pairs, streams that are
// not ready at every call.  Inputs are generated while they are fed, and the
// output is compared as it arrives, so these cases never hold their data in
// memory.  Also pairs files that the end-to-end table cannot make: a FIFO
// written slowly, a path of 300 bytes.
#include "child_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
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

class Hostile : public ::testing::Test {
protected:
    ScratchDir scratch;
    const std::string dir = scratch.path();
    const std::string pairs = dir + "/idpairs";

    void write_pairs(const std::string &text)
    {
        std::FILE *file = std::fopen(pairs.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(text.data(), 1, text.size(), file);
        ASSERT_EQ(std::fclose(file), 0);
    }

    // Runs tokswap with args on the generated input; the output must be what
    // expected yields, standard error empty, the status 0.
    void expect_streamed(const std::vector<std::string> &args, Generator input,
                         Generator expected, bool nonblocking = false)
    {
        ChildSpec request;
        request.argv = {TOKSWAP_BINARY};
        request.argv.insert(request.argv.end(), args.begin(), args.end());
        request.argv = wrapped(request.argv);
        request.input = std::move(input);
        request.nonblocking = nonblocking;
        StreamCheck check;
        check.expected = std::move(expected);
        request.output = [&check](const char *data, size_t size) { check.take(data, size); };
        ChildResult result = run_child(request);
        check.finish();
        EXPECT_FALSE(check.differs) << check.report;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
    }
};

const size_t hundred_mb_repeats = 100 * 1000 * 1000 / 20;

// 20 bytes a repeat, no line feed anywhere.
TEST_F(Hostile, LineOf100MBWithoutLineFeed)
{
    write_pairs("alpha omega\n");
    expect_streamed({pairs}, repeat(std::string("alpha beta_1 (x)\t\r\0;", 20), hundred_mb_repeats),
                    repeat(std::string("omega beta_1 (x)\t\r\0;", 20), hundred_mb_repeats));
}

// Its first 40 characters and its last 7 are names: the identifier is
// neither, and streams through whole.
TEST_F(Hostile, IdentifierOf10MillionCharactersPassesWhole)
{
    write_pairs(std::string(40, 'x') + " y\nxxxxxxx z\n");
    expect_streamed({pairs}, concat(repeat("x", 10000007), input_of("\n")),
                    concat(repeat("x", 10000007), input_of("\n")));
}

TEST_F(Hostile, IdentifierOf10MillionCharactersRenamedWhole)
{
    write_pairs(std::string(10000007, 'x') + " y\nx z\n");
    expect_streamed({pairs}, concat(repeat("x", 10000007), input_of(" x\n")), input_of("y z\n"));
}

TEST_F(Hostile, OneMillionPairsBothWays)
{
    write_numbered_lines(pairs, 1000000, "n%u m%u\n");
    expect_streamed({pairs}, input_of("n0 n999999 n123456 m5 n1000000\n"),
                    input_of("m0 m999999 m123456 m5 n1000000\n"));
    expect_streamed({"-r", pairs}, input_of("m0 m999999 n5 m1000000\n"),
                    input_of("n0 n999999 n5 m1000000\n"));
}

// Standard input and output inherited non-blocking, on pipes of one page.
// Renaming a to the long name, the output outgrows what the test drains, so
// writes find the pipe full; renaming back, the input is used up faster
// than the test feeds it, so reads find the pipe empty.
TEST_F(Hostile, NonBlockingStreams)
{
    const std::string name = "abcdefghijklmnopqrstuvwxyz";
    write_pairs("a " + name + "\n");
    expect_streamed({pairs}, repeat("a a\n", 250000), repeat(name + " " + name + "\n", 250000),
                    true);
    expect_streamed({"-r", pairs}, repeat(name + " " + name + "\n", 250000),
                    repeat("a a\n", 250000), true);
}

// A pairs file of 300 bytes of path that exists is opened by its whole name.
TEST_F(Hostile, PairsPathOf300BytesIsUsedWhole)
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
    expect_streamed({path}, input_of("alpha\n"), input_of("beta\n"));
}

// A FIFO as pairs file is read like any file, however its writer paces it.
TEST_F(Hostile, PairsFileFifo)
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
    expect_streamed({fifo}, input_of("alpha gamma\n"), input_of("beta delta\n"));
    writer.join();
}

} // namespace
