#!/usr/bin/env python3
"""examples/ansible: the playbook, run by ansible-playbook against two host
names of this machine (local connection), installs the sample kit with the
built tolm8-setup on both; a second run changes nothing; a damaged kit on one
host fails that host only and leaves its templates untouched.

Each host has its own HOME, TMPDIR and target below a scratch folder, handed
to the program through the task environment. Ansible itself is kept inside
the scratch folder too: its home, configuration and temporary directories.
The outcome per host is read from ansible's recap (ok, changed, failed) and,
for a failed host, from the one-line JSON result of the failed task. Skips,
with the reason, when ansible-playbook is not installed. Run by CTest:
    python3 ansible_test.py Fleet
"""

import json
import os
import re
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "packaging"))
sys.path.insert(0, os.path.join(HERE, "..", "app"))
import packaging_support as ps  # noqa: E402
import wizard_driver as wd  # noqa: E402

EXAMPLE = os.path.join(ps.SOURCE, "examples", "ansible")
PLAYBOOK = os.path.join(EXAMPLE, "install-templates.yml")
SAMPLE_TREE = os.path.join(ps.SOURCE, "examples", "sample-kit")
SAMPLE_KIT = os.path.join(ps.BIN, "tolm8.dkx")
# What every host of the example inventory must set for the playbook.
HOST_VARIABLES = ("tolm8_setup_program", "tolm8_kit", "tolm8_target")
# One target with a space and one beyond ASCII: the playbook must hand
# them to the program as one argument each, unchanged.
HOSTS = {"ws-a": "templates dir", "ws-b": "шаблоны"}
RECAP = re.compile(r"^(\S+)\s+:\s+((?:\w+=\d+\s*)+)$")
FATAL = re.compile(r"^fatal: \[([^\]]+)\]: FAILED! => (\{.*\})$")


def tree_files(root):
    """Relative path -> bytes of every file below |root|."""
    return {path: content for path, (_kind, _mtime, content) in wd.tree_state(root).items()
            if content is not None}


class Play:
    """The outcome of one ansible-playbook run: its exit status, the recap
    counts per host, and the result of each host's failed task."""

    def __init__(self, completed):
        self.returncode = completed.returncode
        self.output = completed.stdout + completed.stderr
        self.recap = {}
        self.fatal = {}
        lines = completed.stdout.splitlines()
        if "PLAY RECAP" not in completed.stdout:
            return
        start = next(i for i, line in enumerate(lines) if line.startswith("PLAY RECAP"))
        for line in lines[start + 1:]:
            m = RECAP.match(line.strip())
            if m:
                self.recap[m.group(1)] = {k: int(v) for k, v in
                                          (p.split("=") for p in m.group(2).split())}
        for line in lines[:start]:
            m = FATAL.match(line)
            if m:
                self.fatal[m.group(1)] = json.loads(m.group(2))


class Fleet(ps.ScratchTestCase):
    def setUp(self):
        super().setUp()
        ps.need_tools(self, "ansible-playbook", "ansible-inventory")
        root = self.scratch
        self.ansible_home = os.path.join(root, "ansible")
        self.hosts = {}
        for name, target in HOSTS.items():
            host = os.path.join(root, "hosts", name)
            self.hosts[name] = {
                "home": os.path.join(host, "home"),
                "tmp": os.path.join(host, "tmp"),
                "target": os.path.join(host, target),
            }
            os.makedirs(self.hosts[name]["home"])
            os.makedirs(self.hosts[name]["tmp"])
        # One host has its private directory made below its home, as the
        # example inventory says ("~" is the home of the task environment),
        # the other in its TMPDIR (the playbook's default).
        self.hosts["ws-b"]["stage"] = os.path.join(self.hosts["ws-b"]["home"], "stage")
        os.makedirs(self.hosts["ws-b"]["stage"])
        self.config = os.path.join(root, "ansible.cfg")
        with open(self.config, "w") as f:
            f.write("[defaults]\n"
                    "gathering = explicit\n"
                    "fact_caching = memory\n"
                    "host_key_checking = False\n"
                    "retry_files_enabled = False\n"
                    "nocolor = True\n"
                    "stdout_callback = default\n"
                    "callback_result_format = json\n"
                    "local_tmp = %s\n"
                    "remote_tmp = %s\n"
                    "[connection]\n"
                    "pipelining = True\n"
                    % (os.path.join(self.ansible_home, "local-tmp"),
                       os.path.join(self.ansible_home, "remote-tmp")))

    def ansible_env(self):
        """ansible-playbook's own environment: everything it may write goes
        below the scratch folder; ansible wants a UTF-8 locale."""
        control_home = os.path.join(self.scratch, "control-home")
        os.makedirs(control_home, exist_ok=True)
        return {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": control_home,
            "LC_ALL": "C.UTF-8",
            "ANSIBLE_CONFIG": self.config,
            "ANSIBLE_HOME": self.ansible_home,
            "ANSIBLE_LOCAL_TEMP": os.path.join(self.ansible_home, "local-tmp"),
            "ANSIBLE_REMOTE_TEMP": os.path.join(self.ansible_home, "remote-tmp"),
            "ANSIBLE_NOCOLOR": "1",
            "ANSIBLE_FORCE_COLOR": "0",
        }

    def write_inventory(self, kits):
        """The two hosts, with |kits| (host -> kit file) and the built
        program, connected locally and run by this Python."""
        hosts = {}
        for name, host in self.hosts.items():
            hosts[name] = {
                "tolm8_kit": kits[name],
                "tolm8_target": host["target"],
                "tolm8_environment": {"HOME": host["home"], "TMPDIR": host["tmp"]},
            }
            if "stage" in host:
                hosts[name]["tolm8_host_dir"] = "~/stage"
        inventory = {"desktops": {
            "hosts": hosts,
            "vars": {
                "ansible_connection": "local",
                "ansible_python_interpreter": sys.executable,
                "tolm8_setup_program": os.path.join(ps.BIN, "tolm8-setup"),
            },
        }}
        path = os.path.join(self.scratch, "inventory.json")
        with open(path, "w") as f:
            json.dump(inventory, f, ensure_ascii=False, indent=1)
        return path

    def play(self, kits):
        inventory = self.write_inventory(kits)
        completed = ps.run(["ansible-playbook", "-i", inventory, PLAYBOOK],
                           env=self.ansible_env(), cwd=self.scratch, timeout=120)
        play = Play(completed)
        self.assertEqual(set(HOSTS), set(play.recap), play.output)
        return play

    def launcher_file(self, name):
        path = os.path.join(self.hosts[name]["home"], ".Qarn/vobrel/vobrel.cfg")
        with open(path, "rb") as f:
            return f.read()

    def host_state(self, name):
        """The host's templates (names, bytes, dates) and launcher file."""
        return wd.tree_state(self.hosts[name]["target"]), self.launcher_file(name)

    def assert_nothing_left_on(self, name):
        """The private directory is gone, and so is everything the program
        unpacked or backed up."""
        host = self.hosts[name]
        folders = [host["tmp"]] + ([host["stage"]] if "stage" in host else [])
        self.assertEqual({f: [] for f in folders}, {f: os.listdir(f) for f in folders}, name)

    def test_install_then_nothing_to_do_then_a_damaged_kit(self):
        sample = tree_files(SAMPLE_TREE)
        good = {name: SAMPLE_KIT for name in HOSTS}

        play = self.play(good)
        self.assertEqual(0, play.returncode, play.output)
        for name, host in self.hosts.items():
            counts = play.recap[name]
            self.assertEqual(0, counts["failed"], (name, counts))
            self.assertGreater(counts["changed"], 0, (name, counts))
            self.assertEqual(sample, tree_files(host["target"]), name)
            self.assertEqual(b"ConfigurationTemplatesLocation=" + host["target"].encode(),
                             self.launcher_file(name).splitlines()[0], name)
            self.assert_nothing_left_on(name)
        first_ok = {name: play.recap[name]["ok"] for name in HOSTS}

        # Every file is as new as the kit's: kept, so no host changed.
        before = {name: self.host_state(name) for name in HOSTS}
        play = self.play(good)
        self.assertEqual(0, play.returncode, play.output)
        for name in HOSTS:
            counts = play.recap[name]
            self.assertEqual((0, 0, first_ok[name]),
                             (counts["failed"], counts["changed"], counts["ok"]), name)
            self.assertEqual(before[name], self.host_state(name), name)
            self.assert_nothing_left_on(name)

        # ws-a gets a damaged kit, a copy that stopped after 64 bytes (inside
        # the kit's tables): the program refuses it (status 2), and only that
        # host fails; ws-b runs on as before.
        damaged = os.path.join(self.scratch, "damaged.dkx")
        with open(SAMPLE_KIT, "rb") as f:
            data = f.read(64)
        with open(damaged, "wb") as f:
            f.write(data)
        play = self.play(dict(good, **{"ws-a": damaged}))
        self.assertEqual(2, play.returncode, play.output)
        self.assertEqual(1, play.recap["ws-a"]["failed"], play.recap)
        self.assertEqual((0, 0), (play.recap["ws-b"]["failed"], play.recap["ws-b"]["changed"]),
                         play.recap)
        self.assertEqual(["ws-a"], list(play.fatal), play.output)
        report = json.loads(play.fatal["ws-a"]["stdout"])
        self.assertEqual((2, "no-kit", 0), (report["status"], report["result"],
                                            report["installed"]), report)
        for name in HOSTS:
            self.assertEqual(before[name], self.host_state(name), name)
            self.assert_nothing_left_on(name)

    def test_example_inventory_sets_what_the_playbook_needs(self):
        inventory = os.path.join(EXAMPLE, "inventory.yml")
        r = ps.run(["ansible-inventory", "-i", inventory, "--list"], env=self.ansible_env())
        self.assertEqual(0, r.returncode, r.stderr)
        listing = json.loads(r.stdout)
        hosts = listing["desktops"]["hosts"]
        self.assertEqual(2, len(hosts), listing)
        for host in hosts:
            variables = listing["_meta"]["hostvars"][host]
            for name in HOST_VARIABLES:
                self.assertIn(name, variables, host)
        r = ps.run(["ansible-playbook", "-i", inventory, "--syntax-check", PLAYBOOK],
                   env=self.ansible_env())
        self.assertEqual(0, r.returncode, r.stdout + r.stderr)


if __name__ == "__main__":
    sys.exit(ps.main())
