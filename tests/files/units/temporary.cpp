// The names of a run's temporary files: those the run makes are the ones
// the walk takes for leftovers of an interrupted run, and no others.
#include "edit/tempfile.h"
#include "select/walk.h"

#include "child_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

TEST(TemporaryName, OnlyThePrefixAndSixteenHexadecimalDigits)
{
    const struct {
        std::string name;
        bool temporary;
    } cases[] = {
        {".tokswap-files-0123456789abcdef", true},
        {".tokswap-files-FEDCBA9876543210", true},
        {".tokswap-files-0123456789aBcDeF", true},
        {".tokswap-files-0123456789abcde", false},   // 15 digits
        {".tokswap-files-0123456789abcdef0", false}, // 17
        {".tokswap-files-0123456789abcdeg", false},
        {".tokswap-files-0123456789abcde/", false},
        {".tokswap-files-", false},
        {"tokswap-files-0123456789abcdef", false},
        {"..tokswap-files-0123456789abcdef", false},
        {".tokswap-files_0123456789abcdef", false},
        {".tokswap-files-0123456789abcdef.c", false},
        {".tokswap-files-0123456789abcdef\n", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(is_temporary_name(c.name.c_str()), c.temporary) << '"' << c.name << '"';
}

// Each name create_temporary gives a new file is one that is_temporary_name
// knows, so that a run interrupted after making it never has it renamed
// by the next.
TEST(TemporaryName, TheFilesARunMakesAreKnownAsLeftovers)
{
    ScratchDir scratch;
    int dir = open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    for (int i = 0; i < 50; i++) {
        FileResult slot = FileResult();
        int fd = create_temporary(dir, &slot);
        ASSERT_GE(fd, 0);
        close(fd);
        EXPECT_TRUE(is_temporary_name(slot.temp_name)) << slot.temp_name;
        EXPECT_EQ(std::string(slot.temp_name).rfind(temp_prefix, 0), 0u) << slot.temp_name;
        EXPECT_EQ(remove_temporary(dir, &slot), 0);
        EXPECT_EQ(faccessat(dir, slot.temp_name, F_OK, AT_SYMLINK_NOFOLLOW), -1) << slot.temp_name;
    }
    close(dir);
}

} // namespace
