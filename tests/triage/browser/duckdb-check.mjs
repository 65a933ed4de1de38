// What the DuckDB checks share: an in-memory database that fetches nothing
// (read_json is built in), and a comparison that collects each difference.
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

// same(what, got, want) adds a line to `failures` when the two differ;
// `source` names where `want` was read.
export function comparer(failures, source) {
  return (what, got, want) => {
    const g = JSON.stringify(got);
    const w = JSON.stringify(want);
    if (g !== w) failures.push(`${what}: DuckDB gives ${g}, ${source} has ${w}`);
  };
}
