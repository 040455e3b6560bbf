// Drives VS Code in a browser as a user would: code-server with the extension installed, its
// page in headless Chromium through puppeteer-core, the keyboard for every action. The Problems
// panel is read from its rows and compared with what errextract-lsp --check makes of the logs:
// once the folder is open and no file is, then with a file open, after a Quick Fix (the file on
// disk must hold it once saved), and after a rebuild that fixes a file never opened. Then the
// diagnostics anchored to the text the compiler saw: the call's line edited and the edit undone,
// the file changed on disk in two places and reloaded, then built again, and the include's
// Quick Fix made once and not offered again.
// Usage: node extension_test.js SCRATCH PROJECT BIN CHROMIUM
//   SCRATCH, a directory of the test's own, holds code-server's user data and extensions
//   (installed already) and Chromium's profile; PROJECT is the recorded project, whose src/
//   holds fixes.c and other.c; BIN holds errextract-lsp and errextract-record.
'use strict';
const { spawn, execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const puppeteer = require('puppeteer-core');

const [scratch, project, bin, chromium] = process.argv.slice(2);
const sources = path.join(project, 'src');
// Every wait polls for the state it wants until this long has passed: far more than any step
// takes, so that only a state that never comes fails.
const waitLimit = 60000;

let passed = 0;
let failed = 0;
function report(ok, description, seen) {
  if (ok) {
    passed += 1;
    console.log(`ok: ${description}`);
  } else {
    failed += 1;
    console.log(`FAIL: ${description}`);
    if (seen !== undefined) console.log(`  seen: ${seen}`);
  }
}

const sleep = (milliseconds) => new Promise((resolve) => setTimeout(resolve, milliseconds));

// Polls probe() until accept() takes what it returns or the limit passes; returns the last value
// and whether it was accepted.
async function waitFor(probe, accept) {
  const deadline = Date.now() + waitLimit;
  for (;;) {
    const value = await probe();
    if (accept(value)) return { ok: true, value };
    if (Date.now() > deadline) return { ok: false, value };
    await sleep(250);
  }
}

// The problems the panel should list: errextract-lsp --check's for the project, as lines
// FILE|LINE|COLUMN|SEVERITY|MESSAGE in the panel's terms, sorted.
function expectedProblems() {
  const output = execFileSync(path.join(bin, 'errextract-lsp'), ['--check', project]);
  const severities = { error: 'Error', warning: 'Warning' };
  return JSON.parse(output)
    .map((item) => [path.basename(item.file), item.line, item.column,
      severities[item.severity] || 'Info', item.text].join('|'))
    .sort();
}

// The panel's problems in the same form, read from the rows' labels: a file's row
// ("3 problems in file fixes.c of folder src") followed by its problems' rows ("Error: MESSAGE
// at line 3 and character 10. ..."); the related places' rows between them are left out.
async function panelProblems(page) {
  const labels = await page.$$eval('.markers-panel .monaco-list-row',
    (rows) => rows.map((row) => row.getAttribute('aria-label') || ''));
  const problems = [];
  let file = '?';
  for (const label of labels) {
    const fileRow = /^\d+ problems? in file (.+) of folder /.exec(label);
    const problemRow =
      /^(Error|Warning|Info): (.*) at line (\d+) and character (\d+)\./s.exec(label);
    if (fileRow) file = fileRow[1];
    else if (problemRow) {
      problems.push([file, problemRow[3], problemRow[4], problemRow[1], problemRow[2]].join('|'));
    }
  }
  return problems.sort();
}

const same = (left, right) => JSON.stringify(left) === JSON.stringify(right);
const shown = (problems) => (problems.length ? `\n    ${problems.join('\n    ')}` : 'no problems');

async function checkPanel(page, description, extra = () => true, expected = expectedProblems()) {
  const result = await waitFor(() => panelProblems(page),
    (problems) => same(problems, expected) && extra(problems));
  report(result.ok, description,
    `${shown(result.value)}\n  expected: ${shown(expected)}`);
  return result.ok;
}

async function press(page, ...keys) {
  const modifiers = keys.slice(0, -1);
  for (const key of modifiers) await page.keyboard.down(key);
  await page.keyboard.press(keys[keys.length - 1]);
  for (const key of modifiers.reverse()) await page.keyboard.up(key);
}

// Waits for the quick input box (Ctrl+P, Ctrl+G) and types into it.
async function typeInQuickInput(page, text) {
  await page.waitForSelector('.quick-input-widget:not([style*="display: none"]) input',
    { timeout: waitLimit });
  await page.keyboard.type(text);
}

// Ctrl+G to LINE:COLUMN of the editor, which then has the keyboard.
async function goTo(page, position) {
  await press(page, 'Control', 'KeyG');
  await typeInQuickInput(page, position);
  await page.keyboard.press('Enter');
  await page.waitForSelector('.monaco-editor.focused', { timeout: waitLimit });
}

// The recorder run in src/ on each source, as a build would.
function record(...files) {
  for (const file of files) {
    try {
      execFileSync(path.join(bin, 'errextract-record'), ['gcc', '-c', file, '-o', '/dev/null'],
        { cwd: sources, env: { ...process.env, LC_ALL: 'C.UTF-8' }, stdio: 'ignore' });
    } catch {
      // The sources with errors fail to compile, as they should.
    }
  }
}

async function startServer() {
  const server = spawn(path.join(__dirname, 'node_modules', '.bin', 'code-server'), [
    '--config', path.join(scratch, 'code-server.yaml'), '--bind-addr', '127.0.0.1:0',
    '--auth', 'none', '--disable-telemetry', '--disable-update-check',
    '--disable-workspace-trust', '--user-data-dir', path.join(scratch, 'code-user'),
    '--extensions-dir', path.join(scratch, 'code-extensions')],
  { detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`code-server did not start:\n${output}`)),
      waitLimit);
    const read = (data) => {
      output += data;
      const listening = /HTTP server listening on http:\/\/127\.0\.0\.1:(\d+)/.exec(output);
      if (listening) {
        clearTimeout(timer);
        resolve(listening[1]);
      }
    };
    server.stdout.on('data', read);
    server.stderr.on('data', read);
    server.on('exit', (status) => reject(new Error(`code-server ended (${status}):\n${output}`)));
  });
  return { server, port };
}

async function main() {
  const { server, port } = await startServer();
  const browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    // Chromium refuses to start as root inside its sandbox; users are not root.
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync',
      `--user-data-dir=${path.join(scratch, 'chromium')}`,
      ...(process.getuid?.() === 0 ? ['--no-sandbox'] : [])],
    // Tall enough that the panel's list shows every row, which it draws only when visible.
    defaultViewport: { width: 1400, height: 2000 },
  });
  try {
    const page = await browser.newPage();
    await page.goto(`http://127.0.0.1:${port}/?folder=${encodeURIComponent(project)}`);
    await page.waitForSelector('.monaco-workbench .part.statusbar', { timeout: waitLimit });
    await press(page, 'Control', 'Shift', 'KeyM');
    await page.waitForSelector('.markers-panel', { timeout: waitLimit });

    const openEditors = await page.$$eval('.editor-group-container .tab', (tabs) => tabs.length);
    report(openEditors === 0, 'no file is open at the start', `${openEditors} open`);
    await checkPanel(page,
      'with the folder open and no file, the panel lists every file\'s problems');

    // fixes.c opened from the quick open list.
    await press(page, 'Control', 'KeyP');
    await typeInQuickInput(page, 'fixes.c');
    await waitFor(() => page.$$eval('.quick-input-list .monaco-list-row',
      (rows) => rows.map((row) => row.getAttribute('aria-label') || '')),
    (labels) => labels.some((label) => label.includes('fixes.c')));
    await page.keyboard.press('Enter');
    const opened = await waitFor(() => page.$$eval('.tab.active',
      (tabs) => tabs.map((tab) => tab.getAttribute('aria-label') || '')),
    (labels) => labels.some((label) => label.includes('fixes.c')));
    report(opened.ok, 'fixes.c opens', opened.value.join(', '));
    await checkPanel(page, 'with fixes.c open, the panel lists every file\'s problems');

    // The misspelt name's fix: to its line and column, Ctrl+. and Enter, then saved.
    await press(page, 'Control', 'KeyG');
    await typeInQuickInput(page, '3:10');
    await page.keyboard.press('Enter');
    await press(page, 'Control', 'Period');
    const menu = await waitFor(async () => ({
      actions: await page.$$eval('.action-widget .monaco-list-row.action',
        (rows) => rows.map((row) => (row.getAttribute('aria-label') || row.textContent)
          + (row.classList.contains('focused') ? ' (focused)' : ''))),
      hover: await page.$$eval('.monaco-editor-overlaymessage',
        (messages) => messages.map((message) => message.textContent)),
    }), (seen) => seen.actions.some((action) => action.endsWith('(focused)')));
    report(menu.ok, 'Ctrl+. on the misspelt name offers a Quick Fix',
      `actions [${menu.value.actions.join(', ')}], message [${menu.value.hover.join(', ')}]`);
    const fixesFile = path.join(sources, 'fixes.c');
    const fixed = fs.readFileSync(fixesFile, 'utf8').replace('totl', 'total');
    if (menu.ok) {
      await page.keyboard.press('Enter');
      await press(page, 'Control', 'KeyS');
    } else {
      await page.keyboard.press('Escape');
    }
    const saved = await waitFor(() => fs.readFileSync(fixesFile, 'utf8'), (text) => text === fixed);
    report(saved.ok, 'the Quick Fix applied and saved is in fixes.c on disk',
      `\n${saved.value}\n  expected:\n${fixed}`);

    // The rebuild: other.c, never opened, is mended; fixes.c still lacks its header.
    fs.writeFileSync(path.join(sources, 'other.c'),
      fs.readFileSync(path.join(sources, 'other.c'), 'utf8').replace('return 1\n', 'return 1;\n'));
    record('fixes.c', 'other.c');
    await checkPanel(page,
      'after a rebuild, the panel drops the mended file\'s problems and shows the rebuilt file\'s',
      (problems) => !problems.some((line) => line.startsWith('other.c|'))
        && problems.some((line) => line.startsWith('fixes.c|')));

    // Diagnostics anchored to the text the compiler saw. The warnings on fixes.c's call line:
    // hidden while the line is edited, back with the edit undone, with no build.
    const callLine = (problems) => problems.filter((line) => !line.startsWith('fixes.c|3|'));
    await goTo(page, '3:1');
    await page.keyboard.type(' ');
    await checkPanel(page, 'an edit of the call\'s line hides its warnings', () => true,
      callLine(expectedProblems()));
    await press(page, 'Control', 'KeyZ');
    await checkPanel(page, 'the edit undone, the warnings are back at their line');

    // fixes.c changed on disk in two places, a line on top and one at the end, and reloaded
    // (File: Revert File, where VS Code has not done it by itself): one replacement over the
    // lines between, which read as before and keep their problems, a line down; then the
    // build's messages, the new line's error with them.
    const onDisk = fs.readFileSync(fixesFile, 'utf8');
    const problemsBefore = expectedProblems();
    fs.writeFileSync(fixesFile, `/* changed on disk */\n${onDisk}int later = missing_later;\n`);
    await press(page, 'F1');
    await typeInQuickInput(page, 'File: Revert File');
    await page.keyboard.press('Enter');
    const down = (problems) => problems.map((line) => {
      const [file, number, ...rest] = line.split('|');
      return [file, file === 'fixes.c' ? Number(number) + 1 : number, ...rest].join('|');
    }).sort();
    await checkPanel(page, 'a file changed on disk in two places keeps the problems of the lines between',
      () => true, down(problemsBefore));
    record('fixes.c');
    await checkPanel(page, 'then a build shows its messages at their lines',
      (problems) => problems.some((line) => line.includes('missing_later')));

    // The include's Quick Fix applied, then asked for again at the call: not offered.
    const asked = async (position) => {
      await goTo(page, position);
      await press(page, 'Control', 'Period');
      const shown = await waitFor(async () => ({
        actions: await page.$$eval('.action-widget .monaco-list-row.action',
          (rows) => rows.map((row) => (row.getAttribute('aria-label') || row.textContent)
            + (row.classList.contains('focused') ? ' (focused)' : ''))),
        hover: await page.$$eval('.monaco-editor-overlaymessage',
          (messages) => messages.map((message) => message.textContent)),
      }), (seen) => seen.actions.some((action) => action.endsWith('(focused)')) ||
        seen.hover.length > 0);
      return shown.value;
    };
    const include = '#include <string.h>';
    const first = await asked('4:22');
    const offered = first.actions.some((action) => action.includes(include) && action.endsWith('(focused)'));
    report(offered, 'Ctrl+. on the call offers the include',
      `actions [${first.actions.join(', ')}], message [${first.hover.join(', ')}]`);
    await page.keyboard.press(offered ? 'Enter' : 'Escape');
    await checkPanel(page, 'the include made, the problems move down a line', () => true,
      down(expectedProblems()));
    const again = await asked('5:22');
    report(!again.actions.some((action) => action.includes(include)),
      'Ctrl+. on the call again does not offer the include made',
      `actions [${again.actions.join(', ')}], message [${again.hover.join(', ')}]`);
    await page.keyboard.press('Escape');
    await press(page, 'Control', 'KeyS');
    const once = await waitFor(() => fs.readFileSync(fixesFile, 'utf8'),
      (text) => text.includes(include));
    report(once.ok && once.value.split(include).length === 2,
      'the include is in fixes.c once', `\n${once.value}`);
  } finally {
    await browser.close();
    // code-server and what it started (the extension host, the language server) as one group.
    try {
      process.kill(-server.pid, 'SIGTERM');
    } catch {
      // It has ended already.
    }
  }
  console.log(`vscode_code_server: ${passed} passed, ${failed} failed`);
  return failed === 0;
}

main().then((ok) => process.exit(ok ? 0 : 1), (error) => {
  console.log(`FAIL: ${error.stack || error}`);
  process.exit(1);
});
