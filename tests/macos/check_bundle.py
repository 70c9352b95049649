#!/usr/bin/env python3
"""Checks the macOS plug-in bundle on Linux, as far as a file can show what
macOS will do with it (nothing here runs it):

  layout      Contents/Info.plist, Contents/PkgInfo, Contents/MacOS/<executable>, nothing else
  plist       identifier, executable, package type BNDL, minimum system, version
  archs       a universal file with exactly arm64 and x86_64
  slices      per architecture: a loadable bundle (MH_BUNDLE, two-level namespace),
              exports exactly _plugMain and _SetLogCallback, loads only
              /usr/lib/libSystem.B.dylib, minimum macOS and platform in
              LC_BUILD_VERSION, every undefined symbol bound to libSystem and
              exported by macOS 11's libSystem for that architecture (its link stub)
  signature   the arm64 slice carries an ad-hoc code signature whose page hashes
              match the file (the x86_64 slice needs none)
  zip         the release archive (--zip) holds the bundle (executable mode kept,
              the same bytes), the install README, NOTICE and LICENSES; its
              unpacked bundle passes every check above

  check_bundle.py CHECK BUNDLE --libsystem-tbd TBD --version V --min-os 11.0 [--tools-suffix -14]
                  [--zip ARCHIVE]
"""
import argparse
import hashlib
import os
import plistlib
import re
import struct
import subprocess
import sys
import tempfile
import zipfile

EXPORTS = {"_plugMain", "_SetLogCallback"}
ARCHS = {"arm64", "x86_64"}
LIBSYSTEM = "/usr/lib/libSystem.B.dylib"
MH_MAGIC_64 = 0xFEEDFACF
MH_BUNDLE = 8
MH_TWOLEVEL = 0x80
LC_CODE_SIGNATURE = 0x1D
LC_BUILD_VERSION = 0x32
PLATFORM_MACOS = 1

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def run(tool, *args):
    return subprocess.run([tool, *args], check=True, capture_output=True, text=True).stdout


def load_commands(data):
    """(cmd, offset, bytes) of each load command of a thin 64-bit Mach-O file."""
    magic, _cpu, _sub, filetype, ncmds, _size, flags, _res = struct.unpack_from("<8I", data, 0)
    if magic != MH_MAGIC_64:
        raise ValueError("not a 64-bit little-endian Mach-O file")
    commands, at = [], 32
    for _ in range(ncmds):
        cmd, size = struct.unpack_from("<2I", data, at)
        commands.append((cmd, at, data[at:at + size]))
        at += size
    return filetype, flags, commands


def tbd_symbols(path, arch):
    """Symbols a .tbd link stub (text-based, version 4) exports for <arch>-macos,
    including those of the libraries it re-exports (listed in the same file)."""
    text = open(path, encoding="utf-8").read()
    symbols = set()
    for section in re.split(r"\n(?=(?:exports|reexports):)", text):
        if not section.startswith(("exports:", "reexports:")):
            continue
        section = re.split(r"\n(?=[a-z-]+:)", section)[0]  # up to the next top-level key
        for entry in section.split("- targets:")[1:]:
            targets = re.match(r"\s*\[([^\]]*)\]", entry)
            if not targets or f"{arch}-macos" not in [t.strip() for t in targets.group(1).split(",")]:
                continue
            for kind, names in re.findall(r"(symbols|weak-symbols|thread-local-symbols):\s*\[([^\]]*)\]", entry):
                for name in names.split(","):
                    name = name.strip().strip("'")
                    if name:
                        symbols.add(name)
    return symbols


def check_layout(bundle, _args):
    contents = os.path.join(bundle, "Contents")
    found = sorted(os.path.relpath(os.path.join(d, f), bundle)
                   for d, _dirs, files in os.walk(bundle) for f in files)
    expected = ["Contents/Info.plist", "Contents/MacOS/QorFxAscii", "Contents/PkgInfo"]
    if found != expected:
        fail(f"bundle holds {found}, expected {expected}")
    pkginfo = os.path.join(contents, "PkgInfo")
    if os.path.exists(pkginfo) and open(pkginfo, "rb").read() != b"BNDL????":
        fail("PkgInfo is not BNDL????")
    exe = os.path.join(contents, "MacOS", "QorFxAscii")
    if os.path.exists(exe) and not os.access(exe, os.X_OK):
        fail("the bundle's executable is not executable")


def check_plist(bundle, args):
    with open(os.path.join(bundle, "Contents", "Info.plist"), "rb") as f:
        plist = plistlib.load(f)  # fails on a malformed file
    expected = {
        "CFBundleExecutable": "QorFxAscii",
        "CFBundleIdentifier": "org.qorfx.QorFxAscii",
        "CFBundlePackageType": "BNDL",
        "CFBundleInfoDictionaryVersion": "6.0",
        "LSMinimumSystemVersion": args.min_os,
        "CFBundleVersion": args.version,
        "CFBundleShortVersionString": args.version,
    }
    for key, value in expected.items():
        if plist.get(key) != value:
            fail(f"Info.plist {key} = {plist.get(key)!r}, expected {value!r}")
    exe = os.path.join(bundle, "Contents", "MacOS", str(plist.get("CFBundleExecutable")))
    if not os.path.isfile(exe):
        fail(f"CFBundleExecutable names no file in Contents/MacOS")


def executable(bundle):
    return os.path.join(bundle, "Contents", "MacOS", "QorFxAscii")


def check_archs(bundle, args):
    archs = set(run(args.tool("llvm-lipo"), "-archs", executable(bundle)).split())
    if archs != ARCHS:
        fail(f"architectures {sorted(archs)}, expected {sorted(ARCHS)}")


def thin(bundle, args, arch, folder):
    out = os.path.join(folder, arch)
    run(args.tool("llvm-lipo"), "-thin", arch, executable(bundle), "-output", out)
    return out


def check_slices(bundle, args):
    with tempfile.TemporaryDirectory() as folder:
        for arch in sorted(ARCHS):
            path = thin(bundle, args, arch, folder)
            data = open(path, "rb").read()
            filetype, flags, commands = load_commands(data)
            if filetype != MH_BUNDLE:
                fail(f"{arch}: file type {filetype}, expected MH_BUNDLE")
            if not flags & MH_TWOLEVEL:
                fail(f"{arch}: not linked with a two-level namespace")

            trie = run(args.tool("llvm-objdump"), "--macho", "--exports-trie", path)
            exports = set(re.findall(r"^0x[0-9A-Fa-f]+\s+(\S+)", trie, re.M))
            if exports != EXPORTS:
                fail(f"{arch}: exports {sorted(exports)}, expected {sorted(EXPORTS)}")

            dylibs = run(args.tool("llvm-objdump"), "--macho", "--dylibs-used", path)
            used = [line.split(" (")[0].strip() for line in dylibs.splitlines()[1:] if line.strip()]
            if used != [LIBSYSTEM]:
                fail(f"{arch}: loads {used}, expected only {LIBSYSTEM}")

            versions = [c for c in commands if c[0] == LC_BUILD_VERSION]
            if len(versions) != 1:
                fail(f"{arch}: {len(versions)} LC_BUILD_VERSION commands, expected 1")
            else:
                platform, minos, _sdk = struct.unpack_from("<3I", versions[0][2], 8)
                found = f"{minos >> 16}.{(minos >> 8) & 0xFF}"
                if platform != PLATFORM_MACOS or found != args.min_os:
                    fail(f"{arch}: platform {platform}, minimum OS {found}; expected macOS {args.min_os}")

            provided = tbd_symbols(args.libsystem_tbd, arch)
            if len(provided) < 1000:
                fail(f"{arch}: only {len(provided)} symbols read from {args.libsystem_tbd}")
            undefined = run(args.tool("llvm-nm"), "-m", "-u", path).splitlines()
            for line in undefined:
                m = re.match(r"\s*\(undefined\)(?: weak)? external (\S+) \(from (\S+)\)$", line)
                if not m or m.group(2) != "libSystem":
                    fail(f"{arch}: undefined symbol not bound to libSystem: {line.strip()}")
                elif m.group(1) not in provided:
                    fail(f"{arch}: {m.group(1)} is not exported by macOS {args.min_os}'s libSystem")
            print(f"{arch}: {len(undefined)} undefined symbols, all from libSystem "
                  f"({len(provided)} symbols in its stub)")


def verify_signature(data, command):
    """Problems with the ad-hoc code signature of a thin file (empty if valid)."""
    dataoff, datasize = struct.unpack_from("<2I", command, 8)
    blob = data[dataoff:dataoff + datasize]
    magic, _length, count = struct.unpack_from(">3I", blob, 0)
    if magic != 0xFADE0CC0:
        return ["no embedded signature super-blob"]
    directories = []
    for i in range(count):
        _slot, offset = struct.unpack_from(">2I", blob, 12 + 8 * i)
        if struct.unpack_from(">I", blob, offset)[0] == 0xFADE0C02:
            directories.append(offset)
    if not directories:
        return ["no code directory"]
    cd = directories[0]
    (_magic, _length, _version, cd_flags, hash_offset, _ident, _special, code_slots, code_limit,
     hash_size, hash_type, _platform, page_shift) = struct.unpack_from(">9I4B", blob, cd)
    problems = []
    if not cd_flags & 0x2:
        problems.append(f"code directory flags {cd_flags:#x} lack adhoc (0x2)")
    algorithms = {1: hashlib.sha1, 2: hashlib.sha256}
    if hash_type not in algorithms:
        return problems + [f"unknown hash type {hash_type}"]
    if code_limit != dataoff:
        problems.append(f"code limit {code_limit} does not reach the signature at {dataoff}")
    page = 1 << page_shift
    if code_slots != (code_limit + page - 1) // page:
        problems.append(f"{code_slots} code slots for {code_limit} bytes of {page}-byte pages")
    bad = 0
    for i in range(code_slots):
        want = blob[cd + hash_offset + i * hash_size:cd + hash_offset + (i + 1) * hash_size]
        have = algorithms[hash_type](data[i * page:min((i + 1) * page, code_limit)]).digest()[:hash_size]
        bad += want != have
    if bad:
        problems.append(f"{bad} of {code_slots} page hashes do not match the file")
    return problems


def check_signature(bundle, args):
    with tempfile.TemporaryDirectory() as folder:
        data = open(thin(bundle, args, "arm64", folder), "rb").read()
        _type, _flags, commands = load_commands(data)
        signatures = [c for c in commands if c[0] == LC_CODE_SIGNATURE]
        if len(signatures) != 1:
            fail(f"arm64: {len(signatures)} LC_CODE_SIGNATURE commands, expected 1")
            return
        for problem in verify_signature(data, signatures[0][2]):
            fail("arm64 signature: " + problem)


def check_zip(bundle, args):
    if not args.zip or not os.path.isfile(args.zip):
        fail(f"no release archive at {args.zip}")
        return
    top = f"QorFxAscii-{args.version}-macos-universal"
    if os.path.basename(args.zip) != top + ".zip":
        fail(f"archive named {os.path.basename(args.zip)}, expected {top}.zip")
    expected = {f"{top}/{f}" for f in (
        "README.txt", "NOTICE", "LICENSES/Apache-2.0.txt", "LICENSES/GLEW.txt", "LICENSES/libc++.txt",
        "LICENSES/Zig.txt", "QorFxAscii.bundle/Contents/Info.plist", "QorFxAscii.bundle/Contents/PkgInfo",
        "QorFxAscii.bundle/Contents/MacOS/QorFxAscii")}
    with zipfile.ZipFile(args.zip) as archive:
        members = {i.filename: i for i in archive.infolist() if not i.is_dir()}
        if set(members) != expected:
            fail(f"archive holds {sorted(members)}, expected {sorted(expected)}")
            return
        exe = members[f"{top}/QorFxAscii.bundle/Contents/MacOS/QorFxAscii"]
        if (exe.external_attr >> 16) & 0o111 == 0:
            fail("the archive's bundle executable has no executable mode")
        if archive.read(exe) != open(executable(bundle), "rb").read():
            fail("the archive's bundle executable differs from the built one")
        readme = archive.read(f"{top}/README.txt").decode("utf-8")
        for needed in ("xattr -dr com.apple.quarantine", "/Library/Graphics/FreeFrame Plug-Ins",
                       "~/Library/Graphics/FreeFrame Plug-Ins", "EXPERIMENTAL", "macOS 11"):
            if needed not in readme:
                fail(f"the install README does not say {needed!r}")
        with tempfile.TemporaryDirectory() as folder:
            archive.extractall(folder)
            unpacked = os.path.join(folder, top, "QorFxAscii.bundle")
            # zipfile drops the mode on extraction; the archive's mode was checked above.
            os.chmod(executable(unpacked), 0o755)
            for name, check in CHECKS.items():
                if name != "zip":
                    check(unpacked, args)


CHECKS = {"layout": check_layout, "plist": check_plist, "archs": check_archs,
          "slices": check_slices, "signature": check_signature, "zip": check_zip}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("check", choices=sorted(CHECKS) + ["all"])
    parser.add_argument("bundle")
    parser.add_argument("--libsystem-tbd", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--min-os", default="11.0")
    parser.add_argument("--tools-suffix", default="-14")
    parser.add_argument("--zip")
    args = parser.parse_args()
    args.tool = lambda name: name + args.tools_suffix
    if not os.path.isdir(args.bundle):
        print(f"FAIL: no bundle at {args.bundle}")
        return 1
    for name, check in CHECKS.items():
        if args.check in (name, "all"):
            check(args.bundle, args)
    if failures:
        return 1
    print(f"{args.check}: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
