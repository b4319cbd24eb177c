/*
 * Builds the trees, runs the programs and takes the snapshots that the tests compare. The usual
 * course is to write a tree, take a snapshot, run a program through run_child, take a second
 * snapshot and compare node by node with same. The helpers report failures to gtest themselves,
 * and a failed ASSERT returns from the helper alone, so a caller that depends on the result has to
 * look at HasFatalFailure. Linking this code in also sets GIT_CEILING_DIRECTORIES for the whole
 * test process before the first test.
 */
#include "env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

std::string read_file(const fs::path &path)
{
    // A path that cannot be opened gives an empty string, just as an empty file does; stat_of
    // tells the two apart.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream data;
    data << file.rdbuf();
    return data.str();
}

void write_file(const fs::path &path, const std::string &data)
{
    fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary);
    file << data;
    ASSERT_TRUE(file.good()) << path;
}

std::string tokswap(const fs::path &pairs, const std::string &text, bool reverse)
{
    ChildSpec request;
    request.argv = {TOKSWAP_BINARY};
    if (reverse)
        request.argv.push_back("-r");
    request.argv.push_back(pairs.string());
    request.input = input_of(text);
    ChildResult r = run_child(request);
    // ASSERT needs a function returning void, so after a failed run the caller still gets whatever
    // was written.
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

ChildResult run_files(const fs::path &dir, const std::vector<std::string> &args, const std::string &binary)
{
    ChildSpec request;
    request.argv = {binary};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.dir = dir.string();
    return run_child(request);
}

bool tool_exists(const char *tool)
{
    // command -v is built into the shell, hence the call through one; tool must be a plain command
    // name, as it is not quoted.
    return std::system((std::string("command -v ") + tool + " > /dev/null 2>&1").c_str()) == 0;
}

std::vector<std::string> git_env(const fs::path &scratch)
{
    // git does not climb into a ceiling directory, so naming the parent still lets a repository at
    // scratch itself be found.
    return {"HOME=" + scratch.string(), "GIT_CONFIG_GLOBAL=" + (scratch / "gitconfig").string(),
            "GIT_CONFIG_NOSYSTEM=1", "GIT_CEILING_DIRECTORIES=" + scratch.parent_path().string()};
}

namespace {

// The scratch trees are outside any git work tree, even when the system's
// temporary directory lies in one: git, and tokswap-files looking for a
// .git as git does, look no higher than the scratch directories.
class OutsideAnyWorkTree : public testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_EQ(setenv("GIT_CEILING_DIRECTORIES", fs::temp_directory_path().c_str(), 1), 0);
    }
};

// The variable exists only so that the registration runs during static initialisation, before the
// tests start; gtest owns the environment and deletes it.
testing::Environment *const outside_any_work_tree = testing::AddGlobalTestEnvironment(new OutsideAnyWorkTree);

} // namespace

bool is_undo_journal(const fs::path &path)
{
    std::string name = path.filename().string();
    return name.rfind(".tokswap-journal", 0) == 0 || name.rfind("tokswap-files-undo", 0) == 0;
}

std::map<std::string, Node> snapshot(const fs::path &root)
{
    std::map<std::string, Node> nodes;
    for (auto i = fs::recursive_directory_iterator(root); i != fs::recursive_directory_iterator(); ++i) {
        if (is_undo_journal(i->path())) {
            // Without this the walk would skip a journal directory's own entry but still go into
            // it.
            i.disable_recursion_pending();
            continue;
        }
        struct stat st;
        if (lstat(i->path().c_str(), &st) != 0)
            ADD_FAILURE() << i->path();
        std::string data;
        if (S_ISREG(st.st_mode))
            data = read_file(i->path());
        else if (S_ISLNK(st.st_mode))
            data = fs::read_symlink(i->path()).string();
        nodes[i->path().lexically_relative(root).string()] = {st.st_mode, st.st_uid, st.st_gid,
                                                               st.st_ino, st.st_mtim, data};
    }
    return nodes;
}

bool same(const Node &a, const Node &b)
{
    // The inode shows a file replaced by one with equal bytes. Copies of a tree therefore differ
    // here, and only their data can be compared.
    return a.mode == b.mode && a.uid == b.uid && a.gid == b.gid && a.ino == b.ino && a.mtime.tv_sec == b.mtime.tv_sec
           && a.mtime.tv_nsec == b.mtime.tv_nsec && a.data == b.data;
}

void expect_no_temporary_files(const fs::path &root, const std::map<std::string, Node> &before)
{
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        if (before.count(entry.path().lexically_relative(root).string()) == 0) {
            EXPECT_EQ(entry.path().filename().string().rfind(".tokswap-files", 0), std::string::npos)
                << entry.path();
        }
    }
}

void give_to_nobody(const fs::path &dir)
{
    ASSERT_EQ(lchown(dir.c_str(), NOBODY, NOBODY), 0) << dir;
    for (const auto &entry : fs::recursive_directory_iterator(dir))
        ASSERT_EQ(lchown(entry.path().c_str(), NOBODY, NOBODY), 0) << entry.path();
}

void open_up(const fs::path &dir)
{
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
    // The iterator enters a directory when it is advanced, after the body has run, so each one is
    // opened just before it is read.
    for (const auto &entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_directory() && !entry.is_symlink())
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
    }
}

Stat stat_of(const fs::path &path)
{
    Stat s;
    s.exists = lstat(path.c_str(), &s.st) == 0;
    return s;
}

void expect_old_file(const fs::path &path, const Stat &before)
{
    Stat now = stat_of(path);
    ASSERT_TRUE(now.exists) << path;
    EXPECT_TRUE(S_ISREG(now.st.st_mode)) << path;
    EXPECT_EQ(now.st.st_ino, before.st.st_ino) << path;
    EXPECT_EQ(read_file(path), CODE) << path;
}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

std::vector<std::string> terminal_lines(const std::string &written)
{
    std::vector<std::string> lines;
    std::string line;
    size_t column = 0;
    for (char c : written) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
            line.clear();
            column = 0;
        } else {
            // Text after a carriage return overwrites only as far as it reaches: "abc\rx" leaves
            // "xbc".
            if (column == line.size())
                line += c;
            else
                line[column] = c;
            column++;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}
