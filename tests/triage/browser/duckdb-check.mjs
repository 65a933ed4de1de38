// What the DuckDB checks share: an in-memory database that fetches nothing
// (read_json is built in), the machines of an export, and a comparison that
// collects each difference.
import { DuckDBInstance } from '@duckdb/node-api';

// A function that runs a query and gives its rows as plain objects.
export async function openDuckDB() {
  const instance = await DuckDBInstance.create(':memory:', {
    autoinstall_known_extensions: 'false',
    autoload_known_extensions: 'false',
  });
  const connection = await instance.connect();
  return async (sql) => (await connection.runAndReadAll(sql)).getRowObjectsJson();
}

// A text as an SQL string literal.
export const sqlString = (text) => `'${text.replaceAll("'", "''")}'`;

// The machines of an export of `velkarotriage export`, as velkarotriage counts
// them: each host name's latest report, without letter case (on equal times
// the file whose name sorts first; a report without a host name a machine of
// its own). Each row is that report, with its machine's name as `machine`.
export const latestPerMachine = (path) => `
    SELECT *, coalesce(nullif(lower(hostname), ''), file) AS machine
    FROM read_json(${sqlString(path)}, format = 'newline_delimited', columns = {
        file: 'VARCHAR', hostname: 'VARCHAR', timestamp: 'VARCHAR', status: 'VARCHAR',
        findings: 'STRUCT(code VARCHAR, severity VARCHAR, subject VARCHAR)[]'})
    QUALIFY row_number() OVER (
        PARTITION BY coalesce(nullif(lower(hostname), ''), file)
        ORDER BY try_cast(timestamp AS TIMESTAMPTZ) DESC, file) = 1
`;

// same(what, got, want) adds a line to `failures` when the two differ;
// `source` names where `want` was read.
export function comparer(failures, source) {
  return (what, got, want) => {
    const g = JSON.stringify(got);
    const w = JSON.stringify(want);
    if (g !== w) failures.push(`${what}: DuckDB gives ${g}, ${source} has ${w}`);
  };
}
