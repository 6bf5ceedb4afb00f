#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into tests/fuzz/corpus/<target>/.

Run again after changing a seed here; the output is committed. Seeds are
small and deterministic (fixed dates), except the minisign ones, which use a
key pair made on the spot by the minisign tool, and the encrypted zips, whose
encryption header is random.
Usage: make_corpus.py [corpus dir]
"""
import gzip
import io
import json
import lzma
import os
import struct
import subprocess
import sys
import tarfile
import tempfile
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, 'corpus')
DATE = (2024, 1, 2, 3, 4, 6)


def write(target, name, data):
    folder = os.path.join(OUT, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


# --- Debian packages -------------------------------------------------------

def ar_member(name, data):
    header = b'%-16s%-12d%-6d%-6d%-8s%-10d`\n' % (name.encode(), 0, 0, 0, b'100644', len(data))
    assert len(header) == 60
    return header + data + (b'\n' if len(data) % 2 else b'')


def ar(members):
    return b'!<arch>\n' + b''.join(ar_member(n, d) for n, d in members)


def tar_bytes(files, compress='gz'):
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode='w', format=tarfile.GNU_FORMAT) as t:
        for name, data in files:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mtime = 0
            t.addfile(info, io.BytesIO(data))
    data = raw.getvalue()
    if compress == 'gz':
        out = io.BytesIO()
        with gzip.GzipFile(fileobj=out, mode='wb', mtime=0) as g:
            g.write(data)
        return out.getvalue()
    if compress == 'xz':
        return lzma.compress(data, format=lzma.FORMAT_XZ)
    return data


CONTROL = b'Package: pellvane\nVersion: 1.2.3\nArchitecture: amd64\nDescription: shares files\n continued\n'


def deb(control=CONTROL, fmt=b'2.0\n', control_name='control.tar.gz', compress='gz', extra_control=(),
        data_name='data.tar.gz', leading=()):
    control_tar = tar_bytes([('./control', control)] + list(extra_control), compress)
    members = [('debian-binary', fmt)] + list(leading) + [(control_name, control_tar)]
    if data_name:
        members.append((data_name, tar_bytes([('./usr/bin/pellvane', b'#!/bin/sh\n')])))
    return ar(members)


# --- zips --------------------------------------------------------------------

def zip_of(entries, compression=zipfile.ZIP_DEFLATED, force_zip64=False):
    out = io.BytesIO()
    with zipfile.ZipFile(out, 'w') as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name, DATE)
            info.compress_type = compression
            if force_zip64:
                with z.open(info, 'w', force_zip64=True) as f:
                    f.write(data)
            else:
                z.writestr(info, data)
    return out.getvalue()


def patch_sizes(data, comp=None, size=None):
    """Rewrites the sizes of the first entry in both headers."""
    data = bytearray(data)
    local = data.find(b'PK\x03\x04')
    central = data.find(b'PK\x01\x02')
    for at, comp_at, size_at in ((local, 18, 22), (central, 20, 24)):
        if comp is not None:
            struct.pack_into('<I', data, at + comp_at, comp)
        if size is not None:
            struct.pack_into('<I', data, at + size_at, size)
    return bytes(data)


def patch_central_size(data, size):
    """Only the central directory's size lies; the local header is true."""
    data = bytearray(data)
    central = data.find(b'PK\x01\x02')
    struct.pack_into('<I', data, central + 24, size)
    return bytes(data)


def encrypted_zip(name, data):
    """Traditional PKWARE encryption, as `zip -P` writes it."""
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, name), 'wb') as f:
            f.write(data)
        os.utime(os.path.join(tmp, name), (1704164646, 1704164646))
        subprocess.run(['zip', '-q', '-X', '-P', 'secret', 'out.zip', name], cwd=tmp, check=True)
        with open(os.path.join(tmp, 'out.zip'), 'rb') as f:
            return f.read()


def info_zip64(name, data):
    """Zip64 records as Info-ZIP writes them when forced (-fz)."""
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, name), 'wb') as f:
            f.write(data)
        os.utime(os.path.join(tmp, name), (1704164646, 1704164646))
        subprocess.run(['zip', '-q', '-X', '-fz', 'out.zip', name], cwd=tmp, check=True)
        with open(os.path.join(tmp, 'out.zip'), 'rb') as f:
            return f.read()


MZ = b'MZ' + b'\x90\x00' + bytes(60)
MSI = bytes([0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1]) + bytes(56)
DEBIAN, WINDOWS, WINDOWS_NSIS = b'\x00', b'\x01', b'\x03'


def installer_seeds():
    good = deb()
    seeds = {
        'deb': DEBIAN + good,
        'deb_xz_control': DEBIAN + deb(control_name='control.tar.xz', compress='xz'),
        'deb_plain_control': DEBIAN + deb(control_name='control.tar', compress=None),
        'deb_underscore_member': DEBIAN + deb(leading=[('_gpgbuilder', b'sig\n')]),
        'deb_truncated': DEBIAN + good[:len(good) - 40],
        'deb_truncated_in_control': DEBIAN + good[:200],
        'deb_format_3': DEBIAN + deb(fmt=b'3.0\n'),
        'deb_format_without_line_feed': DEBIAN + deb(fmt=b'2.0'),
        'deb_format_beyond_limit': DEBIAN + deb(fmt=b'2.0\n' + b' ' * 96),
        'deb_no_data': DEBIAN + deb(data_name=None),
        'deb_control_twice': DEBIAN + deb(extra_control=[('control', CONTROL)]),
        'deb_two_paragraphs': DEBIAN + deb(control=CONTROL + b'\nPackage: other\nVersion: 9\n'),
        'deb_other_name': DEBIAN + deb(control=b'Package: stranger\nVersion: 1.2.3\n'),
        'exe': WINDOWS + MZ,
        'msi': WINDOWS + MSI,
        'zip_deb': DEBIAN + zip_of([('pellvane_1.2.3_amd64.deb', good)]),
        'zip_deb_stored': DEBIAN + zip_of([('Pellvane.DEB', good)], zipfile.ZIP_STORED),
        'zip_truncated_deb': DEBIAN + zip_of([('p.deb', good[:100])]),
        'zip_msi_and_exe': WINDOWS + zip_of([('setup.exe', MZ), ('setup.msi', MSI)]),
        'zip_nsis_prefers_exe': WINDOWS_NSIS + zip_of([('setup.msi', MSI), ('setup.exe', MZ)]),
        'zip_folder_named_deb': DEBIAN + zip_of([('dir.deb/', b''), ('x.deb', good)]),
        'zip_duplicate_names': DEBIAN + zip_of([('p.deb', b'not a package'), ('p.deb', good)]),
        'zip64_forced': DEBIAN + zip_of([('p.deb', good)], force_zip64=True),
        'zip64_info_zip': DEBIAN + info_zip64('p.deb', good),
        'zip_encrypted': DEBIAN + encrypted_zip('p.deb', good),
        'zip_encrypted_exe': WINDOWS + encrypted_zip('setup.exe', MZ),
        # Two MiB of one byte deflate to about two KiB: far beyond any installer's ratio.
        'zip_ratio_bomb': DEBIAN + zip_of([('bomb.deb', b'!<arch>\n' + bytes(2 * 1024 * 1024))]),
        'zip_size_too_large': DEBIAN + patch_sizes(zip_of([('p.deb', good)], zipfile.ZIP_STORED),
                                                   size=600 * 1024 * 1024),
        'zip_size_larger_than_data': DEBIAN + patch_sizes(zip_of([('p.deb', good)]), size=len(good) + 1000),
        'zip_size_smaller_than_data': DEBIAN + patch_sizes(zip_of([('p.deb', good)]), size=len(good) - 10),
        'zip_central_size_lies': DEBIAN + patch_central_size(zip_of([('p.deb', good)]), len(good) * 3),
        'zip_stored_comp_size_lies': DEBIAN + patch_sizes(zip_of([('p.deb', good)], zipfile.ZIP_STORED),
                                                          comp=len(good) * 50, size=len(good) * 50),
        'zip_empty': DEBIAN + zip_of([]),
        'zip_no_installer': DEBIAN + zip_of([('readme.txt', b'hello')]),
    }
    for name, data in seeds.items():
        write('installer', name, data)


# --- update manifests ----------------------------------------------------------

def manifest_seeds():
    top = {'version': '1.2.3', 'notes': 'Fixes', 'pub_date': '2024-01-02T03:04:05.5Z',
           'url': 'https://example.test/p.deb', 'signature': 'dW50cnVzdGVk'}
    platforms = {'version': '2.0.0-rc.1+build.5', 'pub_date': '1996-12-19T16:39:57-08:00',
                 'platforms': {'linux-x86_64-deb': {'url': 'https://example.test/p.deb', 'signature': 's'},
                               'windows-x86_64': {'url': 'https://example.test/p.msi', 'signature': 's'}}}
    seeds = {
        'top_level': json.dumps(top),
        'platforms': json.dumps(platforms),
        'leap_second': json.dumps(dict(top, pub_date='2016-12-31T23:59:60Z')),
        'no_version': json.dumps({'url': 'https://x.test', 'signature': 's'}),
        'null_members': json.dumps(dict(top, notes=None, pub_date=None, platforms=None)),
        'http_url': json.dumps(dict(top, version='9.9.9', url='http://example.test/p.deb')),
        'bad_platform': json.dumps({'version': '1.0.0', 'platforms': {'linux-x86_64': 5}}),
        'deep': '{"version":"9.0.0","url":"https://a.test","signature":"s","x":' + '[' * 70 + ']' * 70 + '}',
        'unicode': '{"version":"1.0.0","url":"https://a.test/\\u00e9","signature":"\\ud83d\\ude00","notes":"\u00e9"}',
        'numbers': '{"version":"1.0.0","url":"https://a.test","signature":"s","n":[1e308,-0.0,123456789012345678901234567890]}',
    }
    for name, text in seeds.items():
        write('update_manifest', name, text)


def semantic_version_seeds():
    seeds = {
        'plain': '1.2.3\n1.2.4\n1.3.0',
        'pre_release': '1.0.0-alpha\n1.0.0-alpha.1\n1.0.0-alpha.beta',
        'build': '1.0.0+01\n1.0.0+1\n1.0.0+1.a',
        'mixed': '1.0.0-rc.1+build.1\n1.0.0-rc.1\n1.0.0-0.3.7',
        'long_numbers': '1.0.0-99999999999999999999999\n1.0.0-100000000000000000000000\n18446744073709551615.0.0',
        'refused': '01.2.3\n1.2\nv1.2.3',
        'hyphens': '1.0.0-x-y-z.--\n1.0.0--\n1.0.0+-',
    }
    for name, text in seeds.items():
        write('semantic_version', name, text)


def minisign_seeds():
    cut = b'\n--8<--\n'
    data = b'the installer bytes\n'
    with tempfile.TemporaryDirectory() as tmp:
        pk, sk, msg = (os.path.join(tmp, n) for n in ('key.pub', 'key.sec', 'file'))
        subprocess.run(['minisign', '-G', '-W', '-p', pk, '-s', sk], check=True, capture_output=True)
        with open(msg, 'wb') as f:
            f.write(data)
        sigs = {}
        for name, legacy in (('prehashed', False), ('legacy', True)):
            subprocess.run(['minisign', '-S', '-s', sk, '-m', msg, '-x', msg + '.sig', '-t',
                            'timestamp:1704164646\tfile:p.deb\tversion:1.2.3'] + (['-l'] if legacy else []),
                           check=True, capture_output=True)
            with open(msg + '.sig', 'rb') as f:
                sigs[name] = f.read()
        with open(pk, 'rb') as f:
            key = f.read()
    write('minisign', 'prehashed', key + cut + sigs['prehashed'] + cut + data)
    write('minisign', 'legacy', key + cut + sigs['legacy'] + cut + data)
    write('minisign', 'wrong_data', key + cut + sigs['prehashed'] + cut + b'other bytes')
    write('minisign', 'crlf', key.replace(b'\n', b'\r\n') + cut + sigs['prehashed'].replace(b'\n', b'\r\n') + cut + data)
    write('minisign', 'key_only', key)
    write('minisign', 'bad_base64', b'untrusted comment: x\nRWQ=\n' + cut + sigs['prehashed'][:60] + cut)


# --- page requests -------------------------------------------------------------

def fdp_string(text):
    """A string as FuzzedDataProvider's ConsumeRandomLengthString reads it."""
    return text.replace(b'\\', b'\\\\') + b'\\ '


def page_request_seeds():
    page = (b'<!doctype html><html><head><meta charset="utf-8">'
            b'<script nonce="%SCRIPT_NONCE%" src="assets/main.js"></script>'
            b'<style nonce="%STYLE_NONCE%">p{}</style></head><body>%SCRIPT_NONCE%</body></html>')
    damaged = b'\x1b\x03\x00\xf8\xa5\x40\x02'
    size3 = b'\x10\x00\x00'

    def seed(url, page_bytes, policy=None):
        if policy is None:
            return fdp_string(url) + fdp_string(damaged) + page_bytes + size3 + b'\x01'
        return fdp_string(url) + fdp_string(policy) + fdp_string(damaged) + page_bytes + size3 + b'\x00'

    seeds = {
        'root': seed(b'/', page),
        'share': seed(b'/share', page),
        'docs_folder': seed(b'/docs/', page),
        'script': seed(b'/assets/main.js?x=1', page),
        'percent': seed(b'/%2e%2E/%73hare%2', page),
        'damaged': seed(b'/raw', page),
        'no_head': seed(b'/index.html', b'<p>%STYLE_NONCE%</p>'),
        'own_policy': seed(b'/', page, b"script-src 'none';;STYLE-SRC a b ;script-src x\t'self'"),
    }
    for name, data in seeds.items():
        write('page_request', name, data)


# --- launch messages -------------------------------------------------------------

def launch_frame(args, cwd, magic=b'PVL2'):
    body = struct.pack('>I', len(args))
    for a in args + [cwd]:
        body += struct.pack('>I', len(a)) + a
    return magic + struct.pack('>I', len(body)) + body


def launch_seed(stream, cap=0, splits=()):
    return bytes([cap, len(splits)]) + b''.join(struct.pack('<H', s) for s in splits) + stream


def launch_message_seeds():
    frame = launch_frame([b'/usr/bin/pellvane', b'/home/a/caf\xe9 file'], b'/home/a')
    json_body = json.dumps({'args': ['/usr/bin/pellvane', '/home/a/\u00e9'], 'cwd': '/home/a'}).encode()
    seeds = {
        'whole': launch_seed(frame),
        'split': launch_seed(frame, 0, (3, 8, 9, 30)),
        'trailing_bytes': launch_seed(frame + b'extra', 0, (len(frame),)),
        'trailing_same_chunk': launch_seed(frame + b'extra'),
        'text_form': launch_seed(b'PVL1' + struct.pack('>I', len(json_body)) + json_body, 0, (5,)),
        'over_small_cap': launch_seed(frame, 1),
        'huge_length': launch_seed(b'PVL2\xff\xff\xff\xff' + bytes(16)),
        'unknown_magic': launch_seed(b'PVL3' + frame[4:]),
        'nul_in_argument': launch_seed(launch_frame([b'/bin/p', b'a\x00b'], b'/')),
        'count_lies': launch_seed(b'PVL2\x00\x00\x00\x08\x7f\xff\xff\xff\x00\x00\x00\x00'),
    }
    for name, data in seeds.items():
        write('launch_message', name, data)


def display_form_seeds():
    seeds = {
        'ascii': b'/home/user/Documents/report.pdf',
        'utf8': '/home/user/caf\u00e9/\u65e5\u672c/\U0001F600'.encode(),
        'latin1': b'/home/user/caf\xe9',
        'overlong': b'\xc0\xaf\xe0\x80\xaf\xf0\x80\x80\xaf',
        'surrogates': b'\xed\xa0\x80\xed\xbf\xbf',
        'truncated': b'\xe2\x82\xf0\x9f\x98',
        'beyond_max': b'\xf4\x90\x80\x80\xf5\xff',
        'mixed': b'a\x80b\xc3\xa9\xe9\xe2\x80\xaez',
    }
    for name, data in seeds.items():
        write('display_form', name, data)


installer_seeds()
manifest_seeds()
semantic_version_seeds()
minisign_seeds()
page_request_seeds()
launch_message_seeds()
display_form_seeds()
