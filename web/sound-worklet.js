// The PC speaker in the page. The program queues the speaker's changes, each
// with its program time, in a ring in its shared memory (its layout is set
// out in src/host/web/speaker_ring.h); this takes them and renders the sound
// itself, 128 samples a block on the audio thread, with the native sound's
// own band-limited square wave: the synthesis's WebAssembly module, whose
// bytes the page posts along with the ring.
//
// Where a change goes: the only clock here besides the frames is Date.now(),
// which the page tells us how to read as the program clock. Each block notes
// how late, by that clock, it is rendered for its frames; the browser runs
// the worklet in bursts of blocks back to back, so that varies by a device
// buffer or more. A change is placed MARGIN ahead of the earliest of these
// lately seen, so that a block is never rendered before the changes it holds
// were written: MARGIN is how long after its time the program lately wrote
// a change, with some to spare, and more once a change came too late. That
// placement holds while the speaker sounds, so the changes keep their
// spacing exactly, and is taken up again only when all is quiet. Quiet,
// with nothing queued, a block costs no more than its zeros.
//
// Quiet for a while, it tells the page (where the page can wake it) and
// rests: the page takes it off the output, and may put the context to
// sleep, until the program writes a change or a key comes; then the page
// says it is awake. The first change after is placed whole: it starts a
// little late rather than cut short. A device woken from sleep renders as
// it likes at first, so the blocks' lateness is learnt afresh for a moment
// before that.
'use strict';

const BLOCK = 128;
// The speaker's thread writes a change a little after its time: the margin
// is the most of that over the last STAMPS changes (a power of two) and
// MARGIN_SPARE, at least MARGIN, and MARGIN_STEP more for each change heard
// late, up to MARGIN_MOST.
const MARGIN = 0.008;
const MARGIN_SPARE = 0.003;
const MARGIN_STEP = 0.002;
const MARGIN_MOST = 0.014;
const STAMPS = 64;
// The blocks whose lateness is remembered (a power of two): about 11 s,
// long enough to hold the rare block a busy machine has rendered early.
const LEADS = 4096;
// A quiet spell takes up a new placement only when it moves this far
// earlier or later: a millisecond's wobble of Date.now() moves nothing.
const EARLIER = 0.001;
const LATER = 0.003;
// A block this much later than the last, for its frames, follows a stall of
// the device that it will not make up (a starved audio thread's stream goes
// on from where it stood): every block is that much later from then on.
const STALL = 0.25;
// Changes queued in the synthesis whose blocks are still to come (a power of two).
const WAITING = 4096;
// Quiet this long (seconds of frames), the page is told it may sleep.
const DOZE = 2;
// A block this much later than the last, for its frames, while resting or
// just awake: the context slept. The lateness is then learnt for LEARN.
const SLEPT = 0.015;
const LEARN = 0.03;
// The first change after waking starts at least this far into the sound,
// so that none of it goes out before the page has put the worklet back on
// the output.
const AWAKE_SPARE = 0.003;

class ZimbrookSpeaker extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.capture = Boolean(options.processorOptions && options.processorOptions.capture);
    this.ready = false;
    this.clock = 0; // program time = Date.now() / 1000 - clock
    this.leads = new Float64Array(LEADS).fill(NaN);
    this.leadAt = 0;
    this.stamps = new Float64Array(STAMPS);
    this.stampAt = 0;
    this.lateMargin = 0;
    this.placed = false;
    this.offset = 0; // the program time of frame f is f / sampleRate + offset
    this.origin = 0; // the program time of the synthesis's time 0
    this.quiet = true;
    this.woken = false;
    this.lastLead = NaN;
    this.quietFrom = 0; // the frame time quiet began
    this.sleeps = false; // the page can wake the worklet
    this.dozing = false; // the page was told, and has not said it is awake
    this.placeWhole = false; // the page said it is awake: the next change goes in whole
    this.learnUntil = -1; // after a sleep: the frame time the placement waits for
    this.state = 0; // the speaker as last taken: (on << 16) | divisor
    this.waiting = new Float64Array(WAITING);
    this.waitingFrom = 0;
    this.waitingTo = 0;
    this.port.onmessage = (e) => this.message(e.data);
  }

  message(data) {
    if (typeof data.clock === 'number') this.clock = data.clock;
    if (data.awake) {
      this.dozing = false;
      this.placeWhole = true;
      this.quietFrom = currentFrame / sampleRate;
    }
    if (!data.synthesis) return;
    try {
      this.attach(data);
    } catch (error) {
      this.port.postMessage({ problem: String((error && error.message) || error) });
    }
  }

  attach({ memory, ring, synthesis, sleeps }) {
    this.sleeps = Boolean(sleeps);
    const module = new WebAssembly.Module(synthesis);
    // The synthesis needs nothing from outside; a stub for anything it names.
    const imports = {};
    for (const { module: from, name, kind } of WebAssembly.Module.imports(module)) {
      if (kind !== 'function') throw new Error(`the sound's synthesis asks for ${from}.${name}`);
      (imports[from] = imports[from] || {})[name] = () => {
        throw new Error(`the sound's synthesis called ${from}.${name}`);
      };
    }
    const synth = new WebAssembly.Instance(module, imports).exports;
    if (synth._initialize) synth._initialize();
    const words = new Int32Array(memory, ring, 8);
    const capacity = Atomics.load(words, 2);
    if (capacity <= 0 || (capacity & (capacity - 1)) !== 0) throw new Error(`the sound ring holds ${capacity} changes`);
    this.words = words;
    this.measured = new Float64Array(memory, ring + 32, 4);
    this.times = new Float64Array(memory, ring + 64, 2 * capacity);
    this.states = new Int32Array(memory, ring + 64, 4 * capacity);
    this.mask = capacity - 1;
    this.read = Atomics.load(words, 1);
    this.dropped = Atomics.load(words, 3);
    this.state = Atomics.load(words, 4);
    synth.synthesis_restart(0, 0);
    this.block = new Float32Array(synth.memory.buffer, synth.synthesis_render(), BLOCK);
    this.synth = synth;
    this.ready = true;
  }

  process(inputs, outputs) {
    const out = outputs[0][0];
    if (this.ready) {
      const frameTime = currentFrame / sampleRate;
      // Date.now() is in whole milliseconds: the middle of this one.
      const now = (Date.now() + 0.5) / 1000 - this.clock;
      const lead = now - frameTime;
      // What was learnt of the blocks' lateness before a stall moves on
      // with it, or the next placement would sit that far behind.
      if ((this.dozing || this.placeWhole) && lead - this.lastLead > SLEPT) {
        this.leads.fill(NaN);
        this.learnUntil = frameTime + LEARN;
        this.quietFrom = frameTime;
      } else if (lead - this.lastLead > STALL) {
        const stalled = lead - this.lastLead;
        for (let i = 0; i < LEADS; i++) this.leads[i] += stalled;
      }
      this.lastLead = lead;
      this.leads[this.leadAt++ & (LEADS - 1)] = lead;
      if (this.quiet && (this.dozing || frameTime < this.learnUntil || !this.news())) this.rest(out, frameTime);
      else this.render(out, frameTime, now);
    } else {
      out.fill(0);
    }
    if (this.capture) {
      const copy = out.slice();
      this.port.postMessage(copy, [copy.buffer]);
    }
    return true;
  }

  // Quiet: zeros, and the page told once the quiet has lasted.
  rest(out, frameTime) {
    out.fill(0);
    if (!this.sleeps || this.dozing || frameTime - this.quietFrom < DOZE) return;
    this.dozing = true;
    this.port.postMessage({ quiet: this.read });
  }

  news() {
    return Atomics.load(this.words, 0) !== this.read || Atomics.load(this.words, 3) !== this.dropped;
  }

  // Out of quiet: the placement, the changes from before this block (they
  // set the speaker's state, and count as late but on the first wake), and
  // a fresh wave from here.
  wake(frameTime) {
    let least = Infinity;
    for (const lead of this.leads) if (lead < least) least = lead;
    let stamp = 0;
    for (const s of this.stamps) stamp = Math.max(stamp, s);
    const margin = Math.min(MARGIN_MOST, Math.max(MARGIN, stamp + MARGIN_SPARE) + this.lateMargin);
    let offset = least - margin;
    const written = Atomics.load(this.words, 0);
    if (this.placeWhole && this.read !== written) {
      offset = Math.min(offset, this.times[2 * (this.read & this.mask)] - AWAKE_SPARE - frameTime);
      this.placeWhole = false;
    }
    this.learnUntil = -1;
    if (!this.placed || offset < this.offset - EARLIER || offset > this.offset + LATER) {
      this.offset = offset;
      this.placed = true;
    }
    const start = frameTime + this.offset;
    for (; this.read !== written; this.read = (this.read + 1) | 0) {
      const at = this.read & this.mask;
      const time = this.times[2 * at];
      if (time >= start) break;
      this.state = this.states[4 * at + 2];
      this.took(at);
      if (this.woken) this.late(time);
    }
    this.catchUp(start);
    this.synth.synthesis_restart(this.state >> 16, this.state & 0xffff);
    this.origin = start;
    this.woken = true;
  }

  render(out, frameTime, now) {
    if (this.quiet) this.wake(frameTime);
    const start = frameTime + this.offset;
    const written = Atomics.load(this.words, 0);
    for (; this.read !== written; this.read = (this.read + 1) | 0) {
      const at = this.read & this.mask;
      const time = this.times[2 * at];
      this.state = this.states[4 * at + 2];
      this.took(at);
      if (time < start) this.late(time);
      else this.wait(time);
      this.give(Math.max(time, start));
    }
    Atomics.store(this.words, 1, this.read);
    if (this.catchUp(start)) this.give(start);
    this.synth.synthesis_render();
    out.set(this.block);
    this.measure(start + BLOCK / sampleRate, now);
    this.quiet = this.waitingFrom === this.waitingTo && this.synth.synthesis_quiet() !== 0;
    if (this.quiet) this.quietFrom = frameTime;
  }

  give(time) {
    this.synth.synthesis_change(time - this.origin, this.state >> 16, this.state & 0xffff);
  }

  // Changes the ring had no room for: the speaker as it is now stands for them.
  catchUp(start) {
    const dropped = Atomics.load(this.words, 3);
    if (dropped === this.dropped) return false;
    this.dropped = dropped;
    this.state = Atomics.load(this.words, 4);
    this.late(start);
    return true;
  }

  // A change whose place in the sound was already rendered: heard late.
  late(time) {
    Atomics.add(this.words, 5, 1);
    this.lateMargin = Math.min(MARGIN_MOST, this.lateMargin + MARGIN_STEP);
    this.wait(time);
  }

  wait(time) {
    if (this.waitingTo - this.waitingFrom < WAITING) this.waiting[this.waitingTo++ & (WAITING - 1)] = time;
  }

  // How long after its time the program wrote the change.
  took(at) {
    const stamp = this.states[4 * at + 3] / 1e6;
    this.stamps[this.stampAt++ & (STAMPS - 1)] = stamp;
    this.measured[2] += stamp;
    if (stamp > this.measured[3]) this.measured[3] = stamp;
  }

  // The changes rendered by `end`: how long after their time.
  measure(end, now) {
    while (this.waitingFrom !== this.waitingTo) {
      const time = this.waiting[this.waitingFrom & (WAITING - 1)];
      if (time >= end) break;
      this.waitingFrom++;
      const latency = now - time;
      this.measured[0] += latency;
      if (latency > this.measured[1]) this.measured[1] = latency;
      Atomics.add(this.words, 6, 1);
    }
  }
}

registerProcessor('zimbrook-speaker', ZimbrookSpeaker);
