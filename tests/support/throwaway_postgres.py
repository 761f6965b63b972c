#!/usr/bin/python3
"""A throwaway PostgreSQL server for tests: initdb and postgres in a temporary folder, reached
only through a Unix socket in that folder (no TCP port, so that tests running at once never
meet), run as the unprivileged user "postgres" when the tests run as root. The server ends with
the process that started it, even one that is killed, and the folder is removed when it stops.

As a module:
    with ThrowawayPostgres() as pg:
        pg.create_database("name"); pg.uri("name"); pg.sql("name", "SELECT 1"); pg.restart()
As a program:
    throwaway_postgres.py COMMAND...
runs COMMAND with HARKWELL_TEST_POSTGRES set to the URI of the maintenance database (where a
test may create databases of its own), then stops the server; its exit status is COMMAND's.
"""
import ctypes
import glob
import os
import pwd
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

_PR_SET_PDEATHSIG = 1


def _server_programs():
    """The folder of the newest installed server's programs (Debian's postgresql package)."""
    found = glob.glob("/usr/lib/postgresql/*/bin/postgres")
    if found:
        found.sort(key=lambda path: int(re.search(r"/(\d+)/bin/", path).group(1)))
        return os.path.dirname(found[-1])
    postgres = shutil.which("postgres")
    if postgres:
        return os.path.dirname(os.path.realpath(postgres))
    raise RuntimeError("no PostgreSQL server found: install the postgresql package")


class ThrowawayPostgres:
    def __init__(self, fsync=False, settings=()):
        """`fsync` False makes a fast server for tests; `settings` are more -c NAME=VALUE."""
        self.bin = _server_programs()
        self.root = tempfile.mkdtemp(prefix="harkwell-pg-")
        self.data = os.path.join(self.root, "data")
        self.log_path = os.path.join(self.root, "postgres.log")
        self.settings = [f"fsync={'on' if fsync else 'off'}", "listen_addresses=",
                         "max_connections=200", *settings]
        self.account = pwd.getpwnam("postgres") if os.geteuid() == 0 else None
        if self.account:
            os.chown(self.root, self.account.pw_uid, self.account.pw_gid)
        self.process = None
        try:
            subprocess.run([os.path.join(self.bin, "initdb"), "-D", self.data, "-U", "postgres",
                            "--auth=trust", "-E", "UTF8", "--locale=C", "--no-sync"],
                           cwd=self.root, preexec_fn=self._as_owner, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            self.start()
        except BaseException:
            self.close()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _as_owner(self):
        if self.account:
            os.setgid(self.account.pw_gid)
            os.setgroups([])
            os.setuid(self.account.pw_uid)

    def _server_child(self):
        self._as_owner()
        # After the change of user, which clears it: the server ends with its starter.
        ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_PDEATHSIG, signal.SIGQUIT, 0, 0, 0)

    def start(self):
        args = [os.path.join(self.bin, "postgres"), "-D", self.data, "-k", self.root]
        for setting in self.settings:
            args += ["-c", setting]
        with open(self.log_path, "ab") as log:
            self.process = subprocess.Popen(args, cwd=self.root, stdout=log, stderr=log,
                                            preexec_fn=self._server_child)
        pid_file = os.path.join(self.data, "postmaster.pid")
        end = time.time() + 60
        while time.time() < end:
            if self.process.poll() is not None:
                raise RuntimeError("postgres ended at start:\n" + self.log_text())
            try:
                with open(pid_file) as f:
                    lines = f.read().splitlines()
                if len(lines) >= 8 and lines[7].strip() == "ready":
                    return
            except FileNotFoundError:
                pass
            time.sleep(0.05)
        raise RuntimeError("postgres did not start:\n" + self.log_text())

    def stop(self, mode=signal.SIGINT):
        """Stops the server: SIGINT is a fast shutdown, SIGQUIT an immediate one."""
        if self.process is None:
            return
        if self.process.poll() is None:
            self.process.send_signal(mode)
            try:
                self.process.wait(60)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None

    def restart(self, mode=signal.SIGINT):
        self.stop(mode)
        self.start()

    def close(self):
        self.stop(signal.SIGQUIT)
        shutil.rmtree(self.root, ignore_errors=True)

    def log_text(self):
        try:
            with open(self.log_path, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def uri(self, database="postgres"):
        return f"postgresql:///{database}?host={self.root}&user=postgres"

    def sql(self, database, statement):
        """Runs SQL with psql; the rows of its last statement, each a list of text fields."""
        out = subprocess.run([os.path.join(self.bin, "psql"), "-X", "-q", "-At", "-F", "\t",
                              "-v", "ON_ERROR_STOP=1", "-h", self.root, "-U", "postgres", "-d",
                              database, "-c", statement],
                             capture_output=True, text=True)
        if out.returncode != 0:
            raise RuntimeError(f"psql: {statement}: {out.stderr}")
        return [line.split("\t") for line in out.stdout.splitlines()]

    def create_database(self, name):
        self.sql("postgres", f'CREATE DATABASE "{name}"')


def main(command):
    with ThrowawayPostgres() as pg:
        env = dict(os.environ, HARKWELL_TEST_POSTGRES=pg.uri())
        child = subprocess.Popen(command, env=env)
        # A stop asked of this wrapper reaches the command, and the server is still stopped.
        for s in (signal.SIGINT, signal.SIGTERM):
            signal.signal(s, lambda number, frame: child.send_signal(number))
        status = child.wait()
        return 128 - status if status < 0 else status


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1:]))
