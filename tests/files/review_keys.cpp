// tokswap-files -i as a terminal drives it: the keys that come as several
// bytes, and a file whose control bytes would rewrite what the review
// shows.
#include "env.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

const char HELP[] = "q - stop";

// A file of n hunks, each of one line that names count, far enough apart
// that the diff parts them; with taken, the file once those are renamed.
std::string hunks_file(size_t n, const std::string &taken = "")
{
    std::string text;
    for (size_t h = 0; h < n; h++) {
        text += "int v" + std::to_string(h) + " = " + (h < taken.size() && taken[h] == 'y' ? "total" : "count") + ";\n";
        for (int i = 0; i < 9; i++)
            text += "line " + std::to_string(h) + "." + std::to_string(i) + "\n";
    }
    return text;
}

// A run of the review on a terminal: at the k-th question, typed(k,
// shown) is typed.
ChildResult review(const fs::path &dir, const std::vector<std::string> &options,
                   const std::function<std::string(size_t, const std::string &)> &typed)
{
    ChildSpec request;
    request.argv = {TOKSWAP_FILES_BINARY, "-i"};
    request.argv.insert(request.argv.end(), options.begin(), options.end());
    request.argv.insert(request.argv.end(), {"pairs", "t"});
    request.dir = dir.string();
    size_t asked = 0;
    request.type = [&](const std::string &shown, int) {
        if (count_of(shown, REVIEW_QUESTION) <= asked)
            return std::string();
        return typed(asked++, shown);
    };
    return run_child(request);
}

// Every key that a terminal sends as several bytes, each typed at once
// with the answer after it: none answers, nor shows the help, nor eats
// the answer.  Those ending in a byte that is a key of the review (A, q,
// y, d) would answer for it if read byte by byte.
TEST(TokswapFilesReviewKeys, KeysOfSeveralBytesAnswerNothing)
{
    const struct {
        const char *name;
        std::string bytes;
    } keys[] = {
        {"Up", "\033[A"},
        {"Down", "\033[B"},
        {"Right", "\033[C"},
        {"Left", "\033[D"},
        {"Up in application mode", "\033OA"},
        {"Ctrl-Up", "\033[1;5A"},
        {"Shift-Up, a modifier after SS3", "\033O2A"},
        {"Home", "\033[H"},
        {"End", "\033[F"},
        {"Home as 1~", "\033[1~"},
        {"End as 4~", "\033[4~"},
        {"Delete", "\033[3~"},
        {"F1", "\033OP"},
        {"F5", "\033[15~"},
        {"Shift-F3", "\033[1;2R"},
        {"F1 on the Linux console", "\033[[A"},
        {"Up, the 8-bit CSI", "\x9b" "A"},
        {"F1, the 8-bit SS3", "\x8f" "P"},
        {"Focus in", "\033[I"},
        {"Alt-A", "\033A"},
        {"Alt-q", "\033q"},
        {"Alt-Up", "\033\033[A"},
        {"Alt-e with an acute accent", "\033\xc3\xa9"},
        {"a terminal's answer, ended by ST", "\033]11;rgb:0000/0000/0000\033\\"},
        {"a terminal's answer, ended by BEL", "\033]10;rgb:ffff/ffff/ffff\a"},
        {"a bracketed paste", "\033[200~yAq\033[1~d\033[201~"},
    };
    const size_t n = sizeof keys / sizeof keys[0];
    ScratchDir scratch;
    fs::path dir = scratch.path();
    write_file(dir / "pairs", "count total\n");
    write_file(dir / "t" / "a.c", hunks_file(n));
    std::string answers;
    ChildResult r = review(dir, {"--color=never"}, [&](size_t k, const std::string &) {
        if (k >= n)
            return std::string("q");
        answers += k % 2 == 0 ? 'y' : 'n';
        return keys[k].bytes + answers.back();
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(answers.size(), n) << r.err;
    EXPECT_EQ(count_of(r.err, REVIEW_QUESTION), n) << r.err;
    EXPECT_EQ(r.err.find(HELP), std::string::npos) << r.err;
    // The answers, one per question, in turn: a hunk answered twice, or
    // one left unasked, shows here as a file unlike this one.
    EXPECT_EQ(read_file(dir / "t" / "a.c"), hunks_file(n, answers));
}

// ESC alone, and a character of several bytes, show the help once and ask
// again; ESC then a key at once is that key with Alt, and answers nothing.
TEST(TokswapFilesReviewKeys, EscapeAloneAndAWideCharacterShowTheHelpOnce)
{
    ScratchDir scratch;
    fs::path dir = scratch.path();
    write_file(dir / "pairs", "count total\n");
    write_file(dir / "t" / "a.c", hunks_file(2));
    const std::vector<std::string> typed = {"\033", "\xc3\xa9", "y", "\033", "n"};
    ChildResult r = review(dir, {}, [&](size_t k, const std::string &) {
        return k < typed.size() ? typed[k] : std::string("q");
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_of(r.err, REVIEW_QUESTION), typed.size()) << r.err;
    EXPECT_EQ(count_of(r.err, HELP), 3u) << r.err;
    EXPECT_EQ(read_file(dir / "t" / "a.c"), hunks_file(2, "yn"));
}

// Text as a terminal shows it, every byte that would move the cursor or
// set its colour in sight: the escape sequences of colour taken out first
// (ESC [ digits and semicolons m), a line feed's carriage return before
// it from the terminal too.
std::string without_colour(const std::string &text)
{
    std::string plain;
    for (size_t i = 0; i < text.size(); i++) {
        size_t end = text.find_first_not_of("0123456789;", i + 2);
        if (text.compare(i, 2, "\033[") == 0 && end != std::string::npos && text[end] == 'm')
            i = end;
        else
            plain += text[i];
    }
    return plain;
}

// Bytes that a terminal obeys: none may come from a file.
bool obeys_controls(const std::string &shown)
{
    for (size_t i = 0; i < shown.size(); i++) {
        unsigned char c = static_cast<unsigned char>(shown[i]);
        bool line_end = c == '\r' && i + 1 < shown.size() && (shown[i + 1] == '\n' || shown[i + 1] == '\r');
        if ((c < 0x20 && c != '\t' && c != '\n' && !line_end) || c == 0x7F
            || (c == 0xC2 && i + 1 < shown.size() && static_cast<unsigned char>(shown[i + 1]) < 0xA0))
            return true;
    }
    return false;
}

// A line whose control bytes would make its old and new versions look
// the same harmless comment: the review (with colour and without) and the
// coloured diff show each byte; the plain diff, a patch, keeps them as
// they are.  A line that ends in a carriage return, as in a file of CRLF
// lines, keeps it.
TEST(TokswapFilesReviewKeys, ControlBytesOfAFileAreShown)
{
    ScratchDir scratch;
    fs::path dir = scratch.path();
    write_file(dir / "pairs", "count total\n");
    const std::string hostile = "int count;\033[2K\r// harmless \x7f\x01\x1f\xc2\x9b" "0m.\n";
    const std::string text = hostile + "count(crlf);\r\n";
    write_file(dir / "t" / "a.c", text);
    const std::string shown_old = "-int count;^[[2K^M// harmless ^?^A^_M-^[0m.";
    const std::string shown_new = "+int total;^[[2K^M// harmless ^?^A^_M-^[0m.";

    for (const char *colour : {"--color=never", "--color=always"}) {
        SCOPED_TRACE(colour);
        ChildResult r = review(dir, {colour}, [](size_t, const std::string &) { return std::string("n"); });
        EXPECT_EQ(r.status, 0) << r.err;
        std::string plain = without_colour(r.err);
        EXPECT_NE(plain.find(shown_old), std::string::npos) << plain;
        EXPECT_NE(plain.find(shown_new), std::string::npos) << plain;
        EXPECT_NE(plain.find("-count(crlf);\r\r\n"), std::string::npos) << plain;
        EXPECT_FALSE(obeys_controls(plain)) << plain;
    }
    EXPECT_EQ(read_file(dir / "t" / "a.c"), text);

    ChildSpec request;
    request.argv = {TOKSWAP_FILES_BINARY, "--diff", "--color=always", "pairs", "t"};
    request.dir = dir.string();
    ChildResult coloured = run_child(request);
    EXPECT_EQ(coloured.status, 0) << coloured.err;
    std::string plain = without_colour(coloured.out);
    EXPECT_NE(plain.find(shown_old + "\n"), std::string::npos) << plain;
    EXPECT_NE(plain.find(shown_new + "\n"), std::string::npos) << plain;
    EXPECT_NE(plain.find("-count(crlf);\r\n"), std::string::npos) << plain;
    EXPECT_FALSE(obeys_controls(plain)) << plain;

    request.argv = {TOKSWAP_FILES_BINARY, "--diff", "pairs", "t"};
    ChildResult patch = run_child(request);
    EXPECT_EQ(patch.status, 0) << patch.err;
    EXPECT_NE(patch.out.find("\n-" + hostile), std::string::npos) << patch.out;
    EXPECT_NE(patch.out.find("\n+int total;\033[2K\r"), std::string::npos) << patch.out;
}

} // namespace
