"""Byte comparison of two builds of tokswap and tokswap-files:

    python3 compare_builds.py [--longest N] [--allocations] [--new-files-options OPTIONS]
                              OLD NEW [CORPUS...]

OLD and NEW are tokswap binaries.  Both run over the same pairs files and
inputs (crafted edge cases, seeded random bytes, and any corpus files given),
with and without -r, with input from a file and from a pipe; the comparison
fails when standard output, standard error or the exit status differ.

When tokswap-files lies beside both binaries, the two tokswap-files run too,
each on its own copy of a generated tree (nested directories, the crafted
inputs as files, binary files, symbolic and hard links, a FIFO, names that a
diff quotes) with the same pairs files and each way of running (in place,
-r, -n, --diff, --unused, --check, -v, --binary, --files-from, one worker and
several): their standard output, standard error and status, and the trees
they leave (every entry's type, mode and bytes, and which files got a new
inode), must be the same.

--allocations also runs a few cases of each program under valgrind and
compares the allocations and frees of every process.  Used before committing
a change to core/, tokswap/, tokswap-files/ or hashtable/ that must keep
every behaviour.  --longest N leaves out every pairs file and input holding
an identifier of more than N characters, for a comparison with a build that
treated such identifiers otherwise.  --new-files-options gives the new
tokswap-files more options (split at spaces), for a comparison with a build
whose default differs: "--ascii-words --rename-in-numbers" asks a build
whose words are Unicode identifiers and whose numbers are left whole for
tokswap's rule, which older builds followed.
"""
import argparse
import glob
import os
import random
import re
import shutil
import stat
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


def compare_tokswap(old, new, pairs, inputs):
    """The filter over every pairs file and input: (cases, failures)."""
    failures = 0
    cases = 0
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
    return cases, failures


TREE_WORDS = ['alpha', 'beta', 'gamma', 'delta', 'a', 'b', 'x', 'y', '_', '__', 'L', 'z',
              'other', 'count9', LONG.split()[0], 'y' * 40]
TREE_SEPARATORS = [' ', '\n', '(', ');\n', '\r\n', '\t', ' 9', '\xe9', '->', ' /* ', ' */\n', '"']


def tree_text(rnd, words):
    text = ''.join(rnd.choice(TREE_WORDS) + rnd.choice(TREE_SEPARATORS) for _ in range(words))
    return text.encode('latin-1')


def make_tree(root, inputs):
    """The generated tree below root/t, and root/list for --files-from."""
    rnd = random.Random(16)
    t = os.path.join(root, 't')
    listed = []
    for i in range(240):
        path = os.path.join(t, 'd%d' % (i % 5), 'e%d' % (i % 3), 'f%03d.c' % i)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        text = tree_text(rnd, rnd.randrange(300))
        if i % 11 == 0 and text:
            text = text[:-1]  # no final line feed
        with open(path, 'wb') as f:
            f.write(text)
        if i % 4 == 0:
            listed.append(os.path.relpath(path, root))
    for name, data in inputs.items():
        with open(os.path.join(t, 'input-' + name), 'wb') as f:
            f.write(data)
    odd = [b'with space.c', b'tab\there.c', b'new\nline.c', b'quote"back\\slash.c',
           b'caf\xe9.c', b'empty.c']
    for name in odd:
        with open(os.path.join(t.encode(), name), 'wb') as f:
            f.write(b'' if name == b'empty.c' else tree_text(rnd, 50))
    with open(os.path.join(t, 'binary'), 'wb') as f:
        f.write(b'alpha\x00beta\n')
    with open(os.path.join(t, 'big.c'), 'wb') as f:
        f.write(tree_text(rnd, 120000))
    os.chmod(os.path.join(t, 'd0', 'e0', 'f000.c'), 0o755)
    os.chmod(os.path.join(t, 'd1', 'e1', 'f001.c'), 0o600)
    os.symlink('d0/e0/f000.c', os.path.join(t, 'link.c'))
    os.link(os.path.join(t, 'd2', 'e2', 'f002.c'), os.path.join(t, 'hard.c'))
    os.mkfifo(os.path.join(t, 'fifo'))
    # A version control directory, which no walk enters: .hg, since a .git
    # without a repository in it is a work tree that git cannot list.
    os.makedirs(os.path.join(t, '.hg'))
    with open(os.path.join(t, '.hg', 'config'), 'wb') as f:
        f.write(b'alpha beta\n')
    with open(os.path.join(root, 'list'), 'wb') as f:
        f.write(b''.join(p.encode() + b'\0' for p in listed + ['t/with space.c', 't/binary']))


def tree_state(root):
    """Every entry below root: type, mode, bytes (a link's target) and inode."""
    state = {}
    for directory, dirs, files in os.walk(os.fsencode(root)):
        for name in dirs + files:
            path = os.path.join(directory, name)
            st = os.lstat(path)
            if stat.S_ISREG(st.st_mode):
                with open(path, 'rb') as f:
                    data = f.read()
            elif stat.S_ISLNK(st.st_mode):
                data = os.readlink(path)
            else:
                data = b''
            state[os.path.relpath(path, os.fsencode(root))] = (st.st_mode, data, st.st_ino)
    return state


def run_files(binary, work, source, args):
    """binary with args in a fresh copy of source: its outputs, and the tree
    it leaves (with, for each file, whether it got a new inode)."""
    shutil.rmtree(work, ignore_errors=True)
    subprocess.run(['cp', '-a', source, work], check=True)
    before = tree_state(work)
    proc = subprocess.run([binary] + args, cwd=work, capture_output=True)
    # -v says how long the commit took, which differs from run to run.
    err = re.sub(rb'(the commit replaced .*) in [0-9.]+ ms', rb'\1 in N ms', proc.stderr)
    after = tree_state(work)
    tree = {path: (mode, data, before.get(path, (0, b'', None))[2] != ino)
            for path, (mode, data, ino) in after.items()}
    return proc.returncode, proc.stdout, err, tree


FILES_WAYS = [[], ['-r'], ['-n'], ['-n', '-r'], ['--diff'], ['--diff', '-r'], ['--unused'],
              ['--unused', '-r'], ['--check'], ['--binary'], ['-q'], ['--sync']]


def compare_files(old, new, pairs, inputs, tmp, new_options):
    """tokswap-files over the generated tree: (cases, failures)."""
    source = os.path.join(tmp, 'tree')
    os.makedirs(source)
    make_tree(source, inputs)
    failures = 0
    cases = 0
    runs = [(way + ['-j', jobs], 't') for way in FILES_WAYS for jobs in ('1', '4')]
    runs += [(['-v', '-j', '1'], 't'), (['-v', '-n', '-j', '1'], 't'),
             (['-0', '--files-from=list', '-j', '3'], None)]
    for pname, text in pairs.items():
        with open(os.path.join(source, 'pairs'), 'wb') as f:
            f.write(text)
        for flags, operand in runs:
            cases += 1
            args = flags + ['pairs'] + ([operand] if operand else [])
            a = run_files(old, os.path.join(tmp, 'old'), source, args)
            b = run_files(new, os.path.join(tmp, 'new'), source, new_options + args)
            if a != b:
                failures += 1
                what = [n for n, x, y in zip(('status', 'stdout', 'stderr', 'tree'), a, b) if x != y]
                print('DIFFER (tokswap-files): pairs %s, flags %s: %s' % (pname, flags, ', '.join(what)))
    return cases, failures


def heap_usage(cmd, cwd, stdin, tmp):
    """Each process's "N allocs, M frees" under valgrind, sorted."""
    for old_log in glob.glob(os.path.join(tmp, 'valgrind.*')):
        os.remove(old_log)
    with open(stdin, 'rb') as f:
        subprocess.run(['valgrind', '--log-file=' + os.path.join(tmp, 'valgrind.%p')] + cmd,
                       cwd=cwd, stdin=f, capture_output=True)
    usage = []
    for log in glob.glob(os.path.join(tmp, 'valgrind.*')):
        with open(log) as f:
            usage += re.findall(r'total heap usage: ([\d,]+ allocs, [\d,]+ frees)', f.read())
    return sorted(usage)


def compare_allocations(old, new, pairs, inputs, tmp):
    """A few runs of each program under valgrind: (cases, failures)."""
    failures = 0
    cases = 0
    data = os.path.join(tmp, 'input')
    with open(data, 'wb') as f:
        f.write(inputs['random-words'])
    source = os.path.join(tmp, 'tree')
    programs = [(old, new, [[p] for p in pairs.values()] + [['-r', p] for p in pairs.values()])]
    old_files = os.path.join(os.path.dirname(old), 'tokswap-files')
    new_files = os.path.join(os.path.dirname(new), 'tokswap-files')
    if os.path.exists(source) and os.path.exists(old_files) and os.path.exists(new_files):
        ways = [['-j', '2', '--unused'], ['-j', '1', '--diff'], ['-j', '1', '-r']]
        programs.append((old_files, new_files, [w + [pairs['simple'], 't'] for w in ways]))
    for old_binary, new_binary, arg_lists in programs:
        for args in arg_lists:
            cases += 1
            counts = []
            for binary, work in ((old_binary, 'old'), (new_binary, 'new')):
                work = os.path.join(tmp, work)
                if os.path.exists(source):
                    shutil.rmtree(work, ignore_errors=True)
                    subprocess.run(['cp', '-a', source, work], check=True)
                else:
                    os.makedirs(work, exist_ok=True)
                counts.append(heap_usage([binary] + args, work, data, tmp))
            if counts[0] != counts[1]:
                failures += 1
                print('DIFFER (allocations): %s %s: %s against %s'
                      % (os.path.basename(old_binary), ' '.join(args), counts[0], counts[1]))
    return cases, failures


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument('--longest', type=int)
    parser.add_argument('--allocations', action='store_true')
    parser.add_argument('--new-files-options', default='')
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
    with tempfile.TemporaryDirectory() as tmp:
        texts = {name: text.encode() for name, text in crafted_pairs().items()}
        for path in os.environ.get('TOKSWAP_COMPARE_PAIRS', '').split(os.pathsep):
            if path:
                with open(path, 'rb') as f:
                    texts[os.path.basename(path)] = f.read()
        texts = within(texts, args.longest, 'pairs file')
        pairs = {}
        for name, text in texts.items():
            pairs[name] = os.path.join(tmp, name)
            with open(pairs[name], 'wb') as f:
                f.write(text)
        cases, failures = compare_tokswap(old, new, pairs, inputs)
        print('tokswap: %d cases, %d differ' % (cases, failures))
        old_files = os.path.join(os.path.dirname(os.path.abspath(old)), 'tokswap-files')
        new_files = os.path.join(os.path.dirname(os.path.abspath(new)), 'tokswap-files')
        if os.path.exists(old_files) and os.path.exists(new_files):
            c, f = compare_files(old_files, new_files, texts, inputs, tmp, args.new_files_options.split())
            print('tokswap-files: %d cases, %d differ' % (c, f))
            cases, failures = cases + c, failures + f
        else:
            print('tokswap-files: not beside both binaries, left out')
        if args.allocations:
            c, f = compare_allocations(os.path.abspath(old), os.path.abspath(new), pairs, inputs, tmp)
            print('allocations: %d cases, %d differ' % (c, f))
            cases, failures = cases + c, failures + f
    print('%d cases, %d differ' % (cases, failures))
    sys.exit(1 if failures else 0)


main()
