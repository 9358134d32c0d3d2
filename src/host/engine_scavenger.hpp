#pragma once
// The period of the web engine's own allocator between two rounds of giving freed memory back to the
// system, in the program's process and in its web process (web_extension.cpp).
//
// After any work the allocator's thread goes round about ten times before it sleeps for good, a
// tenth of a second apart by default: a second of ten wake-ups in each process after every exchange
// with the page, so that the program never rested within a second of its first screen, nor of the
// response cache's save a little later. Half a second apart, the rounds give the same memory back
// as surely, a little later, and the processes rest between them. The engine offers no setting for
// it; the variable it exports is changed only while it holds the value the engine ships with, so an
// engine whose variable differs in size or meaning is left as it is.
#include <dlfcn.h>
#include <link.h>

#include <cstddef>

namespace dovrelan::host {

inline constexpr const char* kEngineScavengerPeriodSymbol = "pas_scavenger_period_in_milliseconds";
inline constexpr double kEngineScavengerShippedMs = 100;
inline constexpr double kEngineScavengerPeriodMs = 500;

/// Sets the period at `variable` (`size` bytes) to `period_ms` if it holds the engine's own period.
inline bool set_scavenger_period(void* variable, size_t size, double period_ms) {
  if (!variable || size != sizeof(double)) return false;
  auto* period = static_cast<double*>(variable);
  if (*period != kEngineScavengerShippedMs) return false;
  *period = period_ms;
  return true;
}

/// Gives the engine's allocator of this process the program's period; false where the engine
/// exports no such variable or it is not the engine's own period.
inline bool space_engine_scavenger_rounds() {
  void* variable = dlsym(RTLD_DEFAULT, kEngineScavengerPeriodSymbol);
  Dl_info info{};
  void* entry = nullptr;
  if (!variable || !dladdr1(variable, &info, &entry, RTLD_DL_SYMENT) || !entry) return false;
  return set_scavenger_period(variable, static_cast<const ElfW(Sym)*>(entry)->st_size, kEngineScavengerPeriodMs);
}

}  // namespace dovrelan::host
