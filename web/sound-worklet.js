// The PC speaker's output: the program keeps a ring of samples topped up in
// its shared memory, and this plays them, 128 a block, on the audio thread.
// Ring: Int32 write count, read count, capacity, underrun blocks; then the
// Float32 samples.
class ZimbrookSpeaker extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.capture = Boolean(options.processorOptions && options.processorOptions.capture);
    this.counts = null;
    this.samples = null;
    this.mask = 0;
    this.last = 0;
    this.started = false;
    this.port.onmessage = (e) => this.attach(e.data);
  }

  attach({ memory, ring }) {
    const counts = new Int32Array(memory, ring, 4);
    const capacity = Atomics.load(counts, 2);
    if (capacity <= 0 || (capacity & (capacity - 1)) !== 0) return;
    this.samples = new Float32Array(memory, ring + 16, capacity);
    this.mask = capacity - 1;
    this.counts = counts;
  }

  process(inputs, outputs) {
    const out = outputs[0][0];
    const counts = this.counts;
    if (!counts) {
      out.fill(0);
    } else {
      const write = Atomics.load(counts, 0) >>> 0;
      const read = Atomics.load(counts, 1) >>> 0;
      const n = Math.min((write - read) >>> 0, out.length);
      for (let i = 0; i < n; i++) out[i] = this.samples[(read + i) & this.mask];
      if (n > 0) {
        this.last = out[n - 1];
        this.started = true;
      }
      // Holding the last level rather than dropping to zero keeps a late
      // block from clicking.
      out.fill(this.last, n);
      if (n < out.length && this.started) Atomics.add(counts, 3, 1);
      Atomics.store(counts, 1, (read + n) | 0);
    }
    if (this.capture) {
      const copy = out.slice();
      this.port.postMessage(copy, [copy.buffer]);
    }
    return true;
  }
}

registerProcessor('zimbrook-speaker', ZimbrookSpeaker);
