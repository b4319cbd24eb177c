"""Renames identifiers in one pass: python3 rename.py PAIRS <in >out

Each line of PAIRS holds a name and its replacement; a later line wins.
"""
import re
import sys


def load(path):
    to = {}
    with open(path, 'rb') as pairs:
        for line in pairs:
            words = line.split()
            if len(words) >= 2:
                to[words[0]] = words[1]
    return to


def main():
    get = load(sys.argv[1]).get
    word = re.compile(rb'[A-Za-z_][A-Za-z0-9_]*')

    def rename(match):
        name = match.group()
        return get(name, name)

    read = sys.stdin.buffer.readlines
    write = sys.stdout.buffer.write
    # About 64 KiB of whole lines at a time: words never cross a line end.
    for lines in iter(lambda: read(1 << 16), []):
        write(word.sub(rename, b''.join(lines)))


main()
