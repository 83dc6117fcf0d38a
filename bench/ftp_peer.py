#!/usr/bin/python3
"""The plainest FTP client, as the benchmark's peer for FTP sessions.

One control connection (Python's ftplib, passive mode), logged in as
anonymous. `list` walks a remote folder tree with one LIST per folder;
`fetch` walks it the same way and downloads every file into a local folder
(folders made as they come), as a first backup must.

Usage: ftp_peer.py list HOST PORT REMOTE_FOLDER
       ftp_peer.py fetch HOST PORT REMOTE_FOLDER LOCAL_FOLDER

Prints the number of folders and files it saw.
"""

import ftplib
import os
import sys


def entries(ftp, folder):
    """(name, is_folder) of a folder's Unix-style LIST lines."""
    lines = []
    ftp.retrlines('LIST ' + folder, lines.append)
    found = []
    for line in lines:
        parts = line.split(None, 8)
        if len(parts) < 9 or parts[8] in ('.', '..'):
            continue
        found.append((parts[8], line.startswith('d')))
    return found


def walk(ftp, folder, local, counts):
    counts[0] += 1
    if local is not None:
        os.makedirs(local, exist_ok=True)
    for name, is_folder in entries(ftp, folder):
        remote = folder.rstrip('/') + '/' + name
        if is_folder:
            walk(ftp, remote, None if local is None else os.path.join(local, name), counts)
            continue
        counts[1] += 1
        if local is not None:
            with open(os.path.join(local, name), 'wb') as out:
                ftp.retrbinary('RETR ' + remote, out.write)


def main(argv):
    if len(argv) < 4 or argv[0] not in ('list', 'fetch') or (argv[0] == 'fetch' and len(argv) < 5):
        sys.stderr.write(__doc__)
        return 2
    ftp = ftplib.FTP()
    ftp.connect(argv[1], int(argv[2]), timeout=30)
    ftp.login()
    counts = [0, 0]
    walk(ftp, argv[3], argv[4] if argv[0] == 'fetch' else None, counts)
    ftp.quit()
    print('folders=%d files=%d' % (counts[0], counts[1]))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
