// The page's sources and manifest: the scripts load in the manifest's order, no top-level name is
// defined twice across them (a later definition would silently replace the first), and no text
// names Windows to a user of another system.

import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { UI_DIR, duplicateNames, joinFile, readManifest, unguardedSystemWords } from './page-sources.mjs';

const manifest = readManifest();
const scripts = manifest.files.filter((f) => f.served.endsWith('.js')).map((f) => joinFile(f));

test('index.html loads the manifest scripts in the manifest order', () => {
  const html = readFileSync(join(UI_DIR, 'index.html'), 'utf8');
  const loaded = [...html.matchAll(/<script src="([^"]+)"><\/script>/g)].map((m) => m[1]);
  assert.deepEqual(loaded, scripts.map((s) => s.served));
  assert.deepEqual(manifest.files.map((f) => f.served).filter((name) => !name.endsWith('.js')), ['index.html', 'style.css']);
});

test('each script begins strict, and no top-level name is defined twice across the scripts', () => {
  for (const script of scripts) assert.ok(script.text.startsWith("'use strict';\n"), script.served);
  assert.deepEqual(duplicateNames(scripts, manifest.stubs), []);
});

test('the duplicate check: a listed stub may be replaced once, by a later script', () => {
  const fixture = (files) => files.map(([served, text]) => ({ served, text, parts: [{ source: `src/${served}`, start: 0 }] }));
  const cases = [
    { files: [['a.js', 'function f() {}'], ['b.js', 'function f() { return 1; }']], stubs: ['f'], faults: [] },
    { files: [['a.js', 'function f() {}'], ['b.js', 'function f() { return 1; }']], stubs: [],
      faults: ['f is defined in src/a.js and src/b.js'] },
    { files: [['a.js', 'function f() {}\nfunction f() {}']], stubs: ['f'], faults: ['f is defined in src/a.js and src/a.js'] },
    { files: [['a.js', 'function f() {}'], ['b.js', 'function f() {}'], ['c.js', 'function f() {}']], stubs: ['f'],
      faults: ['f is defined in src/a.js and src/b.js and src/c.js'] },
    { files: [['a.js', 'let PADS = {};'], ['b.js', 'const { PADS, x: [y] } = {};']], stubs: ['PADS'],
      faults: ['PADS is defined in src/a.js and src/b.js'] },
    { files: [['a.js', 'class K {}\n{ let inner = 1; }\nfunction g() { let inner; }'], ['b.js', 'let inner = 2;']], stubs: [], faults: [] },
  ];
  for (const { files, stubs, faults } of cases) assert.deepEqual(duplicateNames(fixture(files), stubs), faults, JSON.stringify(files));
});

test('a fault names the source file it sits in', () => {
  const script = joinFile({ served: 'app.js', sources: ['one.js', 'two.js'] },
    (path) => (path === 'one.js' ? "'use strict';\nfunction a() {}\n" : 'function a() {}\n'));
  assert.deepEqual(duplicateNames([script]), ['a is defined in one.js and two.js']);
});

test('every text that names Windows is the Windows form of a sysText call', () => {
  assert.deepEqual(unguardedSystemWords(scripts), []);
});

test('the system words check: only the Windows form of sysText may name Windows', () => {
  const fixture = (text) => [joinFile({ served: 'a.js', sources: ['src/a.js'] }, () => text)];
  const cases = [
    { text: "toast('Windows default');", faults: ['src/a.js:1: Windows default'] },
    { text: "toast(sysText('Windows default', 'system default'));", faults: [] },
    { text: "toast(sysText('system default', 'Windows default'));", faults: ['src/a.js:1: Windows default'] },
    { text: "const t = `in ${sysText('Windows', 'the system')} too`;", faults: [] },
    { text: "const t = sysText(`${doing}. Approve the Windows prompt`, `${doing}…`);", faults: [] },
    { text: "// Windows\nconst t = `the Windows ${x}`;", faults: ['src/a.js:2: the Windows '] },
    { text: "function cardOnWindows() { return 'Windows only'; }\nfunction card() { return 'Windows too'; }",
      faults: ['src/a.js:2: Windows too'] },
    { text: "const t = { sub: 'Windows devices' };\nconst u = other('Windows', 'x');", faults: ['src/a.js:1: Windows devices', 'src/a.js:2: Windows'] },
  ];
  for (const { text, faults } of cases) assert.deepEqual(unguardedSystemWords(fixture(text)), faults, text);
});
