#include "paced_body.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace vt::testserver {

namespace {

using Clock = std::chrono::steady_clock;

// Reads the file piece by piece and keeps the pace; shared by the framed and
// the chunked provider.
class PacedFile {
 public:
  PacedFile(const std::filesystem::path& path, std::size_t begin, std::size_t count, BodyPacing pacing)
      : in_(path, std::ios::binary), begin_(begin), count_(count), pacing_(pacing) {}

  // Writes the piece at `offset` of the body; false when nothing is left or
  // the client has gone.
  bool write_piece(std::size_t offset, std::size_t want, httplib::DataSink& sink) {
    if (offset >= count_) return false;
    // Declining to write (after the hold) drops the connection.
    if (pacing_.stop && offset >= pacing_.stop->after) return hold(sink, pacing_.stop->hold);
    std::size_t n = std::min({want, count_ - offset, piece_size()});
    if (pacing_.stop) n = std::min(n, pacing_.stop->after - offset);
    std::vector<char> buf(n);
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(begin_ + offset));
    in_.read(buf.data(), static_cast<std::streamsize>(n));
    const auto got = static_cast<std::size_t>(in_.gcount());
    if (got == 0) return false;
    wait_for_turn(offset);
    if (pacing_.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pacing_.delay_ms));
    return sink.write(buf.data(), got);
  }

 private:
  // Small pieces at a low rate, so that bytes trickle in as they would from
  // a slow network rather than in bursts a second apart.
  std::size_t piece_size() const {
    constexpr std::size_t kLargest = 16 * 1024;
    if (pacing_.throttle_kib <= 0) return kLargest;
    const std::size_t per_50ms = static_cast<std::size_t>(pacing_.throttle_kib) * 1024 / 20;
    return std::clamp<std::size_t>(per_50ms, 512, kLargest);
  }

  // Sends nothing more while the client stays (at most `how_long`), then
  // drops the connection.
  static bool hold(httplib::DataSink& sink, std::chrono::milliseconds how_long) {
    const auto until = Clock::now() + how_long;
    while (Clock::now() < until && sink.is_writable()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return false;
  }

  // Holds the piece back until the body sent so far fits the rate.
  void wait_for_turn(std::size_t offset) {
    if (pacing_.throttle_kib <= 0) return;
    if (!started_) started_ = Clock::now();
    const double secs = static_cast<double>(offset) / (static_cast<double>(pacing_.throttle_kib) * 1024.0);
    std::this_thread::sleep_until(*started_ + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(secs)));
  }

  std::ifstream in_;
  std::size_t begin_;
  std::size_t count_;
  BodyPacing pacing_;
  std::optional<Clock::time_point> started_;
};

}  // namespace

void send_file_body(httplib::Response& res, const std::filesystem::path& path, std::size_t begin,
                    std::size_t count, const std::string& content_type, const BodyPacing& pacing) {
  auto file = std::make_shared<PacedFile>(path, begin, count, pacing);
  if (pacing.chunked) {
    res.set_chunked_content_provider(content_type, [file, count](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= count) {
        sink.done();
        return true;
      }
      return file->write_piece(offset, count - offset, sink);
    });
    return;
  }
  res.set_content_provider(count, content_type,
                           [file](std::size_t offset, std::size_t want, httplib::DataSink& sink) {
                             return file->write_piece(offset, want, sink);
                           });
}

}  // namespace vt::testserver
