// Audio and video of the publication. The engine's media player cannot read the publication's
// own URL scheme, so every media address of the scheme is handed to the player as the same
// address on the program's private media path (see TMediaServer). Pages need nothing of their
// own: markup, script-set sources, new Audio(), changing src while playing all work. Installed
// by the program in the publication's frames only.
(function () {
  'use strict';
  const SCHEME = '@SCHEME@:';
  const BASE = '@BASE@';
  const native = {
    mediaSrc: Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'src'),
    currentSrc: Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'currentSrc'),
    sourceSrc: Object.getOwnPropertyDescriptor(HTMLSourceElement.prototype, 'src'),
    setAttribute: Element.prototype.setAttribute,
    setAttributeNS: Element.prototype.setAttributeNS,
    getAttribute: Element.prototype.getAttribute,
    removeAttribute: Element.prototype.removeAttribute,
    play: HTMLMediaElement.prototype.play,
    load: HTMLMediaElement.prototype.load,
    Audio: window.Audio,
  };

  // The media path's address for a publication address (resolved against the document), or
  // the value itself when it is not one.
  function toPlayer(value) {
    let url;
    try { url = new URL(String(value), document.baseURI); } catch (e) { return value; }
    if (url.protocol !== SCHEME) return value;
    return BASE + url.href.slice(SCHEME.length).replace(/^\/+/, '');
  }
  // What the page set, for the page's own reading of src and currentSrc.
  function toPage(value) {
    return typeof value === 'string' && value.startsWith(BASE) ? SCHEME + '//' + value.slice(BASE.length) : value;
  }
  const isMedia = (node) => node instanceof HTMLMediaElement;
  const isSource = (node) => node instanceof HTMLSourceElement && isMedia(node.parentNode);
  const takesSrc = (node) => isMedia(node) || node instanceof HTMLSourceElement;

  Object.defineProperty(HTMLMediaElement.prototype, 'src', {
    configurable: true, enumerable: true,
    get() { return toPage(native.mediaSrc.get.call(this)); },
    set(value) { native.mediaSrc.set.call(this, toPlayer(value)); },
  });
  Object.defineProperty(HTMLMediaElement.prototype, 'currentSrc', {
    configurable: true, enumerable: true,
    get() { return toPage(native.currentSrc.get.call(this)); },
  });
  Object.defineProperty(HTMLSourceElement.prototype, 'src', {
    configurable: true, enumerable: true,
    get() { return toPage(native.sourceSrc.get.call(this)); },
    set(value) { native.sourceSrc.set.call(this, toPlayer(value)); },
  });
  Element.prototype.setAttribute = function setAttribute(name, value) {
    if (takesSrc(this) && String(name).toLowerCase() === 'src') value = toPlayer(value);
    return native.setAttribute.call(this, name, value);
  };
  Element.prototype.setAttributeNS = function setAttributeNS(ns, name, value) {
    if (takesSrc(this) && ns === null && String(name).toLowerCase() === 'src') value = toPlayer(value);
    return native.setAttributeNS.call(this, ns, name, value);
  };
  window.Audio = new Proxy(native.Audio, {
    construct(target, args, newTarget) {
      if (args.length > 0 && args[0] !== undefined) args = [toPlayer(args[0])];
      return Reflect.construct(target, args, newTarget);
    },
  });

  // Rewrites the src attribute of one element; true when it changed.
  function fix(el) {
    const value = native.getAttribute.call(el, 'src');
    if (value === null) return false;
    const served = toPlayer(value);
    if (served === value) return false;
    native.setAttribute.call(el, 'src', served);
    return true;
  }
  // A media element and its sources; a source changed after the element chose its resource
  // only counts after a new load.
  function fixMedia(media) {
    fix(media);
    let sources = false;
    for (const child of media.children) if (child instanceof HTMLSourceElement && fix(child)) sources = true;
    if (sources && !native.getAttribute.call(media, 'src') && media.networkState !== HTMLMediaElement.NETWORK_EMPTY) {
      native.load.call(media);
    }
  }
  // Elements made by the parser or by innerHTML set their attributes without script; play()
  // and load() see anything that is still left.
  HTMLMediaElement.prototype.play = function play() {
    fixMedia(this);
    return native.play.call(this);
  };
  HTMLMediaElement.prototype.load = function load() {
    fix(this);
    for (const child of this.children) if (child instanceof HTMLSourceElement) fix(child);
    return native.load.call(this);
  };

  // A <track default> of subtitles or captions is shown, as in other browsers; the engine
  // otherwise leaves it hidden until script asks.
  function showDefaultTrack(media) {
    for (const el of media.querySelectorAll('track[default]')) {
      const kind = el.track.kind;
      if (kind !== 'subtitles' && kind !== 'captions') continue;
      if (el.track.mode === 'disabled') el.track.mode = 'showing';
      break;
    }
  }

  // A media element that leaves the document stops using its entry, so the program can release
  // it; it comes back where it was if the element returns.
  const parked = new WeakMap();
  const served = (value) => value !== null && value.startsWith(BASE);
  function park(media) {
    if (media.isConnected || parked.has(media)) return;
    const src = native.getAttribute.call(media, 'src');
    const sources = [];
    for (const child of media.children) {
      const value = child instanceof HTMLSourceElement ? native.getAttribute.call(child, 'src') : null;
      if (served(value)) sources.push([child, value]);
    }
    if (!served(src) && sources.length === 0) return;
    parked.set(media, { src: src, sources: sources, time: media.currentTime });
    native.removeAttribute.call(media, 'src');
    for (const [child] of sources) native.removeAttribute.call(child, 'src');
    native.load.call(media);
  }
  function unpark(media) {
    const state = parked.get(media);
    if (!state) return;
    parked.delete(media);
    for (const [child, value] of state.sources) {
      if (native.getAttribute.call(child, 'src') === null) native.setAttribute.call(child, 'src', value);
    }
    if (state.src !== null && native.getAttribute.call(media, 'src') === null) native.setAttribute.call(media, 'src', state.src);
    if (state.src === null) native.load.call(media);
    if (state.time > 0) media.addEventListener('loadedmetadata', () => { media.currentTime = state.time; }, { once: true });
  }

  // The parser adds a page's elements one by one, nearly all of them leaves that are no media
  // part: those are told apart by their name alone, without a search below them. An element
  // added inside one already searched in the same batch is not searched again (a long page's
  // batches nest deep, and each search would go over the same elements once more).
  const MEDIA_PARTS = new Set(['audio', 'video', 'source', 'track']);
  let searched = null;
  function visit(node, added) {
    if (node.nodeType !== Node.ELEMENT_NODE) return;
    const leaf = node.firstElementChild === null;
    if (leaf && !MEDIA_PARTS.has(node.localName)) return;
    const all = isMedia(node) ? [node] : [];
    if (!leaf && !(added && searched !== null && searched.contains(node))) {
      for (const el of node.querySelectorAll('audio, video')) all.push(el);
      if (added) searched = node;
    }
    for (const media of all) {
      if (added) {
        unpark(media);
        fixMedia(media);
        showDefaultTrack(media);
      } else {
        park(media);
      }
    }
    if (added && isSource(node)) fixMedia(node.parentNode);
    if (added && node instanceof HTMLTrackElement && isMedia(node.parentNode)) showDefaultTrack(node.parentNode);
  }

  const observer = new MutationObserver((records) => {
    for (const record of records) {
      if (record.type === 'attributes') {
        if (isMedia(record.target)) fixMedia(record.target);
        else if (isSource(record.target)) fixMedia(record.target.parentNode);
        continue;
      }
      const removed = record.removedNodes, added = record.addedNodes;
      for (let i = 0; i < removed.length; ++i) visit(removed[i], false);
      for (let i = 0; i < added.length; ++i) visit(added[i], true);
    }
    searched = null;
  });
  observer.observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['src'] });
  document.addEventListener('loadedmetadata', (e) => { if (isMedia(e.target)) showDefaultTrack(e.target); }, true);
})();
