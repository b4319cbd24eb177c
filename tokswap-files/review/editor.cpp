/*
 * Puts a hunk in a temporary file between lines of help, runs the user's editor on it and reads
 * back what the editor left. edit_hunk takes the steps in order and stops at the first that fails,
 * with *step and *error telling which; once the file exists it is removed on every path. The lines
 * of help come back with the text, so the caller has to drop the lines that start with '#'.
 */
#include "review/editor.h"

#include "review/shell.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char intro[] = "# Manual hunk edit mode -- see bottom for a quick guide.\n";
const char guide[] =
    "# ---\n"
    "# To remove '-' lines, make them ' ' lines (context).\n"
    "# To remove '+' lines, delete them.\n"
    "# Lines starting with # will be removed.\n"
    "#\n"
    "# If the edited hunk applies, it is taken at once.  If it does not\n"
    "# (its context and '-' lines must stay as they are), you are asked\n"
    "# whether to edit it again.  If every line of the hunk is removed,\n"
    "# the edit is given up and the hunk is asked about as it was.\n";

const char *editor_command()
{
    // An unset TERM does not rule out $VISUAL; a variable set to nothing counts as unset.
    const char *term = std::getenv("TERM");
    const char *visual = std::getenv("VISUAL");
    if (visual != nullptr && *visual != '\0' && (term == nullptr || std::strcmp(term, "dumb") != 0))
        return visual;
    const char *editor = std::getenv("EDITOR");
    return editor != nullptr && *editor != '\0' ? editor : "vi";
}

bool read_back(const char *path, Bytes *edited)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    unsigned char chunk[4096];
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || !bytes_append(edited, chunk, static_cast<size_t>(got))) {
            // The reason is saved before close, which may change errno; a failed append is told as
            // ENOMEM.
            int why = got == 0 ? 0 : got < 0 ? errno : ENOMEM;
            close(fd);
            errno = why;
            return got == 0;
        }
    }
}

} // namespace

bool edit_hunk(const unsigned char *hunk, size_t size, Bytes *edited, const char **step, int *error)
{
    edited->size = 0;
    const char *dir = std::getenv("TMPDIR");
    // The limit leaves room for the file's name in path, so snprintf cuts nothing off.
    if (dir == nullptr || *dir == '\0' || std::strlen(dir) > 4000)
        dir = "/tmp";
    char path[4096];
    std::snprintf(path, sizeof path, "%s/tokswap-files-hunk-XXXXXX.diff", dir);
    // The 5 is the length of ".diff", the part after the X's.
    int fd = mkstemps(path, 5);
    if (fd < 0) {
        *step = "cannot create a file for the editor";
        *error = errno;
        return false;
    }
    bool ok = write_all(fd, intro, sizeof intro - 1) && write_all(fd, hunk, size)
              && write_all(fd, guide, sizeof guide - 1);
    *error = ok ? 0 : errno;
    // A write may be found to have failed only at close; a reason found earlier is kept.
    if (close(fd) != 0 && ok) {
        ok = false;
        *error = errno;
    }
    *step = "cannot write the file for the editor";
    if (ok) {
        int status = run_shell_command(editor_command(), path, -1);
        ok = status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        *step = "the editor failed";
        *error = status < 0 ? errno : 0;
    }
    if (ok && !read_back(path, edited)) {
        ok = false;
        *step = "cannot read the edited hunk";
        *error = errno;
    }
    unlink(path);
    return ok;
}
