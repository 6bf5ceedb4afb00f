// The one rule the pages name paths and shares by.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { baseName, isSingleFolder, pathLabel, rootFolder, shareTitle } from '../../src/shared/path-label.js'

test('a name inside a share ends at "/", a path from the shell at "/" or "\\"', () => {
  // [text, baseName, pathLabel]
  const cases = [
    ['', '', ''],
    ['report.pdf', 'report.pdf', 'report.pdf'],
    ['Holiday/b/c.jpg', 'c.jpg', 'c.jpg'],
    ['/home/ana/Holiday', 'Holiday', 'Holiday'],
    ['C:\\Users\\Ana\\report.pdf', 'C:\\Users\\Ana\\report.pdf', 'report.pdf'],
    ['\\\\server\\share\\Fotos', '\\\\server\\share\\Fotos', 'Fotos'],
    // a Linux file may carry "\" in its name; inside a share it stays
    ['Docs/a\\b.txt', 'a\\b.txt', 'b.txt'],
    ['C:\\Data/sub\\x.txt', 'sub\\x.txt', 'x.txt'],
    // a trailing separator leaves nothing after it
    ['/home/ana/Holiday/', '', ''],
    ['C:\\Data\\', 'C:\\Data\\', ''],
    ['/', '', ''],
    // names outside ASCII, astral characters included, come through whole
    ['/home/zoë/Ferien 2024/Straße.txt', 'Straße.txt', 'Straße.txt'],
    ['写真/夏 ☀.jpg', '夏 ☀.jpg', '夏 ☀.jpg'],
    ['C:\\Пользователи\\отчёт.pdf', 'C:\\Пользователи\\отчёт.pdf', 'отчёт.pdf'],
    ['🎉/party 🎂.png', 'party 🎂.png', 'party 🎂.png'],
    ['مجلد/ملف.txt', 'ملف.txt', 'ملف.txt']
  ]
  for (const [text, base, label] of cases) {
    assert.equal(baseName(text), base, `baseName ${JSON.stringify(text)}`)
    assert.equal(pathLabel(text), label, `pathLabel ${JSON.stringify(text)}`)
  }
})

test('one folder or loose files: the root, the title and the single-folder rule agree', () => {
  // [names, rootFolder, shareTitle]
  const cases = [
    [[], null, '0 files'],
    [[''], null, ''],
    [['report.pdf'], null, 'report.pdf'],
    [['Straße.txt'], null, 'Straße.txt'],
    [['a.txt', 'b.txt', 'c.txt'], null, '3 files'],
    [['Holiday/a.jpg', 'Holiday/b/c.jpg'], 'Holiday', 'Holiday • 2 files'],
    [['写真/夏.jpg', '写真/冬/雪.jpg', '写真/春.jpg'], '写真', '写真 • 3 files'],
    [['🎉/a.png', '🎉/b.png'], '🎉', '🎉 • 2 files'],
    // the root must be a whole first part, followed by "/"
    [['Holiday/a.jpg', 'Holidayb.jpg'], null, '2 files'],
    [['Holiday/a.jpg', 'Holiday2/b.jpg'], null, '2 files'],
    [['Holiday/a.jpg', 'other.txt'], null, '2 files'],
    [['a.txt', 'Holiday/a.jpg'], null, '2 files'],
    // "\" is no separator in share names
    [['Holiday\\a.jpg', 'Holiday\\b.jpg'], null, '2 files'],
    [['Holiday/a.jpg', 'Holiday\\b.jpg'], null, '2 files']
  ]
  for (const [names, root, title] of cases) {
    const label = JSON.stringify(names)
    assert.equal(rootFolder(names), root, label)
    assert.equal(shareTitle(names), title, label)
    assert.equal(isSingleFolder(names), root !== null, label)
  }
})

test('share titles and the single-folder rule', () => {
  const cases = [
    [['report.pdf'], 'report.pdf', false],
    [['Holiday/a.jpg', 'Holiday/b/c.jpg'], 'Holiday • 2 files', true],
    [['a.txt', 'b.txt'], '2 files', false],
    [['Holiday/a.jpg', 'other.txt'], '2 files', false],
    [['Holiday/a.jpg', 'Holiday2/b.jpg'], '2 files', false],
    [['Holiday/a.jpg', 'Holidayb.jpg'], '2 files', false],
    [['a.txt', 'Holiday/a.jpg'], '2 files', false]
  ]
  for (const [names, title, folder] of cases) {
    assert.equal(shareTitle(names), title, names.join(','))
    assert.equal(isSingleFolder(names), folder, names.join(','))
  }
})
