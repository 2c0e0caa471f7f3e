// The user's locale as the engine sees it: the ICU locale that collates
// texts, upper-cases names and gives the regional date, time and number
// forms. It is read once from the environment (LC_ALL, then LC_COLLATE, then
// LANG) and may be replaced by the embedding program; the C library's
// process-wide locale is never read or changed.
#pragma once

#include <cstdint>
#include <string>

namespace zid {

// ICU name the C and POSIX locales map to.
inline constexpr const char* kPosixLocaleName = "en_US_POSIX";

// ICU name of the user's locale, for example "pt_PT"; the C and POSIX
// locales map to kPosixLocaleName (texts still collate in the root order
// there, collation.h).
std::string UserLocaleName();
void SetUserLocaleName(const std::string& name);
// Bumped by every SetUserLocaleName, so that per-thread caches of collators
// and formats know when to rebuild.
uint64_t UserLocaleGeneration();

}  // namespace zid
