// Compares two exports of `velkarotriage export` in DuckDB (in memory) the way
// `velkarotriage compare OLD NEW` does, and checks its JSON against them:
//   node check-compare.mjs OLD.jsonl NEW.jsonl COMPARE.json
// Each side's machines: the latest report per host name without letter case
// (a report without a host name a machine of its own). Per finding code, over
// the machines on both sides: fixed, newly failing, still failing; and the
// machines of one side only. Prints the query's rows; exits 1 with each
// difference when they disagree.
import { readFileSync } from 'node:fs';
import { comparer, latestPerMachine, openDuckDB } from './duckdb-check.mjs';

const [oldPath, newPath, jsonPath] = process.argv.slice(2);
if (!oldPath || !newPath || !jsonPath) {
  console.error('usage: node check-compare.mjs OLD.jsonl NEW.jsonl COMPARE.json');
  process.exit(2);
}
const compare = JSON.parse(readFileSync(jsonPath, 'utf8'));
const sides = `WITH o AS (${latestPerMachine(oldPath)}), n AS (${latestPerMachine(newPath)}),
common AS (SELECT machine FROM o INTERSECT SELECT machine FROM n),
oc AS (SELECT DISTINCT machine, u.finding.code AS code FROM o, unnest(findings) AS u(finding)
       WHERE machine IN (SELECT machine FROM common)),
nc AS (SELECT DISTINCT machine, u.finding.code AS code FROM n, unnest(findings) AS u(finding)
       WHERE machine IN (SELECT machine FROM common))`;
const perCode = `${sides}
SELECT coalesce(oc.code, nc.code) AS code,
    count(*) FILTER (WHERE nc.code IS NULL) AS fixed,
    count(*) FILTER (WHERE oc.code IS NULL) AS newly_failing,
    count(*) FILTER (WHERE oc.code IS NOT NULL AND nc.code IS NOT NULL) AS still_failing
FROM oc FULL OUTER JOIN nc ON oc.machine = nc.machine AND oc.code = nc.code
GROUP BY 1
ORDER BY 1;`;
const oneSide = `${sides}
SELECT (SELECT count(*) FROM o WHERE machine NOT IN (SELECT machine FROM common)) AS only_old,
       (SELECT count(*) FROM n WHERE machine NOT IN (SELECT machine FROM common)) AS only_new`;

const rows = await openDuckDB();

const failures = [];
const same = comparer(failures, "compare's JSON");

const codes = (await rows(perCode)).map((r) => ({
  code: r.code, fixed: Number(r.fixed), newly_failing: Number(r.newly_failing), still_failing: Number(r.still_failing),
}));
console.log(perCode);
console.table(codes);
same('per code: fixed, newly failing, still failing', codes,
  compare.codes.map((c) => ({ code: c.code, fixed: c.fixed.length, newly_failing: c.newly_failing.length,
    still_failing: c.still_failing.length })));
const [one] = await rows(oneSide);
same('machines of one side only', [Number(one.only_old), Number(one.only_new)],
  [compare.only_old.length, compare.only_new.length]);
const categories = new Set(codes.flatMap((c) => ['fixed', 'newly_failing', 'still_failing'].filter((k) => c[k] > 0)));
if (categories.size < 3) failures.push(`the fleets show only ${[...categories].join(', ')}: not every category is checked`);

if (failures.length > 0) {
  for (const f of failures) console.error(`check-compare: ${f}`);
  process.exit(1);
}
console.log(`check-compare: ${codes.length} codes and ${one.only_old} + ${one.only_new} one-side machines agree with ${jsonPath}`);
