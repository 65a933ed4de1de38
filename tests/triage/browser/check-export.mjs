// Loads the JSON Lines of `velkarotriage export` into DuckDB (in memory) and
// checks what a query engine makes of them against `summary --format json` of
// the same reports:
//   node check-export.mjs EXPORT.jsonl SUMMARY.json
// The per-code query is the one docs/velkarotriage.md shows: machines per finding code
// with its severity, against the summary's `findings` and its `issues` (the
// same table); the status counts and the number of reports are checked too. Prints the query's rows; exits 1 with
// each difference when they disagree.
import { readFileSync } from 'node:fs';
import { comparer, latestPerMachine, openDuckDB, sqlString } from './duckdb-check.mjs';

const [exportPath, jsonPath] = process.argv.slice(2);
if (!exportPath || !jsonPath) {
  console.error('usage: node check-export.mjs EXPORT.jsonl SUMMARY.json');
  process.exit(2);
}
const summary = JSON.parse(readFileSync(jsonPath, 'utf8'));
const quoted = sqlString(exportPath);
const latest = `WITH latest AS (${latestPerMachine(exportPath)})`;
const perCode = `${latest}
SELECT finding.code AS code, any_value(finding.severity) AS severity,
       count(DISTINCT file) AS machines
FROM latest, unnest(findings) AS u(finding)
GROUP BY finding.code
ORDER BY machines DESC, code;`;

const rows = await openDuckDB();

const failures = [];
const same = comparer(failures, 'the summary');
const byKey = (entries) =>
  Object.fromEntries([...entries].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)));

const codes = await rows(perCode);
console.log(perCode);
console.table(codes.map((r) => ({ code: r.code, severity: r.severity, machines: Number(r.machines) })));
same('machines per finding code', byKey(codes.map((r) => [r.code, [r.severity, Number(r.machines)]])),
  byKey(summary.findings.map((f) => [f.code, [f.severity, f.machines]])));
same('machines per issue code', byKey(codes.map((r) => [r.code, Number(r.machines)])),
  byKey(summary.issues.map((i) => [i.code, i.machines])));

const statuses = await rows(`${latest}
SELECT status, count(*) AS machines FROM latest GROUP BY status`);
const wantStatus = Object.entries(summary.status).filter(([, n]) => n > 0);
same('machines per status', byKey(statuses.map((r) => [r.status, Number(r.machines)])), byKey(wantStatus));

// A report cut short is exported with status "cut": a machine, not a report read whole.
const [counts] = await rows(`SELECT count(*) FILTER (WHERE status <> 'cut') AS reports,
    count(DISTINCT coalesce(nullif(lower(hostname), ''), file)) AS machines
FROM read_json(${quoted}, format = 'newline_delimited', columns = {
    file: 'VARCHAR', hostname: 'VARCHAR', status: 'VARCHAR'})`);
same('reports', Number(counts.reports), summary.reports);
same('machines', Number(counts.machines), summary.machines.length);

if (failures.length > 0) {
  for (const f of failures) console.error(`check-export: ${f}`);
  process.exit(1);
}
console.log(`check-export: ${exportPath}: ${counts.reports} reports, ${counts.machines} machines, ${codes.length} finding codes agree with ${jsonPath}`);
