#include "select/types.h"

#include <cstring>

namespace {

// In the order of their names; .h files are C, C++ and Objective-C alike.
const FileType file_types[] = {
    {"c", {"*.c", "*.h"}},
    {"cmake", {"CMakeLists.txt", "*.cmake", "*.cmake.in"}},
    {"cpp", {"*.cpp", "*.cc", "*.cxx", "*.c++", "*.C", "*.hpp", "*.hh", "*.hxx", "*.h++", "*.H", "*.h",
             "*.inl"}},
    {"cs", {"*.cs"}},
    {"css", {"*.css", "*.scss"}},
    {"go", {"*.go"}},
    {"html", {"*.html", "*.htm", "*.xhtml"}},
    {"java", {"*.java"}},
    {"js", {"*.js", "*.jsx", "*.mjs", "*.cjs"}},
    {"json", {"*.json"}},
    {"kotlin", {"*.kt", "*.kts"}},
    {"lua", {"*.lua"}},
    {"make", {"Makefile", "makefile", "GNUmakefile", "*.mk", "*.mak"}},
    {"md", {"*.md", "*.markdown"}},
    {"meson", {"meson.build", "meson_options.txt", "meson.options"}},
    {"objc", {"*.h", "*.m"}},
    {"objcpp", {"*.h", "*.mm"}},
    {"perl", {"*.pl", "*.pm", "*.t", "*.PL"}},
    {"php", {"*.php", "*.phtml"}},
    {"proto", {"*.proto"}},
    {"python", {"*.py", "*.pyi", "*.pyw"}},
    {"rst", {"*.rst"}},
    {"ruby", {"*.rb", "*.rake", "*.gemspec", "Gemfile", "Rakefile"}},
    {"rust", {"*.rs"}},
    {"sh", {"*.sh", "*.bash", "*.zsh", "*.ksh"}},
    {"sql", {"*.sql"}},
    {"swift", {"*.swift"}},
    {"toml", {"*.toml"}},
    {"ts", {"*.ts", "*.tsx", "*.mts", "*.cts"}},
    {"txt", {"*.txt"}},
    {"xml", {"*.xml", "*.xsd", "*.xsl", "*.xslt"}},
    {"yaml", {"*.yaml", "*.yml"}},
};

void put(OutStream *out, const char *text)
{
    out_write(out, text, std::strlen(text));
}

} // namespace

const FileType *find_file_type(const char *name)
{
    for (const FileType &t : file_types) {
        if (std::strcmp(t.name, name) == 0)
            return &t;
    }
    return nullptr;
}

const FileType *file_type_at(size_t i)
{
    return i < sizeof file_types / sizeof file_types[0] ? &file_types[i] : nullptr;
}

void write_type_list(OutStream *out)
{
    for (const FileType &t : file_types) {
        put(out, t.name);
        put(out, ": ");
        for (size_t i = 0; t.globs[i] != nullptr; i++) {
            if (i > 0)
                put(out, ", ");
            put(out, t.globs[i]);
        }
        put(out, "\n");
    }
}
