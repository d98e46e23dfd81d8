#!/usr/bin/env python3
"""Keeps byte order in utility/codec/ByteOrder.h.

Reads the C++ files of the library's four layers and fails, naming file and
line, where a line assembles or splits a value by shifts of 8, 16 or 24 bits
(or 8 * i in a loop), or defines a byte-order helper of its own (a function,
lambda or macro named like hton*, ntoh*, *swap16/32 or *Endian*). Such code
uses be16/be32/le16/le32 and putBe16/putBe32/putLe16/putLe32 instead.

Shifts that are not byte order (checksums, hashes, dotted address texts,
packed words in memory) are listed in ALLOWED below, by file name and a
piece of the line, each with its reason. Calls of the system's own
htons/ntohl on socket addresses are not helpers of ours and pass.

Usage: check-byte-order.py [--root DIR]   (default: the project root)
Exits 1 when anything is found.
"""
import os
import re
import sys

FOLDERS = ["platform", "utility", "service", "sdk"]
SUFFIXES = (".h", ".cpp", ".inc")
# The one place that may shift bytes into and out of integers.
HOME = os.path.join("utility", "codec", "ByteOrder.h")

HELPER_NAME = r"\w*(?i:hton|ntoh|swap(?:16|32)|endian)\w*"
PATTERNS = [
    ("a shift by 8, 16 or 24 bits", re.compile(r"(?:<<|>>)\s*(?:8|16|24)\b")),
    ("a shift by 8 * i", re.compile(r"(?:<<|>>)\s*\(\s*(?:8\s*\*\s*\w+|\w+\s*\*\s*8)\s*\)")),
    ("a byte-order function of its own",
     re.compile(r"\b(?:u?int(?:16|32)_t|unsigned|int|void|auto)\s+" + HELPER_NAME + r"\s*\(")),
    ("a byte-order lambda of its own", re.compile(r"\bauto\s+" + HELPER_NAME + r"\s*=\s*\[")),
    ("a byte-order macro of its own", re.compile(r"#\s*define\s+" + HELPER_NAME)),
]

# (file name, piece of the line, why it is not byte order)
ALLOWED = [
    ("Base64.cpp", "uint32_t(data[i]) << 16", "three bytes into one 24-bit Base64 group"),
    ("AddressHelpers.cpp", "(address >> ", "the dotted text of an IPv4 address"),
    ("InetAddressText.cpp", "ip >> 24", "the dotted text of an IPv4 address"),
    ("InetAddressText.cpp", "a << 24 | b << 16", "an IPv4 address from its dotted text"),
    ("DeviceAddress.cpp", "value << 8 | number", "an IPv4 address from its dotted text"),
    ("CardNumber.cpp", "(card.lo >> 16) & 0xFF", "the facility of a facility,number card"),
    ("CardNumber.cpp", "(facility << 16) + number", "the facility of a facility,number card"),
    ("JournalEntry.cpp", "(t[k - 1][n] >> 8)", "the CRC-32 tables"),
    ("JournalEntry.cpp", "t[0][c >> 24]", "the CRC-32 step"),
    ("JournalEntry.cpp", "(c >> 8)", "the CRC-32 step"),
    ("UserTable.h", "hash >> 24", "the shard of a hash"),
    ("KeySet.cpp", "(prefix << 8)", "a 64-bit sort prefix of a key"),
    ("DeviceSend.cpp", "<< 16 | address.port", "ip and port packed in one atomic word"),
    ("DeviceSend.cpp", "word >> 16", "ip and port packed in one atomic word"),
    ("ElevatorCardBlocks.cpp", "(unit >> 8) & 0xFF", "the key of an elevator unit"),
]


def source_files(root):
    for folder in FOLDERS:
        for top, _, names in os.walk(os.path.join(root, folder)):
            for name in sorted(names):
                path = os.path.relpath(os.path.join(top, name), root)
                if name.endswith(SUFFIXES) and path != HOME:
                    yield path


def code_of(line):
    """The line without its // comment (a // inside a string is rare enough here)."""
    return line.split("//", 1)[0]


def allowed(path, line):
    name = os.path.basename(path)
    return any(name == file and piece in line for file, piece, _ in ALLOWED)


def findings(root):
    for path in source_files(root):
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                code = code_of(line)
                for what, pattern in PATTERNS:
                    if pattern.search(code) and not allowed(path, code):
                        yield f"{path}:{number}: {what}: {line.strip()}"
                        break


def main(argv):
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if len(argv) == 2 and argv[0] == "--root":
        root = argv[1]
    elif argv:
        print(__doc__, file=sys.stderr)
        return 2
    found = list(findings(root))
    for line in found:
        print(line)
    if found:
        print(f"byte order: {len(found)} line(s) outside {HOME}; use its readers and writers, "
              "or add the line to ALLOWED in scripts/check-byte-order.py with its reason")
        return 1
    print("byte order: only through " + HOME)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
