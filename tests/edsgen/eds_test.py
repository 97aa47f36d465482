#!/usr/bin/env python3
"""Checks the generated EDS of the demo device against its dictionary.

The file is read with Python's standard INI parser. Expected values come from the facts
program: the raw dictionary tables as the device starts, and what the running stack
reports for every entry after its start-up (value, PDO mappability). Data type names are
read from the stack's public header, so no table of this test restates the generator.

usage: test_eds.py --eds FILE --facts PROGRAM --header co_odaccess.h
"""
import argparse
import configparser
import json
import re
import subprocess
import sys
import unittest

ARGS = None
FACTS = None
EDS = None
DTYPES = None  # number -> name without CO_DTYPE_

FIXED_SECTIONS = {"FileInfo", "DeviceInfo", "DummyUsage", "Comments", "MandatoryObjects",
                  "OptionalObjects", "ManufacturerObjects"}

# CiA 301 data type indexes by the width part of the stack's type names.
CIA_TYPES = {"I8": 0x0002, "I16": 0x0003, "I32": 0x0004, "U8": 0x0005, "U16": 0x0006,
             "U32": 0x0007, "R32": 0x0008, "VS": 0x0009, "OS": 0x000A, "DOMAIN": 0x000F}
OBJECT_TYPES = {0: 0x7, 1: 0x8, 2: 0x9}  # VAR, ARRAY, RECORD (CO_ODTYPE_T order)

READABLE, WRITABLE, NUMERIC, HAS_DEFAULT, HAS_LIMITS = 0x01, 0x02, 0x04, 0x40, 0x80

# COB-IDs of the CiA 301 predefined connection set that this device carries.
NODE_ID_DEPENDENT = {(0x1014, 0), (0x1200, 1), (0x1200, 2), (0x1400, 1), (0x1800, 1)}


def load():
    global FACTS, EDS, DTYPES
    with open(ARGS.header, encoding="ascii") as f:
        DTYPES = {int(n): name for name, n in re.findall(r"CO_DTYPE_(\w+) = (\d+)", f.read())}
    out = subprocess.run([ARGS.facts], capture_output=True, text=True, timeout=60)
    FACTS = json.loads(out.stdout)
    if out.returncode != 0:
        raise RuntimeError("facts program failed (%d): %s, unknown tables %s" %
                           (out.returncode, out.stderr, FACTS.get("unknownTables")))
    EDS = configparser.ConfigParser(interpolation=None, strict=True, empty_lines_in_values=False)
    EDS.optionxform = str  # keys keep their case, as CiA 306 writes them
    with open(ARGS.eds, encoding="ascii") as f:
        EDS.read_file(f)


def parse_number(text):
    """A CiA 306 number: decimal, 0x hex, leading-zero octal, optionally $NODEID+..."""
    t = text.strip()
    node = 0
    if t.upper().startswith("$NODEID"):
        t = t[len("$NODEID"):].strip()
        if not t.startswith("+"):
            raise ValueError("no + after $NODEID in %r" % text)
        t = t[1:].strip()
        node = FACTS["defines"]["nodeId"]
    if t.lower().startswith("0x"):
        value = int(t[2:], 16)
    elif len(t) > 1 and t.startswith("0"):
        value = int(t[1:], 8)
    else:
        value = int(t, 10)
    return value + node


def entries():
    """(index, object record, sub record, EDS section name) of every entry."""
    for obj in FACTS["objects"]:
        for sub in obj["subs"]:
            if obj["odType"] == 0:
                name = "%04X" % obj["index"]
            else:
                name = "%04Xsub%X" % (obj["index"], sub["sub"])
            yield obj["index"], obj, sub, name


def split_type(dtype):
    """('U8', 'CONST') from U8_CONST, ('VS', 'PTR') from VS_PTR, ('DOMAIN', '') ..."""
    name = DTYPES[dtype]
    width, _, cls = name.partition("_")
    return width, cls


def table_default(width, idx):
    """Element idx of the constant table of a width, where the device has one."""
    table = FACTS["tables"].get("od_const_%s" % width.lower())
    return None if table is None else table[idx]


class FileStructure(unittest.TestCase):
    def test_the_stack_started_for_the_live_values(self):
        self.assertEqual(FACTS["initResult"], 0)

    def test_sections_are_the_dictionary_and_nothing_else(self):
        expected = set(FIXED_SECTIONS)
        for obj in FACTS["objects"]:
            expected.add("%04X" % obj["index"])
        for _, _, _, name in entries():
            expected.add(name)
        self.assertEqual(set(EDS.sections()), expected)
        for name in EDS.sections():
            if name not in FIXED_SECTIONS:
                self.assertRegex(name, r"^[0-9A-F]{4}(sub[0-9A-F]{1,2})?$")

    def test_file_info(self):
        fi = EDS["FileInfo"]
        self.assertEqual(fi["EDSVersion"], "4.0")
        self.assertEqual(fi["FileName"], "tarvo-demo.eds")
        for key in ("FileVersion", "FileRevision"):
            self.assertIn(int(fi[key]), range(256), key)
        self.assertRegex(fi["CreationTime"], r"^(0[1-9]|1[0-2]):[0-5][0-9](AM|PM)$")
        self.assertRegex(fi["CreationDate"], r"^(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])-\d{4}$")
        self.assertTrue(fi["CreatedBy"])
        self.assertTrue(fi["Description"])

    def test_device_info(self):
        di = EDS["DeviceInfo"]
        live = {(i, s["sub"]): s["live"] for i, _, s, _ in entries()}
        self.assertEqual(parse_number(di["VendorNumber"]), live[(0x1018, 1)])
        self.assertEqual(parse_number(di["ProductNumber"]), live[(0x1018, 2)])
        self.assertEqual(parse_number(di["RevisionNumber"]), live[(0x1018, 3)])
        self.assertEqual(di["ProductName"], live[(0x1008, 0)])
        self.assertTrue(di["VendorName"])
        self.assertTrue(di["OrderCode"])
        self.assertEqual(int(di["NrOfRXPDO"]), FACTS["defines"]["recPdoCnt"])
        self.assertEqual(int(di["NrOfTXPDO"]), FACTS["defines"]["trPdoCnt"])
        for rate in (10, 20, 50, 125, 250, 500, 800, 1000):
            self.assertEqual(di["BaudRate_%d" % rate], "1", rate)
        fixed = {"SimpleBootUpSlave": "1", "SimpleBootUpMaster": "0", "Granularity": "8",
                 "DynamicChannelsSupported": "0", "CompactPDO": "0", "GroupMessaging": "0",
                 "LSS_Supported": "0"}
        for key, value in fixed.items():
            self.assertEqual(di[key], value, key)

    def test_dummy_usage_is_what_receive_mapping_takes(self):
        du = EDS["DummyUsage"]
        self.assertEqual(len(du), 7)
        for n, accepted in enumerate(FACTS["dummyRecMap"], start=1):
            self.assertEqual(du["Dummy%04d" % n], "1" if accepted else "0", n)

    def test_comments_count(self):
        c = EDS["Comments"]
        lines = int(c["Lines"])
        self.assertEqual(set(c.keys()), {"Lines"} | {"Line%d" % i for i in range(1, lines + 1)})


class ObjectLists(unittest.TestCase):
    def listed(self, section):
        s = EDS[section]
        count = int(s["SupportedObjects"])
        keys = set(s.keys()) - {"SupportedObjects"}
        self.assertEqual(keys, {str(i) for i in range(1, count + 1)}, section)
        for i in range(1, count + 1):
            self.assertRegex(s[str(i)], r"^0x[0-9A-F]{4}$")
        return [int(s[str(i)], 16) for i in range(1, count + 1)]

    def test_mandatory_objects(self):
        s = EDS["MandatoryObjects"]
        self.assertEqual(s["SupportedObjects"], "3")
        self.assertEqual([s["1"], s["2"], s["3"]], ["0x1000", "0x1001", "0x1018"])

    def test_lists_partition_the_dictionary(self):
        mandatory = self.listed("MandatoryObjects")
        optional = self.listed("OptionalObjects")
        manufacturer = self.listed("ManufacturerObjects")
        everything = mandatory + optional + manufacturer
        self.assertEqual(len(everything), len(set(everything)), "an object listed twice")
        self.assertEqual(sorted(everything), [o["index"] for o in FACTS["objects"]])
        for index in optional:
            self.assertTrue(0x1000 <= index <= 0x1FFF or 0x6000 <= index <= 0xFFFF, hex(index))
        for index in manufacturer:
            self.assertTrue(0x2000 <= index <= 0x5FFF, hex(index))


class Objects(unittest.TestCase):
    def test_object_sections(self):
        for obj in FACTS["objects"]:
            with self.subTest(index=hex(obj["index"])):
                s = EDS["%04X" % obj["index"]]
                self.assertTrue(s["ParameterName"])
                self.assertEqual(int(s["ObjectType"], 16), OBJECT_TYPES[obj["odType"]])
                if obj["odType"] != 0:
                    self.assertEqual(int(s["SubNumber"]), obj["numberOfSubs"])
                    self.assertNotIn("DataType", s)
                else:
                    self.assertNotIn("SubNumber", s)

    def test_type_access_and_mapping_of_every_entry(self):
        for index, _, sub, name in entries():
            with self.subTest(entry=name):
                s = EDS[name]
                width, cls = split_type(sub["dType"])
                self.assertTrue(s["ParameterName"])
                self.assertEqual(int(s["ObjectType"], 16), 0x7)
                self.assertEqual(int(s["DataType"], 16), CIA_TYPES[width])
                readable = bool(sub["attr"] & READABLE)
                writable = bool(sub["attr"] & WRITABLE)
                if cls == "CONST":
                    expected = "const"
                    self.assertFalse(writable)
                else:
                    expected = {(True, True): "rw", (True, False): "ro",
                                (False, True): "wo"}[(readable, writable)]
                self.assertEqual(s["AccessType"], expected)
                # Mappable as the stack itself decides it for a PDO mapping entry.
                self.assertEqual(s["PDOMapping"], "1" if sub["tpdo"] or sub["rpdo"] else "0")

    def test_default_of_every_entry(self):
        node_dependent_seen = set()
        for index, _, sub, name in entries():
            with self.subTest(entry=name):
                s = EDS[name]
                width, cls = split_type(sub["dType"])
                if width in ("OS", "DOMAIN"):
                    self.assertNotIn("DefaultValue", s)  # application buffers
                    continue
                self.assertIn("DefaultValue", s)
                text = s["DefaultValue"]
                if width == "VS":
                    table = "od_const_vis_string" if cls == "CONST" else "od_vis_string"
                    self.assertEqual(text, FACTS["tables"][table][sub["tableIdx"]])
                    self.assertEqual(text, sub["live"])
                    continue
                value = parse_number(text)
                if "$NODEID" in text.upper():
                    node_dependent_seen.add((index, sub["sub"]))
                # The raw tables: a constant's value, a variable's default or start value,
                # the default a service loads.
                if cls == "CONST":
                    self.assertEqual(value, FACTS["tables"]["od_const_%s" % width.lower()]
                                     [sub["tableIdx"]])
                elif cls == "VAR":
                    if sub["attr"] & HAS_DEFAULT:
                        self.assertEqual(value, table_default(width, sub["defValIdx"]))
                    else:
                        self.assertEqual(value, FACTS["tables"]["od_%s" % width.lower()]
                                         [sub["tableIdx"]])
                elif (index, sub["sub"]) not in NODE_ID_DEPENDENT:
                    self.assertEqual(value, table_default(width, sub["defValIdx"]))
                # And the device itself: right after start-up an SDO upload reads what the
                # EDS says (where the stack has a value to read).
                if sub["live"] is not None:
                    self.assertEqual(value, sub["live"])
        present = {(i, s["sub"]) for i, _, s, _ in entries()} & NODE_ID_DEPENDENT
        self.assertEqual(node_dependent_seen, present)

    def test_limits_only_where_the_dictionary_has_them(self):
        for index, _, sub, name in entries():
            with self.subTest(entry=name):
                s = EDS[name]
                self.assertEqual("LowLimit" in s, "HighLimit" in s)
                if "LowLimit" not in s:
                    continue
                width, _ = split_type(sub["dType"])
                self.assertTrue(sub["attr"] & HAS_LIMITS)
                low, high = parse_number(s["LowLimit"]), parse_number(s["HighLimit"])
                self.assertEqual(low, table_default(width, sub["limitMinIdx"]))
                self.assertEqual(high, table_default(width, sub["limitMaxIdx"]))
                self.assertLessEqual(low, sub["live"])
                self.assertLessEqual(sub["live"], high)

    def test_parameter_names_are_unique_within_an_object(self):
        for obj in FACTS["objects"]:
            if obj["odType"] == 0:
                continue
            names = [EDS["%04Xsub%X" % (obj["index"], s["sub"])]["ParameterName"]
                     for s in obj["subs"]]
            self.assertEqual(len(names), len(set(names)), hex(obj["index"]))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--eds", required=True)
    parser.add_argument("--facts", required=True)
    parser.add_argument("--header", required=True)
    ARGS, rest = parser.parse_known_args()
    load()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
