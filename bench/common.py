"""What bench/run.py and bench/tree.py share: the report, the build, the
generated inputs, and how figures are printed."""
import os
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PEERS = os.path.join(ROOT, 'bench', 'peers')
ENV = dict(os.environ, LC_ALL='C')
MB = 1000 * 1000

report_lines = []


def say(line=''):
    print(line, flush=True)
    report_lines.append(line)


def write_report(path):
    with open(path, 'w') as f:
        f.write('\n'.join(report_lines) + '\n')


def build(build_dir):
    if not os.path.exists(os.path.join(build_dir, 'CMakeCache.txt')):
        subprocess.run(['cmake', '-S', ROOT, '-B', build_dir], check=True, stdout=subprocess.DEVNULL)
    jobs = str(os.cpu_count() or 1)
    subprocess.run(['cmake', '--build', build_dir, '-j', jobs], check=True, stdout=subprocess.DEVNULL)


def generate(gen, data, name, args):
    """Runs the corpus generator once; later runs reuse its output."""
    path = os.path.join(data, name)
    if not os.path.exists(path):
        with open(path + '.tmp', 'wb') as out:
            subprocess.run([gen] + args, stdout=out, stderr=subprocess.DEVNULL, check=True)
        os.rename(path + '.tmp', path)
    return path


def size_label(path):
    size = os.path.getsize(path)
    return '%.0f MB' % (size / MB) if size >= MB else '%.0f kB' % (size / 1000)


def load_text():
    return 'load average %.1f %.1f %.1f' % os.getloadavg()


def ratio_text(ratio):
    return ('%.1f×' if ratio >= 1 else '%.2f×') % ratio
