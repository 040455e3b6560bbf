// Runs the VS Code extension's activation against a stand-in of VS Code's API and of the
// language client, which record what the extension asks of them: the manifest's activation
// events and commands, the server started from errextract.serverPath and started again when
// the setting changes, the status item, and the message for a server that cannot start.
// Usage: node vscode_extension.js EXTENSION-DIRECTORY SCRATCH-DIRECTORY
'use strict';
const fs = require('fs');
const Module = require('module');
const path = require('path');

const [extensionDirectory, scratch] = process.argv.slice(2);
const manifest = JSON.parse(fs.readFileSync(path.join(extensionDirectory, 'package.json'), 'utf8'));

// Two programs the setting can name, and one it cannot run.
const programs = ['first-lsp', 'second-lsp'].map((name) => {
  const program = path.join(scratch, name);
  fs.writeFileSync(program, '#!/bin/sh\n', { mode: 0o755 });
  return program;
});
const missing = 'errextract-lsp-not-installed';

const settings = { serverPath: programs[0] };
const listeners = { configuration: [] };
const commands = new Map();
const errors = [];
const clients = [];
const status = { shown: false };
let failNextStart = false;

const vscode = {
  StatusBarAlignment: { Left: 1, Right: 2 },
  workspace: {
    getConfiguration: (section) => ({ get: (key) => (section === 'errextract' ? settings[key] : undefined) }),
    onDidChangeConfiguration: (listener) => {
      listeners.configuration.push(listener);
      return { dispose() {} };
    },
  },
  window: {
    createOutputChannel: () => ({ appendLine() {}, show() {}, dispose() {} }),
    createStatusBarItem: () => Object.assign(status, {
      show() { status.shown = true; },
      dispose() {},
    }),
    showErrorMessage: (message) => {
      errors.push(message);
      return Promise.resolve(undefined);
    },
  },
  commands: {
    registerCommand: (name, callback) => {
      commands.set(name, callback);
      return { dispose() {} };
    },
    executeCommand: () => Promise.resolve(),
  },
};

const State = { Stopped: 1, Running: 2, Starting: 3 };
class LanguageClient {
  constructor(id, name, server, options) {
    Object.assign(this, { id, command: server.command, options, state: 'created', listeners: [] });
    clients.push(this);
  }
  onDidChangeState(listener) {
    this.listeners.push(listener);
    return { dispose() {} };
  }
  start() {
    if (failNextStart) {
      failNextStart = false;
      this.state = 'failed';
      return Promise.reject(new Error('the connection to the server was closed'));
    }
    this.state = 'running';
    return Promise.resolve();
  }
  stop() {
    this.state = 'stopped';
    return Promise.resolve();
  }
  // The server ending by itself, as the client reports it.
  end() {
    this.state = 'stopped';
    this.listeners.forEach((listener) => listener({ oldState: State.Running, newState: State.Stopped }));
  }
}

const standIns = { vscode, 'vscode-languageclient/node': { LanguageClient, State } };
const load = Module._load;
Module._load = function (request, ...rest) {
  return Object.hasOwn(standIns, request) ? standIns[request] : load.call(this, request, ...rest);
};

let failures = 0;
let checks = 0;
function check(description, actual, expected) {
  checks += 1;
  const ok = JSON.stringify(actual) === JSON.stringify(expected);
  console.log(`${ok ? 'ok' : 'FAIL'}: ${description}`);
  if (!ok) {
    console.log(`  expected ${JSON.stringify(expected)}\n  got      ${JSON.stringify(actual)}`);
    failures += 1;
  }
}

// What the clients are, in order: the program each runs and its state.
const states = () => clients.map((client) => `${path.basename(client.command)} ${client.state}`);
const changeSetting = async (key, value) => {
  settings[key] = value;
  const event = { affectsConfiguration: (section) => section === `errextract.${key}` || section === 'errextract' };
  await Promise.all(listeners.configuration.map((listener) => listener(event)));
  // The restart that the listener started.
  await new Promise((resolve) => setTimeout(resolve, 50));
};

(async () => {
  check('activation on a workspace with a log as well as on the languages',
    manifest.activationEvents.slice().sort(),
    ['onLanguage:c', 'onLanguage:cpp', 'onLanguage:objective-c', 'onLanguage:objective-cpp',
     'workspaceContains:**/PROJECT.LOG']);

  const extension = require(path.resolve(extensionDirectory, manifest.main));
  const context = { subscriptions: [] };
  await extension.activate(context);
  check('the server from errextract.serverPath, for the C-family languages',
    [states(), clients[0].options.documentSelector.map((selector) => selector.language)],
    [['first-lsp running'], ['c', 'cpp', 'objective-c', 'objective-cpp']]);
  check('the status item says it runs', [status.text, status.shown], ['errextract: running', true]);
  check('the palette\'s commands are the ones the extension registers',
    manifest.contributes.commands.map((command) => command.command).sort(), [...commands.keys()].sort());
  check('a command restarts the server and one shows its output',
    ['errextract.restartServer', 'errextract.showOutput'].every((name) => commands.has(name)), true);

  await commands.get('errextract.restartServer')();
  check('restarting stops the server and starts a new one', states(),
    ['first-lsp stopped', 'first-lsp running']);

  await changeSetting('serverPath', programs[1]);
  check('a new errextract.serverPath is applied without a reload', states(),
    ['first-lsp stopped', 'first-lsp stopped', 'second-lsp running']);

  await changeSetting('other', true);
  check('another setting leaves the server alone', states().length, 3);

  clients[2].end();
  check('the status item says when the server has ended', status.text, 'errextract: stopped');

  await changeSetting('serverPath', missing);
  check('a program that is not there: no client, the status stopped', [states().length, status.text],
    [3, 'errextract: stopped']);
  check('its message names the program and errextract.serverPath',
    errors.map((message) => message.includes(missing) && message.includes('errextract.serverPath')),
    [true]);
  check('the status item\'s tooltip holds the last error', status.tooltip, errors[0]);

  failNextStart = true;
  await changeSetting('serverPath', programs[0]);
  check('a server that fails to start: the status stopped, a message naming the setting',
    [states()[3], status.text, errors.length, /errextract\.serverPath/.test(errors[1] || '')],
    ['first-lsp failed', 'errextract: stopped', 2, true]);

  await commands.get('errextract.restartServer')();
  check('restarted after the failure, it runs', [states()[4], status.text],
    ['first-lsp running', 'errextract: running']);

  console.log(`vscode extension: ${checks - failures} passed, ${failures} failed`);
  process.exit(failures === 0 ? 0 : 1);
})().catch((error) => {
  console.log(`FAIL: ${error.stack}`);
  process.exit(1);
});
