/*
 * Maps file type names to globs and file names to types. Lookups go through any_at, which fills
 * the table on first use and sees cleared types too; file_type_at filters those out for the
 * callers outside. A type without globs counts as unknown but keeps its place, so adding a glob
 * brings it back there. Built-in types borrow their globs from the constant table until one is
 * added, when room_for_a_glob gives them an array of their own.
 */
#include "select/types.h"

#include "grow.h"

#include <cstdlib>
#include <cstring>
#include <fnmatch.h>

namespace {

// The null that ends globs comes from the zeroed rest of the array, so a type can list at most 15.
struct BuiltIn {
    const char *name;
    const char *globs[16]; // ended by a null
};

// In the order of their names; .h files are C, C++ and Objective-C alike,
// .m Objective-C and MATLAB.
const BuiltIn built_in[] = {
    {"ada", {"*.adb", "*.ads"}},
    {"asciidoc", {"*.adoc", "*.asc", "*.asciidoc"}},
    {"asm", {"*.asm", "*.s", "*.S"}},
    {"awk", {"*.awk"}},
    {"bazel", {"*.bazel", "*.bzl", "*.BUILD", "BUILD", "WORKSPACE"}},
    {"c", {"*.c", "*.h"}},
    {"clojure", {"*.clj", "*.cljc", "*.cljs", "*.cljx", "*.edn"}},
    {"cmake", {"CMakeLists.txt", "*.cmake", "*.cmake.in"}},
    {"coffeescript", {"*.coffee"}},
    {"cpp", {"*.cpp", "*.cc", "*.cxx", "*.c++", "*.C", "*.hpp", "*.hh", "*.hxx", "*.h++", "*.H", "*.h",
             "*.inl"}},
    {"crystal", {"*.cr", "Projectfile"}},
    {"cs", {"*.cs"}},
    {"css", {"*.css", "*.scss"}},
    {"cuda", {"*.cu", "*.cuh"}},
    {"cython", {"*.pyx", "*.pxd", "*.pxi"}},
    {"d", {"*.d"}},
    {"dart", {"*.dart"}},
    {"docker", {"Dockerfile", "*.dockerfile", "Containerfile"}},
    {"elisp", {"*.el"}},
    {"elixir", {"*.ex", "*.exs", "*.eex", "*.heex", "*.leex"}},
    {"elm", {"*.elm"}},
    {"erlang", {"*.erl", "*.hrl"}},
    {"fish", {"*.fish"}},
    {"fortran", {"*.f", "*.F", "*.f77", "*.F77", "*.f90", "*.F90", "*.f95", "*.F95", "*.for", "*.pfo"}},
    {"fsharp", {"*.fs", "*.fsx", "*.fsi"}},
    {"gn", {"*.gn", "*.gni"}},
    {"go", {"*.go"}},
    {"graphql", {"*.graphql", "*.graphqls"}},
    {"groovy", {"*.groovy", "*.gradle"}},
    {"haskell", {"*.hs", "*.lhs", "*.cpphs", "*.c2hs", "*.hsc"}},
    {"html", {"*.html", "*.htm", "*.xhtml"}},
    {"ini", {"*.ini", "*.cfg"}},
    {"java", {"*.java", "*.jsp", "*.jspx", "*.properties"}},
    {"jinja", {"*.j2", "*.jinja", "*.jinja2"}},
    {"js", {"*.js", "*.jsx", "*.mjs", "*.cjs", "*.vue"}},
    {"json", {"*.json", "*.jsonl", "composer.lock"}},
    {"julia", {"*.jl"}},
    {"kotlin", {"*.kt", "*.kts"}},
    {"less", {"*.less"}},
    {"lisp", {"*.el", "*.lisp", "*.lsp", "*.cl", "*.sc", "*.scm"}},
    {"lua", {"*.lua"}},
    {"m4", {"*.ac", "*.m4"}},
    {"make", {"Makefile", "makefile", "GNUmakefile", "*.mk", "*.mak", "*.mke", "*.make"}},
    {"markdown", {"*.md", "*.markdown", "*.mdown", "*.mdwn", "*.mkd", "*.mkdn", "*.mdx"}},
    {"matlab", {"*.m"}},
    {"md", {"*.md", "*.markdown"}},
    {"meson", {"meson.build", "meson_options.txt", "meson.options"}},
    {"nim", {"*.nim", "*.nimf", "*.nimble", "*.nims"}},
    {"nix", {"*.nix"}},
    {"objc", {"*.h", "*.m"}},
    {"objcpp", {"*.h", "*.mm"}},
    {"ocaml", {"*.ml", "*.mli", "*.mll", "*.mly"}},
    {"pascal", {"*.pas", "*.dpr", "*.lpr", "*.pp", "*.inc"}},
    {"perl", {"*.pl", "*.pm", "*.t", "*.PL", "*.pod"}},
    {"php", {"*.php", "*.phtml", "*.php3", "*.php4", "*.php5", "*.php7", "*.php8"}},
    {"powershell", {"*.ps1", "*.psm1", "*.psd1"}},
    {"proto", {"*.proto"}},
    {"purs", {"*.purs"}},
    {"python", {"*.py", "*.pyi", "*.pyw"}},
    {"qml", {"*.qml"}},
    {"r", {"*.R", "*.r", "*.Rmd", "*.Rnw"}},
    {"racket", {"*.rkt"}},
    {"rst", {"*.rst"}},
    {"ruby", {"*.rb", "*.rake", "*.gemspec", "*.rbw", "Gemfile", "Rakefile", ".irbrc"}},
    {"rust", {"*.rs"}},
    {"sass", {"*.sass", "*.scss"}},
    {"scala", {"*.scala", "*.sbt"}},
    {"scheme", {"*.scm", "*.ss", "*.sld", "*.sls", "*.sps"}},
    {"sh", {"*.sh", "*.bash", "*.zsh", "*.ksh", "*.csh", "*.tcsh", ".bashrc", ".bash_profile", ".profile",
            ".zshrc", ".zprofile"}},
    {"solidity", {"*.sol"}},
    {"sql", {"*.sql", "*.psql"}},
    {"svelte", {"*.svelte"}},
    {"swift", {"*.swift"}},
    {"tcl", {"*.tcl", "*.tk", "*.itcl", "*.test"}},
    {"terraform", {"*.tf", "*.tfvars", "*.hcl"}},
    {"tex", {"*.tex", "*.ltx", "*.cls", "*.sty", "*.bib", "*.dtx", "*.ins"}},
    {"thrift", {"*.thrift"}},
    {"toml", {"*.toml", "Cargo.lock"}},
    {"ts", {"*.ts", "*.tsx", "*.mts", "*.cts"}},
    {"txt", {"*.txt"}},
    {"vala", {"*.vala", "*.vapi"}},
    {"vb", {"*.vb", "*.vbs", "*.bas", "*.frm", "*.cls"}},
    {"verilog", {"*.v", "*.vh", "*.sv", "*.svh"}},
    {"vhdl", {"*.vhd", "*.vhdl"}},
    {"vim", {"*.vim", ".vimrc", ".gvimrc", "vimrc", "gvimrc"}},
    {"xml", {"*.xml", "*.xsd", "*.xsl", "*.xslt", "*.xml.dist", "*.rng", "*.svg"}},
    {"yaml", {"*.yaml", "*.yml"}},
    {"zig", {"*.zig"}},
};

constexpr size_t BUILT_IN_COUNT = sizeof built_in / sizeof built_in[0];

// The table in force: the built-in types, changed in place by the options,
// then the types the user made.  Filled on first use, without allocating.
FileType in_force[BUILT_IN_COUNT];
bool filled;
FileType *made;
size_t made_count, made_room;

// Runs its loop once; a second run would undo the options' changes to the built-in types. The
// globs are borrowed from built_in, hence a room of 0.
void fill()
{
    if (filled)
        return;
    for (size_t i = 0; i < BUILT_IN_COUNT; i++) {
        size_t n = 0;
        while (built_in[i].globs[n] != nullptr)
            n++;
        in_force[i] = {built_in[i].name, built_in[i].globs, n, false, false, 0};
    }
    filled = true;
}

// Each type, cleared ones too: the built-in ones first.
FileType *any_at(size_t i)
{
    fill();
    if (i < BUILT_IN_COUNT)
        return &in_force[i];
    // Null past the last type is what ends the loops that count i upwards.
    return i - BUILT_IN_COUNT < made_count ? &made[i - BUILT_IN_COUNT] : nullptr;
}

// The name need not end at length, so a definition's "name:" can be looked up without a copy. The
// test for the null keeps "c" from finding "cpp", whose byte 1 is 'p'. Cleared types are found as
// well.
FileType *any_called(const char *name, size_t length)
{
    FileType *t;
    for (size_t i = 0; (t = any_at(i)) != nullptr; i++) {
        if (std::strncmp(t->name, name, length) == 0 && t->name[length] == '\0')
            return t;
    }
    return nullptr;
}

bool is_name_byte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
           || c == '+' || c == '.';
}

// A new type called name (length bytes, copied), with no globs yet; null
// when memory runs out.
FileType *make_type(const char *name, size_t length)
{
    char *copy = static_cast<char *>(std::malloc(length + 1));
    if (copy == nullptr)
        return nullptr;
    // May move the array, so a pointer to a made type should not be kept across the making of
    // another. The count goes up only once the entry is complete.
    if (!grow(&made, &made_room, made_count, made_count + 1, 8)) {
        std::free(copy);
        return nullptr;
    }
    std::memcpy(copy, name, length);
    copy[length] = '\0';
    made[made_count] = {copy, nullptr, 0, false, true, 0};
    return &made[made_count++];
}

// Makes the type's globs its own, with room for one more; false when memory
// runs out, with the type as it was.
bool room_for_a_glob(FileType *t)
{
    if (t->owns_globs && t->glob_count < t->room)
        return true;
    // Borrowed globs are copied even when only one is added: 2 globs get room for 8, 12 get room
    // for 24. An owned array that is full at 8 grows to 16.
    size_t room = t->glob_count < 4 ? 8 : 2 * t->glob_count;
    const char **globs = static_cast<const char **>(std::malloc(room * sizeof *globs));
    if (globs == nullptr)
        return false;
    if (t->glob_count > 0)
        std::memcpy(globs, t->globs, t->glob_count * sizeof *globs);
    // Only an owned array is freed; a borrowed one is part of the constant table. The strings are
    // shared by the old array and the new one, not copied.
    if (t->owns_globs)
        std::free(const_cast<const char **>(t->globs));
    t->globs = globs;
    t->room = room;
    t->owns_globs = true;
    return true;
}

void put(OutStream *out, const char *text)
{
    out_write(out, text, std::strlen(text));
}

} // namespace

const FileType *find_file_type(const char *name)
{
    const FileType *t = any_called(name, std::strlen(name));
    // A cleared type is still in the table, so having no globs has to be tested apart from not
    // being found.
    return t != nullptr && t->glob_count > 0 ? t : nullptr;
}

// The first type in table order with a matching glob wins, so "x.h" is "c" rather than "cpp", and
// "x.m" is "matlab" rather than "objc". Types the user made come last and get only names that no
// built-in type matches.
const FileType *file_type_of(const char *name)
{
    const char *slash = std::strrchr(name, '/');
    const char *base = slash != nullptr ? slash + 1 : name;
    const FileType *t;
    for (size_t i = 0; (t = file_type_at(i)) != nullptr; i++) {
        for (size_t k = 0; k < t->glob_count; k++) {
            // Without flags, '*' also matches a leading dot, and case counts: "*.C" and "*.c" are
            // different globs.
            if (fnmatch(t->globs[k], base, 0) == 0)
                return t;
        }
    }
    return nullptr;
}

// Numbers only the types that have globs, so clearing one moves those after it down by one. Each
// call scans from the start.
const FileType *file_type_at(size_t i)
{
    const FileType *t;
    for (size_t k = 0; (t = any_at(k)) != nullptr; k++) {
        // i goes down only at a type with globs, as && stops before it otherwise; the type that
        // finds it at 0 is the answer.
        if (t->glob_count > 0 && i-- == 0)
            return t;
    }
    return nullptr;
}

// Takes "name:glob", split at the first colon, so the glob may hold colons itself, as in
// "[[:digit:]]". *glob_status is set only once the definition has passed the checks of its form;
// before that it is left as it was.
TypeStatus add_file_type_glob(const char *definition, GlobStatus *glob_status)
{
    const char *colon = std::strchr(definition, ':');
    if (colon == nullptr || colon == definition)
        return TYPE_BAD_DEFINITION;
    for (const char *p = definition; p < colon; p++) {
        if (!is_name_byte(*p))
            return TYPE_BAD_DEFINITION;
    }
    const char *text = colon + 1;
    // Types are matched against the last part of a path, where a glob with a slash could find
    // nothing.
    if (std::strchr(text, '/') != nullptr)
        return TYPE_BAD_DEFINITION;
    // Compiled once here so that a mistake is named now, not at -t.
    Glob glob;
    *glob_status = glob_compile(&glob, text);
    if (*glob_status == GLOB_NO_MEMORY)
        return TYPE_NO_MEMORY;
    // Nothing is freed on this way out, since a failed compile leaves the glob empty. "name:" ends
    // here with GLOB_EMPTY.
    if (*glob_status != GLOB_OK)
        return TYPE_BAD_GLOB;
    glob_free(&glob);
    size_t length = static_cast<size_t>(colon - definition);
    // Finding cleared types here keeps a name from being entered twice.
    FileType *t = any_called(definition, length);
    if (t == nullptr && (t = make_type(definition, length)) == nullptr)
        return TYPE_NO_MEMORY;
    if (!room_for_a_glob(t))
        return TYPE_NO_MEMORY;
    // Stores a pointer into definition, not a copy, so the caller's string must outlive the table.
    // A glob given twice is listed twice.
    const_cast<const char **>(t->globs)[t->glob_count++] = text;
    return TYPE_OK;
}

TypeStatus clear_file_type(const char *name)
{
    FileType *t = any_called(name, std::strlen(name));
    if (t == nullptr || t->glob_count == 0)
        return TYPE_UNKNOWN;
    // The array and its room stay for later globs. With the count at 0, a borrowed array is
    // replaced by a new one at the next glob and none of the old globs come back.
    t->glob_count = 0;
    return TYPE_OK;
}

// Writes one line for each type with globs, such as "ada: *.adb, *.ads". A null has_rules leaves
// out the note on lexical rules.
void write_type_list(OutStream *out, bool (*has_rules)(const char *type))
{
    const FileType *t;
    for (size_t i = 0; (t = file_type_at(i)) != nullptr; i++) {
        put(out, t->name);
        put(out, ": ");
        for (size_t k = 0; k < t->glob_count; k++) {
            if (k > 0)
                put(out, ", ");
            put(out, t->globs[k]);
        }
        if (has_rules != nullptr && !has_rules(t->name))
            put(out, "  (no lexical rules)");
        put(out, "\n");
    }
}
