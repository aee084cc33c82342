#include "host/sdl/sdl_audio.h"

namespace zimbrook {

bool SdlAudio::open(const ProgramClock& clock, std::string* error, int bufferSamples) {
  if (device_) {
    *error = "the sound device is already open";
    return false;
  }
  if (bufferSamples < 64 || bufferSamples > 4096) {
    *error = "a sound buffer of " + std::to_string(bufferSamples) + " samples is not supported";
    return false;
  }
  // The program's own handlers end the run on SIGINT and SIGTERM.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    *error = std::string("cannot start the sound: ") + SDL_GetError();
    return false;
  }

  // Everything the callback touches is set before the device starts it.
  sound_.start(clock, bufferSamples);

  SDL_AudioSpec want{};
  want.freq = kSampleRate;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = Uint16(bufferSamples);
  want.callback = &SdlAudio::callback;
  want.userdata = this;
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts to whatever the hardware wants.
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (!device_) {
    *error = std::string("cannot open the sound device: ") + SDL_GetError();
    sound_.stop();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  SDL_PauseAudioDevice(device_, 0);
  return true;
}

void SdlAudio::close() {
  if (!device_) return;
  // Waits for the device's thread to end.
  SDL_CloseAudioDevice(device_);
  device_ = 0;
  sound_.stop();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SdlAudio::callback(void* self, Uint8* stream, int bytes) {
  auto* audio = static_cast<SdlAudio*>(self);
  audio->sound_.fill(reinterpret_cast<int16_t*>(stream), bytes / int(sizeof(int16_t)));
}

}  // namespace zimbrook
