"""The server's store in the end-to-end tests: a SQLite file, or a database of its own on a
throwaway PostgreSQL server when the test file is run with --store postgresql. A test asks for
a fresh database and reads it with SQL that both stores understand.

    STORE = stores.from_arguments(sys.argv)   # takes --store KIND out of the arguments
    STORE.start(), STORE.stop()               # in setUpModule and tearDownModule
"""
import os
import sqlite3
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from throwaway_postgres import ThrowawayPostgres  # noqa: E402


class SqliteStore:
    kind = "sqlite"
    postgres = None

    def start(self):
        pass

    def stop(self):
        pass

    def new_database(self, work, server):
        """A --db value for a database the server makes itself when it starts."""
        return os.path.join(work, "server.db")

    def rows(self, db, statement):
        with sqlite3.connect(db) as c:
            return [tuple(row) for row in c.execute(statement)]

    def records(self, db):
        """{title: record bytes} of every stored upload."""
        return {title: bytes(record) for title, record in
                self.rows(db, "SELECT title, record FROM uploads")}

    def refuse_index_rows(self, db, when):
        """The index refuses every row for which `when` holds (of NEW.key, NEW.upload, ...)."""
        self.rows(db, f"CREATE TRIGGER refuse BEFORE INSERT ON event_keys WHEN {when}"
                      " BEGIN SELECT RAISE(ABORT, 'refused'); END")

    def allow_index_rows(self, db):
        self.rows(db, "DROP TRIGGER refuse")


class PostgresStore:
    kind = "postgresql"

    def __init__(self):
        self.postgres = None
        self.made = 0

    def start(self):
        self.postgres = ThrowawayPostgres()

    def stop(self):
        if self.postgres:
            self.postgres.close()
            self.postgres = None

    def new_database(self, work, server):
        """A --db URI for a new database with the server's schema made by --init."""
        self.made += 1
        name = f"test{self.made}"
        self.postgres.create_database(name)
        uri = self.postgres.uri(name)
        subprocess.run([server, "--db", uri, "--init"], check=True, stderr=subprocess.DEVNULL)
        return uri

    def _name(self, db):
        return db.split("///", 1)[1].split("?", 1)[0]

    def rows(self, db, statement):
        return [tuple(int(f) if f.lstrip("-").isdigit() else f for f in row)
                for row in self.postgres.sql(self._name(db), statement)]

    def records(self, db):
        return {title: bytes.fromhex(record) for title, record in
                self.rows(db, "SELECT title, encode(record, 'hex') FROM uploads")}

    def refuse_index_rows(self, db, when):
        self.rows(db, "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS"
                      " $$BEGIN RAISE EXCEPTION 'refused'; END$$;"
                      f"CREATE TRIGGER refuse BEFORE INSERT ON event_keys FOR EACH ROW"
                      f" WHEN ({when}) EXECUTE FUNCTION refuse()")

    def allow_index_rows(self, db):
        self.rows(db, "DROP TRIGGER refuse ON event_keys")


def from_arguments(argv):
    """The store that `--store sqlite|postgresql` in argv names (SQLite without it); the two
    arguments are taken out of argv."""
    kind = "sqlite"
    if "--store" in argv:
        at = argv.index("--store")
        kind = argv[at + 1]
        del argv[at:at + 2]
    return {"sqlite": SqliteStore, "postgresql": PostgresStore}[kind]()
