#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/.

    fuzz/make_seeds.py ZKBUILD

ZKBUILD is a built zkbuild (any build). The keyed file manager's seeds are
real databases: small Wildcat! directories are written here and zkbuild is
run over each (twice for some, so that the second run's refusals are in the
seed too); zkuser.dat and zkuser.idx are then packed as the target reads an
input (fuzz_files.h: a 16-bit length of the first file, then both files).
"""
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def counted(text, slot):
    data = text.encode('latin-1')[:slot - 1]
    return bytes([len(data)]) + data + bytes(slot - 1 - len(data))


def makewild(directory):
    b = bytearray(367)
    b[163:163 + 1 + len(directory)] = counted(directory, 1 + len(directory))
    return bytes(b)


def allusers(record_size, users):
    header = bytearray(record_size)
    header[12:14] = struct.pack('<H', record_size)
    out = bytearray(header)
    for name, p1, p2 in users:
        r = bytearray(record_size)
        r[4:30] = counted(name, 26)
        r[76:92] = counted(p1, 16)
        r[92:108] = counted(p2, 16)
        out += r
    return bytes(out)


def users(n, first=0):
    return [('CALLER %04d' % i, '503-555-%04d' % i, '' if i % 3 == 0 else '206-555-%04d' % i)
            for i in range(first, first + n)]


def pack(*files):
    out = bytearray()
    for f in files[:-1]:
        out += struct.pack('<H', len(f))
    for f in files:
        out += f
    return bytes(out)


def write(target, name, data):
    d = os.path.join(HERE, 'corpus', target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), 'wb') as f:
        f.write(data)


def bbs_seeds():
    mixed = users(6) + [('NO NUMBER', '', '206-555-9000'), ('BLANK LED', ' 03-555-9001', ''),
                        ('TOO LONG', '503-555-90033', ''), ('CALLER 0002', '999-555-0000', '')]
    write('bbs_input_fuzz', 'six_users_108', pack(makewild('DATA\\'), allusers(108, mixed)))
    write('bbs_input_fuzz', 'two_users_1024', pack(makewild('C:\\WC30\\DATA\\'), allusers(1024, users(2))))
    write('bbs_input_fuzz', 'header_only', pack(makewild(''), allusers(200, [])))
    write('bbs_input_fuzz', 'partial_record', pack(makewild('data/'), allusers(120, users(3))[:-50]))


def isam_seeds(zkbuild):
    cases = [('one_user', users(1), 1), ('three_users', users(3), 1), ('twelve_users_run_twice', users(12), 2),
             ('forty_users', users(40), 1), ('forty_with_repeats', users(30) + users(10, 25), 2)]
    for name, us, runs in cases:
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, 'MAKEWILD.DAT'), 'wb') as f:
                f.write(makewild(''))
            with open(os.path.join(d, 'ALLUSERS.DAT'), 'wb') as f:
                f.write(allusers(108, us))
            for _ in range(runs):
                subprocess.run([zkbuild], cwd=d, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL, check=True)
            dat = open(os.path.join(d, 'ZKUSER.DAT'), 'rb').read()
            idx = open(os.path.join(d, 'ZKUSER.IDX'), 'rb').read()
            write('isam_fuzz', name, pack(dat, idx))


def config_seeds():
    def record(values):
        b = bytearray(289)
        for offset, text in values:
            b[offset:offset + len(text) + 1] = text.encode() + b'\0'
        return bytes(b)
    defaults = [(223, '1-'), (68, 'Y'), (221, 'N'), (244, 'N'), (252, 'N'), (246, 'N'), (248, 'Y'), (250, 'Y'),
                (269, 'Y'), (271, 'Y')]
    write('config_fuzz', 'defaults', record(defaults))
    edited = defaults + [(0, 'THE TEST BOARD'.ljust(35)), (36, 'SAM'.ljust(15)), (52, 'SYSOP'.ljust(15)),
                         (70, '2'), (72, '02F8'), (77, '3'), (80, 'SYSOP'.ljust(10)), (91, 'NEW'.ljust(10)),
                         (102, 'VERIFIED'.ljust(10)), (113, '060'), (254, 'SAME'.ljust(10)), (265, ' 30')]
    write('config_fuzz', 'edited', record(edited) [:273] + bytes(range(1, 17)))
    write('config_fuzz', 'short', record(defaults)[:100])
    write('config_fuzz', 'long_unterminated', b'\x7fA\x01' * 120)


if __name__ == '__main__':
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    bbs_seeds()
    config_seeds()
    isam_seeds(os.path.abspath(sys.argv[1]))
