"""The file systems the tree benchmark makes its copies on: the work
directory as given, a tmpfs, and an ext4 image on a loop device mounted
without discard.  The benchmark makes the tmpfs and the image when it runs
as root, and removes them at the end; what it cannot make it names, with
the cause, and leaves out."""
import atexit
import os
import shutil
import signal
import subprocess
import sys
import time

NAMES = ('work', 'tmpfs', 'ext4')


def describe(path):
    """The type and mount options of the file system that holds path."""
    found = subprocess.run(['findmnt', '-n', '-o', 'FSTYPE,OPTIONS', '-T', path],
                           capture_output=True, text=True)
    lines = found.stdout.splitlines()
    return ' '.join(lines[0].split()) if lines else 'file system unknown'


def fs_type(path):
    return describe(path).split(' ')[0]


def quiet(cmd):
    """Runs cmd; its error text, or None when it succeeded."""
    proc = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return None if proc.returncode == 0 else (proc.stderr.strip() or 'status %d' % proc.returncode)


class Mounts:
    """What the benchmark mounted, undone in reverse order at the end."""

    def __init__(self):
        self.undo = []
        atexit.register(self.release)
        # A run stopped by a signal unmounts too: exiting runs the finally
        # blocks and atexit, which a signal's default action would skip.
        for s in (signal.SIGTERM, signal.SIGHUP):
            signal.signal(s, lambda number, frame: sys.exit(128 + number))

    def release(self):
        while self.undo:
            self.undo.pop()()

    def unmount_later(self, mount_point):
        def unmount():
            # A command stopped with the run may hold it for a moment.
            for _ in range(20):
                error = quiet(['umount', mount_point])
                if error is None:
                    os.rmdir(mount_point)
                    return
                time.sleep(0.25)
            error = quiet(['umount', '--lazy', mount_point])
            print('%s was busy; %s' % (mount_point, 'detached' if error is None else error))
        self.undo.append(unmount)

    def detach_later(self, device, image):
        def detach():
            quiet(['losetup', '-d', device])
            os.remove(image)
        self.undo.append(detach)

    def remove_later(self, directory):
        self.undo.append(lambda: shutil.rmtree(directory, ignore_errors=True))


def fresh_mount_point(path):
    if os.path.ismount(path):
        # Left mounted by a run that was killed.
        quiet(['umount', path])
    os.makedirs(path, exist_ok=True)


def make_tmpfs(data, mounts):
    """A tmpfs of the benchmark's own when root, else /dev/shm when that is
    one; (directory, None) or (None, why not)."""
    if os.geteuid() == 0:
        mount_point = os.path.join(data, 'mnt-tmpfs')
        fresh_mount_point(mount_point)
        error = quiet(['mount', '-t', 'tmpfs', '-o', 'mode=0755', 'tmpfs', mount_point])
        if error is None:
            mounts.unmount_later(mount_point)
            return mount_point, None
        os.rmdir(mount_point)
    shm = '/dev/shm'
    if os.path.isdir(shm) and os.access(shm, os.W_OK) and fs_type(shm) == 'tmpfs':
        where = os.path.join(shm, 'tokswap-bench-%d' % os.getpid())
        mounts.remove_later(where)
        return where, None
    return None, 'not root, and /dev/shm is no writable tmpfs'


def make_ext4(data, size, inodes, mounts):
    """An ext4 file system of size bytes and inodes inodes in an image file under data, on a
    loop device, mounted without discard; (directory, None) or (None, why
    not).  The inode tables and the journal are written when the file system
    is made, so that no background initialisation runs during the timings."""
    if os.geteuid() != 0:
        return None, 'needs root for a loop device'
    for tool in ('losetup', 'mkfs.ext4', 'mount'):
        if not shutil.which(tool):
            return None, 'needs %s' % tool
    image = os.path.join(data, 'ext4.img')
    mount_point = os.path.join(data, 'mnt-ext4')
    fresh_mount_point(mount_point)
    if os.path.exists(image):
        os.remove(image)
    with open(image, 'wb') as f:
        f.truncate(size)
    error = quiet(['mkfs.ext4', '-q', '-F', '-N', str(inodes),
                   '-E', 'nodiscard,lazy_itable_init=0,lazy_journal_init=0', image])
    found = None if error else subprocess.run(['losetup', '--find', '--show', image],
                                              capture_output=True, text=True)
    if found is not None and found.returncode != 0:
        error = 'losetup: ' + found.stderr.strip()
    if error:
        os.remove(image)
        os.rmdir(mount_point)
        return None, error
    device = found.stdout.strip()
    mounts.detach_later(device, image)
    error = quiet(['mount', '-o', 'nodiscard', device, mount_point])
    if error:
        os.rmdir(mount_point)
        return None, 'mount: ' + error
    mounts.unmount_later(mount_point)
    return mount_point, None


def prepare(names, data, work_dir, ext4_size, ext4_inodes, mounts):
    """[(name, directory)] of the file systems that could be had, and the
    lines that say which were left out and why."""
    ready, skipped = [], []
    for name in names:
        if name == 'work':
            where, why = work_dir, None
        elif name == 'tmpfs':
            where, why = make_tmpfs(data, mounts)
        else:
            where, why = make_ext4(data, ext4_size, ext4_inodes, mounts)
        if where is None:
            skipped.append('Skipped the %s file system: %s.' % (name, why))
        else:
            os.makedirs(where, exist_ok=True)
            ready.append((name, where))
    return ready, skipped
