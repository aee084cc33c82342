// The module of FFmpeg's libraries that the program loads for --video.

#include "capture/video_codecs.h"
#include "capture/video_encoder.h"

extern "C" __attribute__((visibility("default"))) zimbrook::VideoCodecs*
zimbrook_make_video_codecs() {
  return new zimbrook::VideoEncoder();
}
