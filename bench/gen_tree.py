#!/usr/bin/python3
"""Deterministic source trees for the backup benchmark.

Every byte, name, size and modification time follows from the kind, the
size and the seed, so two machines given the same arguments build the same
tree, and a mutated tree can be put back exactly as it was.

Kinds (files / folders at the sizes tiny, quick, full):
  tree     a folder hierarchy with log-distributed file sizes
           (200/10, 10,000/200, 100,000/2,000: about 2 GB at full)
  flat     one folder of files of the same size distribution
           (50, 2,000, 10,000)
  million  many small files for the sustained run
           (500/5, 100,000/1,000, 1,000,000/10,000)

Commands:
  create   write the tree into DIR (DIR must not exist yet)
  mutate   change 1 % of the files (new contents, sizes and times) and
           delete 100 others (1 % when the tree has fewer than 10,000 files);
           with --round N (from 1) change another 1 % of the files, its
           own for each round, to a version of that round, deleting none
  restore  undo mutate: rewrite the changed files and re-create the
           deleted ones as create wrote them
  describe print the figures of the tree as key=value lines

Usage: gen_tree.py COMMAND --kind KIND [--size SIZE] [--seed N]
                   [--files N] [--folders N] [--round N] DIR
"""

import argparse
import math
import os
import sys

MASK64 = (1 << 64) - 1

# (files, folders, largest size in bytes) per kind and size.
SIZES = {
    'tree': {'tiny': (200, 10, 262144), 'quick': (10000, 200, 262144), 'full': (100000, 2000, 262144)},
    'flat': {'tiny': (50, 1, 262144), 'quick': (2000, 1, 262144), 'full': (10000, 1, 262144)},
    'million': {'tiny': (500, 5, 4096), 'quick': (100000, 1000, 4096), 'full': (1000000, 10000, 4096)},
}

# Each folder has at most this many subfolders; deeper levels follow.
FANOUT = 8

# Times as seconds since 1970: the files of a fresh tree carry BASE_TIME + i,
# a changed file CHANGED_TIME + i, so every change is days away from the
# stored copy whatever time resolution a tool compares with.
BASE_TIME = 1600000000
CHANGED_TIME = 1610000000

EXTENSIONS = ('.txt', '.doc', '.xls', '.jpg', '.pdf', '.dat', '.log', '.zip')
POOL_SIZE = 1 << 20


def splitmix64(x):
    """One step of SplitMix64: a well-mixed 64-bit value of x."""
    x = (x + 0x9E3779B97F4A7C15) & MASK64
    z = x
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK64
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK64
    return z ^ (z >> 31)


def unit(seed, *keys):
    """A number in [0, 1) fixed by the seed and the keys."""
    h = seed
    for k in keys:
        h = splitmix64(h ^ k)
    return (h >> 11) / float(1 << 53)


class Tree:
    def __init__(self, kind, size, seed, files=None, folders=None):
        default_files, default_folders, self.largest = SIZES[kind][size]
        self.kind = kind
        self.seed = seed
        self.files = files if files is not None else default_files
        self.folders = 1 if kind == 'flat' else (folders if folders is not None else default_folders)
        if self.files < 1 or self.folders < 1:
            raise ValueError('a tree needs at least one file and one folder')
        self._pool = None

    # Folder f's parent is (f - 1) // FANOUT; folder 0 is the root itself.
    def folder_path(self, f):
        parts = []
        while f > 0:
            parts.append('d%05d' % f)
            f = (f - 1) // FANOUT
        return os.path.join(*reversed(parts)) if parts else ''

    def file_path(self, i):
        ext = EXTENSIONS[int(unit(self.seed, 3, i) * len(EXTENSIONS))]
        return os.path.join(self.folder_path(i % self.folders), 'f%07d%s' % (i, ext))

    def file_size(self, i, version):
        # Log-uniform between 1 byte and the largest size.
        return int(math.exp(unit(self.seed, 1, i, version) * math.log(self.largest)))

    def mtime(self, i, version):
        # Versions of later rounds are a day apart from each other.
        return BASE_TIME + i if version == 0 else CHANGED_TIME + (version - 1) * 86400 + i

    def pool(self):
        if self._pool is None:
            words = []
            h = self.seed
            for _ in range(POOL_SIZE // 8):
                h = splitmix64(h)
                words.append(h)
            self._pool = b''.join(w.to_bytes(8, 'little') for w in words)
        return self._pool

    def contents(self, i, version):
        size = self.file_size(i, version)
        head = b'%d/%d\n' % (i, version)
        offset = int(unit(self.seed, 2, i, version) * (POOL_SIZE - self.largest))
        body = (head + self.pool()[offset:offset + size])[:size]
        return body

    def write_file(self, root, i, version):
        path = os.path.join(root, self.file_path(i))
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        try:
            os.write(fd, self.contents(i, version))
        finally:
            os.close(fd)
        t = self.mtime(i, version)
        os.utime(path, (t, t))

    def mutation(self, round_=0):
        """The changed and the deleted file numbers: disjoint, fixed by the
        seed (and the round: later rounds change files and delete none)."""
        changed_count = max(1, self.files // 100)
        deleted_count = 0 if round_ else min(100, max(1, self.files // 100))
        wanted = min(self.files, changed_count + deleted_count)
        # A partial Fisher-Yates shuffle of 0..files-1, kept sparse.
        swapped = {}
        picked = []
        for k in range(wanted):
            j = k + int((unit(self.seed, 4, k, round_) if round_ else unit(self.seed, 4, k)) * (self.files - k))
            picked.append(swapped.get(j, j))
            swapped[j] = swapped.get(k, k)
        changed = sorted(picked[:changed_count])
        deleted = sorted(picked[changed_count:])
        return changed, deleted

    def total_bytes(self):
        return sum(self.file_size(i, 0) for i in range(self.files))


def create(tree, root):
    os.makedirs(root)
    for f in range(1, tree.folders):
        os.makedirs(os.path.join(root, tree.folder_path(f)), exist_ok=True)
    for i in range(tree.files):
        tree.write_file(root, i, 0)


def mutate(tree, root, round_=0):
    changed, deleted = tree.mutation(round_)
    for i in changed:
        tree.write_file(root, i, round_ + 1)
    for i in deleted:
        try:
            os.unlink(os.path.join(root, tree.file_path(i)))
        except FileNotFoundError:
            pass


def restore(tree, root):
    changed, deleted = tree.mutation()
    for i in changed + deleted:
        tree.write_file(root, i, 0)


def describe(tree):
    changed, deleted = tree.mutation()
    print('files=%d' % tree.files)
    print('folders=%d' % tree.folders)
    print('bytes=%d' % tree.total_bytes())
    print('changed=%d' % len(changed))
    print('deleted=%d' % len(deleted))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('command', choices=('create', 'mutate', 'restore', 'describe'))
    parser.add_argument('dir', nargs='?')
    parser.add_argument('--kind', choices=sorted(SIZES), default='tree')
    parser.add_argument('--size', choices=('tiny', 'quick', 'full'), default='full')
    parser.add_argument('--seed', type=int, default=1)
    parser.add_argument('--files', type=int)
    parser.add_argument('--folders', type=int)
    parser.add_argument('--round', type=int, default=0)
    args = parser.parse_intermixed_args(argv)
    try:
        tree = Tree(args.kind, args.size, args.seed & MASK64, args.files, args.folders)
    except ValueError as e:
        parser.error(str(e))
    if args.command == 'describe':
        describe(tree)
        return 0
    if not args.dir:
        parser.error('%s needs a folder' % args.command)
    try:
        if args.command == 'mutate':
            mutate(tree, args.dir, max(0, args.round))
        else:
            {'create': create, 'restore': restore}[args.command](tree, args.dir)
    except OSError as e:
        print('gen_tree: %s' % e, file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
