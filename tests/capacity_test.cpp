// The first-name table at the top of the prime ladder: 8388547 slots, of
// which at most 7339979 can be in use.  A pairs file with exactly that many
// distinct first names (the empty name of the final line feed included)
// loads, and so do lines that only repeat stored names; one name more fails
// with the insertion message and no output.
// Slow (two runs over an 80 MB pairs file), hence a program of its own.
#include "child_run.h"
#include "messages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

const unsigned table_capacity = 7339979;

class Capacity : public ::testing::Test {
protected:
    // lines "n<i> x" for i below count, each ended by a line feed, so the
    // loader also inserts the empty name once.
    std::string write_pairs(unsigned count)
    {
        return write_numbered_lines(scratch.path() + "/idpairs", count, "n%u x\n");
    }

    ChildResult run(const std::string &pairs, const std::string &input)
    {
        ChildSpec request;
        request.argv = wrapped({TOKSWAP_BINARY, pairs});
        request.input = input_of(input);
        return run_child(request);
    }

    ScratchDir scratch;
};

TEST_F(Capacity, FullTableLoads)
{
    std::string pairs = write_pairs(table_capacity - 1);
    ChildResult r = run(pairs, "n0 n7339977 n7339978\n");
    EXPECT_EQ(r.out, "x x n7339978\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// Both tables full, then a last line (without a line feed, so no empty
// name follows) that only repeats stored names: it adds nothing, so the
// file loads, in either direction, and its pair wins.
TEST_F(Capacity, RepeatedNamesLoadIntoFullTables)
{
    std::string pairs = write_numbered_lines(scratch.path() + "/idpairs", table_capacity,
                                             "n%u m%u\n");
    std::FILE *file = std::fopen(pairs.c_str(), "a");
    ASSERT_NE(file, nullptr);
    std::fputs("n0 m5", file);
    ASSERT_EQ(std::fclose(file), 0);

    for (bool reverse : {false, true}) {
        SCOPED_TRACE(reverse ? "-r" : "forward");
        ChildSpec request;
        request.argv = wrapped({TOKSWAP_BINARY, pairs});
        if (reverse)
            request.argv.insert(request.argv.end() - 1, "-r");
        request.input = input_of(reverse ? "m0 m5 n1\n" : "n0 n5 m5\n");
        ChildResult r = run_child(request);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, reverse ? "n0 n0 n1\n" : "m5 m5 m5\n");
        EXPECT_EQ(r.status, 0);
    }
}

TEST_F(Capacity, OneNameMoreFails)
{
    std::string pairs = write_pairs(table_capacity);
    ChildResult r = run(pairs, "n0\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, MSG_INSERT_FAILED);
    EXPECT_EQ(r.status, 1);
}

} // namespace
