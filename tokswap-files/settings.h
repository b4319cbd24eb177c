// What a run takes from its options together with where its output goes:
// settled once, after the command line is read and before any work, so
// that no part asks a terminal again.
#ifndef TOKSWAP_FILES_SETTINGS_H
#define TOKSWAP_FILES_SETTINGS_H

struct Options;

struct Settings {
    int list_fd;      // where the lists go: standard error under --diff
    bool progress;    // draw a progress line on standard error
    bool colour_diff; // the diff on standard output coloured
};

// Sets o->settled, o->jobs when -j did not (one per processor), and
// whether the messages are coloured.
void settle_options(Options *o);

#endif
