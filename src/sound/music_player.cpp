#include "sound/music_player.h"

namespace zimbrook {

MusicPlayer musicPlayer;

void MusicPlayer::reset() { settings = MusicState{}; }
void MusicPlayer::playMusic(std::string_view, std::source_location) {}
void MusicPlayer::stop() {}
void MusicPlayer::soundBell() {
  std::lock_guard lock(mutex_);
  ++bells_;
}
uint32_t MusicPlayer::bellsRung() const {
  std::lock_guard lock(mutex_);
  return bells_;
}
bool MusicPlayer::busy() const { return false; }
bool MusicPlayer::running() const { return false; }
bool MusicPlayer::fastTick(double) { return false; }

}  // namespace zimbrook
