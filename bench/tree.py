#!/usr/bin/env python3
"""tokswap-files on a tree of source files against what a user would otherwise run.

    python3 bench/tree.py            full run (a few minutes; --runs)
    python3 bench/tree.py --smoke    small tree: checks outputs, runs everything once

bench/run.py runs this as well, after the stream benchmark.  The tree is the
corpus generator's text cut at line ends into files whose sizes are spread
log-normally, as in real source trees (median about 6 kB, a few over 100 kB),
in nested directories; the cuts are seeded.  Each command works on a fresh
copy of the tree, made and synced before the clock starts.  Before anything
is timed, the tree each command leaves must equal tokswap-files' result,
file for file and byte for byte; a difference ends the run with status 1.
Times are medians over rounds, the commands alternating round by round.
No figure is checked against a target.

Last, tokswap-files' default word rule (Unicode identifiers, numbers left
whole) is timed against --ascii-words, on this tree, on a tree of the corpus
whose words hold non-ASCII letters one time in ten, and on one large file of
each (--words-only runs that part alone).
"""
import argparse
import filecmp
import math
import os
import random
import shlex
import shutil
import statistics
import subprocess
import sys
import time

from common import ENV, MB, PEERS, ROOT, build, generate, load_text, ratio_text, say, write_report

SEED = 8
# tokswap(1)'s EXAMPLES gave this loop for renaming a tree in place, before
# tokswap-files existed; {tree} and {pairs} are filled in, tokswap is on PATH.
TOKSWAP_LOOP = """find {tree} -name '*.[ch]' -print0 |
    xargs -0 sh -c 'for f; do
        tokswap {pairs} < "$f" > "$f.tmp" && mv "$f.tmp" "$f" ||
            { rm -f "$f.tmp"; exit 1; }
    done' sh"""


def processors():
    return len(os.sched_getaffinity(0))


def make_tree(gen, data, total, files, kind='corpus'):
    """Cuts a generated corpus of total bytes into about `files` files; kind
    'unicode' is the corpus whose words hold non-ASCII letters one time in
    ten."""
    root = os.path.join(data, 'tree-%s%d-%d' % ('' if kind == 'corpus' else kind + '-', total, files))
    if os.path.isdir(root):
        return root
    corpus = generate(gen, data, '%s-%d.c' % (kind, total), [kind, str(total)])
    with open(corpus, 'rb') as f:
        lines = f.read().splitlines(keepends=True)
    rnd = random.Random(SEED)
    sigma = 1.0
    mu = math.log(total / files) - sigma * sigma / 2
    partial = root + '.tmp'
    shutil.rmtree(partial, ignore_errors=True)
    at = 0
    index = 0
    while at < len(lines):
        want = rnd.lognormvariate(mu, sigma)
        end = at + 1
        size = len(lines[at])
        while end < len(lines) and size < want:
            size += len(lines[end])
            end += 1
        group = index // 20
        directory = os.path.join(partial, 'lib%02d' % (group // 5), 'part%d' % (group % 5))
        os.makedirs(directory, exist_ok=True)
        suffix = 'h' if rnd.random() < 0.25 else 'c'
        with open(os.path.join(directory, 'unit%04d.%s' % (index, suffix)), 'wb') as out:
            out.writelines(lines[at:end])
        at = end
        index += 1
    os.rename(partial, root)
    return root


def tree_files(root):
    found = []
    for directory, _, names in os.walk(root):
        found += [os.path.relpath(os.path.join(directory, n), root) for n in names]
    return sorted(found)


def describe_tree(root):
    sizes = sorted(os.path.getsize(os.path.join(root, p)) for p in tree_files(root))
    return ('%d files in %d directories, %.1f MB; sizes: median %.1f kB, 90th percentile %.1f kB, '
            'largest %.1f kB' % (len(sizes), sum(1 for _ in os.walk(root)), sum(sizes) / MB,
                                 sizes[len(sizes) // 2] / 1000, sizes[len(sizes) * 9 // 10] / 1000,
                                 sizes[-1] / 1000))


def difference(a, b):
    """The first file that differs between two trees, or None."""
    files_a, files_b = tree_files(a), tree_files(b)
    if files_a != files_b:
        return 'the trees hold different files'
    for path in files_a:
        if not filecmp.cmp(os.path.join(a, path), os.path.join(b, path), shallow=False):
            return path
    return None


def fresh_copy(source, work):
    shutil.rmtree(work, ignore_errors=True)
    subprocess.run(['cp', '-a', source, work], check=True)
    # Written back before the clock starts, so no command pays for the copy.
    os.sync()


def run(cmd, env, ok=(0,)):
    start = time.perf_counter()
    proc = subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if proc.returncode not in ok:
        sys.exit('failed (status %d): %s\n%s' % (proc.returncode, ' '.join(cmd),
                                                 proc.stderr.decode(errors='replace')))
    return seconds


def default_label():
    return 'tokswap-files (default -j %d)' % processors()


def commands(build_dir, pairs, work, jobs, ten_pairs, data):
    """Name -> argv; every command renames the tree at `work` in place."""
    tokswap_files = os.path.join(build_dir, 'tokswap-files')
    cmds = {default_label(): [tokswap_files, '-q', pairs, work]}
    for j in jobs:
        cmds['tokswap-files -j %d' % j] = [tokswap_files, '-q', '-j', str(j), pairs, work]
    every_file = 'find %s -type f -print0 | xargs -0 ' % shlex.quote(work)
    cmds['perl -pi'] = ['bash', '-c', every_file + 'perl -pi %s %s' % (
        shlex.quote(os.path.join(PEERS, 'rename.pl')), shlex.quote(pairs))]
    if "'" in work + pairs:
        sys.exit('the loop cannot quote a path holding a quote: %s, %s' % (work, pairs))
    cmds['tokswap(1) loop'] = ['bash', '-c', TOKSWAP_LOOP.replace('{tree}', work).replace('{pairs}', pairs)]
    if ten_pairs:
        with open(pairs) as f:
            renames = [line.split()[:2] for line in f if len(line.split()) >= 2]
        script = os.path.join(data, os.path.basename(pairs) + '.tree.sed')
        with open(script, 'w') as out:
            out.writelines('s/\\b%s\\b/%s/g\n' % (old, new) for old, new in renames)
        cmds['sed -i'] = ['bash', '-c', every_file + 'sed -i -f ' + shlex.quote(script)]
        # sd takes one pattern a run.
        runs = ' && '.join('sd %s %s "${files[@]}"' % (shlex.quote('\\b%s\\b' % old), shlex.quote(new))
                           for old, new in renames)
        cmds['sd, one run per pair'] = ['bash', '-c', 'mapfile -d "" files < <(find %s -type f -print0) && %s'
                                        % (shlex.quote(work), runs)]
    return cmds


def children(pid):
    kids = []
    try:
        for task in os.listdir('/proc/%d/task' % pid):
            with open('/proc/%d/task/%s/children' % (pid, task)) as f:
                kids += [int(k) for k in f.read().split()]
    except OSError:
        pass
    return kids


def pss_kib(pid):
    """The process's proportional set size, or None once it is gone (or
    while it is still this script's fork, before it runs tokswap-files)."""
    try:
        with open('/proc/%d/comm' % pid) as f:
            if f.read().strip() != 'tokswap-files':
                return None
        with open('/proc/%d/smaps_rollup' % pid) as f:
            for line in f:
                if line.startswith('Pss:'):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def peak_pss(cmd, env):
    """Samples the PSS of the run's processes (the parent and every worker)
    as fast as it can; returns the largest sum and the samples taken."""
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    peak = 0
    samples = 0
    while proc.poll() is None:
        pids = [proc.pid]
        for pid in pids:
            pids += children(pid)
        values = [v for v in map(pss_kib, pids) if v is not None]
        peak = max(peak, sum(values))
        samples += 1
    if proc.returncode != 0:
        sys.exit('failed (status %d): %s\n%s' % (proc.returncode, ' '.join(cmd),
                                                 proc.stderr.read().decode(errors='replace')))
    return peak, samples


def compare(n, pairs, source, work, jobs, build_dir, data, runs, env):
    """Checks every command's tree, then times them; returns the medians."""
    reference = os.path.join(os.path.dirname(work), 'tree-reference')
    cmds = commands(build_dir, pairs, work, jobs, n == 10, data)
    names = list(cmds)
    fresh_copy(source, work)
    run(cmds[names[0]], env)
    if difference(source, work) is None:
        sys.exit('tokswap-files changed nothing with %s' % pairs)
    shutil.rmtree(reference, ignore_errors=True)
    os.rename(work, reference)
    for name in names[1:]:
        fresh_copy(source, work)
        run(cmds[name], env)
        differs = difference(reference, work)
        if differs:
            sys.exit('TREE DIFFERS: %s at %d pairs: %s' % (name, n, differs))
    shutil.rmtree(reference)

    times = {name: [] for name in names}
    for r in range(runs):
        for name in names[r % len(names):] + names[:r % len(names)]:
            fresh_copy(source, work)
            times[name].append(run(cmds[name], env))
    shutil.rmtree(work)
    return {name: statistics.median(t) for name, t in times.items()}


def report(n, medians, size, runs):
    say('### Tree, %s pairs (%d rounds)' % (format(n, ','), runs))
    say()
    say('| command | seconds | MB/s | %s is faster by |' % default_label())
    say('|---|---:|---:|---:|')
    base = medians[default_label()]
    for name, seconds in medians.items():
        say('| %s | %.3f | %.1f | %s |' % (name, seconds, size / MB / seconds,
                                          '-' if name == default_label() else ratio_text(seconds / base)))
    say()
    one = medians['tokswap-files -j 1']
    line = ('Ratios: default -j against perl -pi %s, against the tokswap(1) loop %s; -j 1 against '
            'perl -pi %s' % (ratio_text(medians['perl -pi'] / base),
                             ratio_text(medians['tokswap(1) loop'] / base),
                             ratio_text(medians['perl -pi'] / one)))
    if 'tokswap-files -j 8' in medians:
        line += '; -j 8 against -j 1 %s' % ratio_text(one / medians['tokswap-files -j 8'])
    say(line + '.')
    say()


def memory(pairs, source, work, jobs, build_dir, runs, env):
    tokswap_files = os.path.join(build_dir, 'tokswap-files')
    settings = [1] + [j for j in (8,) if j in jobs] + [processors()]
    peaks = {j: [] for j in settings}
    samples = {j: [] for j in settings}
    for r in range(runs):
        for j in settings[r % len(settings):] + settings[:r % len(settings)]:
            fresh_copy(source, work)
            peak, count = peak_pss([tokswap_files, '-q', '-j', str(j), pairs, work], env)
            peaks[j].append(peak)
            samples[j].append(count)
    shutil.rmtree(work)
    say('### Tree, 100,000 pairs: memory of the whole run (PSS summed over its processes)')
    say()
    say('The PSS of the parent and of every worker, read from /proc/PID/smaps_rollup, summed, sampled '
        'back to back while the run lasts; the peak sum of each run, median over %d rounds.' % runs)
    say()
    say('| -j | peak PSS MiB | against -j 1 | samples a run (median) |')
    say('|---:|---:|---:|---:|')
    one = statistics.median(peaks[1])
    for j in settings:
        peak = statistics.median(peaks[j])
        say('| %d | %.1f | %s | %d |' % (j, peak / 1024, ratio_text(peak / one),
                                        statistics.median(samples[j])))
    say()


def plot(results, jobs, title, png, data):
    if not shutil.which('gnuplot'):
        sys.exit('needs gnuplot (Debian package gnuplot-nox)')
    table = os.path.join(data, 'tree-scaling.dat')
    counts = sorted(results)
    with open(table, 'w') as out:
        for n in counts:
            points = [(j, results[n]['tokswap-files -j %d' % j]) for j in jobs]
            points.append((processors(), results[n][default_label()]))
            out.write('\n'.join('%d %.6f' % p for p in points) + '\n\n\n')
    styles = {'perl -pi': 'dt 2 lw 2 lc rgb "#d95f02"',
              'tokswap(1) loop': 'dt 4 lw 2 lc rgb "#7570b3"',
              'sed -i': 'dt 3 lw 2 lc rgb "#1b9e77"',
              'sd, one run per pair': 'dt 5 lw 2 lc rgb "#e7298a"'}
    script = ['set terminal pngcairo size 1500,560 font "sans,11"',
              'set output "%s"' % png,
              'set multiplot layout 1,%d title "%s"' % (len(counts), title),
              'set logscale xy', 'set xrange [0.85:%d]' % (processors() * 1.25),
              'set xtics (%s, "%d (default)" %d)' % (', '.join('"%d" %d' % (j, j) for j in jobs),
                                                     processors(), processors()),
              'set xlabel "tokswap-files workers (-j)"', 'set ylabel "seconds (log scale)"',
              'set grid', 'set key below font ",10"', 'set bmargin 10']
    for i, n in enumerate(counts):
        lines = ['"%s" index %d using 1:2 with linespoints lw 2 pt 7 lc rgb "#1f78b4" '
                 'title "tokswap-files"' % (table, i)]
        for name, style in styles.items():
            if name in results[n]:
                lines.append('%.6f with lines %s title "%s: %.2f s"'
                             % (results[n][name], style, name, results[n][name]))
        script += ['set title "%s pairs"' % format(n, ','), 'plot ' + ', '.join(lines)]
    script.append('unset multiplot')
    subprocess.run(['gnuplot'], input='\n'.join(script) + '\n', text=True, check=True)
    say('Drawn into %s.' % os.path.relpath(png, ROOT))
    say()


def one_file(gen, data, kind, size):
    """A directory holding one generated file of size bytes."""
    directory = os.path.join(data, 'one-%s-%d' % (kind, size))
    if not os.path.isdir(directory):
        corpus = generate(gen, data, '%s-%d.c' % (kind, size), [kind, str(size)])
        os.makedirs(directory + '.tmp', exist_ok=True)
        shutil.copyfile(corpus, os.path.join(directory + '.tmp', 'all.c'))
        os.rename(directory + '.tmp', directory)
    return directory


def word_rules(build_dir, gen, data, work, total, files, runs, env, smoke):
    """tokswap-files' default word rule (Unicode identifiers, numbers left
    whole) against --ascii-words, on the ASCII tree and on the tree whose
    words hold non-ASCII letters one time in ten, at 1,000 pairs: whole runs
    with one worker and the default number, and --check -j 1, which reads
    and renames every file but writes none; then --check -j 1 on one large
    file of each corpus, where renaming is nearly all the work."""
    tokswap_files = os.path.join(build_dir, 'tokswap-files')
    pairs = generate(gen, data, 'pairs-1000', ['pairs', '1000'])
    say('### Word rules: the default against --ascii-words (1,000 pairs, %d rounds)' % runs)
    say()
    say('| text | run | default s | --ascii-words s | default is slower by |')
    say('|---|---|---:|---:|---:|')
    for kind, label in (('corpus', 'ASCII'), ('unicode', '10 % non-ASCII words')):
        source = make_tree(gen, data, total, files, kind)
        ways = {'-j 1': ['-j', '1'], 'default -j': [], '--check -j 1': ['--check', '-j', '1']}
        cmds = {}
        for way, flags in ways.items():
            for rule, extra in (('default', []), ('ascii', ['--ascii-words'])):
                cmds[(way, rule)] = [tokswap_files, '-q'] + flags + extra + [pairs, work]
        # The ASCII tree comes out the same by both rules; each run must
        # succeed (--check: status 1, files would change).
        results = {}
        for rule in ('default', 'ascii'):
            fresh_copy(source, work)
            run(cmds[('-j 1', rule)], env)
            results[rule] = os.path.join(os.path.dirname(work), 'tree-rule-' + rule)
            shutil.rmtree(results[rule], ignore_errors=True)
            os.rename(work, results[rule])
        if kind == 'corpus':
            differs = difference(results['default'], results['ascii'])
            if differs:
                sys.exit('TREE DIFFERS: the default rule and --ascii-words on the ASCII tree: ' + differs)
        for path in results.values():
            shutil.rmtree(path)
        times = {key: [] for key in cmds}
        names = list(cmds)
        for r in range(runs):
            for key in names[r % len(names):] + names[:r % len(names)]:
                fresh_copy(source, work)
                times[key].append(run(cmds[key], env, ok=(0, 1) if key[0].startswith('--check') else (0,)))
        shutil.rmtree(work)
        for way in ways:
            default = statistics.median(times[(way, 'default')])
            ascii = statistics.median(times[(way, 'ascii')])
            say('| %s | %s | %.3f | %.3f | %+.1f %% |' % (label, way, default, ascii,
                                                        100 * (default / ascii - 1)))
    size = 3 * MB if smoke else 100 * MB
    for kind, label in (('corpus', 'ASCII'), ('unicode', '10 % non-ASCII words')):
        directory = one_file(gen, data, kind, size)
        cmds = {rule: [tokswap_files, '-q', '--check', '-j', '1'] + extra + [pairs, directory]
                for rule, extra in (('default', []), ('ascii', ['--ascii-words']))}
        times = {rule: [] for rule in cmds}
        for r in range(runs):
            for rule in (('default', 'ascii') if r % 2 == 0 else ('ascii', 'default')):
                times[rule].append(run(cmds[rule], env, ok=(0, 1)))
        default = statistics.median(times['default'])
        ascii = statistics.median(times['ascii'])
        say('| one file of %d MB, %s | --check -j 1 | %.3f | %.3f | %+.1f %% |'
            % (size // MB, label, default, ascii, 100 * (default / ascii - 1)))
    say()


def file_system(path):
    """The type and mount options of the file system that holds path."""
    found = subprocess.run(['findmnt', '-n', '-o', 'FSTYPE,OPTIONS', '-T', path],
                           capture_output=True, text=True)
    lines = found.stdout.splitlines()
    return ' '.join(lines[0].split()) if lines else 'file system unknown'


def benchmark(build_dir, data, smoke, runs, png=None, work_dir=None, counts=(10, 1000, 100000),
              words_only=False):
    gen = os.path.join(build_dir, 'bench', 'tokswap_corpus')
    total, files = (300 * 1000, 30) if smoke else (20 * MB, 2000)
    if not shutil.which('sd'):
        sys.exit('needs sd (Debian package sd)')
    source = make_tree(gen, data, total, files)
    work_dir = work_dir or data
    os.makedirs(work_dir, exist_ok=True)
    work = os.path.join(work_dir, 'tree-work')
    env = dict(ENV, PATH=os.path.abspath(build_dir) + os.pathsep + ENV.get('PATH', ''))
    jobs = [j for j in (1, 2, 4, 8) if j < processors()]
    size = sum(os.path.getsize(os.path.join(source, p)) for p in tree_files(source))

    say('## tokswap-files on a tree%s' % (' (smoke)' if smoke else ''))
    say()
    say('%s. The copies are made in %s (%s). %d processors; %s at the start.'
        % (describe_tree(source), work_dir, file_system(work_dir), processors(), load_text()))
    say()
    if words_only:
        word_rules(build_dir, gen, data, work, total, files, runs, env, smoke)
        say('%s at the end.' % load_text())
        say()
        return
    results = {}
    for n in counts:
        pairs = generate(gen, data, 'pairs-%d' % n, ['pairs', str(n)])
        results[n] = compare(n, pairs, source, work, jobs, build_dir, data, runs, env)
        report(n, results[n], size, runs)
    if 100000 in counts:
        memory(os.path.join(data, 'pairs-100000'), source, work, jobs, build_dir, runs, env)
    title = 'Renaming a tree of %s files, %.1f MB, in place: medians of %d rounds' % (
        format(len(tree_files(source)), ','), size / MB, runs)
    if png is None:
        png = os.path.join(data if smoke else os.path.join(ROOT, 'docs'), 'tree-scaling.png')
    plot(results, jobs, title, png, data)
    word_rules(build_dir, gen, data, work, total, files, runs, env, smoke)
    say('%s at the end.' % load_text())
    say()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--smoke', action='store_true', help='small tree, one run of everything')
    parser.add_argument('--runs', type=int, default=5, help='rounds of timed runs (default 5)')
    parser.add_argument('--build', default=os.path.join(ROOT, 'build'), help='CMake build directory')
    parser.add_argument('--data', help='where inputs and results go (default <build>/bench-data)')
    parser.add_argument('--work', help='where the copies of the tree are made (default <data>)')
    parser.add_argument('--pairs', default='10,1000,100000',
                        help='pairs counts, comma-separated (default 10,1000,100000)')
    parser.add_argument('--png', help='the scaling picture (default docs/tree-scaling.png; '
                        'with --smoke, <data>/tree-scaling.png)')
    parser.add_argument('--words-only', action='store_true',
                        help='only the word rules: the default against --ascii-words')
    args = parser.parse_args()
    build(args.build)
    data = args.data or os.path.join(args.build, 'bench-data' + ('-smoke' if args.smoke else ''))
    os.makedirs(data, exist_ok=True)
    counts = tuple(int(n) for n in args.pairs.split(','))
    benchmark(args.build, data, args.smoke, 1 if args.smoke else args.runs, args.png, args.work, counts,
              args.words_only)
    write_report(os.path.join(data, 'tree-results.md'))


if __name__ == '__main__':
    main()
