// The page in headless Chromium against the command line: the same samples, reports and imports, and
// playing, keys and sharing as a person uses them. Run by tools/test.sh after the target "web":
//   node --test web/tests/   (SPIELUHR_BUILD: the build folder, build/ when unset)
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { gzipSync } from 'node:zlib';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
const build = path.resolve(root, process.env.SPIELUHR_BUILD || 'build');
const program = path.join(build, 'spieluhr');
const site = path.join(build, 'web');
const examples = fs.readdirSync(path.join(root, 'examples')).filter((name) => name.endsWith('.txt')).sort();
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'spieluhr-web-'));

/// The command line in the scratch folder; stdout and stderr as text, or stdout as bytes.
function spieluhr(args, { input } = {}) {
  const run = spawnSync(program, args, { cwd: scratch, input, maxBuffer: 1 << 28 });
  return { stdout: run.stdout, stderr: run.stderr.toString('latin1'), status: run.status };
}

/// The samples of a WAV file's data chunk.
function wavSamples(file) {
  for (let at = 12; at + 8 <= file.length; at += 8 + file.readUInt32LE(at + 4)) {
    if (file.toString('ascii', at, at + 4) === 'data') return file.subarray(at + 8, at + 8 + file.readUInt32LE(at + 4));
  }
  throw new Error('no data chunk');
}

const freePort = () => new Promise((resolve) => {
  const probe = net.createServer().listen(0, '127.0.0.1', () => {
    const { port } = probe.address();
    probe.close(() => resolve(port));
  });
});

let server;
let browser;
let page;
let origin;

before(async () => {
  const port = await freePort();
  origin = `http://127.0.0.1:${port}`;
  server = spawn('python3', ['-m', 'http.server', '--bind', '127.0.0.1', '-d', site, String(port)], { stdio: 'ignore' });
  for (let tries = 0; ; tries++) {
    const up = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1', () => { socket.end(); resolve(true); }).on('error', () => resolve(false));
    });
    if (up) break;
    // Up at once on an idle machine; a busy one can take seconds.
    if (tries > 600) throw new Error('the server did not start within 30 s');
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  const args = ['--autoplay-policy=no-user-gesture-required'];
  // Chromium's sandbox refuses to start as root; anyone else keeps it.
  if (process.getuid() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({ executablePath: process.env.SPIELUHR_CHROMIUM || '/usr/bin/chromium', args, timeout: 120000 });
  page = await openPage('/');
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.kill();
  fs.rmSync(scratch, { recursive: true, force: true });
});

async function openPage(address, viewport = { width: 1280, height: 900 }) {
  const opened = await browser.newPage();
  await opened.setViewport(viewport);
  const errors = [];
  opened.on('pageerror', (error) => errors.push(error));
  opened.errors = errors;
  await opened.goto(origin + address);
  await opened.waitForFunction(() => document.body.dataset.ready === 'yes');
  return opened;
}

const bytesOfFile = (name) => [...fs.readFileSync(name)];
const inPage = (call, ...args) => page.evaluate(call, ...args);

describe('the same program as the command line', () => {
  test('render gives the samples and the echo of -o FILE.wav for every example', async () => {
    for (const example of examples) {
      const file = path.join(root, 'examples', example);
      const cli = spieluhr(['-o', 'tune.wav', file]);
      const expected = wavSamples(fs.readFileSync(path.join(scratch, 'tune.wav')));
      const got = await inPage(async (bytes) => {
        const { samples, echo, exitCode } = spieluhr.render(Uint8Array.from(bytes));
        const digest = await crypto.subtle.digest('SHA-256', samples.buffer);
        const hex = [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
        return { count: samples.length, hex, echo: [...new TextEncoder().encode(echo)], exitCode };
      }, bytesOfFile(file));
      assert.equal(got.count * 2, expected.length, example);
      assert.equal(got.hex, createHash('sha256').update(expected).digest('hex'), example);
      assert.equal(got.exitCode, cli.status, example);
      assert.equal(spieluhrText(got.echo), spieluhrText(cli.stdout), example);
    }
  });

  test('render takes the rate and the volume as --rate and --volume do', async () => {
    const file = path.join(root, 'examples', 'kuckuck.txt');
    spieluhr(['-q', '--rate', '22050', '--volume', '80', '-o', 'tune.wav', file]);
    const expected = wavSamples(fs.readFileSync(path.join(scratch, 'tune.wav')));
    const got = await inPage((bytes) => [...new Uint8Array(spieluhr.render(Uint8Array.from(bytes), { rate: 22050, volume: 80 }).samples.buffer)], bytesOfFile(file));
    assert.deepEqual(Buffer.from(got), Buffer.from(expected));
  });

  const faulty = [
    ['lf.txt', 'c d e\nf g'],
    ['letter.txt', 'c d e x f'],
    ['key.txt', '%#\r\n'],
    ['empty.txt', ''],
    ['umlaut.txt', '% Gr\u00fc\u00dfe\r\nc d \u00e4'],
  ];
  test('check gives --check\'s report for every example and for faulty scores', async () => {
    const cases = examples.map((name) => [name, fs.readFileSync(path.join(root, 'examples', name))])
      .concat(faulty.map(([name, text]) => [name, Buffer.from(text, 'latin1')]));
    for (const [name, bytes] of cases) {
      fs.writeFileSync(path.join(scratch, name), bytes);
      const cli = spieluhr(['--check', name]);
      const report = await inPage((score, scoreName) => [spieluhr.check(Uint8Array.from(score), scoreName), spieluhr.lastExitCode], [...bytes], name);
      assert.equal(report[0], cli.stdout.toString('latin1') + cli.stderr, name);
      assert.equal(report[1], cli.status, name);
    }
  });

  test('importFile gives --import\'s score, warnings and exit code for MIDI, ABC and broken files', async () => {
    spieluhr(['-q', '-o', 'freude.mid', path.join(root, 'examples', 'freude.txt')]);
    fs.writeFileSync(path.join(scratch, 'chords.abc'), 'X:1\nT:Chords\nM:3/4\nL:1/8\nK:G\n[GB]2 d2 g2 | "Am"c3 B A2 | (3GAB d4 |]\n');
    fs.writeFileSync(path.join(scratch, 'cut.mid'), fs.readFileSync(path.join(scratch, 'freude.mid')).subarray(0, 40));
    fs.writeFileSync(path.join(scratch, 'notes.bin'), 'no tune in here');
    for (const name of ['freude.mid', 'chords.abc', 'cut.mid', 'notes.bin']) {
      const cli = spieluhr(['--import', name]);
      const got = await inPage((bytes, fileName) => spieluhr.importFile(Uint8Array.from(bytes), fileName), bytesOfFile(path.join(scratch, name)), name);
      assert.equal(got.score, cli.stdout.toString('latin1'), name);
      assert.equal(got.warnings, cli.stderr, name);
      assert.equal(got.exitCode, cli.status, name);
    }
  });

  test('exportAs makes the files of -o FILE for every format', async () => {
    const file = path.join(root, 'examples', 'menuett.txt');
    const formats = await inPage(() => spieluhr.formats);
    // The downloads the page offers: sound, MIDI, the picture, ABC, the ringtone and both kinds of sheet music.
    for (const wanted of ['wav', 'mid', 'svg', 'abc', 'rtttl', 'ly', 'musicxml']) assert.ok(formats.includes(wanted), wanted);
    for (const format of formats) {
      spieluhr(['-q', '-o', `menuett.${format}`, file]);
      const expected = fs.readFileSync(path.join(scratch, `menuett.${format}`));
      const got = await inPage((bytes, asked) => [...spieluhr.exportAs(Uint8Array.from(bytes), asked, { name: 'menuett.txt' })], bytesOfFile(file), format);
      if (format === 'wav') assert.deepEqual(wavSamples(Buffer.from(got)), wavSamples(expected), format);
      else assert.equal(Buffer.from(got).toString('latin1'), expected.toString('latin1').replaceAll(file, 'menuett.txt'), format);
    }
  });
});

/// Bytes as the text they are, for comparing echoes in messages that can be read.
const spieluhrText = (bytes) => Buffer.from(bytes).toString('latin1');

describe('the page', () => {
  test('Play starts a running AudioContext soon, marks the sounding note, and E ends the tune', async () => {
    // The first sound after Play, five times; a busy machine can keep the page from a set, which is then
    // played again, twice at the most. The last Play of the last set goes on.
    let firstSounds = [];
    for (let set = 1; set <= 3; set++) {
      firstSounds = [];
      for (let run = 0; run < 5; run++) {
        await page.click('#play');
        await page.waitForFunction(() => playing && playing.firstSoundMs !== undefined);
        firstSounds.push(await inPage(() => playing.firstSoundMs));
        assert.equal(await inPage(() => context.state), 'running');
        if (run < 4) await page.click('#play');
      }
      firstSounds.sort((a, b) => a - b);
      if (firstSounds[2] < 100 || set === 3) break;
      console.log(`first sound after Play: median ${firstSounds[2].toFixed(1)} ms in set ${set}, played again`);
      await page.click('#play');
    }
    await page.waitForSelector('#roll rect.now');
    await page.waitForFunction(() => document.getElementById('echo').textContent.length > 20);
    await page.screenshot({ path: path.join(site, 'screenshot.png') });
    const startedAt = Date.now();
    await page.keyboard.press('e');
    await page.waitForFunction(() => playing === null);
    // freude plays for 35 seconds: E ended it, however slowly a busy machine let the page see so.
    assert.ok(Date.now() - startedAt < 15000);
    assert.equal(await page.$('#roll rect.now'), null);
    const latency = await inPage(() => [context.baseLatency, context.outputLatency].map((seconds) => (seconds * 1000).toFixed(1)));
    console.log(`first sound after Play: median ${firstSounds[2].toFixed(1)} ms of ${firstSounds.map((ms) => ms.toFixed(1)).join(', ')}` +
                ` (with the audio context's ${latency[0]} ms and the output's ${latency[1]} ms)`);
    assert.ok(firstSounds[2] < 100, `first sound after ${firstSounds[2]} ms`);
    assert.deepEqual(page.errors, []);
  });

  test('with the keyboard alone: Ctrl+Enter plays, S slows the tune down as on the terminal, Esc stops', async () => {
    await page.focus('#editor');
    await page.keyboard.down('Control');
    await page.keyboard.press('Enter');
    await page.keyboard.up('Control');
    await page.waitForFunction(() => playing && playing.firstSoundMs !== undefined);
    await page.keyboard.press('s');
    await page.waitForFunction(() => document.getElementById('echo').textContent.includes('Tempo = 2100'));
    await page.keyboard.press('Escape');
    assert.equal(await inPage(() => playing), null);
  });

  test('a tune longer than what is rendered ahead plays on to its end with the echo of render', async () => {
    const score = '% Tonleiter\r\n%D1000\r\nc4 d4 e4 f4 g4 a4 h4 c\'4 d\'4 e\'4 f\'4 g\'4\r\n';
    await page.evaluate((text) => {
      Object.assign(ahead, { seconds: 1, refillSeconds: 0.5 });
      editor.value = text.replace(/\r\n/g, '\n');
      editor.dispatchEvent(new Event('input'));
    }, score);
    const rendersBefore = await inPage(() => Playing.renders);
    await page.click('#play');
    await page.waitForFunction(() => playing === null);
    const [shown, expected, renders] = await inPage((text) => [document.getElementById('echo').textContent, spieluhr.render(text).echo, Playing.renders], score);
    assert.equal(shown, expected);
    assert.ok(renders - rendersBefore >= 3, `${renders - rendersBefore} renders`);
    await inPage(() => Object.assign(ahead, { seconds: 180, refillSeconds: 120 }));
  });

  test('the editor marks where --check stops', async () => {
    await page.evaluate(() => {
      const editor = document.getElementById('editor');
      editor.value = 'c d e\nf x g';
      editor.dispatchEvent(new Event('input'));
    });
    await page.waitForFunction(() => document.querySelector('#marks mark.fault'));
    assert.equal(await inPage(() => document.querySelector('#marks mark.fault').textContent), 'x');
    assert.match(await inPage(() => document.getElementById('report').textContent), /freude\.txt:2:3: 'x' cannot begin a note/);
  });

  test('a shared address opens the same score', async () => {
    await page.select('#example', 'entchen.txt');
    await page.waitForFunction(() => document.getElementById('editor').value.startsWith('% Alle'));
    await page.click('#share');
    await page.waitForFunction(() => location.hash.length > 10);
    const address = await inPage(() => location.pathname + location.hash);
    const opened = await openPage(address);
    const [original, shared] = await Promise.all([page, opened].map((p) => p.evaluate(() => [...scoreBytes()])));
    assert.deepEqual(shared, original);
    assert.deepEqual(shared, [...fs.readFileSync(path.join(root, 'examples', 'entchen.txt'))]);
    await opened.close();
    // Every byte of a score that is not UTF-8 comes back the same from the editor, 0x80 to 0x9F too.
    const latin1 = [0x25, 0x20, ...Array.from({ length: 128 }, (_, i) => 128 + i), 0x0d, 0x0a, 0x63];
    assert.deepEqual(await inPage((bytes) => { setScore(Uint8Array.from(bytes), 'bytes.txt'); return [...scoreBytes()]; }, latin1), latin1);
  });

  test('on a phone\'s screen nothing runs off to the side', async () => {
    const phone = await openPage('/', { width: 390, height: 844, isMobile: true, hasTouch: true });
    assert.ok(await phone.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
    await phone.close();
  });

  test('the whole page is under 150 KB gzipped', () => {
    const files = fs.readdirSync(site).filter((name) => /\.(html|css|js|wasm)$/.test(name));
    const sizes = files.map((name) => gzipSync(fs.readFileSync(path.join(site, name)), { level: 9 }).length);
    const total = sizes.reduce((sum, size) => sum + size, 0);
    console.log(`page gzipped: ${(total / 1024).toFixed(1)} KB (${files.map((name, i) => `${name} ${(sizes[i] / 1024).toFixed(1)}`).join(', ')})`);
    assert.ok(total < 150 * 1024, `${total} bytes`);
  });
});
