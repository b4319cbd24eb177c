// What the tests of tokswap-files share: files read and written, the
// programs run (tokswap-files, its hooked and allocation-failing builds,
// tokswap for the expected bytes), snapshots of a tree that show any
// change, and the checks that no temporary file is left.  Every test
// program that includes this runs outside any git work tree (env.cpp).
#ifndef TOKSWAP_TESTS_FILES_ENV_H
#define TOKSWAP_TESTS_FILES_ENV_H

#include "child_run.h"

#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace fs = std::filesystem;

const uid_t NOBODY = 65534;

// A file of code and the pairs that rename it: swaps no name, chains two.
const std::string CODE = "int list = count(list_t);\nreturn count;\n";
const std::string NAMES = "list list_t\nlist_t list_t_t\ncount total\n";

// The question the review asks after each hunk.
const char REVIEW_QUESTION[] = "]? ";

std::string read_file(const fs::path &path);
// Makes the directories above path as needed.
void write_file(const fs::path &path, const std::string &data);

// What tokswap writes for text with the pairs file at pairs.
std::string tokswap(const fs::path &pairs, const std::string &text, bool reverse);

ChildResult run_files(const fs::path &dir, const std::vector<std::string> &args,
                      const std::string &binary = TOKSWAP_FILES_BINARY);

bool tool_exists(const char *tool);

// The environment git runs in for the tests: the scratch directory's own
// configuration (HOME, GIT_CONFIG_GLOBAL as scratch/gitconfig, no system
// file) and no repository above it counting, so that the user's settings
// change nothing.
std::vector<std::string> git_env(const fs::path &scratch);

// Each entry below a directory, symlinks not followed: what lstat says and
// what it holds, so that two snapshots show any change at all.
struct Node {
    mode_t mode;
    uid_t uid;
    gid_t gid;
    ino_t ino;
    struct timespec mtime;
    std::string data; // a file's bytes, a symlink's target
};

// Whether path is the undo journal of a run (or what one makes of it),
// which a snapshot leaves out: a run that changes a tree keeps it.
bool is_undo_journal(const fs::path &path);

// Leaves out the undo journal.
std::map<std::string, Node> snapshot(const fs::path &root);
bool same(const Node &a, const Node &b);

// No temporary file left, but those in before (a snapshot of root), which
// stand for what an earlier run left.
void expect_no_temporary_files(const fs::path &root, const std::map<std::string, Node> &before = {});

// Gives the scratch directory to an unprivileged user for the cases that
// need permissions to bite (root reads and writes everything), and puts
// every directory back in reach of its owner for the clean-up.
void give_to_nobody(const fs::path &dir);
void open_up(const fs::path &dir);

struct Stat {
    bool exists;
    struct stat st;
};

Stat stat_of(const fs::path &path);

// The file at path is the one before (same inode), a regular file still
// holding CODE.
void expect_old_file(const fs::path &path, const Stat &before);

size_t count_of(const std::string &text, const std::string &what);

// The lines a terminal shows for what was written to it: a carriage return
// goes back to the start of the line, a line feed ends it; the spaces at
// the end of a line are left out.
std::vector<std::string> terminal_lines(const std::string &written);

#endif
