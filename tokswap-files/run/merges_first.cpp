/*
 * Runs the workers once in dry mode with standard error silenced, has the merges judged from what
 * they found, then clears the shared state for the run proper. False means that the silencing
 * failed and no worker ran; true also covers a refusal or a failed pass, so the caller must read
 * check as well.
 */
#include "run/merges_first.h"

#include "limits.h"
#include "names/compound_run.h"
#include "messages.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

bool look_for_merges_first(Work *work, MergeCheck *check, size_t results_size, size_t marks_size)
{
    Options looking = *work->options;
    looking.mode = RUN_DRY;
    looking.verbose = false;
    looking.json = false;
    looking.settled.progress = false;
    // A shallow copy: the pass fills the same results as the run proper, hence the clearing below.
    Work first = *work;
    first.options = &looking;
    WorkOutcome outcome;
    int saved, null = -1;
    while ((saved = dup(STDERR_FILENO)) < 0 && room_made_for_descriptor(errno)) {
    }
    while (saved >= 0 && (null = open("/dev/null", O_WRONLY | O_CLOEXEC)) < 0 && room_made_for_descriptor(errno)) {
    }
    // dup2 comes last, so on failure standard error still works for the report.
    if (saved < 0 || null < 0 || dup2(null, STDERR_FILENO) < 0) {
        report("cannot look for merges first", nullptr, errno);
        if (saved >= 0)
            close(saved);
        if (null >= 0)
            close(null);
        return false;
    }
    // Its messages are silenced, its JSON lines too: the run proper says
    // them again.
    set_message_outputs(false, false);
    run_workers(&first, &outcome);
    set_message_outputs(work->options->verbose, work->options->json);
    // Restored before anything below reports.
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(null);
    if (!outcome.workers_ok) {
        report("the first run, which looks for merges", "a worker did not end well", 0);
        check->failed = true;
        return true;
    }
    look_at_merges(check);
    if (check->refused || check->failed)
        return true;
    std::memset(work->results, 0, results_size);
    std::memset(check->tables->used_marks, 0, marks_size);
    work->watching = false;
    check->tables->on_watched = nullptr;
    compounds_checked();
    return true;
}
