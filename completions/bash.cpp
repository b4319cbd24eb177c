// The bash completion: a function whose first lines hold the program's
// options and what their arguments take, followed by the same body for
// every program.  It needs bash alone, not the bash-completion package.
#include "scripts.h"

namespace {

// Reads the locals that write_bash puts first: options (the words offered
// for a word that begins with "-"), argument (for each option that takes
// one: file, directory, words or none), words (for the options of a word
// list: the words), getopt ("--" ends the options and short options group,
// or empty), operands (the most operands, empty for any number).
const char body[] = R"BASH(
    # The words up to the cursor.  Where COMP_WORDBREAKS holds "=", as it
    # does by default, bash splits --name=value into "--name", "=" and
    # "value": they are joined again here, and split says that the reply is
    # to leave out the "--name=" that bash keeps apart.
    local -a line=()
    local i j word split='' joining=''
    for ((i = 1; i <= COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        split=''
        if [[ $word == = && ${#line[@]} -gt 0 && ${line[-1]} == --?* && ${line[-1]} != *=* ]]; then
            line[-1]+='=' split=1 joining=1
        elif [[ -n $joining ]]; then
            line[-1]+=$word split=1 joining=''
        else
            line+=("$word")
        fi
    done

    # The words before the current one: whether "--" ended the options,
    # whether the last is an option still waiting for its argument, and how
    # many operands there are.
    local cur=${line[-1]} ended='' wants='' operand_count=0
    for ((i = 0; i < ${#line[@]} - 1; i++)); do
        word=${line[i]}
        if [[ -n $wants ]]; then
            wants=''
        elif [[ -n $ended || $word != -?* ]]; then
            operand_count=$((operand_count + 1))
        elif [[ -n $getopt && $word == -- ]]; then
            ended=1
        elif [[ -n $getopt && $word == -[!-]* ]]; then
            # A group of short options: the first that takes an argument
            # takes the rest of the word, or the next word when none is left.
            for ((j = 1; j < ${#word}; j++)); do
                if [[ -n ${argument[-${word:j:1}]+set} ]]; then
                    ((j == ${#word} - 1)) && wants=-${word:j:1}
                    break
                fi
            done
        elif [[ -n ${argument[$word]+set} ]]; then
            wants=$word
        fi
    done

    # The option whose argument the current word is, if any: the word after
    # it, or the part after "--name=" or after the letter in "-j4".  prefix
    # is what the reply keeps before the argument.
    local option='' value='' prefix=''
    if [[ -n $wants ]]; then
        option=$wants value=$cur
    elif [[ -z $ended && -n $getopt && $cur == --*=* ]]; then
        option=${cur%%=*} value=${cur#*=}
        [[ -n $split ]] || prefix=$option=
    elif [[ -z $ended && -n $getopt && $cur == -[!-]?* ]]; then
        for ((j = 1; j < ${#cur} - 1; j++)); do
            if [[ -n ${argument[-${cur:j:1}]+set} ]]; then
                option=-${cur:j:1} value=${cur:j+1} prefix=${cur:0:j+1}
                break
            fi
        done
    fi

    COMPREPLY=()
    if [[ -n $option ]]; then
        case ${argument[$option]-} in
        file) mapfile -t COMPREPLY < <(compgen -f -- "$value") ;;
        directory) mapfile -t COMPREPLY < <(compgen -d -- "$value") ;;
        words) mapfile -t COMPREPLY < <(compgen -W "${words[$option]}" -- "$value") ;;
        esac
        if [[ ${argument[$option]-} == file || ${argument[$option]-} == directory ]]; then
            if [[ -z $prefix ]]; then
                compopt -o filenames 2> /dev/null
            else
                # bash would take "--name=dir" for the file name: mark the
                # directories itself, and leave the cursor after their "/".
                for i in "${!COMPREPLY[@]}"; do
                    [[ -d ${COMPREPLY[i]} ]] && COMPREPLY[i]+=/ && compopt -o nospace 2> /dev/null
                done
            fi
        fi
        for i in "${!COMPREPLY[@]}"; do
            COMPREPLY[i]=$prefix${COMPREPLY[i]}
        done
    elif [[ -z $ended && $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        # After "--name=" the argument follows at once.
        for word in "${COMPREPLY[@]}"; do
            [[ $word == *= ]] && compopt -o nospace 2> /dev/null
        done
    elif [[ -z $operands ]] || ((operand_count < operands)); then
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        compopt -o filenames 2> /dev/null
    fi
    return 0
}
)BASH";

// The returned word lands in the script's argument array, where the body's case statement compares
// it with file, directory and words, so a spelling changed here must change there too. ARG_NONE
// leaves the switch and gives "none", which matches no arm: the option still takes an argument,
// but nothing is offered for it.
const char *argument_kind_name(ArgumentKind kind)
{
    switch (kind) {
    case ARG_FILE: return "file";
    case ARG_DIRECTORY: return "directory";
    case ARG_WORDS: return "words";
    case ARG_NONE: break;
    }
    return "none";
}

// Has the signature put_entries wants for put_value. The word goes out unquoted, which works
// because argument_kind_name returns plain lower-case letters.
void put_kind(std::FILE *out, const CompletionOption &o)
{
    std::fputs(argument_kind_name(o.kind), out);
}

// The words in single quotes, one space between them.
void put_word_list(std::FILE *out, const CompletionOption &o)
{
    // The quotes make the whole list one array value; the body hands it to compgen -W, which
    // splits it into words again.
    std::fputc('\'', out);
    put_words(out, o, put_in_sh_quotes);
    std::fputc('\'', out);
}

// "[-j]=VALUE [--jobs]=VALUE": an entry of an associative array for each
// spelling of the option, VALUE written by put_value.
void put_entries(std::FILE *out, const CompletionOption &o, const char **space,
                 void (*put_value)(std::FILE *, const CompletionOption &))
{
    // The keys carry their dashes but no "=", since the body looks up "-j" or "--jobs" after
    // cutting off any "=value". The caller owns *space: it is empty until the first entry of a
    // list is written and " " from then on, even across options that the caller skips.
    if (o.letter != '\0') {
        std::fprintf(out, "%s[-%c]=", *space, o.letter);
        put_value(out, o);
        *space = " ";
    }
    if (o.name != nullptr) {
        std::fprintf(out, "%s[--%s]=", *space, o.name);
        put_value(out, o);
        *space = " ";
    }
}

} // namespace

// Writes the script in the order bash needs it: the function's opening and its locals, then the
// body that reads them and closes the brace, then the complete command that ties the function to
// the program.
void write_bash(std::FILE *out, const CompletionProgram &program)
{
    char function[64] = "_";
    // Turns "tokswap-files" into "_tokswap_files". The initialiser fills the rest of the array
    // with NUL bytes and i stops at 61, so the last write is to function[62] and function[63]
    // still ends the string. A longer command is cut short, but the definition and the complete
    // line use the same buffer and so agree.
    for (size_t i = 0; program.command[i] != '\0' && i + 2 < sizeof function; i++)
        function[i + 1] = program.command[i] == '-' ? '_' : program.command[i];

    // Ends inside an open single quote, which the text after the loop closes. Letters and names
    // are written between the quotes as they are, so none may hold a single quote.
    std::fprintf(out,
                 "# bash completion for %s: its options, the words their arguments take,\n"
                 "# and file names.  Generated from the program's own table of options when\n"
                 "# tokswap is built.\n\n%s()\n{\n    local options='",
                 program.command, function);
    for (size_t i = 0; i < program.option_count; i++) {
        const CompletionOption &o = program.options[i];
        // Only the long spelling gets the "=": a first option with letter j, name jobs and an
        // argument gives "-j --jobs=". The body looks for that final "=" to keep bash from adding
        // a space after it.
        const char *equals = o.argument != nullptr ? "=" : "";
        if (o.letter != '\0')
            std::fprintf(out, "%s-%c", i > 0 ? " " : "", o.letter);
        if (o.name != nullptr)
            std::fprintf(out, "%s--%s%s", i > 0 || o.letter != '\0' ? " " : "", o.name, equals);
    }
    std::fputs("'\n    local -A argument=(", out);
    const char *space = "";
    for (size_t i = 0; i < program.option_count; i++) {
        const CompletionOption &o = program.options[i];
        // The body tests whether a key is set to learn that an option takes an argument, so an
        // entry for an option without one would make it swallow the next word.
        if (o.argument == nullptr)
            continue;
        put_entries(out, o, &space, put_kind);
    }
    std::fputs(")\n    local -A words=(", out);
    // A new list begins, so its first entry must again have no space before it.
    space = "";
    for (size_t i = 0; i < program.option_count; i++) {
        const CompletionOption &o = program.options[i];
        // The body reads words only for options whose argument entry is "words", so the other
        // kinds need no entry here.
        if (o.argument == nullptr || o.kind != ARG_WORDS)
            continue;
        put_entries(out, o, &space, put_word_list);
    }
    // The body tests getopt for being non-empty, hence 1 or ''. With operands=1, file names are
    // offered while operand_count is 0 and no longer once one operand stands before the cursor; ''
    // lifts that limit.
    std::fprintf(out, ")\n    local getopt=%s operands=%s\n", program.getopt ? "1" : "''",
                 program.more_operands != nullptr ? "''" : "1");
    // Written with fputs because the body holds percent signs, as in ${cur%%=*}, which fprintf
    // would take for conversions. Its last line is the brace that closes the function opened
    // above.
    std::fputs(body, out);
    std::fprintf(out, "complete -F %s %s\n", function, program.command);
}
