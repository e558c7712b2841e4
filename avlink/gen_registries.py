#!/usr/bin/env python3
"""Writes the component registries that a static libav* link of the tool uses instead of the
archives' own (allformats.o, allcodecs.o, protocols.o), so that linking them never pulls a
codec wrapper, a network protocol or TLS.

The lists come from the archives themselves: the order of each stock registry from its
relocations (objdump -r, so probing ties break as in the shared libraries), and whether a
component is native from its link closure (nm): a component stays when everything its object
pulls in, member by member, resolves inside the archives or in the libraries that every
libav* program links anyway (the C library, the compression libraries and libavutil's own
hardware-frame dependencies). Anything else names a library this link must not load.

A few entry points into network code stay referenced from native objects (network start-up,
HTTP connection reuse in HLS). They are "cut": the generated file defines each to abort with
its name, and the closure stops there, so no network or TLS object is linked.

libavutil's hardware-frame layer (hwcontext.o, pulled by every decoder through decode.o) and
the hardware-acceleration glue of the native decoders call into the device libraries (VA-API,
VDPAU, X11, DRM, Media SDK, OpenCL). The tool never creates a hardware device, so those are
"stand-in" libraries: their functions count as resolved for the closure, but the library is
not linked; the generated file defines every one of them that the archives call, aborting with
its name, so a run maps none of them.

Only the toolchain's own nm and objdump are run, so the same script serves cross builds.
"""
import argparse
import collections
import re
import subprocess
import sys

# Objects whose definitions the generated file takes over; their members are never linked.
REPLACED = ("allformats.o", "allcodecs.o", "protocols.o")


GLOBAL_DEFINED = set("TDRBVWCGSIiu")
FUNCTION_KINDS = set("TWi")

# Defined by the linker itself in every link.
LINKER_DEFINED = {"_GLOBAL_OFFSET_TABLE_", "__dso_handle", "_DYNAMIC"}


def run(command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            universal_newlines=True)
    if result.returncode != 0 and not result.stdout:
        sys.exit("failed: " + " ".join(command))
    return result.stdout


class Archives:
    """Members of the archives in link order, what each defines and what it needs."""

    def __init__(self, nm, archives):
        self.defines = {}   # symbol -> (archive, member), first definition in link order
        self.needs = collections.defaultdict(set)
        self.provides = collections.defaultdict(set)
        for archive in archives:
            for line in run([nm, "-A", archive]).splitlines():
                head, _, rest = line.rpartition(":")
                member = head[len(archive) + 1:] if head.startswith(archive + ":") else head
                fields = rest.split()
                if len(fields) < 2:
                    continue
                kind, symbol = fields[-2], fields[-1]
                key = (archive, member)
                if kind == "U":
                    self.needs[key].add(symbol)
                elif kind in GLOBAL_DEFINED:
                    self.provides[key].add(symbol)
                    self.defines.setdefault(symbol, key)
        for key, symbols in self.needs.items():
            symbols -= self.provides[key]

    def member_of(self, symbol):
        return self.defines.get(symbol)


def linker_script_inputs(path):
    """The libraries a linker script such as libm.so names, or None for a real library."""
    with open(path, "rb") as data:
        head = data.read(4096)
    if head.startswith(b"\x7fELF") or head.startswith(b"!<arch>"):
        return None
    text = head.decode("utf-8", "replace")
    return re.findall(r"(/[^\s()]+\.(?:so[.\d]*|a))", text)


def library_symbols(nm, libraries, functions_only=False):
    """What the libraries define; with functions_only, (functions, other symbols)."""
    symbols, others = set(), set()
    for library in libraries:
        inputs = linker_script_inputs(library)
        if inputs is not None:
            symbols |= library_symbols(nm, inputs)
            continue
        dynamic = ".so" in library.rsplit("/", 1)[-1]
        command = [nm, "-D", "--defined-only", library] if dynamic else \
            [nm, "--defined-only", library]
        for line in run(command).splitlines():
            fields = line.split()
            if len(fields) >= 2 and fields[-2] in GLOBAL_DEFINED:
                name = fields[-1].split("@")[0]
                (symbols if fields[-2] in FUNCTION_KINDS else others).add(name)
    if functions_only:
        return symbols, others
    return symbols | others


class Closure:
    """What linking one component's object pulls in, and what of that resolves nowhere."""

    def __init__(self, archives, allowed, taken_over):
        self.archives = archives
        self.allowed = allowed
        self.taken_over = taken_over
        self.cache = {}

    def foreign(self, start):
        if start in self.cache:
            return self.cache[start]
        seen, queue, missing = {start}, [start], set()
        while queue:
            member = queue.pop()
            for symbol in self.archives.needs.get(member, ()):
                if symbol in self.taken_over or symbol in self.allowed:
                    continue
                owner = self.archives.member_of(symbol)
                if owner is None:
                    missing.add(symbol)
                elif owner not in seen and owner[1] not in REPLACED:
                    seen.add(owner)
                    queue.append(owner)
        self.cache[start] = missing
        return missing


_RELOCATIONS = {}


def registry_order(objdump, archive, member, suffix):
    """Component symbols in the order the stock registry lists them."""
    if archive not in _RELOCATIONS:
        _RELOCATIONS[archive] = run([objdump, "-r", archive]).splitlines()
    names, inside = [], False
    pattern = re.compile(r"\b(ff_\w+_" + suffix + r")\b")
    header = re.compile(r"^(\S+):\s+file format ")
    for line in _RELOCATIONS[archive]:
        start = header.match(line)
        if start:
            inside = start.group(1) == member
            continue
        if inside:
            match = pattern.search(line)
            if match and match.group(1) not in names:
                names.append(match.group(1))
    return names


def native(names, archives, closure, report, kind):
    kept = []
    for name in names:
        owner = archives.member_of(name)
        missing = closure.foreign(owner) if owner else {"(not defined)"}
        if missing:
            sample = ", ".join(sorted(missing)[:3])
            report.append("%s %s left out (%s: %s)" % (kind, name, owner[1] if owner else "?",
                                                       sample))
        else:
            kept.append(name)
    return kept


def stand_ins(archives, nm, libraries, allowed):
    """The functions of the stand-in libraries that archive code calls; a called data symbol
    cannot stand in, so it stops the build."""
    functions, others = library_symbols(nm, libraries, functions_only=True)
    called = set()
    for symbols in archives.needs.values():
        called |= symbols
    called -= allowed
    data = sorted((called & others) - functions)
    if data:
        sys.exit("archives use data of a stand-in library: %s" % ", ".join(data[:5]))
    return sorted(called & functions), functions


def write_source(path, demuxers, decoders, protocols, cut):
    def externs(kind, names):
        return "".join("extern const %s %s;\n" % (kind, name) for name in names)

    def table(kind, name, entries):
        rows = "".join("    &%s,\n" % entry for entry in entries)
        return "const %s* const %s[] = {\n%s    nullptr,\n};\n" % (kind, name, rows)

    with open(path, "w") as out:
        out.write("// Generated by avlink/gen_registries.py from the libav* archives.\n")
        out.write('#include "avlink/Registries.h"\n\n')
        out.write('extern "C" {\n')
        out.write(externs("AVInputFormat", demuxers))
        out.write(externs("AVCodec", decoders))
        out.write(externs("ZelUrlProtocol", protocols))
        out.write("\n")
        out.write(table("AVInputFormat", "zel_demuxer_list", demuxers))
        out.write(table("AVCodec", "zel_codec_list", decoders))
        out.write(table("ZelUrlProtocol", "zel_protocol_list", protocols))
        out.write("\n")
        out.write("".join("ZEL_UNREACHABLE(%s)\n" % name for name in cut))
        out.write("}\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nm", required=True)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--avformat", required=True)
    parser.add_argument("--avcodec", required=True)
    parser.add_argument("--archive", action="append", default=[],
                        help="further archives linked after libavcodec (libswresample, libavutil)")
    parser.add_argument("--allowed", action="append", default=[],
                        help="a library the link may use (shared or static)")
    parser.add_argument("--protocol", action="append", default=[],
                        help="a protocol to keep (by component symbol name)")
    parser.add_argument("--cut", action="append", default=[],
                        help="an entry point into network code that gets an aborting definition")
    parser.add_argument("--stand-in", action="append", default=[],
                        help="a device library whose functions get aborting definitions")
    parser.add_argument("--output", required=True)
    parser.add_argument("--report", help="where to list what was left out, and why")
    args = parser.parse_args()

    archives = Archives(args.nm, [args.avformat, args.avcodec] + args.archive)
    allowed = library_symbols(args.nm, args.allowed)
    standing_in, stand_in_functions = stand_ins(archives, args.nm, args.stand_in, allowed)
    allowed |= stand_in_functions
    taken_over = set(args.cut) | LINKER_DEFINED
    for key, symbols in archives.provides.items():
        if key[1] in REPLACED:
            taken_over |= symbols
    closure = Closure(archives, allowed, taken_over)

    report = []
    demuxers = native(registry_order(args.objdump, args.avformat, "allformats.o", "demuxer"),
                      archives, closure, report, "demuxer")
    decoders = native(registry_order(args.objdump, args.avcodec, "allcodecs.o", "decoder"),
                      archives, closure, report, "decoder")
    stock_protocols = registry_order(args.objdump, args.avformat, "protocols.o", "protocol")
    protocols = native([p for p in stock_protocols if p in args.protocol], archives, closure,
                       report, "protocol")
    if len(protocols) != len(args.protocol):
        sys.exit("protocols not native or not in the archive: %s" % report)
    if not demuxers or not decoders:
        sys.exit("no native demuxer or decoder found; is this the right nm for the archives?")

    write_source(args.output, demuxers, decoders, protocols, args.cut + standing_in)
    summary = "%d of %d demuxers, %d of %d decoders, protocols: %s" % (
        len(demuxers), len(demuxers) + sum(r.startswith("demuxer") for r in report),
        len(decoders), len(decoders) + sum(r.startswith("decoder") for r in report),
        " ".join(protocols))
    if args.stand_in:
        summary += "; %d functions of %s stand in" % (
            len(standing_in), " ".join(p.rsplit("/", 1)[-1] for p in args.stand_in))
    if args.report:
        with open(args.report, "w") as out:
            out.write(summary + "\n" + "\n".join(report) + "\n")
    print("registries: " + summary)


if __name__ == "__main__":
    main()
