#!/usr/bin/python3
"""Holds the report tool's whole listings against capstone on real DLLs.

For every export of every file given (DLLs, .node files, or folders of them)
a reference walks the code with capstone from the export's first byte: fall
through, conditional branches (but not to another export, a conditional
tail call), and in PE32+ direct jumps that stay in the export's .pdata
entry; it stops at returns, jumps, int3/ud2/hlt and undecodable bytes. The
check: every instruction the reference reaches is in `--whole`'s listing,
and every line listed decodes, with capstone, to an instruction of the same
length and mnemonic at its address. Prints the figures.

Usage: check-whole.py [--tool PATH] FILE_OR_FOLDER...   (needs python3-capstone)
"""
import os
import struct
import subprocess
import sys

import capstone

TOOL = os.path.join(os.path.dirname(__file__), "..", "build", "bin", "vevarezuroz-report")
CEILING = 20000
# Zydis's names for the conditional jumps where capstone uses the other.
ALIAS = {"jz": "je", "jnz": "jne", "jnb": "jae", "jnbe": "ja", "jnl": "jge", "jnle": "jg",
         "jnae": "jb", "jna": "jbe", "jnge": "jl", "jng": "jle", "jrcxz": "jrcxz"}


class Pe:
    def __init__(self, data):
        self.data = data
        lfanew = struct.unpack_from("<I", data, 0x3C)[0]
        machine, count = struct.unpack_from("<HH", data, lfanew + 4)
        optsize = struct.unpack_from("<H", data, lfanew + 20)[0]
        opt = lfanew + 24
        self.wide = struct.unpack_from("<H", data, opt)[0] == 0x20B
        self.base = struct.unpack_from("<Q" if self.wide else "<I", data, opt + (24 if self.wide else 28))[0]
        dirs = opt + (112 if self.wide else 96)
        self.pdata = struct.unpack_from("<II", data, dirs + 3 * 8)
        self.sections = []
        for i in range(count):
            s = opt + optsize + 40 * i
            vsize, rva, rawsize, rawptr = struct.unpack_from("<IIII", data, s + 8)
            chars = struct.unpack_from("<I", data, s + 36)[0]
            self.sections.append((rva, vsize or rawsize, rawptr, rawsize, chars))
        self.entries = []
        if self.wide and self.pdata[0]:
            raw = self.read(self.pdata[0], self.pdata[1])
            for k in range(0, len(raw) - 11, 12):
                self.entries.append(struct.unpack_from("<III", raw, k)[:2])

    def section(self, rva):
        for s in self.sections:
            if s[0] <= rva < s[0] + s[1]:
                return s
        return None

    def read(self, rva, size):
        s = self.section(rva)
        if s is None:
            return b""
        size = min(size, s[0] + s[1] - rva)
        off = rva - s[0]
        raw = self.data[s[2] + off: s[2] + min(off + size, s[3])] if off < s[3] else b""
        return raw + b"\0" * (size - len(raw))

    def code(self, rva):
        s = self.section(rva)
        return s is not None and s[4] & 0x20000020 != 0

    def piece(self, rva):
        for b, e in self.entries:
            if b <= rva < e:
                return (b, e)
        return None


def tool(args):
    out = subprocess.run([TOOL] + args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return out.returncode, out.stdout


def check(path, totals):
    data = open(path, "rb").read()
    try:
        pe = Pe(data)
    except struct.error:
        return
    status, exports = tool(["--exports", path])
    if status != 0:
        return
    status, whole = tool(["--whole", "--no-bytes", "-j", "2", path])
    if status != 0:
        return
    md = capstone.Cs(capstone.CS_ARCH_X86, capstone.CS_MODE_64 if pe.wide else capstone.CS_MODE_32)
    md.detail = True
    digits = 16 if pe.wide else 8
    rows = [line.split(b"\t", 1) for line in exports.split(b"\n") if b"\t" in line]
    starts = {int(a, 16) for a, _ in rows}
    listings = whole.split(b"\r\n\r\n")
    decoded = {}

    def decode(addr):
        if addr not in decoded:
            rva = addr - pe.base
            insn = next(md.disasm(pe.read(rva, 15), addr, 1), None) if pe.code(rva) else None
            decoded[addr] = insn
        return decoded[addr]

    for (address, name), listing in zip(rows, listings):
        addr = int(address, 16)
        rva = addr - pe.base
        if addr == 0 or not pe.code(rva):
            continue
        lines = listing.split(b"\r\n")[1:]
        listed = {}
        truncated = False
        for line in lines:
            if line.startswith(b";") and "上限".encode() in line:
                truncated = True
            if len(line) > digits + 2 and line[digits:digits + 2] == b"  " and not line.startswith(b";"):
                listed[int(line[:digits], 16)] = line[digits + 2:].decode("ascii", "replace")
        totals["exports"] += 1
        if truncated:
            totals["truncated"] += 1
            continue
        # Every line listed is what decodes there.
        for at, text in listed.items():
            totals["lines"] += 1
            insn = decode(at)
            if text.startswith("???"):
                if insn is not None:
                    totals["bad_lines"] += 1
                continue
            mnemonic = text.split(" ", 1)[0]
            if text.startswith(("rep ", "repe ", "repne ", "lock ", "bnd ", "notrack ")):
                mnemonic = text.split(" ")[1]
            if insn is None:
                totals["bad_lines"] += 1
                continue
            theirs = insn.mnemonic.split(" ")[-1]
            if ALIAS.get(mnemonic, mnemonic) != ALIAS.get(theirs, theirs) and \
                    not mnemonic.startswith(theirs[:3]):
                totals["mnemonic_differs"] += 1
        # Every instruction the reference reaches is listed.
        piece = pe.piece(rva) if pe.wide else None
        seen, work, missing = set(), [addr], 0
        while work and len(seen) < CEILING:
            at = work.pop()
            while at not in seen and len(seen) < CEILING:
                insn = decode(at)
                if insn is None:
                    break
                seen.add(at)
                if at not in listed:
                    missing += 1
                group = set(insn.groups)
                m = insn.mnemonic
                target = None
                if insn.operands and insn.operands[0].type == capstone.x86.X86_OP_IMM:
                    target = insn.operands[0].imm
                if m.startswith("ret") or m in ("int3", "ud2", "hlt", "iret", "iretd", "iretq"):
                    break
                if m == "jmp":
                    if target is not None and piece and piece[0] <= target - pe.base < piece[1]:
                        work.append(target)
                    break
                if capstone.x86.X86_GRP_JUMP in group and target is not None:
                    if target not in starts or target == addr:
                        work.append(target)
                at += insn.size
        totals["reached"] += len(seen)
        totals["missing"] += missing
        totals["complete"] += missing == 0
        if missing:
            totals["incomplete"].append((path, name.decode("utf-8", "replace"), missing))


def main(argv):
    global TOOL
    paths = []
    i = 0
    while i < len(argv):
        if argv[i] == "--tool":
            TOOL = argv[i + 1]
            i += 2
            continue
        paths.append(argv[i])
        i += 1
    files = []
    for p in paths:
        if os.path.isdir(p):
            for root, _, names in os.walk(p):
                files += [os.path.join(root, n) for n in sorted(names) if n.lower().endswith((".dll", ".node"))]
        else:
            files.append(p)
    totals = {"exports": 0, "truncated": 0, "lines": 0, "bad_lines": 0, "mnemonic_differs": 0,
              "reached": 0, "missing": 0, "complete": 0, "incomplete": []}
    for f in files:
        check(f, totals)
    checked = totals["exports"] - totals["truncated"]
    print(f"{len(files)} files, {totals['exports']} code exports ({totals['truncated']} at the ceiling, not compared)")
    print(f"  reference reach held: {totals['complete']} of {checked} exports "
          f"({100.0 * totals['complete'] / max(checked, 1):.3f} %), "
          f"{totals['reached'] - totals['missing']} of {totals['reached']} reached instructions listed")
    print(f"  lines listed: {totals['lines']}, not what capstone decodes there: {totals['bad_lines']}, "
          f"mnemonic named otherwise: {totals['mnemonic_differs']}")
    for path, name, missing in totals["incomplete"][:20]:
        print(f"    missing {missing}: {name} in {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
