"""Byte comparison of two tokswap binaries:

    python3 compare_builds.py [--longest N] OLD NEW [CORPUS...]

Runs both binaries over the same pairs files and inputs (crafted edge cases,
seeded random bytes, and any corpus files given), with and without -r, with
input from a file and from a pipe, and fails when standard output, standard
error or the exit status differ.  Used before committing a change to core/, tokswap/ or
hashtable/ that must keep every behaviour.  --longest N leaves out every
pairs file and input holding an identifier of more than N characters, for a
comparison with a build that treated such identifiers otherwise.
"""
import argparse
import os
import random
import re
import subprocess
import sys
import tempfile

LONG = 'L' * 41 + ' ' + 'x' * 95 + ' ' + 'y' * 40 + '123q ' + '_' * 80


def crafted_inputs():
    rnd = random.Random(4)
    word_bytes = b'abcXYZ_019 \n\t;(){}\x00\x80\xe9\xff'
    return {
        'empty': b'',
        'no-final-newline': b'alpha beta(gamma)',
        'long-words': (LONG + '\n' + LONG).encode(),
        'high-and-nul': bytes(range(256)) + b'alpha\x00beta\xe9gamma\x80delta\n',
        'digits': b'9lives x9 123abc 0x1F 1e5 alpha_2 __init__\n',
        'random-bytes': bytes(rnd.randrange(256) for _ in range(200000)),
        'random-words': bytes(rnd.choice(word_bytes) for _ in range(300000)),
        'separators-only': b' ;\n' * 50000,
        'one-long-run': b'a' * 200001,
    }


def crafted_pairs():
    return {
        'simple': 'alpha beta\ngamma delta\n',
        'swap': 'alpha beta\nbeta alpha\n',
        'chain': 'alpha beta\nbeta gamma\ngamma delta\n',
        'later-wins': 'alpha beta\nalpha gamma\n',
        'same': 'alpha alpha\n',
        'long': LONG + ' tail\n' + 'y' * 40 + ' short\n',
        'lone-last': 'alpha beta\ngamma',
        'lone-middle': 'alpha\nbeta gamma delta\n',
        'indented': '  // alpha beta\n\n\n',
        'empty': '',
        'letters': 'a b\nb a\nx y\n_ __\nL z\n',
    }


def run(binary, args, data, pipe):
    with tempfile.NamedTemporaryFile() as f:
        f.write(data)
        f.flush()
        if pipe:
            # cat hands the bytes over in pieces, as a pipe does.
            cat = subprocess.Popen(['cat', f.name], stdout=subprocess.PIPE)
            proc = subprocess.run([binary] + args, stdin=cat.stdout, capture_output=True)
            cat.stdout.close()
            cat.wait()
        else:
            f.seek(0)
            proc = subprocess.run([binary] + args, stdin=f, capture_output=True)
        return proc.returncode, proc.stdout, proc.stderr


def longest_identifier(data):
    return max((len(w) for w in re.findall(rb'[A-Za-z_][A-Za-z0-9_]*', data)), default=0)


def within(cases, longest, kind):
    """The cases whose identifiers are all at most longest characters long."""
    if longest is None:
        return cases
    kept = {name: data for name, data in cases.items() if longest_identifier(data) <= longest}
    for name in cases:
        if name not in kept:
            print('left out: %s %s (an identifier over %d characters)' % (kind, name, longest))
    return kept


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument('--longest', type=int)
    parser.add_argument('old')
    parser.add_argument('new')
    parser.add_argument('corpora', nargs='*')
    args = parser.parse_args()
    old, new = args.old, args.new
    inputs = crafted_inputs()
    for path in args.corpora:
        with open(path, 'rb') as f:
            inputs[os.path.basename(path)] = f.read()
    inputs = within(inputs, args.longest, 'input')
    failures = 0
    cases = 0
    with tempfile.TemporaryDirectory() as tmp:
        texts = {name: text.encode() for name, text in crafted_pairs().items()}
        for path in os.environ.get('TOKSWAP_COMPARE_PAIRS', '').split(os.pathsep):
            if path:
                with open(path, 'rb') as f:
                    texts[os.path.basename(path)] = f.read()
        pairs = {}
        for name, text in within(texts, args.longest, 'pairs file').items():
            pairs[name] = os.path.join(tmp, name)
            with open(pairs[name], 'wb') as f:
                f.write(text)
        for pname, ppath in pairs.items():
            for iname, data in inputs.items():
                for flags in ([], ['-r']):
                    for pipe in (False, True):
                        cases += 1
                        a = run(old, flags + [ppath], data, pipe)
                        b = run(new, flags + [ppath], data, pipe)
                        if a != b:
                            failures += 1
                            print('DIFFER: pairs %s, input %s, flags %s, %s'
                                  % (pname, iname, flags, 'pipe' if pipe else 'file'))
    print('%d cases, %d differ' % (cases, failures))
    sys.exit(1 if failures else 0)


main()
