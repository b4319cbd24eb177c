"""A real tree for the tree benchmark, and pairs that fit it.

Debian's packages glibc-source, binutils-source and linux-source-6.1 install
the sources of public C projects as tarballs under /usr/src; the C files
(*.c and *.h) of one are unpacked once into the data directory.  Any other
tree can be given as a directory.  The pairs for a real tree rename its most
frequent identifiers (C's keywords left out) to names that occur nowhere in
it; a pairs file of more names than the tree holds is filled up with names
that never occur.
"""
import collections
import glob
import os
import re
import shutil
import subprocess
import sys

TARBALLS = {
    'glibc-source': '/usr/src/glibc/glibc-*.tar.xz',
    'binutils-source': '/usr/src/binutils/binutils-*.tar.xz',
    'linux-source-6.1': '/usr/src/linux-source-6.1.tar.xz',
}

KEYWORDS = set(b'''auto break case char const continue default do double else enum extern
    float for goto if inline int long register restrict return short signed sizeof static
    struct switch typedef union unsigned void volatile while _Bool _Complex _Imaginary
    define include ifdef ifndef endif elif undef pragma error defined NULL'''.split())

IDENTIFIER = re.compile(rb'[A-Za-z_][A-Za-z0-9_]*')


def tarball(package):
    found = sorted(glob.glob(TARBALLS[package]))
    return found[-1] if found else None


def unpack(package, data):
    """The C files of the package's tarball, unpacked once under data; None
    when the package is not installed."""
    archive = tarball(package)
    if archive is None:
        return None
    root = os.path.join(data, 'real-' + package)
    if os.path.isdir(root):
        return root
    partial = root + '.tmp'
    shutil.rmtree(partial, ignore_errors=True)
    os.makedirs(partial)
    subprocess.run(['tar', '-xf', archive, '-C', partial, '--no-same-owner', '--wildcards',
                    '*.c', '*.h'], check=True)
    # Links inside the tree would be left out by tokswap-files but followed
    # or broken by the peers; a source tree of plain files compares cleanly.
    subprocess.run(['find', partial, '-type', 'l', '-delete'], check=True)
    os.rename(partial, root)
    return root


def identifier_counts(root):
    counts = collections.Counter()
    for directory, _, names in os.walk(root):
        for name in names:
            with open(os.path.join(directory, name), 'rb') as f:
                counts.update(IDENTIFIER.findall(f.read()))
    return counts


def write_pairs(counts, n, path):
    """The n most frequent names of the tree, each to a name that occurs
    nowhere in it; how many of them occur."""
    frequent = [w for w, _ in counts.most_common() if w not in KEYWORDS][:n]
    taken = set(counts)
    lines = []
    for old in frequent:
        new = old + b'_ts'
        while new in taken:
            new += b'x'
        taken.add(new)
        lines.append(old + b' ' + new + b'\n')
    i = 0
    while len(lines) < n:
        old = b'absent_name_%d' % i
        i += 1
        if old not in taken:
            lines.append(old + b' ' + old + b'_ts\n')
    with open(path + '.tmp', 'wb') as out:
        out.writelines(lines)
    os.rename(path + '.tmp', path)
    return len(frequent)


def pairs_for(root, data, counts_wanted):
    """{n: path of a pairs file} for the tree, made once; and {n: names of
    it that occur in the tree}."""
    tag = os.path.basename(os.path.normpath(root))
    paths = {n: os.path.join(data, 'pairs-%s-%d' % (tag, n)) for n in counts_wanted}
    occurring = {}
    counts = None
    for n, path in paths.items():
        if not os.path.exists(path) or not os.path.exists(path + '.occurring'):
            if counts is None:
                counts = identifier_counts(root)
            occurring[n] = write_pairs(counts, n, path)
            with open(path + '.occurring', 'w') as f:
                f.write('%d\n' % occurring[n])
        else:
            with open(path + '.occurring') as f:
                occurring[n] = int(f.read())
    return paths, occurring


def choose(tree_dir, package, data):
    """The real tree asked for, or None for the generated one."""
    if tree_dir:
        if not os.path.isdir(tree_dir):
            sys.exit('--tree: %s is not a directory' % tree_dir)
        return os.path.abspath(tree_dir)
    if package:
        root = unpack(package, data)
        if root is None:
            sys.exit('--source-package: %s is not installed (apt-get install %s)' % (package, package))
        return root
    return None
