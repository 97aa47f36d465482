#!/usr/bin/env python3
"""Code and RAM footprint of the stack's own objects.

Compiles each portable module on its own (host x86-64 at -Os and -O2, Cortex-M3 at -Os with the
demo device's gen_define.h) and reads `size`. The Linux drivers and the demo's dictionary are
listed apart: they are not part of the portable stack's budget.

Also, for information: a Cortex-M3 image linked with --gc-sections from the portable modules,
the demo's dictionary and m3_image.cpp (the calls the demo program makes, empty drivers): what
a device that uses the stack as the demo does would carry of it.

    footprint.py           the tables per module
    footprint.py --json    only the totals, for benchmarks/run.sh
"""
import glob
import json
import re
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DEVICE = os.path.join(ROOT, "example", "slave_linux", "tarvo-demo")
INCLUDES = ["-I" + os.path.join(ROOT, "colib", "inc"), "-I" + os.path.join(ROOT, "colib", "src"),
            "-I" + os.path.join(ROOT, "colib", "drivers", "linux"), "-I" + DEVICE]
COMMON = ["-std=c++17", "-fno-exceptions", "-fno-rtti", "-ffunction-sections", "-fdata-sections",
          "-DTARVO_VENDOR_ID=0x00000000"]
TARGETS = [
    ("x86-64 -Os", "g++", "size", ["-Os"]),
    ("x86-64 -O2", "g++", "size", ["-O2"]),
    ("Cortex-M3 -Os", "arm-none-eabi-g++", "arm-none-eabi-size",
     ["-Os", "-mcpu=cortex-m3", "-mthumb"]),
]
CODE_BUDGET_M3 = 8 * 1024
RAM_BUDGET_M3 = 800


def measure(compiler, sizetool, flags, src, outdir):
    obj = os.path.join(outdir, os.path.basename(src) + ".o")
    subprocess.run([compiler, *COMMON, *flags, *INCLUDES, "-c", src, "-o", obj], check=True)
    out = subprocess.run([sizetool, obj], check=True, capture_output=True, text=True).stdout
    text, data, bss = (int(x) for x in out.splitlines()[1].split()[:3])
    return text, data + bss


def table(title, sources, targets, outdir, quiet=False):
    rows = []
    totals = {t[0]: [0, 0] for t in targets}
    for src in sources:
        row = [os.path.relpath(src, ROOT)]
        for name, cc, sz, flags in targets:
            code, ram = measure(cc, sz, flags, src, outdir)
            totals[name][0] += code
            totals[name][1] += ram
            row += [code, ram]
        rows.append(row)
    header = ["object"] + [f"{n} {k}" for n, *_ in targets for k in ("code", "RAM")]
    rows.append(["total"] + [v for n, *_ in targets for v in totals[n]])
    if quiet:
        return totals
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    print(f"\n{title}")
    print("  ".join(str(h).ljust(w) for h, w in zip(header, widths)))
    for r in rows:
        print("  ".join(str(c).rjust(w) if i else str(c).ljust(w)
                        for i, (c, w) in enumerate(zip(r, widths))))
    return totals


def linked_m3(portable, device, outdir):
    """Code and RAM of the stack's objects in a linked, garbage-collected Cortex-M3 image."""
    name, cc, _, flags = TARGETS[2]
    objs = []
    for src in portable + device + [os.path.join(DEVICE, "application_data.cpp"),
                                   os.path.join(os.path.dirname(__file__), "m3_image.cpp")]:
        obj = os.path.join(outdir, "img." + os.path.basename(src) + ".o")
        subprocess.run([cc, *COMMON, *flags, *INCLUDES, "-c", src, "-o", obj], check=True)
        objs.append(obj)
    image = os.path.join(outdir, "image.elf")
    mapfile = os.path.join(outdir, "image.map")
    subprocess.run([cc, *flags, "-nostdlib", "-nostartfiles", "-Wl,--gc-sections", "-Wl,-e,main",
                    f"-Wl,-Map,{mapfile}", *objs, "-o", image], check=True)
    stack = {"img." + os.path.basename(src) + ".o" for src in portable}
    code = ram = 0
    pending = None
    in_map = False
    for line in open(mapfile):
        if line.startswith("Linker script and memory map"):
            in_map = True
        if not in_map:
            continue
        m = re.match(r"^ (\.\S+)\s*$", line)
        if m:
            pending = m.group(1)
            continue
        m = re.match(r"^ (\.\S+)?\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S+\.o)\s*$", line)
        if not m:
            continue
        section, size, obj = m.group(1) or pending, int(m.group(2), 16), os.path.basename(m.group(3))
        pending = None
        if obj not in stack:
            continue
        if section.startswith((".text", ".rodata")):
            code += size
        elif section.startswith((".data", ".bss")):
            ram += size
    return code, ram


# RAM that specified records and capacities fix, read from the Cortex-M3 objects: (module, symbol,
# why). The field order and types of these records are given, and C enums are a word each.
FORCED = [
    ("co_cobhandler.cpp", "cobData", "COB table: 7 x CO_COB_T, fields and inhibit timer as given"),
    ("co_queue.cpp", "recDataBuffer", "receive ring: 5 x CO_RX_MESSAGE_T"),
    ("co_queue.cpp", "trDataBuffer", "transmit buffers: 5 x CO_TX_ENTRY_T"),
    ("co_odaccess.cpp", "odTable", "the binding's copy of the 29 value-table pointers"),
]


def forced_ram(outdir):
    """(why, bytes) of each record in FORCED."""
    _, cc, _, flags = TARGETS[2]
    rows = []
    for module, symbol, why in FORCED:
        src = os.path.join(ROOT, "colib", "src", module)
        obj = os.path.join(outdir, "forced." + module + ".o")
        subprocess.run([cc, *COMMON, *flags, *INCLUDES, "-c", src, "-o", obj], check=True)
        out = subprocess.run(["arm-none-eabi-nm", "-S", "-C", obj], check=True,
                             capture_output=True, text=True).stdout
        for line in out.splitlines():
            parts = line.split()
            if len(parts) >= 4 and parts[-1].endswith("::" + symbol):
                rows.append((why, int(parts[1], 16)))
                break
    return rows


def main():
    quiet = "--json" in sys.argv[1:]
    portable = sorted(glob.glob(os.path.join(ROOT, "colib", "src", "*.cpp")))
    drivers = sorted(glob.glob(os.path.join(ROOT, "colib", "drivers", "linux", "*.cpp")))
    device = [os.path.join(DEVICE, "gen_objdict.cpp")]
    targets = [t for t in TARGETS if shutil.which(t[1]) and shutil.which(t[2])]
    with tempfile.TemporaryDirectory() as outdir:
        totals = table("Stack (portable modules; code = text, RAM = data + bss, bytes)",
                       portable, targets, outdir, quiet)
        host = [t for t in targets if not t[1].startswith("arm-")]
        drv = table("Listed apart: Linux drivers", drivers, host, outdir, quiet)
        dev = table("Listed apart: demo device dictionary and start-up", device, targets, outdir,
                    quiet)
        linked = None
        forced = []
        if any(t[0] == "Cortex-M3 -Os" for t in targets):
            linked = linked_m3(portable, device, outdir)
            forced = forced_ram(outdir)
    if quiet:
        print(json.dumps({"stack": totals, "drivers": drv, "device": dev, "linked_m3": linked,
                          "forced": forced,
                          "budget": {"code": CODE_BUDGET_M3, "ram": RAM_BUDGET_M3}}))
        return 0
    for why, size in forced:
        print(f"Cortex-M3 RAM fixed by a specified record: {why}: {size} bytes")
    if linked is not None:
        print(f"\nCortex-M3 -Os image for the demo's use, --gc-sections (information): "
              f"stack code {linked[0]}, RAM {linked[1]} bytes")
    m3 = totals.get("Cortex-M3 -Os")
    if m3 is None:
        print("\nCortex-M3 compiler not found (Debian: gcc-arm-none-eabi)")
        return 0
    ok = m3[0] <= CODE_BUDGET_M3 and m3[1] <= RAM_BUDGET_M3
    print(f"\nCortex-M3 budget: code {m3[0]} / {CODE_BUDGET_M3} bytes, "
          f"RAM {m3[1]} / {RAM_BUDGET_M3} bytes: {'met' if ok else 'MISSED'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
