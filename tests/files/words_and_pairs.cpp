// What a word is and how the pairs file is read: the renaming compared
// with tokswap's over generated trees, by each word rule, for pairs files
// of many lines, and for files that stream.
#include "env.h"
#include "row_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>
#include <sys/stat.h>

namespace {

// Text made of identifiers from names and other words, separators of every
// kind (bytes from 0x80 up, carriage returns, digits), long identifiers, and
// sometimes no final line feed.
std::string generated_text(std::mt19937 &random, const std::vector<std::string> &names)
{
    // " 9" and "1" end in a digit, so the next word is joined to it: " 9" before count gives
    // 9count, where tokswap's rule still renames count. After a word, "1" joins both sides
    // instead, and count1len is one longer word with no pair. "\xE9" is a lone byte that is not
    // valid UTF-8.
    static const char *const separators[] = {" ", "\n", "(", ");\n", "\r\n", "\t", " 9", "\xE9",
                                             "->", " /* ", " */\n", "\"", "1"};
    std::string text;
    // From 0 to 399 words, so an empty text can come out, and the pop_back at the end has to ask
    // for that first.
    size_t words = random() % 400;
    for (size_t i = 0; i < words; i++) {
        // Six words in ten come from names, three are other0 to other49, and one is a run of 200
        // to 499 letters w. A pairs file can name one of the others too: the corpus test pairs
        // other1.
        unsigned pick = random() % 10;
        if (pick < 6)
            text += names[random() % names.size()];
        else if (pick < 9)
            text += "other" + std::to_string(random() % 50);
        else
            text += std::string(200 + random() % 300, 'w');
        text += separators[random() % (sizeof separators / sizeof *separators)];
    }
    // One text in four loses its last byte, whatever that is: a final "\r\n" leaves a bare
    // carriage return, and a final "1" leaves the word before it at the end of the file.
    if (random() % 4 == 0 && !text.empty())
        text.pop_back();
    return text;
}

// A generated tree of nested directories, plus the examples, in dir/t.
void make_corpus(const fs::path &dir, const std::vector<std::string> &names, unsigned files)
{
    // A fixed seed gives the same tree for the forward and the reverse run, and again when a
    // failure is run a second time.
    std::mt19937 random(7);
    for (unsigned i = 0; i < files; i++) {
        // The remainders by 7 and by 3 spread the files over 21 directories: file 10 becomes
        // t/d3/e1/f10.c, since 10 leaves 3 and 1.
        fs::path path = dir / "t" / ("d" + std::to_string(i % 7)) / ("e" + std::to_string(i % 3))
                        / ("f" + std::to_string(i) + ".c");
        write_file(path, generated_text(random, names));
    }
    write_file(dir / "t" / "empty.c", "");
    // Larger than the streams' buffers many times over: the new text's heap
    // block grows several times.
    std::string big;
    // Texts are added until the size is reached, so the file ends somewhat past 600000 bytes and
    // has names to rename all the way through.
    while (big.size() < 600000)
        big += generated_text(random, names);
    write_file(dir / "t" / "big.c", big);
    // With no options, fs::copy takes the files directly in examples and not those of its
    // subdirectories. It makes the target directory but not its parent, so dir/t must exist
    // already from the files written above.
    fs::copy(fs::path(TOKSWAP_SOURCE_DIR) / "examples", dir / "t" / "examples");
}

// Takes a snapshot of the tree, renames it with tokswap-files, and compares each file with what
// tokswap makes of the old bytes. The two word options are what make the programs agree on what a
// word is; without them numbers and non-ASCII words would differ.
TEST(TokswapFilesCorpus, SameBytesAsTokswapForEveryFile)
{
    // Swaps, chains and names far longer than the buffer on translation's
    // stack.
    std::string long_name = std::string(300, 'L');
    // count and total trade places, and buf becomes buffer while buffer becomes buf_t, so each
    // word must be renamed once and a result not looked up again. The long name is 300 bytes as an
    // old name and 305 with _node as a new one, which tries both sides of a pair.
    std::string pairs = "count total\ntotal count\nlen length\nbuf buffer\nbuffer buf_t\n"
                        "other1 x\n" + long_name + " short\nnode " + long_name + "_node\n";
    // length and x are only new names in the pairs. They are in the text for the -r run, where
    // they are the ones renamed, to len and other1.
    std::vector<std::string> names = {"count", "total", "len", "buf", "buffer", "node", long_name,
                                      "length", "x"};
    for (bool reverse : {false, true}) {
        SCOPED_TRACE(reverse ? "-r" : "forward");
        ScratchDir scratch;
        fs::path dir = scratch.path();
        write_file(dir / "pairs", pairs);
        make_corpus(dir, names, 120);
        std::map<std::string, Node> before = snapshot(dir / "t");
        // --allow-merge is there because len becomes length and other1 becomes x in a text that
        // already holds length and x.
        std::vector<std::string> args = {"-j", "4", "--ascii-words", "--rename-in-numbers",
                                         "--allow-merge", "pairs", "t"};
        if (reverse)
            args.insert(args.begin(), "-r");
        ChildResult r = run_files(dir, args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::map<std::string, Node> after = snapshot(dir / "t");
        // The same number of entries means that the run lost none and left none behind, such as a
        // temporary file.
        ASSERT_EQ(after.size(), before.size());
        for (const auto &[path, old] : before) {
            if (S_ISREG(old.mode)) {
                // A path missing afterwards gives an empty node through the map's operator[],
                // which fails for a file that held text. EXPECT_TRUE instead of EXPECT_EQ keeps a
                // failure on big.c from printing hundreds of kilobytes.
                EXPECT_TRUE(after[path].data == tokswap(dir / "pairs", old.data, reverse)) << path;
            }
        }
    }
}

// --- What a word is ------------------------------------------------------------

// One file renamed with the options: what it becomes, and what standard
// error holds.
struct WordCase {
    const char *name;
    std::vector<std::string> options;
    std::string pairs;
    std::string text;
    std::string expected;
    // Rows with status 2 have a mistake in their pairs, and their expected text is the old one:
    // the mistake must stop the run before a.c is changed.
    int status = 0;
    // Empty in rows that expect no message. Searching for an empty string succeeds at 0 in any
    // output, so the check then holds by itself.
    std::string err_has = "";
};

// Apart from lives and x9, the old names are what is left of the numbers in NUMBERS once their
// leading digits are taken off: xff of 0xff, e5 of 1e5, x1 and p3 of 0x1.8p3. A rule that starts a
// word after a digit turns that last one into 0hex.8pow, and a rule that keeps numbers whole
// leaves it.
const std::string NUMBER_PAIRS = "xff mask\nu unit\nL long\ne5 exp\nb1010 bin\nf fn\nx1 hex\np3 pow\n"
                                 "lives dies\nx9 nine\n";
const std::string NUMBERS = "x = ~0xff + 1u + 10L + 1e5 + 0b1010 + 1.5f + 0x1.8p3;\n"
                            "9lives lives x9 _9\n";
// n, ve_count and caf are paired too, because they are the ASCII parts of accented words in
// UNICODE_TEXT. If such a word were split at its non-ASCII bytes, the part would be renamed and
// the row would fail.
const std::string UNICODE_PAIRS = "n count\nve_count nv\ncaf bar\ncaf\xC3\xA9 coffee\n"
                                  "\xCE\xA9mega omega\n\xE5\x8F\x98\xE9\x87\x8F variable\n"
                                  "\xD0\xB8\xD0\xBC\xD1\x8F name\n";
// Vietnamese, French, Greek, Chinese and Russian words between an em dash,
// curly quotes, a no-break space and an ideographic space.
const std::string UNICODE_TEXT = "// \xC4\x90o\xC3\xA0n\nna\xC3\xAFve_count = caf\xC3\xA9 + n;\n"
                                 "\xCE\xA9mega\xE2\x80\x94\xE5\x8F\x98\xE9\x87\x8F \xE2\x80\x9C\xD0\xB8"
                                 "\xD0\xBC\xD1\x8F\xE2\x80\x9D\xC2\xA0n\xE3\x80\x80n\n";

// Some strings are written in two adjacent pieces, such as "\xA0" "count". A hexadecimal escape
// takes in all hexadecimal digits that follow, so without the break the c of count would become
// part of the escape. Keep the breaks before a to f and digits when changing a row.
const WordCase word_cases[] = {
    {"numbers are left whole", {}, NUMBER_PAIRS, NUMBERS,
     "x = ~0xff + 1u + 10L + 1e5 + 0b1010 + 1.5f + 0x1.8p3;\n9lives dies nine _9\n"},
    {"numbers left whole with ASCII words too", {"--ascii-words"}, NUMBER_PAIRS, NUMBERS,
     "x = ~0xff + 1u + 10L + 1e5 + 0b1010 + 1.5f + 0x1.8p3;\n9lives dies nine _9\n"},
    {"--rename-in-numbers renames after the digits", {"--rename-in-numbers"}, NUMBER_PAIRS,
     NUMBERS, "x = ~0mask + 1unit + 10long + 1exp + 0bin + 1.5fn + 0hex.8pow;\n9dies dies nine _9\n"},
    {"both options: tokswap's rule", {"--ascii-words", "--rename-in-numbers"}, NUMBER_PAIRS,
     NUMBERS, "x = ~0mask + 1unit + 10long + 1exp + 0bin + 1.5fn + 0hex.8pow;\n9dies dies nine _9\n"},
    {"Unicode names renamed whole, their ASCII parts left", {}, UNICODE_PAIRS, UNICODE_TEXT,
     "// \xC4\x90o\xC3\xA0n\nna\xC3\xAFve_count = coffee + count;\n"
     "omega\xE2\x80\x94variable \xE2\x80\x9Cname\xE2\x80\x9D\xC2\xA0" "count\xE3\x80\x80" "count\n"},
    {"Unicode names renamed whole under -r", {"-r"}, UNICODE_PAIRS,
     "coffee omega(variable) name_ name count+nv bar\n",
     "caf\xC3\xA9 \xCE\xA9mega(\xE5\x8F\x98\xE9\x87\x8F) name_ \xD0\xB8\xD0\xBC\xD1\x8F n+ve_count caf\n"},
    {"ASCII words split at every byte from 0x80 up", {"--ascii-words", "--rename-in-numbers"},
     "n count\nve_count nv\ncaf bar\n", "// \xC4\x90o\xC3\xA0n\nna\xC3\xAFve_count = caf\xC3\xA9 + n;\n",
     "// \xC4\x90o\xC3\xA0" "count\nna\xC3\xAFnv = bar\xC3\xA9 + count;\n"},
    // A combining acute accent (U+0301) may go on in a word, not begin one.
    {"a run begun by a combining mark is left whole", {}, "abc x\n",
     "abc\xCC\x81 \xCC\x81" "abc a\xCC\x81" "bc abc\n", "abc\xCC\x81 \xCC\x81" "abc a\xCC\x81" "bc x\n"},
    {"a mark where a word would start separates, as a digit does", {"--rename-in-numbers"},
     "abc x\n", "abc\xCC\x81 \xCC\x81" "abc abc\n", "abc\xCC\x81 \xCC\x81x x\n"},
    {"bytes that are not UTF-8 separate words", {}, "ab x\n",
     "ab\xFF" "ab\xC3" "ab\xED\xA0\x80" "ab\xC0\xAF" "ab\xE2\x82" "ab\xC3\xA9 ab\n",
     "x\xFF" "x\xC3" "x\xED\xA0\x80" "x\xC0\xAF" "x\xE2\x82" "ab\xC3\xA9 x\n"},
    {"a Unicode name alone on a line is an error naming the line", {}, "a b\ncaf\xC3\xA9\n", "a\n",
     "a\n", 2, "tokswap-files: pairs:2: only one name on this line\n"},
    {"a number is no name in the pairs file", {}, "0xff mask\n", "0xff\n", "0xff\n", 2,
     "tokswap-files: pairs:1: '0xff' is a number, not a name (a name begins with a letter or _)\n"},
    {"a Unicode name given twice: the error names it", {}, "\xC4\x90o\xC3\xA0n x\n\xC4\x90o\xC3\xA0n y\n",
     "\xC4\x90o\xC3\xA0n\n", "\xC4\x90o\xC3\xA0n\n", 2,
     "pairs:2: '\xC4\x90o\xC3\xA0n' is paired with 'y' here and with 'x' on line 1"},
};

// GoogleTest finds this overload through the argument's namespace and prints a failing row by its
// name instead of dumping the bytes of the struct. It has to stay in the same namespace as
// WordCase.
void PrintTo(const WordCase &c, std::ostream *os)
{
    *os << c.name;
}

class Words : public testing::TestWithParam<WordCase> {};

// Writes one pairs file and one source file, runs the program with the row's options before the
// two operands, and checks status, message and resulting bytes.
TEST_P(Words, OneFileRenamed)
{
    const WordCase &c = GetParam();
    ScratchDir scratch;
    fs::path dir = scratch.path();
    write_file(dir / "pairs", c.pairs);
    write_file(dir / "t" / "a.c", c.text);
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"pairs", "t"});
    ChildResult r = run_files(dir, args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    EXPECT_TRUE(read_file(dir / "t" / "a.c") == c.expected) << read_file(dir / "t" / "a.c");
    // With both options the words are tokswap's, so the table's expected text is itself checked
    // against tokswap. Rows with a failing status have no renaming to compare, and no row adds -r
    // to the two options, so the direction passed is forward.
    bool tokswap_rule = std::count(c.options.begin(), c.options.end(), "--ascii-words")
                        && std::count(c.options.begin(), c.options.end(), "--rename-in-numbers");
    if (tokswap_rule && c.status == 0) {
        EXPECT_TRUE(c.expected == tokswap(dir / "pairs", c.text, false));
    }
}

INSTANTIATE_TEST_SUITE_P(TokswapFiles, Words, testing::ValuesIn(word_cases), row_name<WordCase>);

// Pairs as a user writes them: in a file with comments, on the command
// line (-e), from standard input (-), names kept (--keep, "NAME ="); and the
// lines that are mistakes, each an error naming its line before any file
// is touched.  A run that goes on renames as the pairs --show-pairs lists
// rename, with tokswap-files and with tokswap.
struct PairsCase {
    const char *name;
    // Where the row gives its pairs with -e, there is no file operand, and the pairs file written
    // for it is empty and unused.
    std::vector<std::string> args; // before "t"; "pairs" is the file, "-" it on standard input
    std::string pairs;
    std::string text;
    std::string expected;
    int status = 0;
    std::string err_has = "";
};

// In rows with status 2 text and expected are the same, since a mistake in the pairs must leave
// the tree as it was. For qualified keeps the qualifier must be a whole word directly before the
// separator: with exec.Command kept, exec::Command stays, while myexec.Command and "exec.
// Command", with a blank, become Verb. Which separator the option was written with does not
// matter: p->next also keeps p::next.
const PairsCase pairs_cases[] = {
    {"comments, blank lines, indentation and CR LF", {"pairs"},
     "# rename the counter\n  # old new\ncount total  # the sum\n\n\tlist  list_t\t\r\nbuf buffer#x\n",
     "count list the rename old new buf\n", "total list_t the rename old new buffer\n"},
    {"a pair commented out", {"pairs"}, "#count total\n# list x\nbuf buffer\n", "count list buf\n",
     "count list buffer\n"},
    {"a dot in a name", {"pairs"}, "a b\nold.name new.name\n", "old a\n", "old a\n", 2,
     "tokswap-files: pairs:2: 'old.name new.name': '.name new.name' is not a name\n"},
    {"a dash in the second name", {"pairs"}, "max_memory max-memory\n", "max_memory\n", "max_memory\n", 2,
     "tokswap-files: pairs:1: 'max_memory max-memory': '-memory' is not a name\n"},
    {"a third word", {"pairs"}, "count total sum\n", "count\n", "count\n", 2,
     "tokswap-files: pairs:1: 'count total sum': 'sum' follows the two names (a comment begins with #)\n"},
    {"text before the first name", {"pairs"}, "// count total\n", "count\n", "count\n", 2,
     "pairs:1: '// count total': '// count total' is not a name\n"},
    {"a byte order mark before the first name", {"pairs"}, "\xEF\xBB\xBF" "count total\n", "count\n", "count\n", 2,
     "tokswap-files: pairs:1: 'count total' begins with a byte order mark (U+FEFF), which is no name: save the file"
     " without it\n"},
    {"a name paired with itself", {"pairs"}, "count count\n", "count\n", "count\n", 2,
     "pairs:1: 'count' is paired with itself"},
    {"-e: pairs on the command line, every operand a path", {"-e", "count total", "-e", "list x # why"},
     "", "count list\n", "total x\n"},
    {"-e: a mistake named by its place among the -e", {"-e", "count total", "-e", "a.b c"}, "", "count\n",
     "count\n", 2, "tokswap-files: -e:2: 'a.b c': '.b c' is not a name\n"},
    {"- reads the pairs from standard input", {"-"}, "# swap\ncount total\ntotal count\n", "count total\n",
     "total count\n"},
    {"- names standard input in its messages", {"-"}, "count\n", "count\n", "count\n", 2,
     "tokswap-files: (standard input):1: only one name on this line\n"},
    {"--keep: a name of the pairs left as it is", {"--keep", "list", "pairs"}, "count total\nlist x\n",
     "count list\n", "total list\n"},
    {"NAME = in the file keeps it, before or after its pair", {"pairs"}, "list x\nlist =\ncount total\nbuf =  # ours\n",
     "count list buf\n", "total list buf\n"},
    {"--keep under -c: one spelling kept, the others renamed", {"-c", "--keep", "UserId", "pairs"},
     "user_id account_id\n", "user_id UserId userId USER_ID\n", "account_id UserId accountId ACCOUNT_ID\n"},
    {"--keep and -e together", {"--keep", "Command", "-c", "-e", "command verb"}, "",
     "command Command COMMAND\n", "verb Command VERB\n"},
    {"--keep QUALIFIER.NAME: kept right after the qualifier and ., :: or ->, renamed elsewhere",
     {"-c", "--keep", "exec.Command", "-e", "command verb"}, "",
     "exec.Command(c) exec::Command exec->Command\nCommand{} myexec.Command exec. Command\ncommand()\n",
     "exec.Command(c) exec::Command exec->Command\nVerb{} myexec.Verb exec. Verb\nverb()\n"},
    {"--keep QUALIFIER::NAME and QUALIFIER->NAME: as QUALIFIER.NAME",
     {"--keep", "std::move", "--keep", "p->next", "-e", "move shift", "-e", "next succ"}, "",
     "std::move(x) p->next std.move p::next move next\n", "std::move(x) p->next std.move p::next shift succ\n"},
    {"... a separator with nothing after it", {"--keep", "std::", "-e", "move shift"}, "", "move\n", "move\n", 2,
     "tokswap-files: --keep 'std::': neither a name nor QUALIFIER.NAME\n"},
    {"a qualified keep at the start of the file, and of a line", {"--keep", "os.exit", "-e", "exit quit"}, "",
     "os.exit\nos.exit exit\n", "os.exit\nos.exit quit\n"},
    {"a qualifier that is no name", {"--keep", "a-b.c", "pairs"}, "c d\n", "c\n", "c\n", 2,
     "tokswap-files: --keep 'a-b.c': neither a name nor QUALIFIER.NAME\n"},
    {"a kept name is no new name", {"--keep", "total", "pairs"}, "count total\n", "count\n", "count\n", 2,
     "tokswap-files: pairs:1: 'count' would become 'total', which is kept\n"},
    {"--keep of what is no name", {"--keep", "a-b", "pairs"}, "count total\n", "count\n", "count\n", 2,
     "tokswap-files: --keep 'a-b': neither a name nor QUALIFIER.NAME\n"},
};

void PrintTo(const PairsCase &c, std::ostream *os)
{
    *os << c.name;
}

// Starts the program in dir, with the pairs file as standard input where the row has "-" among its
// arguments. It looks in the row's own arguments, so the later --show-pairs run of the same row
// gets the same input.
ChildResult run_with_pairs(const fs::path &dir, std::vector<std::string> args, const PairsCase &c)
{
    ChildSpec request;
    request.argv = {TOKSWAP_FILES_BINARY};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.dir = dir.string();
    if (std::find(c.args.begin(), c.args.end(), "-") != c.args.end()) {
        request.stdin_from = Stdin::Path;
        request.stdin_path = "pairs";
    }
    return run_child(request);
}

class PairsWritten : public testing::TestWithParam<PairsCase> {};

// A successful row is run three ways: as written, then through the list --show-pairs prints, used
// as a plain pairs file by tokswap-files and by tokswap. All three must give the expected text, so
// the list has to spell out what -c and --keep meant.
TEST_P(PairsWritten, ReadAsWritten)
{
    const PairsCase &c = GetParam();
    ScratchDir scratch;
    fs::path dir = scratch.path();
    write_file(dir / "pairs", c.pairs);
    write_file(dir / "t" / "a.c", c.text);
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("t");
    ChildResult r = run_with_pairs(dir, args, c);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir / "t" / "a.c"), c.expected);
    // A name kept after a qualifier is no line of a pairs file.
    bool qualified = false;
    // The characters ., : and > find all three separators in the value after --keep. Writing the
    // bound as i + 1 < size keeps the look at the next argument inside the vector, also when it is
    // empty.
    for (size_t i = 0; i + 1 < c.args.size(); i++)
        qualified = qualified || (c.args[i] == "--keep" && c.args[i + 1].find_first_of(".:>") != std::string::npos);
    // A failed run has no pairs to list, and a qualified keep would be missing from the list, so
    // neither can be repeated from it.
    if (c.status != 0 || qualified)
        return;
    // The last argument is the operand t pushed above. Replacing it leaves the options and the
    // source of the pairs as they were in the first run.
    args.back() = "--show-pairs";
    ChildResult shown = run_with_pairs(dir, args, c);
    EXPECT_EQ(shown.status, 0) << shown.err;
    write_file(dir / "shown", shown.out);
    // The first run has already renamed the file, so the old text is put back before the listed
    // pairs are tried on it.
    write_file(dir / "t" / "a.c", c.text);
    // Run without the row's options: under -c the list itself must hold account_id, accountId and
    // ACCOUNT_ID as separate pairs and leave UserId alone.
    ChildResult again = run_files(dir, {"-q", "shown", "t"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(read_file(dir / "t" / "a.c"), c.expected) << shown.out;
    EXPECT_EQ(tokswap(dir / "shown", c.text, false), c.expected) << shown.out;
}

INSTANTIATE_TEST_SUITE_P(TokswapFiles, PairsWritten, testing::ValuesIn(pairs_cases), row_name<PairsCase>);

// A pairs file of many lines (2.5 MB, read in parts side by side), loaded
// while the tree is walked, its two tables filled side by side: the
// renaming is tokswap's, the errors come in the order of their
// lines, naming the right lines in every part, and the walk's messages come
// after them, or not at all when the pairs fail.
TEST(TokswapFilesPairs, ManyLinesReadInTheirOrder)
{
    // Even lines pair kN with vN and odd lines vN with kN, so no old name comes twice except where
    // a line is put in on purpose. Three lines far apart, 12000, 29000 and 150000, are those
    // exceptions: in pairs they contradict an earlier line, in agreeing they repeat one or are
    // comments.
    const unsigned lines = 160000;
    std::string pairs, agreeing, text;
    for (unsigned i = 1; i <= lines; i++) {
        std::string n = std::to_string(i);
        if (i == 12000 || i == 29000 || i == 150000)
            agreeing += i == 12000 ? "k4 v4 # again\n" : "# k" + n + " gone\n";
        else if (i % 2 == 0)
            agreeing += "k" + n + " v" + n + "\n";
        else
            agreeing += "v" + n + " k" + n + "\n";
        if (i == 12000)
            pairs += "k4 again\n";
        else if (i == 29000)
            pairs += "k20000 later\n";
        else if (i == 150000)
            pairs += "k100000 later2\n";
        else if (i % 2 == 0)
            pairs += "k" + n + " v" + n + "\n";
        else
            pairs += "v" + n + " k" + n + "\n"; // swapped with the line before's names
        if (i % 997 == 0)
            text += "k" + n + " v" + n + ";\n";
    }
    // Adds the names the special lines repeat and two from odd lines: with the agreeing pairs k4
    // becomes v4 and v1 becomes k1.
    text += "k4 k20000 v1 v29999\n";
    struct Variant {
        const char *name;
        std::string pairs;
        int status;
        std::vector<std::string> err;
    } variants[] = {
        {"names repeated with other partners, in every part", pairs, 2,
         {"pairs:12000: 'k4' is paired with 'again' here and with 'v4' on line 4\n",
          "pairs:29000: 'k20000' is paired with 'later' here and with 'v20000' on line 20000\n",
          "pairs:150000: 'k100000' is paired with 'later2' here and with 'v100000' on line 100000\n"}},
        {"names repeated with the same partners, and comments", agreeing, 0,
         {"tokswap-files: t/link.c: skipped: symbolic link\n"}},
        {"lines of one name, early and late", "lonely\n" + pairs + "last\n", 2,
         {"tokswap-files: pairs:1: only one name on this line\n",
          "tokswap-files: pairs:" + std::to_string(lines + 2) + ": only one name on this line\n"}},
    };
    for (const Variant &v : variants) {
        SCOPED_TRACE(v.name);
        ScratchDir scratch;
        fs::path dir = scratch.path();
        write_file(dir / "pairs", v.pairs);
        write_file(dir / "t" / "a.c", text);
        // The link gives the walk something to report under -v. Its message shows whether the
        // walk's output was held back until the pairs were known to be good.
        fs::create_symlink("a.c", dir / "t" / "link.c");
        ChildResult r = run_files(dir, {"-q", "-v", "--ascii-words", "--rename-in-numbers", "--allow-merge", "pairs", "t"});
        EXPECT_EQ(r.status, v.status) << r.err;
        // Both ways at once: the skipped link must be reported when the pairs load, and must not
        // be when they fail.
        EXPECT_EQ(r.err.find("skipped") != std::string::npos, v.status == 0) << r.err;
        // The search for each message starts after the end of the one before, so messages in the
        // wrong order fail even if all are there. One that is not found leaves the position alone,
        // and the others are still looked for.
        size_t at = 0;
        for (const std::string &message : v.err) {
            size_t found = r.err.find(message, at);
            EXPECT_NE(found, std::string::npos) << message << "\nin\n" << r.err;
            at = found == std::string::npos ? at : found + message.size();
        }
        std::string now = read_file(dir / "t" / "a.c");
        EXPECT_TRUE(now == (v.status == 0 ? tokswap(dir / "pairs", text, false) : text)) << now;
    }
}

// By default tokswap-files differs from tokswap only inside the runs of word
// characters that hold non-ASCII letters or begin with a digit.  The text is
// made of pieces between separators, each piece ordinary code or such a run;
// the same pieces with a byte 0x01 (a separator by every rule) around each
// show what each program makes of each piece alone.  tokswap-files also
// has pairs of Unicode names, which tokswap would read as other names.
TEST(TokswapFilesCorpus, ByDefaultOnlyUnicodeWordsAndNumbersDiffer)
{
    // Pure ASCII, and no piece begins with a digit, so both programs must agree on them. caf, n
    // and ve_count stand here as words of their own and are renamed, while in the list below they
    // are only parts of longer runs.
    const std::vector<std::string> ordinary = {
        "count", "total(len)", "buf->count", "x", "n", "caf", "lives", "ve_count", "f", "u",
        "count_2", "\"total\"", "_len", "len_t"};
    const std::vector<std::string> special = {
        "caf\xC3\xA9", "na\xC3\xAFve_count", "\xC4\x90o\xC3\xA0n", "\xCE\xA9mega",
        "\xE5\x8F\x98\xE9\x87\x8F", "n\xCC\x81", "0xff", "1u", "1.5f", "9lives", "0x1.8p3",
        "12count", "t\xC3\xB6tal"};
    // None of these holds a word character, so a piece stays the same run whether the separator or
    // a byte 0x01 follows it.
    const std::vector<std::string> separators = {
        " ", "\n", " = ", "(", "); ", "\xE2\x80\x94", " \xE2\x80\x9C", "\xE2\x80\x9D ", "\xC2\xA0",
        "\xE3\x80\x80", ", ", "\xFF", " // "};
    const std::string pairs = "count total\ntotal count\nlen size\nbuf buffer\nn number\ncaf bar\n"
                              "lives dies\nve_count nv\nf fn\nu unit\nxff mask\n";
    // Kept apart from pairs so that only tokswap-files gets them. tokswap reads the first list
    // alone.
    const std::string unicode_pairs = "caf\xC3\xA9 coffee\n\xCE\xA9mega omega\n";
    std::mt19937 random(22);
    std::vector<std::string> pieces;
    std::vector<bool> is_special;
    std::string text, delimited;
    for (int i = 0; i < 3000; i++) {
        bool s = random() % 3 == 0;
        const std::vector<std::string> &from = s ? special : ordinary;
        pieces.push_back(from[random() % from.size()]);
        is_special.push_back(s);
        std::string separator = separators[random() % separators.size()];
        text += pieces.back() + separator;
        // A piece, 0x01, the separator, 0x01: after splitting, piece i is part 2i and its
        // separator part 2i + 1.
        delimited += pieces.back() + '\x01' + separator + '\x01';
    }
    ScratchDir scratch;
    fs::path dir = scratch.path();
    write_file(dir / "pairs", pairs);
    write_file(dir / "files-pairs", pairs + unicode_pairs);
    write_file(dir / "t" / "text.c", text);
    write_file(dir / "t" / "delimited.c", delimited);
    ChildResult r = run_files(dir, {"-q", "files-pairs", "t"});
    ASSERT_EQ(r.status, 0) << r.err;

    auto split = [](const std::string &s) {
        std::vector<std::string> parts;
        size_t at = 0;
        for (size_t d; (d = s.find('\x01', at)) != std::string::npos; at = d + 1)
            parts.push_back(s.substr(at, d - at));
        // The rest after the last 0x01 is a part too. The delimited text ends with that byte, so
        // the part is empty here and 3000 pieces give 6001 parts.
        parts.push_back(s.substr(at));
        return parts;
    };
    std::vector<std::string> by_files = split(read_file(dir / "t" / "delimited.c"));
    std::vector<std::string> by_tokswap = split(tokswap(dir / "pairs", delimited, false));
    // The indexes 2i and 2i + 1 below rely on this count; a run that added or removed a 0x01 would
    // shift the parts against the pieces.
    ASSERT_EQ(by_files.size(), 2 * pieces.size() + 1);
    ASSERT_EQ(by_tokswap.size(), by_files.size());
    std::string files_text, tokswap_text;
    int differing = 0, renamed_whole = 0;
    // Checks each piece alone and at the same time puts together, from the parts of each program,
    // the text it should have written without the 0x01 bytes.
    for (size_t i = 0; i < pieces.size(); i++) {
        const std::string &f = by_files[2 * i], &t = by_tokswap[2 * i];
        files_text += f + by_files[2 * i + 1];
        tokswap_text += t + by_tokswap[2 * i + 1];
        if (!is_special[i]) {
            EXPECT_EQ(f, t) << "an ordinary piece: " << pieces[i];
            continue;
        }
        // A run that holds no word, or a word renamed whole.
        bool whole = f == pieces[i] || (f == "coffee" && pieces[i] == "caf\xC3\xA9")
                     || (f == "omega" && pieces[i] == "\xCE\xA9mega");
        EXPECT_TRUE(whole) << pieces[i] << " became " << f;
        // Counts the pieces on which the programs part: 0xff stays whole here, while tokswap
        // renames its xff to mask.
        differing += f != t;
        renamed_whole += f != pieces[i];
    }
    // Both counts must be above zero, or the pieces drawn would not have tried the difference the
    // test is about.
    EXPECT_GT(differing, 0);
    EXPECT_GT(renamed_whole, 0);
    // The pieces alone make up what each program writes for the whole text.
    EXPECT_TRUE(read_file(dir / "t" / "text.c") == files_text);
    // If the neighbours of a piece changed how it is read, the text made of the separate parts
    // would not match the one translated in a single pass.
    EXPECT_TRUE(tokswap(dir / "pairs", text, false) == tokswap_text);
}

// --- Files that stream ------------------------------------------------------------

// Texts larger than the read windows (two of 256 KiB) and the output's
// buffer (64 KiB), with the first change where the comparing finds it late:
// every result is tokswap's, an unchanged file keeps its inode, and no
// temporary file is left.
struct StreamCase {
    const char *name;
    std::string pairs;
    std::string text;
    // Says whether the file must be replaced. It decides between the comparison with tokswap and a
    // new inode, and the old bytes with the old inode.
    bool changes;
    std::vector<std::string> options = {};
    const char *err_has = "";
};

// Whole lines up to at least size bytes, so the result can be up to a line longer; a caller that
// needs an exact length cuts it. Its words are unchanged_N, x and y, and no row below pairs them.
std::string filler(size_t size)
{
    std::string text;
    for (unsigned i = 0; text.size() < size; i++)
        text += "unchanged_" + std::to_string(i % 977) + " (x, y);\n";
    return text;
}

// "x bb" becomes "x b", which is the start of the old text, so only the length shows the change.
// The 600000 letters w are more than the 524288 bytes of both windows. In the qualified row 262142
// bytes come before exec, so the edge at 262144 falls within that word. The last row begins with a
// change, so new text is already under way when the NUL byte is met.
const StreamCase stream_cases[] = {
    {"one rename after 1.5 MB (the start copied in the kernel)", "count total\n", filler(1500000) + "count\n",
     true},
    {"one rename at the start of 1.5 MB", "count total\n", "count\n" + filler(1500000), true},
    {"a rename in the middle, no line feed at the end", "count total\n",
     filler(700000) + "count " + filler(700000) + "end", true},
    {"the new text the old one cut short", "bb b\n", "x bb", true},
    {"a word longer than both windows", "count total\n", std::string(600000, 'w') + " count\n", true},
    {"only a kept name", "count =\n", filler(900000) + "count\n", false},
    {"a qualified keep whose qualifier ends one window of the old text", "command verb\n",
     filler(262141).substr(0, 262141) + "\nexec.Command command\n", true, {"-c", "--keep", "exec.Command"}},
    {"a NUL byte after the first change: binary, left alone", "count total\n",
     "count\n" + filler(900000) + std::string(1, '\0'), false, {"-v"}, "skipped: binary (holds a NUL byte)"},
};

void PrintTo(const StreamCase &c, std::ostream *os)
{
    *os << c.name;
}

class Stream : public testing::TestWithParam<StreamCase> {};

TEST_P(Stream, SameBytesAsTokswap)
{
    const StreamCase &c = GetParam();
    ScratchDir scratch;
    fs::path dir = scratch.path();
    write_file(dir / "pairs", c.pairs);
    write_file(dir / "t/f.c", c.text);
    // Taken before the run, for the inode to compare with afterwards.
    Stat before = stat_of(dir / "t/f.c");
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"pairs", "t"});
    ChildResult r = run_files(dir, args);
    // Zero in all rows: a binary file that is skipped is reported under -v, but it does not make
    // the run fail.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    std::string now = read_file(dir / "t/f.c");
    if (c.changes) {
        // tokswap gets only the pairs file, not the row's options. The row with -c still matches,
        // because its text has command in small letters to rename, and the Command it keeps is
        // another name to tokswap.
        EXPECT_TRUE(now == tokswap(dir / "pairs", c.text, false));
        // A changed file is a new file put in the place of the old one. An equal inode would mean
        // that the old one was written over.
        EXPECT_NE(stat_of(dir / "t/f.c").st.st_ino, before.st.st_ino);
    } else {
        EXPECT_TRUE(now == c.text);
        EXPECT_EQ(stat_of(dir / "t/f.c").st.st_ino, before.st.st_ino);
    }
    // Checked for both outcomes, since a file whose translation was begun and given up must not
    // leave its temporary file either.
    expect_no_temporary_files(dir);
}

INSTANTIATE_TEST_SUITE_P(TokswapFiles, Stream, testing::ValuesIn(stream_cases), row_name<StreamCase>);

} // namespace
