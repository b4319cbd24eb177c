// tokswap-completions SHELL PROGRAM FILE: writes the completion script of
// PROGRAM (tokswap or tokswap-files) for SHELL (bash, zsh or fish) to FILE.
// Run by the build, so that the scripts are made from the same tables as
// the programs' own parsing and --help, and cannot differ from them.
#include "program.h"
#include "scripts.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static const char name[] = "tokswap-completions";

struct Shell {
    const char *name;
    void (*write)(std::FILE *out, const CompletionProgram &program);
};

static const Shell shells[] = {{"bash", write_bash}, {"zsh", write_zsh}, {"fish", write_fish}};

static int usage()
{
    std::fprintf(stderr, "usage: %s bash|zsh|fish tokswap|tokswap-files FILE\n", name);
    return 2;
}

static const Shell *find_shell(const char *shell)
{
    for (const Shell &s : shells) {
        if (std::strcmp(s.name, shell) == 0)
            return &s;
    }
    return nullptr;
}

// The script is written beside FILE, then renamed over it: a failed write
// leaves no half script for the build to take as made.
static int write_script(const Shell &shell, const CompletionProgram &program, const char *path)
{
    static const char suffix[] = ".new";
    size_t length = std::strlen(path);
    char *temporary = static_cast<char *>(std::malloc(length + sizeof suffix));
    if (temporary == nullptr) {
        std::fprintf(stderr, "%s: out of memory\n", name);
        return 1;
    }
    std::memcpy(temporary, path, length);
    std::memcpy(temporary + length, suffix, sizeof suffix);
    int error = 0;
    std::FILE *out = std::fopen(temporary, "w");
    if (out == nullptr) {
        error = errno;
    } else {
        errno = 0;
        shell.write(out, program);
        if (std::fflush(out) != 0 || std::ferror(out))
            error = errno != 0 ? errno : EIO;
        if (std::fclose(out) != 0 && error == 0)
            error = errno;
        if (error == 0 && std::rename(temporary, path) != 0)
            error = errno;
        if (error != 0)
            std::remove(temporary);
    }
    if (error != 0)
        std::fprintf(stderr, "%s: %s: %s\n", name, path, std::strerror(error));
    std::free(temporary);
    return error != 0 ? 1 : 0;
}

int main(int argc, char **argv)
{
    if (argc != 4)
        return usage();
    const Shell *shell = find_shell(argv[1]);
    bool files = std::strcmp(argv[2], "tokswap-files") == 0;
    if (shell == nullptr || (!files && std::strcmp(argv[2], "tokswap") != 0))
        return usage();
    CompletionProgram program;
    if (!(files ? make_tokswap_files(&program) : make_tokswap(&program))) {
        std::fprintf(stderr, "%s: out of memory\n", name);
        return 1;
    }
    int status = write_script(*shell, program, argv[3]);
    free_program(&program);
    return status;
}
