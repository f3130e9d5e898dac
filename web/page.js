// The page: the editor with --check's report as you type, the piano roll, playing, keys, files and sharing.
'use strict';
const $ = (id) => document.getElementById(id);
const editor = $('editor');
const mimeTypes = { wav: 'audio/wav', mid: 'audio/midi', svg: 'image/svg+xml', musicxml: 'application/vnd.recordare.musicxml+xml' };
// Where the player looks the keys up, as on the terminal.
const playKeys = { e: 69, s: 83, l: 76 };
// How far ahead of Play the tune is queued to start (a first block that comes later moves it), and how far
// ahead of the sound a key is taken at the least.
const startSeconds = 0.01;
const leadSeconds = 0.03;
// The frames of a tune rendered on the page itself before the worker takes over: two blocks, 170 ms at 48 kHz.
const headFrames = 8192;
// A long tune is rendered this far ahead of the sound, and again once the sound is this near the end of it.
const ahead = { seconds: 180, refillSeconds: 120 };

let scoreName = 'score.txt';
let encoding = 'utf-8';
let roll = null;
let playing = null;

/// The editor's text as the score's bytes: lines end with CR LF, as Enter on the terminal ends them with CR.
function scoreBytes() {
  const text = editor.value.replace(/\r?\n/g, '\r\n');
  if (encoding === 'utf-8') return new TextEncoder().encode(text);
  return Uint8Array.from(text, (c) => (c.charCodeAt(0) < 256 ? c.charCodeAt(0) : 63));
}

function setScore(bytes, name) {
  scoreName = name;
  const text = spieluhr.decode(bytes);
  encoding = new TextEncoder().encode(text).length === bytes.length || /^[\x00-\x7f]*$/.test(text) ? 'utf-8' : 'latin1';
  editor.value = text.replace(/\r\n?/g, '\n');
  scoreChanged();
}

/// The editor's offset of the byte at `line`:`column` of the score (both from 1), as the reader counts them.
function offsetOf(line, column) {
  const lines = editor.value.split('\n');
  let offset = 0;
  for (let i = 0; i < line - 1 && i < lines.length; i++) offset += lines[i].length + 1;
  const text = lines[line - 1] || '';
  const bytes = encoding === 'utf-8' ? new TextEncoder().encode(text) : null;
  if (!bytes) return offset + column - 1;
  return offset + spieluhr.decode(bytes.slice(0, column - 1)).length;
}

const escapeHtml = (text) => text.replace(/[&<>]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;' })[c]);
let faultAt = -1;
let nowAt = -1;
function drawMarks() {
  const text = editor.value;
  const marks = [[faultAt, 'fault'], [nowAt, 'now']].filter(([at]) => at >= 0).sort((a, b) => a[0] - b[0]);
  let html = '';
  let done = 0;
  for (const [at, kind] of marks) {
    if (at < done) continue;
    html += escapeHtml(text.slice(done, at)) + `<mark class="${kind}">${escapeHtml(text[at] || ' ')}</mark>`;
    done = at + 1;
  }
  $('marks').innerHTML = html + escapeHtml(text.slice(done)) + '\n';
  $('marks').scrollTop = editor.scrollTop;
  $('marks').scrollLeft = editor.scrollLeft;
}

let checkTimer = 0;
function scoreChanged() {
  clearTimeout(checkTimer);
  checkTimer = setTimeout(checkNow, 120);
}

function checkNow() {
  const bytes = scoreBytes();
  const report = spieluhr.check(bytes, scoreName);
  const fault = report.match(/^.*:(\d+):(\d+): (.*)$/m);
  faultAt = fault ? offsetOf(+fault[1], +fault[2]) : -1;
  $('report').textContent = report;
  $('report').classList.toggle('fault', !!fault);
  drawMarks();
  roll = spieluhr.pianoRoll(bytes, scoreName);
  $('roll').innerHTML = roll.svg.replace(/^<\?xml[^>]*>\s*/, '');
}

/// The piano roll's pieces of the note with the onset `atMs` and length `durationMs`.
function rollPieces(atMs, durationMs) {
  const rows = $('roll').querySelectorAll('g.b');
  const pieces = [];
  for (let row = Math.floor(atMs / roll.rowMs); row * roll.rowMs < atMs + durationMs && row < rows.length; row++) {
    const x = Math.max(0, atMs - row * roll.rowMs) * roll.pxPerSecond / 1000;
    for (const rect of rows[row].querySelectorAll('rect')) {
      if (Math.abs(rect.x.baseVal.value - x) <= 0.1) pieces.push(rect);
    }
  }
  return pieces;
}

// A tune played to the page: the worker renders ahead, each block is queued to the audio as it comes. A key
// plays the tune again with that key at the frame it was pressed, and the sound from there is replaced.
class Playing {
  constructor(context, bytes, rate, volume, pressedAt) {
    Object.assign(this, { context, bytes, rate, volume, pressedAt, keys: [], nodes: [], echo: [], notes: [], id: 0 });
    this.start = context.currentTime + startSeconds;
    $('echo').textContent = '';
    // The first blocks are rendered here and queued at once; the worker goes on from there.
    this.render(0, headFrames);
    if (this.cut) this.render(headFrames);
  }
  frameAt(time) { return Math.max(0, Math.round((time - this.start) * this.rate)); }
  timeOf(frame) { return this.start + frame / this.rate; }
  /// The tune rendered again up to `limit`, taking over from the frame `from`; here rather than in the worker
  /// when `limit` is given.
  render(from, here) {
    this.id = ++Playing.renders;
    this.limit = here || from + ahead.seconds * this.rate;
    Object.assign(this, { from, received: 0, noteCount: 0, done: false, cut: false });
    this.nodes = this.nodes.filter((node) => {
      if (node.from >= from) { node.source.stop(); return false; }
      if (node.to > from) node.source.stop(this.timeOf(from));
      return true;
    });
    this.echo = this.echo.filter((piece) => piece.frame < from);
    this.notes = this.notes.filter((note) => note.frame < from);
    this.posted = performance.now();
    const request = { id: this.id, score: this.bytes, rate: this.rate, volume: this.volume, keys: Float64Array.from(this.keys), limit: this.limit };
    if (here) spieluhr.play(request, (message) => this.take(Object.assign({ id: request.id }, message)));
    else worker.postMessage(request);
  }
  take(message) {
    if (message.id !== this.id) return;
    for (const piece of message.echo) if (piece.frame >= this.from) this.echo.push(piece);
    for (const note of message.notes) {
      note.index = this.noteCount++;
      note.frame = Math.floor(note.atMs * this.rate / 1000);
      if (note.frame >= this.from) this.notes.push(note);
    }
    if (message.frames) this.queue(message.frames);
    if (message.done) Object.assign(this, { done: true, cut: message.exitCode === -1, exitCode: message.exitCode });
    if (message.done && this.secondsPerFrame === undefined && this.limit > headFrames)
      this.secondsPerFrame = (performance.now() - this.posted) / 1000 / Math.max(1, this.received);
  }
  queue(frames) {
    const from = this.received;
    this.received += frames.length;
    const skip = Math.max(0, this.from - from);
    if (skip >= frames.length) return;
    const part = frames.subarray(skip);
    const buffer = this.context.createBuffer(1, part.length, this.rate);
    const channel = buffer.getChannelData(0);
    for (let i = 0; i < part.length; i++) channel[i] = part[i] / 32768;
    const source = this.context.createBufferSource();
    source.buffer = buffer;
    source.connect(this.context.destination);
    // The first block, come late, moves the whole tune later rather than lose its start.
    if (this.firstSoundMs === undefined && this.timeOf(from + skip) < this.context.currentTime)
      this.start = this.context.currentTime + 0.005 - (from + skip) / this.rate;
    const at = this.timeOf(from + skip);
    source.start(Math.max(at, this.context.currentTime), Math.max(0, this.context.currentTime - at));
    if (this.firstSoundMs === undefined) {
      // Until it is queued to start, and then through the audio context and the output to the speakers.
      const latency = (this.context.baseLatency || 0) + (this.context.outputLatency || 0);
      this.firstSoundMs = performance.now() - this.pressedAt + (at - this.context.currentTime + latency) * 1000;
      document.body.dataset.firstSoundMs = this.firstSoundMs.toFixed(1);
    }
    this.nodes.push({ source, from: from + skip, to: from + frames.length });
  }
  /// The frame a new rendering takes over at: far enough ahead for the worker to render up to it again, at
  /// the speed the first rendering went.
  aheadFrame() {
    const renderSeconds = (this.secondsPerFrame || 0) * this.frameAt(this.context.currentTime);
    return this.frameAt(this.context.currentTime + leadSeconds + 1.5 * renderSeconds);
  }
  /// From a moment just ahead: the tune with one key more, or at another volume.
  press(code) {
    const frame = this.aheadFrame();
    this.keys.push(frame, code);
    this.render(frame);
  }
  setVolume(volume) {
    this.volume = volume;
    this.render(this.aheadFrame());
  }
  stop() {
    for (const node of this.nodes) node.source.stop();
    this.nodes = [];
  }
  /// The frame of the tune heard now.
  heard() { return this.frameAt(this.context.currentTime - (this.context.outputLatency || 0)); }
  /// Called every second, in a hidden page too: renders on when the sound nears the end of what is rendered;
  /// false at the end of the tune.
  keepUp() {
    if (this.cut && this.heard() > this.limit - ahead.refillSeconds * this.rate) this.render(this.limit);
    return !(this.done && !this.cut && this.heard() >= this.received);
  }
  /// Called every frame of the screen: the echo and the marks as far as the sound has come.
  tick() {
    const now = this.heard();
    const due = this.echo.filter((piece) => piece.frame <= now);
    if (due.length) {
      this.echo = this.echo.filter((piece) => piece.frame > now);
      const echo = $('echo');
      echo.textContent += due.map((piece) => piece.text).join('');
      echo.scrollTop = echo.scrollHeight;
    }
    const past = this.notes.filter((note) => note.frame <= now);
    const note = past[past.length - 1];
    const sounding = note && now < note.frame + note.durationMs * this.rate / 1000 && note.frequency > 0 ? note : null;
    if (sounding !== this.sounding) {
      this.sounding = sounding;
      markSounding(sounding);
    }
    this.notes = note ? this.notes.slice(past.length - 1) : this.notes;
  }
}
Playing.renders = 0;

function markSounding(note) {
  for (const rect of $('roll').querySelectorAll('rect.now')) rect.classList.remove('now');
  nowAt = note ? offsetOf(note.line, note.column) : -1;
  drawMarks();
  if (!note || !roll || note.index >= roll.onsets.length) return;
  const pieces = rollPieces(roll.onsets[note.index], note.durationMs);
  for (const rect of pieces) rect.classList.add('now');
  if (pieces[0]) pieces[0].scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

const worker = new Worker('spieluhr.js');
worker.onmessage = ({ data }) => playing && playing.take(data);
let context = null;
/// The audio context at `rate`: made ahead, when the page is ready, since making one takes long; a browser
/// lets it run only from a press on the page.
function openAudio(rate) {
  if (context && context.sampleRate === rate) return;
  if (context) context.close();
  context = new AudioContext({ sampleRate: rate, latencyHint: 'interactive' });
}

function play() {
  const pressedAt = performance.now();
  const rate = +$('rate').value;
  openAudio(rate);
  context.resume();
  playing = new Playing(context, scoreBytes(), rate, +$('volume').value, pressedAt);
  editor.readOnly = true;
  document.body.classList.add('playing');
  $('play').textContent = 'Stop';
  const step = () => {
    if (!playing) return;
    playing.tick();
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
  keepingUp = setInterval(() => playing && !playing.keepUp() && stop(), 250);
}

let keepingUp = 0;
function stop() {
  clearInterval(keepingUp);
  if (playing) playing.stop();
  playing = null;
  markSounding(null);
  editor.readOnly = false;
  document.body.classList.remove('playing');
  $('play').textContent = 'Play';
}

function press(letter) {
  if (playing) playing.press(playKeys[letter.toLowerCase()]);
}

function download(format) {
  const base = scoreName.replace(/\.[^.]*$/, '') || 'score';
  const bytes = spieluhr.exportAs(scoreBytes(), format, { name: scoreName, rate: +$('rate').value, volume: +$('volume').value });
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([bytes], { type: mimeTypes[format] || 'text/plain' }));
  link.download = `${base}.${format}`;
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 1000);
  const warnings = format === 'wav' ? '' : spieluhr.lastWarnings;
  if (warnings) $('report').textContent += warnings;
}

async function openFile(file) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  if (/\.txt$/i.test(file.name)) return setScore(bytes, file.name);
  const imported = spieluhr.importFile(bytes, file.name);
  if (imported.exitCode === 0) setScore(new TextEncoder().encode(imported.score), file.name.replace(/\.[^.]*$/, '.txt'));
  $('report').textContent = imported.warnings + $('report').textContent;
  if (imported.exitCode !== 0) $('report').classList.add('fault');
}

// The score in the address: deflate-raw, then base64url.
async function squeezed(bytes, way) {
  const stream = new Blob([bytes]).stream().pipeThrough(way === 'in' ? new CompressionStream('deflate-raw') : new DecompressionStream('deflate-raw'));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}
async function share() {
  const packed = await squeezed(scoreBytes(), 'in');
  const text = btoa(String.fromCharCode(...packed)).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  history.replaceState(null, '', `#${encodeURIComponent(scoreName)}:${text}`);
  try { await navigator.clipboard.writeText(location.href); $('share').textContent = 'Link copied'; } catch (denied) { $('share').textContent = 'Link in the address'; }
  setTimeout(() => ($('share').textContent = 'Share'), 2000);
}
async function openShared() {
  const [, name, text] = location.hash.match(/^#([^:]*):([A-Za-z0-9_-]+)$/) || [];
  if (!text) return false;
  const packed = Uint8Array.from(atob(text.replace(/-/g, '+').replace(/_/g, '/')), (c) => c.charCodeAt(0));
  setScore(await squeezed(packed, 'out'), decodeURIComponent(name) || 'score.txt');
  return true;
}

async function openExample(name) {
  const response = await fetch('examples/' + name);
  setScore(new Uint8Array(await response.arrayBuffer()), name);
}

spieluhrReady.then(async () => {
  $('volume').value = spieluhr.defaults.volume;
  $('rate').value = spieluhr.defaults.rate;
  for (const name of window.spieluhrExamples) $('example').add(new Option(name.replace(/\.txt$/, ''), name));
  $('example').value = 'freude.txt';
  $('example').onchange = () => openExample($('example').value);
  for (const format of spieluhr.formats) {
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = spieluhr.titles[format];
    button.onclick = () => download(format);
    $('downloads').append(button);
  }
  editor.addEventListener('input', scoreChanged);
  editor.addEventListener('scroll', drawMarks);
  $('play').onclick = () => (playing ? stop() : play());
  $('volume').onchange = () => playing && playing.setVolume(+$('volume').value);
  for (const button of $('keys').querySelectorAll('button')) button.onclick = () => press(button.dataset.key);
  $('open').onclick = () => $('file').click();
  $('file').onchange = () => $('file').files[0] && openFile($('file').files[0]);
  $('share').onclick = share;
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      return playing ? stop() : play();
    }
    if (!playing || event.ctrlKey || event.altKey || event.metaKey) return;
    if (event.key === 'Escape') stop();
    else if (playKeys[event.key.toLowerCase()]) { event.preventDefault(); press(event.key); }
  });
  document.addEventListener('dragover', (event) => { event.preventDefault(); document.body.classList.add('dropping'); });
  document.addEventListener('dragleave', () => document.body.classList.remove('dropping'));
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    document.body.classList.remove('dropping');
    if (event.dataTransfer.files[0]) openFile(event.dataTransfer.files[0]);
  });
  window.addEventListener('hashchange', openShared);
  if (!(await openShared())) await openExample('freude.txt');
  openAudio(+$('rate').value);
  document.body.dataset.ready = 'yes';
});
