// Checks the page of `velkarotriage summary --format html` as a browser shows
// it, against `summary --format json` of the same reports:
//   node check_page.mjs PAGE.html SUMMARY.json
// Opens the page in headless Chromium (Debian's, or $CHROMIUM) and fails when
// the page asks for anything but itself, logs an error, or when the rendered
// counts, the machine table, its sorting or a machine's issues differ from the
// JSON. Prints each failure and exits 1; prints one line and exits 0 when all
// agree.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const [pagePath, jsonPath] = process.argv.slice(2);
if (!pagePath || !jsonPath) {
  console.error('usage: node check_page.mjs PAGE.html SUMMARY.json');
  process.exit(2);
}
const summary = JSON.parse(readFileSync(jsonPath, 'utf8'));
const pageURL = pathToFileURL(resolve(pagePath)).href;

const failures = [];
const fail = (message) => failures.push(message);
const same = (what, got, want) => {
  const g = JSON.stringify(got);
  const w = JSON.stringify(want);
  if (g !== w) fail(`${what}: the page shows ${g}, the JSON has ${w}`);
};
const byKey = (entries) =>
  Object.fromEntries([...entries].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)));

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  // Whatever slips past the routing below still never leaves the machine: every
  // connection goes to a closed loopback port and no name is looked up (without
  // these switches Chromium asks the system's DNS server on its own).
  args: [
    '--proxy-server=http://127.0.0.1:9',
    '--proxy-bypass-list=<-loopback>',
    '--host-resolver-rules=MAP * ~NOTFOUND',
  ],
});
try {
  const context = await browser.newContext({ javaScriptEnabled: true });
  const requests = [];
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url === pageURL) return route.continue();
    requests.push(url);
    return route.abort('blockedbyclient');
  });
  const page = await context.newPage();
  page.on('request', (request) => {
    const url = request.url();
    if (url !== pageURL && !requests.includes(url)) requests.push(url);
  });
  page.on('websocket', (socket) => requests.push(socket.url()));
  page.on('pageerror', (error) => fail(`script error in the page: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') fail(`the page logged an error: ${message.text()}`);
  });
  page.on('dialog', (dialog) => {
    fail(`the page opened a ${dialog.type()} dialog: ${dialog.message()}`);
    dialog.dismiss().catch(() => {});
  });

  await page.goto(pageURL, { waitUntil: 'load' });

  // Figures at the top.
  const reports = await page
    .locator('meta[name="velkaro-summary-reports"]')
    .getAttribute('content', { timeout: 1000 })
    .catch(() => null);
  if (reports === null) fail('no <meta name="velkaro-summary-reports">');
  else same('reports read', Number(reports), summary.reports);

  for (const status of ['ok', 'warning', 'error']) {
    const texts = await page
      .locator(`[data-status="${status}"]:not(#machines *)`)
      .evaluateAll((els) => els.map((e) => e.textContent.trim()));
    if (texts.length === 0) fail(`no element with data-status="${status}" outside the machine table`);
    for (const text of texts) same(`machines with status ${status}`, Number(text), summary.status[status]);
  }

  // The files left out, as text: each unreadable one and each superseded run,
  // and every agent version.
  const text = await page.locator('body').innerText();
  for (const u of summary.unreadable)
    if (!text.includes(u.file)) fail(`unreadable file ${u.file} not on the page`);
  for (const r of summary.superseded)
    if (!text.includes(r.file)) fail(`superseded report ${r.file} not on the page`);
  for (const v of summary.agent_versions)
    if (v.version !== null && !text.includes(v.version)) fail(`agent version ${v.version} not on the page`);

  // Issue codes and interceptors: one row each, with its number of machines.
  const rowCounts = (table, attribute) =>
    page.locator(`table#${table} tr[${attribute}]`).evaluateAll(
      (rows, attribute) =>
        rows.map((row) => {
          const cell = row.querySelector('td.machines');
          return [row.getAttribute(attribute), cell ? cell.textContent.trim() : null];
        }),
      attribute,
    );
  if ((await page.locator('table#issues').count()) !== 1) fail('no single <table id="issues">');
  const issueRows = await rowCounts('issues', 'data-code');
  same('machines per issue code', byKey(issueRows.map(([c, n]) => [c, Number(n)])),
    byKey(summary.issues.map((i) => [i.code, i.machines])));
  // The same rows are the findings table: each code's severity shown.
  const severities = await page.locator('table#issues tr[data-code]').evaluateAll((rows) =>
    rows.map((row) => [row.getAttribute('data-code'), row.cells[1].textContent.trim()]));
  same('severity per finding code', byKey(severities),
    byKey(summary.findings.map((f) => [f.code, f.severity])));
  if ((await page.locator('table#interceptors').count()) !== 1) fail('no single <table id="interceptors">');
  const interceptorRows = await rowCounts('interceptors', 'data-issuer');
  same('machines per interceptor', byKey(interceptorRows.map(([c, n]) => [c, Number(n)])),
    byKey(summary.interceptors.map((i) => [i.issuer, i.machines])));

  // The machine table: one row per machine.
  const hostsInOrder = () =>
    page.locator('table#machines > tbody > tr').evaluateAll((rows) => rows.map((r) => r.dataset.host));
  const hosts = await hostsInOrder();
  const wantHosts = summary.machines.map((m) => m.hostname);
  same('machine rows (data-host, sorted)', [...hosts].sort(), [...wantHosts].sort());

  const headers = page.locator('table#machines > thead th');
  const headerTexts = (await headers.allTextContents()).map((t) => t.trim());
  // The header that reads as `exact`, else the first that holds `loose`.
  const headerIndex = (exact, loose) => {
    const i = headerTexts.findIndex((t) => exact.test(t));
    return i >= 0 ? i : headerTexts.findIndex((t) => loose.test(t));
  };
  const sortStates = () =>
    headers.evaluateAll((ths) => ths.map((th) => th.getAttribute('aria-sort')));
  const checkSortState = async (index, want, what) => {
    const states = await sortStates();
    if (states[index] !== want) fail(`${what}: the header has aria-sort=${states[index]}, not ${want}`);
    states.forEach((s, i) => {
      if (i !== index && (s === 'ascending' || s === 'descending'))
        fail(`${what}: header "${headerTexts[i]}" still says aria-sort=${s}`);
    });
  };

  // Host names: text order, then reversed. Either code point order or the
  // browser's collation is accepted, the page's choice.
  const hostColumn = headerIndex(/^host( ?name)?$/i, /host/i);
  if (hostColumn < 0) fail(`no host name header in the machine table (headers: ${headerTexts.join(', ')})`);
  else {
    const byCodePoint = [...wantHosts].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
    const byCollation = [...wantHosts].sort(new Intl.Collator().compare);
    const isOrder = (got, orders) => orders.some((o) => JSON.stringify(o) === JSON.stringify(got));
    await headers.nth(hostColumn).click();
    await checkSortState(hostColumn, 'ascending', 'host names clicked once');
    const up = await hostsInOrder();
    if (!isOrder(up, [byCodePoint, byCollation]))
      fail(`host names clicked once: rows ${JSON.stringify(up)}, not ascending`);
    await headers.nth(hostColumn).click();
    await checkSortState(hostColumn, 'descending', 'host names clicked twice');
    const down = await hostsInOrder();
    if (!isOrder(down, [byCodePoint.reverse(), byCollation.reverse()]))
      fail(`host names clicked twice: rows ${JSON.stringify(down)}, not descending`);
  }

  // Number of issues: compared as numbers (10 after 9), both ways.
  const issuesColumn = headerIndex(/^(number of )?issues$/i, /issue/i);
  if (issuesColumn < 0) fail(`no issue count header in the machine table (headers: ${headerTexts.join(', ')})`);
  else {
    // The count as the cell shows it: a closed <details> renders its summary only.
    const counts = () =>
      page.locator('table#machines > tbody > tr').evaluateAll(
        (rows, i) => rows.map((r) => r.cells[i].innerText.trim()),
        issuesColumn,
      );
    const numbers = (texts, what) => {
      const n = texts.map((t) => Number.parseInt(t, 10));
      if (n.some(Number.isNaN)) fail(`${what}: an issue count is no number: ${JSON.stringify(texts)}`);
      return n;
    };
    const ordered = (n, sign) => n.every((x, i) => i === 0 || sign * (x - n[i - 1]) >= 0);
    await headers.nth(issuesColumn).click();
    await checkSortState(issuesColumn, 'ascending', 'issue counts clicked once');
    const up = numbers(await counts(), 'issue counts clicked once');
    if (!ordered(up, 1)) fail(`issue counts clicked once: ${JSON.stringify(up)}, not ascending numbers`);
    await headers.nth(issuesColumn).click();
    await checkSortState(issuesColumn, 'descending', 'issue counts clicked twice');
    const down = numbers(await counts(), 'issue counts clicked twice');
    if (!ordered(down, -1)) fail(`issue counts clicked twice: ${JSON.stringify(down)}, not descending numbers`);
    const digits = new Set(up.map((x) => String(x).length));
    if (digits.size < 2) console.log('check_page: note: every issue count has as many digits; numeric sorting is not told apart from text sorting');
  }

  // Each machine's issues, one click away.
  const rowsNow = await hostsInOrder();
  for (const machine of summary.machines) {
    const at = rowsNow.indexOf(machine.hostname);
    if (at < 0) continue;  // reported above
    const row = page.locator('table#machines > tbody > tr').nth(at);
    // The host name shown as text, whatever markup it holds.
    if (!(await row.innerText()).includes(machine.hostname))
      fail(`machine ${machine.hostname}: its row does not show the host name as text`);
    const details = row.locator('details');
    if ((await details.count()) !== 1) {
      fail(`machine ${machine.hostname}: ${await details.count()} <details> in its row, not 1`);
      continue;
    }
    const shownBefore = await details.innerText();
    // The JSON lists each code once; the page counts issue texts.
    const summaryText = (await details.locator('summary').innerText()).trim();
    const count = Number.parseInt(summaryText, 10);
    if (Number.isNaN(count) || count < machine.issues.length || (count === 0) !== (machine.issues.length === 0))
      fail(`machine ${machine.hostname}: its <summary> says "${summaryText}" for the codes ${JSON.stringify(machine.issues)}`);
    await details.locator('summary').click();
    if (!(await details.evaluate((d) => d.open))) fail(`machine ${machine.hostname}: a click does not open its issues`);
    const shown = await details.innerText();
    for (const code of new Set(machine.issues)) {
      if (!shown.includes(code)) fail(`machine ${machine.hostname}: issue ${code} not shown once its details are open`);
      else if (shownBefore.includes(code) && !summaryText.includes(code))
        fail(`machine ${machine.hostname}: issue ${code} shown before its details are opened`);
    }
  }

  if (requests.length > 0) fail(`the page asked for other resources: ${requests.join(', ')}`);
} finally {
  await browser.close();
}

if (failures.length > 0) {
  for (const f of failures) console.error(`check_page: ${f}`);
  console.error(`check_page: ${pagePath}: ${failures.length} failure(s)`);
  process.exit(1);
}
console.log(`check_page: ${pagePath}: ${summary.machines.length} machines, ${summary.issues.length} issue codes, sorting and details agree with ${jsonPath}`);
