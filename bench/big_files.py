#!/usr/bin/env python3
"""tokswap-files on files far larger than its buffers: memory and time.

    python3 bench/big_files.py [--build DIR] [--work DIR] [--pairs N] [--runs N]

Two measurements, each checked before it is reported:
- eight files of 1 GB renamed at -j 8: the peak of the PSS summed over the
  run's processes (sampled as bench/tree.py samples it), against the size of
  the name tables alone (the same run on an empty tree);
- one file of 2 GB: the time of tokswap-files against `perl -pi` with the
  Perl peer (bench/peers/rename.pl), medians of the rounds, each on a fresh
  copy.
The files repeat one chunk of the generated corpus, cut at a line end, so
the renamed file is the renamed chunk repeated: every output is compared
with that.  The work directory needs room for the files twice over (the new
versions stand beside the old ones until the commit).
"""
import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from common import ENV, MB, PEERS, ROOT, build, generate, load_text
from tree import peak_pss

CHUNK = 4 * MB


def chunk_of(corpus):
    with open(corpus, 'rb') as f:
        data = f.read(CHUNK)
    return data[:data.rindex(b'\n') + 1]


def write_repeated(path, chunk, size):
    with open(path, 'wb') as out:
        for _ in range(size // len(chunk)):
            out.write(chunk)


def digest_of(path):
    h = hashlib.sha256()
    with open(path, 'rb') as f:
        for block in iter(lambda: f.read(1 << 20), b''):
            h.update(block)
    return h.hexdigest()


def repeated_digest(chunk, count):
    h = hashlib.sha256()
    for _ in range(count):
        h.update(chunk)
    return h.hexdigest()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--build', default=os.path.join(ROOT, 'build'))
    parser.add_argument('--work', default=tempfile.gettempdir())
    parser.add_argument('--pairs', type=int, default=1000)
    parser.add_argument('--runs', type=int, default=3)
    args = parser.parse_args()
    build(args.build)
    data = os.path.join(args.build, 'bench-data')
    os.makedirs(data, exist_ok=True)
    gen = os.path.join(args.build, 'bench', 'tokswap_corpus')
    corpus = generate(gen, data, 'corpus-%d.c' % (10 * MB), ['corpus', str(10 * MB)])
    pairs = generate(gen, data, 'pairs-%d' % args.pairs, ['pairs', str(args.pairs)])
    tokswap_files = os.path.join(args.build, 'tokswap-files')
    chunk = chunk_of(corpus)
    renamed = subprocess.run([os.path.join(args.build, 'tokswap'), pairs], input=chunk,
                             stdout=subprocess.PIPE, check=True).stdout
    work = tempfile.mkdtemp(prefix='big-files-', dir=args.work)
    print(load_text())
    try:
        # Eight files of 1 GB at -j 8.
        tree = os.path.join(work, 'tree')
        os.makedirs(tree)
        count = 1000 * MB // len(chunk)
        write_repeated(os.path.join(tree, 'f0.c'), chunk, 1000 * MB)
        for i in range(1, 8):
            shutil.copy(os.path.join(tree, 'f0.c'), os.path.join(tree, 'f%d.c' % i))
        os.sync()
        empty = os.path.join(work, 'empty')
        os.makedirs(empty)
        tables, _ = peak_pss([tokswap_files, '-q', '-j', '8', pairs, empty], ENV)
        start = time.perf_counter()
        peak, samples = peak_pss([tokswap_files, '-q', '-j', '8', pairs, tree], ENV)
        seconds = time.perf_counter() - start
        want = repeated_digest(renamed, count)
        for i in range(8):
            if digest_of(os.path.join(tree, 'f%d.c' % i)) != want:
                sys.exit('f%d.c is not the renamed text' % i)
        print('eight files of %.2f GB at -j 8: peak PSS %.1f MiB summed over the processes (%d samples), '
              'the tables alone %.1f MiB; %.1f s' % (count * len(chunk) / 1e9, peak / 1024, samples,
                                                    tables / 1024, seconds))
        shutil.rmtree(tree)

        # One file of 2 GB against perl -pi.
        source = os.path.join(work, 'source.c')
        write_repeated(source, chunk, 2000 * MB)
        count = 2000 * MB // len(chunk)
        target = os.path.join(work, 'f.c')
        commands = {
            'tokswap-files': [tokswap_files, '-q', pairs, target],
            'perl -pi': ['perl', '-pi', os.path.join(PEERS, 'rename.pl'), pairs, target],
        }
        want = repeated_digest(renamed, count)
        times = {name: [] for name in commands}
        for r in range(args.runs):
            for name in (list(commands) if r % 2 == 0 else list(commands)[::-1]):
                shutil.copy(source, target)
                os.sync()
                start = time.perf_counter()
                subprocess.run(commands[name], env=ENV, check=True)
                times[name].append(time.perf_counter() - start)
                if r == 0 and digest_of(target) != want:
                    sys.exit('%s did not write the renamed text' % name)
        ours, perl = (statistics.median(times[n]) for n in commands)
        print('one file of %.2f GB: tokswap-files %.2f s, perl -pi %.2f s: %.3f of perl\'s time '
              '(medians of %d rounds)' % (count * len(chunk) / 1e9, ours, perl, ours / perl, args.runs))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(load_text())


if __name__ == '__main__':
    main()
