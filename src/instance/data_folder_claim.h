#pragma once
// One program per data folder. The first start on a folder locks a file in
// it for as long as it runs (the kernel lets go of the lock when the process
// ends, however it ends, so a crash never blocks the next start) and listens
// on a socket beside it. A later start on the same folder asks that program,
// over the socket, to show its window, and ends.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/unique_fd.h"
#include "instance/first_line_reader.h"

namespace vt {

class DataFolderClaim;

// Another program holds the folder and has shown its window.
struct ShownByOwner {};

// Claims `folder` for this process (making it, private to the user, when it
// is missing), or, when another process holds it, asks that one to show its
// window. Of several starts at the same moment exactly one gets the claim.
// An owner that is still starting or just ending is asked again until
// `patience` runs out. Throws std::system_error when the folder cannot be
// claimed, and std::runtime_error when its owner does not answer in time.
std::variant<DataFolderClaim, ShownByOwner> claim_data_folder(
    const std::filesystem::path& folder, std::string_view startup_id,
    std::chrono::milliseconds patience = std::chrono::seconds(10));

// A later start's request to show the window.
class ShowRequest {
 public:
  // The later start's startup-notification id, empty when it had none:
  // with it the desktop hands the focus over and ends its launch feedback.
  const std::string& startup_id() const { return startup_id_; }
  // Tells the later start that the window is shown, so that it ends. A
  // request dropped without an answer makes it ask again.
  void acknowledge();

 private:
  friend class DataFolderClaim;
  ShowRequest(UniqueFd connection, std::string startup_id);

  UniqueFd connection_;
  std::string startup_id_;
};

// This process's hold on a data folder, kept for as long as it runs.
class DataFolderClaim {
 public:
  // Readable while there is something for `take_requests` to do.
  int ready_fd() const { return requests_.ready_fd(); }
  // The requests that have arrived whole. Never waits: each later start is
  // read as its bytes arrive, and one that runs as another user or does not
  // say what it wants within a second is dropped.
  std::vector<ShowRequest> take_requests();

 private:
  friend std::variant<DataFolderClaim, ShownByOwner> claim_data_folder(const std::filesystem::path&,
                                                                      std::string_view,
                                                                      std::chrono::milliseconds);
  DataFolderClaim(UniqueFd lock, UniqueFd listener);

  UniqueFd lock_;
  FirstLineReader requests_;
};

}  // namespace vt
