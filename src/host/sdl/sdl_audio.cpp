#include "host/sdl/sdl_audio.h"

#include <dlfcn.h>

namespace zimbrook {

namespace {

// ALSA writes its own errors on standard error as SDL looks for a device
// (some ten "ALSA lib ..." lines where there is none), before the one line
// that says why, which SDL hands on and the program reports. They are
// quieted while the device opens. SDL loads ALSA itself when it uses it:
// the same library is reached here by name, so nothing new is linked.
class QuietAlsa {
 public:
  QuietAlsa() {
    library_ = ::dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
    if (!library_) return;
    setHandler_ = reinterpret_cast<SetHandler>(::dlsym(library_, "snd_lib_error_set_handler"));
    if (setHandler_) setHandler_(&silent);
  }
  ~QuietAlsa() {
    if (setHandler_) setHandler_(nullptr);  // ALSA's own again
    if (library_) ::dlclose(library_);
  }
  QuietAlsa(const QuietAlsa&) = delete;
  QuietAlsa& operator=(const QuietAlsa&) = delete;

 private:
  using Handler = void (*)(const char* file, int line, const char* function, int error,
                           const char* format, ...);
  using SetHandler = int (*)(Handler);
  static void silent(const char*, int, const char*, int, const char*, ...) {}

  void* library_ = nullptr;
  SetHandler setHandler_ = nullptr;
};

}  // namespace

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
  const QuietAlsa quiet;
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
