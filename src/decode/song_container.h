#pragma once
// Keeps FFmpeg to the song's own bytes. A song body comes from the network,
// and FFmpeg has demuxers (streaming manifests, playlists, session
// descriptions) that open the addresses, files or ports named inside it: a
// hostile server could make the player reach any host of the user's network
// or wait on a socket for good. Only the containers songs come in are
// parsed, and nothing but the custom I/O the decoder hands over is read.
struct AVFormatContext;
struct AVInputFormat;

namespace vt {

class ReadInterrupt;

// Whether FFmpeg's probe settled on a container that songs come in.
bool is_song_container(const AVInputFormat& format);

// Sets up `ctx`, before it is opened, so that it accepts only those
// containers, opens no nested URL or file and no protocol at all, and gives
// up its own waits while `interrupt` is raised (which must outlive `ctx`).
// 0, or FFmpeg's error code.
int confine_to_song(AVFormatContext& ctx, const ReadInterrupt& interrupt);

}  // namespace vt
