// tokswap-files for the tests of races: at each test point of the commit
// (commit.h) the shell command in TOKSWAP_TEST_AT_ and the point's name in
// capitals (PREPARED, CHECKED, EXCHANGED, KEPT) runs, and the worker waits
// for it, with the file's path as $1; TOKSWAP_TEST_ON, when set, names the one path it runs
// for.  So a test changes a file at the very moment it means to, never by
// sleeping and hoping.  And fsetxattr fails with ENOSPC for the attribute
// that TOKSWAP_TEST_FAIL_XATTR names, as on a file system out of room for
// it; with TOKSWAP_TEST_NO_EXCHANGE set, renameat2 refuses RENAME_EXCHANGE
// as a file system without it does (EINVAL); with TOKSWAP_TEST_NO_DTYPE
// set, readdir leaves every entry's kind unknown (DT_UNKNOWN), as some
// file systems do.
#include "test_hooks.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

extern "C" void tokswap_files_test_point(const char *point, const char *path)
{
    std::string variable = "TOKSWAP_TEST_AT_";
    for (const char *p = point; *p != '\0'; p++)
        variable += static_cast<char>(*p - 'a' + 'A');
    const char *command = std::getenv(variable.c_str());
    const char *only = std::getenv("TOKSWAP_TEST_ON");
    if (command == nullptr || (only != nullptr && std::strcmp(only, path) != 0))
        return;
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command, "sh", path, static_cast<char *>(nullptr));
        _exit(127);
    }
    int status;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

extern "C" int __real_fsetxattr(int fd, const char *name, const void *value, size_t size, int flags);

extern "C" int __wrap_fsetxattr(int fd, const char *name, const void *value, size_t size, int flags)
{
    const char *failing = std::getenv("TOKSWAP_TEST_FAIL_XATTR");
    if (failing != nullptr && std::strcmp(failing, name) == 0) {
        errno = ENOSPC;
        return -1;
    }
    return __real_fsetxattr(fd, name, value, size, flags);
}

extern "C" int __real_renameat2(int from_dir, const char *from, int to_dir, const char *to, unsigned flags);

extern "C" int __wrap_renameat2(int from_dir, const char *from, int to_dir, const char *to, unsigned flags)
{
    if ((flags & RENAME_EXCHANGE) != 0 && std::getenv("TOKSWAP_TEST_NO_EXCHANGE") != nullptr) {
        errno = EINVAL;
        return -1;
    }
    return __real_renameat2(from_dir, from, to_dir, to, flags);
}

extern "C" struct dirent *__real_readdir(DIR *d);

extern "C" struct dirent *__wrap_readdir(DIR *d)
{
    struct dirent *e = __real_readdir(d);
    if (e != nullptr && std::getenv("TOKSWAP_TEST_NO_DTYPE") != nullptr)
        e->d_type = DT_UNKNOWN;
    return e;
}
