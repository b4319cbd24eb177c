/* tokswap-floor: the least that rewriting files in place costs.
 *
 *     tokswap-floor [-j N] LIST
 *
 * Rewrites every file that LIST names (paths ended by NUL bytes, relative
 * to the current directory) with the bytes it already holds, the way a
 * program that edits files in place must: open it, read it whole, write a
 * new file beside it, give the new file the old one's permission bits,
 * rename it over the old one.  Nothing is renamed inside the files, so the
 * tree is left as it was and the time is what the file system and the
 * copying of the bytes cost.  N processes (default 1) take the files in
 * LIST's order from a counter they share.  The old file is closed after the
 * rename, as tokswap-files does, so that freeing its blocks happens outside
 * the directory's lock.  Exit status 0, or 1 after a message when a file
 * could not be rewritten (the old file is then left as it was). */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

struct buffer {
    char *data;
    size_t room;
};

static int fail(const char *path, const char *what)
{
    fprintf(stderr, "tokswap-floor: %s: %s: %s\n", path, what, strerror(errno));
    return 1;
}

static int reserve(struct buffer *b, size_t need)
{
    if (need <= b->room)
        return 0;
    size_t room = b->room < 65536 ? 65536 : b->room;
    while (room < need)
        room *= 2;
    char *data = malloc(room);
    if (data == NULL)
        return -1;
    free(b->data);
    b->data = data;
    b->room = room;
    return 0;
}

static int read_whole(int fd, char *data, size_t size)
{
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, data + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO; /* shorter than fstat said */
            return -1;
        }
        got += (size_t)n;
    }
    return 0;
}

static int write_whole(int fd, const char *data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return -1;
        }
        data += n;
        size -= (size_t)n;
    }
    return 0;
}

/* Writes size bytes of data beside path and renames the new file over
 * path; on failure removes it.  0, or 1 after a message. */
static int replace(const char *path, const char *data, size_t size, mode_t mode, char *temp,
                   size_t temp_room)
{
    if ((size_t)snprintf(temp, temp_room, "%s.floor~", path) >= temp_room) {
        errno = ENAMETOOLONG;
        return fail(path, "cannot name a file beside it");
    }
    int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(temp, "cannot create it");
    const char *step = NULL;
    if (write_whole(fd, data, size) != 0)
        step = "cannot write it";
    else if (fchmod(fd, mode & 07777) != 0)
        step = "cannot set its mode";
    if (close(fd) != 0 && step == NULL)
        step = "cannot write it";
    if (step == NULL && rename(temp, path) != 0)
        step = "cannot rename it over the old file";
    if (step != NULL) {
        int error = errno;
        unlink(temp);
        errno = error;
        return fail(temp, step);
    }
    return 0;
}

static int rewrite(const char *path, struct buffer *b, char *temp, size_t temp_room)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(path, "cannot open it");
    struct stat st;
    int failed = 0;
    if (fstat(fd, &st) != 0)
        failed = fail(path, "cannot look at it");
    else if (reserve(b, (size_t)st.st_size) != 0)
        failed = fail(path, "no memory for it");
    else if (read_whole(fd, b->data, (size_t)st.st_size) != 0)
        failed = fail(path, "cannot read it");
    else
        failed = replace(path, b->data, (size_t)st.st_size, st.st_mode, temp, temp_room);
    close(fd);
    return failed;
}

/* LIST's paths in place, each ended by its NUL byte; *count of them. */
static char **read_list(const char *name, size_t *count)
{
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        fail(name, "cannot open it");
        return NULL;
    }
    size_t size = (size_t)st.st_size;
    char *text = malloc(size + 1);
    if (text == NULL || read_whole(fd, text, size) != 0) {
        fail(name, "cannot read it");
        return NULL;
    }
    close(fd);
    text[size] = '\0';
    size_t n = 0;
    for (size_t i = 0; i < size; i++)
        n += text[i] == '\0';
    char **paths = malloc((n + 1) * sizeof *paths);
    if (paths == NULL) {
        fail(name, "no memory for its paths");
        return NULL;
    }
    size_t k = 0;
    for (char *p = text; p < text + size; p += strlen(p) + 1)
        paths[k++] = p;
    *count = k;
    return paths;
}

static int work(char **paths, size_t count, size_t *next)
{
    struct buffer b = {NULL, 0};
    char temp[4096 + 16];
    for (;;) {
        size_t i = __atomic_fetch_add(next, 1, __ATOMIC_RELAXED);
        if (i >= count)
            return 0;
        if (rewrite(paths[i], &b, temp, sizeof temp) != 0)
            return 1;
    }
}

int main(int argc, char **argv)
{
    long jobs = 1;
    int c;
    while ((c = getopt(argc, argv, "j:")) != -1) {
        if (c != 'j' || (jobs = strtol(optarg, NULL, 10)) < 1 || jobs > 4096) {
            fprintf(stderr, "Usage: tokswap-floor [-j N] LIST\n");
            return 2;
        }
    }
    if (optind != argc - 1) {
        fprintf(stderr, "Usage: tokswap-floor [-j N] LIST\n");
        return 2;
    }
    size_t count = 0;
    char **paths = read_list(argv[optind], &count);
    if (paths == NULL)
        return 1;
    size_t *next = mmap(NULL, sizeof *next, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (next == MAP_FAILED)
        return fail("the shared counter", "cannot map it");
    *next = 0;
    if (jobs == 1)
        return work(paths, count, next);
    fflush(NULL);
    int failed = 0;
    long started = 0;
    for (; started < jobs; started++) {
        pid_t pid = fork();
        if (pid == 0)
            _exit(work(paths, count, next));
        if (pid < 0) {
            failed = fail("a worker", "cannot start it");
            break;
        }
    }
    int status;
    while (started-- > 0) {
        if (wait(&status) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            failed = 1;
    }
    return failed;
}
