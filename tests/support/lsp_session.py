"""A language server driven as the end-to-end tests drive errextract-lsp: started with a
command, sent JSON-RPC messages framed by Content-Length, and read one message at a time."""
import json
import os
import subprocess


class Session:
    def __init__(self, command):
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def send(self, message):
        body = json.dumps(dict(message, jsonrpc="2.0")).encode()
        self.process.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.process.stdin.flush()

    def receive(self):
        length = 0
        while (line := self.process.stdout.readline().strip()):
            if line.lower().startswith(b"content-length:"):
                length = int(line.split(b":")[1])
        return json.loads(self.process.stdout.read(length))

    def initialize(self, root):
        """Starts a session whose workspace is `root`, with a client that has no capabilities."""
        self.send({"id": 0, "method": "initialize",
                   "params": {"rootUri": "file://" + root, "capabilities": {}}})
        self.send({"method": "initialized", "params": {}})

    def open(self, path, text, language="c"):
        """Opens the document at `path` (absolute) holding `text`; returns its URI."""
        uri = "file://" + path
        self.send({"method": "textDocument/didOpen", "params": {"textDocument": {
            "uri": uri, "languageId": language, "version": 1, "text": text}}})
        return uri

    def close(self):
        """Ends the session as a client does, reading what the server still says so that it
        can say it and exit."""
        self.send({"id": 1, "method": "shutdown"})
        self.send({"method": "exit"})
        self.process.stdout.read()
        self.process.wait()


def printed_diagnostics(published, root):
    """The lines `name:line message` of every diagnostic in `published` (URI to diagnostics),
    names relative to `root`, in the order of the names."""
    prefix = "file://" + os.path.join(root, "")
    return ["%s:%d %s" % (uri[len(prefix):], d["range"]["start"]["line"] + 1, d["message"])
            for uri, diagnostics in sorted(published.items()) for d in diagnostics]
