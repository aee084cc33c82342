// The sound worklet on its own, in node: web/sound-worklet.js with the
// synthesis's module from the web build (build-web/site), fed a ring of the
// speaker's changes as the program writes it and run in bursts of blocks
// as Chromium runs it, on made-up clocks. node --test tests/web/worklet_test.mjs
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import vm from 'node:vm';
import { root, siteFile } from './page_driver.mjs';

const RATE = 48000;
const CAPACITY = 4096;

// The worklet in a scope of its own; its Date.now() is `clock.ms`.
function loadWorklet(clock, sleeps = false) {
  let Processor;
  const posted = [];
  const calls = { render: 0 };
  const scope = {
    sampleRate: RATE,
    currentFrame: 0,
    Date: { now: () => clock.ms },
    AudioWorkletProcessor: class {
      constructor() {
        this.port = { postMessage: (m) => posted.push(m) };
      }
    },
    registerProcessor: (name, c) => (Processor = c),
    // The synthesis as built, its renders counted.
    WebAssembly: {
      Module: WebAssembly.Module,
      Instance: class {
        constructor(module, imports) {
          const real = new WebAssembly.Instance(module, imports).exports;
          this.exports = { ...real, synthesis_render: () => (calls.render++, real.synthesis_render()) };
        }
      },
    },
  };
  vm.createContext(scope);
  vm.runInContext(fs.readFileSync(path.join(root, 'web', 'sound-worklet.js'), 'utf8'), scope);
  const memory = new SharedArrayBuffer(64 + 16 * CAPACITY);
  const words = new Int32Array(memory, 0, 8);
  words[2] = CAPACITY;
  const processor = new Processor({ processorOptions: {} });
  const synthesis = fs.readFileSync(siteFile('zimbrook-sound.wasm'));
  processor.port.onmessage({ data: { memory, ring: 0, synthesis: new Uint8Array(synthesis).buffer, clock: 0, sleeps } });
  assert.deepEqual(posted, [], 'the synthesis loaded');
  const times = new Float64Array(memory, 64);
  const states = new Int32Array(memory, 64);
  return {
    scope,
    processor,
    posted,
    calls,
    words,
    measured: new Float64Array(memory, 32, 4),
    // As the program writes a change: `stamp` seconds after its time.
    write(time, on, divisor, stamp) {
      const n = words[0];
      times[2 * (n & (CAPACITY - 1))] = time;
      states[4 * (n & (CAPACITY - 1)) + 2] = (on ? 1 << 16 : 0) | divisor;
      states[4 * (n & (CAPACITY - 1)) + 3] = Math.round(stamp * 1e6);
      Atomics.store(words, 0, n + 1);
    },
  };
}

// Plays `changes` ({time, on, divisor}, program seconds) until `seconds`:
// the program writes each `stamp(i)` after its time, and every `burst`
// seconds the worklet renders the blocks the device's buffer wants then.
// The program clock is real time; Date.now() reads it in whole ms.
// `stall` ({at, for}): the device renders nothing for that long from `at`,
// and goes on from where it stood rather than catching up (as a starved
// audio thread's stream does).
// `sleep` ({suspend, resume, prefill, keyAt}): the page as it answers the
// worklet's word that it is quiet: the worklet is off the output until a
// change is written, or until `keyAt` (a key) if that comes first, and is
// told it is awake then. With `suspend` the device sleeps meanwhile too
// (renders nothing, and goes on from where it stood), starting again
// `resume` seconds after the wake and rendering `prefill` seconds ahead at
// once.
function play(changes, { seconds, burst = 0.01, stamp = () => 0.0005, start = 0.2, stall = null, sleep = null }) {
  const clock = { ms: 0 };
  const w = loadWorklet(clock, Boolean(sleep));
  const out = new Float32Array(Math.ceil(seconds * RATE) + 4096);
  let frame = 0;
  let next = 0;
  const due = changes.map((c, i) => c.time + stamp(i));
  let slept = 0; // seconds the device has lost asleep, and its prefills
  let asleep = null; // {from, until}
  const sleeps = [];
  for (let t = start; t < seconds; t += burst) {
    while (next < changes.length && due[next] <= t) {
      const c = changes[next];
      w.write(c.time, c.on, c.divisor, due[next] - c.time);
      next++;
    }
    clock.ms = Math.floor(t * 1000);
    if (stall && t >= stall.at && t < stall.at + stall.for) continue;
    const lost = stall && t >= stall.at + stall.for ? stall.for : 0;
    if (sleep && !asleep) {
      const said = w.posted.findLast((m) => typeof m.quiet === 'number');
      if (said && !said.taken && said.quiet === w.words[0]) {
        said.taken = true;
        asleep = { from: t, until: Infinity };
      }
    }
    let offOutput = false;
    if (asleep) {
      if (asleep.until === Infinity && (w.words[0] !== w.posted.at(-1).quiet || (sleep.keyAt && t >= sleep.keyAt))) {
        asleep.until = sleep.suspend ? t + sleep.resume : t;
        w.processor.port.onmessage({ data: { awake: true } });
      }
      if (t < asleep.until) {
        if (sleep.suspend) continue;
        offOutput = true;
      } else {
        if (sleep.suspend) slept += t - asleep.from - sleep.prefill;
        sleeps.push(asleep);
        asleep = null;
      }
    }
    // Frames run a device buffer ahead of the clock, from the start.
    const wanted = Math.round((t - start + burst - lost - slept) * RATE);
    while (frame < wanted) {
      w.scope.currentFrame = frame;
      const block = new Float32Array(128);
      w.processor.process([], [[block]]);
      if (offOutput && block.some((v) => v !== 0)) throw new Error(`sound rendered off the output at ${t} s`);
      out.set(block, frame);
      frame += 128;
    }
  }
  return { ...w, out: out.subarray(0, frame), sleeps };
}

// Where the output steps up through half the level after `from`, to a
// fraction of a sample.
function stepAt(x, from, rising = true) {
  const level = 0.3 * 0.5;
  for (let i = Math.max(1, from); i < x.length; i++) {
    const [a, b] = rising ? [x[i - 1], x[i]] : [-x[i - 1], -x[i]];
    if (a < level && b >= level) return i - 1 + (level - a) / (b - a);
  }
  return NaN;
}

test('changes the program writes late by up to the margin, in bursts of four blocks, all land in their places', () => {
  // A tone on at 0.5 s, a new divisor every 50 ms, off at 1.5 s; again at 2.5 s.
  const changes = [];
  for (const at of [0.5, 2.5]) {
    changes.push({ time: at, on: true, divisor: 2711 });
    for (let k = 1; k < 20; k++) changes.push({ time: at + 0.05 * k, on: true, divisor: 2711 - 20 * k });
    changes.push({ time: at + 1.0, on: false, divisor: 2331 });
  }
  const cases = [
    ['Chromium, 10 ms bursts', { burst: 0.01, stamp: (i) => 0.0001 + (i % 5) * 0.001 }],
    ['blocks one at a time', { burst: 128 / RATE, stamp: () => 0.0002 }],
    ['20 ms bursts', { burst: 0.02, stamp: (i) => (i % 3) * 0.002 }],
  ];
  for (const [name, how] of cases) {
    const run = play(changes, { seconds: 3.8, ...how });
    assert.equal(run.words[5], 0, `${name}: changes heard late`);
    assert.equal(run.words[6], changes.length, `${name}: every change rendered`);
    const latency = run.measured[0] / run.words[6];
    assert.ok(latency > 0 && run.measured[1] < 0.025, `${name}: ${latency * 1000} ms on average, at most ${run.measured[1] * 1000} ms`);
    assert.deepEqual(run.posted, [], `${name}: the worklet posts nothing`);
  }
});

test('after the device stalls and does not catch up, the changes still come in time', () => {
  const changes = [{ time: 2.5, on: true, divisor: 2711 }];
  for (let k = 1; k < 20; k++) changes.push({ time: 2.5 + 0.05 * k, on: true, divisor: 2711 - 20 * k });
  changes.push({ time: 3.5, on: false, divisor: 2331 });
  const run = play(changes, { seconds: 4.2, stall: { at: 1.0, for: 0.9 } });
  assert.equal(run.words[5], 0, 'changes heard late');
  assert.equal(run.words[6], changes.length, 'every change rendered');
  assert.ok(run.measured[1] < 0.025, `at most ${run.measured[1] * 1000} ms from a change to its rendering`);
});

test('the sound sleeps while the speaker is quiet, and what it plays after comes whole and soon', () => {
  // A tone, then quiet until 4 s: a tone whose divisor changes every 50 ms.
  const changes = [
    { time: 0.5, on: true, divisor: 2711 },
    { time: 0.8, on: false, divisor: 2711 },
  ];
  for (let k = 0; k < 20; k++) changes.push({ time: 4 + 0.05 * k, on: true, divisor: 2711 - 20 * k });
  changes.push({ time: 5, on: false, divisor: 2331 });
  const cases = [
    ['off the output, woken by the change', { suspend: false }, 0.025],
    ['off the output, woken by a key 20 ms before the change', { suspend: false, keyAt: 3.98 }, 0.025],
    ['suspended, woken by the change, 30 ms to start, 20 ms at once', { suspend: true, resume: 0.03, prefill: 0.02 }, 0.075],
    ['suspended, woken by the change, 5 ms to start, 40 ms at once', { suspend: true, resume: 0.005, prefill: 0.04 }, 0.06],
    ['suspended, woken by a key 20 ms before the change', { suspend: true, resume: 0.01, prefill: 0.02, keyAt: 3.98 }, 0.04],
  ];
  for (const [name, sleep, most] of cases) {
    const run = play(changes, { seconds: 5.5, stamp: (i) => 0.0005 + (i % 3) * 0.001, sleep });
    assert.equal(run.sleeps.length, 1, `${name}: the device slept once`);
    assert.ok(run.sleeps[0].from < 3.2, `${name}: asleep from ${run.sleeps[0].from} s`);
    assert.equal(run.words[5], 0, `${name}: changes heard late`);
    assert.equal(run.words[6], changes.length, `${name}: every change rendered`);
    assert.ok(run.measured[1] < most, `${name}: at most ${run.measured[1] * 1000} ms from a change to its rendering`);
    assert.ok(Number.isFinite(stepAt(run.out, Math.floor(3.5 * RATE))), `${name}: the second tone sounds`);
  }
});

test('a stretch of sound is the synthesis of its changes at their exact program times', () => {
  const changes = [{ time: 0.5, on: true, divisor: 2711 }];
  for (let k = 1; k < 20; k++) changes.push({ time: 0.5 + 0.0503 * k, on: true, divisor: 2711 - 37 * k });
  changes.push({ time: 1.5, on: false, divisor: 1000 });
  const run = play(changes, { seconds: 2, stamp: (i) => (i % 4) * 0.0012 });
  assert.equal(run.words[5], 0, 'changes heard late');
  // The same changes rendered straight through, frame 0 at the program
  // time the worklet placed it at.
  const synth = new WebAssembly.Instance(new WebAssembly.Module(fs.readFileSync(siteFile('zimbrook-sound.wasm'))), {
    wasi_snapshot_preview1: { proc_exit: () => {} },
  }).exports;
  synth._initialize?.();
  synth.synthesis_restart(0, 0);
  const offset = run.processor.offset;
  for (const c of changes) synth.synthesis_change(c.time - offset, c.on ? 1 : 0, c.divisor);
  let most = 0;
  for (let at = 0; at < run.out.length; at += 128) {
    const block = new Float32Array(synth.memory.buffer, synth.synthesis_render(), 128);
    for (let i = 0; i < 128; i++) most = Math.max(most, Math.abs(block[i] - run.out[at + i]));
  }
  assert.ok(run.out.some((v) => v !== 0));
  assert.ok(most <= 1 / 32768, `the worklet's sound is off by ${most * 32768} in 16 bits`);
});

test('quiet, with nothing queued, the worklet renders nothing and writes zeros', () => {
  const run = play([{ time: 0.5, on: true, divisor: 2711 }, { time: 0.6, on: false, divisor: 2711 }], { seconds: 3 });
  const sounding = Math.ceil(0.2 * RATE);
  // The tone and its tail, then zeros only, with the synthesis untouched.
  const blocks = run.out.length / 128;
  assert.ok(run.calls.render < sounding / 128 + 10, `${run.calls.render} blocks rendered of ${blocks}`);
  assert.ok(run.out.some((v) => v !== 0));
  const after = Math.ceil((stepAt(run.out, 0) + 0.15 * RATE));
  assert.ok(run.out.subarray(after).every((v) => v === 0));
});
