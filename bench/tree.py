#!/usr/bin/env python3
"""tokswap-files on a tree of source files against what a user would otherwise run, and against the floor.

    python3 bench/tree.py            full run (about an hour on three file systems, most of it
                                     the tokswap(1) loop at 100,000 pairs; --runs, --no-peers)
    python3 bench/tree.py --smoke    small tree: checks outputs, runs everything once
    python3 bench/tree.py --source-package glibc-source    a real tree (or --tree DIR)

bench/run.py runs this as well, after the stream benchmark.  The generated
tree is the corpus generator's text cut at line ends into files whose sizes
are spread log-normally, as in real source trees (median about 6 kB, a few
over 100 kB), in nested directories; the cuts are seeded.  A real tree
(--tree, --source-package) is renamed with pairs of its most frequent names.
Each command works on a fresh copy of the tree, made and synced before the
clock starts.  The floor (bench/floor.c) rewrites the files tokswap-files
changes, as any in-place editor must (read, write beside, copy the mode,
rename over), without renaming anything; the floor renaming at the end
(floor.c -a) writes every new version first and renames them all after,
which is what a run that changes all files or none cannot avoid; one
tokswap stream renames those files' concatenation.  Before anything is
timed, the tree each command leaves must equal tokswap-files' result (the
floors': the tree as it was), file for file and byte for byte, and the
stream's output the concatenation of tokswap-files' changed files; a
difference ends the run with status 1.
All of it runs on each file system it can have: the work directory, a tmpfs
and an ext4 image mounted without discard (see filesystems.py).  Times are
medians over rounds, the commands alternating round by round, with the
processor time of each command and its children.  No figure is checked
against a target.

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
import resource
import shlex
import shutil
import statistics
import subprocess
import sys
import time

import filesystems
import realtree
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


# Where tokswap-files keeps its undo journal: in a work tree's git
# directory, elsewhere at the operand's root; by design, and no file of
# the tree.
JOURNALS = {'.tokswap-journal', os.path.join('.git', 'tokswap-files-undo')}


def tree_files(root):
    found = []
    for directory, subdirectories, names in os.walk(root):
        here = os.path.relpath(directory, root)
        subdirectories[:] = [d for d in subdirectories if os.path.normpath(os.path.join(here, d)) not in JOURNALS]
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
        if os.stat(os.path.join(a, path)).st_mode != os.stat(os.path.join(b, path)).st_mode:
            return path + ' (its mode)'
    return None


def changed_files(source, result):
    return [p for p in tree_files(source)
            if not filecmp.cmp(os.path.join(source, p), os.path.join(result, p), shallow=False)]


def concatenate(root, paths, out_path):
    """The files one after another, a line feed after each that lacks one
    (so that no two files' words join): the stream's input and, from the
    renamed tree, its expected output."""
    with open(out_path, 'wb') as out:
        for p in paths:
            with open(os.path.join(root, p), 'rb') as f:
                text = f.read()
            out.write(text)
            if text and not text.endswith(b'\n'):
                out.write(b'\n')


def fresh_copy(source, work):
    shutil.rmtree(work, ignore_errors=True)
    subprocess.run(['cp', '-a', source, work], check=True)
    # Written back before the clock starts, so no command pays for the copy;
    # only the copy's file system, not what other programs have written.
    subprocess.run(['sync', '--file-system', work], check=True)


class Command:
    """What to run: on a fresh copy of the tree (fresh), in cwd, reading
    stdin; what it must leave: the renamed tree ('result'), the tree as it
    was ('source'), or on standard output the renamed concatenation
    ('stream')."""

    def __init__(self, argv, expect='result', fresh=True, cwd=None, stdin=None):
        self.argv, self.expect, self.fresh, self.cwd, self.stdin = argv, expect, fresh, cwd, stdin


def run(cmd, env, stdout=None, ok=(0,)):
    """Runs cmd once; its seconds, and the user and system seconds of it
    and every process it waited for."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    with open(cmd.stdin or os.devnull, 'rb') as stdin, open(stdout or os.devnull, 'wb') as out:
        start = time.perf_counter()
        proc = subprocess.run(cmd.argv, env=env, cwd=cmd.cwd, stdin=stdin, stdout=out,
                              stderr=subprocess.PIPE)
        seconds = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if proc.returncode not in ok:
        sys.exit('failed (status %d): %s\n%s' % (proc.returncode, ' '.join(cmd.argv),
                                                 proc.stderr.decode(errors='replace')))
    return seconds, after.ru_utime - before.ru_utime, after.ru_stime - before.ru_stime


def default_label():
    return 'tokswap-files (default -j %d)' % processors()


def floor_label(j):
    return 'floor -j %d' % j


def floor_at_end_label(j):
    return 'floor renaming at the end -j %d' % j


STREAM = 'tokswap, one stream'
NO_MERGE_CHECK = 'tokswap-files, no merge check'
PEERS_NAMES = ('perl -pi', 'tokswap(1) loop', 'sed -i', 'sd, one run per pair')


def tokswap_files_commands(build_dir, pairs, work, jobs):
    tokswap_files = os.path.join(build_dir, 'tokswap-files')
    # --no-ignore: every file, as the peers' find takes them (the tree may
    # lie in a directory that the project's git ignores).
    # The hidden switch leaves the merge check out, to say what it costs.
    # (The pairs give no new name that the tree holds: the check passes.)
    base = [tokswap_files, '-q', '--no-ignore']
    cmds = {default_label(): Command(base + [pairs, work])}
    for j in jobs or ():
        cmds['tokswap-files -j %d' % j] = Command(base + ['-j', str(j), pairs, work])
    if jobs is not None:
        cmds[NO_MERGE_CHECK] = Command(base + ['--benchmark-without-merge-check', pairs, work])
    return cmds


def floor_commands(build_dir, pairs, work, jobs, changed_list, stream_in):
    """The floor at every -j the tool runs with, the floor renaming at the
    end with the default -j and with one process, and one tokswap stream
    over the changed files."""
    floor = os.path.join(build_dir, 'bench', 'tokswap_floor')
    cmds = {}
    for j in [processors()] + list(jobs):
        cmds[floor_label(j)] = Command([floor, '-j', str(j), changed_list], expect='source', cwd=work)
    for j in sorted({processors(), 1}, reverse=True):
        cmds[floor_at_end_label(j)] = Command([floor, '-a', '-j', str(j), changed_list], expect='source',
                                              cwd=work)
    cmds[STREAM] = Command([os.path.join(build_dir, 'tokswap'), pairs], expect='stream', fresh=False,
                           stdin=stream_in)
    return cmds


def peer_commands(pairs, work, ten_pairs, data):
    """Name -> Command; every peer renames the tree at `work` in place."""
    if "'" in work + pairs:
        sys.exit('the loop cannot quote a path holding a quote: %s, %s' % (work, pairs))
    # The directories tokswap-files leaves out, left out here too.
    every_file = ('find %s \\( -name .git -o -name .hg -o -name .svn \\) -prune -o -type f -print0 | xargs -0 '
                  % shlex.quote(work))
    cmds = {'perl -pi': Command(['bash', '-c', every_file + 'perl -pi %s %s' % (
        shlex.quote(os.path.join(PEERS, 'rename.pl')), shlex.quote(pairs))])}
    cmds['tokswap(1) loop'] = Command(['bash', '-c', TOKSWAP_LOOP.replace('{tree}', work)
                                       .replace('{pairs}', pairs)])
    if ten_pairs:
        with open(pairs) as f:
            renames = [line.split()[:2] for line in f if len(line.split()) >= 2]
        script = os.path.join(data, os.path.basename(pairs) + '.tree.sed')
        with open(script, 'w') as out:
            out.writelines('s/\\b%s\\b/%s/g\n' % (old, new) for old, new in renames)
        cmds['sed -i'] = Command(['bash', '-c', every_file + 'sed -i -f ' + shlex.quote(script)])
        # sd takes one pattern a run.
        runs = ' && '.join('sd %s %s "${files[@]}"' % (shlex.quote('\\b%s\\b' % old), shlex.quote(new))
                           for old, new in renames)
        cmds['sd, one run per pair'] = Command(
            ['bash', '-c', 'mapfile -d "" files < <(%s) && %s'
             % (every_file.replace(' | xargs -0 ', ''), runs)])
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


def check(name, cmd, source, work, reference, expected, env, data):
    """Runs cmd once and checks what it leaves; ends the run when it differs."""
    if cmd.fresh:
        fresh_copy(source, work)
    output = os.path.join(data, 'stream-output')
    run(cmd, env, stdout=output if cmd.expect == 'stream' else None)
    if cmd.expect == 'stream':
        differs = None if filecmp.cmp(output, expected, shallow=False) else 'its output'
        os.remove(output)
    else:
        differs = difference(reference if cmd.expect == 'result' else source, work)
    if differs:
        sys.exit('TREE DIFFERS: %s: %s' % (name, differs))


class Job:
    """One comparison: a tree, a pairs file, the place of the copies."""

    def __init__(self, build_dir, data, source, work, jobs, peers, env):
        self.build_dir, self.data, self.source, self.work = build_dir, data, source, work
        self.jobs, self.peers, self.env = jobs, peers, env


def make_reference(job, pairs):
    """tokswap-files' result, beside the copies; the files it changed."""
    reference = os.path.join(os.path.dirname(job.work), 'tree-reference')
    fresh_copy(job.source, job.work)
    run(tokswap_files_commands(job.build_dir, pairs, job.work, None)[default_label()], job.env)
    changed = changed_files(job.source, job.work)
    if not changed:
        sys.exit('tokswap-files changed nothing with %s' % pairs)
    shutil.rmtree(reference, ignore_errors=True)
    os.rename(job.work, reference)
    return reference, changed


def compare(job, n, pairs, runs):
    """Checks every command's tree, then times them; returns for each
    command the medians of (seconds, user seconds, system seconds), and the
    number and size of the files tokswap-files changes."""
    reference, changed = make_reference(job, pairs)
    tag = '%s-%d' % (os.path.basename(job.source), n)
    changed_list = os.path.join(job.data, 'changed-' + tag)
    # Handed out in walk order, neighbours in a directory would be rewritten
    # at the same moment and queue for its lock; in a seeded random order the
    # floor's processes seldom meet.
    spread = sorted(changed)
    random.Random(SEED).shuffle(spread)
    with open(changed_list, 'wb') as out:
        out.write(b''.join(p.encode() + b'\0' for p in spread))
    stream_in = os.path.join(job.data, 'stream-input-' + tag)
    expected = os.path.join(job.data, 'stream-expected-' + tag)
    concatenate(job.source, changed, stream_in)
    concatenate(reference, changed, expected)

    cmds = tokswap_files_commands(job.build_dir, pairs, job.work, job.jobs)
    cmds.update(floor_commands(job.build_dir, pairs, job.work, job.jobs, changed_list, stream_in))
    if job.peers:
        cmds.update(peer_commands(pairs, job.work, n == 10, job.data))
    names = list(cmds)
    for name in names[1:]:
        check(name, cmds[name], job.source, job.work, reference, expected, job.env, job.data)
    shutil.rmtree(reference)
    os.remove(expected)

    times = {name: [] for name in names}
    for r in range(runs):
        for name in names[r % len(names):] + names[:r % len(names)]:
            if cmds[name].fresh:
                fresh_copy(job.source, job.work)
            times[name].append(run(cmds[name], job.env))
    shutil.rmtree(job.work, ignore_errors=True)
    os.remove(stream_in)
    medians = {name: tuple(statistics.median(t[i] for t in ts) for i in range(3))
               for name, ts in times.items()}
    changed_bytes = sum(os.path.getsize(os.path.join(job.source, p)) for p in changed)
    return medians, len(changed), changed_bytes


def floor_for(name):
    """The floor a command is measured against: the floor with as many
    processes (the peers run one process each)."""
    if name == default_label():
        return floor_label(processors())
    if name.startswith('tokswap-files -j '):
        return floor_label(int(name.split()[-1]))
    if name in PEERS_NAMES:
        return floor_label(1)
    return None


def report(fs_name, n, result, size, runs):
    medians, changed, changed_bytes = result
    say('### Tree, %s pairs, %s (%d rounds)' % (format(n, ','), fs_name, runs))
    say()
    say('%d files change (%.1f MB); the floor and the stream handle those, the rest the whole tree. '
        'Processor times are of the command and every process it waited for.'
        % (changed, changed_bytes / MB))
    say()
    say('| command | seconds | MB/s | user s | system s | %s is faster by | against the floor |'
        % default_label())
    say('|---|---:|---:|---:|---:|---:|---:|')
    base = medians[default_label()][0]
    for name, (seconds, user, system) in medians.items():
        handled = changed_bytes if name == STREAM or name.startswith('floor') else size
        floor = floor_for(name)
        say('| %s | %.3f | %.1f | %.3f | %.3f | %s | %s |' % (
            name, seconds, handled / MB / seconds, user, system,
            '-' if name == default_label() else ratio_text(seconds / base),
            '%s (%s)' % (ratio_text(seconds / medians[floor][0]), floor) if floor else '-'))
    say()
    say(ratios_line(medians) + '.')
    say()


def ratios_line(medians):
    t = {name: m[0] for name, m in medians.items()}
    base = t[default_label()]
    one = t['tokswap-files -j 1']
    parts = ['Default -j against the floor %s, against the floor renaming at the end %s; -j 1 against '
             'the floor -j 1 %s (renaming at the end %s), against one stream plus the floor -j 1 %s '
             '(%.3f + %.3f s)'
             % (ratio_text(base / t[floor_label(processors())]),
                ratio_text(base / t[floor_at_end_label(processors())]), ratio_text(one / t[floor_label(1)]),
                ratio_text(one / t[floor_at_end_label(1)]),
                ratio_text(one / (t[STREAM] + t[floor_label(1)])), t[STREAM], t[floor_label(1)])]
    if 'tokswap-files -j 8' in t:
        eight = t['tokswap-files -j 8']
        parts.append('-j 8 is %s -j 1 (the floor: %s), the default %s -j 8'
                     % (ratio_text(one / eight), ratio_text(t[floor_label(1)] / t[floor_label(8)]),
                        ratio_text(eight / base)))
    if NO_MERGE_CHECK in t:
        parts.append('the merge check makes the default run %+.1f %% longer (%.3f against %.3f s)'
                     % ((base / t[NO_MERGE_CHECK] - 1) * 100, base, t[NO_MERGE_CHECK]))
    if 'perl -pi' in t:
        parts.append('default -j against perl -pi %s, against the tokswap(1) loop %s; -j 1 against '
                     'perl -pi %s' % (ratio_text(t['perl -pi'] / base),
                                      ratio_text(t['tokswap(1) loop'] / base),
                                      ratio_text(t['perl -pi'] / one)))
    return 'Ratios: ' + '; '.join(parts)


def memory(pairs, source, work, jobs, build_dir, runs, env):
    tokswap_files = os.path.join(build_dir, 'tokswap-files')
    settings = [1] + [j for j in (8,) if j in jobs] + [processors()]
    peaks = {j: [] for j in settings}
    samples = {j: [] for j in settings}
    for r in range(runs):
        for j in settings[r % len(settings):] + settings[:r % len(settings)]:
            fresh_copy(source, work)
            peak, count = peak_pss([tokswap_files, '-q', '--no-ignore', '-j', str(j), pairs, work], env)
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
    """One panel per file system and pairs count: tokswap-files' and the
    floor's times by -j, the peers' as lines."""
    if not shutil.which('gnuplot'):
        sys.exit('needs gnuplot (Debian package gnuplot-nox)')
    table = os.path.join(data, 'tree-scaling.dat')
    panels = [(fs_name, n) for fs_name in results for n in sorted(results[fs_name])]
    settings = list(jobs) + [processors()]
    with open(table, 'w') as out:
        for fs_name, n in panels:
            medians = results[fs_name][n][0]
            labels = ['tokswap-files -j %d' % j for j in jobs] + [default_label()]
            out.write('\n'.join('%d %.6f %.6f' % (j, medians[label][0], medians[floor_label(j)][0])
                                for j, label in zip(settings, labels)) + '\n\n\n')
    styles = {'perl -pi': 'dt 2 lw 2 lc rgb "#d95f02"',
              'tokswap(1) loop': 'dt 4 lw 2 lc rgb "#7570b3"',
              'sed -i': 'dt 3 lw 2 lc rgb "#1b9e77"',
              'sd, one run per pair': 'dt 5 lw 2 lc rgb "#e7298a"'}
    rows = len(results)
    columns = max(len(results[f]) for f in results)
    script = ['set terminal pngcairo size %d,%d font "sans,11"' % (500 * columns, 480 * rows + 80),
              'set output "%s"' % png,
              'set multiplot layout %d,%d title "%s"' % (rows, columns, title),
              'set logscale xy', 'set xrange [0.85:%d]' % (processors() * 1.25),
              'set xtics (%s, "%d" %d)' % (', '.join('"%d" %d' % (j, j) for j in jobs),
                                           processors(), processors()),
              'set xlabel "workers (-j; %d is the default)"' % processors(),
              'set ylabel "seconds (log scale)"', 'set grid', 'set key below font ",10"']
    for i, (fs_name, n) in enumerate(panels):
        medians = results[fs_name][n][0]
        lines = ['"%s" index %d using 1:2 with linespoints lw 2 pt 7 lc rgb "#1f78b4" '
                 'title "tokswap-files"' % (table, i),
                 '"%s" index %d using 1:3 with linespoints lw 2 pt 5 lc rgb "#555555" '
                 'title "floor (bare rewrite)"' % (table, i)]
        for name, style in styles.items():
            if name in medians:
                lines.append('%.6f with lines %s title "%s: %.2f s"'
                             % (medians[name][0], style, name, medians[name][0]))
        script += ['set title "%s pairs, %s"' % (format(n, ','), fs_name), 'plot ' + ', '.join(lines)]
    script.append('unset multiplot')
    subprocess.run(['gnuplot'], input='\n'.join(script) + '\n', text=True, check=True)
    say('Drawn into %s.' % os.path.relpath(png, ROOT))
    say()


def ext4_size(source):
    """Room for three copies of the tree (source, work, reference) on an
    image, with a block of slack for each file; and inodes for them."""
    files = tree_files(source)
    size = sum(os.path.getsize(os.path.join(source, p)) for p in files)
    return 3 * (size + 4096 * len(files)) + 128 * MB, 4 * len(files) + 4096


def pairs_files(gen, data, real, source, counts):
    if not real:
        return {n: generate(gen, data, 'pairs-%d' % n, ['pairs', str(n)]) for n in counts}
    paths, occurring = realtree.pairs_for(source, data, counts)
    say('Pairs: the tree\'s most frequent identifiers, C\'s keywords left out, each to a name that '
        'occurs nowhere in it; %s.' % ', '.join(
            '%s of the %s pairs name an identifier of the tree' % (format(occurring[n], ','),
                                                                  format(n, ',')) for n in counts))
    say()
    return paths


# git for the repository benchmarks: no system or user configuration, so
# that no one's ignore rules or hooks change what is measured.
GIT_ENV = dict(ENV, GIT_CONFIG_NOSYSTEM='1', GIT_CONFIG_GLOBAL=os.devnull)
GIT_IDENTITY = ['-c', 'user.name=bench', '-c', 'user.email=bench@example.org']


def git(repo, *args, capture=False):
    return subprocess.run(['git', '-C', repo] + GIT_IDENTITY + list(args), env=GIT_ENV, check=True,
                          stdout=subprocess.PIPE if capture else subprocess.DEVNULL).stdout


def make_repository(source, root, outputs_every):
    """A git repository of the tree at source, committed, with build outputs
    beside the sources that its .gitignore leaves out (a generated copy of
    every outputs_every-th file, and a build/ directory), and a few untracked
    files that it does not."""
    if os.path.isdir(root):
        return root
    partial = root + '.tmp'
    shutil.rmtree(partial, ignore_errors=True)
    shutil.copytree(source, partial)
    with open(os.path.join(partial, '.gitignore'), 'w') as f:
        f.write('*.gen.c\n/build/\n')
    for i, path in enumerate(tree_files(partial)):
        if i % outputs_every == 0 and path.endswith('.c'):
            shutil.copyfile(os.path.join(partial, path), os.path.join(partial, path[:-2] + '.gen.c'))
            os.makedirs(os.path.join(partial, 'build', os.path.dirname(path)), exist_ok=True)
            shutil.copyfile(os.path.join(partial, path), os.path.join(partial, 'build', path))
    subprocess.run(['git', 'init', '-q', partial], env=GIT_ENV, check=True)
    git(partial, 'add', '-A')
    git(partial, 'commit', '-q', '-m', 'tree')
    for i, path in enumerate(tree_files(partial)[:50]):
        if not path.startswith(('.git', 'build')):
            shutil.copyfile(os.path.join(partial, path), os.path.join(partial, os.path.dirname(path), 'new%02d.c' % i))
    os.rename(partial, root)
    return root


def make_big_repository(data, files):
    """A repository of `files` small source files, 100 in a directory, with
    an ignored object file in each directory; made once and kept."""
    root = os.path.join(data, 'repo-%d' % files)
    if os.path.isdir(root):
        return root
    partial = root + '.tmp'
    shutil.rmtree(partial, ignore_errors=True)
    for d in range(files // 100):
        directory = os.path.join(partial, 'lib%02d' % (d // 10), 'part%d' % (d % 10))
        os.makedirs(directory)
        for f in range(100):
            with open(os.path.join(directory, 'unit%03d.c' % f), 'w') as out:
                out.write('int count%d = total(%d);\n' % (f, d))
        with open(os.path.join(directory, 'units.o'), 'w') as out:
            out.write('object\n')
    with open(os.path.join(partial, '.gitignore'), 'w') as f:
        f.write('*.o\n')
    subprocess.run(['git', 'init', '-q', partial], env=GIT_ENV, check=True)
    git(partial, 'add', '-A')
    git(partial, 'commit', '-q', '-m', 'tree')
    os.rename(partial, root)
    return root


def run_in(cmd, cwd):
    start = time.perf_counter()
    proc = subprocess.run(cmd, cwd=cwd, env=GIT_ENV, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit('failed (status %d): %s\n%s' % (proc.returncode, ' '.join(cmd),
                                                 proc.stderr.decode(errors='replace')))
    return seconds


def alternate(cmds, runs, prepare=lambda: None):
    """Medians of each command's time, the commands taking turns round by
    round; prepare() runs before each command, off the clock."""
    names = list(cmds)
    times = {name: [] for name in names}
    for r in range(runs):
        for name in names[r % len(names):] + names[:r % len(names)]:
            prepare()
            argv, cwd = cmds[name]
            times[name].append(run_in(argv, cwd))
    return {name: statistics.median(t) for name, t in times.items()}


def choosing_files(build_dir, data, source, work, smoke, runs):
    """The cost of choosing the files as the project's git does: the tree as
    a repository with ignored build outputs, renamed by a default run (which
    asks git) and by a --files-from run over the same list; then --files on
    a large repository against git ls-files there."""
    # The runs are made in the repositories: every path absolute.
    data, work = os.path.abspath(data), os.path.abspath(work)
    tokswap_files = os.path.abspath(os.path.join(build_dir, 'tokswap-files'))
    pairs = os.path.join(data, 'pairs-1000')
    repo = make_repository(source, os.path.join(data, 'tree-repository'), 4)
    listed = git(repo, 'ls-files', '-z', '--cached', '--others', '--exclude-standard', capture=True)
    file_list = os.path.join(data, 'tree-repository.list')
    with open(file_list, 'wb') as f:
        f.write(listed)
    ignored = len(git(repo, 'ls-files', '-z', '--others', '--ignored', '--exclude-standard',
                      capture=True).split(b'\0')) - 1
    # Both write their summary (so the default run counts what git ignores)
    # and leave the same tree.
    cmds = {'default (git\'s list)': ([tokswap_files, pairs], work),
            '--files-from (the same list)': ([tokswap_files, '-0', '--files-from=' + file_list, pairs], work)}
    reference = os.path.join(os.path.dirname(work), 'tree-reference')
    for i, (argv, cwd) in enumerate(cmds.values()):
        fresh_copy(repo, work)
        run_in(argv, cwd)
        if i == 0:
            shutil.rmtree(reference, ignore_errors=True)
            os.rename(work, reference)
        elif difference(reference, work):
            sys.exit('TREE DIFFERS between the default run and --files-from: %s' % difference(reference, work))
    shutil.rmtree(reference)
    medians = alternate(cmds, runs, lambda: fresh_copy(repo, work))
    shutil.rmtree(work)
    default, listed_run = medians.values()
    say('### Choosing the files: the tree as a git repository (1,000 pairs, %d rounds)' % runs)
    say()
    say('The tree above, committed, with %d ignored entries beside it (a generated copy of one `.c` '
        'file in four, and a `build/` directory of them) and a few untracked files. Both runs write '
        'their summary, so the default run also counts what git ignores.' % ignored)
    say()
    say('| command | seconds |')
    say('|---|---:|')
    for name, seconds in medians.items():
        say('| %s | %.3f |' % (name, seconds))
    say()
    say('The default run takes %s the time of the --files-from run (target: at most 1.10).'
        % ('%.2f×' % (default / listed_run)))
    say()

    files = 2000 if smoke else 100000
    big = make_big_repository(data, files)
    git_cmd = ['git', '--no-optional-locks', '-c', 'core.fsmonitor=false', 'ls-files', '-z']
    cmds = {'git ls-files --cached --others --exclude-standard': (git_cmd + ['--cached', '--others',
                                                                           '--exclude-standard'], big),
            'tokswap-files --files': ([tokswap_files, '--files', pairs], big),
            'tokswap-files --files -v (ignored counted)': ([tokswap_files, '--files', '-v', pairs], big),
            'git ls-files (tracked only)': (git_cmd, big)}
    got = subprocess.run(cmds['tokswap-files --files'][0], cwd=big, env=GIT_ENV, check=True,
                         stdout=subprocess.PIPE).stdout.decode().splitlines()
    expected = git(big, 'ls-files', '-z', '--cached', '--others', '--exclude-standard', capture=True)
    if sorted(got) != sorted(p.decode() for p in expected.split(b'\0') if p):
        sys.exit('tokswap-files --files does not list what git lists in %s' % big)
    medians = alternate(cmds, max(runs, 5))
    base = medians['git ls-files --cached --others --exclude-standard']
    say('### --files on a repository of %s files (%d rounds)' % (format(files, ','), max(runs, 5)))
    say()
    say('| command | seconds | against git ls-files --cached --others |')
    say('|---|---:|---:|')
    for name, seconds in medians.items():
        say('| %s | %.3f | %s |' % (name, seconds, ratio_text(seconds / base)))
    say()
    say('--files takes %.2f× the time of git ls-files --cached --others --exclude-standard (target: at '
        'most 1.5).' % (medians['tokswap-files --files'] / base))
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
                cmds[(way, rule)] = [tokswap_files, '-q', '--no-ignore'] + flags + extra + [pairs, work]
        # The ASCII tree comes out the same by both rules; each run must
        # succeed (--check: status 1, files would change).
        results = {}
        for rule in ('default', 'ascii'):
            fresh_copy(source, work)
            run(Command(cmds[('-j 1', rule)]), env)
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
                times[key].append(run(Command(cmds[key]), env,
                                       ok=(0, 1) if key[0].startswith('--check') else (0,))[0])
        shutil.rmtree(work)
        for way in ways:
            default = statistics.median(times[(way, 'default')])
            ascii = statistics.median(times[(way, 'ascii')])
            say('| %s | %s | %.3f | %.3f | %+.1f %% |' % (label, way, default, ascii,
                                                        100 * (default / ascii - 1)))
    size = 3 * MB if smoke else 100 * MB
    for kind, label in (('corpus', 'ASCII'), ('unicode', '10 % non-ASCII words')):
        directory = one_file(gen, data, kind, size)
        cmds = {rule: [tokswap_files, '-q', '--no-ignore', '--check', '-j', '1'] + extra + [pairs, directory]
                for rule, extra in (('default', []), ('ascii', ['--ascii-words']))}
        times = {rule: [] for rule in cmds}
        for r in range(runs):
            for rule in (('default', 'ascii') if r % 2 == 0 else ('ascii', 'default')):
                times[rule].append(run(Command(cmds[rule]), env, ok=(0, 1))[0])
        default = statistics.median(times['default'])
        ascii = statistics.median(times['ascii'])
        say('| one file of %d MB, %s | --check -j 1 | %.3f | %.3f | %+.1f %% |'
            % (size // MB, label, default, ascii, 100 * (default / ascii - 1)))
    say()


def benchmark(build_dir, data, smoke, runs, png=None, work_dir=None, counts=(10, 1000, 100000),
              file_systems=filesystems.NAMES, real=None, peers=True, jobs=None, words_only=False):
    build_dir = os.path.abspath(build_dir)
    data = os.path.abspath(data)
    gen = os.path.join(build_dir, 'bench', 'tokswap_corpus')
    total, files = (300 * 1000, 30) if smoke else (20 * MB, 2000)
    if peers and not shutil.which('sd'):
        sys.exit('needs sd (Debian package sd)')
    source = real or make_tree(gen, data, total, files)
    work_dir = os.path.abspath(work_dir or data)
    os.makedirs(work_dir, exist_ok=True)
    env = dict(ENV, PATH=os.path.abspath(build_dir) + os.pathsep + ENV.get('PATH', ''))
    jobs = [j for j in (jobs or (1, 2, 4, 8)) if j < processors()]
    size = sum(os.path.getsize(os.path.join(source, p)) for p in tree_files(source))

    say('## tokswap-files on a %s tree%s' % ('real' if real else 'generated', ' (smoke)' if smoke else ''))
    say()
    say('%s%s. %d processors.' % ('%s: ' % source if real else '', describe_tree(source), processors()))
    say()
    if words_only:
        word_rules(build_dir, gen, data, os.path.join(work_dir, 'tree-work'), total, files, runs, env, smoke)
        say('%s at the end.' % load_text())
        say()
        return
    pairs = pairs_files(gen, data, real, source, counts)
    mounts = filesystems.Mounts()
    image_size, inodes = ext4_size(source)
    ready, skipped = filesystems.prepare(file_systems, data, work_dir, image_size, inodes, mounts)
    for line in skipped:
        say(line)
        say()
    results = {}
    try:
        for fs_name, where in ready:
            say('Copies on %s (%s: %s); %s at the start.'
                % (where, fs_name, filesystems.describe(where), load_text()))
            say()
            job = Job(build_dir, data, source, os.path.join(where, 'tree-work'), jobs, peers, env)
            results[fs_name] = {}
            for n in counts:
                results[fs_name][n] = compare(job, n, pairs[n], runs)
                report(fs_name, n, results[fs_name][n], size, runs)
            if 100000 in counts and fs_name == ready[0][0]:
                memory(pairs[100000], source, job.work, jobs, build_dir, runs, env)
            say('%s at the end of %s.' % (load_text(), fs_name))
            say()
    finally:
        mounts.release()
    if not results:
        return
    if shutil.which('git') and 1000 in counts and not real:
        choosing_files(build_dir, data, source, os.path.join(work_dir, 'tree-work'), smoke, runs)
    title = 'Renaming a tree of %s files, %.1f MB, in place: medians of %d rounds' % (
        format(len(tree_files(source)), ','), size / MB, runs)
    if png is None:
        name = 'tree-scaling.png' if not real else 'tree-scaling-%s.png' % os.path.basename(source)
        png = os.path.join(data if smoke else os.path.join(ROOT, 'docs'), name)
    plot(results, jobs, title, png, data)
    if not real:
        word_rules(build_dir, gen, data, os.path.join(work_dir, 'tree-work'), total, files, runs, env, smoke)
        say('%s at the end.' % load_text())
        say()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--smoke', action='store_true', help='small tree, one run of everything')
    parser.add_argument('--runs', type=int, default=5, help='rounds of timed runs (default 5)')
    parser.add_argument('--build', default=os.path.join(ROOT, 'build'), help='CMake build directory')
    parser.add_argument('--data', help='where inputs and results go (default <build>/bench-data)')
    parser.add_argument('--work', help='the work directory: where the copies of the tree are made '
                        'on the first file system (default <data>)')
    parser.add_argument('--file-systems', default=','.join(filesystems.NAMES),
                        help='of work, tmpfs, ext4, comma-separated (default all three)')
    parser.add_argument('--tree', help='a real tree to rename instead of the generated one '
                        '(copied fresh for every run; never changed itself)')
    parser.add_argument('--source-package', choices=sorted(realtree.TARBALLS),
                        help='the real tree: the C files of this Debian package\'s tarball, '
                        'unpacked into <data> once')
    parser.add_argument('--no-peers', action='store_true',
                        help='time only tokswap-files, the floor and the stream')
    parser.add_argument('--jobs', help='-j settings besides the default, comma-separated '
                        '(default 1,2,4,8, those below the processors)')
    parser.add_argument('--pairs', default='10,1000,100000',
                        help='pairs counts, comma-separated (default 10,1000,100000)')
    parser.add_argument('--png', help='the scaling picture (default docs/tree-scaling.png, for a '
                        'real tree docs/tree-scaling-NAME.png; with --smoke, in <data>)')
    parser.add_argument('--words-only', action='store_true',
                        help='only the word rules: the default against --ascii-words')
    args = parser.parse_args()
    file_systems = args.file_systems.split(',')
    for name in file_systems:
        if name not in filesystems.NAMES:
            parser.error('--file-systems: unknown file system %r' % name)
    build(args.build)
    data = os.path.abspath(args.data or os.path.join(args.build, 'bench-data' + ('-smoke' if args.smoke else '')))
    os.makedirs(data, exist_ok=True)
    counts = tuple(int(n) for n in args.pairs.split(','))
    jobs = tuple(int(j) for j in args.jobs.split(',')) if args.jobs else None
    real = realtree.choose(args.tree, args.source_package, data)
    benchmark(args.build, data, args.smoke, 1 if args.smoke else args.runs, args.png, args.work, counts,
              file_systems, real, not args.no_peers, jobs, args.words_only)
    write_report(os.path.join(data, 'tree-results%s.md' % ('-' + os.path.basename(real) if real else '')))


if __name__ == '__main__':
    main()
