// Runs a fuzz target over every file of a corpus directory, in name order:
//   fuzz_replay TARGET DIRECTORY
// so that every committed input, a crash found once included, is replayed by
// ctest with whatever compiler builds the tests.  A fault aborts inside the
// target; the file being run is printed first, so the log names it.
#include "fuzz_targets.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace {

struct Target {
    const char *name;
    void (*run)(const uint8_t *data, size_t size);
};

const Target targets[] = {
    {"filter", filter_fuzz},
    {"hashtable", hashtable_fuzz},
    {"glob", glob_fuzz},
    {"words", words_fuzz},
    {"spellings", spellings_fuzz},
    {"hunks", hunks_fuzz},
    {"keys", keys_fuzz},
    {"pair_line", pair_line_fuzz},
    {"listed_paths", listed_paths_fuzz},
    {"json", json_fuzz},
    {"contexts", contexts_fuzz},
};

bool read_file(const std::filesystem::path &path, std::vector<uint8_t> *data)
{
    std::ifstream in(path, std::ios::binary);
    data->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

} // namespace

int main(int argc, char **argv)
{
    const Target *target = nullptr;
    for (const Target &t : targets) {
        if (argc == 3 && std::strcmp(argv[1], t.name) == 0)
            target = &t;
    }
    if (target == nullptr) {
        std::fprintf(stderr, "usage: fuzz_replay filter|hashtable|glob|words|spellings|hunks|keys|pair_line|listed_paths|json DIRECTORY\n");
        return 2;
    }
    std::error_code error;
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::directory_iterator(argv[2], error)) {
        if (entry.is_regular_file())
            files.push_back(entry.path());
    }
    if (error || files.empty()) {
        std::fprintf(stderr, "fuzz_replay: no inputs in %s\n", argv[2]);
        return 1;
    }
    std::sort(files.begin(), files.end());
    for (const auto &file : files) {
        std::printf("%s\n", file.c_str());
        std::fflush(stdout);
        std::vector<uint8_t> data;
        if (!read_file(file, &data)) {
            std::fprintf(stderr, "fuzz_replay: can't read %s\n", file.c_str());
            return 1;
        }
        target->run(data.data(), data.size());
    }
    std::printf("%zu inputs of %s passed\n", files.size(), target->name);
    return 0;
}
