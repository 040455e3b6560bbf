// Starts errextract-lsp, the language server of the project log, for the workspace and its C,
// C++ and Objective-C files: the whole build's compiler messages become diagnostics in the
// editor and the Problems panel.
'use strict';
const fs = require('fs');
const path = require('path');
const vscode = require('vscode');
const { LanguageClient, State } = require('vscode-languageclient/node');

const languages = ['c', 'cpp', 'objective-c', 'objective-cpp'];

// The running client, undefined while the server is stopped.
let client;
// Kept across restarts, so that one channel shows every server's output.
let output;
let status;

function serverPath() {
  return vscode.workspace.getConfiguration('errextract').get('serverPath') || 'errextract-lsp';
}

// Whether `command` names a program that can be run: a path, or a name found on PATH, as the
// extension host's environment has it.
function canRun(command) {
  const candidates = command.includes('/') || command.includes('\\')
    ? [command]
    : (process.env.PATH || '').split(path.delimiter).filter((directory) => directory !== '')
      .flatMap((directory) => (process.platform === 'win32'
        ? ['', '.exe'].map((suffix) => path.join(directory, command + suffix))
        : [path.join(directory, command)]));
  return candidates.some((candidate) => {
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return fs.statSync(candidate).isFile();
    } catch {
      return false;
    }
  });
}

// The status item: `state` in the text, what went wrong last in the tooltip.
function showStatus(state, detail) {
  status.text = `errextract: ${state}`;
  status.tooltip = detail;
  status.show();
}

// Says why the server did not start, naming the setting that chooses it.
function failed(message) {
  output.appendLine(message);
  showStatus('stopped', message);
  vscode.window.showErrorMessage(message, 'Open Settings', 'Show Output').then((choice) => {
    if (choice === 'Open Settings') {
      vscode.commands.executeCommand('workbench.action.openSettings', 'errextract.serverPath');
    } else if (choice === 'Show Output') {
      output.show();
    }
  });
}

async function start() {
  const command = serverPath();
  if (!canRun(command)) {
    failed(`errextract: cannot start the server: ${command} is not found. Install errextract, `
      + 'or set errextract.serverPath to the errextract-lsp program.');
    return;
  }
  const started = new LanguageClient('errextract', 'errextract', { command }, {
    documentSelector: languages.map((language) => ({ scheme: 'file', language })),
    outputChannel: output,
  });
  started.onDidChangeState(({ newState }) => {
    if (client === started && newState === State.Stopped) {
      showStatus('stopped', 'The server has ended: errextract: Restart the Server starts it again.');
    }
  });
  client = started;
  showStatus('starting', command);
  try {
    await started.start();
    showStatus('running', `${command}, for the workspace's logs`);
  } catch (error) {
    if (client === started) {
      client = undefined;
      failed(`errextract: cannot start the server ${command} (errextract.serverPath): `
        + `${error && error.message ? error.message : error}`);
    }
  }
}

async function stop() {
  const running = client;
  client = undefined;
  if (running !== undefined) {
    try {
      await running.stop();
    } catch (error) {
      // A client that never started has nothing to stop.
      output.appendLine(`errextract: stopping the server: ${error && error.message}`);
    }
  }
  showStatus('stopped', 'errextract: Restart the Server starts it again.');
}

async function restart() {
  await stop();
  await start();
}

async function activate(context) {
  output = vscode.window.createOutputChannel('errextract');
  status = vscode.window.createStatusBarItem(vscode.StatusBarAlignment.Left, 0);
  status.name = 'errextract';
  status.command = 'errextract.showOutput';
  context.subscriptions.push(output, status,
    vscode.commands.registerCommand('errextract.restartServer', restart),
    vscode.commands.registerCommand('errextract.stopServer', stop),
    vscode.commands.registerCommand('errextract.showOutput', () => output.show()),
    // A new server path takes effect at once, without a reload.
    vscode.workspace.onDidChangeConfiguration((event) => {
      if (event.affectsConfiguration('errextract.serverPath')) {
        restart();
      }
    }));
  await start();
}

function deactivate() {
  return client === undefined ? undefined : client.stop();
}

module.exports = { activate, deactivate };
