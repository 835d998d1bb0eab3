/*
 * Produces the demo library's media by running command line encoders, then measures the results
 * with ffprobe and records them in a manifest. ensure_media takes a lock on the media root and
 * returns the stored manifest when its version matches; otherwise generate rebuilds everything.
 * Songs and images are made in parallel in a work directory and renamed into place, and probing
 * starts only once they have all finished. The manifest is written last, so its presence means
 * that a complete run came before it.
 */
#include "media_gen.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>

#include "demo_library.h"
#include "process.h"

namespace vt::testserver {

namespace fs = std::filesystem;

namespace {

// Bump when the generated files change, so cached media roots are rebuilt.
constexpr const char* kMediaVersion = "vantorin-testserver-media-3";

// Holds an exclusive lock on a file for the object's lifetime. The kernel drops the lock when the
// process ends, so a crash leaves no stale lock even though the file itself stays.
class FileLock {
 public:
  explicit FileLock(const fs::path& path) {
    // Close-on-exec keeps the descriptor out of the encoder processes; an inherited copy would
    // hold the lock for as long as that child ran.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) throw std::runtime_error("cannot open lock file " + path.string());
    while (::flock(fd_, LOCK_EX) != 0) {
      // A signal can interrupt the wait, which is then simply repeated. On a real error the
      // descriptor is closed by hand, because a constructor that throws gets no destructor call.
      if (errno != EINTR) {
        ::close(fd_);
        throw std::runtime_error("cannot lock " + path.string());
      }
    }
  }
  ~FileLock() {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
  // A copy would unlock and close the same descriptor a second time.
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

// Six significant digits keep the expressions short: 261.63 * 1.003 is written as 262.415.
std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

// ffmpeg expression of one channel of the melody.
std::string melody_expr(const Melody& m, double detune) {
  // Shifting time by the offset, rather than restarting at 0, makes pitch, envelope and phase
  // continue from the file before.
  std::string t = "(t+" + num(m.offset_s) + ")";
  std::string n = "floor(" + t + "*" + num(m.notes_per_sec) + ")";
  // With base 196, step 7, span 12 and t = 8 at two notes a second, n is 16, 16 * 7 mod 12 is 4,
  // and the pitch is 196 * 2^(4/12), about 246.9 Hz.
  std::string f = num(m.base_hz * detune) + "*pow(2,mod(" + n + "*" + std::to_string(m.step) +
                  "," + std::to_string(m.span) + ")/12)";
  // The bracket is the elapsed fraction of the current note, from 0 up to 1, so decay counts per
  // note and not per second: a decay of 3 fades each note to about 5 percent.
  std::string env = "exp(-" + num(m.decay) + "*(" + t + "*" + num(m.notes_per_sec) + "-" + n + "))";
  // The second sine lies an octave higher. The peak is at most 0.3 * (1 + harmonic), which for the
  // plan's largest harmonic, 0.8, is 0.54 and so does not clip.
  return "0.3*" + env + "*(sin(2*PI*" + f + "*" + t + ")+" + num(m.harmonic) + "*sin(4*PI*" + f +
         "*" + t + "))";
}

// Renders the melody to a lossless master, encodes that into the work directory and moves the
// result to its final path. Many calls run at once, so the work files carry the song id to keep
// them apart.
void make_song(const LibraryPlan& plan, const SongPlan& song, const fs::path& root,
               const fs::path& work) {
  const AlbumPlan& album = plan.albums[song.album];
  const std::string& artist = plan.artists[album.artist].name;
  fs::path master = work / (song.id + "-master.wav");
  std::string exprs = melody_expr(song.melody, 1.0);
  // The bar separates channels in aevalsrc. The second channel is tuned about 5 cents higher so
  // that the two sides differ audibly; a mono song gets one expression.
  if (song.channels == 2) exprs += "|" + melody_expr(song.melody, 1.003);
  // The flac encoder takes its bit depth from the input, so a 24-bit file needs a 24-bit master.
  // This is also why both FLAC formats can share one case below.
  bool deep = song.format == AudioFormat::Flac24;
  // The single quotes inside the argument belong to ffmpeg's filter syntax: without them the
  // commas in pow and mod would be read as separators between filters.
  run_checked({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
               "aevalsrc=exprs='" + exprs + "':s=" + std::to_string(song.sample_rate) +
                   ":d=" + num(song.seconds),
               "-c:a", deep ? "pcm_s24le" : "pcm_s16le", master.string()});

  fs::path target = root / song_rel_path(plan, song);
  fs::create_directories(target.parent_path());
  // The suffix matters even in the work directory, since ffmpeg picks the container from it when
  // no -f is given.
  fs::path out = work / (song.id + "." + suffix_of(song.format));
  std::string track = std::to_string(song.track);
  std::string year = std::to_string(album.year);
  std::vector<std::string> ffmeta = {
      "-metadata", "title=" + song.title, "-metadata", "artist=" + artist,
      "-metadata", "album=" + album.name, "-metadata", "album_artist=" + artist,
      "-metadata", "date=" + year,        "-metadata", "track=" + track,
      "-metadata", "genre=" + album.genre};
  // Options placed after the input apply to the output, so codec and tags come between the master
  // and the output name.
  auto ffmpeg_encode = [&](std::vector<std::string> codec) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i",
                                     master.string()};
    argv.insert(argv.end(), codec.begin(), codec.end());
    argv.insert(argv.end(), ffmeta.begin(), ffmeta.end());
    argv.push_back(out.string());
    run_checked(argv);
  };
  std::vector<std::string> lame_tags = {"--add-id3v2", "--tt", song.title, "--ta", artist,
                                        "--tl", album.name, "--ty", year, "--tn", track,
                                        "--tg", album.genre};
  switch (song.format) {
    case AudioFormat::Mp3Cbr:
    case AudioFormat::Mp3Vbr: {
      // lame writes its Xing/Info frame with the LAME extension (encoder
      // delay and padding) by default: the gapless information.
      std::vector<std::string> argv = {"lame", "--quiet"};
      if (song.format == AudioFormat::Mp3Cbr) {
        argv.insert(argv.end(), {"-b", std::to_string(song.bitrate_kbps)});
      } else {
        argv.insert(argv.end(), {"-V", "4"});
      }
      argv.insert(argv.end(), lame_tags.begin(), lame_tags.end());
      argv.insert(argv.end(), {master.string(), out.string()});
      run_checked(argv);
      break;
    }
    // faststart moves the index to the front of the file, so a player can begin before the end has
    // arrived.
    case AudioFormat::M4a:
      ffmpeg_encode({"-c:a", "aac", "-b:a", std::to_string(song.bitrate_kbps) + "k",
                     "-movflags", "+faststart"});
      break;
    case AudioFormat::Adts:
      ffmpeg_encode({"-c:a", "aac", "-b:a", std::to_string(song.bitrate_kbps) + "k", "-f",
                     "adts"});
      break;
    case AudioFormat::Flac:
    case AudioFormat::Flac24:
      run_checked({"flac", "--silent", "-f", "-5", "-T", "TITLE=" + song.title, "-T",
                   "ARTIST=" + artist, "-T", "ALBUM=" + album.name, "-T", "DATE=" + year, "-T",
                   "TRACKNUMBER=" + track, "-T", "GENRE=" + album.genre, "-o", out.string(),
                   master.string()});
      break;
    case AudioFormat::Ogg:
      run_checked({"oggenc", "--quiet", "-q", "4", "-t", song.title, "-a", artist, "-l",
                   album.name, "-d", year, "-N", track, "-G", album.genre, "-o", out.string(),
                   master.string()});
      break;
    case AudioFormat::Wav:
      // Fades in over 0.01 s and out over the last 0.3 s; -0 stands for the end of the audio. This
      // call passes no tags, unlike the other encoders here.
      run_checked({"sox", master.string(), "-b", "16", out.string(), "fade", "t", "0.01", "-0",
                   "0.3"});
      break;
    case AudioFormat::WavAdpcm:
      ffmpeg_encode({"-c:a", "adpcm_ima_wav"});
      break;
  }
  fs::remove(master);
  // The rename comes last, so the final path never shows a half-encoded file. The work directory
  // lies under the same root, which keeps this a rename within one tree.
  fs::rename(out, target);
}

// Renders one frame of a lavfi source. The target's extension selects the encoder options, and
// name must differ between parallel calls because it names the work file.
void make_image(const std::string& source, const fs::path& target, const fs::path& work,
                const std::string& name) {
  fs::create_directories(target.parent_path());
  std::string ext = target.extension().string();
  fs::path out = work / (name + ext);
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi",
                                   "-i", source, "-frames:v", "1"};
  if (ext == ".jpg") argv.insert(argv.end(), {"-q:v", "3", "-pix_fmt", "yuvj420p"});
  if (ext == ".png") argv.insert(argv.end(), {"-pix_fmt", "rgb24"});
  if (ext == ".webp") argv.insert(argv.end(), {"-c:v", "libwebp"});
  argv.push_back(out.string());
  run_checked(argv);
  fs::rename(out, target);
}

// Passes ffprobe's JSON through a file in the work directory, which therefore has to exist until
// the last probe is done.
Json probe(const fs::path& file, const fs::path& work, const std::string& name) {
  fs::path out = work / (name + ".probe.json");
  run_checked({"ffprobe", "-v", "error", "-print_format", "json", "-show_format",
               "-show_streams", file.string()},
              out);
  Json j = Json::parse(read_file(out));
  fs::remove(out);
  return j;
}

Json audio_entry(const Json& probed) {
  const Json& format = probed.at("format");
  const Json& stream = probed.at("streams").at(0);
  // ffprobe writes some numbers as JSON numbers and others as strings, such as "44100". Both are
  // accepted, and a missing or unreadable value counts as 0.
  auto as_num = [](const Json& obj, const char* key) -> double {
    if (!obj.contains(key)) return 0;
    const Json& v = obj.at(key);
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) {
      try {
        return std::stod(v.get<std::string>());
      } catch (const std::exception&) {
        return 0;
      }
    }
    return 0;
  };
  // FLAC states its depth in the raw field and PCM in the other one, so the second is consulted
  // only when the first gives 0.
  double bits = as_num(stream, "bits_per_raw_sample");
  if (bits == 0) bits = as_num(stream, "bits_per_sample");
  std::string codec = stream.value("codec_name", "");
  // IMA ADPCM reports 4 bits per sample; Navidrome shows what taglib says,
  // which for compressed formats is 0.
  if (codec.rfind("adpcm", 0) == 0) bits = 0;
  return Json{{"codec", codec},
              {"format", format.value("format_name", "")},
              {"duration", as_num(format, "duration")},
              {"bit_rate", as_num(format, "bit_rate")},
              {"sample_rate", as_num(stream, "sample_rate")},
              {"channels", as_num(stream, "channels")},
              {"bit_depth", bits}};
}

Json generate(const fs::path& root) {
  const LibraryPlan& plan = library_plan();
  fs::path work = root / ".work";
  // Clears what an interrupted run left behind. The caller must hold the lock, or this would
  // delete the files another process is working on.
  fs::remove_all(work);
  fs::create_directories(work);

  std::vector<std::future<void>> jobs;
  for (const auto& song : plan.songs) {
    // The tasks refer to locals of this function. That holds even if an exception leaves it early,
    // because the future of an async task waits for its task when destroyed, and jobs is destroyed
    // before work.
    jobs.push_back(std::async(std::launch::async,
                              [&plan, &song, &root, &work] { make_song(plan, song, root, work); }));
  }
  for (const auto& album : plan.albums) {
    if (album.cover == CoverKind::None) continue;
    jobs.push_back(std::async(std::launch::async, [&plan, &album, &root, &work] {
      make_image(album.cover_source, root / cover_rel_path(plan, album), work, album.id);
    }));
  }
  jobs.push_back(std::async(std::launch::async, [&root, &work] {
    make_image("color=c=0x3a3f4b:s=300x300", root / kAlbumPlaceholder, work, "ph-album");
  }));
  jobs.push_back(std::async(std::launch::async, [&root, &work] {
    make_image("color=c=0x5b4a6e:s=300x300", root / kArtistPlaceholder, work, "ph-artist");
  }));
  std::string first_error;
  // Every job is collected even after a failure, so no encoder is still running when the error is
  // thrown. Only the first message is kept.
  for (auto& job : jobs) {
    try {
      job.get();
    } catch (const std::exception& e) {
      if (first_error.empty()) first_error = e.what();
    }
  }
  if (!first_error.empty()) throw std::runtime_error("media generation: " + first_error);

  Json manifest{{"version", kMediaVersion}, {"audio", Json::object()}, {"images", Json::object()}};
  std::vector<std::pair<std::string, std::future<Json>>> probes;
  for (const auto& song : plan.songs) {
    std::string rel = song_rel_path(plan, song);
    // rel and the id are copied into the task because rel ends with this loop pass, while the task
    // may still be running.
    probes.emplace_back(rel, std::async(std::launch::async, [&root, &work, rel, id = song.id] {
                          return audio_entry(probe(root / rel, work, id));
                        }));
  }
  std::vector<std::string> images = {kAlbumPlaceholder, kArtistPlaceholder};
  for (const auto& album : plan.albums) {
    if (album.cover != CoverKind::None) images.push_back(cover_rel_path(plan, album));
  }
  for (std::size_t i = 0; i < images.size(); ++i) {
    // The index gives each image probe its own work file name, such as img0, which cannot collide
    // with a song id.
    probes.emplace_back(images[i], std::async(std::launch::async, [&root, &work, rel = images[i], i] {
                          Json p = probe(root / rel, work, "img" + std::to_string(i));
                          const Json& st = p.at("streams").at(0);
                          return Json{{"width", st.value("width", 0)}, {"height", st.value("height", 0)}};
                        }));
  }
  for (auto& [rel, fut] : probes) {
    Json entry = fut.get();
    // Only image entries have a width, so this key decides the section without a separate list of
    // kinds.
    bool image = entry.contains("width");
    manifest[image ? "images" : "audio"][rel] = std::move(entry);
  }
  // By now each probe has been collected, so nothing is using the directory. If one fails, the
  // exception skips this line and the next run clears the leftovers.
  fs::remove_all(work);
  return manifest;
}

}  // namespace

Json ensure_media(const fs::path& media_root) {
  fs::create_directories(media_root);
  // Taken before looking for the manifest: a process that had to wait then finds the finished one
  // and returns it instead of generating again.
  FileLock lock(media_root / ".lock");
  fs::path manifest_path = media_root / "manifest.json";
  if (fs::exists(manifest_path)) {
    try {
      Json manifest = Json::parse(read_file(manifest_path));
      if (manifest.value("version", "") == kMediaVersion) return manifest;
    } catch (const std::exception&) {
      // A damaged manifest is rebuilt below.
    }
  }
  Json manifest = generate(media_root);
  // Writing under another name and renaming means a crash midway leaves no partial manifest.json.
  // The inner block closes the stream first, so the buffered text is in the file before the
  // rename.
  fs::path tmp = media_root / "manifest.json.tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << manifest.dump(2) << '\n';
    if (!out) throw std::runtime_error("cannot write " + tmp.string());
  }
  fs::rename(tmp, manifest_path);
  return manifest;
}

}  // namespace vt::testserver
