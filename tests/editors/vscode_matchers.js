// Applies the problem matchers of the installed VS Code task to lines of every message form,
// as VS Code does: each line against each matcher's regexp, the groups its pattern names
// taken as file, line, column, severity and message. A line is a problem for one matcher at
// most, and context lines for none.
// Usage: node vscode_matchers.js TASKS-JSON
'use strict';
const fs = require('fs');

const tasks = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const matchers = tasks.tasks.find((task) => task.label === 'errextract').problemMatcher;

// [line, expected problem or null]: file, line, column (undefined when not given), severity,
// message.
const cases = [
  // The log's own form.
  ["hello.c(12:30) : error E2065: 'totl' : undeclared identifier",
   ['hello.c', '12', '30', 'error', "E2065: 'totl' : undeclared identifier"]],
  ["hello.c(10) : warning W4018: '<' : signed/unsigned mismatch",
   ['hello.c', '10', undefined, 'warning', "W4018: '<' : signed/unsigned mismatch"]],
  ["util.c(3:1) : note N0001: 'end' is declared here",
   ['util.c', '3', '1', 'note', "N0001: 'end' is declared here"]],
  // GCC and Clang.
  ["../src/gnu.c:12:30: error: 'totl' undeclared (first use in this function)",
   ['../src/gnu.c', '12', '30', 'error', "'totl' undeclared (first use in this function)"]],
  ['/abs/dir/gnu.h:3:5: warning: unused variable [-Wunused-variable]',
   ['/abs/dir/gnu.h', '3', '5', 'warning', 'unused variable [-Wunused-variable]']],
  ['gnu.c:14: note: a line without a column',
   ['gnu.c', '14', undefined, 'note', 'a line without a column']],
  ['gnu.c:1:10: fatal error: config.h: No such file or directory',
   ['gnu.c', '1', '10', 'fatal error', 'config.h: No such file or directory']],
  ["gnu.c:18:3: warning: quotes another form: 'f(1) : error'",
   ['gnu.c', '18', '3', 'warning', "quotes another form: 'f(1) : error'"]],
  ['C:\\src\\gnu.c:5:2: error: a drive letter',
   ['C:\\src\\gnu.c', '5', '2', 'error', 'a drive letter']],
  // MSVC, clang-cl and clang -fdiagnostics-format=msvc.
  ["msvc.c(12,30): error C2065: 'totl': undeclared identifier",
   ['msvc.c', '12', '30', 'error', "C2065: 'totl': undeclared identifier"]],
  ["D:\\work\\msvc.c(14): warning C4101: 'x': unreferenced local variable",
   ['D:\\work\\msvc.c', '14', undefined, 'warning', "C4101: 'x': unreferenced local variable"]],
  ["msvc.c(16,5): error: use of undeclared identifier 'y'",
   ['msvc.c', '16', '5', 'error', "use of undeclared identifier 'y'"]],
  ['msvc.c(18,1): fatal error C1004: unexpected end-of-file found',
   ['msvc.c', '18', '1', 'fatal error', 'C1004: unexpected end-of-file found']],
  // Context, not problems.
  ['In file included from ../src/gnu.c:1:', null],
  ["../src/gnu.c: In function 'main':", null],
  ['   12 |   return totl;', null],
  ['      |          ^~~~', null],
  ["errextract: Entering directory '/home/me/build'", null],
  ['Cannot access log file: /home/me/src/PROJECT.LOG', null],
];

let failures = 0;
for (const [line, expected] of cases) {
  const problems = [];
  for (const matcher of matchers) {
    const pattern = matcher.pattern;
    const match = new RegExp(pattern.regexp).exec(line);
    if (match) {
      problems.push([pattern.file, pattern.line, pattern.column, pattern.severity,
                     pattern.message].map((group) => match[group]));
    }
  }
  const wanted = expected === null ? [] : [expected];
  const ok = JSON.stringify(problems) === JSON.stringify(wanted);
  console.log(`${ok ? 'ok' : 'FAIL'}: ${line}`);
  if (!ok) {
    console.log(`  expected ${JSON.stringify(wanted)}\n  got      ${JSON.stringify(problems)}`);
    failures += 1;
  }
}
// Each matcher owns its problems under a name of its own: a task run clears its owner's
// problems in every file, and "errextract" is the extension's diagnostics'. A relative name
// is the workspace folder's, where a build from the project's root names its sources.
let checks = cases.length;
for (const matcher of matchers) {
  for (const [what, ok] of [
    [`owner ${matcher.owner}, not the extension's`,
     matcher.owner !== 'errextract' && matcher.owner === matchers[0].owner],
    [`file location ${matcher.fileLocation}`,
     JSON.stringify(matcher.fileLocation) === JSON.stringify(['autoDetect', '${workspaceFolder}'])],
  ]) {
    checks += 1;
    console.log(`${ok ? 'ok' : 'FAIL'}: ${what}`);
    failures += ok ? 0 : 1;
  }
}
console.log(`vscode matchers: ${checks - failures} passed, ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
