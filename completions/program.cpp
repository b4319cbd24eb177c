#include "program.h"

#include "options.h"
#include "tokswap/messages.h"
#include "select/types.h"

#include <cstdlib>
#include <cstring>

namespace {

const char *type_word(size_t i)
{
    const FileType *type = file_type_at(i);
    return type != nullptr ? type->name : nullptr;
}

// The words of a --color=WHEN in the GNU tools.
const char *when_word(size_t i)
{
    static const char *const words[] = {"always", "auto", "never"};
    return i < sizeof words / sizeof words[0] ? words[i] : nullptr;
}

// The contexts of --in (a list of them is typed on with commas).
const char *where_word(size_t i)
{
    static const char *const words[] = {"code", "comments", "strings"};
    return i < sizeof words / sizeof words[0] ? words[i] : nullptr;
}

// An option's argument completes to what its name in --help says it is, so
// that a new option needs nothing but its row in the table.
struct ArgumentName {
    const char *name;
    ArgumentKind kind;
    const char *(*word)(size_t i);
};

const ArgumentName argument_names[] = {
    {"FILE", ARG_FILE, nullptr},      {"DIR", ARG_DIRECTORY, nullptr},
    {"N", ARG_NONE, nullptr},         {"GLOB", ARG_NONE, nullptr},
    {"PAIR", ARG_NONE, nullptr},      {"NAME", ARG_NONE, nullptr},
    {"TYPE", ARG_WORDS, type_word},   {"WHEN", ARG_WORDS, when_word},
    {"NAME:GLOB", ARG_NONE, nullptr},
    {"WHERE", ARG_WORDS, where_word},
};

// A name not in the list completes to file names, as the shells do for a
// word they know nothing about: most arguments of a tool over files are
// paths, and a file name offered where a word was meant is only typed over.
void set_argument_kind(CompletionOption *option)
{
    option->kind = ARG_NONE;
    option->word = nullptr;
    if (option->argument == nullptr)
        return;
    option->kind = ARG_FILE;
    for (const ArgumentName &a : argument_names) {
        if (std::strcmp(a.name, option->argument) == 0) {
            option->kind = a.kind;
            option->word = a.word;
        }
    }
}

bool allocate_options(CompletionProgram *program, size_t count)
{
    // One at least: calloc may give null for none.
    program->options = static_cast<CompletionOption *>(std::calloc(count > 0 ? count : 1, sizeof(CompletionOption)));
    program->option_count = program->options != nullptr ? count : 0;
    return program->options != nullptr;
}

// The option lines of tokswap's usage text, " -h                for this
// help": a copy of the text, cut into the letters and help texts in place.
char usage_copy[sizeof USAGE_TEXT];

size_t count_usage_options()
{
    size_t count = 0;
    for (const char *p = std::strstr(USAGE_TEXT, "\n -"); p != nullptr; p = std::strstr(p + 1, "\n -"))
        count++;
    return count;
}

} // namespace

bool make_tokswap_files(CompletionProgram *program)
{
    *program = {"tokswap-files", nullptr, 0, "PAIRS", "PATH", true};
    if (!allocate_options(program, option_spec_count))
        return false;
    size_t n = 0;
    for (size_t i = 0; i < option_spec_count; i++) {
        const OptionSpec &entry = option_specs[i];
        // An option --help leaves out is not offered either.
        if (entry.help == nullptr)
            continue;
        CompletionOption &o = program->options[n++];
        o.letter = entry.id < 256 ? static_cast<char>(entry.id) : '\0';
        o.name = entry.name;
        o.argument = entry.argument;
        o.help = entry.help;
        set_argument_kind(&o);
    }
    program->option_count = n;
    return true;
}

bool make_tokswap(CompletionProgram *program)
{
    *program = {"tokswap", nullptr, 0, "idpairs", nullptr, false};
    if (!allocate_options(program, count_usage_options()))
        return false;
    std::memcpy(usage_copy, USAGE_TEXT, sizeof USAGE_TEXT);
    size_t n = 0;
    for (char *line = std::strchr(usage_copy, '\n'); line != nullptr; line = std::strchr(line, '\n')) {
        *line++ = '\0';
        if (std::strncmp(line, " -", 2) != 0 || n == program->option_count)
            continue;
        CompletionOption &o = program->options[n++];
        o.letter = line[2];
        line += 3 + std::strspn(line + 3, " ");
        o.help = line;
        set_argument_kind(&o);
    }
    return true;
}

void free_program(CompletionProgram *program)
{
    std::free(program->options);
    program->options = nullptr;
    program->option_count = 0;
}
