/* tokswap-floor: the least that rewriting files in place costs.
 *
 *     tokswap-floor [-a] [-j N] LIST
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
 * could not be rewritten (the old file is then left as it was).
 *
 * -a renames at the end, as a run that changes all files or none must:
 * each process writes the new versions of its files, waits until every
 * process has written its own, then renames its new versions over the old
 * files and only then closes the old ones.  If any process failed, every
 * new version is removed instead and no file changes.  Against this floor,
 * what tokswap-files adds to that promise (its checks, the exchange that
 * leaves another writer's file alone) can be told from what the promise
 * itself costs: the renames come in one burst, after the last file is
 * written. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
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

/* The files a process has written new versions of, under -a: each
 * path's number in LIST, and the old file, held open until the end. */
struct held_file {
    size_t index;
    int fd;
};

struct held {
    struct held_file *files;
    size_t count, room;
};

static int hold(struct held *h, size_t index, int fd)
{
    if (h->count == h->room) {
        size_t room = h->room < 256 ? 256 : 2 * h->room;
        struct held_file *files = realloc(h->files, room * sizeof *files);
        if (files == NULL)
            return -1;
        h->files = files;
        h->room = room;
    }
    h->files[h->count++] = (struct held_file){index, fd};
    return 0;
}

static int name_temporary(const char *path, char *temp, size_t temp_room)
{
    if ((size_t)snprintf(temp, temp_room, "%s.floor~", path) >= temp_room) {
        errno = ENAMETOOLONG;
        return fail(path, "cannot name a file beside it");
    }
    return 0;
}

/* Writes size bytes of data beside path and, unless later, renames the new
 * file over path; on failure removes it.  0, or 1 after a message. */
static int replace(const char *path, const char *data, size_t size, mode_t mode, char *temp,
                   size_t temp_room, int later)
{
    if (name_temporary(path, temp, temp_room) != 0)
        return 1;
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
    if (step == NULL && !later && rename(temp, path) != 0)
        step = "cannot rename it over the old file";
    if (step != NULL) {
        int error = errno;
        unlink(temp);
        errno = error;
        return fail(temp, step);
    }
    return 0;
}

/* Rewrites path, or under -a (h not null) writes its new version and
 * holds the old file open in h. */
static int rewrite(const char *path, size_t index, struct buffer *b, char *temp, size_t temp_room,
                   struct held *h)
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
        failed = replace(path, b->data, (size_t)st.st_size, st.st_mode, temp, temp_room, h != NULL);
    if (h == NULL || failed)
        close(fd);
    else if (hold(h, index, fd) != 0) {
        failed = fail(path, "no memory to hold it");
        unlink(temp);
        close(fd);
    }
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

/* Where the processes of -a meet: each writes a byte to ready ('y' when
 * all its new versions are written); the parent reads them all, says in
 * *go whether to rename, then closes its end of done, which every process
 * is reading.  With -j 1 the one process decides alone. */
struct gate {
    int ready[2], done[2];
    int *go;
    long processes;
};

/* Every worker's word, then the decision; heard is the words already
 * known (the deciding process's own).  A worker that ended without a word
 * (the end of the pipe comes first) counts as failed. */
static void decide(struct gate *g, long heard, int failed)
{
    close(g->ready[1]);
    char word;
    while (heard < g->processes) {
        ssize_t n = read(g->ready[0], &word, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        heard++;
        failed = failed || word != 'y';
    }
    *g->go = heard == g->processes && !failed;
    close(g->done[1]);
}

static void wait_for_word(struct gate *g, int failed)
{
    char word = failed ? 'n' : 'y';
    close(g->done[1]);
    while (write(g->ready[1], &word, 1) < 0 && errno == EINTR) {
    }
    close(g->ready[1]);
    while (read(g->done[0], &word, 1) < 0 && errno == EINTR) {
    }
}

/* -a: renames what h holds once every process has written its files, or
 * removes the new versions; then lets the old files go. */
static int finish(char **paths, struct held *h, int failed, struct gate *g, int first, char *temp,
                  size_t temp_room)
{
    if (first)
        decide(g, 1, failed);
    else
        wait_for_word(g, failed);
    int go = *g->go;
    for (size_t k = 0; k < h->count; k++) {
        const char *path = paths[h->files[k].index];
        if (name_temporary(path, temp, temp_room) != 0)
            failed = 1;
        else if (!go)
            unlink(temp);
        else if (rename(temp, path) != 0)
            failed = fail(temp, "cannot rename it over the old file");
    }
    for (size_t k = 0; k < h->count; k++)
        close(h->files[k].fd);
    return failed || !go;
}

static int work(char **paths, size_t count, size_t *next, struct gate *g, int first)
{
    struct buffer b = {NULL, 0};
    struct held h = {NULL, 0, 0};
    char temp[4096 + 16];
    int failed = 0;
    for (;;) {
        size_t i = __atomic_fetch_add(next, 1, __ATOMIC_RELAXED);
        if (i >= count)
            break;
        if (rewrite(paths[i], i, &b, temp, sizeof temp, g != NULL ? &h : NULL) != 0) {
            failed = 1;
            break;
        }
    }
    if (g == NULL)
        return failed;
    return finish(paths, &h, failed, g, first, temp, sizeof temp);
}

/* -a holds every old file open until the end. */
static void raise_descriptor_limit(void)
{
    struct rlimit r;
    if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
    }
}

static int usage(void)
{
    fprintf(stderr, "Usage: tokswap-floor [-a] [-j N] LIST\n");
    return 2;
}

int main(int argc, char **argv)
{
    long jobs = 1;
    int at_end = 0;
    int c;
    while ((c = getopt(argc, argv, "aj:")) != -1) {
        if (c == 'a')
            at_end = 1;
        else if (c != 'j' || (jobs = strtol(optarg, NULL, 10)) < 1 || jobs > 4096)
            return usage();
    }
    if (optind != argc - 1)
        return usage();
    size_t count = 0;
    char **paths = read_list(argv[optind], &count);
    if (paths == NULL)
        return 1;
    size_t *next = mmap(NULL, sizeof *next, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (next == MAP_FAILED)
        return fail("the shared counter", "cannot map it");
    *next = 0;
    struct gate gate, *g = NULL;
    if (at_end) {
        raise_descriptor_limit();
        gate.go = mmap(NULL, sizeof *gate.go, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (gate.go == MAP_FAILED || pipe(gate.ready) != 0 || pipe(gate.done) != 0)
            return fail("the processes' gate", "cannot make it");
        gate.processes = jobs;
        g = &gate;
    }
    if (jobs == 1)
        return work(paths, count, next, g, 1);
    fflush(NULL);
    int failed = 0;
    long started = 0;
    for (; started < jobs; started++) {
        pid_t pid = fork();
        if (pid == 0)
            _exit(work(paths, count, next, g, 0));
        if (pid < 0) {
            failed = fail("a worker", "cannot start it");
            break;
        }
    }
    if (g != NULL) {
        gate.processes = started;
        decide(g, 0, failed);
        failed = failed || !*gate.go;
    }
    int status;
    while (started-- > 0) {
        if (wait(&status) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            failed = 1;
    }
    return failed;
}
