// What a hostile or broken repository can make git list: paths that
// leave the directory git was asked about, gitlinks that lead back into
// themselves or were never checked out; and the git processes a run
// starts, which never outlive it.
#include "env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <csignal>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <unistd.h>
#include <vector>

namespace {

void git(const fs::path &scratch, const fs::path &at, const std::vector<std::string> &args)
{
    ChildSpec request;
    request.argv = {"git"};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.dir = at.string();
    request.env = git_env(scratch);
    ChildResult r = run_child(request);
    ASSERT_EQ(r.status, 0) << args[0] << ": " << r.err;
}

void big_endian(std::string *out, uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; i--)
        out->push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// An index of version 2 holding exactly these entries (mode, path), in
// git's order, which git would never write for paths such as "../x":
// what a repository shipped with its .git, or a truncated index, holds.
void write_index(const fs::path &file, std::vector<std::pair<uint32_t, std::string>> entries)
{
    // git refuses an index whose paths are out of order.
    std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return a.second < b.second; });
    std::string index = "DIRC";
    big_endian(&index, 2, 4);
    big_endian(&index, static_cast<uint32_t>(entries.size()), 4);
    for (const auto &[mode, path] : entries) {
        size_t start = index.size();
        for (int field = 0; field < 10; field++) // times, device, inode, mode, owner, group, size
            big_endian(&index, field == 6 ? mode : 0, 4);
        index.append(20, '\x11'); // the object, which ls-files never reads
        big_endian(&index, static_cast<uint32_t>(path.size() < 0xfff ? path.size() : 0xfff), 2);
        index += path;
        index.append(8 - (index.size() - start) % 8, '\0');
    }
    write_file(file, index);
    ChildSpec request;
    request.argv = {"sha1sum", file.string()};
    ChildResult sum = run_child(request);
    ASSERT_EQ(sum.status, 0) << sum.err;
    ASSERT_GE(sum.out.size(), 40u);
    for (size_t i = 0; i < 40; i += 2)
        index.push_back(static_cast<char>(std::stoi(sum.out.substr(i, 2), nullptr, 16)));
    write_file(file, index);
}

const uint32_t FILE_MODE = 0100644, GITLINK = 0160000;
const std::string OLD = "int alpha;\n", NEW = "int beta;\n";

ChildResult run_at(const fs::path &scratch, const fs::path &at, const std::vector<std::string> &args,
                   const std::vector<std::string> &env = {})
{
    ChildSpec request;
    request.argv = {TOKSWAP_FILES_BINARY};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.dir = at.string();
    request.env = git_env(scratch);
    request.env.insert(request.env.end(), env.begin(), env.end());
    return run_child(request);
}

// scratch/o/victim.c, which no run below scratch/t may open, the pairs,
// and the repository scratch/t holding in.c.
void make_scene(const fs::path &scratch)
{
    write_file(scratch / "gitconfig", "[user]\n\tname = t\n\temail = t@example.org\n");
    write_file(scratch / "pairs", "alpha beta\n");
    write_file(scratch / "o" / "victim.c", OLD);
    write_file(scratch / "t" / "in.c", OLD);
    git(scratch, scratch / "t", {"init", "-q"});
}

// However git comes to list a path outside the directory it was asked
// about (the repository's own index, a nested repository's, one reached
// through a .git file, GIT_INDEX_FILE, a gitlink), the run names it,
// counts it and never opens it, whatever it is asked to do; the files
// inside are renamed as ever.
TEST(TokswapFilesGitSafety, NothingOutsideTheDirectoryWhateverGitLists)
{
    if (!tool_exists("git"))
        GTEST_SKIP() << "git is needed";
    struct Layout {
        const char *name;
        std::function<void(const fs::path &scratch)> make;
        const char *at;                   // where the run starts, from scratch
        std::vector<std::string> options; // before the pairs
        const char *operand;
        std::vector<std::string> env;     // "$S" stands for the scratch directory
        std::vector<std::string> named;   // as the message names each path skipped
        const char *inside;               // the file inside, renamed, from scratch
    };
    auto hostile = [](const fs::path &s) {
        return std::vector<std::pair<uint32_t, std::string>>{
            {FILE_MODE, "../o/victim.c"},      {FILE_MODE, "./in.c"},
            {FILE_MODE, (s / "o/victim.c").string()}, {FILE_MODE, "d//victim.c"},
            {FILE_MODE, "in.c"},               {FILE_MODE, "sub/../../o/victim.c"}};
    };
    const std::vector<std::string> hostile_named = {"../o/victim.c", "./in.c", "$S/o/victim.c", "d//victim.c",
                                                    "sub/../../o/victim.c"};
    const Layout layouts[] = {
        {"the repository's own index", [&](const fs::path &s) { write_index(s / "t/.git/index", hostile(s)); },
         "t", {}, ".", {}, hostile_named, "t/in.c"},
        {"the same, given from outside", [&](const fs::path &s) { write_index(s / "t/.git/index", hostile(s)); },
         "", {}, "t", {},
         {"t/../o/victim.c", "t/./in.c", "t/$S/o/victim.c", "t/d//victim.c", "t/sub/../../o/victim.c"}, "t/in.c"},
        {"GIT_INDEX_FILE", [&](const fs::path &s) { write_index(s / "index", hostile(s)); },
         "t", {}, ".", {"GIT_INDEX_FILE=$S/index"}, hostile_named, "t/in.c"},
        {"a nested repository's index in a plain folder",
         [&](const fs::path &s) {
             fs::create_directory(s / "plain");
             fs::rename(s / "t", s / "plain" / "r");
             write_index(s / "plain/r/.git/index", {{FILE_MODE, "../../o/victim.c"}, {FILE_MODE, "in.c"}});
         },
         "", {}, "plain", {}, {"plain/r/../../o/victim.c"}, "plain/r/in.c"},
        {"a .git file whose gitdir leads to such an index",
         [&](const fs::path &s) {
             write_index(s / "t/.git/index", {{FILE_MODE, "../o/victim.c"}, {FILE_MODE, "in.c"}});
             write_file(s / "w" / ".git", "gitdir: " + (s / "t/.git").string() + "\n");
             write_file(s / "w" / "in.c", OLD);
             fs::remove(s / "t" / "in.c");
         },
         "w", {}, ".", {}, {"../o/victim.c"}, "w/in.c"},
        {"a gitlink that leads out, entered", [&](const fs::path &s) {
             git(s, s / "o", {"init", "-q"});
             git(s, s / "o", {"add", "victim.c"});
             write_index(s / "t/.git/index", {{GITLINK, "../o"}, {FILE_MODE, "in.c"}});
         },
         "t", {"--recurse-submodules"}, ".", {}, {"../o"}, "t/in.c"},
    };
    for (const Layout &l : layouts) {
        for (const std::vector<std::string> &mode :
             std::vector<std::vector<std::string>>{{}, {"-t", "c"}, {"--diff"}, {"--files"}}) {
            SCOPED_TRACE(std::string(l.name) + (mode.empty() ? "" : ", " + mode[0]));
            ScratchDir scratch;
            fs::path s = scratch.path();
            make_scene(s);
            l.make(s);
            if (HasFatalFailure())
                return;
            auto expand = [&](std::string text) {
                for (size_t at; (at = text.find("$S")) != std::string::npos;)
                    text.replace(at, 2, s.string());
                return text;
            };
            std::vector<std::string> args = l.options;
            args.insert(args.end(), mode.begin(), mode.end());
            args.push_back((s / "pairs").string());
            args.push_back(l.operand);
            std::vector<std::string> env;
            for (const std::string &e : l.env)
                env.push_back(expand(e));
            ChildResult r = run_at(s, s / l.at, args, env);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(read_file(s / "o" / "victim.c"), OLD);
            EXPECT_EQ(r.out.find("victim"), std::string::npos) << r.out;
            for (const std::string &named : l.named) {
                std::string line =
                    "tokswap-files: " + expand(named) + ": listed by git outside the directory: skipped\n";
                EXPECT_EQ(count_of(r.err, line), 1u) << "stderr lacks " << line << r.err;
            }
            if (mode.empty()) {
                std::string count =
                    "skipped: " + std::to_string(l.named.size()) + " listed by git outside the directory";
                EXPECT_NE(r.err.find(count), std::string::npos) << r.err;
                EXPECT_EQ(read_file(s / l.inside), NEW) << l.inside;
            }
        }
    }
}

// --recurse-submodules stops where entering would never end or lead
// nowhere: a submodule that a plain clone left unchecked-out (an empty
// directory, where git would list the repository around it again), a
// gitlink to the repository itself, a repository entered already, and
// repositories nested deeper than the bound; each is counted, and the
// rest renamed.
TEST(TokswapFilesGitSafety, RecursionEndsAtEveryRepositoryItCannotEnter)
{
    if (!tool_exists("git"))
        GTEST_SKIP() << "git is needed";
    // t/r/r/...: the repository n levels below t.
    auto nested = [](int n) {
        std::string path = "t";
        for (int i = 0; i < n; i++)
            path += "/r";
        return path;
    };
    struct Case {
        const char *name;
        std::function<void(const fs::path &scratch)> make;
        std::vector<std::string> operands; // from scratch
        std::vector<std::string> renamed;  // files that change, from scratch
        std::vector<std::string> kept;     // files left as they were
        std::string err_has;
    };
    const Case cases[] = {
        {"a submodule not checked out",
         [](const fs::path &s) {
             write_file(s / "origin" / "o.c", OLD);
             git(s, s / "origin", {"init", "-q"});
             git(s, s / "origin", {"add", "o.c"});
             git(s, s / "origin", {"commit", "-qm", "o"});
             git(s, s / "t", {"-c", "protocol.file.allow=always", "submodule", "add", "-q", (s / "origin").string(),
                              "lib/sub"});
             git(s, s / "t", {"add", "in.c"});
             git(s, s / "t", {"commit", "-qm", "t"});
             git(s, s, {"clone", "-q", (s / "t").string(), "clone"});
         },
         {"clone"}, {"clone/in.c"}, {"origin/o.c"}, "clone/lib/sub: skipped: a submodule not checked out\n"},
        {"a gitlink to the repository itself",
         [](const fs::path &s) { write_index(s / "t/.git/index", {{GITLINK, "."}, {FILE_MODE, "in.c"}}); },
         {"t"}, {"t/in.c"}, {}, "tokswap-files: t/.: listed by git outside the directory: skipped\n"},
        {"a repository entered already, as an operand before",
         [](const fs::path &s) {
             write_file(s / "t" / "inner" / "i.c", OLD);
             git(s, s / "t" / "inner", {"init", "-q"});
         },
         {"t/inner", "t"}, {"t/in.c", "t/inner/i.c"}, {},
         "tokswap-files: t/inner: a repository already entered: skipped\n"},
        {"repositories nested deeper than the bound",
         [&](const fs::path &s) {
             for (int depth = 1; depth <= 33; depth++) {
                 write_file(s / nested(depth) / "in.c", OLD);
                 git(s, s / nested(depth), {"init", "-q"});
             }
         },
         {"t"}, {"t/in.c", nested(1) + "/in.c", nested(32) + "/in.c"}, {nested(33) + "/in.c"},
         ": a repository nested more than 32 deep: skipped\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        fs::path s = scratch.path();
        make_scene(s);
        c.make(s);
        if (HasFatalFailure())
            return;
        std::vector<std::string> args = {"-v", "--recurse-submodules", "pairs"};
        args.insert(args.end(), c.operands.begin(), c.operands.end());
        ChildResult r = run_at(s, s, args);
        EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
        EXPECT_EQ(count_of(r.err, c.err_has), 1u) << "stderr lacks " << c.err_has << r.err.substr(0, 2000);
        for (const std::string &path : c.renamed)
            EXPECT_EQ(read_file(s / path), NEW) << path;
        for (const std::string &path : c.kept)
            EXPECT_EQ(read_file(s / path), OLD) << path;
    }
}

// A git found first on PATH that lists nothing tracked and, for the
// untracked and ignored files, takes as long as it is let to, as git
// itself does under a pathological .gitignore.  Each such process writes
// to the log when it starts listing, when it is ended (SIGTERM), and when
// it would have finished by itself, after a minute.  It waits in short
// sleeps, each run to its end, so that no sleep of its own outlives it.
const char SLOW_GIT[] = R"(#!/bin/sh
case " $* " in
*" rev-parse "*) echo true; exit 0 ;;
*" --cached "*)
    if [ -n "$GIT_TEST_INDEX_BROKEN" ]; then echo 'fatal: index file corrupt' >&2; exit 128; fi
    exit 0 ;;
esac
trap 'echo "$$ ended" >> "$GIT_TEST_LOG"; exit 143' TERM
echo "$$ listing" >> "$GIT_TEST_LOG"
i=0
while [ $i -lt 300 ]; do sleep 0.2; i=$((i + 1)); done
echo "$$ finished" >> "$GIT_TEST_LOG"
)";

// The process IDs in the log that did what (listing, ended, finished).
std::vector<pid_t> logged(const fs::path &log, const std::string &what)
{
    std::vector<pid_t> pids;
    std::istringstream lines(read_file(log));
    for (std::string line; std::getline(lines, line);) {
        if (line.size() > what.size() && line.compare(line.size() - what.size(), what.size(), what) == 0)
            pids.push_back(static_cast<pid_t>(std::stol(line)));
    }
    return pids;
}

// However the run ends while git lists (a stop signal, on a terminal once
// it has said that git is still listing, or an error of git's that makes
// the rest of the listing useless), it ends its git processes first and
// waits for them: none outlives it, and none is left to finish.
TEST(TokswapFilesGitSafety, NoGitProcessOutlivesTheRun)
{
    struct Case {
        const char *name;
        int signal_number; // sent once git lists; 0 for none
        bool terminal;     // standard error on a terminal: sent once the note shows
        std::vector<std::string> env;
        int status;
        std::string err_has;
    };
    const Case cases[] = {
        {"SIGTERM", SIGTERM, false, {}, 128 + SIGTERM, ""},
        {"SIGINT", SIGINT, false, {}, 128 + SIGINT, ""},
        {"SIGHUP", SIGHUP, false, {}, 128 + SIGHUP, ""},
        {"SIGTERM on a terminal, after the note", SIGTERM, true, {}, 128 + SIGTERM,
         "tokswap-files: t: git is still listing the files (its ignore rules can take long)"},
        {"git fails on the tracked files", 0, false, {"GIT_TEST_INDEX_BROKEN=1"}, 2,
         "tokswap-files: t: git: fatal: index file corrupt\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        fs::path s = scratch.path();
        write_file(s / "pairs", "alpha beta\n");
        write_file(s / "t" / "in.c", OLD);
        fs::create_directories(s / "t" / ".git"); // a work tree: the fake git is asked
        write_file(s / "bin" / "git", SLOW_GIT);
        fs::permissions(s / "bin" / "git", fs::perms::owner_all);
        fs::path log = s / "log";
        write_file(log, "");
        ChildSpec request;
        request.argv = {TOKSWAP_FILES_BINARY, "pairs", "t"};
        request.dir = s;
        request.env = {"PATH=" + (s / "bin").string() + ":/usr/bin:/bin", "GIT_TEST_LOG=" + log.string()};
        request.env.insert(request.env.end(), c.env.begin(), c.env.end());
        pid_t run = 0;
        request.started = [&](int pid) {
            run = pid;
            // Both listings that take long have begun.
            for (int i = 0; c.signal_number != 0 && !c.terminal && i < 6000 && logged(log, " listing").size() < 2; i++)
                usleep(10000);
            if (c.signal_number != 0 && !c.terminal)
                kill(pid, c.signal_number);
        };
        bool sent = false;
        if (c.terminal) {
            request.type = [&](const std::string &shown, int) {
                if (!sent && shown.find("git is still listing") != std::string::npos) {
                    sent = true;
                    kill(run, c.signal_number);
                }
                return std::string();
            };
        }
        ChildResult r = run_child(request);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << "stderr lacks " << c.err_has << ":\n" << r.err;
        EXPECT_EQ(read_file(s / "t" / "in.c"), OLD);
        std::vector<pid_t> listing = logged(log, " listing"), ended = logged(log, " ended");
        if (c.signal_number != 0) {
            EXPECT_EQ(listing.size(), 2u) << read_file(log);
        }
        EXPECT_EQ(logged(log, " finished").size(), 0u) << read_file(log);
        for (pid_t pid : listing) {
            EXPECT_NE(std::find(ended.begin(), ended.end(), pid), ended.end()) << pid << " was not ended";
            EXPECT_TRUE(kill(pid, 0) != 0 && errno == ESRCH) << pid << " outlived the run";
        }
    }
}

// git is asked only where it could find a repository: a tree with no .git
// in it or above it (up to the ceiling the tests set) starts no git, and
// its files are all taken; a .git, or GIT_DIR, has git asked.
TEST(TokswapFilesGitSafety, NoGitStartedOutsideAWorkTree)
{
    const char *const logging_git = "#!/bin/sh\necho \"$*\" >> \"$GIT_TEST_LOG\"\nexit 1\n";
    const struct {
        const char *name;
        const char *marker; // made in t, or null
        std::vector<std::string> env;
        bool asked;
    } cases[] = {
        {"no .git anywhere", nullptr, {}, false},
        {"a .git directory", ".git", {}, true},
        {"a .git file", ".git-file", {}, true},
        {"GIT_DIR set", nullptr, {"GIT_DIR=elsewhere"}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        fs::path s = scratch.path();
        write_file(s / "pairs", "alpha beta\n");
        write_file(s / "t" / "in.c", OLD);
        if (c.marker != nullptr && std::string(c.marker) == ".git")
            fs::create_directories(s / "t" / ".git");
        else if (c.marker != nullptr)
            write_file(s / "t" / ".git", "gitdir: nowhere\n");
        write_file(s / "bin" / "git", logging_git);
        fs::permissions(s / "bin" / "git", fs::perms::owner_all);
        fs::path log = s / "log";
        write_file(log, "");
        ChildSpec request;
        request.argv = {TOKSWAP_FILES_BINARY, "pairs", "t"};
        request.dir = s;
        request.env = {"PATH=" + (s / "bin").string() + ":/usr/bin:/bin", "GIT_TEST_LOG=" + log.string()};
        request.env.insert(request.env.end(), c.env.begin(), c.env.end());
        ChildResult r = run_child(request);
        EXPECT_EQ(read_file(log).empty(), !c.asked) << read_file(log);
        if (!c.asked) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(read_file(s / "t" / "in.c"), OLD);
        } else {
            EXPECT_EQ(r.status, 2) << r.err; // the fake git fails: nothing is taken
            EXPECT_EQ(read_file(s / "t" / "in.c"), OLD);
        }
    }
}

} // namespace
