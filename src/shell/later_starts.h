#pragma once
// Later starts of the program on its data folder: each has the running
// program's window brought to the front, then ends.
#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "instance/data_folder_claim.h"

namespace vt {

// Serves the claim's requests on the main loop for as long as it lives (the
// claim must live longer). Each later start is read as its bytes arrive, so
// that one that connects and stalls never holds up the loop. `show` brings
// the window to the front for a request's startup id and says whether it
// could; a request it could not serve stays unanswered, so that the later
// start asks again, and runs itself once this program has ended.
class AnsweringLaterStarts {
 public:
  AnsweringLaterStarts(DataFolderClaim& claim, std::function<bool(const std::string& startup_id)> show);
  ~AnsweringLaterStarts();
  AnsweringLaterStarts(const AnsweringLaterStarts&) = delete;
  AnsweringLaterStarts& operator=(const AnsweringLaterStarts&) = delete;

 private:
  void answer();

  DataFolderClaim& claim_;
  std::function<bool(const std::string&)> show_;
  guint source_ = 0;
};

// Gives the window the launch feedback of a later start, so that the desktop
// lets it take the focus and ends the feedback.
void take_over_startup_id(GtkWindow* window, const std::string& startup_id);

}  // namespace vt
