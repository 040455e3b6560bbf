// The server started as an editor starts it, and what it publishes as it comes, for the
// protocol clients of the tests.
'use strict';
const assert = require('assert');
const childProcess = require('child_process');
const protocol = require('vscode-languageserver-protocol/node');

// Starts `command` with `args` (spawn's `options` beside) and connects to it: `published` holds
// every publishDiagnostics' params in order; `until(what, find)` waits, 20 s at most, until
// `find()` gives something other than undefined, and gives that.
function connect(command, args, options = {}) {
  const child = childProcess.spawn(command, args, { ...options, stdio: ['pipe', 'pipe', 'inherit'] });
  const connection = protocol.createProtocolConnection(
    new protocol.StreamMessageReader(child.stdout), new protocol.StreamMessageWriter(child.stdin));
  const published = [];
  const waiting = [];
  connection.onNotification(protocol.PublishDiagnosticsNotification.type, (params) => {
    published.push(params);
    for (const wait of waiting.splice(0)) wait();
  });
  connection.onNotification(protocol.LogMessageNotification.type, () => {});
  connection.onNotification(protocol.ShowMessageNotification.type, () => {});
  connection.listen();
  const until = async (what, find) => {
    const deadline = Date.now() + 20000;
    for (;;) {
      const found = find();
      if (found !== undefined) return found;
      assert(Date.now() < deadline, `no ${what}: ${JSON.stringify(published)}`);
      await new Promise((resolve) => {
        waiting.push(resolve);
        setTimeout(resolve, 200);
      });
    }
  };
  return { child, connection, published, until };
}

module.exports = { connect };
