#!/usr/bin/python3
"""harkwell-server as installed: the systemd unit that cmake --install writes, verified and
rated by systemd-analyze, and the Debian packages, built, checked by lintian, unpacked with
dpkg -x into a temporary root from which the server starts and answers.

    service_package_test.py SOURCE BUILD [--no-packages]
"""
import ctypes
import glob
import http.client
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from engine_fixture import next_address

SOURCE, BUILD = sys.argv[1:3]
del sys.argv[1:3]
PACKAGES = "--no-packages" not in sys.argv
if not PACKAGES:
    sys.argv.remove("--no-packages")
# Above this, systemd-analyze calls a service exposed; its best services stay near 1.
MAX_EXPOSURE = 3.0


class InstalledService(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="harkwell-service-e2e-")
        self.addCleanup(shutil.rmtree, self.work, True)

    def run_ok(self, *command, **options):
        out = subprocess.run(command, capture_output=True, text=True, **options)
        self.assertEqual(out.returncode, 0, f"{command}:\n{out.stdout}\n{out.stderr}")
        return out.stdout

    def test_the_installed_unit_verifies_and_is_hardened(self):
        prefix = os.path.join(self.work, "prefix")
        self.run_ok("cmake", "--install", BUILD, "--prefix", prefix, "--component", "server")
        unit = os.path.join(prefix, "lib/systemd/system/harkwell-server.service")
        with open(unit) as f:
            text = f.read()
        self.assertIn(f"ExecStart={prefix}/bin/harkwell-server $HARKWELL_SERVER_OPTIONS", text)
        self.assertIn(f"EnvironmentFile=-{prefix}/etc/default/harkwell-server", text)
        self.assertTrue(os.path.exists(f"{prefix}/etc/default/harkwell-server"))
        self.assertTrue(os.access(f"{prefix}/bin/harkwell-inspect", os.X_OK))
        # A key systemd does not know is only a warning: none is wanted.
        verify = subprocess.run(["systemd-analyze", "verify", "--man=no", unit],
                                capture_output=True, text=True)
        self.assertEqual((verify.returncode, verify.stderr), (0, ""))
        report = self.run_ok("systemd-analyze", "security", "--offline=true", unit)
        exposure = float(re.search(r"Overall exposure level for harkwell-server.service: "
                                   r"([\d.]+)", report).group(1))
        print(f"\nharkwell-server.service: exposure {exposure} (systemd-analyze security)",
              file=sys.stderr)
        self.assertLessEqual(exposure, MAX_EXPOSURE, report)

    def test_the_packages_pass_lintian_and_serve_from_where_they_unpack(self):
        if not PACKAGES:
            self.skipTest("packages are built from the release and debug builds only")
        out = os.path.join(self.work, "packages")
        result = subprocess.run([os.path.join(SOURCE, "scripts/package"), "--from", BUILD,
                                 "--into", out], capture_output=True, text=True)
        # lintian's findings, errors or not, are worth reading in the test's output.
        print(result.stdout, result.stderr, file=sys.stderr)
        self.assertEqual(result.returncode, 0)
        server_deb, = glob.glob(f"{out}/harkwell-server_*.deb")
        desktop_deb, = glob.glob(f"{out}/harkwell_*.deb")
        depends = self.run_ok("dpkg-deb", "-f", server_deb, "Depends")
        for library in ("libsqlite3-0", "libpq5", "libsystemd0", "libavformat"):
            self.assertIn(library, depends)
        self.assertIn("libqt6widgets6", self.run_ok("dpkg-deb", "-f", desktop_deb, "Depends"))
        conffiles = subprocess.run(f"dpkg-deb --ctrl-tarfile {server_deb} | tar -xO ./conffiles",
                                   shell=True, capture_output=True, text=True).stdout
        self.assertEqual(conffiles, "/etc/default/harkwell-server\n")

        root = os.path.join(self.work, "root")
        for deb in (server_deb, desktop_deb):
            self.run_ok("dpkg", "-x", deb, root)
        for path in ("usr/bin/harkwell-server", "usr/bin/harkwell-inspect",
                     "usr/lib/systemd/system/harkwell-server.service",
                     "etc/default/harkwell-server",
                     "usr/share/doc/harkwell-server/copyright",
                     "usr/share/doc/harkwell-server/changelog.gz",
                     "usr/share/doc/harkwell/copyright",
                     "usr/lib/harkwell/Harkwell.app/Contents/MacOS/Harkwell",
                     "usr/share/applications/Harkwell.desktop",
                     "usr/share/icons/hicolor/scalable/apps/harkwell.svg"):
            self.assertTrue(os.path.exists(os.path.join(root, path)), path)
        with open(os.path.join(root, "usr/share/applications/Harkwell.desktop")) as f:
            self.assertIn('Exec="/usr/lib/harkwell/Harkwell.app/Contents/MacOS/Harkwell"',
                          f.read())

        address = next_address()
        log_path = os.path.join(self.work, "server.log")
        with open(log_path, "w") as log:
            server = subprocess.Popen(
                [os.path.join(root, "usr/bin/harkwell-server"), "--lookup", f"{address}:8080",
                 "--listen", address, "--db", os.path.join(self.work, "records.db")],
                stderr=log, preexec_fn=lambda: ctypes.CDLL(None).prctl(1, signal.SIGTERM))
        try:
            for _ in range(200):
                with open(log_path) as f:
                    if "ready" in f.read():
                        break
                self.assertIsNone(server.poll())
                time.sleep(0.05)
            for target, answer in (("/zomelo/zomelo-host", address), ("/healthz", "serving\n"),
                                   ("/readyz", "ready\n")):
                connection = http.client.HTTPConnection(address, 8080, timeout=30)
                connection.request("GET", target)
                self.assertEqual(connection.getresponse().read().decode(), answer)
                connection.close()
        finally:
            server.terminate()
            self.assertEqual(server.wait(30), 0)
        inspect = self.run_ok(os.path.join(root, "usr/bin/harkwell-inspect"), "trackid",
                              input="The Band\tA Song\tThe Record\tRock\n")
        self.assertRegex(inspect, r"^[0-9a-f]{16}\n$")


if __name__ == "__main__":
    unittest.main(verbosity=2)
