// node client.js ERREXTRACT-LSP ERREXTRACT-RECORD|- FIXTURE-DIRECTORY [WRAPPER...]
//
// Drives errextract-lsp as an editor does, through vscode-jsonrpc: a log recorded from g++ on
// the fixture, the diagnostics published for the source and for its header checked exactly,
// then the source fixed and the log recorded again while the server runs. Then the protocol's
// errors: a request it does not know, a body that is no JSON, and shutdown and exit. First, the
// messages exactly as Neovim 0.10 and eglot send them: their capabilities, a code action at
// once after the open with no diagnostics in its context, and "params": null for shutdown and
// exit. Next, each in a server of its own, the diagnostics anchored to the text the compiler
// saw: an edit and its undo, one change over lines that read as before, a file changed on disk
// then built, a fix applied and asked for again.
//
// With "-" for the recorder, the client writes the log itself, as the recorder would. A
// WRAPPER runs the server (wine for a Windows build); ERREXTRACT_TEST_WINDOWS_DRIVE is then
// the drive on which the server sees this host's files ("Z:" under Wine).
'use strict';
const assert = require('assert');
const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
// The protocol's package brings its own vscode-jsonrpc, whose connection it types its messages for.
const protocol = require('vscode-languageserver-protocol/node');
const { connect } = require('./connection');

const [server, recorder, fixture] = process.argv.slice(2, 5).map((p) => (p === '-' ? p : path.resolve(p)));
const wrapper = process.argv.slice(5);
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'errextract-lsp-'));
for (const name of ['user.cc', 'broken.h', 'counter.h']) {
  fs.copyFileSync(path.join(fixture, name), path.join(work, name));
}
const compile = ['g++', '-std=c++20', '-c', 'user.cc', '-o', '/dev/null'];
// `compile` run in `directory` through the recorder, which writes the directory's log.
const recordIn = (directory, compile) => {
  const options = { cwd: directory, env: { ...process.env, LC_ALL: 'C.UTF-8' }, encoding: 'utf8' };
  if (recorder !== '-') {
    childProcess.spawnSync(recorder, compile, options);
    return;
  }
  const messages = childProcess.spawnSync(compile[0], compile.slice(1), options).stderr;
  const log = path.join(directory, 'PROJECT.LOG');
  const source = compile[compile.indexOf('-c') + 1].toUpperCase();
  fs.writeFileSync(log + '.new', `====> errextract-record /${source}\n` + messages);
  fs.renameSync(log + '.new', log);
};
const record = () => recordIn(work, compile);
const drive = process.env.ERREXTRACT_TEST_WINDOWS_DRIVE;
const uriRoot = drive ? 'file:///' + drive : 'file://';
const uri = (name) => uriRoot + path.join(work, name);
// A path of this host as the server's messages name it.
const named = (file) => (drive ? drive + file.replaceAll('/', '\\') : file);

function start() {
  const command = wrapper.length > 0 ? wrapper[0] : server;
  const args = wrapper.length > 0 ? [...wrapper.slice(1), server] : [];
  const { child, connection, published, until } = connect(command, args);
  // The next diagnostics published for `name` that `accept` takes.
  const diagnostics = (name, accept = () => true) => until(`diagnostics for ${name}`, () => {
    const index = published.findIndex((p) => p.uri === uri(name) && accept(p.diagnostics));
    return index >= 0 ? published.splice(0, index + 1).pop().diagnostics : undefined;
  });
  return { child, connection, diagnostics };
}

const at = (line, character) => ({ line, character });
// A diagnostic's place and how its text begins, as long as `expected`'s, in a form to compare.
const summary = (diagnostic, expected) => ({
  start: diagnostic.range.start,
  severity: diagnostic.severity,
  source: diagnostic.source,
  text: diagnostic.message.slice(0, expected ? expected.text.length : 0),
});

async function main() {
  record();
  // Where g++ found the standard library's stl_algo.h, which moves with the library's version.
  const stlAlgo = fs.readFileSync(path.join(work, 'PROJECT.LOG'), 'utf8')
    .match(/^(\/[^:\n]*\/stl_algo\.h):\d+:\d+: error:/m)[1];
  const { child, connection, diagnostics } = start();
  const initialized = await connection.sendRequest(protocol.InitializeRequest.type, {
    processId: process.pid,
    rootUri: uriRoot + work,
    capabilities: { general: { positionEncodings: ['utf-16'] } },
  });
  assert.strictEqual(initialized.capabilities.positionEncoding, 'utf-16');
  connection.sendNotification(protocol.InitializedNotification.type, {});
  const open = (name) =>
    connection.sendNotification(protocol.DidOpenTextDocumentNotification.type, {
      textDocument: {
        uri: uri(name), languageId: 'cpp', version: 1,
        text: fs.readFileSync(path.join(work, name), 'utf8'),
      },
    });

  open('user.cc');
  const error = 1;
  const expected = [
    { start: at(0, 0), severity: error, source: 'errextract',
      text: 'In included file broken.h:3: error: \u2018missing_' },
    { start: at(4, 0), severity: error, source: 'errextract',
      text: 'In included file broken.h:2: error: redefinit' },
    // GCC's column 16, after a tab: the 9th byte.
    { start: at(7, 8), severity: error, source: 'errextract',
      text: '\u2018totl\u2019 was not declared in this scope; did you' },
    // After "h\u00e9llo": GCC's column 45, byte 46, UTF-16 unit 45.
    { start: at(15, 44), severity: error, source: 'errextract',
      text: '\u2018undeclared_after\u2019 was not declared in this ' },
    { start: at(16, 9), severity: error, source: 'errextract',
      text: '\u2018nothing\u2019 was not declared in this scope' },
    { start: at(12, 11), severity: error, source: 'errextract',
      text: `Required from here: ${named(path.dirname(stlAlgo))}` },
  ];
  const first = await diagnostics('user.cc');
  assert.deepStrictEqual(first.map((d, i) => summary(d, expected[i])), expected);
  assert.deepStrictEqual(first[2].range.end, at(7, 12));
  const template = first[5].relatedInformation;
  assert.strictEqual(decodeURIComponent(template[0].location.uri),
    uriRoot + stlAlgo);
  assert(template.some((r) => r.location.uri === uri('user.cc') && r.location.range.start.line === 1),
    'the #include <algorithm> is in the chain');

  // A line added on top moves every diagnostic down one line; taken away, they are back.
  const change = (range, text) =>
    connection.sendNotification(protocol.DidChangeTextDocumentNotification.type, {
      textDocument: { uri: uri('user.cc'), version: 2 }, contentChanges: [{ range, text }],
    });
  const lines = (found) => found.map((d) => d.range.start.line);
  change({ start: at(0, 0), end: at(0, 0) }, '// a line\n');
  assert.deepStrictEqual(lines(await diagnostics('user.cc')), lines(first).map((l) => l + 1));
  change({ start: at(0, 0), end: at(1, 0) }, '');
  assert.deepStrictEqual(lines(await diagnostics('user.cc')), lines(first));

  // GCC's fix for the misspelt name, a code action, applied exactly; then moved with a line added
  // above, and refused once its line is edited.
  const actions = (diagnostic) => connection.sendRequest(protocol.CodeActionRequest.type, {
    textDocument: { uri: uri('user.cc') }, range: diagnostic.range,
    context: { diagnostics: [diagnostic] },
  });
  const replacement = (start, end) => ({ range: { start, end }, newText: 'total' });
  const [fix, ...others] = await actions(first[2]);
  assert.deepStrictEqual(others, []);
  assert.deepStrictEqual(fix, {
    title: "Replace with 'total'", kind: 'quickfix', diagnostics: [first[2]], isPreferred: true,
    edit: { changes: { [uri('user.cc')]: [replacement(at(7, 8), at(7, 12))] } },
  });
  const text = fs.readFileSync(path.join(work, 'user.cc'), 'utf8').split('\n');
  const { start: from, end: to } = fix.edit.changes[uri('user.cc')][0].range;
  assert.strictEqual(text[from.line].slice(0, from.character) + 'total' +
    text[to.line].slice(to.character), '\treturn total;');
  assert.deepStrictEqual(await actions(first[0]), []);
  change({ start: at(0, 0), end: at(0, 0) }, '// a line\n');
  const moved = (await diagnostics('user.cc'))[2];
  assert.deepStrictEqual((await actions(moved))[0].edit.changes[uri('user.cc')],
    [replacement(at(8, 8), at(8, 12))]);
  change({ start: at(8, 1), end: at(8, 1) }, ' ');
  await diagnostics('user.cc');
  assert.deepStrictEqual(await actions(moved), []);
  change({ start: at(8, 1), end: at(8, 2) }, '');
  change({ start: at(0, 0), end: at(1, 0) }, '');
  await diagnostics('user.cc');

  open('broken.h');
  const header = await diagnostics('broken.h');
  assert.deepStrictEqual(header.map((d) => d.range.start), [at(2, 2), at(1, 7)]);

  // The source fixed and built again: the server sees the new log by itself.
  const source = path.join(work, 'user.cc');
  fs.writeFileSync(source, fs.readFileSync(source, 'utf8').replace('totl', 'value'));
  record();
  const fixed = await diagnostics('user.cc', (d) => d.length === expected.length - 1);
  assert(!fixed.some((d) => d.message.includes('totl')));

  // A directory deleted and made again, a log in it: the server watches it again and follows.
  const again = path.join(work, 'again');
  fs.mkdirSync(again);
  fs.writeFileSync(path.join(again, 'a.c'), 'int a;\n');
  connection.sendNotification(protocol.DidOpenTextDocumentNotification.type, {
    textDocument: { uri: uri('again/a.c'), languageId: 'c', version: 1, text: 'int a;\n' },
  });
  assert.deepStrictEqual(await diagnostics('again/a.c'), []);
  fs.rmSync(again, { recursive: true });
  await new Promise((resolve) => setTimeout(resolve, 300));
  fs.mkdirSync(again);
  fs.writeFileSync(path.join(again, 'a.c'), 'int a;\n');
  fs.writeFileSync(path.join(again, 'PROJECT.LOG'),
    '====> errextract-record /A.C\na.c:1:5: error: again\n');
  const found = Date.now();
  const back = await diagnostics('again/a.c', (d) => d.length === 1);
  assert.strictEqual(back[0].message, 'again');
  assert(Date.now() - found < 2000, `found ${Date.now() - found} ms after the log was written`);

  // A save publishes again, the log unchanged.
  connection.sendNotification(protocol.DidSaveTextDocumentNotification.type,
    { textDocument: { uri: uri('broken.h') } });
  await diagnostics('broken.h');

  await assert.rejects(connection.sendRequest('errextract/nothing', {}),
    (e) => e.code === protocol.ErrorCodes.MethodNotFound);
  await connection.sendRequest(protocol.ShutdownRequest.type);
  connection.sendNotification(protocol.ExitNotification.type);
  const status = await new Promise((resolve) => child.on('exit', resolve));
  assert.strictEqual(status, 0);
  connection.dispose();
}

// A server initialized on the work directory, and the messages an editor sends it about a
// document, each with a version above the last.
async function session() {
  const { child, connection, diagnostics } = start();
  await connection.sendRequest(protocol.InitializeRequest.type, {
    processId: process.pid, rootUri: uriRoot + work,
    capabilities: { general: { positionEncodings: ['utf-16'] } },
  });
  connection.sendNotification(protocol.InitializedNotification.type, {});
  let version = 1;
  const open = (name, languageId = 'cpp') =>
    connection.sendNotification(protocol.DidOpenTextDocumentNotification.type, {
      textDocument: {
        uri: uri(name), languageId, version,
        text: fs.readFileSync(path.join(work, name), 'utf8'),
      },
    });
  // One notification of `contentChanges`, each { range, text } or a whole text { text }.
  const change = (name, contentChanges) => {
    version += 1;
    connection.sendNotification(protocol.DidChangeTextDocumentNotification.type,
      { textDocument: { uri: uri(name), version }, contentChanges });
  };
  const actions = (name, range) => connection.sendRequest(protocol.CodeActionRequest.type,
    { textDocument: { uri: uri(name) }, range, context: { diagnostics: [] } });
  const end = async () => {
    await connection.sendRequest(protocol.ShutdownRequest.type);
    connection.sendNotification(protocol.ExitNotification.type);
    await new Promise((resolve) => child.on('exit', resolve));
    connection.dispose();
  };
  return { diagnostics, open, change, actions, end };
}

// The diagnostics as LINE:CHARACTER and how their message begins, in order, to compare.
const places = (found) => found.map((d) => `${d.range.start.line}:${d.range.start.character} ` +
  d.message.slice(0, 30)).sort();
// `found`'s places with the lines from `from` on moved down by `by`.
const movedDown = (found, from, by) => places(found.map((d) => ({
  ...d, range: { ...d.range, start: { ...d.range.start,
    line: d.range.start.line + (d.range.start.line >= from ? by : 0) } },
})));
const misspelt = (d) => d.message.includes('totl');

// Diagnostics anchored to the text the compiler saw, as an editor's user meets them, each in a
// server of its own on the recorded fixture.

// Undo: the misspelt name's line edited hides its error; the edit undone, with no build, the
// error is back at its line, and so is its fix. Then one notification: lines 0 to 12 replaced
// by the same text, and a line added at 14: the diagnostics on the lines written over stay
// where they are; those below 14 move down one.
async function undoAndEqualLines() {
  record();
  const editor = await session();
  editor.open('user.cc');
  const first = await editor.diagnostics('user.cc', (d) => d.length > 0);
  assert.deepStrictEqual(first.filter(misspelt).map((d) => d.range.start), [at(7, 8)]);
  editor.change('user.cc', [{ range: { start: at(7, 1), end: at(7, 1) }, text: ' ' }]);
  const hidden = await editor.diagnostics('user.cc', (d) => !d.some(misspelt));
  assert.deepStrictEqual(places(hidden), places(first.filter((d) => !misspelt(d))));
  editor.change('user.cc', [{ range: { start: at(7, 1), end: at(7, 2) }, text: '' }]);
  const undone = await editor.diagnostics('user.cc', (d) => d.some(misspelt));
  assert.deepStrictEqual(places(undone), places(first));
  assert.deepStrictEqual((await editor.actions('user.cc', undone.find(misspelt).range))
    .map((a) => a.title), ["Replace with 'total'"]);

  const lines = fs.readFileSync(path.join(work, 'user.cc'), 'utf8').split('\n');
  editor.change('user.cc', [
    { range: { start: at(0, 0), end: at(13, 0) }, text: lines.slice(0, 13).join('\n') + '\n' },
    { range: { start: at(14, 0), end: at(14, 0) }, text: '// changed\n' },
  ]);
  const replaced = await editor.diagnostics('user.cc', (d) => d.some((e) => e.range.start.line === 17));
  assert.deepStrictEqual(places(replaced), movedDown(first, 14, 1));
  await editor.end();
}

// The file rewritten on disk while open (a checkout: two lines on top, the misspelt name
// another), the editor's reload a whole text with no save, then a build: that build's
// messages, at their lines.
async function changedOnDiskThenBuilt() {
  record();
  const source = path.join(work, 'user.cc');
  const original = fs.readFileSync(source, 'utf8');
  const editor = await session();
  editor.open('user.cc');
  const first = await editor.diagnostics('user.cc', (d) => d.length > 0);
  const checkedOut = '// checked out\n// again\n' + original.replace('totl;', 'totals;');
  fs.writeFileSync(source, checkedOut);
  editor.change('user.cc', [{ text: checkedOut }]);
  // Before the build, what the compiler saw is still the old text: the lines that read as
  // before keep their diagnostics, two lines down; the rewritten line has none.
  const unchanged = movedDown(first.filter((d) => !misspelt(d)), 0, 2);
  const reloaded = await editor.diagnostics('user.cc',
    (d) => d.some((e) => e.range.start.line === 2));
  assert.deepStrictEqual(places(reloaded), unchanged);
  // So do the places in the file of the template error's chain: the #include <algorithm>.
  const chain = (found) => found.find((d) => d.message.startsWith('Required from here'))
    .relatedInformation.filter((r) => r.location.uri === uri('user.cc'))
    .map((r) => r.location.range.start.line);
  assert.deepStrictEqual(chain(reloaded), chain(first).map((line) => line + 2));
  record();
  const renamed = (d) => d.message.includes('totals');
  const rebuilt = await editor.diagnostics('user.cc', (d) => d.some(renamed));
  assert.deepStrictEqual(places(rebuilt.filter((d) => !renamed(d))), unchanged);
  assert.deepStrictEqual(rebuilt.find(renamed).range.start, at(9, 8));
  await editor.end();
  fs.writeFileSync(source, original);
}

// GCC's fix that inserts the missing #include, applied as the client applies a code action:
// the diagnostics move down a line, and the fix is not offered again, at the call or anywhere
// in the file, while the misspelt name's still is.
async function fixAppliedOnce() {
  const fixes = path.join(work, 'fixes');
  fs.mkdirSync(fixes);
  fs.writeFileSync(path.join(fixes, 'fixes.c'),
    'int f(void) {\n  int total = 0;\n  return totl + (int)strlen("x");\n}\n');
  recordIn(fixes, ['gcc', '-c', 'fixes.c', '-o', '/dev/null']);
  const editor = await session();
  editor.open('fixes/fixes.c', 'c');
  const implicit = (d) => d.message.startsWith('implicit declaration of function');
  const unfixed = (await editor.diagnostics('fixes/fixes.c', (d) => d.some(implicit))).find(implicit);
  const insert = "Insert '#include <string.h>'";
  const offered = await editor.actions('fixes/fixes.c', unfixed.range);
  assert.deepStrictEqual(offered.map((a) => a.title), [insert]);
  const [include] = offered;
  editor.change('fixes/fixes.c', include.edit.changes[uri('fixes/fixes.c')]
    .map((edit) => ({ range: edit.range, text: edit.newText })));
  const fixed = (await editor.diagnostics('fixes/fixes.c',
    (d) => d.some((e) => implicit(e) && e.range.start.line === 3))).find(implicit);
  assert.deepStrictEqual(fixed.range, { start: at(3, 21), end: at(3, 27) });
  assert.deepStrictEqual(await editor.actions('fixes/fixes.c', fixed.range), []);
  assert.deepStrictEqual((await editor.actions('fixes/fixes.c',
    { start: at(0, 0), end: at(5, 0) })).map((a) => a.title), ["Replace with 'total'"]);
  await editor.end();
  fs.rmSync(fixes, { recursive: true });
}

// Bytes that are no JSON, and a body that is no request, each get the protocol's error, and
// the server answers the next request.
async function malformed() {
  const command = wrapper.length > 0 ? wrapper[0] : server;
  const args = wrapper.length > 0 ? [...wrapper.slice(1), server] : [];
  const child = childProcess.spawn(command, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  let received = '';
  child.stdout.on('data', (data) => { received += data.toString('utf8'); });
  const frame = (body) => `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;
  child.stdin.write(frame('{"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {'));
  child.stdin.write(frame('[1, 2]'));
  child.stdin.write(frame('{"jsonrpc":"2.0","id":2,"method":"initialize","params":{"capabilities":{}}}'));
  child.stdin.write(frame('{"jsonrpc":"2.0","id":3,"method":"shutdown"}'));
  child.stdin.write(frame('{"jsonrpc":"2.0","method":"exit"}'));
  const status = await new Promise((resolve) => child.on('exit', resolve));
  const bodies = received.split(/Content-Length: \d+\r\n\r\n/).filter((b) => b).map(JSON.parse);
  assert.deepStrictEqual(bodies.map((b) => [b.id, b.error ? b.error.code : 'result']),
    [[null, -32700], [null, -32600], [2, 'result'], [3, 'result']]);
  assert.strictEqual(status, 0);
}

// A server driven by bodies written as they are given, for the messages that a client library
// would write otherwise: `send` writes one, `next` waits for the next that `accept` takes.
function rawServer() {
  const command = wrapper.length > 0 ? wrapper[0] : server;
  const args = wrapper.length > 0 ? [...wrapper.slice(1), server] : [];
  const child = childProcess.spawn(command, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  let received = Buffer.alloc(0);
  const messages = [];
  const waiting = [];
  child.stdout.on('data', (data) => {
    received = Buffer.concat([received, data]);
    for (;;) {
      const end = received.indexOf('\r\n\r\n');
      if (end < 0) break;
      const length = Number(/Content-Length: (\d+)/i.exec(received.subarray(0, end).toString())[1]);
      if (received.length < end + 4 + length) break;
      messages.push(JSON.parse(received.subarray(end + 4, end + 4 + length).toString('utf8')));
      received = received.subarray(end + 4 + length);
    }
    for (const wait of waiting.splice(0)) wait();
  });
  const send = (message) => {
    const body = JSON.stringify(message);
    child.stdin.write(`Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`);
  };
  const next = async (what, accept) => {
    const deadline = Date.now() + 20000;
    for (;;) {
      const index = messages.findIndex(accept);
      if (index >= 0) return messages.splice(index, 1)[0];
      assert(Date.now() < deadline, `no ${what}: ${JSON.stringify(messages)}`);
      await new Promise((resolve) => {
        waiting.push(resolve);
        setTimeout(resolve, 200);
      });
    }
  };
  return { child, exited, send, next };
}

// Neovim 0.10 pulls the documents it opens but no workspace, and is never asked to pull again:
// it is offered no pulls, and every file is pushed, the one never opened too. Its code action
// at once after the open, the context empty, gets the fix under the cursor. eglot's shutdown and
// exit come with "params": null, and the server ends with 0; an exit without shutdown, with 1;
// an input that ends after shutdown, with 0.
async function clientsAsTheySpeak() {
  record();
  const neovim = rawServer();
  neovim.send({
    jsonrpc: '2.0', id: 1, method: 'initialize',
    params: {
      processId: process.pid, rootUri: uriRoot + work, workspaceFolders: null,
      clientInfo: { name: 'Neovim', version: '0.10.4' },
      capabilities: {
        general: { positionEncodings: ['utf-16'] },
        textDocument: {
          diagnostic: { dynamicRegistration: false },
          publishDiagnostics: { relatedInformation: true, dataSupport: true },
          codeAction: { dynamicRegistration: true, isPreferredSupport: true },
        },
        workspace: { didChangeWatchedFiles: { dynamicRegistration: false, relativePatternSupport: true } },
      },
    },
  });
  const initialized = await neovim.next('initialize reply', (m) => m.id === 1);
  assert.strictEqual(initialized.result.capabilities.diagnosticProvider, undefined);
  neovim.send({ jsonrpc: '2.0', method: 'initialized', params: {} });
  const header = await neovim.next('broken.h pushed',
    (m) => m.method === 'textDocument/publishDiagnostics' && m.params.uri === uri('broken.h'));
  assert.deepStrictEqual(header.params.diagnostics.map((d) => d.range.start), [at(2, 2), at(1, 7)]);
  neovim.send({
    jsonrpc: '2.0', method: 'textDocument/didOpen',
    params: { textDocument: { uri: uri('user.cc'), languageId: 'cpp', version: 0,
      text: fs.readFileSync(path.join(work, 'user.cc'), 'utf8') } },
  });
  neovim.send({
    jsonrpc: '2.0', id: 2, method: 'textDocument/codeAction',
    params: { textDocument: { uri: uri('user.cc') }, range: { start: at(7, 10), end: at(7, 10) },
      context: { diagnostics: [], triggerKind: 1 } },
  });
  const actions = await neovim.next('code actions', (m) => m.id === 2);
  assert.deepStrictEqual(actions.result.map((a) => a.title), ["Replace with 'total'"]);
  assert.deepStrictEqual(Object.keys(actions.result[0].edit.changes), [uri('user.cc')]);
  neovim.send({ jsonrpc: '2.0', id: 3, method: 'shutdown', params: null });
  assert.deepStrictEqual(await neovim.next('shutdown reply', (m) => m.id === 3),
    { jsonrpc: '2.0', id: 3, result: null });
  neovim.send({ jsonrpc: '2.0', method: 'exit', params: null });
  assert.strictEqual(await neovim.exited, 0);

  const unshut = rawServer();
  unshut.send({ jsonrpc: '2.0', id: 1, method: 'initialize', params: { capabilities: {} } });
  await unshut.next('initialize reply', (m) => m.id === 1);
  unshut.send({ jsonrpc: '2.0', method: 'exit', params: null });
  assert.strictEqual(await unshut.exited, 1);

  // Neovim, quitting, sends shutdown and closes the pipe without waiting for the reply, and so
  // without exit: that is a clean end too. An input that ends with no shutdown is not.
  // Its reply may then find the output closed too.
  for (const [shutDown, outputClosed, status] of [[true, false, 0], [true, true, 0],
    [false, false, 1]]) {
    const quitting = rawServer();
    quitting.send({ jsonrpc: '2.0', id: 1, method: 'initialize', params: { capabilities: {} } });
    await quitting.next('initialize reply', (m) => m.id === 1);
    if (outputClosed) quitting.child.stdout.destroy();
    if (shutDown) quitting.send({ jsonrpc: '2.0', id: 2, method: 'shutdown' });
    quitting.child.stdin.end();
    assert.strictEqual(await quitting.exited, status,
      `input closed, shutdown: ${shutDown}, output closed: ${outputClosed}`);
  }
}

// A server that ends unasked leaves the checks waiting on nothing, and Node would end quietly.
let finished = false;
process.on('exit', (code) => {
  if (!finished && code === 0) {
    console.error('errextract-lsp: the client ended before its checks did');
    process.exitCode = 1;
  }
});

// A client that offers UTF-8 gets its positions in bytes; a file without a log gets a line in
// the client's log and no diagnostics; a log that cannot be read, one warning however often
// it is read.
async function encodingAndLogs() {
  const { child, connection, diagnostics } = start();
  const messages = [];
  connection.onNotification(protocol.ShowMessageNotification.type, (m) => messages.push(m));
  connection.onNotification(protocol.LogMessageNotification.type, (m) => messages.push(m));
  const initialized = await connection.sendRequest(protocol.InitializeRequest.type, {
    processId: process.pid, rootUri: null,
    capabilities: {
      general: { positionEncodings: ['utf-8', 'utf-16'] },
      workspace: { didChangeWatchedFiles: { dynamicRegistration: true } },
    },
  });
  assert.strictEqual(initialized.capabilities.positionEncoding, 'utf-8');
  // This client watches files for the server, which asks it to watch the logs.
  const registered = new Promise((resolve) => {
    connection.onRequest(protocol.RegistrationRequest.type, (params) => {
      resolve(params.registrations);
      return null;
    });
  });
  connection.sendNotification(protocol.InitializedNotification.type, {});
  assert.deepStrictEqual(await registered, [{
    id: 'errextract-logs',
    method: 'workspace/didChangeWatchedFiles',
    registerOptions: { watchers: [{ globPattern: '**/PROJECT.LOG' }] },
  }]);
  // With the text on disk, as an editor opens a file: the diagnostics are shown in it.
  const open = (name) =>
    connection.sendNotification(protocol.DidOpenTextDocumentNotification.type, {
      textDocument: {
        uri: uri(name), languageId: 'cpp', version: 1,
        text: fs.existsSync(path.join(work, name)) ? fs.readFileSync(path.join(work, name), 'utf8') : '',
      },
    });
  open('user.cc');
  const inBytes = await diagnostics('user.cc');
  // After "h\u00e9llo": byte 46, so character 45 counted in bytes.
  assert.deepStrictEqual(inBytes.find((d) => d.message.includes('undeclared_after')).range.start,
    at(15, 45));
  // The client's word that a log changed publishes again.
  connection.sendNotification(protocol.DidChangeWatchedFilesNotification.type, {
    changes: [{ uri: uri('PROJECT.LOG'), type: protocol.FileChangeType.Changed }],
  });
  await diagnostics('user.cc');

  fs.mkdirSync(path.join(work, 'nolog'));
  fs.writeFileSync(path.join(work, 'nolog', 'lost.c'), '');
  open('nolog/lost.c');
  assert.deepStrictEqual(await diagnostics('nolog/lost.c'), []);

  fs.mkdirSync(path.join(work, 'locked'));
  fs.writeFileSync(path.join(work, 'locked', 'a.c'), '');
  fs.writeFileSync(path.join(work, 'locked', 'b.c'), '');
  fs.mkdirSync(path.join(work, 'locked', 'PROJECT.LOG'));
  open('locked/a.c');
  open('locked/b.c');
  await diagnostics('locked/b.c');
  // Paths as this host writes them, the working directory as WORK; Windows' in any case.
  const ours = (text) => {
    const slashed = drive ? text.replaceAll('\\', '/').replaceAll(drive, '') : text;
    return (drive ? slashed.toLowerCase().replace(work.toLowerCase(), 'WORK')
                  : slashed.replace(work, 'WORK'));
  };
  // The warning names the log and the host's reason, in the host's words.
  const locked = 'WORK/locked/' + ours('PROJECT.LOG');
  assert.deepStrictEqual(messages.map((m) => m.type),
    [protocol.MessageType.Log, protocol.MessageType.Warning]);
  assert.strictEqual(ours(messages[0].message), ours('errextract: no log for ') + 'WORK/nolog/lost.c');
  assert.ok(ours(messages[1].message).startsWith('errextract: '), messages[1].message);
  assert.ok(ours(messages[1].message).includes(' ' + locked), messages[1].message);
  await connection.sendRequest(protocol.ShutdownRequest.type);
  connection.sendNotification(protocol.ExitNotification.type);
  await new Promise((resolve) => child.on('exit', resolve));
  connection.dispose();
}

clientsAsTheySpeak().then(undoAndEqualLines).then(changedOnDiskThenBuilt).then(fixAppliedOnce)
  .then(main).then(encodingAndLogs).then(malformed).then(() => {
  finished = true;
  fs.rmSync(work, { recursive: true, force: true });
  console.log('errextract-lsp: the protocol client passed');
}, (failure) => {
  console.error(failure);
  process.exit(1);
});
