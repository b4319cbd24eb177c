#include "edit/rewrite.h"

#include "io.h"
#include "edit/lease.h"
#include "edit/places.h"
#include "names/kept.h"
#include "limits.h"
#include "messages.h"
#include "stop.h"
#include "edit/tempfile.h"
#include "translate.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// The next block of the old file, for translate's input stream: into the
// window that does not hold the latest one, so that the block before stays
// where the comparing and the diff look for it.
ssize_t read_window(void *context, const unsigned char **data)
{
    OldText *t = &static_cast<Rewriter *>(context)->old;
    if (t->read >= t->end || stopping())
        return 0;
    int next = 1 - t->latest;
    unsigned long long left = t->end - t->read;
    size_t want = left < WINDOW_SIZE ? static_cast<size_t>(left) : size_t(WINDOW_SIZE);
    ssize_t got;
    do
        got = read(t->fd, t->window[next], want);
    while (got < 0 && errno == EINTR && !stopping());
    if (got <= 0) {
        // Shorter than fstat said: the last check finds the change.
        if (got == 0)
            t->end = t->read;
        return got;
    }
    t->at[next] = t->read;
    t->size[next] = static_cast<size_t>(got);
    t->latest = next;
    t->read += static_cast<unsigned long long>(got);
    if (t->stop_at_nul && std::memchr(t->window[next], 0, static_cast<size_t>(got)) != nullptr) {
        t->nul = true;
        return 0;
    }
    Rewriter *w = static_cast<Rewriter *>(context);
    // Lexed before translate sees it: a word is judged only once the byte
    // after it has come, and so has been lexed too.
    if (w->lexing && !lexer_feed(&w->lexer, t->window[next], static_cast<size_t>(got))) {
        errno = ENOMEM;
        return -1;
    }
    *data = t->window[next];
    return got;
}

// Up to want bytes of the old text from at: in a window, or read again
// into the scratch buffer.  Their number; 0 at the end (or when the file
// cannot be read there: the reading itself reports that).
size_t old_bytes(Rewriter *w, unsigned long long at, size_t want, const unsigned char **data)
{
    OldText *t = &w->old;
    for (int i : {t->latest, 1 - t->latest}) {
        if (at >= t->at[i] && at - t->at[i] < t->size[i]) {
            size_t offset = static_cast<size_t>(at - t->at[i]);
            *data = t->window[i] + offset;
            return want < t->size[i] - offset ? want : t->size[i] - offset;
        }
    }
    if (at >= t->end)
        return 0;
    if (want > sizeof w->scratch)
        want = sizeof w->scratch;
    if (want > t->end - at)
        want = static_cast<size_t>(t->end - at);
    ssize_t got;
    do
        got = pread(t->fd, w->scratch, want, static_cast<off_t>(at));
    while (got < 0 && errno == EINTR);
    *data = w->scratch;
    return got > 0 ? static_cast<size_t>(got) : 0;
}

bool old_text_equals(Rewriter *w, unsigned long long at, const unsigned char *data, size_t size)
{
    while (size > 0) {
        const unsigned char *old;
        size_t n = old_bytes(w, at, size, &old);
        if (n == 0 || std::memcmp(old, data, n) != 0)
            return false;
        at += n;
        data += n;
        size -= n;
    }
    return true;
}

// The gate of --in: a word is renamed when its first byte lies in one of
// the contexts asked for.
bool takes_word(void *context, unsigned long long offset)
{
    Rewriter *w = static_cast<Rewriter *>(context);
    return (lexer_context_at(&w->lexer, offset) & w->options->contexts) != 0;
}

bool takes_place(void *context, unsigned long long offset)
{
    Rewriter *w = static_cast<Rewriter *>(context);
    return (lexer_context_at(&w->place_lexer, offset) & w->options->contexts) != 0;
}

bool fail_output(Rewriter *w, const char *step, int error)
{
    w->step = step;
    w->error = error;
    return false;
}

// The first size bytes of the old file into the new one, which is at its
// start: in the kernel where the file system can, else through the scratch
// buffer.
bool copy_unchanged_start(Rewriter *w, unsigned long long size)
{
    const char *step = "cannot write its new version";
    loff_t from = 0;
    bool kernel = true;
    while (static_cast<unsigned long long>(from) < size) {
        size_t want = size - from < (1ULL << 30) ? static_cast<size_t>(size - from) : (1U << 30);
        if (kernel) {
            ssize_t n = copy_file_range(w->old.fd, &from, w->temp_fd, nullptr, want, 0);
            if (n > 0)
                continue;
            if (n == 0)
                return fail_output(w, "cannot read it", EIO);
            if (errno == EINTR)
                continue;
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP
                && errno != EBADF)
                return fail_output(w, step, errno);
            kernel = false;
        }
        const unsigned char *data;
        size_t n = old_bytes(w, static_cast<unsigned long long>(from), want, &data);
        if (n == 0)
            return fail_output(w, "cannot read it", EIO);
        int error = write_all_to(w->temp_fd, data, n);
        if (error != 0)
            return fail_output(w, step, error);
        from += static_cast<loff_t>(n);
    }
    return true;
}

// Whether the directory's inode is append-only or immutable, so that no
// rename can remove an entry of it (the file systems without such flags
// have none set); its group; and whether its file system keeps files in
// memory alone.  Once for the files of a run.
void learn_directory(Rewriter *w)
{
    DirectoryFacts *d = &w->dir_facts;
    int flags = 0;
    struct stat st;
    struct statfs fs;
    d->known = true;
    d->pinned = ioctl(w->dir, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
    d->gid = fstat(w->dir, &st) == 0 ? st.st_gid : static_cast<gid_t>(-1);
    // When it cannot be told, the file system is taken to have a disk.
    d->in_memory = fstatfs(w->dir, &fs) == 0
                   && (fs.f_type == static_cast<decltype(fs.f_type)>(TMPFS_MAGIC)
                       || fs.f_type == static_cast<decltype(fs.f_type)>(RAMFS_MAGIC));
}

// The first change: the new version's file is made beside the old one and
// given the unchanged part that came before.  Not where the commit could
// not rename it over the old file: nothing is made there.
bool start_new_version(Rewriter *w)
{
    if (w->file_pinned)
        return fail_output(w, "it is append-only or immutable, so it cannot be replaced", EPERM);
    if (!w->dir_facts.known)
        learn_directory(w);
    if (w->dir_facts.pinned)
        return fail_output(w, "its directory is append-only or immutable, so it cannot be replaced", EPERM);
    w->temp_fd = create_temporary(w->dir, w->result);
    if (w->temp_fd < 0)
        return fail_output(w, "cannot create a file beside it", errno);
    return copy_unchanged_start(w, w->out_at);
}

// Old text from the line start up to and including its line feed (or to
// the end), into the pairs' old line.
void take_old_line(Rewriter *w)
{
    LinePairs *p = &w->pairs;
    p->old_line.size = 0;
    for (;;) {
        const unsigned char *data;
        size_t n = old_bytes(w, p->old_at, sizeof w->scratch, &data);
        if (n == 0)
            return;
        const void *lf = std::memchr(data, '\n', n);
        size_t take = lf != nullptr ? static_cast<size_t>(static_cast<const unsigned char *>(lf) - data) + 1 : n;
        // data may lie in the scratch buffer, which the next read reuses.
        if (!bytes_append(&p->old_line, data, take))
            p->failed = true;
        p->old_at += take;
        if (lf != nullptr || p->failed)
            return;
    }
}

void hand_on_pair(Rewriter *w)
{
    LinePairs *p = &w->pairs;
    take_old_line(w);
    p->line++;
    if (w->options->mode == RUN_CHECK) {
        bool same = p->old_line.size == p->new_line.size
                    && std::memcmp(p->old_line.data, p->new_line.data, p->old_line.size) == 0;
        unsigned long long line_at = p->old_at - p->old_line.size;
        if (w->lexing && !lexer_feed(&w->place_lexer, p->old_line.data, p->old_line.size))
            p->failed = true;
        if (!same && !write_places(&w->diff_out, w->file->path, p->line, p->old_line.data, p->old_line.size,
                                   w->tables, w->options->json, w->lexing ? &w->place_gate : nullptr, line_at))
            p->failed = true;
    } else if (!diff_line(&w->diff, p->old_line.data, p->old_line.size, p->new_line.data, p->new_line.size)) {
        p->failed = true;
    }
    p->new_line.size = 0;
}

// New text as it drains: each line, once its line feed has come, goes on
// with the old text's line of the same number.
void pair_new_text(Rewriter *w, const unsigned char *data, size_t size)
{
    LinePairs *p = &w->pairs;
    while (size > 0 && !p->failed) {
        const void *lf = std::memchr(data, '\n', size);
        size_t take = lf != nullptr ? static_cast<size_t>(static_cast<const unsigned char *>(lf) - data) + 1 : size;
        if (!bytes_append(&p->new_line, data, take))
            p->failed = true;
        data += take;
        size -= take;
        if (lf != nullptr)
            hand_on_pair(w);
    }
}

// The output stream's sink: every piece of the new text, in order.
void take_new_text(OutStream *out, const unsigned char *data, size_t size)
{
    Rewriter *w = static_cast<Rewriter *>(out->sink_context);
    if (stopping()) {
        out->error = ECANCELED;
        return;
    }
    if (w->pairs_on)
        pair_new_text(w, data, size);
    if (!w->differs) {
        if (w->nothing_renamed || old_text_equals(w, w->out_at, data, size)) {
            w->out_at += size;
            return;
        }
        w->differs = true;
        if (w->writes && !start_new_version(w)) {
            out->error = w->error;
            return;
        }
    }
    if (w->temp_fd >= 0) {
        int error = write_all_to(w->temp_fd, data, size);
        if (error != 0) {
            fail_output(w, "cannot write its new version", error);
            out->error = error;
            return;
        }
    }
    w->out_at += size;
}

// fstat, and whether the file is append-only or immutable (from statx,
// which tells both at once).  0 or an errno.
int stat_with_flags(int fd, struct stat *st, bool *pinned)
{
    struct statx x;
    if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS, &x) != 0)
        return errno;
    *st = {};
    st->st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
    st->st_ino = x.stx_ino;
    st->st_mode = x.stx_mode;
    st->st_nlink = x.stx_nlink;
    st->st_uid = x.stx_uid;
    st->st_gid = x.stx_gid;
    st->st_size = static_cast<off_t>(x.stx_size);
    st->st_mtim = {static_cast<time_t>(x.stx_mtime.tv_sec), static_cast<long>(x.stx_mtime.tv_nsec)};
    st->st_ctim = {static_cast<time_t>(x.stx_ctime.tv_sec), static_cast<long>(x.stx_ctime.tv_nsec)};
    *pinned = (x.stx_attributes & x.stx_attributes_mask & (STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE)) != 0;
    return 0;
}

// Opens the file of the walk and takes its lease when the descriptor is
// to be held.  Its descriptor, or -1 with the result's state set (after a
// message when it failed).
int open_old(Rewriter *w, bool hold, Prepared *prepared)
{
    const TreeFile *file = w->file;
    int fd;
    while ((fd = openat(w->dir, file->name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) < 0
           && room_made_for_descriptor(errno)) {
    }
    if (fd < 0) {
        report(file->path, "cannot open it", errno);
        w->result->state = FILE_FAILED;
        return -1;
    }
    struct stat *st = &prepared->old;
    const char *problem = nullptr;
    int error = stat_with_flags(fd, st, &w->file_pinned);
    if (error != 0)
        problem = "cannot read it";
    else if (!S_ISREG(st->st_mode) || st->st_dev != file->dev || st->st_ino != file->ino)
        problem = "replaced by another file since the walk; left alone";
    else if (st->st_nlink > 1)
        w->result->state = FILE_LINKED;
    prepared->leased = false;
    w->lease = LEASE_HELD;
    if (problem == nullptr && w->result->state != FILE_LINKED && hold) {
        w->lease = take_lease(fd);
        prepared->leased = w->lease == LEASE_HELD;
        if (w->lease == LEASE_BUSY)
            problem = "another process has it open for writing; left alone";
    }
    if (problem != nullptr) {
        report(file->path, problem, error);
        w->result->state = FILE_FAILED;
    }
    if (w->result->state != FILE_PENDING) {
        close(fd);
        if (w->result->state == FILE_LINKED && (w->options->verbose || w->options->json))
            report_skip(file->path, "several hard links");
        return -1;
    }
    return fd;
}

// The rewriter of the file being renamed, for kept_in_old_text: a worker
// renames one file at a time.
Rewriter *renaming;

void start_streams(Rewriter *w, int fd, const struct stat &st)
{
    renaming = w;
    OldText *t = &w->old;
    t->fd = fd;
    t->end = static_cast<unsigned long long>(st.st_size);
    t->read = 0;
    t->stop_at_nul = !w->options->binary;
    t->nul = false;
    t->latest = 0;
    t->size[0] = t->size[1] = 0;
    in_open_source(&w->in, read_window, w);
    out_open_sink(&w->out, take_new_text, w);
    w->differs = false;
    w->nothing_renamed = false;
    w->out_at = 0;
    w->temp_fd = -1;
    w->error = 0;
    w->step = nullptr;
    if (w->pairs_on) {
        w->pairs.old_line.size = w->pairs.new_line.size = 0;
        w->pairs.old_at = 0;
        w->pairs.line = 0;
        w->pairs.failed = false;
        diff_start(&w->diff, w->file->path);
    }
}

// Drops what was made for the file: its new version and its part of the
// diff.
void abandon(Rewriter *w)
{
    if (w->temp_fd >= 0) {
        close(w->temp_fd);
        w->temp_fd = -1;
    }
    int error = remove_temporary(w->dir, w->result);
    if (error != 0)
        report_left_temporary(w->file, w->result, error);
    if (w->pairs_on) {
        out_flush(&w->diff_out);
        if (ftruncate(w->diff_out.fd, static_cast<off_t>(w->diff_size)) != 0
            || lseek(w->diff_out.fd, static_cast<off_t>(w->diff_size), SEEK_SET) < 0)
            w->diff_out.error = errno;
    }
}

bool fail_file(Rewriter *w, const char *step, int error)
{
    abandon(w);
    report(w->file->path, step, error);
    w->result->state = FILE_FAILED;
    return false;
}

// The end of the diff's part for the file; false after a message.
bool end_diff(Rewriter *w)
{
    if (w->pairs.new_line.size > 0 || w->pairs.old_at < w->old.end)
        hand_on_pair(w);
    if (w->pairs.failed || !diff_end(&w->diff))
        return fail_file(w, "cannot make its diff", ENOMEM);
    out_flush(&w->diff_out);
    off_t end = lseek(w->diff_out.fd, 0, SEEK_CUR);
    if (w->diff_out.error != 0 || end < 0)
        return fail_file(w, "cannot keep its diff", w->diff_out.error != 0 ? w->diff_out.error : errno);
    w->result->diff_at = w->diff_size;
    w->result->hunk_count = w->diff.hunks;
    w->result->diff_size = static_cast<unsigned long long>(end) - w->diff_size;
    w->diff_size = static_cast<unsigned long long>(end);
    return true;
}

// The new version, all written: the old file's owner, mode and attributes,
// on its way to the disk, then closed.  False after a message.
bool finish_new_version(Rewriter *w, int old_fd, const struct stat &st)
{
    const char *step = nullptr;
    // The new file was made with this process's owner, and a group that
    // is either its own or its directory's: when the old file has both,
    // nothing needs setting.
    bool owned = st.st_uid == w->uid && st.st_gid == w->gid && st.st_gid == w->dir_facts.gid;
    int error = copy_attributes(&w->attrs, old_fd, w->temp_fd, st, owned, w->file->path, &step);
    if (error == 0 && w->options->sync && fsync(w->temp_fd) != 0) {
        step = "cannot flush its new version to disk";
        error = errno;
    }
    // Without --sync, writing starts now, as a rename over the old file
    // would start it on some file systems: a crash after the commit then
    // finds the new data where the rename put it.  A file system in memory
    // has nothing to write, and nothing survives a crash there anyway.
    if (error == 0 && !w->options->sync && !w->dir_facts.in_memory)
        sync_file_range(w->temp_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    if (close(w->temp_fd) != 0 && error == 0) {
        step = "cannot write its new version";
        error = errno;
    }
    w->temp_fd = -1;
    if (error != 0)
        return fail_file(w, step, error);
    return true;
}

} // namespace

bool kept_in_old_text(void *context, const NameRecord *record, unsigned long long offset)
{
    const KeptNames *kept = static_cast<const KeptNames *>(context);
    // Asked about every watched name too, most of them never kept.
    if (!kept_after_some(kept, record->name))
        return false;
    Rewriter *w = renaming;
    // The qualifier and a separator, and before them room for any word
    // character that would make the qualifier a longer word.
    size_t want = kept->longest_qualifier + 2 + 64;
    unsigned long long from = offset > want ? offset - want : 0;
    size_t size = static_cast<size_t>(offset - from);
    unsigned char *before = static_cast<unsigned char *>(std::malloc(size + 1));
    if (before == nullptr) {
        w->out.error = ENOMEM;
        return false;
    }
    size_t got = 0;
    while (got < size) {
        const unsigned char *data;
        size_t n = old_bytes(w, from + got, size - got, &data);
        if (n == 0)
            break;
        std::memcpy(before + got, data, n);
        got += n;
    }
    bool kept_here = got == size && kept_after(kept, record->name, before, size, from == 0, w->tables->word_rule);
    std::free(before);
    return kept_here;
}

bool rewriter_init(Rewriter *w, const Options *options, const NameTables *tables, RunNotes *notes,
                   int diff_fd)
{
    w->options = options;
    w->tables = tables;
    w->notes = notes;
    w->attrs = AttrBuffers();
    w->dir_facts = DirectoryFacts();
    w->uid = geteuid();
    w->gid = getegid();
    w->old.window[0] = static_cast<unsigned char *>(std::malloc(2 * WINDOW_SIZE));
    w->old.window[1] = w->old.window[0] + WINDOW_SIZE;
    w->writes = options->mode == RUN_REPLACE;
    w->pairs_on = diff_fd >= 0;
    w->pairs = LinePairs();
    out_open_fd(&w->diff_out, diff_fd);
    diff_init(&w->diff, &w->diff_out);
    w->diff_size = 0;
    w->lexing = false;
    lexer_init(&w->lexer);
    w->gate = {takes_word, w};
    lexer_init(&w->place_lexer);
    w->place_gate = {takes_place, w};
    return w->old.window[0] != nullptr;
}

void rewriter_free(Rewriter *w)
{
    std::free(w->old.window[0]);
    attr_buffers_free(&w->attrs);
    bytes_free(&w->pairs.old_line);
    bytes_free(&w->pairs.new_line);
    diff_free(&w->diff);
    lexer_free(&w->lexer);
    lexer_free(&w->place_lexer);
}

size_t rewrite_file(Rewriter *w, const Tree *tree, size_t index, FileResult *result, bool hold,
                    bool same_directory, Prepared *prepared)
{
    if (!same_directory)
        w->dir_facts.known = false;
    const TreeFile *file = &tree->files[index];
    w->file = file;
    w->result = result;
    result->replaced = 0;
    result->state = FILE_PENDING;
    prepared->index = index;
    prepared->fd = -1;
    w->dir = tree_file_dir(tree, file);
    if (w->dir < 0) {
        if (errno == ESTALE)
            report(file->path, "its directory was replaced since the walk; left alone", 0);
        else
            report(file->path, "cannot open its directory", errno);
        result->state = FILE_FAILED;
        return 0;
    }
    hold = hold && w->writes;
    w->lexing = false;
    if (w->options->contexts != CONTEXT_ALL) {
        const LanguageRules *rules = rules_for_name(file->path);
        if (rules == nullptr) {
            w->notes->without_rules++;
            if (w->options->strict_contexts) {
                result->state = FILE_UNCHANGED;
                if (w->options->verbose)
                    report_skip(file->path, "no lexical rules (--strict-contexts)");
                return 0;
            }
        } else {
            lexer_start(&w->lexer, rules);
            lexer_start(&w->place_lexer, rules);
            w->lexing = true;
        }
    }
    int fd = open_old(w, hold, prepared);
    if (fd < 0)
        return 0;
    const struct stat &st = prepared->old;
    start_streams(w, fd, st);
    unsigned long long replaced = translate_gated(&w->in, &w->out, w->tables, w->lexing ? &w->gate : nullptr);
    if (w->lexing && w->options->verbose && w->in.error == 0 && !w->old.nul && lexer_unterminated(&w->lexer))
        report(file->path, "a comment or string runs to its end", 0);
    w->nothing_renamed = replaced == 0;
    out_flush(&w->out);
    size_t bytes = static_cast<size_t>(w->old.read);
    bool ok = true;
    if (stopping()) {
        // Left undone: the worker is stopping.
        abandon(w);
        ok = false;
    } else if (w->old.nul) {
        abandon(w);
        result->state = FILE_BINARY;
        if (w->options->verbose || w->options->json)
            report_skip(file->path, "binary (holds a NUL byte)");
        ok = false;
    } else if (w->in.error != 0) {
        ok = fail_file(w, "cannot read it", w->in.error);
    } else if (w->out.error != 0) {
        ok = fail_file(w, w->step != nullptr ? w->step : "cannot rename it", w->out.error);
    } else if (!w->differs && w->out_at != w->old.end) {
        // The new text is the old one cut short.
        w->differs = true;
        if (w->writes && !start_new_version(w))
            ok = fail_file(w, w->step, w->error);
    }
    if (ok && w->pairs_on)
        ok = end_diff(w);
    if (ok && !w->differs) {
        result->state = FILE_UNCHANGED;
        ok = false;
    }
    if (ok && w->writes)
        ok = finish_new_version(w, fd, st);
    if (ok) {
        result->replaced = replaced;
        result->new_size = w->out_at;
        result->state = w->writes ? FILE_PREPARED : FILE_CHANGED;
        // -v tells how many new versions no lease guarded.
        if (w->writes && w->lease == LEASE_REFUSED)
            w->notes->leases_refused++;
        else if (w->writes && w->lease == LEASE_UNSUPPORTED)
            w->notes->leases_unsupported++;
    }
    if (ok && hold)
        prepared->fd = fd;
    else
        close(fd);
    return bytes;
}
