// Test main shared by every test program.  CI may start the tests with
// standard input closed; a descriptor made later (a pipe, a file) would then
// take number 0 and be clobbered when a child's streams are set up.  Opening
// /dev/null on every closed standard descriptor rules that out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

// False when a descriptor could not be given its own number.
static bool ensure_standard_fds()
{
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDWR) != fd)
            return false;
    }
    return true;
}

int main(int argc, char **argv)
{
    if (!ensure_standard_fds())
        return 2;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
