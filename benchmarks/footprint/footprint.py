#!/usr/bin/env python3
"""Code and RAM footprint of the stack's own objects.

Compiles each portable module on its own (host x86-64 at -Os and -O2, Cortex-M3 at -Os with the
demo device's gen_define.h) and reads `size`. The Linux drivers and the demo's dictionary are
listed apart: they are not part of the portable stack's budget.

The store service (0x1010/0x1011) is a build option the demo leaves off: its module and the
Linux store driver are listed apart, compiled for tarvo-io16 (its gen_define.h made by codevgen
from its EDS, as the build makes it: CODEVGEN names the program, else it is taken from
build-bench or build), with what the option adds to the binding of that device.

The services of COSTACK_OPTIONAL_MODULES (colib/CMakeLists.txt) are off in the demo too. Each
is listed apart as what it adds to the demo: every portable module compiled for the demo's
gen_define.h with the service switched on, less the same without (its own module, and what the
others grow by).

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
IO16_EDS = os.path.join(ROOT, "example", "slave_linux", "tarvo-io16", "tarvo-io16.eds")
IO16_OPTIONS = ["--node-id", "16", "--size", "0x2003=16"]  # as its CMakeLists.txt


def includes(device):
    return ["-I" + os.path.join(ROOT, "colib", "inc"), "-I" + os.path.join(ROOT, "colib", "src"),
            "-I" + os.path.join(ROOT, "colib", "drivers", "linux"), "-I" + device]


INCLUDES = includes(DEVICE)
# Sources only a device with the store service builds (colib/CMakeLists.txt picks them).
STORE_OPTION = [os.path.join(ROOT, "colib", "src", "co_store_param.cpp")]
STORE_OPTION_DRIVER = [os.path.join(ROOT, "colib", "drivers", "linux", "codrv_store.cpp")]
BINDING = os.path.join(ROOT, "colib", "src", "co_binding.cpp")
# The demo's gen_define.h lines an optional module's service replaces or adds, by its switch.
OPTIONS = {
    "CO_HB_CONSUMER": ("heartbeat consumer, 4 entries of 0x1016",
                       {"CO_HB_CONSUMER": "1u", "CO_ERR_CTRL_CNT": "4u", "CO_EVENT_HBC_CNT": "1u"}),
    "CO_SYNC_CONSUMER": ("SYNC consumer and producer, synchronous PDOs; two COBs more",
                         {"CO_SYNC_CONSUMER": "1u", "CO_SYNC_PRODUCER": "1u",
                          "CO_EVENT_SYNC_CNT": "1u", "CO_COB_CNT": "9u"}),
    "CO_SDO_BLOCK": ("SDO block upload and download, sub-blocks of 127 segments",
                     {"CO_SDO_BLOCK": "1u", "CO_SDO_BLOCK_SIZE": "127u"}),
    "CO_LSS_SLAVE": ("LSS slave, its two COBs", {"CO_LSS_SLAVE": "1u", "CO_COB_CNT": "9u"}),
}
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


def measure(compiler, sizetool, flags, src, outdir, device=DEVICE):
    obj = os.path.join(outdir, os.path.basename(src) + ".o")
    subprocess.run([compiler, *COMMON, *flags, *includes(device), "-c", src, "-o", obj],
                   check=True)
    out = subprocess.run([sizetool, obj], check=True, capture_output=True, text=True).stdout
    text, data, bss = (int(x) for x in out.splitlines()[1].split()[:3])
    return text, data + bss


def optional_modules():
    """{switch: [sources]} of the optional modules when switched on, as the build selects them
    (rows SWITCH:SOURCES[:SOURCES WHEN OFF], sources separated by "+")."""
    text = open(os.path.join(ROOT, "colib", "CMakeLists.txt")).read()
    table = text[text.index("set(COSTACK_OPTIONAL_MODULES"):]
    table = table[:table.index(")")]
    return {m.group(1): [os.path.join(ROOT, "colib", f) for f in m.group(2).split("+")]
            for m in re.finditer(r'"(CO_[A-Z0-9_]+):([^":]+)[^"]*"', table)}


def device_with(switch, outdir):
    """A copy of the demo's gen_define.h with the option's lines, in a folder of its own."""
    folder = os.path.join(outdir, "device." + switch)
    os.makedirs(folder, exist_ok=True)
    text = open(os.path.join(DEVICE, "gen_define.h")).read()
    for name, value in OPTIONS[switch][1].items():
        line = f"#define {name} {value}"
        text, n = re.subn(rf"^#define {name} .*$", line, text, flags=re.M)
        if n == 0:
            text = text.replace("#endif /* GEN_DEFINE_H */", line + "\n#endif /* GEN_DEFINE_H */")
    open(os.path.join(folder, "gen_define.h"), "w").write(text)
    return folder


def option_table(switch, sources, portable, targets, outdir, quiet):
    """What the option adds to the demo: its portable modules, and the growth of the others
    (a Linux driver it brings is listed with the drivers)."""
    device = device_with(switch, outdir)
    rows = []
    totals = {t[0]: [0, 0] for t in targets}
    own = [src for src in sources if "/src/" in src]
    for src in portable + own:
        row = [os.path.relpath(src, ROOT)]
        grew = src in own
        for name, cc, sz, flags in targets:
            code, ram = measure(cc, sz, flags, src, outdir, device)
            if src not in own:
                base = measure(cc, sz, flags, src, outdir)
                code, ram = code - base[0], ram - base[1]
                grew = grew or code != 0 or ram != 0
            totals[name][0] += code
            totals[name][1] += ram
            row += [code, ram]
        if grew:
            rows.append(row if src in own else [row[0] + " (growth)"] + row[1:])
    if quiet:
        return totals
    header = ["object"] + [f"{n} {k}" for n, *_ in targets for k in ("code", "RAM")]
    rows.append(["total"] + [v for n, *_ in targets for v in totals[n]])
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    print(f"\nListed apart: option {switch} ({OPTIONS[switch][0]}), off in the demo: "
          "what it adds to the demo's stack")
    print("  ".join(str(h).ljust(w) for h, w in zip(header, widths)))
    for r in rows:
        print("  ".join(str(c).rjust(w) if i else str(c).ljust(w)
                        for i, (c, w) in enumerate(zip(r, widths))))
    return totals


def table(title, sources, targets, outdir, quiet=False, device=DEVICE, extra=None):
    rows = []
    totals = {t[0]: [0, 0] for t in targets}
    for src in sources:
        row = [os.path.relpath(src, ROOT)]
        for name, cc, sz, flags in targets:
            code, ram = measure(cc, sz, flags, src, outdir, device)
            totals[name][0] += code
            totals[name][1] += ram
            row += [code, ram]
        rows.append(row)
    for label, values in (extra or []):
        for name, *_ in targets:
            totals[name][0] += values[name][0]
            totals[name][1] += values[name][1]
        rows.append([label] + [v for n, *_ in targets for v in values[n]])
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


M3_IMAGE = os.path.join(os.path.dirname(__file__), "m3_image.cpp")


def without_leds(outdir):
    """The demo's start-up and m3_image.cpp as for a device that never starts its status LEDs
    (codevgen --no-leds leaves coLedInit out; nor are lamp functions registered)."""
    folder = os.path.join(outdir, "no-leds")
    os.makedirs(folder, exist_ok=True)
    sources = []
    for src, drop in ((os.path.join(DEVICE, "gen_objdict.cpp"), "coLedInit();"),
                      (M3_IMAGE, "coEventRegister_LED_")):
        lines = [line for line in open(src) if drop not in line]
        copy = os.path.join(folder, os.path.basename(src))
        open(copy, "w").write("".join(lines))
        sources.append(copy)
    return sources


def linked_m3(portable, device, outdir, main=M3_IMAGE, tag="image", per_object=False):
    """Code and RAM of the stack's objects in a linked, garbage-collected Cortex-M3 image (and,
    with per_object, the code of each)."""
    name, cc, _, flags = TARGETS[2]
    objs = []
    for src in portable + device + [os.path.join(DEVICE, "application_data.cpp"), main]:
        obj = os.path.join(outdir, tag + "." + os.path.basename(src) + ".o")
        subprocess.run([cc, *COMMON, *flags, *INCLUDES, "-c", src, "-o", obj], check=True)
        objs.append(obj)
    image = os.path.join(outdir, tag + ".elf")
    mapfile = os.path.join(outdir, tag + ".map")
    subprocess.run([cc, *flags, "-nostdlib", "-nostartfiles", "-Wl,--gc-sections", "-Wl,-e,main",
                    f"-Wl,-Map,{mapfile}", *objs, "-o", image], check=True)
    stack = {tag + "." + os.path.basename(src) + ".o" for src in portable}
    code = ram = 0
    codes = {}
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
            module = obj[len(tag) + 1:-2]
            codes[module] = codes.get(module, 0) + size
        elif section.startswith((".data", ".bss")):
            ram += size
    return (code, ram, codes) if per_object else (code, ram)


# RAM that specified records and capacities fix: (expression, why). The field order and types of
# these records are given, and C enums are a word each. The sizes are the Cortex-M3 compiler's, of
# the records as the modules hold them (inside each module's one data record).
FORCED = [
    ("sizeof(CO_COB_T) * CO_COB_CNT", "COB table: 7 x CO_COB_T, fields and inhibit timer as given"),
    ("sizeof(CO_RX_MESSAGE_T) * CO_REC_BUFFER_CNT", "receive ring: 5 x CO_RX_MESSAGE_T"),
    ("sizeof(CO_TX_ENTRY_T) * CO_TR_BUFFER_CNT", "transmit buffers: 5 x CO_TX_ENTRY_T"),
    ("sizeof(CO_OD_DATA_VARIABLES_T)",
     "the binding's copy of the 29 value-table pointers"),
]
FORCED_HEADERS = ["gen_define.h", "ico_cobhandler.h", "ico_queue.h", "ico_odaccess.h"]


def forced_ram(outdir):
    """(why, bytes) of each record in FORCED: one array of that size each, read back with nm."""
    _, cc, _, flags = TARGETS[2]
    src = os.path.join(outdir, "forced.cpp")
    with open(src, "w") as f:
        for h in FORCED_HEADERS:
            f.write(f'#include "{h}"\n')
        for i, (expr, _) in enumerate(FORCED):
            f.write(f'extern "C" char forced_{i}[{expr}];\nchar forced_{i}[{expr}];\n')
    obj = os.path.join(outdir, "forced.o")
    subprocess.run([cc, *COMMON, *flags, *INCLUDES, "-c", src, "-o", obj], check=True)
    out = subprocess.run(["arm-none-eabi-nm", "-S", obj], check=True, capture_output=True,
                         text=True).stdout
    sizes = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 4 and parts[3].startswith("forced_"):
            sizes[int(parts[3][len("forced_"):])] = int(parts[1], 16)
    return [(why, sizes[i]) for i, (_, why) in enumerate(FORCED)]


def store_device(outdir):
    """tarvo-io16's generated files, or None without codevgen."""
    candidates = [os.environ.get("CODEVGEN", "")] + [
        os.path.join(ROOT, b, "tools", "codevgen", "codevgen") for b in ("build-bench", "build")]
    codevgen = next((c for c in candidates if c and os.access(c, os.X_OK)), None)
    if codevgen is None:
        return None
    out = os.path.join(outdir, "tarvo-io16")
    os.makedirs(out, exist_ok=True)
    subprocess.run([codevgen, *IO16_OPTIONS, "-o", out, IO16_EDS], check=True,
                   stdout=subprocess.DEVNULL)
    return out


def binding_growth(targets, outdir, store_dir):
    """What the store option adds to the binding: the store device's build less the demo's
    (the service's row)."""
    growth = {}
    for name, cc, sz, flags in targets:
        with_store = measure(cc, sz, flags, BINDING, outdir, store_dir)
        without = measure(cc, sz, flags, BINDING, outdir, DEVICE)
        growth[name] = [with_store[0] - without[0], with_store[1] - without[1]]
    return growth


def main():
    quiet = "--json" in sys.argv[1:]
    options = optional_modules()
    option = set(STORE_OPTION + STORE_OPTION_DRIVER).union(*options.values())
    portable = sorted(p for p in glob.glob(os.path.join(ROOT, "colib", "src", "*.cpp"))
                      if p not in option)
    drivers = sorted(p for p in glob.glob(os.path.join(ROOT, "colib", "drivers", "linux", "*.cpp"))
                     if p not in option)
    device = [os.path.join(DEVICE, "gen_objdict.cpp")]
    targets = [t for t in TARGETS if shutil.which(t[1]) and shutil.which(t[2])]
    with tempfile.TemporaryDirectory() as outdir:
        totals = table("Stack (portable modules; code = text, RAM = data + bss, bytes)",
                       portable, targets, outdir, quiet)
        host = [t for t in targets if not t[1].startswith("arm-")]
        drv = table("Listed apart: Linux drivers", drivers, host, outdir, quiet)
        dev = table("Listed apart: demo device dictionary and start-up", device, targets, outdir,
                    quiet)
        store = store_drv = None
        store_dir = store_device(outdir)
        if store_dir is not None:
            store = table("Listed apart: store service option (off in the demo; tarvo-io16's "
                          "gen_define.h)", STORE_OPTION, targets, outdir, quiet, store_dir,
                          [("co_binding.cpp: growth with the option",
                            binding_growth(targets, outdir, store_dir))])
            store_drv = table("Listed apart: Linux store driver (with the store service or the "
                              "LSS slave only)",
                              STORE_OPTION_DRIVER, host, outdir, quiet, store_dir)
        elif not quiet:
            print("\nstore service option: codevgen not found (build it, or set CODEVGEN)")
        # the store service has its table above, measured on the device that has it
        added = {switch: option_table(switch, sources, portable, targets, outdir, quiet)
                 for switch, sources in options.items() if switch in OPTIONS}
        linked = no_leds = None
        forced = []
        if any(t[0] == "Cortex-M3 -Os" for t in targets):
            linked = linked_m3(portable, device, outdir)
            startup, main_no_leds = without_leds(outdir)
            no_leds = linked_m3(portable, [startup], outdir, main_no_leds, "noleds", True)
            forced = forced_ram(outdir)
    if quiet:
        print(json.dumps({"stack": totals, "drivers": drv, "device": dev, "linked_m3": linked,
                          "linked_m3_no_leds": no_leds[:2] if no_leds else None,
                          "forced": forced, "store_option": store, "store_driver": store_drv,
                          "options": added,
                          "budget": {"code": CODE_BUDGET_M3, "ram": RAM_BUDGET_M3}}))
        return 0
    for why, size in forced:
        print(f"Cortex-M3 RAM fixed by a specified record: {why}: {size} bytes")
    if linked is not None:
        print(f"\nCortex-M3 -Os image for the demo's use, --gc-sections (information): "
              f"stack code {linked[0]}, RAM {linked[1]} bytes")
        print(f"The same for a device without status LEDs (no coLedInit, no lamp functions): "
              f"stack code {no_leds[0]}, RAM {no_leds[1]} bytes; of it co_led.cpp "
              f"{no_leds[2].get('co_led.cpp', 0)} bytes")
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
