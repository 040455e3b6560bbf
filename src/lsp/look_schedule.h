// When the language server looks at its logs unasked: soon where a directory goes unwatched,
// less and less often while nothing changes where every one is watched.
#ifndef ERREXTRACT_LSP_LOOK_SCHEDULE_H_
#define ERREXTRACT_LSP_LOOK_SCHEDULE_H_

#include <chrono>

namespace errextract {

/// The wait before the next look at the logs that no notification asked for. Directories the
/// kernel watches report their changes; what is left to looks unasked is a directory that
/// cannot be watched (not there yet, the watch limit reached, a file system without them) and
/// the workspace's logs that no open document needs.
class LookSchedule {
 public:
  /// The wait while some directory goes unwatched, and after any change.
  static constexpr std::chrono::milliseconds shortest{500};
  /// The longest wait: a log that only a look finds (a workspace's, NFS) is found within it.
  /// One look a minute keeps 2,000 idle logs under 0.1 % of a core (30 s cost 0.18 %).
  static constexpr std::chrono::milliseconds longest{60000};

  /// The wait before the next look.
  std::chrono::milliseconds interval() const;

  /// Whether every directory that holds an open document's log is watched; while one is not,
  /// the wait is `shortest`.
  void set_all_watched(bool all_watched);
  /// Something changed (a notification, a publication, the client's input): the wait is
  /// `shortest` again.
  void changed();
  /// A look came unasked, at the end of the wait: the next wait is twice as long, up to
  /// `longest`.
  void looked();

 private:
  bool all_watched_ = false;
  std::chrono::milliseconds interval_ = shortest;
};

}  // namespace errextract

#endif  // ERREXTRACT_LSP_LOOK_SCHEDULE_H_
