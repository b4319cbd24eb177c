#!/usr/bin/env python3
"""tokswap-files' lexical contexts (--in) against Pygments' token classes.

    python3 bench/contexts.py                 this repository's sources and a file per language
    python3 bench/contexts.py --tree DIR      ... and the files of DIR (a real source tree)
    python3 bench/contexts.py --smoke         a small sample, to show that it runs

For every file of a type that has lexical rules, `tokswap-files
--show-contexts` gives each byte's context (code, comment, string) and
Pygments (Debian's python3-pygments) its token class: Comment.* is a
comment, String.* a string, everything else code; a preprocessor directive
(Comment.Preproc) is code and the file it includes (Comment.PreprocFile) a
string, as tokswap-files reads them.  Only the characters of identifiers
are compared (a run of letters, digits and _ that does not begin with a
digit): the bytes a rename can touch.  The agreement is reported per
language, with the commonest kinds of disagreement and a place of each.
No figure is checked against a target.
"""
import argparse
import collections
import os
import re
import subprocess
import sys
import tempfile

from common import ROOT, build, say

try:
    import pygments.lexers
    import pygments.token
    import pygments.util
except ImportError:
    pygments = None

COMMENT, STRING, CODE = 'comment', 'string', 'code'
# The escapes of --show-contexts --color=always.
MARKS = {'\033[32m': COMMENT, '\033[33m': STRING, '\033[m': CODE}
MARK = re.compile('\033\\[(?:32|33)?m')
WORD = re.compile(r'[^\W\d]\w*')

# Small files of each language, each holding the constructs its rules are
# about, so that every family is compared even where the trees have none.
SAMPLES = {
    'sample.c': '#include <stdio.h>\n#include "local.h"\n#define NAME(x) ((x) + 1) /* doubled */\n'
                'static const char *greeting = "hello \\"world\\"";\nint count = \'a\';\n'
                '// a comment that names count\nint main(void) { return count / 2; }\n',
    'sample.cpp': 'auto raw = R"delim(raw text with "quotes")delim";\nauto w = L"wide"; int n = 1\'000;\n'
                  'template <class T> T twice(T value) { return value * 2; } // twice\n',
    'sample.py': 'def greet(name):\n    """Greets name."""\n    return f"hello {name}!"  # greet\n\n'
                 'pattern = r"\\d+" + b\'bytes\' + \'\'\'triple\nquoted\'\'\'\n',
    'sample.go': 'package main\n\n// greet says hello\nfunc greet(name string) string {\n'
                 '\treturn `raw ` + name + "\\n" + string(\'x\')\n}\n',
    'sample.rs': 'fn longest<\'a>(x: &\'a str, y: &\'a str) -> &\'a str { /* outer /* inner */ */ x }\n'
                 'let raw = r#"raw "quoted" text"#; let c = \'c\'; let b = b"bytes";\n'
                 '/// Documentation of the struct.\n#[derive(Debug, Clone)]\npub struct Table<\'t, K> {\n'
                 '    keys: Vec<K>,\n    name: &\'t str,\n}\n\nimpl<\'t, K: Clone> Table<\'t, K> {\n'
                 '    pub fn new(name: &\'t str) -> Self { Table { keys: Vec::new(), name } }\n'
                 '    pub fn describe(&self) -> String {\n        format!("table {} with {} keys", self.name, self.keys.len())\n'
                 '    }\n    fn escape(c: char) -> bool { c == \'\\\\\' || c == \'"\' || c == \'\\n\' }\n'
                 '    fn bytes() -> &\'static [u8] { b"raw\\x00bytes" }\n    fn raw2() -> &\'static str { r##"a "# b"## }\n}\n'
                 '\'outer: loop { break \'outer; } // labelled\n',
    'sample.java': 'class Greeter { // greets\n  String greet(String name) { return "hello " + name; }\n'
                   '  String block = """\n    text block\n    """;\n  char c = \'x\';\n}\n'
                   '/**\n * Javadoc of the interface, naming {@link Greeter}.\n */\npublic interface Named<T> {\n'
                   '    @Override\n    String toString();\n    default String label(T value) {\n'
                   '        return String.format("%s: %s", name(), value); /* inline */\n    }\n'
                   '    String name();\n    char QUOTE = \'\\\'\';\n    String PATH = "a\\\\b\\"c";\n'
                   '    int MASK = 0x7f & ~(1 << 3);\n}\n',
    'sample.js': 'const greeting = `hello ${name + `inner ${count}`}`; // greeting\n'
                 'const re = /ab+c/g.test(text); const half = total / 2 / count;\n/* block */ var s = \'s\';\n',
    'sample.ts': 'function greet(name: string): string { return `hi ${name}`; } // greet\n',
    'sample.sh': 'name="world" # the name\necho "hello $name ${name}" \'single $name\'\ncat <<EOF\n'
                 'body $name\nEOF\n',
    'sample.rb': 'def greet(name) # greets\n  "hello #{name}"\nend\n=begin\nblock comment\n=end\n',
    'sample.lua': 'local s = [[long string]] -- comment\n--[[ block\ncomment ]] local t = "t"\n',
    'sample.sql': "select name, 'literal' from users -- comment\n/* block */ where id = 1;\n",
    'sample.hs': 'greet :: String -> String -- comment\ngreet name = "hello " ++ name {- block -}\n',
    'sample.kt': 'fun greet(name: String) = "hello $name ${name.length}" // greet\n',
    'sample.swift': 'func greet(_ name: String) -> String { return "hello \\(name)" } /* a /* b */ */\n',
    'sample.cs': 'var s = @"verbatim \\ text" + $"interp {name}"; // comment\n',
    'sample.css': 'a { color: red; content: "text"; } /* comment */\n',
    'sample.html': '<a href="link" title=\'t\'>text</a><!-- comment -->\n',
    'sample.yaml': 'name: "value" # comment\nother: \'single\'\n',
    'sample.toml': 'name = "value" # comment\nmulti = """\ntext\n"""\n',
}

# The files of this repository worth comparing: its sources and scripts.
REPO_DIRS = ['core', 'tokswap', 'tokswap-files', 'hashtable', 'tests', 'bench', 'fuzz', 'completions', 'scripts']


def contexts_of(binary, path):
    """The context of each character of the file, as tokswap-files reads
    it; None when it has no rules or cannot be read as UTF-8."""
    proc = subprocess.run([binary, '--color=always', '--show-contexts', path], capture_output=True)
    if proc.returncode != 0:
        return None, None
    try:
        shown = proc.stdout.decode('utf-8')
        text = open(path, 'rb').read().decode('utf-8')
    except UnicodeDecodeError:
        return None, None
    if '\033' in text:
        return None, None
    contexts = []
    current = CODE
    at = 0
    for m in MARK.finditer(shown):
        contexts.extend([current] * (m.start() - at))
        current = MARKS[m.group(0)]
        at = m.end()
    contexts.extend([current] * (len(shown) - at))
    if len(contexts) != len(text):
        return None, None
    return text, contexts


# Languages whose doc comments Pygments files under String.Doc: comments
# there as here (a Python docstring, String.Doc too, is a string).
DOC_COMMENTS = {'Rust'}


def pygments_class(token, language):
    if token in pygments.token.String.Doc and language in DOC_COMMENTS:
        return COMMENT
    if token in pygments.token.Comment.PreprocFile:
        return STRING
    if token in pygments.token.Comment.Preproc:
        return CODE
    if token in pygments.token.Comment:
        return COMMENT
    if token in pygments.token.String:
        return STRING
    return CODE


# Where Pygments would guess another language than the type table names.
LEXER_NAMES = {'.pl': 'perl', '.pm': 'perl', '.t': 'perl', '.h': 'c'}


def pygments_contexts(path, text):
    options = dict(stripnl=False, stripall=False, ensurenl=False)
    try:
        name = LEXER_NAMES.get(os.path.splitext(path)[1])
        if name is not None:
            lexer = pygments.lexers.get_lexer_by_name(name, **options)
        else:
            lexer = pygments.lexers.get_lexer_for_filename(path, **options)
    except pygments.util.ClassNotFound:
        return None, None
    contexts = [CODE] * len(text)
    directive = [False] * len(text)
    for start, token, value in lexer.get_tokens_unprocessed(text):
        cls = pygments_class(token, lexer.name)
        inside = token in pygments.token.Comment.Preproc and token not in pygments.token.Comment.PreprocFile
        for i in range(start, min(start + len(value), len(text))):
            contexts[i] = cls
            directive[i] = inside
    return lexer.name, (contexts, directive)


def line_of(text, at):
    start = text.rfind('\n', 0, at) + 1
    end = text.find('\n', at)
    return text.count('\n', 0, at) + 1, text[start:end if end >= 0 else len(text)]


def compare(binary, paths, show):
    per_language = collections.OrderedDict()
    kinds = collections.defaultdict(collections.Counter)
    examples = {}
    for path in paths:
        text, ours = contexts_of(binary, path)
        if text is None:
            continue
        language, classes = pygments_contexts(path, text)
        if language is None:
            continue
        theirs, directive = classes
        total, agree, outside, outside_agree = per_language.get(language, (0, 0, 0, 0))
        for m in WORD.finditer(text):
            for i in range(m.start(), m.end()):
                total += 1
                outside += not directive[i]
                if ours[i] == theirs[i]:
                    agree += 1
                    outside_agree += not directive[i]
                    continue
                kind = '%s here, %s there' % (ours[i], theirs[i])
                kinds[language][kind] += 1
                if (language, kind) not in examples:
                    examples[(language, kind)] = (path,) + line_of(text, i)
        per_language[language] = (total, agree, outside, outside_agree)
    # Pygments takes a preprocessor directive's line (a #define's body, its
    # strings included) as one token: the last column leaves those out.
    say('| language | identifier bytes | agreement | outside directive lines |')
    say('|---|---:|---:|---:|')
    for language, (total, agree, outside, outside_agree) in sorted(per_language.items()):
        say('| %s | %s | %.3f %% | %.3f %% |' % (language, format(total, ','),
                                                 100.0 * agree / total if total else 100.0,
                                                 100.0 * outside_agree / outside if outside else 100.0))
    say()
    for language in sorted(kinds):
        for kind, n in kinds[language].most_common(show):
            path, number, line = examples[(language, kind)]
            say('- %s, %s: %s bytes, e.g. %s:%d: `%s`' % (language, kind, format(n, ','),
                                                         os.path.relpath(path, ROOT), number, line.strip()[:100]))
    say()
    return per_language


def files_below(root):
    for directory, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith('.') and not d.startswith('build')]
        for name in sorted(files):
            path = os.path.join(directory, name)
            if os.path.isfile(path) and not os.path.islink(path) and os.path.getsize(path) < 2_000_000:
                yield path


def report(binary, smoke=False, trees=(), show=5):
    """Compares and reports; the languages compared, with their counts."""
    if pygments is None:
        sys.exit('needs Pygments (Debian package python3-pygments: scripts/install-deps ci)')
    with tempfile.TemporaryDirectory() as scratch:
        paths = []
        for name, text in SAMPLES.items():
            path = os.path.join(scratch, name)
            with open(path, 'w') as f:
                f.write(text)
            paths.append(path)
        if smoke:
            paths += [os.path.join(ROOT, p) for p in ('core/translate.cpp', 'bench/common.py', 'scripts/install-deps')]
        else:
            for d in REPO_DIRS:
                paths += list(files_below(os.path.join(ROOT, d)))
            for tree in trees:
                paths += list(files_below(tree))
        say('## Lexical contexts against Pygments %s%s' % (pygments.__version__, ' (smoke)' if smoke else ''))
        say()
        return compare(binary, paths, show)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--smoke', action='store_true', help='a small sample')
    parser.add_argument('--build', default=os.path.join(ROOT, 'build'), help='CMake build directory')
    parser.add_argument('--tree', action='append', default=[], help='a source tree to compare too')
    parser.add_argument('--show', type=int, default=5, help='kinds of disagreement shown per language')
    args = parser.parse_args()
    build(args.build)
    if not report(os.path.join(args.build, 'tokswap-files'), args.smoke, args.tree, args.show):
        sys.exit('nothing was compared')


if __name__ == '__main__':
    main()
