// Files named by what they are rather than by how a path spells them, so that a message that
// names a file through a link belongs to the file the editor opened by its real path.
#ifndef ERREXTRACT_DIAGNOSTICS_FILE_IDENTITY_H_
#define ERREXTRACT_DIAGNOSTICS_FILE_IDENTITY_H_

#include <string>
#include <unordered_map>
#include <vector>

#include "diagnostics/messages.h"

namespace errextract {

/// Names files by what they are rather than how a path spells them: a file's directory is made
/// canonical (its links resolved), once per directory, and its name kept. A directory that
/// cannot be resolved keeps its spelling.
class FileIdentities {
 public:
  /// The canonical name of `file`, an absolute path.
  const std::string& canonical_name(const std::string& file);
  /// `messages` with every file they name, chains included, named by identity.
  void name_by_identity(std::vector<Message>& messages);
  /// Where `file` (absolute) leads: its canonical name with a last name that is a link
  /// resolved too, the file that an edit of it would change. Its canonical name when it cannot
  /// be resolved.
  const std::string& real_path(const std::string& file);

 private:
  /// The canonical form of `directory`, absolute: resolved from its parent's, so that each
  /// directory costs one look at its own name, however deep it lies.
  const std::string& canonical_directory(const std::string& directory);

  std::unordered_map<std::string, std::string> files_;
  std::unordered_map<std::string, std::string> real_paths_;
  std::unordered_map<std::string, std::string> directories_;
};

}  // namespace errextract

#endif  // ERREXTRACT_DIAGNOSTICS_FILE_IDENTITY_H_
