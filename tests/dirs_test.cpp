// The directories of tokswap-files (tokswap-files/select/dirs.h) held open in a
// bounded number: closed ones are opened again through their parents and
// refused when another directory has taken their place.
#include "child_run.h"
#include "select/dirs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

ino_t inode_of(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 ? st.st_ino : 0;
}

ino_t inode_of(const fs::path &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class Dirs : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(root / "a" / "b" / "c");
        fs::create_directories(root / "x");
        fs::create_symlink("x", root / "link");
        ASSERT_TRUE(dirs_init(&set, 2));
        // The start "." is the working directory, which the program never
        // changes: the test works in the scratch directory meanwhile.
        here = open(".", O_RDONLY | O_DIRECTORY);
        ASSERT_GE(here, 0);
        ASSERT_EQ(chdir(root.c_str()), 0);
        start = dirs_start(&set, false);
        ASSERT_NE(start, NO_DIR);
    }
    void TearDown() override
    {
        dirs_free(&set);
        EXPECT_EQ(fchdir(here), 0);
        close(here);
    }

    // The records of a, a/b and a/b/c; with room for two, a is closed.
    void open_chain()
    {
        a = dirs_child(&set, start, "a");
        b = dirs_child(&set, a, "b");
        c = dirs_child(&set, b, "c");
        ASSERT_NE(c, NO_DIR);
    }

    ScratchDir scratch;
    fs::path root = scratch.path();
    DirSet set;
    int here = -1;
    size_t start = NO_DIR, a = NO_DIR, b = NO_DIR, c = NO_DIR;
};

TEST_F(Dirs, NoMoreThanTheBudgetIsHeldOpenAndClosedOnesOpenAgain)
{
    open_chain();
    EXPECT_LE(set.open_count, 2u);
    for (size_t i : {a, c, b, a, start, c}) {
        int fd = dirs_fd(&set, i);
        ASSERT_GE(fd, 0) << i;
        const char *path[] = {"", "a", "a/b", "a/b/c"};
        size_t at = i == start ? 0 : i == a ? 1 : i == b ? 2 : 3;
        EXPECT_EQ(inode_of(fd), inode_of(root / path[at])) << path[at];
        EXPECT_LE(set.open_count, 2u);
    }
    EXPECT_EQ(dirs_child(&set, b, "c"), c) << "a path is recorded once";
}

TEST_F(Dirs, ADirectoryReplacedSinceItWasOpenedIsRefusedWithWhatLiesBelow)
{
    open_chain();
    dirs_fd(&set, start); // a/b and a/b/c closed now
    dirs_fd(&set, a);
    fs::rename(root / "a" / "b", root / "a" / "b.old");
    fs::create_directories(root / "a" / "b" / "c");
    errno = 0;
    EXPECT_EQ(dirs_fd(&set, c), -1);
    EXPECT_EQ(errno, ESTALE);
    EXPECT_EQ(dirs_fd(&set, b), -1);
    EXPECT_EQ(errno, ESTALE);
    EXPECT_GE(dirs_fd(&set, a), 0) << "a is still the directory it was";
}

TEST_F(Dirs, ASymlinkIsNeverOpenedAsADirectory)
{
    errno = 0;
    EXPECT_EQ(dirs_child(&set, start, "link"), NO_DIR);
    EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << errno;
}

} // namespace
