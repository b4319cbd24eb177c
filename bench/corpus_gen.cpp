// Deterministic generator of benchmark inputs: C-like source text and pairs
// files whose first names occur in that text.
//
//   tokswap_corpus corpus BYTES [SEED]   C-like text of about BYTES bytes
//   tokswap_corpus unicode BYTES [SEED]  the same, with 10 % of the words (identifiers
//                                        and comment words) holding non-ASCII letters
//   tokswap_corpus pairs N [SEED]        N pairs "old new", first names from the text
//   tokswap_corpus swaps [SEED]          pairs that swap and chain names
//
// The same arguments give the same bytes on every platform: the generator
// uses its own random number generator and no library distributions.
//
// Identifiers are ASCII, at most 38 characters (a replacement adds two), and
// never contain digits, so the replacement names (first name + "_2") occur
// nowhere in the text and never chain into another pair.  Names "e" and "f"
// and words such as "ul" are left out because they also appear right after
// digits in number literals (1e5, 1.5f, 10UL), where a word-boundary regex
// would not see them as words.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Rng {
    uint64_t state;
    uint64_t next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return static_cast<uint32_t>((next() >> 32) * n >> 32); }
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    bool chance(uint32_t percent) { return below(100) < percent; }
};

// Words that identifiers are made of: at least two letters, no C keyword.
const char *const name_words[] = {
    "buf", "len", "size", "count", "node", "list", "next", "prev", "head", "tail",
    "data", "ptr", "val", "value", "key", "hash", "table", "entry", "index", "idx",
    "max", "min", "num", "total", "offset", "pos", "start", "end", "begin", "limit",
    "read", "write", "open", "close", "init", "free", "alloc", "get", "set", "put",
    "add", "remove", "find", "lookup", "insert", "update", "reset", "clear", "copy", "move",
    "file", "path", "name", "dir", "mode", "flags", "opts", "config", "state", "status",
    "error", "err", "result", "ret", "code", "msg", "text", "str", "line", "word",
    "chr", "byte", "bits", "mask", "shift", "addr", "base", "page", "block", "chunk",
    "queue", "stack", "tree", "root", "leaf", "child", "parent", "left", "right", "level",
    "user", "group", "owner", "time", "timer", "clock", "tick", "delay", "timeout", "wait",
    "lock", "mutex", "thread", "task", "job", "worker", "pool", "cache", "slot", "bucket",
    "input", "output", "stream", "socket", "port", "host", "net", "packet", "frame", "header",
    "parse", "scan", "token", "lexer", "symbol", "type", "kind", "class", "field", "member",
    "event", "handler", "callback", "func", "proc", "ctx", "env", "arg", "argv", "param",
    "dev", "driver", "irq", "reg", "io", "dma", "bus", "pci", "usb", "disk",
    "render", "draw", "color", "pixel", "width", "height", "rect", "point", "scale", "layer",
    "check", "valid", "test", "debug", "trace", "log", "dump", "stats", "info", "meta",
    "tmp", "temp", "aux", "extra", "local", "global", "shared", "private", "public", "inner",
};
const uint32_t word_count = sizeof name_words / sizeof name_words[0];

// Short local names; "e" and "f" are missing on purpose (see the top).
const char *const short_names[] = {
    "i", "j", "k", "n", "m", "p", "q", "s", "t", "c", "r", "v", "w", "x", "y", "a", "b", "d",
};
const uint32_t short_count = sizeof short_names / sizeof short_names[0];

const char *const types[] = {
    "int", "char", "unsigned", "long", "size_t", "void", "double", "uint32_t",
    "uint8_t", "int64_t", "const char", "struct", "bool", "short", "float", "ssize_t",
};
const char *const comment_words[] = {
    "the", "a", "of", "to", "is", "in", "and", "for", "this", "that", "it", "when",
    "we", "must", "not", "be", "returns", "if", "caller", "holds", "before", "after",
    "buffer", "pointer", "array", "each", "every", "first", "last", "number", "bytes",
    "TODO", "XXX", "note", "here", "because", "otherwise", "fails", "error", "free",
};
// Words of other scripts, and the accented vowels that Latin-script names
// get, in UTF-8.
const char *const foreign_words[] = {
    "\xCE\xA9mega", "\xCE\xBB\xCE\xAC\xCE\xBC\xCE\xB4\xCE\xB1",
    "\xD0\xB7\xD0\xBD\xD0\xB0\xD1\x87\xD0\xB5\xD0\xBD\xD0\xB8\xD0\xB5",
    "\xD1\x81\xD1\x87\xD1\x91\xD1\x82\xD1\x87\xD0\xB8\xD0\xBA",
    "\xE5\x8F\x98\xE9\x87\x8F", "\xE6\x95\xB0\xE6\x8D\xAE", "\xE9\x95\xBF\xE5\xBA\xA6",
    "\xC4\x90o\xC3\xA0n", "se\xC3\xB1" "al", "stra\xC3\x9F" "e",
};
const char *const accented[] = {"\xC3\xA1", "\xC3\xA9", "\xC3\xAD", "\xC3\xB6", "\xC3\xBC"};

const char *const binary_ops[] = {
    " + ", " - ", " * ", " / ", " % ", " & ", " | ", " ^ ", " << ", " >> ",
    " == ", " != ", " < ", " > ", " <= ", " >= ", " && ", " || ",
};
const char *const assign_ops[] = {" = ", " += ", " -= ", " |= ", " &= ", " = ", " = "};

template <size_t N>
const char *pick(Rng &rng, const char *const (&list)[N])
{
    return list[rng.below(N)];
}

uint64_t mix(uint64_t x)
{
    Rng r{x};
    return r.next();
}

// Vocabulary name number i.  The words come from the digits of i in
// bijective base word_count, so different numbers give different word
// sequences; the style (snake, camel, Pascal, upper case) is visible in the
// text (underscores, case), so no two numbers give the same name.
std::string vocabulary_name(uint64_t i)
{
    std::vector<uint32_t> digits;
    uint64_t v = i + 1;
    while (v > 0) {
        v -= 1;
        digits.push_back(static_cast<uint32_t>(v % word_count));
        v /= word_count;
    }
    uint32_t style = static_cast<uint32_t>(mix(i) % 10);
    std::string out;
    for (size_t w = 0; w < digits.size(); w++) {
        std::string part = name_words[digits[w]];
        bool single = digits.size() == 1;
        if (style >= 8) { // UPPER_CASE
            for (char &ch : part)
                ch = static_cast<char>(ch - 'a' + 'A');
            if (w > 0)
                out += '_';
        } else if (single || style < 5) { // lower / snake_case
            if (w > 0)
                out += '_';
        } else if (style < 7) { // camelCase
            if (w > 0)
                part[0] = static_cast<char>(part[0] - 'a' + 'A');
        } else { // PascalCase
            part[0] = static_cast<char>(part[0] - 'a' + 'A');
        }
        out += part;
    }
    return out.substr(0, 38);
}

// How many vocabulary names the text has introduced after t identifier
// slots: a Heaps'-law curve, tuned so that about 1.2 million distinct names
// have appeared after 50 MB while the frequent names dominate.
double introduced_after(double t)
{
    return 6.0 * std::pow(t, 0.82) + 64;
}

struct Writer {
    Rng rng;
    std::string out;
    uint64_t slots = 0;      // identifier slots filled so far
    uint64_t introduced = 0; // vocabulary names used so far
    int depth = 0;
    uint32_t unicode_percent = 0; // words that hold non-ASCII letters
    uint64_t words = 0;           // identifiers and comment words written
    uint64_t unicode_words = 0;

    // A word, and in a Unicode corpus sometimes its non-ASCII variant: its
    // first vowel accented (most often), or a word of another script.
    void word(const std::string &ascii)
    {
        words++;
        if (unicode_percent == 0 || !rng.chance(unicode_percent)) {
            out += ascii;
            return;
        }
        unicode_words++;
        if (rng.chance(30)) {
            out += foreign_words[rng.below(sizeof foreign_words / sizeof foreign_words[0])];
            return;
        }
        size_t vowel = ascii.find_first_of("aeiou");
        if (vowel == std::string::npos) {
            out += ascii + accented[1];
            return;
        }
        out += ascii.substr(0, vowel);
        out += accented[std::string("aeiou").find(ascii[vowel])];
        out += ascii.substr(vowel + 1);
    }

    void ident()
    {
        slots++;
        if (rng.chance(15)) {
            word(short_names[rng.below(short_count)]);
            return;
        }
        uint64_t index;
        if (introduced < introduced_after(static_cast<double>(slots))) {
            index = introduced++;
        } else {
            // Zipf-like: rank r has weight about 1/r among the names so far.
            double r = std::exp(rng.unit() * std::log(static_cast<double>(introduced)));
            index = static_cast<uint64_t>(r) - 1;
            if (index >= introduced)
                index = introduced - 1;
        }
        word(vocabulary_name(index));
    }

    void number()
    {
        switch (rng.below(8)) {
        case 0: {
            static const char hex[] = "0123456789ABCDEF";
            out += "0x";
            for (uint32_t n = 1 + rng.below(8); n > 0; n--)
                out += hex[rng.below(16)];
            break;
        }
        case 1:
            out += std::to_string(rng.below(100));
            out += '.';
            out += std::to_string(rng.below(1000));
            if (rng.chance(30))
                out += 'f';
            break;
        case 2:
            out += std::to_string(1 + rng.below(9));
            out += rng.chance(50) ? "e-" : "e";
            out += std::to_string(1 + rng.below(20));
            break;
        case 3:
            out += std::to_string(rng.below(100000));
            out += rng.chance(50) ? "U" : "UL";
            break;
        default:
            out += std::to_string(rng.below(rng.chance(70) ? 16 : 4096));
        }
    }

    void operand()
    {
        switch (rng.below(10)) {
        case 0: case 1: case 2:
            number();
            break;
        case 3:
            ident();
            out += "->";
            ident();
            break;
        case 4:
            ident();
            out += '[';
            ident();
            out += ']';
            break;
        case 5:
            call(1 + rng.below(2));
            break;
        case 6:
            ident();
            out += '.';
            ident();
            break;
        default:
            ident();
        }
    }

    void expression(int depth_left)
    {
        operand();
        for (uint32_t n = rng.below(3); n > 0 && depth_left > 0; n--) {
            out += pick(rng, binary_ops);
            if (rng.chance(20)) {
                out += '(';
                expression(depth_left - 1);
                out += ')';
            } else {
                operand();
            }
        }
    }

    void call(uint32_t args)
    {
        ident();
        out += '(';
        for (uint32_t a = 0; a < args; a++) {
            if (a > 0)
                out += ", ";
            if (rng.chance(70))
                operand();
            else
                ident();
        }
        out += ')';
    }

    void indent()
    {
        for (int d = 0; d < depth; d++)
            out += rng.chance(90) ? "    " : "\t";
    }

    void comment_text(uint32_t words)
    {
        for (uint32_t w = 0; w < words; w++) {
            if (w > 0)
                out += ' ';
            if (rng.chance(20))
                ident();
            else
                word(pick(rng, comment_words));
        }
    }

    void string_literal()
    {
        out += '"';
        comment_text(1 + rng.below(5));
        static const char *const tails[] = {"", ": %d", " %s\\n", "\\n", " (%zu)", "\\t%x"};
        out += pick(rng, tails);
        out += '"';
    }

    void type_name()
    {
        const char *type = pick(rng, types);
        out += type;
        if (std::strcmp(type, "struct") == 0) {
            out += ' ';
            ident();
        }
        out += rng.chance(25) ? " *" : " ";
    }

    void open_block(const char *keyword, int expression_depth)
    {
        out += keyword;
        out += " (";
        expression(expression_depth);
        out += ") {";
        depth++;
    }

    void statement()
    {
        uint32_t kind = rng.below(20);
        if (kind == 14 && depth > 1) {
            depth--;
            indent();
            if (rng.chance(30)) {
                out += "} else {";
                depth++;
            } else {
                out += '}';
            }
            out += '\n';
            return;
        }
        indent();
        switch (kind) {
        case 0: case 1: case 2:
            type_name();
            ident();
            if (rng.chance(70)) {
                out += " = ";
                expression(2);
            }
            out += ';';
            break;
        case 3: case 4: case 5: case 6:
            ident();
            out += pick(rng, assign_ops);
            expression(2);
            out += ';';
            break;
        case 7: case 8:
            call(rng.below(4));
            out += ';';
            break;
        case 9:
            open_block("if", 2);
            break;
        case 10:
            out += "for (";
            ident();
            out += " = 0; ";
            ident();
            out += " < ";
            operand();
            out += "; ";
            ident();
            out += "++) {";
            depth++;
            break;
        case 11:
            out += "return ";
            expression(1);
            out += ';';
            break;
        case 12:
            out += rng.chance(50) ? "/* " : "// ";
            comment_text(2 + rng.below(10));
            break;
        case 13:
            out += "printf(";
            string_literal();
            out += ", ";
            operand();
            out += ");";
            break;
        case 14:
            ident();
            out += "++;";
            break;
        case 15:
            open_block("while", 1);
            break;
        default:
            ident();
            out += " = ";
            call(1 + rng.below(3));
            out += ';';
        }
        out += '\n';
    }

    void line_comment_fix()
    {
        // Block comments opened by statement() are closed on the same line.
        size_t start = out.rfind('\n', out.size() - 2);
        start = start == std::string::npos ? 0 : start + 1;
        size_t open = out.find("/* ", start);
        if (open != std::string::npos) {
            out.pop_back();
            out += " */\n";
        }
    }

    void function()
    {
        if (rng.chance(30)) {
            out += "/*\n * ";
            comment_text(5 + rng.below(12));
            out += "\n * ";
            comment_text(3 + rng.below(12));
            out += "\n */\n";
        }
        out += rng.chance(50) ? "static " : "";
        type_name();
        ident();
        out += '(';
        for (uint32_t a = 0, n = rng.below(4); a < n; a++) {
            if (a > 0)
                out += ", ";
            type_name();
            ident();
        }
        out += ")\n{\n";
        depth = 1;
        for (uint32_t n = 3 + rng.below(25); n > 0; n--) {
            statement();
            line_comment_fix();
            if (rng.chance(5))
                out += '\n';
        }
        while (depth > 1) {
            depth--;
            indent();
            out += "}\n";
        }
        depth = 0;
        out += "}\n\n";
    }

    void file_head()
    {
        static const char *const headers[] = {"stdio.h", "stdlib.h", "string.h", "stdint.h", "errno.h"};
        for (uint32_t n = 1 + rng.below(4); n > 0; n--) {
            out += "#include <";
            out += pick(rng, headers);
            out += ">\n";
        }
        out += "#include \"";
        ident();
        out += ".h\"\n\n";
        for (uint32_t n = rng.below(6); n > 0; n--) {
            out += "#define ";
            ident();
            out += ' ';
            number();
            out += '\n';
        }
        out += '\n';
        if (rng.chance(50)) {
            out += "struct ";
            ident();
            out += " {\n";
            for (uint32_t n = 2 + rng.below(6); n > 0; n--) {
                out += "    ";
                type_name();
                ident();
                out += ";\n";
            }
            out += "};\n\n";
        }
    }

    void flush()
    {
        std::fwrite(out.data(), 1, out.size(), stdout);
        out.clear();
    }
};

int emit(const std::string &text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int write_corpus(uint64_t bytes, uint64_t seed, uint32_t unicode_percent)
{
    Writer w{Rng{seed}, {}, 0, 0, 0, unicode_percent, 0, 0};
    uint64_t written = 0;
    while (written < bytes) {
        w.file_head();
        for (uint32_t n = 2 + w.rng.below(10); n > 0 && written + w.out.size() < bytes; n--)
            w.function();
        written += w.out.size();
        w.flush();
    }
    std::fprintf(stderr, "corpus: %llu bytes, %llu identifier slots, %llu names, %llu words, "
                 "%llu with non-ASCII letters\n",
                 static_cast<unsigned long long>(written),
                 static_cast<unsigned long long>(w.slots),
                 static_cast<unsigned long long>(w.introduced),
                 static_cast<unsigned long long>(w.words),
                 static_cast<unsigned long long>(w.unicode_words));
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// First names are drawn from the first `range` vocabulary names, which every
// corpus of the sizes the benchmark pairs them with has introduced.
int write_pairs(uint32_t n, uint64_t seed)
{
    uint32_t range = n < 1000 ? 2000 : n + n / 10 + 1000;
    std::vector<uint32_t> order(range);
    for (uint32_t i = 0; i < range; i++)
        order[i] = i;
    Rng rng{seed * 7919 + n};
    for (uint32_t i = 0; i < n; i++)
        std::swap(order[i], order[i + rng.below(range - i)]);
    std::string out;
    for (uint32_t i = 0; i < n; i++) {
        std::string name = vocabulary_name(order[i]);
        out += name;
        out += ' ';
        out += name;
        out += "_2\n";
    }
    return emit(out);
}

// Swaps (a b, b a), chains (a b, b c, c d) and a first name paired twice
// (the later line wins), all among frequent names.
int write_swaps(uint64_t seed)
{
    Rng rng{seed * 104729};
    std::vector<uint32_t> order(3000);
    for (uint32_t i = 0; i < order.size(); i++)
        order[i] = i;
    for (uint32_t i = 0; i < order.size(); i++)
        std::swap(order[i], order[i + rng.below(static_cast<uint32_t>(order.size()) - i)]);
    std::string out;
    size_t next = 0;
    auto name = [&](void) { return vocabulary_name(order[next++]); };
    for (int i = 0; i < 100; i++) {
        std::string a = name(), b = name();
        out += a + ' ' + b + '\n' + b + ' ' + a + '\n';
    }
    for (int i = 0; i < 100; i++) {
        std::string a = name(), b = name(), c = name();
        out += a + ' ' + b + '\n' + b + ' ' + c + '\n' + c + ' ' + c + "_2\n";
    }
    for (int i = 0; i < 20; i++) {
        std::string a = name();
        out += a + ' ' + a + "_2\n" + a + ' ' + a + "_3\n";
    }
    return emit(out);
}

int usage()
{
    std::fputs("usage: tokswap_corpus corpus|unicode BYTES [SEED] | pairs N [SEED] | swaps [SEED]\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    std::string mode = argv[1];
    auto number_arg = [&](int i, uint64_t fallback) {
        return argc > i ? std::strtoull(argv[i], nullptr, 10) : fallback;
    };
    if ((mode == "corpus" || mode == "unicode") && argc >= 3)
        return write_corpus(number_arg(2, 0), number_arg(3, 1), mode == "unicode" ? 10 : 0);
    if (mode == "pairs" && argc >= 3)
        return write_pairs(static_cast<uint32_t>(number_arg(2, 0)), number_arg(3, 1));
    if (mode == "swaps")
        return write_swaps(number_arg(2, 1));
    return usage();
}
