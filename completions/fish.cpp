// The fish completion: a "complete" command for each option.  fish offers
// file names for operands by itself.
#include "scripts.h"

namespace {

// Text within fish's single quotes, where only ' and \ are escaped.
void put_in_fish_quotes(std::FILE *out, const char *text)
{
    for (const char *p = text; *p != '\0'; p++) {
        if (*p == '\'' || *p == '\\')
            std::fputc('\\', out);
        std::fputc(*p, out);
    }
}

// -x: an argument that is not a file name, -r -F: a file name.
void put_argument(std::FILE *out, const CompletionOption &o)
{
    switch (o.kind) {
    case ARG_NONE: std::fputs(" -x", out); break;
    case ARG_FILE: std::fputs(" -r -F", out); break;
    case ARG_DIRECTORY: std::fputs(" -x -a '(__fish_complete_directories)'", out); break;
    case ARG_WORDS:
        std::fputs(" -x -a '", out);
        put_words(out, o, put_in_fish_quotes);
        std::fputc('\'', out);
        break;
    }
}

} // namespace

void write_fish(std::FILE *out, const CompletionProgram &program)
{
    std::fprintf(out,
                 "# fish completion for %s: its options and the words their arguments\n"
                 "# take.  Generated from the program's own table of options when tokswap\n"
                 "# is built.\n\n",
                 program.command);
    for (size_t i = 0; i < program.option_count; i++) {
        const CompletionOption &o = program.options[i];
        std::fprintf(out, "complete -c %s", program.command);
        if (o.letter != '\0')
            std::fprintf(out, " -s %c", o.letter);
        if (o.name != nullptr)
            std::fprintf(out, " -l %s", o.name);
        if (o.argument != nullptr)
            put_argument(out, o);
        std::fputs(" -d '", out);
        put_in_fish_quotes(out, o.help);
        std::fputs("'\n", out);
    }
}
