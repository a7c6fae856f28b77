# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
"""The udev rules and the loader's systemd unit, as the build generates them.

Run by CTest with the environment:
  ORM_RULES       the build's rules file      ORM_UNIT_IN     the build's unit (before install)
  ORM_RULES_TEMPLATE, ORM_RULES_SCRIPT        to generate the rules for another vendor ID
  ORM_VENDOR_ID, ORM_RAW_PRODUCT_IDS, ORM_PROGRAMMED_PRODUCT_IDS (','-separated), ORM_BOARD_GROUP
  ORM_PRESET_UNIT_IN                          the build's preset unit (before install)
  ORM_ORMSIM      the build's ormsim (for the restart case and udevadm test; optional)
"""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

ENV = os.environ
RAW_IDS = [int(x, 0) for x in ENV["ORM_RAW_PRODUCT_IDS"].split(",")]
PROGRAMMED_IDS = [int(x, 0) for x in ENV["ORM_PROGRAMMED_PRODUCT_IDS"].split(",")]
PRESET_UNIT = "ormel-preset@.service"
VENDOR = int(ENV["ORM_VENDOR_ID"], 0)
GROUP = ENV["ORM_BOARD_GROUP"]
UNIT = "ormel-loader.service"

# One rule: comma-separated KEY[{ATTR}] OP "VALUE" pairs.
PAIR = re.compile(r'\s*([A-Z_]+)(\{[A-Za-z_]+\})?\s*(==|!=|\+=|-=|:=|=)\s*"([^"]*)"\s*')


def parse_rules(text):
    """The rules as lists of (key, attribute, operator, value); fails on a line
    that is not a comment, blank or a list of pairs."""
    rules = []
    for number, line in enumerate(text.splitlines(), 1):
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        pairs, pos = [], 0
        while pos < len(line):
            match = PAIR.match(line, pos)
            if not match:
                raise AssertionError(f"line {number} does not parse at column {pos}: {line}")
            pairs.append(match.groups())
            pos = match.end()
            if pos < len(line):
                if line[pos] != ",":
                    raise AssertionError(f"line {number}: expected ',' at column {pos}: {line}")
                pos += 1
        rules.append(pairs)
    return rules


def generate_rules(vendor_id):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "rules")
        subprocess.run(["cmake", f"-DVENDOR_ID={vendor_id}",
                        f"-DRAW_PRODUCT_IDS={ENV['ORM_RAW_PRODUCT_IDS'].replace(',', ';')}", f"-DGROUP={GROUP}",
                        f"-DUNIT={UNIT}",
                        f"-DPROGRAMMED_PRODUCT_IDS={ENV['ORM_PROGRAMMED_PRODUCT_IDS'].replace(',', ';')}",
                        "-DPRESET_UNIT=ormel-preset@", f"-DTEMPLATE={ENV['ORM_RULES_TEMPLATE']}",
                        f"-DOUTPUT={out}", "-P", ENV["ORM_RULES_SCRIPT"]], check=True)
        with open(out) as f:
            return f.read()


def read(path):
    with open(path) as f:
        return f.read()


def unit_settings(text):
    settings = {}
    for line in text.splitlines():
        if "=" in line and not line.startswith(("#", "[")):
            key, value = line.split("=", 1)
            settings.setdefault(key, []).append(value)
    return settings


class UdevRules(unittest.TestCase):
    def setUp(self):
        self.text = read(ENV["ORM_RULES"])
        self.rules = parse_rules(self.text)

    def test_every_line_parses_and_the_flow_ends_at_its_label(self):
        gotos = {v for rule in self.rules for k, _, _, v in rule if k == "GOTO"}
        labels = {v for rule in self.rules for k, _, _, v in rule if k == "LABEL"}
        self.assertEqual(gotos, labels)
        self.assertEqual(self.rules[-1], [("LABEL", None, "=", "ormel_boards_end")])

    def test_only_the_build_vendor_passes_and_it_gets_no_world_access(self):
        vendor_checks = [r for r in self.rules if ("ATTR", "{idVendor}", "!=", f"{VENDOR:04x}") in r]
        self.assertEqual(len(vendor_checks), 1)
        modes = [v for rule in self.rules for k, _, _, v in rule if k == "MODE"]
        self.assertTrue(modes)
        for mode in modes:
            self.assertEqual(int(mode, 8) & 0o007, 0, f"MODE {mode} grants others access")
        access = [r for r in self.rules if any(k == "MODE" for k, _, _, _ in r)][0]
        self.assertIn(("GROUP", None, "=", GROUP), access)
        self.assertIn(("TAG", None, "+=", "uaccess"), access)

    def wanting(self, unit):
        return [r for r in self.rules if ("ENV", "{SYSTEMD_WANTS}", "+=", unit) in r]

    def test_only_raw_boards_ask_for_the_loader(self):
        wants = [r for r in self.rules if any(k == "ENV" and a == "{SYSTEMD_WANTS}" for k, a, _, _ in r)]
        self.assertEqual(len(wants), 2)  # the loader, and the presets
        self.assertEqual(len(self.wanting(UNIT)), 1)
        rule = self.wanting(UNIT)[0]
        self.assertIn(("TAG", None, "+=", "systemd"), rule)
        self.assertIn(("ENV", "{SYSTEMD_WANTS}", "+=", UNIT), rule)
        products = [v for k, a, op, v in rule if a == "{idProduct}" and op == "=="]
        self.assertEqual(len(products), 1)
        self.assertEqual(sorted(int(p, 16) for p in products[0].split("|")), sorted(RAW_IDS))
        for raw in RAW_IDS:  # a programmed ID (bit 15 set) is not among them
            self.assertNotIn(f"{raw | 0x8000:04x}", products[0].split("|"))

    def test_only_programmed_boards_ask_for_their_preset_by_location(self):
        rules = self.wanting("ormel-preset@%k.service")
        self.assertEqual(len(rules), 1)
        rule = rules[0]
        self.assertIn(("TAG", None, "+=", "systemd"), rule)
        products = [v for k, a, op, v in rule if a == "{idProduct}" and op == "=="]
        self.assertEqual(len(products), 1)
        self.assertEqual(sorted(int(p, 16) for p in products[0].split("|")), sorted(PROGRAMMED_IDS))
        self.assertFalse(set(RAW_IDS) & set(PROGRAMMED_IDS))

    def test_the_rules_come_before_the_seat_rules_and_skip_removals_first(self):
        self.assertLess(os.path.basename(ENV["ORM_RULES"]), "73-seat-late.rules")
        self.assertEqual(self.rules[0][0], ("ACTION", None, "==", "remove"))

    def test_another_vendor_id_gives_another_file(self):
        other = 0x1234 if VENDOR != 0x1234 else 0x4321
        text = generate_rules(hex(other))
        self.assertNotEqual(text, self.text)
        self.assertIn(f'ATTR{{idVendor}}!="{other:04x}"', text)
        self.assertNotIn(f'"{VENDOR:04x}"', text)
        self.assertIn('ATTR{idVendor}!="04b4"', generate_rules("0x4B4"))  # padded, lower case
        parse_rules(text)

    def test_the_parser_refuses_a_broken_line(self):
        with self.assertRaises(AssertionError):
            parse_rules('ATTR{idVendor}=="fff0" MODE="0660"\n')
        with self.assertRaises(AssertionError):
            parse_rules('ATTR{idVendor}=="fff0", MODE="0660\n')


@unittest.skipUnless(ENV.get("ORM_ORMSIM") and shutil.which("udevadm") and shutil.which("unshare")
                     and os.geteuid() == 0,
                     "needs ormsim, udevadm, unshare and root (a mount namespace for the rules)")
class UdevadmTestOnEmulatedBoards(unittest.TestCase):
    """udevadm test runs the build's rules, and only them (a private mount
    namespace hides the system's), on boards of an emulated bus."""

    SCRIPT = r"""
set -e
for d in /etc/udev/rules.d /lib/udev/rules.d /usr/lib/udev/rules.d /run/udev/rules.d; do
  if [ -d "$d" ]; then mount -t tmpfs none "$d"; fi
done
cp "$RULES" /etc/udev/rules.d/
for device in /sys/bus/usb/devices/*; do
  [ -f "$device/idProduct" ] || continue
  echo "device ${device##*/} $(cat "$device/idVendor") $(cat "$device/idProduct")"
  udevadm test --action=add "$device" 2>/dev/null | grep -E '^(SYSTEMD_WANTS|TAGS)=' || true
done
"""

    def test_programmed_boards_want_their_preset_and_raw_boards_the_loader(self):
        # Every model programmed, the loader's models raw too, some behind a hub.
        boards = ["tavro:programmed@1-2.3", "brodny:raw@1-2.4", "pelvor@1-5"]
        with tempfile.TemporaryDirectory() as tmp:
            script = os.path.join(tmp, "udevtest.sh")
            with open(script, "w") as f:
                f.write(self.SCRIPT)
            argv = [ENV["ORM_ORMSIM"], "--timeout", "60"]
            for board in boards + ["zephal:programmed", "mirsk:raw", "fennow"]:
                argv += ["--board", board]
            argv += ["--exec", f"run env RULES={ENV['ORM_RULES']} unshare -m sh {script}"]
            result = subprocess.run(argv, capture_output=True, text=True, timeout=180)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        seen = {}
        for line in result.stdout.splitlines():
            if line.startswith("device "):
                _, location, vendor, product = line.split()
                current = seen.setdefault(location, {"vendor": int(vendor, 16),
                                                     "product": int(product, 16)})
            elif line.startswith(("SYSTEMD_WANTS=", "TAGS=")):
                key, value = line.split("=", 1)
                current[key] = value
        products = {v["product"] for v in seen.values()}
        self.assertTrue({0x8001, 0x0030, 0x8011} <= products, seen)
        for location, device in seen.items():
            with self.subTest(location=location):
                if device["vendor"] != VENDOR:  # the hubs on the way: nothing
                    self.assertNotIn("SYSTEMD_WANTS", device)
                    continue
                self.assertIn(":systemd:", device.get("TAGS", ""))
                if device["product"] in PROGRAMMED_IDS:
                    self.assertEqual(device.get("SYSTEMD_WANTS"), f"ormel-preset@{location}.service")
                else:
                    self.assertIn(device["product"], RAW_IDS)
                    self.assertEqual(device.get("SYSTEMD_WANTS"), UNIT)
        self.assertEqual(seen["1-2.3"]["SYSTEMD_WANTS"], "ormel-preset@1-2.3.service")


class PresetUnit(unittest.TestCase):
    def setUp(self):
        self.settings = unit_settings(read(ENV["ORM_PRESET_UNIT_IN"]))
        self.loader = unit_settings(read(ENV["ORM_UNIT_IN"]))

    def test_it_applies_the_preset_of_its_instances_location_once(self):
        s = self.settings
        exec_start = s["ExecStart"]
        self.assertEqual(len(exec_start), 1)
        self.assertTrue(exec_start[0].endswith("/ormctl apply %i"), exec_start)
        self.assertEqual(s["Type"], ["oneshot"])
        self.assertEqual(s["ConditionPathExists"], ["/etc/ormel/boards.toml"])
        self.assertNotIn("Restart", s)
        self.assertNotIn("WantedBy", s)  # started by udev, not at boot

    def test_it_is_sandboxed_as_the_loader_is(self):
        sandbox = {k: v for k, v in self.loader.items()
                   if k not in ("ExecStart", "Restart", "RestartSec", "Type", "Description",
                                "Documentation", "StartLimitIntervalSec", "StartLimitBurst")}
        for key, value in sandbox.items():
            with self.subTest(key=key):
                self.assertEqual(self.settings.get(key), value)


class LoaderUnit(unittest.TestCase):
    def setUp(self):
        self.settings = unit_settings(read(ENV["ORM_UNIT_IN"]))

    def test_it_runs_the_loader_without_arguments_and_restarts_it_after_a_success(self):
        exec_start = self.settings["ExecStart"]
        self.assertEqual(len(exec_start), 1)
        self.assertTrue(exec_start[0].endswith("/OrmelLoader"), exec_start)
        self.assertEqual(self.settings["Restart"], ["on-success"])
        self.assertGreater(int(self.settings["StartLimitBurst"][0]), 1)
        self.assertNotIn("WantedBy", self.settings)  # started by udev, not at boot

    def test_the_sandbox_still_reaches_usb_device_nodes_and_udev_events(self):
        s = self.settings
        self.assertEqual(s["PrivateDevices"], ["no"])
        self.assertEqual(s["DevicePolicy"], ["closed"])
        self.assertIn("char-usb_device rw", s["DeviceAllow"])
        self.assertIn("AF_NETLINK", s["RestrictAddressFamilies"][0].split())
        self.assertNotIn("PrivateNetwork", s)
        self.assertNotIn("PrivateUsers", s)
        self.assertEqual(s["DynamicUser"], ["yes"])
        self.assertEqual(s["SupplementaryGroups"], [GROUP])
        self.assertEqual(s["ProtectSystem"], ["strict"])
        self.assertEqual(s["CapabilityBoundingSet"], [""])

    @unittest.skipUnless(ENV.get("ORM_ORMSIM"), "ormsim is not built")
    def test_restarting_after_a_success_programs_a_board_that_a_single_run_leaves_raw(self):
        # Two raw boards are attached when the loader starts: it programs one
        # and ends (status 0), so the other one's start request has nothing to
        # start. The unit's restart policy, played here by a shell loop that
        # starts the loader again while it ends with status 0, programs it.
        self.assertEqual(self.settings["Restart"], ["on-success"])
        count = "ormctl list | grep -c -e Tavro -e Brodny"
        single = self.run_session(["run OrmelLoader", f"run sh -c '{count}; exit 0'"])
        self.assertEqual(single.count(" programmed. Product ID: "), 1, single)
        self.assertRegex(single, r"(?m)^1$")

        # Restart=on-success with the unit's RestartSec; the loader is ended
        # with the session.
        pause = self.settings["RestartSec"][0]
        supervisor = (f"trap 'kill $pid; exit 0' TERM; "
                      f"while OrmelLoader & pid=$!; wait $pid; do sleep {pause}; done")
        restarted = self.run_session([
            f"start {supervisor}",
            f"run sh -c 'until [ \"$({count})\" = 2 ]; do sleep 0.1; done'",
            "quit"])
        self.assertIn("Tavro programmed. Product ID: 8001", restarted)
        self.assertIn("Brodny programmed. Product ID: 8030", restarted)

    @staticmethod
    def run_session(commands):
        argv = [ENV["ORM_ORMSIM"], "--timeout", "60", "--board", "tavro:raw",
                "--board", "brodny:raw"]
        for command in commands:
            argv += ["--exec", command]
        result = subprocess.run(argv, capture_output=True, text=True, timeout=180)
        if result.returncode != 0:
            raise AssertionError(f"ormsim failed ({result.returncode}):\n"
                                 f"{result.stdout}{result.stderr}")
        return result.stdout


if __name__ == "__main__":
    unittest.main()
