// Checks the page of `velkarotriage summary --format html` as a browser shows
// it, against `summary --format json` of the same reports:
//   node check-page.mjs PAGE.html SUMMARY.json
// Opens the page in headless Chromium (Debian's, or $CHROMIUM) and fails when
// the page asks for anything but itself, logs an error, or when the rendered
// counts, the machine table, its sorting or a machine's issues differ from the
// JSON: the status counts as "N error, N warning, N ok" (rendered and copied),
// the issue table above the machine table above the files left out, the status
// column sorted by severity, a click on a code or a status count showing just
// its machines and the way back. Prints each failure and exits 1; prints one line and exits 0 when all
// agree.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const [pagePath, jsonPath] = process.argv.slice(2);
if (!pagePath || !jsonPath) {
  console.error('usage: node check-page.mjs PAGE.html SUMMARY.json');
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

  // The status counts read "N error, N warning, N ok" as rendered and as
  // copied: each number with its own word after it.
  const countsText = (await page.locator('.counts').innerText({ timeout: 1000 }).catch(() => '')).trim();
  const copied = await page.evaluate(() => {
    const counts = document.querySelector('.counts');
    if (!counts) return '';
    const range = document.createRange();
    range.selectNodeContents(counts);
    const selection = window.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
    const text = selection.toString();
    selection.removeAllRanges();
    return text.trim();
  });
  let wantCounts = `${summary.status.error} error, ${summary.status.warning} warning, ${summary.status.ok} ok`;
  if (summary.status.cut) wantCounts += `, ${summary.status.cut} cut`;
  if (summary.status.other) wantCounts += `, ${summary.status.other} other`;
  same('status counts as rendered', countsText, wantCounts);
  same('status counts as copied', copied, wantCounts);

  // What comes first: the issue table, then the machines, then the files
  // left out.
  const tops = await page.evaluate(() =>
    ['issues', 'machines', 'unreadable-section', 'superseded-section'].map((id) => {
      const el = document.getElementById(id);
      return el ? el.getBoundingClientRect().top : null;
    }));
  if (tops[0] === null || tops[1] === null) fail('no issue table or no machine table');
  else if (!(tops[0] < tops[1])) fail('the issue table is not above the machine table');
  for (const [i, id] of [[2, 'unreadable'], [3, 'superseded']])
    if (tops[i] !== null && !(tops[1] < tops[i])) fail(`the ${id} files are not below the machine table`);
  if ((summary.unreadable.length > 0) !== (tops[2] !== null)) fail('unreadable files: section and JSON disagree');
  if ((summary.superseded.length > 0) !== (tops[3] !== null)) fail('superseded files: section and JSON disagree');
  for (const [id, list] of [['unreadable', summary.unreadable], ['superseded', summary.superseded]]) {
    if (list.length === 0) continue;
    const heading = await page.locator(`#${id}-section summary`).innerText();
    if (!heading.includes(`(${list.length})`)) fail(`the ${id} heading "${heading}" does not give its count ${list.length}`);
  }

  // The files left out, as text: each unreadable one and each superseded run,
  // and every agent version.
  const text = await page.locator('body').evaluate((b) => b.textContent);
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
  const nameOf = (m) => m.name ?? m.hostname;
  const wantHosts = summary.machines.map(nameOf);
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
    if (digits.size < 2) console.log('check-page: note: every issue count has as many digits; numeric sorting is not told apart from text sorting');
  }

  // The status column sorts by severity: error, warning, (cut, other,) ok.
  const statusColumn = headerIndex(/^status$/i, /status/i);
  if (statusColumn < 0) fail(`no status header in the machine table (headers: ${headerTexts.join(', ')})`);
  else {
    const rank = { error: 1, warning: 2, cut: 3, other: 4, ok: 5 };
    const statuses = () =>
      page.locator('table#machines > tbody > tr').evaluateAll(
        (rows, i) => rows.map((r) => r.cells[i].innerText.trim()), statusColumn);
    const ordered = (list, sign) =>
      list.every((x, i) => i === 0 || sign * ((rank[x] ?? 4) - (rank[list[i - 1]] ?? 4)) >= 0);
    await headers.nth(statusColumn).click();
    const up = await statuses();
    if (!ordered(up, 1)) fail(`status clicked once: ${JSON.stringify(up)}, not most severe first`);
    if (new Set(up).size < 2) fail('status sorting: every machine has the same status; nothing is checked');
    await headers.nth(statusColumn).click();
    const down = await statuses();
    if (!ordered(down, -1)) fail(`status clicked twice: ${JSON.stringify(down)}, not least severe first`);
  }

  // A click on an issue code or a status count shows only its machines; the
  // way back shows all again.
  const visibleHosts = () =>
    page.locator('table#machines > tbody > tr').evaluateAll(
      (rows) => rows.filter((r) => r.offsetParent !== null).map((r) => r.dataset.host).sort());
  const showAll = page.locator('#show-all');
  const allHosts = [...wantHosts].sort();
  const filters = [
    // A code's machines are those its row lists (each machine by its name).
    ...summary.issues.map((i) => [`finding code ${i.code}`, `table#issues tr[data-code="${i.code}"] button`,
      i.hosts]),
    ...['error', 'warning', 'ok'].filter((st) => summary.status[st] > 0).map((st) =>
      [`status ${st}`, `.counts button[data-filter-status="${st}"]`,
        summary.machines.filter((m) => m.status === st).map(nameOf)]),
  ];
  if (filters.length < 2) fail('fewer than two filters to click');
  for (const [what, selector, want] of filters) {
    const button = page.locator(selector);
    if ((await button.count()) !== 1) { fail(`${what}: no single button to click (${selector})`); continue; }
    await button.click();
    same(`machines shown after a click on ${what}`, await visibleHosts(), [...want].sort());
    if (!(await showAll.isVisible())) { fail(`${what}: no visible way back to all machines`); continue; }
    await showAll.click();
    same(`machines shown after "show all" from ${what}`, await visibleHosts(), allHosts);
  }

  // Each machine's issues, one click away; its file shown as text.
  const rowsNow = await hostsInOrder();
  for (const machine of summary.machines) {
    const at = rowsNow.indexOf(nameOf(machine));
    if (at < 0) continue;  // reported above
    const row = page.locator('table#machines > tbody > tr').nth(at);
    // The host name and the file shown as text, whatever markup they hold.
    const rowText = await row.innerText();
    if (!rowText.includes(nameOf(machine)))
      fail(`machine ${machine.hostname}: its row does not show the host name as text`);
    if (!rowText.includes(machine.file))
      fail(`machine ${machine.hostname}: its row does not show its file ${machine.file}`);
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
  for (const f of failures) console.error(`check-page: ${f}`);
  console.error(`check-page: ${pagePath}: ${failures.length} failure(s)`);
  process.exit(1);
}
console.log(`check-page: ${pagePath}: ${summary.machines.length} machines, ${summary.issues.length} issue codes, counts, order, sorting, filters and details agree with ${jsonPath}`);
