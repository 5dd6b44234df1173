// The page's manifest (ui/manifest.txt) read from node: the served files, each joined from its
// sources, and the check that no top-level name is defined twice across the page's scripts.

import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import * as acorn from 'acorn';

export const UI_DIR = join(dirname(fileURLToPath(import.meta.url)), '..');

// { files: [{ served, sources: [path under ui/] }], stubs: [name] }, as the embed step reads it.
export function readManifest(text = readFileSync(join(UI_DIR, 'manifest.txt'), 'utf8')) {
  const files = [];
  const stubs = [];
  for (const raw of text.split('\n')) {
    const line = raw.trim();
    if (!line || line.startsWith('#')) continue;
    if (/^\s/.test(raw)) files.at(-1).sources.push(line);
    else if (line.startsWith('stub:')) stubs.push(line.slice(5).trim());
    else files.push({ served: line.slice(0, -1).trim(), sources: [] });
  }
  return { files, stubs };
}

// The served text of a file and where each source starts in it.
export function joinFile(file, readSource = (path) => readFileSync(join(UI_DIR, path), 'utf8')) {
  let text = '';
  const parts = [];
  for (const source of file.sources) {
    parts.push({ source, start: text.length });
    text += readSource(source);
  }
  return { served: file.served, text, parts };
}

function declaredNames(node) {
  switch (node.type) {
    case 'FunctionDeclaration':
    case 'ClassDeclaration':
      return [{ name: node.id.name, kind: node.type === 'FunctionDeclaration' ? 'function' : 'class', at: node.start }];
    case 'VariableDeclaration':
      return node.declarations.flatMap((d) => patternNames(d.id).map((name) => ({ name, kind: node.kind, at: d.start })));
    default:
      return [];
  }
}

function patternNames(pattern) {
  switch (pattern.type) {
    case 'Identifier': return [pattern.name];
    case 'ObjectPattern': return pattern.properties.flatMap((p) => patternNames(p.type === 'RestElement' ? p.argument : p.value));
    case 'ArrayPattern': return pattern.elements.filter(Boolean).flatMap(patternNames);
    case 'RestElement': return patternNames(pattern.argument);
    case 'AssignmentPattern': return patternNames(pattern.left);
    default: return [];
  }
}

// Every top-level name defined more than once across the scripts (joined files, in load order),
// as sentences. A listed stub is a function that one later script may define once more.
export function duplicateNames(scripts, stubs = []) {
  const seen = new Map();  // name -> [{ script index, source, kind }]
  scripts.forEach((script, index) => {
    const tree = acorn.parse(script.text, { ecmaVersion: 'latest', sourceType: 'script' });
    for (const statement of tree.body) {
      for (const { name, kind, at } of declaredNames(statement)) {
        const source = script.parts.findLast((p) => p.start <= at).source;
        if (!seen.has(name)) seen.set(name, []);
        seen.get(name).push({ index, source, kind });
      }
    }
  });
  const faults = [];
  for (const [name, places] of seen) {
    if (places.length === 1) continue;
    const [first, second] = places;
    const replacedStub = stubs.includes(name) && places.length === 2 && first.kind === 'function'
      && second.kind === 'function' && second.index > first.index;
    if (!replacedStub) faults.push(`${name} is defined in ${places.map((p) => p.source).join(' and ')}`);
  }
  return faults;
}

// Every text in the scripts that names Windows outside the Windows form of a sysText(onWindows,
// onLinux) call or a function whose name ends in OnWindows (the Windows form of a whole part), as
// "source:line: text": on Linux the page would show it as it stands.
export function unguardedSystemWords(scripts, word = /Windows/) {
  const faults = [];
  for (const script of scripts) {
    const tree = acorn.parse(script.text, { ecmaVersion: 'latest', sourceType: 'script' });
    const report = (node, text) => {
      const part = script.parts.findLast((p) => p.start <= node.start);
      const line = script.text.slice(part.start, node.start).split('\n').length;
      faults.push(`${part.source}:${line}: ${text}`);
    };
    const visit = (node, guarded) => {
      if (!node || typeof node.type !== 'string') return;
      if (node.type === 'FunctionDeclaration' && /OnWindows$/.test(node.id.name)) return;
      if (node.type === 'Literal' && typeof node.value === 'string' && word.test(node.value) && !guarded) report(node, node.value);
      if (node.type === 'TemplateElement' && word.test(node.value.cooked ?? node.value.raw) && !guarded) report(node, node.value.raw);
      const windowsForm = node.type === 'CallExpression' && node.callee.type === 'Identifier' && node.callee.name === 'sysText'
        ? node.arguments[0] : null;
      for (const [key, value] of Object.entries(node)) {
        if (key === 'type') continue;
        for (const child of Array.isArray(value) ? value : [value]) {
          if (child && typeof child === 'object') visit(child, guarded || child === windowsForm);
        }
      }
    };
    visit(tree, false);
  }
  return faults;
}
