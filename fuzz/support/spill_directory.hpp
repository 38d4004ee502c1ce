// A temporary directory of the fuzz process's own for spilled request bodies, made once and
// removed at exit. Spill files are unlinked as soon as they are made, so none outlives its run.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace vantro::fuzz {

inline void use_own_spill_directory() {
  static std::string directory = (std::filesystem::temp_directory_path() / "vantro-fuzz-XXXXXX");
  if (::mkdtemp(directory.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  ::setenv("TMPDIR", directory.c_str(), 1);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  });
}

}  // namespace vantro::fuzz
