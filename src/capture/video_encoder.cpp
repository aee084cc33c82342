#include "capture/video_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "capture/output_file.h"
#include "capture/video_frames.h"

namespace zimbrook {

namespace {

// What each kind is made of, and the settings that keep a whole run
// small and quick to encode: the screen stands still most of the time,
// which costs an inter-coded frame next to nothing.
struct KindSettings {
  const char* format;
  const char* videoCodec;
  AVPixelFormat pixels;
  const char* audioCodec;
  int64_t audioBitRate;  // 0: lossless
};

KindSettings settingsFor(VideoKind kind) {
  switch (kind) {
    // The noises' short notes near 8 kHz keep their pitch in AAC at this
    // rate; at 96 kbit/s some came out 2% flat. A silence costs little.
    case VideoKind::Mp4: return {"mp4", "libx264", AV_PIX_FMT_YUV420P, "aac", 160000};
    case VideoKind::WebM: return {"webm", "libvpx-vp9", AV_PIX_FMT_YUV420P, "libopus", 64000};
    case VideoKind::Matroska: return {"matroska", "libx264rgb", AV_PIX_FMT_BGR0, "flac", 0};
  }
  return {};
}

// A keyframe every ten seconds: what seeking needs, and little more.
constexpr int kKeyframeEvery = 10 * VideoEncoder::kFrameRate;
constexpr int kCodecThreads = 2;

std::string avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// The room written ahead for the trailer: the index's entries for every
// packet (an MP4's sizes, offsets and times; a Matroska file's cues) and
// a margin. Each packet the muxer holds may add a little framing.
// (An MP4's index takes some 10 to 16 bytes a packet.)
constexpr uint64_t kTrailerMargin = 16 << 10;
constexpr uint64_t kTrailerBytesPerPacket = 32;
constexpr uint64_t kFramingPerPacket = 64;
// Room is written in steps of this much at least, so a run's many small
// packets do not each write zeros.
constexpr uint64_t kRoomStep = 1 << 20;
constexpr size_t kSmallRoomStep = 4 << 10;
constexpr size_t kIoBuffer = 64 << 10;

}  // namespace

struct VideoEncoder::Impl {
  ~Impl() { release(); }

  // --- The file -------------------------------------------------------------
  OutputFile file;
  uint64_t position = 0;  // where the muxer writes next
  uint64_t end = 0;       // the end of what it wrote
  uint64_t room = 0;      // written so far, zeros past `end`
  uint64_t headerEnd = 0;
  uint64_t handedOver = 0;  // packet bytes given to the muxer, with framing
  uint64_t packets = 0;
  bool writeFailed = false;
  int writeError = 0;  // errno of the write that failed
  bool full = false;
  bool failed = false;

  AVFormatContext* format = nullptr;
  AVIOContext* io = nullptr;
  bool headerWritten = false;

  // --- The picture ------------------------------------------------------------
  AVCodecContext* video = nullptr;
  AVStream* videoStream = nullptr;
  AVFrame* frame = nullptr;
  bool rgb = false;
  int64_t frames = 0;

  // --- The sound ----------------------------------------------------------------
  AVCodecContext* audio = nullptr;
  AVStream* audioStream = nullptr;
  AVFrame* soundFrame = nullptr;
  int soundFrameSize = 1024;
  std::vector<int16_t> sound;  // samples not yet a whole frame
  int64_t samples = 0;         // samples given to the codec

  AVPacket* packet = nullptr;

  static int writeOut(void* opaque, uint8_t* data, int size) {
    auto* self = static_cast<Impl*>(opaque);
    if (self->writeFailed) return AVERROR(EIO);
    if (!self->file.writeAt(self->position, data, static_cast<size_t>(size))) {
      self->writeFailed = true;
      self->writeError = errno;
      // The header's failure is the opener's to tell.
      if (self->headerWritten) self->reportFailure("writing");
      return AVERROR(self->writeError);
    }
    self->position += static_cast<uint64_t>(size);
    self->end = std::max(self->end, self->position);
    self->room = std::max(self->room, self->end);
    return size;
  }

  static int64_t seekTo(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<Impl*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE: return static_cast<int64_t>(self->end);
      case SEEK_SET: break;
      case SEEK_CUR: offset += static_cast<int64_t>(self->position); break;
      case SEEK_END: offset += static_cast<int64_t>(self->end); break;
      default: return AVERROR(EINVAL);
    }
    if (offset < 0) return AVERROR(EINVAL);
    self->position = static_cast<uint64_t>(offset);
    return offset;
  }

  // Room past the muxer's end for everything it holds, the next `bytes`
  // and the trailer, written ahead as zeros; false when the disk has none.
  bool makeRoom(uint64_t bytes) {
    const uint64_t reached = end - headerEnd;
    const uint64_t held = handedOver > reached ? handedOver - reached : 0;
    const uint64_t wanted =
        end + held + bytes + kTrailerMargin + kTrailerBytesPerPacket * (packets + 1);
    if (room >= wanted) return true;
    // A step ahead when there is room for it, else just what is wanted.
    extendRoom(std::max(wanted, room + kRoomStep), kRoomStep);
    if (room < wanted) extendRoom(wanted, kSmallRoomStep);
    return room >= wanted;
  }

  // Zeros written from `room` on up to `target`, as far as they go.
  void extendRoom(uint64_t target, size_t step) {
    static const std::vector<unsigned char> zeros(kRoomStep, 0);
    while (room < target) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(target - room, step));
      if (!file.writeAt(room, zeros.data(), n)) return;
      room += n;
    }
  }

  void reportFailure(const char* what) {
    const int cause = errno;
    if (failed) return;
    failed = true;
    std::fprintf(stderr, "zimbrook: %s the video %s failed: %s; it ends at the frame before\n",
                 what, file.path().c_str(), std::strerror(cause));
  }

  // Hands a packet of `codec`'s to the muxer, if the file has room for it.
  void write(AVCodecContext* codec, AVStream* stream, AVPacket* p) {
    if (full || writeFailed) {
      av_packet_unref(p);
      return;
    }
    if (!makeRoom(static_cast<uint64_t>(p->size) + kFramingPerPacket)) {
      full = true;
      reportFailure("writing");
      av_packet_unref(p);
      return;
    }
    handedOver += static_cast<uint64_t>(p->size) + kFramingPerPacket;
    ++packets;
    if (p->duration == 0 && codec == video) p->duration = 1;
    av_packet_rescale_ts(p, codec->time_base, stream->time_base);
    p->stream_index = stream->index;
    const int result = av_interleaved_write_frame(format, p);
    if (result < 0 && !writeFailed) {
      errno = EIO;
      std::fprintf(stderr, "zimbrook: writing the video %s failed: %s\n", file.path().c_str(),
                   avError(result).c_str());
      failed = writeFailed = true;
    }
  }

  // Every packet the codec has ready (all it holds, after a flush).
  void drain(AVCodecContext* codec, AVStream* stream) {
    while (avcodec_receive_packet(codec, packet) == 0) write(codec, stream, packet);
  }

  void send(AVCodecContext* codec, AVStream* stream, const AVFrame* f) {
    if (avcodec_send_frame(codec, f) == AVERROR(EAGAIN)) {
      drain(codec, stream);
      avcodec_send_frame(codec, f);
    }
    drain(codec, stream);
  }

  void encodeSound(int count) {
    soundFrame->nb_samples = count;
    if (av_frame_make_writable(soundFrame) < 0) return;
    const int16_t* in = sound.data();
    if (audio->sample_fmt == AV_SAMPLE_FMT_S16) {
      std::memcpy(soundFrame->data[0], in, size_t(count) * sizeof(int16_t));
    } else {
      auto* out = reinterpret_cast<float*>(soundFrame->data[0]);
      for (int i = 0; i < count; ++i) out[i] = static_cast<float>(in[i]) / 32768.0f;
    }
    soundFrame->pts = samples;
    samples += count;
    sound.erase(sound.begin(), sound.begin() + count);
    send(audio, audioStream, soundFrame);
  }

  void release() {
    if (format && !format->pb) avformat_free_context(format);
    if (format && format->pb) {
      format->pb = nullptr;
      avformat_free_context(format);
    }
    format = nullptr;
    if (io) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    av_frame_free(&frame);
    av_frame_free(&soundFrame);
    av_packet_free(&packet);
  }
};

VideoEncoder::VideoEncoder() : impl_(std::make_unique<Impl>()) {}

VideoEncoder::~VideoEncoder() {
  if (isOpen()) finish();
}

bool VideoEncoder::isOpen() const { return impl_->headerWritten && impl_->file.isOpen(); }
bool VideoEncoder::failed() const { return impl_->failed; }
int64_t VideoEncoder::frames() const { return impl_->frames; }

bool VideoEncoder::open(const std::string& path, VideoKind kind, std::string* error) {
  Impl& s = *impl_;
  // The libraries' notes would go on standard error, over the terminal's
  // display; what goes wrong is told from their results.
  av_log_set_level(AV_LOG_QUIET);
  const KindSettings settings = settingsFor(kind);
  const auto fail = [&](const std::string& why) {
    *error = "cannot write the video " + path + ": " + why;
    s.release();
    s.file.close();
    return false;
  };
  const AVCodec* videoCodec = avcodec_find_encoder_by_name(settings.videoCodec);
  const AVCodec* audioCodec = avcodec_find_encoder_by_name(settings.audioCodec);
  if (!videoCodec || !audioCodec) {
    *error = std::string("cannot write the video ") + path + ": this FFmpeg has no " +
             (videoCodec ? settings.audioCodec : settings.videoCodec) + " encoder";
    return false;
  }
  if (!s.file.open(path, "the video", error)) return false;

  if (avformat_alloc_output_context2(&s.format, nullptr, settings.format, nullptr) < 0 || !s.format)
    return fail("no muxer for it");
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
  s.io = avio_alloc_context(buffer, kIoBuffer, 1, &s, nullptr, Impl::writeOut, Impl::seekTo);
  if (!s.io) {
    av_free(buffer);
    return fail("out of memory");
  }
  s.format->pb = s.io;
  s.format->flags |= AVFMT_FLAG_CUSTOM_IO;
  // The muxer waits for the sound, which comes a little behind the
  // pictures, rather than write either out of order.
  s.format->max_interleave_delta = 0;
  const bool globalHeader = (s.format->oformat->flags & AVFMT_GLOBALHEADER) != 0;

  // The picture.
  s.video = avcodec_alloc_context3(videoCodec);
  s.video->width = kWidth;
  s.video->height = kHeight;
  s.video->time_base = {1, kFrameRate};
  s.video->framerate = {kFrameRate, 1};
  s.video->sample_aspect_ratio = {1, 1};
  s.video->pix_fmt = settings.pixels;
  s.video->thread_count = kCodecThreads;
  s.rgb = settings.pixels == AV_PIX_FMT_BGR0;
  if (s.rgb) {
    s.video->color_range = AVCOL_RANGE_JPEG;
    s.video->colorspace = AVCOL_SPC_RGB;
  } else {
    s.video->color_range = AVCOL_RANGE_MPEG;
    s.video->colorspace = AVCOL_SPC_BT709;
  }
  s.video->color_primaries = AVCOL_PRI_BT709;
  s.video->color_trc = AVCOL_TRC_IEC61966_2_1;
  if (globalHeader) s.video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* videoOptions = nullptr;
  switch (kind) {
    case VideoKind::Mp4:
      s.video->gop_size = kKeyframeEvery;
      // The fastest preset keeps up with a run at 20 times speed on two
      // cores, with memory to spare; CABAC takes a sixth off the size for
      // little time.
      av_dict_set(&videoOptions, "preset", "ultrafast", 0);
      av_dict_set(&videoOptions, "crf", "23", 0);
      av_dict_set(&videoOptions, "x264-params", "cabac=1", 0);
      break;
    case VideoKind::WebM:
      s.video->gop_size = kKeyframeEvery;
      av_dict_set(&videoOptions, "deadline", "realtime", 0);
      av_dict_set(&videoOptions, "cpu-used", "8", 0);
      av_dict_set(&videoOptions, "row-mt", "1", 0);
      av_dict_set(&videoOptions, "crf", "32", 0);
      av_dict_set(&videoOptions, "b", "0", 0);
      // Frames held back to look ahead cost memory, 1.8 MB each.
      av_dict_set(&videoOptions, "lag-in-frames", "0", 0);
      break;
    case VideoKind::Matroska:
      // Lossless H.264 of the RGB itself: a frame that repeats the one
      // before costs next to nothing, where an intra-only codec (FFV1)
      // would code every one of a run's 15000 frames whole, a file 20
      // times the size, made 2 times slower, in 2.5 times the memory.
      s.video->gop_size = kKeyframeEvery;
      av_dict_set(&videoOptions, "preset", "ultrafast", 0);
      av_dict_set(&videoOptions, "qp", "0", 0);
      av_dict_set(&videoOptions, "x264-params", "cabac=1", 0);
      break;
  }
  int result = avcodec_open2(s.video, videoCodec, &videoOptions);
  av_dict_free(&videoOptions);
  if (result < 0) return fail(std::string(settings.videoCodec) + ": " + avError(result));

  // The sound: mono, as the speaker is.
  s.audio = avcodec_alloc_context3(audioCodec);
  s.audio->sample_rate = kSampleRate;
  av_channel_layout_default(&s.audio->ch_layout, 1);
  s.audio->time_base = {1, kSampleRate};
  s.audio->sample_fmt = AV_SAMPLE_FMT_NONE;
  for (const AVSampleFormat* f = audioCodec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f) {
    if (*f == AV_SAMPLE_FMT_S16 || *f == AV_SAMPLE_FMT_FLTP || *f == AV_SAMPLE_FMT_FLT) {
      s.audio->sample_fmt = *f;
      break;
    }
  }
  if (s.audio->sample_fmt == AV_SAMPLE_FMT_NONE)
    return fail(std::string(settings.audioCodec) + " takes none of the sample formats made here");
  if (settings.audioBitRate > 0) s.audio->bit_rate = settings.audioBitRate;
  if (globalHeader) s.audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  result = avcodec_open2(s.audio, audioCodec, nullptr);
  if (result < 0) return fail(std::string(settings.audioCodec) + ": " + avError(result));
  s.soundFrameSize = s.audio->frame_size > 0 ? s.audio->frame_size : 1024;

  s.videoStream = avformat_new_stream(s.format, nullptr);
  s.audioStream = avformat_new_stream(s.format, nullptr);
  if (!s.videoStream || !s.audioStream) return fail("out of memory");
  avcodec_parameters_from_context(s.videoStream->codecpar, s.video);
  avcodec_parameters_from_context(s.audioStream->codecpar, s.audio);
  s.videoStream->time_base = s.video->time_base;
  s.videoStream->avg_frame_rate = s.video->framerate;
  s.audioStream->time_base = s.audio->time_base;

  s.frame = av_frame_alloc();
  s.soundFrame = av_frame_alloc();
  s.packet = av_packet_alloc();
  if (!s.frame || !s.soundFrame || !s.packet) return fail("out of memory");
  s.frame->format = s.video->pix_fmt;
  s.frame->width = kWidth;
  s.frame->height = kHeight;
  s.frame->color_range = s.video->color_range;
  s.frame->colorspace = s.video->colorspace;
  s.frame->color_primaries = s.video->color_primaries;
  s.frame->color_trc = s.video->color_trc;
  s.soundFrame->format = s.audio->sample_fmt;
  s.soundFrame->sample_rate = kSampleRate;
  s.soundFrame->nb_samples = s.soundFrameSize;
  av_channel_layout_copy(&s.soundFrame->ch_layout, &s.audio->ch_layout);
  if (av_frame_get_buffer(s.frame, 0) < 0 || av_frame_get_buffer(s.soundFrame, 0) < 0)
    return fail("out of memory");

  AVDictionary* muxOptions = nullptr;
  // Matroska's clusters are held whole until they end: a second each.
  if (kind != VideoKind::Mp4) av_dict_set(&muxOptions, "cluster_time_limit", "1000", 0);
  result = avformat_write_header(s.format, &muxOptions);
  av_dict_free(&muxOptions);
  if (result >= 0) avio_flush(s.io);
  if (result < 0 || s.writeFailed)
    return fail(s.writeFailed ? std::strerror(s.writeError) : avError(result));
  s.headerWritten = true;
  s.headerEnd = s.end;
  s.failed = false;
  return true;
}

void VideoEncoder::addFrame(const IndexedPicture& picture, bool changed) {
  Impl& s = *impl_;
  if (!isOpen() || s.full || s.writeFailed) return;
  const int64_t pts = s.frames++;
  if (changed || pts == 0) {
    if (av_frame_make_writable(s.frame) < 0) return;
    if (s.rgb) {
      pictureToRgb(picture, kWidth, kHeight, s.frame->data[0], s.frame->linesize[0]);
    } else {
      pictureToYuv420(picture, kWidth, kHeight,
                      {s.frame->data[0], s.frame->linesize[0], s.frame->data[1], s.frame->data[2],
                       s.frame->linesize[1]});
    }
  }
  s.frame->pts = pts;
  s.send(s.video, s.videoStream, s.frame);
}

void VideoEncoder::addSound(const int16_t* samples, size_t count) {
  Impl& s = *impl_;
  if (!isOpen() || s.full || s.writeFailed) return;
  s.sound.insert(s.sound.end(), samples, samples + count);
  while (s.sound.size() >= static_cast<size_t>(s.soundFrameSize)) s.encodeSound(s.soundFrameSize);
}

void VideoEncoder::finish() {
  Impl& s = *impl_;
  if (!isOpen()) return;
  if (!s.full && !s.writeFailed) {
    if (!s.sound.empty()) s.encodeSound(static_cast<int>(s.sound.size()));
    s.send(s.video, s.videoStream, nullptr);
    s.send(s.audio, s.audioStream, nullptr);
  }
  if (!s.writeFailed) {
    const int result = av_write_trailer(s.format);
    avio_flush(s.io);
    if (result < 0 && !s.writeFailed) {
      std::fprintf(stderr, "zimbrook: finishing the video %s failed: %s\n", s.file.path().c_str(),
                   avError(result).c_str());
      s.failed = true;
    }
  }
  // The room written ahead goes again.
  if (!s.file.truncate(s.end)) s.reportFailure("finishing");
  if (!s.file.close()) s.reportFailure("closing");
  s.headerWritten = false;
  s.release();
}

}  // namespace zimbrook
