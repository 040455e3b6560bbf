// A directory of a test's own, so that two runs of the suite at once never share a file.
#ifndef ERREXTRACT_TESTS_SUPPORT_SCRATCH_DIRECTORY_H_
#define ERREXTRACT_TESTS_SUPPORT_SCRATCH_DIRECTORY_H_

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace errextract {

/// A new, empty directory under the system's temporary directory, made under a name no one
/// else holds (as `mkdtemp` makes one, on every host), and removed with all it holds when the
/// object goes.
class ScratchDirectory {
 public:
  explicit ScratchDirectory(const std::string& prefix = "errextract-test") {
    std::random_device seed;
    std::mt19937_64 random(seed());
    const std::filesystem::path temporary = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::filesystem::path candidate = temporary / (prefix + "-" + std::to_string(random()));
      std::error_code error;
      // create_directory is false, without an error, when the name exists already: another
      // run's, which is never taken over.
      if (std::filesystem::create_directory(candidate, error)) {
        path_ = std::move(candidate);
        return;
      }
      if (error) {
        throw std::filesystem::filesystem_error("cannot make a scratch directory", candidate,
                                                error);
      }
    }
    throw std::runtime_error("no free name for a scratch directory under " + temporary.string());
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace errextract

#endif  // ERREXTRACT_TESTS_SUPPORT_SCRATCH_DIRECTORY_H_
