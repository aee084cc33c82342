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
  const whole = $('page');
  const stage = $('screen');
  const view = $('picture');
  const monitorView = $('monitor');
  // The monitor look's drawing, while the page shows it.
  let monitor = null;
  // The picture itself, 640x350: what the program drew, what "Save
  // picture" saves and what tests read. The canvas on the page shows it
  // scaled.
  const canvas = Object.assign(document.createElement('canvas'), { width: WIDTH, height: HEIGHT });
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
    endReport: null,
    canvas,
  });

  // The address's options are the program's own: it checks them as its
  // command line does, and a bad one is said on the page.
  const query = new URLSearchParams(location.search);
  const programArguments = [];
  if (query.has('time-scale')) programArguments.push(`--time-scale=${query.get('time-scale')}`);
  if (query.has('mute')) programArguments.push('--mute');
  // Its look is the page's to draw; the program checks the value.
  if (query.has('look')) programArguments.push(`--look=${query.get('look')}`);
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

  // The page follows the visual viewport, so that a phone's on-screen
  // keyboard never covers the picture.
  function followViewport() {
    const viewport = window.visualViewport;
    if (!viewport) return;
    whole.style.setProperty('--viewport-height', `${viewport.height}px`);
    whole.style.setProperty('--viewport-top', `${viewport.offsetTop}px`);
  }

  // The picture: the largest 4:3 box in its area, on whole device pixels.
  // Its canvas holds the picture scaled up by the largest whole numbers
  // that fit, across and down, and the browser smooths that to the box
  // ("sharp bilinear"): every stroke as wide as every other, edges crisp.
  let scaled = null;
  function layout() {
    followViewport();
    const ratio = window.devicePixelRatio || 1;
    // The area in whole device pixels of the page, its edges rounded in.
    const area = stage.getBoundingClientRect();
    const [x0, y0] = [Math.ceil(area.left * ratio), Math.ceil(area.top * ratio)];
    const across = Math.floor(area.right * ratio) - x0;
    const down = Math.floor(area.bottom * ratio) - y0;
    const w = Math.max(4, Math.min(across, Math.floor((down * 4) / 3)));
    const h = Math.max(3, Math.floor((w * 3) / 4));
    // A phone keeps it up by its title, where the thumbs are not.
    const top = whole.classList.contains('touch') ? 0 : Math.floor((down - h) / 2);
    const box = {
      width: `${w / ratio}px`,
      height: `${h / ratio}px`,
      left: `${(x0 + Math.floor((across - w) / 2)) / ratio - area.left}px`,
      top: `${(y0 + top) / ratio - area.top}px`,
    };
    Object.assign(view.style, box);
    Object.assign(monitorView.style, box);
    const [kx, ky] = [Math.max(1, Math.floor(w / WIDTH)), Math.max(1, Math.floor(h / HEIGHT))];
    let changed = false;
    if (view.width !== WIDTH * kx || view.height !== HEIGHT * ky || !scaled) {
      view.width = WIDTH * kx;
      view.height = HEIGHT * ky;
      scaled = view.getContext('2d', { alpha: false });
      scaled.imageSmoothingEnabled = false;
      changed = true;
    }
    // The monitor is drawn at the box's own device pixels: its scan lines
    // need the room it has.
    if (monitorView.width !== w || monitorView.height !== h) {
      monitorView.width = w;
      monitorView.height = h;
      changed = changed || Boolean(monitor);
    }
    if (changed) showPicture();
  }

  function showPicture() {
    if (monitor) monitor.draw(monitorView.width, monitorView.height);
    else if (scaled) scaled.drawImage(canvas, 0, 0, view.width, view.height);
  }

  // The monitor look: the picture as the colour monitor showed it, its scan
  // lines, soft dots and glow, drawn by WebGL2 with the window's own
  // shaders (the build puts their text here). Its canvas lies over the
  // picture's, which keeps the keys and the focus.
  const MONITOR_SHADERS = `@MONITOR_LOOK_GLSL@`;

  function makeMonitor(canvasOfIt) {
    const gl = canvasOfIt.getContext('webgl2', { alpha: false, antialias: false, depth: false, stencil: false });
    if (!gl) return null;
    const compile = (type, stage) => {
      const shader = gl.createShader(type);
      const prelude = '#version 300 es\nprecision highp float;\nprecision highp int;\nprecision highp sampler2D;\n';
      const vertex = type === gl.VERTEX_SHADER ? '#define VERTEX\n' : '';
      gl.shaderSource(shader, `${prelude}${vertex}#define ${stage}\n${MONITOR_SHADERS}`);
      gl.compileShader(shader);
      if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) {
        throw new Error(`its shader does not compile (${vertex ? 'VERTEX ' : ''}${stage}): ${gl.getShaderInfoLog(shader)}`);
      }
      return shader;
    };
    const link = (stage, samplers) => {
      const program = gl.createProgram();
      gl.attachShader(program, compile(gl.VERTEX_SHADER, stage));
      gl.attachShader(program, compile(gl.FRAGMENT_SHADER, stage));
      gl.linkProgram(program);
      if (!gl.getProgramParameter(program, gl.LINK_STATUS)) {
        throw new Error(`its shaders do not link (${stage}): ${gl.getProgramInfoLog(program)}`);
      }
      gl.useProgram(program);
      samplers.forEach((name, unit) => gl.uniform1i(gl.getUniformLocation(program, name), unit));
      return program;
    };
    const drive = link('DRIVE', ['picture']);
    const glowAcross = link('GLOW_ACROSS', ['source']);
    const glowDown = link('GLOW_DOWN', ['source']);
    const picture = link('PICTURE', ['drive', 'glow']);
    const pictureHeight = gl.getUniformLocation(picture, 'height');
    // The textures as the shaders' source describes them: the padded ones
    // hold the dots within black margins, so that the passes reading them
    // need no bounds.
    const [MARGIN_ACROSS, MARGIN_DOWN] = [6, 4];
    const texture = (format, padded, linear) => {
      const made = gl.createTexture();
      gl.bindTexture(gl.TEXTURE_2D, made);
      gl.texStorage2D(gl.TEXTURE_2D, 1, format, WIDTH + (padded ? 2 * MARGIN_ACROSS : 0), HEIGHT + (padded ? 2 * MARGIN_DOWN : 0));
      const filter = linear ? gl.LINEAR : gl.NEAREST;
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, filter);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, filter);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
      return made;
    };
    const textures = {
      picture: texture(gl.SRGB8_ALPHA8, false, false),
      drive: texture(gl.RGBA8, true, false),
      glowSource: texture(gl.RGBA8, true, false),
      glowAcross: texture(gl.RGBA8, true, false),
      glow: texture(gl.RGBA8, false, true),
    };
    // Each pass's target, its margins black from the start.
    gl.clearColor(0, 0, 0, 0);
    const target = (...into) => {
      const framebuffer = gl.createFramebuffer();
      gl.bindFramebuffer(gl.FRAMEBUFFER, framebuffer);
      const attachments = into.map((_, i) => gl.COLOR_ATTACHMENT0 + i);
      into.forEach((made, i) => gl.framebufferTexture2D(gl.FRAMEBUFFER, attachments[i], gl.TEXTURE_2D, made, 0));
      gl.drawBuffers(attachments);
      if (gl.checkFramebufferStatus(gl.FRAMEBUFFER) !== gl.FRAMEBUFFER_COMPLETE) throw new Error('it cannot draw into a texture');
      gl.clear(gl.COLOR_BUFFER_BIT);
      return framebuffer;
    };
    const targets = {
      drive: target(textures.drive, textures.glowSource),
      glowAcross: target(textures.glowAcross),
      glow: target(textures.glow),
    };
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.bindVertexArray(gl.createVertexArray());
    // Each pass draws the dots alone, within its target's margins.
    const pass = (program, framebuffer, source, padded) => {
      const [x, y] = padded ? [MARGIN_ACROSS, MARGIN_DOWN] : [0, 0];
      gl.bindFramebuffer(gl.FRAMEBUFFER, framebuffer);
      gl.viewport(x, y, WIDTH, HEIGHT);
      gl.scissor(x, y, WIDTH, HEIGHT);
      gl.activeTexture(gl.TEXTURE0);
      gl.bindTexture(gl.TEXTURE_2D, source);
      gl.useProgram(program);
      gl.drawArrays(gl.TRIANGLES, 0, 3);
    };
    return {
      gl,
      // A new picture (640x350, RGBA): it and its glow to the GPU.
      setPicture(rgba) {
        gl.activeTexture(gl.TEXTURE0);
        gl.bindTexture(gl.TEXTURE_2D, textures.picture);
        gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, WIDTH, HEIGHT, gl.RGBA, gl.UNSIGNED_BYTE, rgba);
        gl.enable(gl.SCISSOR_TEST);
        pass(drive, targets.drive, textures.picture, true);
        pass(glowAcross, targets.glowAcross, textures.glowSource, true);
        pass(glowDown, targets.glow, textures.glowAcross, false);
      },
      // The picture over the whole canvas, width x height device pixels.
      draw(width, height) {
        gl.bindFramebuffer(gl.FRAMEBUFFER, null);
        gl.viewport(0, 0, width, height);
        gl.enable(gl.SCISSOR_TEST);
        gl.scissor(0, 0, width, height);
        gl.activeTexture(gl.TEXTURE1);
        gl.bindTexture(gl.TEXTURE_2D, textures.glow);
        gl.activeTexture(gl.TEXTURE0);
        gl.bindTexture(gl.TEXTURE_2D, textures.drive);
        gl.useProgram(picture);
        gl.uniform1f(pictureHeight, height);
        gl.drawArrays(gl.TRIANGLES, 0, 3);
      },
    };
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

  // A touch screen gets its hint and the PC keys its keyboard lacks.
  function touchScreen() {
    if (whole.classList.contains('touch')) return;
    whole.classList.add('touch');
    $('pc-keys').hidden = false;
    layout();
  }
  if (matchMedia('(any-pointer: coarse)').matches) touchScreen();

  window.addEventListener('resize', layout);
  window.addEventListener('orientationchange', layout);
  window.visualViewport?.addEventListener('resize', layout);
  window.visualViewport?.addEventListener('scroll', followViewport);
  new ResizeObserver(layout).observe(stage);

  // Presenting frames, rows and the end.

  const context = canvas.getContext('2d', { alpha: false });
  context.fillStyle = '#000';
  context.fillRect(0, 0, WIDTH, HEIGHT);
  const image = context.createImageData(WIDTH, HEIGHT);
  layout();
  watchPixelRatio();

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

  // The picture, rows and end there are; true once the run has ended or
  // the address's options were refused.
  function takeNews(module) {
    const frame = module._zimbrook_frame_take();
    if (frame) {
      const start = performance.now();
      image.data.set(module.HEAPU8.subarray(frame, frame + FRAME_BYTES));
      context.putImageData(image, 0, 0);
      if (monitor) monitor.setPicture(image.data);
      showPicture();
      recordFrame();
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
    }
    const spokenRows = module._zimbrook_spoken_take();
    if (spokenRows && module.HEAPU8[spokenRows] !== 0) speak(module.UTF8ToString(spokenRows));
    const refused = module._zimbrook_usage_error();
    if (refused) {
      badAddress(module.UTF8ToString(refused));
      return true;
    }
    if (!module._zimbrook_ended()) return false;
    end(module._zimbrook_exit_code(), module.UTF8ToString(module._zimbrook_end_report()));
    return true;
  }

  function speak(text) {
    if (!speakBox.checked) return;
    for (const row of text.split('\n')) {
      if (row === '') continue;
      spoken.append(Object.assign(document.createElement('div'), { textContent: row }));
    }
    while (spoken.childElementCount > SPOKEN_ROWS) spoken.firstElementChild.remove();
  }

  speakBox.addEventListener('change', () => {
    if (!speakBox.checked) spoken.replaceChildren();
  });

  // The end, and why where it is known: the program's own end, or the
  // report it ended on (an error's, or *Break*), as its screen showed it.
  function end(status, report) {
    zimbrook.ended = true;
    stopRecording();
    zimbrook.exitCode = status;
    zimbrook.endReport = report;
    const reported = report.trim() !== '';
    let text = 'Zimbrook has ended normally.';
    if (reported) text = / in module /.test(report) ? 'Zimbrook ended on an error report:' : 'Zimbrook ended on this report:';
    else if (status) text = `Zimbrook has ended, with exit status ${status}.`;
    $('ended-text').textContent = text;
    $('ended-report').textContent = report.trim();
    $('ended-report').hidden = !reported;
    $('ended').hidden = false;
    $('again').focus();
  }

  // An option in the address the program refused: what its command line
  // would say, and nothing started.
  function badAddress(message) {
    showProblem(
      'Zimbrook cannot start with this address.',
      message,
      `The address asks for it with ${location.search}. Take the option out, or give it a value the program takes.`,
    );
  }

  $('again').addEventListener('click', () => location.reload());

  // Full screen and the picture file.

  function fullscreenElement() {
    return document.fullscreenElement || document.webkitFullscreenElement || null;
  }

  function toggleFullscreen() {
    const call = fullscreenElement()
      ? () => (document.exitFullscreen || document.webkitExitFullscreen).call(document)
      : () => (whole.requestFullscreen || whole.webkitRequestFullscreen).call(whole);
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
  function fileName(d, extension) {
    const date = `${d.getFullYear()}${two(d.getMonth() + 1)}${two(d.getDate())}`;
    return `zimbrook-${date}-${two(d.getHours())}${two(d.getMinutes())}${two(d.getSeconds())}.${extension}`;
  }

  function saveFile(blob, name) {
    const link = Object.assign(document.createElement('a'), { href: URL.createObjectURL(blob), download: name });
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  }

  function savePicture() {
    const name = fileName(new Date(), 'png');
    canvas.toBlob((blob) => (blob ? saveFile(blob, name) : note('the picture could not be saved')), 'image/png');
  }

  fullscreenButton.addEventListener('click', toggleFullscreen);
  $('save').addEventListener('click', savePicture);

  // The look: sharp, or the monitor's. The toggle's choice is kept for the
  // next visit; the address's look is for this one.
  const LOOK_KEY = 'zimbrook-look';
  const lookBox = $('monitor-look');
  let madeMonitor = null;
  let monitorMissing = ''; // why this browser cannot draw it, once found

  function setLook(wanted) {
    if (wanted === 'monitor' && !madeMonitor && !monitorMissing) {
      try {
        madeMonitor = makeMonitor(monitorView);
        if (!madeMonitor) monitorMissing = 'this browser has no WebGL2';
      } catch (error) {
        monitorMissing = describe(error);
      }
      if (monitorMissing) {
        note(`no monitor look (${monitorMissing}); showing the picture sharp`);
        lookBox.disabled = true;
        lookBox.parentElement.title = `No monitor look here: ${monitorMissing}`;
      }
    }
    monitor = wanted === 'monitor' ? madeMonitor : null;
    lookBox.checked = Boolean(monitor);
    monitorView.hidden = !monitor;
    zimbrook.look = monitor ? 'monitor' : 'sharp';
    if (monitor) monitor.setPicture(image.data);
    showPicture();
  }

  lookBox.addEventListener('change', () => {
    const wanted = lookBox.checked ? 'monitor' : 'sharp';
    try {
      localStorage.setItem(LOOK_KEY, wanted);
    } catch {
      // Not kept where the browser keeps nothing; it still changes now.
    }
    setLook(wanted);
  });

  // A lost context takes the look back to sharp until the browser gives
  // one again.
  monitorView.addEventListener('webglcontextlost', (e) => {
    e.preventDefault();
    madeMonitor = monitor = null;
    monitorView.hidden = true;
    showPicture();
  });
  monitorView.addEventListener('webglcontextrestored', () => {
    if (lookBox.checked) setLook('monitor');
  });

  {
    let kept = null;
    try {
      kept = localStorage.getItem(LOOK_KEY);
    } catch {
      // As if never chosen.
    }
    setLook((query.get('look') ?? kept) === 'monitor' ? 'monitor' : 'sharp');
  }

  // For tests: what the monitor's canvas shows, drawn now, as a PNG's data: URL.
  zimbrook.monitorPicture = () => {
    if (!monitor) return null;
    const { width, height } = monitorView;
    const { gl } = monitor;
    monitor.draw(width, height);
    const rows = new Uint8Array(width * height * 4);
    gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, rows);
    const picture = new ImageData(width, height);
    const stride = width * 4;
    for (let y = 0; y < height; y++) picture.data.set(rows.subarray((height - 1 - y) * stride, (height - y) * stride), y * stride);
    const out = Object.assign(document.createElement('canvas'), { width, height });
    out.getContext('2d').putImageData(picture, 0, 0);
    return out.toDataURL('image/png');
  };

  // Recording: what the page shows and plays, from a press of Record to
  // the next or the end of the run, as a WebM file named for its start.
  // The picture at the monitor's 4:3, each row of the screen as the window
  // shows it (the source row under the middle of each); a frame each time
  // the picture changes and one a second besides, so that a still screen
  // keeps its time; the speaker as the page plays it, while it records
  // never asleep. With no sound, the picture alone.
  const RECORD_WIDTH = 1280;
  const RECORD_HEIGHT = 960;
  const RECORD_STILL_MS = 1000;
  const recordButton = $('record');
  let recording = null;

  // Never in the way of presenting: a recording that fails stops.
  function recordFrame() {
    if (!recording) return;
    try {
      recording.context.drawImage(canvas, 0, 0, RECORD_WIDTH, RECORD_HEIGHT);
      // Chromium asks the track for a frame, Firefox the stream.
      const { stream, track } = recording;
      if (track.requestFrame) track.requestFrame();
      else stream.requestFrame();
    } catch (error) {
      note(`the recording stopped: ${describe(error)}`);
      finishRecording();
    }
  }

  const recordingType = (withSound) =>
    [withSound ? 'video/webm;codecs=vp9,opus' : 'video/webm;codecs=vp9', withSound ? 'video/webm;codecs=vp8,opus' : 'video/webm;codecs=vp8', 'video/webm'].find(
      (type) => MediaRecorder.isTypeSupported(type),
    );

  // The browser's recorder leaves the file's length out (it writes as it
  // goes): put it into the segment's Info, so that players show it and
  // seek. The file as it was where its layout is not the one expected.
  function withDuration(bytes, milliseconds) {
    const data = new DataView(bytes);
    // An EBML element's ID (kept with its marker bits) or size at `at`.
    const vint = (at, keepMarker) => {
      const first = data.getUint8(at);
      const length = Math.clz32(first) - 23;
      if (length < 1 || length > 8) return null;
      let value = keepMarker ? first : first & (0xff >> length);
      for (let i = 1; i < length; i++) value = value * 256 + data.getUint8(at + i);
      return { value, length };
    };
    const element = (at) => {
      const id = vint(at, true);
      const size = id && vint(at + id.length, false);
      return size && { id: id.value, sizeAt: at + id.length, size, dataAt: at + id.length + size.length };
    };
    try {
      const header = element(0);
      const segment = header && header.id === 0x1a45dfa3 && element(header.dataAt + header.size.value);
      if (!segment || segment.id !== 0x18538067) return bytes;
      // Info, after what may come before it (Firefox's empty SeekHead).
      let info = element(segment.dataAt);
      for (let n = 0; info && info.id !== 0x1549a966 && info.id !== 0x1f43b675 && n < 8; n++) {
        info = element(info.dataAt + info.size.value);
      }
      if (!info || info.id !== 0x1549a966) return bytes;
      const grown = info.size.value + 11;
      if (grown >= 2 ** (7 * info.size.length) - 1) return bytes;
      const end = info.dataAt + info.size.value;
      const out = new Uint8Array(bytes.byteLength + 11);
      out.set(new Uint8Array(bytes, 0, end));
      const view = new DataView(out.buffer);
      for (let i = info.size.length - 1, v = grown; i >= 0; i--, v = Math.floor(v / 256)) view.setUint8(info.sizeAt + i, v & 0xff);
      view.setUint8(info.sizeAt, view.getUint8(info.sizeAt) | (0x80 >> (info.size.length - 1)));
      // Duration (0x4489), 8-byte float, in the default TimecodeScale's ms.
      out.set([0x44, 0x89, 0x88], end);
      view.setFloat64(end + 3, milliseconds);
      out.set(new Uint8Array(bytes, end), end + 11);
      return out.buffer;
    } catch {
      return bytes;
    }
  }

  function startRecording() {
    gesture(); // the press starts the sound, if it has not started
    const picture = Object.assign(document.createElement('canvas'), { width: RECORD_WIDTH, height: RECORD_HEIGHT });
    const pictureContext = picture.getContext('2d', { alpha: false });
    pictureContext.imageSmoothingEnabled = false;
    const stream = picture.captureStream(0);
    const sound = audio && !soundGone ? audio.createMediaStreamDestination() : null;
    if (sound) for (const track of sound.stream.getAudioTracks()) stream.addTrack(track);
    const type = recordingType(Boolean(sound));
    let recorder;
    try {
      recorder = new MediaRecorder(stream, type ? { mimeType: type } : {});
    } catch (error) {
      return note(`cannot record: ${describe(error)}`);
    }
    const chunks = [];
    const name = fileName(new Date(), 'webm');
    recorder.addEventListener('dataavailable', (e) => {
      if (e.data.size) chunks.push(e.data);
    });
    recorder.addEventListener('stop', async () => {
      const length = performance.now() - began;
      const type = recorder.mimeType || 'video/webm';
      const bytes = await new Blob(chunks, { type }).arrayBuffer();
      saveFile(new Blob([withDuration(bytes, length)], { type }), name);
      note(`recorded ${name}`);
    });
    recorder.addEventListener('error', (e) => note(`the recording stopped: ${describe(e.error)}`));
    recording = { recorder, stream, track: stream.getVideoTracks()[0], context: pictureContext, sound, timer: 0 };
    wake();
    if (sound && soundNode) soundNode.connect(sound);
    recorder.start(RECORD_STILL_MS);
    const began = performance.now();
    recordFrame();
    recording.timer = setInterval(recordFrame, RECORD_STILL_MS);
    recordButton.setAttribute('aria-pressed', 'true');
    recordButton.textContent = 'Stop recording';
    note(sound ? 'recording the picture and the sound' : 'recording the picture (no sound)');
  }

  // The picture as it is now, to end on, and the file saved.
  function stopRecording() {
    recordFrame();
    if (recording) finishRecording();
  }

  function finishRecording() {
    const { recorder, sound, timer } = recording;
    recording = null;
    clearInterval(timer);
    if (sound && soundNode) soundNode.disconnect(sound);
    if (recorder.state !== 'inactive') recorder.stop();
    recordButton.setAttribute('aria-pressed', 'false');
    recordButton.textContent = 'Record';
  }

  if (typeof MediaRecorder === 'undefined' || !canvas.captureStream) recordButton.hidden = true;
  recordButton.addEventListener('click', () => (recording ? stopRecording() : zimbrook.ended || startRecording()));

  // Focus: the picture takes the keys; a phone types through the hidden field.

  let pointerType = 'mouse';
  let typingWanted = false;
  function focusPicture() {
    const target = typingWanted && pointerType !== 'mouse' ? typing : view;
    target.focus({ preventScroll: true });
  }

  whole.addEventListener('pointerdown', (e) => {
    pointerType = e.pointerType || 'mouse';
    if (pointerType === 'touch') touchScreen();
  });
  whole.addEventListener('click', (e) => {
    gesture();
    if (e.target.closest('.panel')) return;
    if (e.target.closest('#toolbar')) {
      // A pointer click hands the keys back to the picture; a keyboard one stays.
      if (e.detail > 0) setTimeout(focusPicture);
      return;
    }
    if (!e.target.closest('#screen')) return;
    typingWanted = pointerType !== 'mouse';
    focusPicture();
  });

  // The PC keys a phone's keyboard lacks. Pressing one keeps the focus
  // where it is, so the phone's keyboard stays up.
  const pcKeys = $('pc-keys');
  pcKeys.addEventListener('pointerdown', (e) => {
    if (e.target.closest('button')) e.preventDefault();
  });
  pcKeys.addEventListener('click', (e) => {
    const button = e.target.closest('button');
    gesture();
    if (!button || !zimbrook.module || zimbrook.ended || stopped) return;
    const code = button.dataset.code;
    zimbrook.module.ccall('zimbrook_key', 'number', ['string', 'string', 'number'], [code, code, 'ctrl' in button.dataset ? 2 : 0]);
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
  const loneAlt = (e) => e.key === 'Alt' && (e.target === view || e.target === typing);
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
    // The way out of the picture, which takes Tab: Alt+Backspace, which
    // gives the PC nothing, moves to the buttons.
    if (e.code === 'Backspace' && e.altKey && !e.ctrlKey && !e.metaKey && !inControl) {
      e.preventDefault();
      $('fullscreen').hidden ? $('save').focus() : $('fullscreen').focus();
      return;
    }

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

  // Sound: a browser plays only after a gesture, so the first key or tap
  // starts it. The program queues the speaker's changes in its shared
  // memory; the worklet renders them with the synthesis's own module. The
  // page passes both files' addresses in, so they may be renamed.

  const soundFiles = { worklet: 'sound-worklet.js', synthesis: 'zimbrook-sound.wasm' };
  // A context that is not running by then never will (no sound device:
  // resume() may never settle).
  const SOUND_START_MS = 2000;
  // How often the worklet's reading of the program clock is set again.
  const SOUND_CLOCK_MS = 10000;
  // A context that starts within this may be put to sleep while quiet: it
  // wakes in time for the next sound.
  const QUICK_START_MS = 100;

  let soundAsked = false;
  let soundGone = false;
  let audio = null;
  let soundNode = null;
  let startTimer = 0;
  let clockTimer = 0;
  let quickStart = false;

  function gesture() {
    wake();
    if (audio && audio.state === 'suspended') resume(audio);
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

  // A start of the context from suspended, timed: whether it is quick
  // enough to sleep.
  async function resume(context) {
    const asked = performance.now();
    try {
      await context.resume();
      quickStart = quickStart && performance.now() - asked < QUICK_START_MS;
    } catch {
      quickStart = false;
    }
  }

  // The first start, from the context's making to its running: the sound
  // device's opening.
  function timeFirstStart(context) {
    const made = performance.now();
    const started = () => {
      if (context.state !== 'running') return;
      quickStart = performance.now() - made < QUICK_START_MS;
      context.removeEventListener('statechange', started);
    };
    context.addEventListener('statechange', started);
    started();
  }

  // The worklet, quiet a while, says how many changes it has taken. If the
  // program has written none since, the page takes the worklet off the
  // output (a device that mixes even zeros costs its threads' time), and
  // puts the context to sleep too where it starts quickly enough, until the
  // program writes one (the ring's `written` word, on which the program
  // wakes waiters while the `asleep` word is set) or a key comes.
  let asleep = null; // the ring's words while the sound sleeps
  function sleep(ring, taken) {
    if (asleep || soundGone || !soundNode) return;
    const words = new Int32Array(zimbrook.module.HEAPU8.buffer, ring, 8);
    Atomics.store(words, 7, 1);
    const written = Atomics.load(words, 0);
    asleep = zimbrook.soundAsleep = words;
    if (written !== taken || recording) return wake();
    soundNode.disconnect(audio.destination);
    if (quickStart) audio.suspend().catch(() => {});
    const waited = waitAsync(words, 0, written);
    if (waited.async) waited.value.then(wake);
    else wake();
  }

  function wake() {
    if (!asleep) return;
    Atomics.store(asleep, 7, 0);
    asleep = zimbrook.soundAsleep = null;
    if (!soundNode) return;
    soundNode.connect(audio.destination);
    if (audio.state === 'suspended') resume(audio);
    soundNode.port.postMessage({ awake: true });
  }

  // Said once, as the native program does; the program then queues no more.
  function noSound(error) {
    if (soundGone) return;
    soundGone = true;
    console.warn('Zimbrook plays no sound:', error);
    note(`no sound: ${describe(error)}`);
    clearTimeout(startTimer);
    clearTimeout(clockTimer);
    try {
      zimbrook.module._zimbrook_sound_stop();
    } catch (stopError) {
      console.error(stopError);
    }
    if (soundNode) soundNode.disconnect();
    if (audio) audio.close().catch(() => {});
    audio = soundNode = null;
  }

  // What the worklet reads the program clock by: Date.now() / 1000 less
  // this is program time. Taken as Date.now() turns to a new millisecond.
  function programClock() {
    const from = Date.now();
    let now = from;
    while (now === from) now = Date.now();
    return now / 1000 - zimbrook.module._zimbrook_sound_clock();
  }

  async function fetchBytes(url) {
    const response = await fetch(url);
    if (!response.ok) throw new Error(`${url} did not load (${response.status})`);
    return response.arrayBuffer();
  }

  async function startSound(ring) {
    // Made here, inside the gesture, before anything is awaited.
    const context = (audio = new AudioContext({ sampleRate: 48000, latencyHint: 'interactive' }));
    zimbrook.sampleRate = context.sampleRate;
    zimbrook.audio = context;
    timeFirstStart(context);
    startTimer = setTimeout(() => {
      if ((!asleep && context.state !== 'running') || !(context.currentTime > 0)) noSound('the sound device did not start');
    }, SOUND_START_MS);
    const synthesis = fetchBytes(soundFiles.synthesis);
    synthesis.catch(() => {});
    await context.audioWorklet.addModule(soundFiles.worklet);
    const bytes = await synthesis;
    if (soundGone) return;
    const node = (soundNode = new AudioWorkletNode(context, 'zimbrook-speaker', {
      numberOfInputs: 0,
      numberOfOutputs: 1,
      outputChannelCount: [1],
      processorOptions: { capture: captureSound },
    }));
    node.port.onmessage = (e) => {
      if (e.data instanceof Float32Array) zimbrook.soundCapture.push(e.data);
      else if (e.data && typeof e.data.quiet === 'number') sleep(ring, e.data.quiet);
      else if (e.data && e.data.problem) noSound(e.data.problem);
    };
    node.port.postMessage(
      { memory: zimbrook.module.HEAPU8.buffer, ring, synthesis: bytes, clock: programClock(), sleeps: Boolean(waitAsync) },
      [bytes],
    );
    const setClock = () => {
      if (soundGone) return;
      node.port.postMessage({ clock: programClock() });
      clockTimer = setTimeout(setClock, SOUND_CLOCK_MS);
    };
    clockTimer = setTimeout(setClock, SOUND_CLOCK_MS);
    node.connect(context.destination);
    if (recording?.sound) node.connect(recording.sound);
    await context.resume();
  }

  // Starting.

  window.addEventListener('error', (e) => note(`error: ${e.message}`));
  window.addEventListener('unhandledrejection', (e) => note(`error: ${describe(e.reason)}`));

  // The program's threads share memory, which a browser allows only to a
  // cross-origin isolated page. Where the host does not send the headers
  // for it, the service worker adds them to the site's own files: the first
  // visit installs it and reloads the page through it, once (a mark in the
  // tab's session storage keeps a second reload from looping).
  const serviceWorkers = (window.isSecureContext && navigator.serviceWorker) || null;
  const reloadMark = 'zimbrook-reloaded-for-isolation';
  const cannotRun = 'This browser cannot run Zimbrook here:';
  const session = {
    get: () => {
      try {
        return sessionStorage.getItem(reloadMark) !== null;
      } catch {
        return true; // with no storage to mark a reload in, none is tried
      }
    },
    mark: () => sessionStorage.setItem(reloadMark, '1'),
    clear: () => {
      try {
        sessionStorage.removeItem(reloadMark);
      } catch {}
    },
  };

  // Why the program cannot run on the page as it stands, in the player's
  // words: '' when it can, null when the service worker can make it so.
  function missingIsolation() {
    if (!window.isSecureContext) {
      return 'the page does not come from a secure (https) address, and a browser lets only such a page share memory between threads as Zimbrook does.';
    }
    if (window.crossOriginIsolated) {
      return typeof SharedArrayBuffer === 'undefined'
        ? 'it cannot share memory between threads (it has no SharedArrayBuffer), which Zimbrook needs.'
        : '';
    }
    if (!serviceWorkers) {
      return 'on this site, it lets a page share memory between threads only with the help of a service worker, and it runs none here (as in some private windows).';
    }
    if (session.get()) {
      return 'it did not let the page share memory between threads, which Zimbrook needs, even through the page’s service worker.';
    }
    return null;
  }

  // The service worker once it is active, or why it could not be installed.
  async function activeServiceWorker() {
    const registration = await serviceWorkers.register('service-worker.js');
    const worker = registration.active ?? registration.waiting ?? registration.installing;
    if (!worker) throw new Error('no service worker was installed');
    await new Promise((resolve, reject) => {
      const look = () => {
        if (worker.state === 'activated') resolve();
        else if (worker.state === 'redundant') reject(new Error('the service worker could not be installed'));
        else return;
        worker.removeEventListener('statechange', look);
      };
      worker.addEventListener('statechange', look);
      look();
    });
  }

  // Installs the service worker and reloads the page through it: a
  // navigation goes through the active worker even when this page has none.
  function isolate() {
    activeServiceWorker().then(
      () => {
        session.mark();
        location.reload();
      },
      (error) => showProblem(cannotRun, `it could not set up the page’s service worker (${describe(error)}).`),
    );
  }

  // A script's text as a Blob: the page and each worker of the pool run it
  // from memory, fetched once.
  async function scriptBlob(name) {
    const response = await fetch(name);
    if (!response.ok) throw new Error(`${name} did not load: ${response.status} ${response.statusText}`);
    return new Blob([await response.arrayBuffer()], { type: 'text/javascript' });
  }

  function load() {
    const missing = missingIsolation();
    if (missing === null) return isolate();
    if (missing) return showProblem(cannotRun, missing);
    session.clear();
    const mainScript = 'zimbrook.js';
    const workerScript = 'zimbrook.worker.js';
    Promise.all([scriptBlob(mainScript), scriptBlob(workerScript)]).then(
      ([main, worker]) => {
        const mainUrl = URL.createObjectURL(main);
        const workerUrl = URL.createObjectURL(worker);
        const script = document.createElement('script');
        script.src = mainUrl;
        script.onerror = () => showProblem('Zimbrook could not be loaded.', `${mainScript} did not run.`);
        script.onload = () => {
          if (typeof createZimbrook !== 'function') {
            return showProblem('Zimbrook could not be loaded.', `${mainScript} holds no createZimbrook.`);
          }
          createZimbrook({
            arguments: programArguments,
            mainScriptUrlOrBlob: mainUrl,
            locateFile: (file, prefix) => (file === workerScript ? workerUrl : prefix + file),
            print: (s) => console.log(s),
            printErr: (s) => console.warn(s),
            onAbort: (what) => showProblem('Zimbrook stopped.', describe(what)),
          }).then(
            (module) => {
              zimbrook.module = module;
              requestAnimationFrame(present);
              // Kept for playing offline and installing, now that the page
              // has its files: the worker's copies come from the browser's cache.
              serviceWorkers?.register('service-worker.js').catch((error) => console.warn('Zimbrook is not kept for offline play:', error));
            },
            (error) => showProblem('Zimbrook could not start.', describe(error)),
          );
        };
        document.body.append(script);
      },
      (error) => showProblem('Zimbrook could not be loaded.', describe(error)),
    );
  }

  view.focus({ preventScroll: true });
  load();
})();
