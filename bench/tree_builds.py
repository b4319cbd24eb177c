#!/usr/bin/env python3
"""Two or more builds of tokswap-files on the same tree, in the same rounds.

    python3 bench/tree_builds.py --build OLD --build NEW [--jobs 15,8,1] [--pairs 1000,100000]
                                 [--file-systems tmpfs,ext4,work] [--tree DIR | --source-package P]
                                 [--runs 7] [--floor]

tree.py times one build against the floor and the peers; a change to
tokswap-files is measured against the build before it here.  Every build
renames a fresh copy of the tree (the generated one of tree.py, or a real
one) with each pairs file and -j setting; before anything is timed, each
build's result must equal the first build's, file for file.  The commands
alternate round by round (in an order shuffled each round), and each table
gives the median of the rounds with the lowest and highest time, so that
the spread on a shared machine can be read off.  --floor adds the floor
(bench/floor.c, built with the first build) at each -j, over the files the
first build changes, and the floor renaming at the end (floor.c -a).
"""
import argparse
import os
import random
import shutil
import statistics
import sys

import filesystems
import realtree
import tree
from common import ENV, MB, load_text, say


AT_END = 'floor renaming at the end'


def label_of(build_dir, others):
    name = os.path.basename(os.path.normpath(build_dir))
    return name if [os.path.basename(os.path.normpath(o)) for o in others].count(name) == 1 else build_dir


def commands(builds, pairs, work, jobs):
    cmds = {}
    for label, build_dir in builds:
        binary = os.path.join(build_dir, 'tokswap-files')
        for j in jobs:
            cmds[(label, j)] = tree.Command([binary, '-q', '--no-ignore', '-j', str(j), pairs, work])
    return cmds


def measure(builds, source, work, data, pairs, jobs, runs, floor, env):
    """{(label, -j): [(seconds, user, system)]} over the rounds."""
    first_label, first_build = builds[0]
    cmds = commands(builds, pairs, work, jobs)
    reference = os.path.join(os.path.dirname(work), 'tree-reference')
    tree.fresh_copy(source, work)
    tree.run(cmds[(first_label, jobs[0])], env)
    changed = tree.changed_files(source, work)
    shutil.rmtree(reference, ignore_errors=True)
    os.rename(work, reference)
    if floor:
        listed = os.path.join(data, 'builds-changed-list')
        spread = sorted(changed)
        random.Random(tree.SEED).shuffle(spread)
        with open(listed, 'wb') as out:
            out.write(b''.join(p.encode() + b'\0' for p in spread))
        floor_binary = os.path.join(first_build, 'bench', 'tokswap_floor')
        for j in jobs:
            cmds[('floor', j)] = tree.Command([floor_binary, '-j', str(j), listed], expect='source', cwd=work)
            cmds[(AT_END, j)] = tree.Command([floor_binary, '-a', '-j', str(j), listed], expect='source',
                                             cwd=work)
    for name, cmd in cmds.items():
        tree.check('%s -j %d' % name, cmd, source, work, reference, None, env, data)
    shutil.rmtree(reference)
    names = list(cmds)
    times = {name: [] for name in names}
    # Each round takes the commands in an order of its own, so that no
    # command always follows the same one: rotating one order kept each
    # build's run right after the same other command in every round.
    order = random.Random(tree.SEED)
    for r in range(runs):
        order.shuffle(names)
        for name in names:
            tree.fresh_copy(source, work)
            times[name].append(tree.run(cmds[name], env))
    shutil.rmtree(work, ignore_errors=True)
    return times, len(changed)


def report(builds, times, jobs, fs_name, n, changed, runs):
    say('### %s, %s pairs (%d files change), %d rounds' % (fs_name, format(n, ','), changed, runs))
    say()
    labels = [label for label, _ in builds] + [f for f in ('floor', AT_END) if any(k[0] == f for k in times)]
    say('| -j | ' + ' | '.join('%s: s (min–max), user, sys' % l for l in labels)
        + ' | ' + ' | '.join('%s / %s' % (l, labels[0]) for l in labels[1:]) + ' |')
    say('|---:|' + '---:|' * (2 * len(labels) - 1))
    for j in jobs:
        cells, medians = [], []
        for label in labels:
            rounds = times[(label, j)]
            seconds = [t[0] for t in rounds]
            m = statistics.median(seconds)
            medians.append(m)
            cells.append('%.4f (%.4f–%.4f), %.3f, %.3f' % (
                m, min(seconds), max(seconds), statistics.median(t[1] for t in rounds),
                statistics.median(t[2] for t in rounds)))
        say('| %d | %s | %s |' % (j, ' | '.join(cells),
                                  ' | '.join('%.3f' % (m / medians[0]) for m in medians[1:])))
    say()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--build', action='append', required=True,
                        help='a CMake build directory holding tokswap-files (give two or more)')
    parser.add_argument('--data', help='where the tree and pairs go (default <first build>/bench-data)')
    parser.add_argument('--work', help='the work directory (default <data>)')
    parser.add_argument('--file-systems', default='tmpfs,ext4,work')
    parser.add_argument('--tree')
    parser.add_argument('--source-package', choices=sorted(realtree.TARBALLS))
    parser.add_argument('--jobs', default='%d,8,1' % tree.processors())
    parser.add_argument('--pairs', default='1000,100000')
    parser.add_argument('--runs', type=int, default=7)
    parser.add_argument('--floor', action='store_true', help='the floor at each -j too')
    args = parser.parse_args()
    if len(args.build) < 2:
        parser.error('give at least two builds')
    build_dirs = [os.path.abspath(b) for b in args.build]
    builds = [(label_of(b, build_dirs), b) for b in build_dirs]
    data = os.path.abspath(args.data or os.path.join(build_dirs[0], 'bench-data'))
    os.makedirs(data, exist_ok=True)
    gen = os.path.join(build_dirs[0], 'bench', 'tokswap_corpus')
    real = realtree.choose(args.tree, args.source_package, data)
    source = real or tree.make_tree(gen, data, 20 * MB, 2000)
    counts = [int(n) for n in args.pairs.split(',')]
    jobs = [int(j) for j in args.jobs.split(',')]
    pairs = tree.pairs_files(gen, data, real, source, counts)
    env = dict(ENV, PATH=build_dirs[0] + os.pathsep + ENV.get('PATH', ''))
    mounts = filesystems.Mounts()
    image_size, inodes = tree.ext4_size(source)
    work_dir = os.path.abspath(args.work or data)
    ready, skipped = filesystems.prepare(args.file_systems.split(','), data, work_dir, image_size,
                                         inodes, mounts)
    say('## Builds compared: %s' % ', '.join('%s (%s)' % b for b in builds))
    say()
    say('%s. %d processors.' % (tree.describe_tree(source), tree.processors()))
    say()
    for line in skipped:
        say(line)
        say()
    try:
        for fs_name, where in ready:
            say('%s (%s): %s at the start.' % (fs_name, filesystems.describe(where), load_text()))
            say()
            for n in counts:
                times, changed = measure(builds, source, os.path.join(where, 'tree-work'), data, pairs[n],
                                         jobs, args.runs, args.floor, env)
                report(builds, times, jobs, fs_name, n, changed, args.runs)
            say('%s at the end of %s.' % (load_text(), fs_name))
            say()
    finally:
        mounts.release()
    sys.stdout.flush()


if __name__ == '__main__':
    main()
