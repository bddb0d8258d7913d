#!/usr/bin/env bash
# pg_insert_floor.sh - what PostgreSQL itself spends per stored row of the database benchmark's
# table, whoever the client is: 100 statements of 1,000 rows each, in one transaction per shape,
# timed by EXPLAIN (ANALYZE) on a private cluster, so that no client, driver or network time is
# counted. Shapes: the multi-row VALUES insert corvane prepares (7,000 parameters), the same
# rows from seven arrays (unnest) and from one JSON array. "exec" is the executor's time per
# row (heap and index inserts, WAL, defaults); "plan" is reported but is mostly the SQL-level
# EXECUTE evaluating its literal arguments, which a protocol-level Bind does not do.
#
#   bench/pg_insert_floor.sh [--rounds 2]
set -euo pipefail
ROUNDS=2
[ "${1:-}" = "--rounds" ] && ROUNDS="$2"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
PGBIN=/usr/lib/postgresql/15/bin
WORK="$(mktemp -d /tmp/corvane-pgfloor-XXXXXX)"
chown postgres: "$WORK"
cleanup() {
    runuser -u postgres -- "$PGBIN/pg_ctl" -D "$WORK/data" -m immediate stop >/dev/null 2>&1 || true
    rm -rf "$WORK"
}
trap cleanup EXIT
runuser -u postgres -- "$PGBIN/initdb" -D "$WORK/data" -U postgres -E UTF8 --locale=C.UTF-8 \
    >"$WORK/initdb.log" 2>&1
runuser -u postgres -- "$PGBIN/pg_ctl" -D "$WORK/data" -l "$WORK/server.log" -w \
    -o "-p 5433 -k $WORK -c listen_addresses=''" start >/dev/null
python3 - "$WORK/floor.sql" "$HERE/../data/POSTGRESQL.SQL" "$ROUNDS" <<'PY'
import json, sys
out, schema, rounds = sys.argv[1], open(sys.argv[2]).read(), int(sys.argv[3])
rows = [("16 Dec 2026 17:10:%02d.123" % (i % 60), "198.51.100.7",
         "Failed password for invalid user admin%d from 198.51.100.23 port 52144 ssh2" % i,
         "gateway-07", "notice", "user", "13") for i in range(1000)]
quote = lambda s: "'" + s.replace("'", "''") + "'"
def array(column):
    items = ('"' + r[column].replace('\\', '\\\\').replace('"', '\\"') + '"' for r in rows)
    return quote("{" + ",".join(items) + "}")
columns = "MsgDate, Peer, MsgText, MsgHost, Severity, Facility, Priority"
groups = ",".join("(" + ",".join("$%d" % (7 * r + k + 1) for k in range(7)) + ")" for r in range(1000))
with open(out, "w") as f:
    f.write(schema + "\nALTER TABLE SystemLog ADD COLUMN Stored TIMESTAMPTZ DEFAULT clock_timestamp();\n")
    f.write("PREPARE values_ AS INSERT INTO SystemLog (%s) VALUES %s;\n" % (columns, groups))
    f.write("PREPARE unnest_(text[],text[],text[],text[],text[],text[],int4[]) AS INSERT INTO SystemLog (%s) "
            "SELECT * FROM unnest($1,$2,$3,$4,$5,$6,$7);\n" % columns)
    f.write("PREPARE json_(json) AS INSERT INTO SystemLog (%s) SELECT j->>0, j->>1, j->>2, j->>3, j->>4, "
            "j->>5, (j->>6)::int4 FROM json_array_elements($1) j;\n" % columns)
    run = {"values_": ",".join(quote(v) for r in rows for v in r),
           "unnest_": ",".join(array(c) for c in range(7)),
           "json_": quote(json.dumps([list(r) for r in rows]))}
    for _ in range(rounds):
        for name, arguments in run.items():
            f.write("\\echo %s\nBEGIN;\n" % name)
            f.write(("EXPLAIN (ANALYZE, TIMING OFF, SUMMARY ON) EXECUTE %s(%s);\n" % (name, arguments)) * 100)
            f.write("COMMIT;\n")
PY
psql -X -q -h "$WORK" -p 5433 -U postgres -v ON_ERROR_STOP=1 -f "$WORK/floor.sql" | awk '
    /^(values_|unnest_|json_)$/ { shape = $1 }
    /Execution Time/ { exec[shape] += $3; n[shape]++ }
    /Planning Time/ { plan[shape] += $3 }
    END { printf "%-8s %14s %14s\n", "shape", "exec µs/row", "plan µs/row"
          for (s in exec) printf "%-8s %14.2f %14.2f\n", s, exec[s] * 1000 / (n[s] * 1000), plan[s] * 1000 / (n[s] * 1000) }'
