#include "settings.h"

#include "colour.h"
#include "messages.h"
#include "options.h"

#include <sched.h>
#include <unistd.h>

namespace {

unsigned long processors()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned long>(CPU_COUNT(&set));
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned long>(n) : 1;
}

} // namespace

void settle_options(Options *o)
{
    // Under --diff the diff has standard output to itself, under --json
    // the JSON lines.
    o->settled.list_fd = o->mode == RUN_DIFF || o->json ? STDERR_FILENO : STDOUT_FILENO;
    set_message_outputs(o->verbose, o->json);
    // Under -i the review has the terminal.
    o->settled.progress = !o->quiet && !o->interactive && isatty(STDERR_FILENO);
    o->settled.colour_diff = o->mode == RUN_DIFF && colour_for(o->colour, STDOUT_FILENO);
    colour_messages(colour_for(o->colour, STDERR_FILENO));
    if (o->jobs == 0)
        o->jobs = processors();
}
