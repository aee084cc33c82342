// The page around the web build: it shows the frames the program finishes,
// passes keys and typed text in, starts the speaker on the first gesture, and
// says so when anything keeps the program from running.
'use strict';

(() => {
  const WIDTH = 640;
  const HEIGHT = 350;
  const FRAME_BYTES = WIDTH * HEIGHT * 4;
  const SPOKEN_ROWS = 50;

  const $ = (id) => document.getElementById(id);
  const stage = $('screen');
  const canvas = $('picture');
  const typing = $('typing');
  const spoken = $('spoken');
  const speakBox = $('speak');
  const fullscreenButton = $('fullscreen');

  const zimbrook = (window.zimbrook = {
    module: null,
    ended: false,
    exitCode: null,
    soundCapture: [],
    transcript: [],
    sampleRate: null,
    framesPresented: 0,
    firstFrameMs: null,
    lastPresentMs: null,
    canvas,
  });

  const query = new URLSearchParams(location.search);
  const programArguments = [];
  const timeScale = query.get('time-scale');
  if (timeScale !== null && /^(\d+\.?\d*|\.\d+)$/.test(timeScale) && Number(timeScale) > 0) {
    programArguments.push(`--time-scale=${timeScale}`);
  }
  if (query.has('mute')) programArguments.push('--mute');
  const captureSound = query.has('capture-sound');

  // Telling the user what went wrong. Each part is a paragraph, or {code} for
  // lines to copy. The first problem is the one to show: what follows from it
  // says less.
  let stopped = false;
  function showProblem(heading, ...parts) {
    if (stopped) return;
    stopped = true;
    const panel = $('problem');
    const strong = Object.assign(document.createElement('strong'), { textContent: heading });
    const elements = parts.map((part) =>
      typeof part === 'string'
        ? Object.assign(document.createElement('p'), { textContent: part })
        : Object.assign(document.createElement('pre'), { textContent: part.code }),
    );
    const title = document.createElement('p');
    title.append(strong);
    panel.replaceChildren(title, ...elements);
    panel.hidden = false;
  }

  let noteTimer = 0;
  function note(text) {
    const element = $('note');
    element.textContent = text;
    element.hidden = false;
    clearTimeout(noteTimer);
    noteTimer = setTimeout(() => (element.hidden = true), 10000);
  }

  const describe = (error) => String((error && error.message) || error);

  // The picture: the largest 4:3 box in the window, on whole device pixels so
  // that its edges stay sharp.

  function layout() {
    const ratio = window.devicePixelRatio || 1;
    const across = Math.floor(stage.clientWidth * ratio);
    const down = Math.floor(stage.clientHeight * ratio);
    const unit = Math.max(1, Math.min(Math.floor(across / 4), Math.floor(down / 3)));
    const [w, h] = [unit * 4, unit * 3];
    Object.assign(canvas.style, {
      margin: '0',
      width: `${w / ratio}px`,
      height: `${h / ratio}px`,
      left: `${Math.floor((across - w) / 2) / ratio}px`,
      top: `${Math.floor((down - h) / 2) / ratio}px`,
    });
  }

  function watchPixelRatio() {
    matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`).addEventListener(
      'change',
      () => {
        layout();
        watchPixelRatio();
      },
      { once: true },
    );
  }

  layout();
  watchPixelRatio();
  window.addEventListener('resize', layout);
  window.addEventListener('orientationchange', layout);

  // Presenting frames, rows and the end.

  const context = canvas.getContext('2d', { alpha: false });
  context.fillStyle = '#000';
  context.fillRect(0, 0, WIDTH, HEIGHT);
  const image = context.createImageData(WIDTH, HEIGHT);

  // The program steps a shared count (its news) after each picture, row and
  // the end, so a frame with nothing new costs one load. Where the browser
  // has Atomics.waitAsync no frame is even asked for until the count moves:
  // a still screen costs the page nothing.
  let newsAt = 0; // the count's index in HEAP32, once the host is made
  let newsSeen = -1;
  const waitAsync = typeof Atomics.waitAsync === 'function' ? Atomics.waitAsync : null;

  function present() {
    if (stopped) return;
    const module = zimbrook.module;
    try {
      if (!newsAt) newsAt = module._zimbrook_news() >> 2;
      const news = newsAt ? Atomics.load(module.HEAP32, newsAt) : newsSeen - 1;
      if (news !== newsSeen) {
        newsSeen = news;
        if (takeNews(module)) return;
      }
    } catch (error) {
      console.error(error);
      return showProblem('Zimbrook stopped.', describe(error));
    }
    if (newsAt && waitAsync) {
      const waited = waitAsync(module.HEAP32, newsAt, newsSeen);
      if (waited.async) return void waited.value.then(() => requestAnimationFrame(present));
    }
    requestAnimationFrame(present);
  }

  // The picture, rows and end there are; true once the run has ended.
  function takeNews(module) {
    const frame = module._zimbrook_frame_take();
    if (frame) {
      const start = performance.now();
      image.data.set(module.HEAPU8.subarray(frame, frame + FRAME_BYTES));
      context.putImageData(image, 0, 0);
      const done = performance.now();
      zimbrook.lastPresentMs = done - start;
      if (zimbrook.firstFrameMs === null) zimbrook.firstFrameMs = done;
      zimbrook.framesPresented++;
    }
    const rows = module._zimbrook_transcript_take();
    if (rows && module.HEAPU8[rows] !== 0) {
      const text = module.UTF8ToString(rows);
      // Every row as a transcript has it ("\f" for a clear), for tests.
      zimbrook.transcript.push(...text.slice(0, -1).split('\n'));
      speak(text);
    }
    if (!module._zimbrook_ended()) return false;
    end(module._zimbrook_exit_code());
    return true;
  }

  function speak(text) {
    if (!speakBox.checked) return;
    for (const row of text.split('\n')) {
      if (row === '' || row === '\f') continue;
      spoken.append(Object.assign(document.createElement('div'), { textContent: row }));
    }
    while (spoken.childElementCount > SPOKEN_ROWS) spoken.firstElementChild.remove();
  }

  speakBox.addEventListener('change', () => {
    if (!speakBox.checked) spoken.replaceChildren();
  });

  function end(status) {
    zimbrook.ended = true;
    zimbrook.exitCode = status;
    $('ended-text').textContent = status
      ? `Zimbrook has ended, with exit status ${status}.`
      : 'Zimbrook has ended.';
    $('ended').hidden = false;
    $('again').focus();
  }

  $('again').addEventListener('click', () => location.reload());

  // Full screen and the picture file.

  function fullscreenElement() {
    return document.fullscreenElement || document.webkitFullscreenElement || null;
  }

  function toggleFullscreen() {
    const call = fullscreenElement()
      ? () => (document.exitFullscreen || document.webkitExitFullscreen).call(document)
      : () => (stage.requestFullscreen || stage.webkitRequestFullscreen).call(stage);
    try {
      Promise.resolve(call()).catch((error) => note(`no full screen: ${describe(error)}`));
    } catch (error) {
      note(`no full screen: ${describe(error)}`);
    }
  }

  if (!(document.fullscreenEnabled || document.webkitFullscreenEnabled)) fullscreenButton.hidden = true;
  for (const type of ['fullscreenchange', 'webkitfullscreenchange']) {
    document.addEventListener(type, () => {
      const on = Boolean(fullscreenElement());
      fullscreenButton.textContent = on ? 'Leave full screen' : 'Full screen';
      fullscreenButton.setAttribute('aria-pressed', String(on));
      layout();
    });
  }

  const two = (n) => String(n).padStart(2, '0');
  function pictureName(d) {
    const date = `${d.getFullYear()}${two(d.getMonth() + 1)}${two(d.getDate())}`;
    return `zimbrook-${date}-${two(d.getHours())}${two(d.getMinutes())}${two(d.getSeconds())}.png`;
  }

  function savePicture() {
    const name = pictureName(new Date());
    canvas.toBlob((blob) => {
      if (!blob) return note('the picture could not be saved');
      const link = Object.assign(document.createElement('a'), { href: URL.createObjectURL(blob), download: name });
      document.body.append(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(link.href), 60000);
    }, 'image/png');
  }

  fullscreenButton.addEventListener('click', toggleFullscreen);
  $('save').addEventListener('click', savePicture);

  // Focus: the picture takes the keys; a phone types through the hidden field.

  let pointerType = 'mouse';
  let typingWanted = false;
  function focusPicture() {
    const target = typingWanted && pointerType !== 'mouse' ? typing : canvas;
    target.focus({ preventScroll: true });
  }

  let awakeTimer = 0;
  function wake() {
    stage.classList.add('awake');
    clearTimeout(awakeTimer);
    awakeTimer = setTimeout(() => stage.classList.remove('awake'), 2500);
  }

  stage.addEventListener('pointerdown', (e) => {
    pointerType = e.pointerType || 'mouse';
    wake();
  });
  stage.addEventListener('pointermove', (e) => {
    if (e.pointerType === 'mouse') wake();
  });
  stage.addEventListener('click', (e) => {
    gesture();
    if (e.target.closest('.panel')) return;
    if (e.target.closest('#toolbar')) {
      // A pointer click hands the keys back to the picture; a keyboard one stays.
      if (e.detail > 0) setTimeout(focusPicture);
      return;
    }
    typingWanted = pointerType !== 'mouse';
    focusPicture();
  });

  // The browser's own menu for the picture (Shift+F10, the menu key, a
  // right click) would take the keys that follow while the program runs;
  // the panels keep theirs, and so does the picture once the run is over.
  stage.addEventListener('contextmenu', (e) => {
    if (!zimbrook.ended && !stopped && !e.target.closest('.panel')) e.preventDefault();
  });

  // Keys.

  // Keys that would scroll or leave the page, or open the browser's help or quick find.
  const pageKeys = new Set([
    'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'PageUp', 'PageDown', 'Home', 'End',
    ' ', 'Backspace', 'Tab', '/', "'", 'F1',
  ]);
  const controlKeys = new Set([' ', 'Enter', 'Tab']);

  function modifiers(e) {
    return (
      (e.shiftKey ? 1 : 0) |
      (e.ctrlKey ? 2 : 0) |
      (e.altKey ? 4 : 0) |
      (e.metaKey ? 8 : 0) |
      (e.getModifierState('NumLock') ? 16 : 0) |
      (e.getModifierState('AltGraph') ? 32 : 0)
    );
  }

  function sendText(text) {
    if (text) zimbrook.module.ccall('zimbrook_text', null, ['string'], [text]);
  }

  // Alt is a PC key: alone, the browser would take it for its menu bar
  // (Firefox shows it on the key's release, shrinking the page, and sends
  // the next keys there).
  const loneAlt = (e) => e.key === 'Alt' && e.target === canvas;
  window.addEventListener('keyup', (e) => {
    if (loneAlt(e)) e.preventDefault();
  });

  window.addEventListener('keydown', (e) => {
    if (loneAlt(e)) e.preventDefault();
    gesture();
    const module = zimbrook.module;
    if (!module || zimbrook.ended || stopped || e.isComposing) return;
    const inControl = e.target instanceof Element && e.target.matches('button, input, a[href]');
    if (inControl && controlKeys.has(e.key)) return;

    if (e.target === typing && (e.key === 'Unidentified' || e.code === '')) {
      // An on-screen keyboard: its text comes as input events, but an empty
      // field gives none for these two.
      if (e.key === 'Backspace' || e.key === 'Enter') {
        e.preventDefault();
        sendText(e.key === 'Enter' ? '\r' : '\b');
      }
      return;
    }

    let result = 0;
    try {
      result = module.ccall('zimbrook_key', 'number', ['string', 'string', 'number'], [e.code, e.key, modifiers(e)]);
    } catch (error) {
      console.error(error);
    }
    // A key the program took must not also type into the field.
    if (result & 3) e.preventDefault();
    else if (!inControl && !e.ctrlKey && !e.altKey && !e.metaKey && pageKeys.has(e.key)) e.preventDefault();
    if (result & 2) toggleFullscreen();
  });

  // Text from the hidden field. A composition (a word being formed on a
  // phone's keyboard) is sent as it changes, so single keys arrive at once.
  let composed = [];
  function sendComposition(text) {
    const now = Array.from(text || '');
    let same = 0;
    while (same < composed.length && same < now.length && composed[same] === now[same]) same++;
    sendText('\b'.repeat(composed.length - same) + now.slice(same).join(''));
    composed = now;
  }

  typing.addEventListener('input', (e) => {
    if (!zimbrook.module || zimbrook.ended) {
      typing.value = '';
      return;
    }
    if (e.isComposing || e.inputType === 'insertCompositionText') return sendComposition(e.data);
    switch (e.inputType) {
      case 'insertLineBreak':
      case 'insertParagraph':
        sendText('\r');
        break;
      case 'deleteContentBackward':
        sendText('\b');
        break;
      case 'insertFromComposition':
      case 'deleteCompositionText':
        break; // already sent while it was composed
      default:
        if (e.inputType.startsWith('insert')) sendText((e.data || typing.value).replace(/\r?\n/g, '\r'));
    }
    typing.value = '';
  });
  typing.addEventListener('compositionend', (e) => {
    if (zimbrook.module && !zimbrook.ended) sendComposition(e.data);
    composed = [];
    typing.value = '';
  });

  // Sound: a browser plays only after a gesture, so the first key or tap starts it.

  let soundAsked = false;
  let audio = null;

  function gesture() {
    if (audio && audio.state === 'suspended') audio.resume().catch(() => {});
    if (soundAsked || !zimbrook.module || zimbrook.ended) return;
    soundAsked = true;
    let ring = 0;
    try {
      ring = zimbrook.module._zimbrook_sound_start(48000);
    } catch (error) {
      return noSound(error);
    }
    if (ring) startSound(ring).catch(noSound);
  }

  function noSound(error) {
    console.warn('Zimbrook plays no sound:', error);
    note(`no sound: ${describe(error)}`);
  }

  async function startSound(ring) {
    // Made here, inside the gesture, before anything is awaited.
    audio = new AudioContext({ sampleRate: 48000, latencyHint: 'interactive' });
    zimbrook.sampleRate = audio.sampleRate;
    await audio.audioWorklet.addModule('sound-worklet.js');
    const node = new AudioWorkletNode(audio, 'zimbrook-speaker', {
      numberOfInputs: 0,
      numberOfOutputs: 1,
      outputChannelCount: [1],
      processorOptions: { capture: captureSound },
    });
    if (captureSound) node.port.onmessage = (e) => zimbrook.soundCapture.push(e.data);
    node.port.postMessage({ memory: zimbrook.module.HEAPU8.buffer, ring });
    node.connect(audio.destination);
    await audio.resume();
  }

  // Starting.

  window.addEventListener('error', (e) => note(`error: ${e.message}`));
  window.addEventListener('unhandledrejection', (e) => note(`error: ${describe(e.reason)}`));

  function missingIsolation() {
    const missing = [];
    if (!window.isSecureContext) missing.push('a secure origin (https, or http://localhost)');
    if (!window.crossOriginIsolated) missing.push('cross-origin isolation');
    if (typeof SharedArrayBuffer === 'undefined') missing.push('SharedArrayBuffer');
    return missing;
  }

  function load() {
    const missing = missingIsolation();
    if (missing.length) {
      showProblem(
        'Zimbrook cannot run here.',
        `This page lacks ${missing.join(', ')}. Zimbrook's threads share memory, which a browser ` +
          'allows only to a page served over https or from http://localhost, with these two headers:',
        { code: 'Cross-Origin-Opener-Policy: same-origin\nCross-Origin-Embedder-Policy: require-corp' },
        'node tools/serve-web.mjs serves it so.',
      );
      return;
    }
    const script = document.createElement('script');
    script.src = 'zimbrook.js';
    script.onerror = () => showProblem('Zimbrook could not be loaded.', `${script.src} did not load.`);
    script.onload = () => {
      if (typeof createZimbrook !== 'function') {
        return showProblem('Zimbrook could not be loaded.', 'zimbrook.js holds no createZimbrook.');
      }
      createZimbrook({
        arguments: programArguments,
        print: (s) => console.log(s),
        printErr: (s) => console.warn(s),
        onAbort: (what) => showProblem('Zimbrook stopped.', describe(what)),
      }).then(
        (module) => {
          zimbrook.module = module;
          requestAnimationFrame(present);
        },
        (error) => showProblem('Zimbrook could not start.', describe(error)),
      );
    };
    document.body.append(script);
  }

  canvas.focus({ preventScroll: true });
  load();
})();
