// What the connection tests share: a scratch working directory, a recording
// user interaction, and small edits of a database file's header.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "access/user_interaction.h"
#include "support/temp_dir.h"

namespace zid::test {

// Runs the test inside a fresh directory, as the station runs beside its
// "Fila.zid".
class ScratchDirectory {
 public:
  ScratchDirectory() : previous_(std::filesystem::current_path()) { std::filesystem::current_path(dir_.Path()); }
  // Back to the directory the test started in; the folder goes after.
  ~ScratchDirectory() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
  }
  const std::filesystem::path& Path() const { return dir_.Path(); }

 private:
  std::filesystem::path previous_;
  TempDir dir_{"zidaccess"};
};

// Records every prompt and answers as told.
class RecordingInteraction : public TZIDUserInteraction {
 public:
  bool AskYesNo(const std::string& text) override {
    questions.push_back(text);
    return answerYes;
  }
  void ShowInformation(const std::string& text) override { information.push_back(text); }
  void ShowWarning(const std::string& text) override { warnings.push_back(text); }
  bool AskPassword(std::string& password) override {
    ++passwordPrompts;
    if (passwords.empty()) return false;
    password = passwords.front();
    passwords.erase(passwords.begin());
    return true;
  }
  std::unique_ptr<TZIDWaitWindow> BeginWait(const std::string& text) override {
    waits.push_back(text);
    return TZIDUserInteraction::BeginWait(text);
  }

  bool answerYes = false;
  std::vector<std::string> passwords;
  std::vector<std::string> questions, information, warnings, waits;
  int passwordPrompts = 0;
};

// Installs an interaction for the scope of a test.
class InteractionScope {
 public:
  explicit InteractionScope(std::shared_ptr<TZIDUserInteraction> interaction)
      : previous_(ZIDSetUserInteraction(std::move(interaction))) {}
  ~InteractionScope() { ZIDSetUserInteraction(previous_); }

 private:
  std::shared_ptr<TZIDUserInteraction> previous_;
};

// Overwrites bytes of a file in place.
inline void PatchFile(const std::string& file, std::streamoff at, const void* bytes, std::size_t count) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(at);
  f.write(static_cast<const char*>(bytes), std::streamsize(count));
}

inline std::uint8_t ReadByteOf(const std::string& file, std::streamoff at) {
  std::ifstream f(file, std::ios::binary);
  f.seekg(at);
  char c = 0;
  f.read(&c, 1);
  return std::uint8_t(c);
}

// The file header's CloseState byte and Version field.
inline constexpr std::streamoff kCloseStateOffset = 42;
inline constexpr std::streamoff kVersionOffset = 18;

}  // namespace zid::test
