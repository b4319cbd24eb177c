// The zsh completion: one call of _arguments, a quoted word for each
// spelling of each option and one for each operand.  zsh loads the file as
// the body of the function _COMMAND when the command's arguments are first
// completed.
#include "scripts.h"

namespace {

// Text within such a word's description or message: _arguments takes a
// backslash before ']', ':' and '\' as the character itself, and the
// whole word is in single quotes.
void put_quoted_text(std::FILE *out, const char *text)
{
    for (const char *p = text; *p != '\0'; p++) {
        if (*p == ']' || *p == '[' || *p == ':' || *p == '\\')
            std::fputc('\\', out);
        if (*p == '\'')
            std::fputs("'\\''", out);
        else
            std::fputc(*p, out);
    }
}

// ":N: ", ":FILE:_files", ":TYPE:(c cmake ...)": the argument's message and
// what completes it (a space: nothing).
void put_argument(std::FILE *out, const CompletionOption &o)
{
    std::fputc(':', out);
    put_quoted_text(out, o.argument);
    switch (o.kind) {
    case ARG_NONE: std::fputs(": ", out); break;
    case ARG_FILE: std::fputs(":_files", out); break;
    case ARG_DIRECTORY: std::fputs(":_files -/", out); break;
    case ARG_WORDS:
        std::fputs(":(", out);
        put_words(out, o, put_quoted_text);
        std::fputc(')', out);
        break;
    }
}

// One spelling: "'(-r --reverse)-r[help]'" for an option without an
// argument (given once, in either spelling), "'*-j+[help]:N: '" for one with
// (given as often as wanted; -j4 or -j 4, --jobs=4 or --jobs 4).
void put_option_word(std::FILE *out, const CompletionOption &o, bool long_spelling)
{
    std::fputs(" \\\n  '", out);
    if (o.argument != nullptr)
        std::fputc('*', out);
    else if (o.letter != '\0' && o.name != nullptr)
        std::fprintf(out, "(-%c --%s)", o.letter, o.name);
    if (long_spelling)
        std::fprintf(out, "--%s%s[", o.name, o.argument != nullptr ? "=" : "");
    else
        std::fprintf(out, "-%c%s[", o.letter, o.argument != nullptr ? "+" : "");
    put_quoted_text(out, o.help);
    std::fputc(']', out);
    if (o.argument != nullptr)
        put_argument(out, o);
    std::fputc('\'', out);
}

} // namespace

void write_zsh(std::FILE *out, const CompletionProgram &program)
{
    std::fprintf(out,
                 "#compdef %s\n"
                 "# zsh completion for %s: its options, the words their arguments take,\n"
                 "# and file names.  Generated from the program's own table of options when\n"
                 "# tokswap is built.\n\n"
                 "_arguments%s",
                 program.command, program.command, program.getopt ? " -s -S" : "");
    for (size_t i = 0; i < program.option_count; i++) {
        const CompletionOption &o = program.options[i];
        if (o.letter != '\0')
            put_option_word(out, o, false);
        if (o.name != nullptr)
            put_option_word(out, o, true);
    }
    std::fputs(" \\\n  '1:", out);
    put_quoted_text(out, program.first_operand);
    std::fputs(":_files'", out);
    if (program.more_operands != nullptr) {
        std::fputs(" \\\n  '*:", out);
        put_quoted_text(out, program.more_operands);
        std::fputs(":_files'", out);
    }
    std::fputc('\n', out);
}
