// The directories of tokswap-files (tokswap-files/select/dirs.h) held open in a
// bounded number: closed ones are opened again through their parents and
// refused when another directory has taken their place; one is given back
// when the descriptor table is full.
#include "child_run.h"
#include "limits.h"
#include "select/dirs.h"
#include "select/entries.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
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

bool give_back(void *set)
{
    return dirs_give_back(static_cast<DirSet *>(set));
}

// With every place of the descriptor table taken, reading a directory's
// entries (which copies its descriptor) makes the set close the directory
// used longest ago, and not the one being read; with nothing registered
// to give one back, the table being full is the error.
TEST_F(Dirs, AFullDescriptorTableTakesADirectoryBack)
{
    open_chain();
    dirs_hold_at_most(&set, 16);
    size_t x = dirs_child(&set, start, "x");
    ASSERT_NE(x, NO_DIR);
    dirs_fd(&set, a);
    dirs_fd(&set, c);
    struct rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    for (bool registered : {true, false}) {
        SCOPED_TRACE(registered ? "given back" : "nothing registered");
        hold_spare_descriptors(registered ? give_back : nullptr, &set);
        int fd = dirs_fd(&set, b);
        ASSERT_GE(fd, 0);
        size_t open_before = set.open_count;
        // The lowest free place: every one below it is taken.
        int free_place = fcntl(0, F_DUPFD, 0);
        ASSERT_GE(free_place, 0);
        close(free_place);
        struct rlimit full = before;
        full.rlim_cur = static_cast<rlim_t>(free_place);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &full), 0);
        Entries entries = Entries();
        int error = read_entries(fd, &entries);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
        if (registered) {
            EXPECT_EQ(error, 0);
            EXPECT_EQ(set.open_count, open_before - 1);
            EXPECT_EQ(dirs_fd(&set, b), fd) << "the directory read stays open";
        } else {
            EXPECT_EQ(error, EMFILE);
            EXPECT_EQ(set.open_count, open_before);
        }
        EXPECT_EQ(entries.count, registered ? 1u : 0u) << "a/b holds c";
        free_entries(&entries);
    }
    hold_spare_descriptors(nullptr, nullptr);
}

} // namespace
