#!/usr/bin/env python3
"""Peak resident memory of tokswap for 1 MB and 1 GB of input, same pairs file,
and for an input that is one identifier of 1 GB.

The input is generated on the fly into a pipe and the output is hashed as it
arrives and checked against the expected renaming, so neither is ever stored.
cat runs on the same input as a floor: the memory any filter needs.

    python3 bench/memory.py [path/to/tokswap] [pairs file]
"""
import hashlib
import subprocess
import sys
import threading

BLOCK_REPEATS = 4096  # one block is about 256 KiB


def block(pairs):
    """A block of C-like text that uses every first name of the pairs file."""
    firsts, seconds = [], []
    with open(pairs, "rb") as f:
        for line in f:
            words = line.split()
            if len(words) >= 2:
                firsts.append(words[0])
                seconds.append(words[1])
    line_in = b"".join(b"%s(x, 42); " % w for w in firsts) + b"unnamed_word;\n"
    line_out = b"".join(b"%s(x, 42); " % w for w in seconds) + b"unnamed_word;\n"
    repeats = max(1, 256 * 1024 // len(line_in))
    return line_in * repeats, line_out * repeats


def run(command, data_in, count):
    """Feeds data_in count times to command; returns (peak RSS KiB, output sha256).

    /usr/bin/time reports the peak: the rusage of a child of this script
    would also count the pages it shared with the script before exec."""
    child = subprocess.Popen(["/usr/bin/time", "-f", "%M"] + command, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def feed():
        for _ in range(count):
            child.stdin.write(data_in)
        child.stdin.close()

    writer = threading.Thread(target=feed)
    writer.start()
    digest = hashlib.sha256()
    for chunk in iter(lambda: child.stdout.read(1 << 20), b""):
        digest.update(chunk)
    writer.join()
    report = child.stderr.read().decode()
    if child.wait() != 0:
        sys.exit("%s failed: %s" % (command[0], report))
    return int(report.split()[-1]), digest.hexdigest()


def expected_digest(data_out, count):
    digest = hashlib.sha256()
    for _ in range(count):
        digest.update(data_out)
    return digest.hexdigest()


def main():
    tokswap = sys.argv[1] if len(sys.argv) > 1 else "build/tokswap"
    pairs = sys.argv[2] if len(sys.argv) > 2 else "examples/idpairs"
    data_in, data_out = block(pairs)
    small = max(1, (1 << 20) // len(data_in))
    large = max(1, (1 << 30) // len(data_in))
    print("pairs file %s, block of %d bytes" % (pairs, len(data_in)))
    print("%-8s %12s %14s %14s" % ("program", "input", "peak RSS KiB", "output"))
    peaks = {}
    for name, command, out in (("tokswap", [tokswap, pairs], data_out), ("cat", ["cat"], data_in)):
        for count in (small, large):
            peak, digest = run(command, data_in, count)
            ok = "checked" if digest == expected_digest(out, count) else "WRONG"
            peaks[name, count] = peak
            print("%-8s %9.1f MB %14d %14s" % (name, count * len(data_in) / 1e6, peak, ok))
            if ok != "checked":
                sys.exit("output differs from the expected renaming")
    growth = peaks["tokswap", large] - peaks["tokswap", small]
    print("tokswap: 1 GB - 1 MB = %d KiB of peak RSS; ratio %.3f (cat: %.3f)" % (
        growth, peaks["tokswap", large] / peaks["tokswap", small],
        peaks["cat", large] / peaks["cat", small]))

    # No name can be that long, so the identifier streams through unchanged.
    letters = b"x" * (1 << 20)
    peak, digest = run([tokswap, pairs], letters, 1024)
    if digest != expected_digest(letters, 1024):
        sys.exit("the 1 GB identifier did not come through unchanged")
    print("tokswap: one identifier of %.1f MB: %d KiB of peak RSS, %+d KiB beside 1 MB of text"
          % (1024 * len(letters) / 1e6, peak, peak - peaks["tokswap", small]))


if __name__ == "__main__":
    main()
