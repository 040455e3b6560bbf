// node planted_links.js TREE NAME... -- COMMAND...
//
// Drives the server that COMMAND starts (errextract-lsp, behind a wrapper such as runuser) as
// an editor does, over the files NAME of TREE, twice: without a workspace, each opened
// ("documents"); then with TREE as the workspace, every file it publishes ("workspace", once the
// first NAME's are in), then each NAME opened ("opened"). For every diagnostic it prints a
// line: how it was had, the file (by its name in TREE), its message and the titles of the code
// actions the server offers for it.
'use strict';
const fs = require('fs');
const path = require('path');
const protocol = require('vscode-languageserver-protocol/node');
const { connect } = require('./connection');

const separator = process.argv.indexOf('--');
const [tree, ...names] = process.argv.slice(2, separator);
const command = process.argv.slice(separator + 1);
const uri = (name) => 'file://' + path.join(tree, name);
const at = (line, character) => ({ line, character });
const named = (published) =>
  published.startsWith(uri('') + '/') ? published.slice(uri('').length + 1) : published;

async function run(workspace) {
  const { child, connection, published, until } = connect(command[0], command.slice(1), { cwd: tree });
  // The diagnostics last published for the document `target` after the first `after`
  // publications, once some have been.
  const diagnostics = (target, after = 0) => until(`diagnostics for ${target}`, () => {
    const found = published.slice(after)
      .filter((p) => p.uri === target && p.diagnostics.length > 0);
    return found.length > 0 ? found.pop().diagnostics : undefined;
  });
  await connection.sendRequest(protocol.InitializeRequest.type, {
    processId: process.pid, rootUri: workspace ? uri('') : null, capabilities: {},
  });
  connection.sendNotification(protocol.InitializedNotification.type, {});
  // A line for each diagnostic of the document `target`: how it was had, its message, its code
  // actions.
  const show = async (how, target, found) => {
    for (const diagnostic of found) {
      const actions = await connection.sendRequest(protocol.CodeActionRequest.type, {
        textDocument: { uri: target }, range: diagnostic.range,
        context: { diagnostics: [diagnostic] },
      });
      const titles = actions.map((action) => action.title);
      console.log(`${how} ${named(target)}: ${diagnostic.message} [${titles.join(', ')}]`);
    }
  };
  if (workspace) {
    // The walk's publications are sent together: once the first file's is in, all are in
    // before the answer to a later request.
    await diagnostics(uri(names[0]));
    await connection.sendRequest(protocol.CodeActionRequest.type, {
      textDocument: { uri: uri(names[0]) }, range: { start: at(0, 0), end: at(0, 0) },
      context: { diagnostics: [] },
    });
    for (const target of [...new Set(published.map((p) => p.uri))].sort()) {
      await show('workspace', target, await diagnostics(target));
    }
  }
  for (const name of names) {
    // An open document's own diagnostics, which its code actions are answered from, are
    // published after it is opened.
    const before = published.length;
    connection.sendNotification(protocol.DidOpenTextDocumentNotification.type, {
      textDocument: {
        uri: uri(name), languageId: 'c', version: 1,
        text: fs.readFileSync(path.join(tree, name), 'utf8'),
      },
    });
    await show(workspace ? 'opened' : 'documents', uri(name), await diagnostics(uri(name), before));
  }
  await connection.sendRequest(protocol.ShutdownRequest.type);
  connection.sendNotification(protocol.ExitNotification.type);
  await new Promise((resolve) => child.on('exit', resolve));
  connection.dispose();
}

(async () => {
  await run(false);
  await run(true);
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
