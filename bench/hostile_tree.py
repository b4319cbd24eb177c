#!/usr/bin/env python3
"""The hostile test's reproductions against a build of tokswap-files, with counts.

    python3 bench/hostile_tree.py BINARY [--work DIR] [--runs N] [--only NAME,...]

Each reproduction runs BINARY the way the hostile test of tokswap-files ran
it (as root, the pairs file holding `alpha beta`), against another process
that changes the file meanwhile, or under a condition that the test found
mishandled, and prints how many runs went wrong: silently, with status 0,
or leaving what must not be left.  docs/reliability.md gives the figures for
the build before and after the faults were fixed.  Timings decide when the
other process acts, so the counts vary from run to run; the regression
tests (tests/files/all_or_nothing.cpp) hit each window on purpose instead.
"""
import argparse
import os
import random
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time

PAIRS = 'alpha beta\n'


def fresh(work, name):
    path = os.path.join(work, name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    with open(os.path.join(path, 'pairs'), 'w') as f:
        f.write(PAIRS)
    return path


def temporaries(path):
    return [os.path.join(d, n) for d, _, names in os.walk(path) for n in names
            if n.startswith('.tokswap-files-')]


def change_during_run(binary, work, name, change):
    """Runs BINARY over a 22 MB f.c and calls change(directory, f.c) 30 ms
    into the run; returns (directory, f.c, status)."""
    d = fresh(work, name)
    f = os.path.join(d, 'f.c')
    with open(f, 'w') as out:
        out.write('int alpha;\n' * 2000000)
    os.chmod(f, 0o644)
    p = subprocess.Popen([binary, '-q', 'pairs', 'f.c'], cwd=d, stderr=subprocess.DEVNULL)
    time.sleep(0.03)
    change(d, f)
    return d, f, p.wait()


def chmod_during_run(binary, work, runs):
    """Item 2: a chmod 600 30 ms into the run; wrong when the file ends 644."""
    wrong = 0
    for _ in range(runs):
        _, f, status = change_during_run(binary, work, 'chmod', lambda d, f: os.chmod(f, 0o600))
        wrong += stat.S_IMODE(os.stat(f).st_mode) == 0o644 and status == 0
    return '%d of %d runs ended with mode 644 and status 0' % (wrong, runs)


def link_during_run(binary, work, runs):
    """Item 2: `ln f.c g.c` 30 ms into the run; wrong when the link is split."""
    wrong = 0
    for _ in range(runs):
        d, f, status = change_during_run(binary, work, 'link',
                                         lambda d, f: os.link(f, os.path.join(d, 'g.c')))
        wrong += os.stat(f).st_ino != os.stat(os.path.join(d, 'g.c')).st_ino and status == 0
    return '%d of %d runs split the link with status 0' % (wrong, runs)


def acl(binary, work, runs):
    """Item 3: u:65534:rw and g::--- on a 600 file; wrong when the owning group gains access."""
    d = fresh(work, 'acl')
    f = os.path.join(d, 'a')
    with open(f, 'w') as out:
        out.write('alpha\n')
    os.chmod(f, 0o600)
    subprocess.run(['setfacl', '-m', 'u:65534:rw,g::---', f], check=True)
    status = subprocess.run([binary, '-q', 'pairs', 'a'], cwd=d, stderr=subprocess.DEVNULL).returncode
    listing = subprocess.run(['getfacl', '-c', f], capture_output=True, text=True).stdout.split()
    return 'status %d, ACL after the run: %s' % (status, ' '.join(listing))


def appender(binary, work, runs):
    """Item 4: a writer that opens, appends and closes every 0-30 ms; wrong
    when a record it wrote is missing after a run that exited 0."""
    silent = reported = 0
    for _ in range(runs):
        d = fresh(work, 'append')
        f = os.path.join(d, 'f.c')
        with open(f, 'w') as out:
            out.write('int alpha;\n' * 200000)
        written = []
        stop = threading.Event()

        def write():
            n = 0
            while not stop.is_set():
                time.sleep(random.uniform(0, 0.03))
                record = 'record %d\n' % n
                with open(f, 'a') as out:
                    out.write(record)
                written.append(record)
                n += 1

        t = threading.Thread(target=write)
        t.start()
        time.sleep(random.uniform(0, 0.02))
        status = subprocess.run([binary, '-q', 'pairs', 'f.c'], cwd=d, stderr=subprocess.DEVNULL).returncode
        stop.set()
        t.join()
        with open(f) as final:
            text = final.read()
        lost = [r for r in written if r not in text]
        if lost and status == 0:
            silent += 1
        elif status != 0:
            reported += 1
    return '%d of %d runs lost a record with status 0; %d reported a change (status 2)' % (silent, runs, reported)


def big_file_memory(binary, work, runs):
    """Item 5: the peak resident memory of a run over one 2 GB file."""
    d = fresh(work, 'big')
    f = os.path.join(d, 'f.c')
    line = 'int alpha = beta_gamma(delta, epsilon); /* padding padding padding */\n'
    with open(f, 'w') as out:
        for _ in range(2000 * 1000 * 1000 // len(line) // 10000):
            out.write(line * 10000)
    result = subprocess.run(['/usr/bin/time', '-f', '%M %e', binary, '-q', 'pairs', 'f.c'], cwd=d,
                            capture_output=True, text=True)
    rss, seconds = result.stderr.split()[-2:]
    shutil.rmtree(d)
    return 'peak RSS %.0f MB, %s s' % (int(rss) / 1024, seconds)


def append_only_directory(binary, work, runs):
    """Item 6: a directory made append-only; wrong when a temporary file is left unnamed."""
    d = fresh(work, 'append-only')
    os.makedirs(os.path.join(d, 'da'))
    with open(os.path.join(d, 'da', 'f'), 'w') as out:
        out.write('alpha\n')
    subprocess.run(['chattr', '+a', os.path.join(d, 'da')], check=True)
    result = subprocess.run([binary, '-q', 'pairs', 'da'], cwd=d, capture_output=True, text=True)
    left = temporaries(d)
    named = [t for t in left if os.path.basename(t) in result.stderr]
    subprocess.run(['chattr', '-a', os.path.join(d, 'da')], check=True)
    return 'status %d, %d temporary files left, %d of them named' % (result.returncode, len(left), len(named))


def killed_worker(binary, work, runs):
    """Item 7: SIGKILL to one worker at a random moment; wrong when a
    temporary file is left, or renamed inside by the next run."""
    left = renamed_inside = 0
    for _ in range(runs):
        d = fresh(work, 'kill')
        for i in range(400):
            with open(os.path.join(d, 'f%03d.c' % i), 'w') as out:
                out.write('int alpha;\n' * 2000)
        p = subprocess.Popen([binary, '-q', '-j', '4', 'pairs', '.'], cwd=d, stderr=subprocess.DEVNULL)
        time.sleep(random.uniform(0.002, 0.02))
        try:
            with open('/proc/%d/task/%d/children' % (p.pid, p.pid)) as c:
                kids = [int(k) for k in c.read().split()]
        except OSError:
            kids = []
        if kids:
            os.kill(random.choice(kids), signal.SIGKILL)
        p.wait()
        found = temporaries(d)
        left += bool(found)
        if found:
            subprocess.run([binary, '-q', 'pairs', '.'], cwd=d, stderr=subprocess.DEVNULL)
            renamed_inside += any('beta' in open(t).read() for t in temporaries(d))
    return '%d of %d runs left a temporary file; the next run renamed inside it in %d' % (left, runs,
                                                                                        renamed_inside)


def killed_in_commit(binary, work, runs):
    """SIGKILL to one worker as soon as the first file of the walk is
    replaced, in the middle of the commit, with ordinary and with swap
    pairs; wrong when the tree is left mixed (some files renamed, some
    not), a temporary file is left, or the last line does not say what the
    tree holds ("nothing was changed", or that it is completely renamed)."""
    results = []
    for pairs, old in (('alpha beta\n', 'int alpha;\n'), ('alpha beta\nbeta alpha\n', 'int alpha, beta;\n')):
        mixed = left = unsaid = hit = complete = 0
        for _ in range(runs):
            d = fresh(work, 'commit')
            with open(os.path.join(d, 'pairs'), 'w') as f:
                f.write(pairs)
            names = [os.path.join(d, 't', '%d' % (i % 4), 'f%03d.c' % i) for i in range(400)]
            for n in names:
                os.makedirs(os.path.dirname(n), exist_ok=True)
                with open(n, 'w') as out:
                    out.write(old * 200)
            first = names[0]
            inode = os.stat(first).st_ino
            p = subprocess.Popen([binary, '-j', '4', 'pairs', 't'], cwd=d, stderr=subprocess.PIPE)
            while p.poll() is None and os.stat(first).st_ino == inode:
                pass
            try:
                with open('/proc/%d/task/%d/children' % (p.pid, p.pid)) as c:
                    kids = [int(k) for k in c.read().split()]
            except OSError:
                kids = []
            if kids:
                os.kill(random.choice(kids), signal.SIGKILL)
            err = p.communicate()[1].decode(errors='replace')
            if p.returncode == 0:
                continue  # the workers were done before the kill
            hit += 1
            new = sum(open(n).read() != old * 200 for n in names)
            mixed += 0 < new < len(names)
            complete += new == len(names)
            left += bool(temporaries(d))
            lines = err.strip().splitlines()
            said = 'completely renamed' if new == len(names) else 'nothing was changed'
            unsaid += not lines or said not in lines[-1]
        results.append('%s: %d runs killed a worker in the commit (%d after it was kept); %d left the tree '
                       'mixed, %d a temporary file, %d a last line that does not say what the tree holds'
                       % ('swap' if 'beta alpha' in pairs else 'ordinary', hit, complete, mixed, left, unsaid))
    return '; '.join(results)


def set_group_id(binary, work, runs):
    """Item 8: a user in group users runs it on a root:users 2775 file."""
    d = fresh(work, 'setgid')
    f = os.path.join(d, 'f')
    with open(f, 'w') as out:
        out.write('alpha\n')
    os.chown(d, 65534, 65534)
    os.chown(os.path.join(d, 'pairs'), 65534, 65534)
    os.chown(f, 0, 100)
    os.chmod(f, 0o2775)
    copy = os.path.join(d, 'tokswap-files')
    shutil.copy(binary, copy)
    status = subprocess.run(['setpriv', '--reuid=65534', '--regid=65534', '--groups=100', copy, '-q',
                             'pairs', 'f'], cwd=d, stderr=subprocess.DEVNULL).returncode
    st = os.stat(f)
    return 'status %d, now %04o %d:%d' % (status, stat.S_IMODE(st.st_mode), st.st_uid, st.st_gid)


def both_from_stdin(binary, work, runs):
    """Item 9: the pairs and --files-from both from standard input."""
    d = fresh(work, 'stdin')
    with open(os.path.join(d, 'g.c'), 'w') as out:
        out.write('alpha\n')
    result = subprocess.run([binary, '--files-from=-', '/dev/stdin'], cwd=d, input='alpha beta\ng.c\n',
                            capture_output=True, text=True)
    return 'status %d: %s' % (result.returncode, result.stderr.strip().splitlines()[0]
                              if result.stderr.strip() else '(no message)')


def verbose_to_full(binary, work, runs):
    """Item 10: -v's lines to /dev/full."""
    d = fresh(work, 'full')
    os.makedirs(os.path.join(d, 't'))
    with open(os.path.join(d, 't', 'a.c'), 'w') as out:
        out.write('alpha\n')
    with open('/dev/full', 'w') as full:
        result = subprocess.run([binary, '-v', 'pairs', 't'], cwd=d, stdout=full, stderr=subprocess.PIPE,
                                text=True)
    return 'status %d: %s' % (result.returncode, result.stderr.strip().splitlines()[0])


REPRODUCTIONS = {
    'chmod': chmod_during_run, 'link': link_during_run, 'acl': acl, 'append': appender,
    'memory': big_file_memory, 'append-only': append_only_directory, 'kill': killed_worker,
    'kill-in-commit': killed_in_commit,
    'setgid': set_group_id, 'stdin': both_from_stdin, 'output': verbose_to_full,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('binary')
    parser.add_argument('--work', default=tempfile.gettempdir())
    parser.add_argument('--runs', type=int, default=60)
    parser.add_argument('--only', default=','.join(REPRODUCTIONS))
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit('the reproductions run as root, as the hostile test did')
    binary = os.path.abspath(args.binary)
    work = tempfile.mkdtemp(prefix='hostile-', dir=args.work)
    try:
        for name in args.only.split(','):
            print('%s: %s' % (name, REPRODUCTIONS[name](binary, work, args.runs)), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
