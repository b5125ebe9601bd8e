#!/usr/bin/env python3
"""examples/ansible: the playbook, run by ansible-playbook against two host
names of this machine (local connection), with the built tolm8-setup and
tolm8-kit and the sample kit: --check on fresh hosts reports them changed
and writes nothing, a real run installs, --check again reports no change, a
reordered launcher file is a change, and a damaged kit fails its host at the
kit check (the other host runs on), or stops the roll-out with the default
max_fail_percentage; a target the program cannot use fails its host under
--check with the report's message.

Each host has its own HOME, TMPDIR and target below a scratch folder, handed
to the program through the task environment. Ansible itself is kept inside
the scratch folder too: its home, configuration and temporary directories.
The outcome per host is read from ansible's recap (ok, changed, failed) and
from the one-line JSON results it prints per task. Skips, with the reason,
when ansible-playbook is not installed. Run by CTest:
    python3 ansible_test.py Fleet
"""

import json
import os
import re
import shutil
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
TASK = re.compile(r"^TASK \[(.*)\] \**$")
RESULT = re.compile(r"^(ok|changed|fatal|skipping): \[([^\]]+)\]: (?:FAILED! )?=> (\{.*\})$"
                    r"|^(ok|changed|fatal|skipping): \[([^\]]+)\] => (\{.*\})$")


def tree_files(root):
    """Relative path -> bytes of every file below |root|."""
    return {path: content for path, (_kind, _mtime, content) in wd.tree_state(root).items()
            if content is not None}


class Play:
    """The outcome of one ansible-playbook run: its exit status, the recap
    counts per host, and each task's result per host (task name -> host ->
    (status, result))."""

    def __init__(self, completed):
        self.returncode = completed.returncode
        self.output = completed.stdout + completed.stderr
        self.recap = {}
        self.results = {}
        lines = completed.stdout.splitlines()
        if "PLAY RECAP" not in completed.stdout:
            return
        start = next(i for i, line in enumerate(lines) if line.startswith("PLAY RECAP"))
        for line in lines[start + 1:]:
            m = RECAP.match(line.strip())
            if m:
                self.recap[m.group(1)] = {k: int(v) for k, v in
                                          (p.split("=") for p in m.group(2).split())}
        task = None
        for line in lines[:start]:
            m = TASK.match(line)
            if m:
                task = m.group(1)
                continue
            m = RESULT.match(line)
            if m and task:
                status, host, result = m.group(1, 2, 3) if m.group(1) else m.group(4, 5, 6)
                self.results.setdefault(task, {})[host] = (status, json.loads(result))

    def failed_hosts(self):
        return sorted(h for h, counts in self.recap.items() if counts["failed"])

    def changed_hosts(self):
        return sorted(h for h, counts in self.recap.items() if counts["changed"])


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
                    "callback_format_pretty = False\n"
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
                "tolm8_kit_tool": os.path.join(ps.BIN, "tolm8-kit"),
            },
        }}
        path = os.path.join(self.scratch, "inventory.json")
        with open(path, "w") as f:
            json.dump(inventory, f, ensure_ascii=False, indent=1)
        return path

    def play(self, kits, *options, hosts=HOSTS):
        """Runs the playbook with |kits| (host -> kit file) and the
        ansible-playbook |options|; |hosts| must all show in the recap."""
        inventory = self.write_inventory(kits)
        # -v shows every task's result, one line each.
        completed = ps.run(["ansible-playbook", "-v", "-i", inventory, PLAYBOOK] + list(options),
                           env=self.ansible_env(), cwd=self.scratch, timeout=120)
        play = Play(completed)
        self.assertEqual(set(hosts), set(play.recap), play.output)
        return play

    def launcher_path(self, name):
        return os.path.join(self.hosts[name]["home"], ".Qarn/vobrel/vobrel.cfg")

    def launcher_file(self, name):
        try:
            with open(self.launcher_path(name), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def host_state(self, name):
        """The host's templates (names, bytes, dates), its launcher file and
        that file's inode and times."""
        host = self.hosts[name]
        tree = wd.tree_state(host["target"]) if os.path.exists(host["target"]) else None
        try:
            st = os.stat(self.launcher_path(name))
            stamp = (st.st_ino, st.st_mtime_ns, st.st_ctime_ns)
        except FileNotFoundError:
            stamp = None
        return tree, self.launcher_file(name), stamp

    def assert_nothing_left_on(self, name):
        """The private directory is gone, and so is everything the program
        unpacked or backed up."""
        host = self.hosts[name]
        folders = [host["tmp"]] + ([host["stage"]] if "stage" in host else [])
        self.assertEqual({f: [] for f in folders}, {f: os.listdir(f) for f in folders}, name)

    def report(self, play, name):
        """The JSON report the program gave on host |name|."""
        results = play.results.get("Run tolm8-setup without a window", {})
        self.assertIn(name, results, play.output)
        return json.loads(results[name][1]["stdout"])

    def test_check_install_check_reorder(self):
        sample = tree_files(SAMPLE_TREE)
        good = {name: SAMPLE_KIT for name in HOSTS}
        fresh = {name: self.host_state(name) for name in HOSTS}

        # --check on fresh hosts: both would change, nothing is written, and
        # --diff lists the files that would be made.
        play = self.play(good, "--check", "--diff")
        self.assertEqual((0, [], sorted(HOSTS)),
                         (play.returncode, play.failed_hosts(), play.changed_hosts()), play.output)
        for name, host in self.hosts.items():
            self.assertEqual(fresh[name], self.host_state(name), name)
            self.assert_nothing_left_on(name)
            report = self.report(play, name)
            self.assertEqual((True, True, 0), (report["dry_run"], report["changed"],
                                                report["status"]), report)
            shown = play.results["Show the files that change"][name][1]["msg"]
            self.assertEqual(sorted([os.path.join(host["target"], f) for f in sample]
                                    + [self.launcher_path(name)]),
                             sorted(c["path"] for c in shown), name)
            self.assertEqual({"create"}, {c["action"] for c in shown}, name)
        dry = {name: self.report(play, name) for name in HOSTS}

        # The real run installs what the dry run said.
        play = self.play(good)
        self.assertEqual((0, [], sorted(HOSTS)),
                         (play.returncode, play.failed_hosts(), play.changed_hosts()), play.output)
        for name, host in self.hosts.items():
            self.assertEqual(sample, tree_files(host["target"]), name)
            self.assertEqual(b"ConfigurationTemplatesLocation=" + host["target"].encode(),
                             self.launcher_file(name).splitlines()[0], name)
            self.assert_nothing_left_on(name)
            report = self.report(play, name)
            for key in ("installed", "kept", "changes"):
                self.assertEqual(dry[name][key], report[key], (name, key))
        installed = {name: self.host_state(name) for name in HOSTS}

        # --check again: nothing would change, and nothing did.
        play = self.play(good, "--check")
        self.assertEqual((0, [], []),
                         (play.returncode, play.failed_hosts(), play.changed_hosts()), play.output)
        for name in HOSTS:
            self.assertEqual(installed[name], self.host_state(name), name)
            self.assert_nothing_left_on(name)

        # ws-a's launcher file lists another directory first: only the
        # launcher file changes there, ws-b is left as it was.
        other = os.path.join(self.scratch, "other")
        with open(self.launcher_path("ws-a"), "wb") as f:
            f.write(b"ConfigurationTemplatesLocation=%s\nConfigurationTemplatesLocation=%s\n"
                    % (other.encode(), self.hosts["ws-a"]["target"].encode()))
        play = self.play(good)
        self.assertEqual((0, [], ["ws-a"]),
                         (play.returncode, play.failed_hosts(), play.changed_hosts()), play.output)
        self.assertEqual((0, True), (self.report(play, "ws-a")["installed"],
                                     self.report(play, "ws-a")["changed"]))
        self.assertEqual(b"ConfigurationTemplatesLocation=" + self.hosts["ws-a"]["target"].encode(),
                         self.launcher_file("ws-a").splitlines()[0])
        self.assertEqual(installed["ws-b"], self.host_state("ws-b"))

    def test_a_damaged_kit_or_an_unusable_target_fails_its_host(self):
        # A copy that stopped after 64 bytes (inside the kit's tables).
        damaged = os.path.join(self.scratch, "damaged.dkx")
        with open(SAMPLE_KIT, "rb") as f:
            data = f.read(64)
        with open(damaged, "wb") as f:
            f.write(data)
        kits = {"ws-a": damaged, "ws-b": SAMPLE_KIT}
        fresh = {name: self.host_state(name) for name in HOSTS}

        # Both hosts in one batch, every failure allowed: ws-a fails at the
        # kit check, with the check's reason, and ws-b is installed.
        play = self.play(kits, "-e", "tolm8_serial=2", "-e", "tolm8_max_fail_percentage=100")
        self.assertEqual((2, ["ws-a"], ["ws-b"]),
                         (play.returncode, play.failed_hosts(), play.changed_hosts()), play.output)
        status, result = play.results["Stop a host whose kit did not pass the check"]["ws-a"]
        self.assertEqual("fatal", status)
        self.assertIn("tolm8-kit: check: %s: " % damaged, result["msg"])
        self.assertEqual(fresh["ws-a"], self.host_state("ws-a"))
        self.assertEqual(tree_files(SAMPLE_TREE), tree_files(self.hosts["ws-b"]["target"]))
        for name in HOSTS:
            self.assert_nothing_left_on(name)

        # With the defaults the hosts go in batches, and a batch that fails
        # stops the roll-out: ws-b is not reached.
        shutil.rmtree(self.hosts["ws-b"]["target"])
        os.remove(self.launcher_path("ws-b"))
        play = self.play(kits, hosts=["ws-a"])
        self.assertEqual((2, ["ws-a"]), (play.returncode, play.failed_hosts()), play.output)
        for name in HOSTS:
            self.assertEqual(fresh[name], self.host_state(name), name)

        # A target the program cannot use, under --check: the dry run fails
        # the host as the run would, with the report's message as the
        # failure text; the other host would change.
        blocker = os.path.join(self.scratch, "file")
        with open(blocker, "wb") as f:
            f.write(b"not a directory\n")
        self.hosts["ws-a"]["target"] = os.path.join(blocker, "t")
        play = self.play({name: SAMPLE_KIT for name in HOSTS}, "--check", "-e", "tolm8_serial=2",
                         "-e", "tolm8_max_fail_percentage=100")
        self.assertEqual((2, ["ws-a"], ["ws-b"]),
                         (play.returncode, play.failed_hosts(), play.changed_hosts()), play.output)
        report = self.report(play, "ws-a")
        self.assertEqual((1, "failed", True), (report["status"], report["result"],
                                               report["dry_run"]), report)
        status, result = play.results["Tell what the run did"]["ws-a"]
        self.assertIsNotNone(report["detail"], report)
        self.assertEqual(("fatal", "%s: %s" % (report["message"], report["detail"]["text"])),
                         (status, result["msg"]), play.output)
        for name in HOSTS:
            self.assertEqual(fresh[name], self.host_state(name), name)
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
