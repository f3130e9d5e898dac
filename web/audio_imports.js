// The functions the wasm calls while it plays a tune to the page; web/spieluhr.js sets Module.live.
mergeInto(LibraryManager.library, {
  web_feed: function (frames, count) {
    Module.live.feed(HEAP16.slice(frames >> 1, (frames >> 1) + count));
  },
  web_note: function (atMs, durationMs, frequency, line, column) {
    Module.live.note(atMs, durationMs, frequency, line, column);
  },
});
