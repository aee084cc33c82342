#pragma once

#include <cstdint>

namespace zimbrook {

// Bytes that one thread writes while another reads them, tearing allowed:
// relaxed atomic accesses on plain storage, so the bytes can live in
// ordinary arrays and be copied plainly by the thread that owns them.
//
// WebAssembly has only sequentially consistent atomics, about twenty times
// dearer than plain stores, while its memory model already gives a racy
// byte access a value some write wrote. There, a volatile access is the
// relaxed one.
#if defined(__wasm__)
inline uint8_t relaxedLoad(const uint8_t& byte) {
  return *static_cast<const volatile uint8_t*>(&byte);
}
inline void relaxedStore(uint8_t& byte, uint8_t value) {
  *static_cast<volatile uint8_t*>(&byte) = value;
}
#else
inline uint8_t relaxedLoad(const uint8_t& byte) { return __atomic_load_n(&byte, __ATOMIC_RELAXED); }
inline void relaxedStore(uint8_t& byte, uint8_t value) {
  __atomic_store_n(&byte, value, __ATOMIC_RELAXED);
}
#endif

}  // namespace zimbrook
