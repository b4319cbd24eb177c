// The first-name table at the top of the prime ladder: 8388547 slots, of
// which at most 7339979 can be in use.  A pairs file with exactly that many
// distinct first names (the empty name of the final line feed included)
// loads; one name more fails with the insertion message and no output.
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

TEST_F(Capacity, OneNameMoreFails)
{
    std::string pairs = write_pairs(table_capacity);
    ChildResult r = run(pairs, "n0\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, MSG_INSERT_FAILED);
    EXPECT_EQ(r.status, 1);
}

} // namespace
