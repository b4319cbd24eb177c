#!/usr/bin/env python3
"""tokswap benchmark against the tools a user would otherwise reach for.

    python3 bench/run.py            full run (about 10 minutes; --runs, --huge)
    python3 bench/run.py --smoke    tiny corpus: checks outputs, runs everything once
    python3 bench/run.py --no-tree --source-package linux-source-6.1   and on 100 MB of real C

Every peer's output is compared byte for byte with tokswap's before it is
timed; a difference ends the run with status 1.  Commands of one comparison
are run in turn, round after round, and medians are reported, which keeps
the ratios fair on a machine shared with other work.  No figure is checked
against a target: the run prints them (and writes them to
<data>/results.md).
"""
import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import time

import realtree
import contexts
import tree
from common import ENV, MB, PEERS, ROOT, build, generate, load_text, ratio_text, say, size_label, write_report

TIME = '/usr/bin/time'


def awk_program():
    return shutil.which('gawk') or shutil.which('mawk') or 'awk'


def tool_commands(tokswap, pairs, sed_script):
    awk = awk_program()
    tools = {
        'tokswap': [tokswap, pairs],
        'perl': ['perl', '-p', os.path.join(PEERS, 'rename.pl'), pairs],
        'python': [sys.executable, os.path.join(PEERS, 'rename.py'), pairs],
        os.path.basename(awk): [awk, '-v', 'pairs=' + pairs, '-f', os.path.join(PEERS, 'rename.awk')],
    }
    if sed_script:
        tools['sed'] = ['sed', '-f', sed_script]
    return tools


def run(cmd, stdin_path, stdout_path=os.devnull):
    """Runs cmd once; returns (seconds, peak RSS in KiB) of the command.

    The peak comes from /usr/bin/time: a child forked from this Python process
    would count the parent's pages that it carries until exec."""
    rss_file = os.path.join(os.path.dirname(os.path.abspath(stdout_path))
                            if stdout_path != os.devnull else '/tmp', '.bench-rss-%d' % os.getpid())
    with open(stdin_path, 'rb') as fin, open(stdout_path, 'wb') as fout:
        start = time.perf_counter()
        proc = subprocess.run([TIME, '-f', '%M', '-o', rss_file] + cmd, stdin=fin, stdout=fout, env=ENV)
        seconds = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit('failed (status %d): %s' % (proc.returncode, ' '.join(cmd)))
    with open(rss_file) as f:
        kib = int(f.read().split()[-1])
    os.remove(rss_file)
    return seconds, kib


def sed_script_for(pairs, data):
    path = os.path.join(data, os.path.basename(pairs) + '.sed')
    with open(pairs) as src, open(path, 'w') as out:
        for line in src:
            words = line.split()
            if len(words) >= 2:
                out.write('s/\\b%s\\b/%s/g\n' % (words[0], words[1]))
    return path


def verify(tools, corpus, data):
    """Every tool's output must equal tokswap's, byte for byte."""
    reference = os.path.join(data, 'out.tokswap')
    run(tools['tokswap'], corpus, reference)
    for name, cmd in tools.items():
        if name == 'tokswap':
            continue
        out = os.path.join(data, 'out.' + name)
        run(cmd, corpus, out)
        if not filecmp.cmp(reference, out, shallow=False):
            sys.exit('OUTPUT DIFFERS: %s on %s' % (' '.join(cmd), corpus))
        os.remove(out)
    os.remove(reference)


def timed(tools, corpus, runs):
    """Medians of time and peak RSS, commands alternating round by round."""
    names = list(tools)
    times = {name: [] for name in names}
    rss = {name: [] for name in names}
    for r in range(runs):
        order = names[r % len(names):] + names[:r % len(names)]
        for name in order:
            seconds, kib = run(tools[name], corpus)
            times[name].append(seconds)
            rss[name].append(kib)
    return ({n: statistics.median(times[n]) for n in names},
            {n: max(rss[n]) for n in names})


def compare(title, tools, corpus, runs, data, references=()):
    verify(tools, corpus, data)
    every = dict(tools)
    for name in references:
        every[name] = {'cat': ['cat'], 'tr a-z A-Z': ['tr', 'a-z', 'A-Z']}[name]
    times, rss = timed(every, corpus, runs)
    size = os.path.getsize(corpus)
    say('### %s (%s input, %d runs)' % (title, size_label(corpus), runs))
    say()
    say('| tool | MB/s | seconds | tokswap is faster by | peak RSS MiB |')
    say('|---|---:|---:|---:|---:|')
    base = times['tokswap']
    for name in every:
        ratio = times[name] / base
        say('| %s | %.1f | %.3f | %s | %.1f |' % (
            name, size / MB / times[name], times[name],
            '-' if name == 'tokswap' else ratio_text(ratio), rss[name] / 1024))
    say()


def load_only(tools, tiny, runs):
    times, rss = timed(tools, tiny, runs)
    say('### Loading 1,000,000 pairs (input of %d bytes, %d runs)' % (os.path.getsize(tiny), runs))
    say()
    say('| tool | seconds | tokswap is faster by | peak RSS MiB |')
    say('|---|---:|---:|---:|')
    for name in tools:
        ratio = times[name] / times['tokswap']
        say('| %s | %.3f | %s | %.1f |' % (name, times[name],
                                          '-' if name == 'tokswap' else ratio_text(ratio),
                                          rss[name] / 1024))
    say()


def memory(tokswap, pairs_files, corpora):
    say('### tokswap peak RSS (MiB)')
    say()
    say('| pairs | ' + ' | '.join(size_label(c) + ' input' for c in corpora) + ' |')
    say('|---|' + '---:|' * len(corpora))
    for label, pairs in pairs_files:
        cells = ['%.1f' % (run([tokswap, pairs], c)[1] / 1024) for c in corpora]
        say('| %s | %s |' % (label, ' | '.join(cells)))
    say()


def callgrind_instructions(tokswap, pairs, corpus, data):
    out = os.path.join(data, 'callgrind.out')
    with open(corpus, 'rb') as fin:
        subprocess.run(['valgrind', '--tool=callgrind', '--callgrind-out-file=' + out, tokswap, pairs],
                       stdin=fin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    with open(out) as f:
        for line in f:
            if line.startswith(('summary:', 'totals:')):
                os.remove(out)
                return int(line.split()[1])
    sys.exit('no totals in callgrind output')


def instructions(tokswap, pairs_files, corpus, empty, data):
    size = os.path.getsize(corpus)
    say('### Instructions per input byte (callgrind, %s input)' % size_label(corpus))
    say()
    say('| pairs | instructions per byte | of which loading the pairs | translation alone |')
    say('|---|---:|---:|---:|')
    for label, pairs in pairs_files:
        total = callgrind_instructions(tokswap, pairs, corpus, data)
        load = callgrind_instructions(tokswap, pairs, empty, data)
        say('| %s | %.1f | %.1f | %.1f |' % (label, total / size, load / size, (total - load) / size))
    say()


def microbenchmarks(binary, smoke):
    if not os.path.exists(binary):
        say('(library microbenchmarks not built: Google Benchmark not found)')
        return
    args = [binary]
    if smoke:
        args += ['--benchmark_filter=/1000$', '--benchmark_min_time=0.01']
    else:
        # Medians of three repetitions: single runs swing on a shared machine.
        args += ['--benchmark_repetitions=3', '--benchmark_report_aggregates_only=true']
    result = subprocess.run(args, capture_output=True, text=True, check=True)
    say('### Library microbenchmarks (Google Benchmark)')
    say()
    say('```')
    for line in result.stdout.splitlines():
        say(line)
    say('```')
    say()


def real_corpus(package, data, size):
    """size bytes of the package's C files (realtree.py), concatenated in
    the order of their paths, and pairs of the most frequent names in
    them; None when the package is not installed."""
    root = realtree.unpack(package, data)
    if root is None:
        return None
    path = os.path.join(data, 'real-%s-%d.c' % (package, size))
    if not os.path.exists(path):
        files = sorted(os.path.join(d, n) for d, _, names in os.walk(root) for n in names)
        left = size
        with open(path + '.tmp', 'wb') as out:
            for name in files:
                with open(name, 'rb') as f:
                    chunk = f.read(left)
                out.write(chunk)
                left -= len(chunk)
                if left == 0:
                    break
        os.rename(path + '.tmp', path)
    tree = os.path.join(data, 'real-%s-%d' % (package, size))
    os.makedirs(tree, exist_ok=True)
    if not os.path.exists(os.path.join(tree, 'all.c')):
        os.link(path, os.path.join(tree, 'all.c'))
    pairs, _ = realtree.pairs_for(tree, data, [10, 1000, 100000])
    return path, pairs


def real_stream(tokswap, package, data, runs, smoke, callgrind):
    """tokswap alone, against cat, on real C renamed by its most frequent
    names; instructions per byte on a tenth of it."""
    size = 300 * 1000 if smoke else 100 * MB
    found = real_corpus(package, data, size)
    if found is None:
        say('(%s not installed: no stream on real C)' % package)
        say()
        return
    corpus, pairs = found
    say('### One stream of real C (%s, %s, %d runs)' % (package, size_label(corpus), runs))
    say()
    say('| pairs | MB/s | seconds | cat MB/s |')
    say('|---|---:|---:|---:|')
    for n, pairs_file in sorted(pairs.items()):
        times, _ = timed({'tokswap': [tokswap, pairs_file], 'cat': ['cat']}, corpus, runs)
        mb = os.path.getsize(corpus) / MB
        say('| %s | %.0f | %.3f | %.0f |' % ('{:,}'.format(n), mb / times['tokswap'], times['tokswap'],
                                            mb / times['cat']))
    say()
    if not callgrind:
        return
    tenth = os.path.join(data, os.path.basename(corpus) + '.tenth')
    if not os.path.exists(tenth):
        with open(corpus, 'rb') as f, open(tenth, 'wb') as out:
            out.write(f.read(size // 10))
    empty = os.path.join(data, 'empty')
    instructions(tokswap, [('{:,}'.format(n), p) for n, p in sorted(pairs.items())], tenth, empty, data)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--smoke', action='store_true', help='tiny corpus, one run of everything')
    parser.add_argument('--runs', type=int, default=3, help='timed runs per command (default 3)')
    parser.add_argument('--huge', action='store_true', help='also measure memory on a 1 GB input')
    parser.add_argument('--build', default=os.path.join(ROOT, 'build'), help='CMake build directory')
    parser.add_argument('--data', help='where inputs and results go (default <build>/bench-data)')
    parser.add_argument('--no-callgrind', action='store_true')
    parser.add_argument('--no-micro', action='store_true')
    parser.add_argument('--no-tree', action='store_true', help='leave out the tree benchmark (bench/tree.py)')
    parser.add_argument('--source-package', choices=sorted(realtree.TARBALLS),
                        help='also one stream of 100 MB of this installed package\'s C files')
    args = parser.parse_args()
    if not os.path.exists(TIME):
        sys.exit('needs %s (Debian package "time")' % TIME)
    build(args.build)
    data = args.data or os.path.join(args.build, 'bench-data' + ('-smoke' if args.smoke else ''))
    os.makedirs(data, exist_ok=True)
    tokswap = os.path.join(args.build, 'tokswap')
    gen = os.path.join(args.build, 'bench', 'tokswap_corpus')
    runs = 1 if args.smoke else args.runs

    sizes = {'main': 300 * 1000, 'million': 300 * 1000, 'callgrind': 0, 'small': 300 * 1000} if args.smoke \
        else {'main': 100 * MB, 'million': 50 * MB, 'callgrind': 10 * MB, 'small': 1 * MB}
    corpus = {k: generate(gen, data, 'corpus-%d.c' % v, ['corpus', str(v)]) for k, v in sizes.items() if v}
    counts = [10, 1000, 100000] + ([] if args.smoke else [1000000])
    pairs = {n: generate(gen, data, 'pairs-%d' % n, ['pairs', str(n)]) for n in counts}
    swaps = generate(gen, data, 'pairs-swaps', ['swaps'])
    tiny = generate(gen, data, 'corpus-tiny.c', ['corpus', '1000'])
    empty = os.path.join(data, 'empty')
    open(empty, 'wb').close()
    if args.huge:
        corpus['huge'] = generate(gen, data, 'corpus-1g.c', ['corpus', str(1000 * MB)])

    say('## tokswap benchmark%s' % (' (smoke)' if args.smoke else ''))
    say()
    say('awk is %s; sed runs one s/\\bX\\b/Y/g per pair (10 pairs only; it applies the pairs one '
        'after another, so it cannot swap or chain names and is left out of that row).'
        % os.path.basename(awk_program()))
    say()
    say('%s at the start.' % load_text())
    say()
    main_corpus = corpus['main']
    for n in (10, 1000):
        sed = sed_script_for(pairs[n], data) if n == 10 else None
        compare('%d pairs' % n, tool_commands(tokswap, pairs[n], sed), main_corpus, runs, data,
                references=('cat', 'tr a-z A-Z') if n == 10 else ())
    compare('100,000 pairs', tool_commands(tokswap, pairs[100000], None), main_corpus, runs, data)
    compare('swaps and chains (540 pairs)', tool_commands(tokswap, swaps, None), main_corpus, runs, data)
    if 1000000 in pairs:
        compare('1,000,000 pairs, loading included', tool_commands(tokswap, pairs[1000000], None),
                corpus['million'], runs, data)
        load_only(tool_commands(tokswap, pairs[1000000], None), tiny, runs)
    mem_inputs = [corpus['small'], main_corpus] + ([corpus['huge']] if 'huge' in corpus else [])
    memory(tokswap, [('%d' % n, pairs[n]) for n in counts], mem_inputs)
    if not args.smoke and not args.no_callgrind and shutil.which('valgrind'):
        instructions(tokswap, [('10', pairs[10]), ('1,000', pairs[1000]), ('100,000', pairs[100000])],
                     corpus['callgrind'], empty, data)
    if args.source_package:
        real_stream(tokswap, args.source_package, data, runs, args.smoke,
                    not args.smoke and not args.no_callgrind and shutil.which('valgrind'))
    if not args.no_micro:
        microbenchmarks(os.path.join(args.build, 'bench', 'hashtable_bench'), args.smoke)
    say('%s at the end of the stream benchmark.' % load_text())
    say()
    if not args.no_tree:
        tree.benchmark(args.build, data, args.smoke, runs)
    # The contexts of --in against Pygments, on a small sample in the smoke
    # run so that the comparison cannot rot.
    contexts.report(os.path.join(args.build, 'tokswap-files'), smoke=args.smoke)
    write_report(os.path.join(data, 'results.md'))


if __name__ == '__main__':
    main()
