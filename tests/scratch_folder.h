#pragma once
// A test fixture with a folder of its own for the files a test makes; they go with it.

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/run_program.h"

namespace spieluhr::testing {

class ScratchFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeTempDir(); }
  void TearDown() override {
    for (const std::string& path : made_) unlink(path.c_str());
    rmdir(dir_.c_str());
  }
  /// Writes `bytes` to `name` in the folder and returns its path.
  std::string File(const std::string& name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    WriteFile(path, bytes);
    made_.push_back(path);
    return path;
  }
  /// The path of `name` in the folder, for a file the program under test makes.
  std::string Path(const std::string& name) {
    made_.push_back(dir_ + "/" + name);
    return made_.back();
  }

  std::string dir_;
  std::vector<std::string> made_;
};

}  // namespace spieluhr::testing
