#!/usr/bin/env python3
"""The demo device's hand-made tables and the tables codevgen makes from the demo's EDS agree.

Round trip: hand-made tables -> edsgen -> tarvo-demo.eds -> codevgen -> generated tables
-> edsgen -> tarvo-demo-gen.eds. Checked here:
  * the two EDS files describe the same objects (every key of every object section, and the
    device information), so the generated tables say on the bus what the hand-made ones say;
  * the two dictionaries, as the started stack sees them (od_dump built with each), have the
    same entries, storage classes, sizes, values, service defaults and PDO mappability. The
    only differences allowed are the ones an EDS cannot carry, listed in EDS_CANNOT_SAY;
  * the two gen_define.h files define the same names with the same values.

usage: demo_agreement_test.py --eds A --eds-gen B --dump P --dump-gen Q --define H --define-gen G
"""
import argparse
import configparser
import json
import re
import subprocess
import sys
import unittest

ARGS = None

READABLE, WRITABLE, HAS_DEFAULT, HAS_LIMITS = 0x01, 0x02, 0x40, 0x80

# The hand-made table keeps these VAR numbers over an NMT reset (no CO_OD_HAS_DEFAULT); an EDS
# has no way to say so (its DefaultValue is always the value a reset restores), so codevgen
# gives them the reset to the value the EDS states.
EDS_CANNOT_SAY = {(0x1029, 2), (0x3000, 1), (0x3000, 2)}

# Storage classes (CO_DATA_TYPE_T) whose entries the reset and the generic limit check read
# the attribute bits D and L of: the VAR and PTR numbers. For every other class the bits do
# nothing and may differ.
VAR_OR_PTR = {0, 2, 3, 5, 9, 11, 21, 23, 24, 26, 27, 29, 61, 63}


def eds(path):
    p = configparser.ConfigParser(interpolation=None, strict=True)
    p.optionxform = str
    with open(path, encoding="ascii") as f:
        p.read_file(f)
    return p


def dump(program):
    out = subprocess.run([program], capture_output=True, text=True, timeout=60, check=True)
    d = json.loads(out.stdout)
    return {(e["index"], e["sub"]): e for e in d["entries"]}


def defines(path):
    with open(path, encoding="ascii") as f:
        text = f.read()
    return dict(re.findall(r"^#define (CO_\w+) (\S+)", text, re.M))


class EdsRoundTrip(unittest.TestCase):
    def test_object_sections_are_equal(self):
        a, b = eds(ARGS.eds), eds(ARGS.eds_gen)
        objects = [s for s in a.sections() if re.match(r"^[0-9A-F]{4}", s)] + [
            "MandatoryObjects", "OptionalObjects", "ManufacturerObjects", "DummyUsage", "Comments"]
        self.assertEqual(sorted(s for s in b.sections() if re.match(r"^[0-9A-F]{4}", s)),
                         sorted(s for s in objects if re.match(r"^[0-9A-F]{4}", s)))
        for name in objects:
            with self.subTest(section=name):
                self.assertEqual(dict(a[name]), dict(b[name]))

    def test_device_info_is_equal(self):
        self.assertEqual(dict(eds(ARGS.eds)["DeviceInfo"]), dict(eds(ARGS.eds_gen)["DeviceInfo"]))


class Dictionaries(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.hand = dump(ARGS.dump)
        cls.gen = dump(ARGS.dump_gen)

    def test_same_entries(self):
        self.assertEqual(sorted(self.hand), sorted(self.gen))

    def test_entries_agree(self):
        for key in sorted(self.hand):
            h, g = self.hand[key], self.gen.get(key)
            if g is None:
                continue  # reported by test_same_entries
            with self.subTest(entry="0x%04X sub %d" % key):
                for field in ("odType", "numberOfSubs", "highestSub", "dType", "size", "live",
                              "tpdo", "rpdo"):
                    self.assertEqual(h[field], g[field], field)
                mask = READABLE | WRITABLE | 0x3C  # numeric and the mapping bits
                if h["dType"] in VAR_OR_PTR:
                    mask |= HAS_DEFAULT | HAS_LIMITS
                if key in EDS_CANNOT_SAY:
                    mask &= ~HAS_DEFAULT
                self.assertEqual(h["attr"] & mask, g["attr"] & mask, "attr")
                if key not in EDS_CANNOT_SAY:
                    self.assertEqual(h["default"], g["default"], "default")

    def test_what_an_eds_cannot_say_is_all_that_differs(self):
        differ = set()
        for key, h in self.hand.items():
            g = self.gen.get(key)
            if g and h["dType"] in VAR_OR_PTR and (h["attr"] ^ g["attr"]) & HAS_DEFAULT:
                differ.add(key)
        self.assertEqual(differ, EDS_CANNOT_SAY)
        for key in EDS_CANNOT_SAY:
            # reset to the value the hand-made device starts with
            self.assertEqual(self.gen[key]["default"], self.hand[key]["live"])


class Capacities(unittest.TestCase):
    def test_gen_define_is_equal(self):
        hand, gen = defines(ARGS.define), defines(ARGS.define_gen)
        self.assertEqual(sorted(hand), sorted(gen), "the names of gen_define.h")
        for name in hand:
            self.assertEqual(hand[name], gen[name], name)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for opt in ("--eds", "--eds-gen", "--dump", "--dump-gen", "--define", "--define-gen"):
        parser.add_argument(opt, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
