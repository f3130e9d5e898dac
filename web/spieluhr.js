// The program in a page: window.spieluhr around the wasm of spieluhr-core.js (see web/README.md), and
// the same file as the worker that plays a tune to the page while the page goes on.
'use strict';
(function (scope) {
  const inWorker = typeof window === 'undefined';
  const folder = inWorker ? '' : document.currentScript.src.replace(/[^/]*$/, '');
  if (inWorker) importScripts('spieluhr-core.js');

  let echoTaker = null;
  const ready = createSpieluhrCore({
    locateFile: (name) => folder + name,
    print() {},
    printErr() {},
    // The echo's device: each write of the player reaches echoTaker at once, as on a terminal.
    preRun: [(core) => {
      const device = core.FS.makedev(64, 0);
      core.FS.registerDevice(device, {
        open() {},
        close() {},
        read() { return 0; },
        write(stream, buffer, offset, length) {
          if (echoTaker) echoTaker(buffer.slice(offset, offset + length));
          return length;
        },
      });
      core.FS.mkdev('/dev/echo', device);
    }],
  });

  const utf8 = new TextDecoder('utf-8', { fatal: true });
  /// A score's bytes as text: UTF-8 where they are that, else Latin-1 as the exporters read them, each byte
  /// the character of its number, so that the text gives back the same bytes.
  function decode(bytes) {
    try {
      return utf8.decode(bytes);
    } catch (notUtf8) {
      let text = '';
      for (let at = 0; at < bytes.length; at += 8192) text += String.fromCharCode(...bytes.subarray(at, at + 8192));
      return text;
    }
  }
  const bytesOf = (score) => (typeof score === 'string' ? new TextEncoder().encode(score) : score);
  function joined(pieces) {
    const all = new Uint8Array(pieces.reduce((sum, piece) => sum + piece.length, 0));
    let at = 0;
    for (const piece of pieces) { all.set(piece, at); at += piece.length; }
    return all;
  }

  /// A mono 16-bit WAV file of `samples`.
  function wavFile(samples, rate) {
    const file = new DataView(new ArrayBuffer(44 + samples.length * 2));
    const text = (at, word) => [...word].forEach((c, i) => file.setUint8(at + i, c.charCodeAt(0)));
    text(0, 'RIFF'); file.setUint32(4, 36 + samples.length * 2, true); text(8, 'WAVEfmt ');
    file.setUint32(16, 16, true); file.setUint16(20, 1, true); file.setUint16(22, 1, true);
    file.setUint32(24, rate, true); file.setUint32(28, rate * 2, true); file.setUint16(32, 2, true);
    file.setUint16(34, 16, true); text(36, 'data'); file.setUint32(40, samples.length * 2, true);
    samples.forEach((sample, i) => file.setInt16(44 + i * 2, sample, true));
    return new Uint8Array(file.buffer);
  }

  function api(core) {
    const run = (score, call) => {
      core.FS.writeFile('/score', bytesOf(score));
      return call();
    };
    const readText = (path) => decode(core.FS.readFile(path));
    const heap16 = (pointer, count) => core.HEAP16.slice(pointer >> 1, (pointer >> 1) + count);
    const defaults = { rate: core._web_default(0), volume: core._web_default(1) };
    const spieluhr = {
      decode,
      /// The rate and the volume render takes when none is given, as the command line does.
      defaults,
      /// The formats exportAs makes, by the file extension each is named by; WAV, then the exporters' table.
      formats: ['wav'],
      /// The name of each format for people: {mid: 'MIDI', ...}.
      titles: { wav: 'WAV' },
      render(score, { rate, volume } = {}) {
        const echo = [];
        echoTaker = (piece) => echo.push(piece);
        const exitCode = run(score, () => core._web_render(rate ?? defaults.rate, volume ?? defaults.volume));
        echoTaker = null;
        return { samples: heap16(core._web_samples(), core._web_sample_count()), echo: decode(joined(echo)), exitCode };
      },
      check(score, name = 'score') {
        const exitCode = run(score, () => core.ccall('web_check', 'number', ['string'], [name]));
        spieluhr.lastExitCode = exitCode;
        return readText('/out');
      },
      importFile(bytes, name) {
        core.FS.writeFile('/in', bytes);
        const exitCode = core.ccall('web_import', 'number', ['string'], [name]);
        return { score: readText('/out'), warnings: readText('/warnings'), exitCode };
      },
      exportAs(score, format, { name = 'score', rate = defaults.rate, volume } = {}) {
        if (format === 'wav') return wavFile(spieluhr.render(score, { rate, volume }).samples, rate);
        const exitCode = run(score, () => core.ccall('web_export', 'number', ['string', 'string'], [format, name]));
        if (exitCode === 66) throw new Error('no such format: ' + format);
        spieluhr.lastWarnings = readText('/warnings');
        return core.FS.readFile('/out');
      },
      /// The piano roll and the onsets in ms of the notes the score plays, in order.
      pianoRoll(score, name = 'score') {
        const svg = decode(spieluhr.exportAs(score, 'svg', { name }));
        const onsets = new Float64Array(core.HEAPF64.buffer, core._web_onsets(), core._web_onset_count()).slice();
        return { svg, onsets, rowMs: core._web_svg_layout(0), pxPerSecond: core._web_svg_layout(1) };
      },
    };
    core._web_export_formats();
    for (const line of readText('/out').split('\n').filter(Boolean)) {
      const [extension, title] = line.split('\t');
      spieluhr.formats.push(extension);
      spieluhr.titles[extension] = title;
    }
    return spieluhr;
  }

  /// Plays {score, rate, volume, keys, limit} to `post`: each block of samples with the echo and the notes
  /// that came with it, then {done, exitCode}; exitCode -1: cut at `limit` frames.
  function play(core, { score, rate, volume, keys, limit }, post) {
    let echo = [];
    let notes = [];
    const send = (message, transfer) => {
      post(Object.assign({ echo, notes }, message), transfer);
      echo = [];
      notes = [];
    };
    core.live = {
      feed: (frames) => send({ frames }, [frames.buffer]),
      note: (atMs, durationMs, frequency, line, column) => notes.push({ atMs, durationMs, frequency, line, column }),
    };
    echoTaker = (piece) => echo.push({ frame: core._web_position(), text: decode(piece) });
    core.FS.writeFile('/score', score);
    core.FS.writeFile('/keys', new Uint8Array(keys.buffer));
    const exitCode = core._web_play(rate, volume, limit);
    echoTaker = null;
    send({ done: true, exitCode });
  }

  if (!inWorker) {
    scope.spieluhrReady = ready.then((core) => {
      scope.spieluhr = api(core);
      /// The page's player: the start of a tune played here at once, the rest in the worker.
      scope.spieluhr.play = (request, post) => play(core, request, post);
      return scope.spieluhr;
    });
    return;
  }

  // The worker: plays each {id, ...} it is sent, as play does, with the id in every message.
  scope.onmessage = async ({ data }) => {
    const core = await ready;
    play(core, data, (message, transfer) => scope.postMessage(Object.assign({ id: data.id }, message), transfer));
  };
})(self);
