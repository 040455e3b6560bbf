// Starts errextract-lsp, the language server of the project log, for C, C++ and Objective-C
// files: their compiler messages become diagnostics in the editor and the Problems panel.
'use strict';
const vscode = require('vscode');
const { LanguageClient } = require('vscode-languageclient/node');

let client;

function activate() {
  const command = vscode.workspace.getConfiguration('errextract').get('serverPath');
  client = new LanguageClient('errextract', 'errextract', { command }, {
    documentSelector: ['c', 'cpp', 'objective-c', 'objective-cpp'].map(
      (language) => ({ scheme: 'file', language })),
  });
  return client.start();
}

function deactivate() {
  return client === undefined ? undefined : client.stop();
}

module.exports = { activate, deactivate };
