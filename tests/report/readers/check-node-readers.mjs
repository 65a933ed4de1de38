// Reads back a folder of generated reports with the two common JavaScript
// YAML readers and compares every value with report-N.json.
//
// Usage: node check-node-readers.mjs FOLDER COUNT
//
// Readers, set up as a support tool would set them up:
//   js-yaml  core schema plus the binary type; and its YAML 1.1 schema
//   yaml     YAML 1.2 (core schema plus the binary type); and YAML 1.1
// Every text must come back as the same string, every number and flag as
// itself. `timestamp` may come back as a time or as the text of the report;
// a text that is not UTF-8 comes back as the bytes of its !!binary value.

import { readFileSync } from "node:fs";
import { join } from "node:path";

import * as jsyaml from "js-yaml";
import * as YAML from "yaml";

const readers = [
    {
        name: "js-yaml core+binary",
        exactInts: false,
        load: (text) => jsyaml.load(text, { schema: jsyaml.CORE_SCHEMA.withTags(jsyaml.binaryTag) }),
    },
    {
        name: "js-yaml 1.1",
        exactInts: false,
        load: (text) => jsyaml.load(text, { schema: jsyaml.YAML11_SCHEMA }),
    },
    {
        name: "yaml 1.2",
        exactInts: true,
        load: (text) =>
            yamlLoad(text, { version: "1.2", schema: "core", customTags: ["binary"], intAsBigInt: true }),
    },
    {
        name: "yaml 1.1",
        exactInts: true,
        load: (text) => yamlLoad(text, { version: "1.1", intAsBigInt: true }),
    },
];

// A warning (an unknown tag, say) counts as a failure: the value behind it is
// not what the report meant.
function yamlLoad(text, options) {
    const doc = YAML.parseDocument(text, options);
    const problems = [...doc.errors, ...doc.warnings];
    if (problems.length > 0) throw new Error(problems.map((p) => p.message).join("; "));
    return doc.toJS();
}

// The report's own form of a time: RFC 3339 in UTC, the fraction trimmed.
function rfc3339(ns) {
    const seconds = ns / 1000000000n;
    const fraction = ns % 1000000000n;
    let text = new Date(Number(seconds) * 1000).toISOString().slice(0, 19);
    if (fraction !== 0n) text += "." + fraction.toString().padStart(9, "0").replace(/0+$/, "");
    return text + "Z";
}

function describe(value) {
    if (typeof value === "bigint") return `${value}n`;
    if (typeof value === "number") return `number ${value}`;
    if (value instanceof Uint8Array) return `bytes ${Buffer.from(value).toString("hex")}`;
    if (value instanceof Date) return `Date ${value.toISOString()}`;
    try {
        return `${typeof value} ${JSON.stringify(value)}`;
    } catch {
        return String(value);
    }
}

function isPlainObject(v) {
    return typeof v === "object" && v !== null && Object.getPrototypeOf(v) === Object.prototype;
}

function compare(actual, expected, path, reader, errors) {
    const fail = (what) => errors.push(`${path}: expected ${what}, got ${describe(actual)}`);
    if (typeof expected === "string") {
        if (actual !== expected) fail(`text ${JSON.stringify(expected)}`);
    } else if (typeof expected === "boolean") {
        if (actual !== expected) fail(`${expected}`);
    } else if (Array.isArray(expected)) {
        if (!Array.isArray(actual) || actual.length !== expected.length) {
            fail(`a list of ${expected.length}`);
            return;
        }
        expected.forEach((e, i) => compare(actual[i], e, `${path}[${i}]`, reader, errors));
    } else if ("$int" in expected) {
        const want = BigInt(expected.$int);
        // Plain JavaScript numbers hold 53 bits: a reader without big
        // integers gives the nearest number, which is all it can give.
        const ok = reader.exactInts ? actual === want : actual === Number(want);
        if (!ok) fail(`integer ${expected.$int}`);
    } else if ("$bytes_hex" in expected) {
        if (!(actual instanceof Uint8Array) || Buffer.from(actual).toString("hex") !== expected.$bytes_hex)
            fail(`bytes ${expected.$bytes_hex}`);
    } else if ("$time_ns" in expected) {
        const ns = BigInt(expected.$time_ns);
        const ok =
            actual instanceof Date
                ? BigInt(actual.getTime()) === ns / 1000000n // Date keeps milliseconds
                : actual === rfc3339(ns);
        if (!ok) fail(`time ${rfc3339(ns)}`);
    } else {
        if (!isPlainObject(actual)) {
            fail("a mapping");
            return;
        }
        const want = Object.keys(expected);
        const got = Object.keys(actual);
        if (want.join(",") !== got.join(",")) {
            errors.push(`${path}: keys ${got.join(",")} != ${want.join(",")}`);
            return;
        }
        for (const key of want) compare(actual[key], expected[key], `${path}.${key}`, reader, errors);
    }
}

function main() {
    const [folder, countText] = process.argv.slice(2);
    if (!folder || !countText) {
        console.error("usage: node check-node-readers.mjs FOLDER COUNT");
        return 2;
    }
    const count = Number(countText);
    const failed = new Map(readers.map((r) => [r.name, 0]));
    for (let i = 0; i < count; ++i) {
        const base = join(folder, `report-${i}`);
        const expected = JSON.parse(readFileSync(base + ".json", "utf8"));
        const text = readFileSync(base + ".yaml", "utf8");
        for (const reader of readers) {
            const errors = [];
            try {
                compare(reader.load(text), expected, "", reader, errors);
            } catch (e) {
                errors.push(`load failed: ${e.message.split("\n")[0]}`);
            }
            if (errors.length === 0) continue;
            const n = failed.get(reader.name) + 1;
            failed.set(reader.name, n);
            if (n <= 5) {
                console.error(`${reader.name}: report-${i}:`);
                for (const e of errors.slice(0, 10)) console.error("  " + e);
            }
        }
    }
    let status = 0;
    for (const [name, n] of failed) {
        console.log(`${name}: ${count - n} of ${count} reports read back unchanged`);
        if (n > 0) status = 1;
    }
    return status;
}

process.exitCode = main();
