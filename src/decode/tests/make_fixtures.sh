#!/bin/sh
# Builds the decoder's audio fixtures from one known PCM source with Debian's
# encoders. Usage: make_fixtures.sh OUTDIR [SECONDS]. Safe to run from
# several test processes at once; does nothing when OUTDIR is up to date.
set -eu
out=$1
secs=${2:-3}
mkdir -p "$out"
stamp="$out/.stamp-v7-$secs"
exec 9>"$out/.lock"
flock 9
[ -f "$stamp" ] && exit 0
tmp=$(mktemp -d "$out/.work.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
ff="ffmpeg -nostdin -hide_banner -loglevel error -y"

# SECONDS of stereo 44.1 kHz with different sweeps per channel, so that every
# frame and each channel can be told apart.
sox -n -r 44100 -c 2 -b 16 -e signed-integer "$tmp/source.wav" \
  synth "$secs" sine 200-2000 sine 3000-300 gain -3
sox "$tmp/source.wav" -t raw "$tmp/source.s16"

lame --quiet -b 128 "$tmp/source.wav" "$tmp/gapless.mp3"
lame --quiet -t -b 128 "$tmp/source.wav" "$tmp/plain.mp3"
# Tags at both ends: an ID3v1 tag alone (no Xing header), and ID3v2 + Xing +
# ID3v1 together.
lame --quiet -t -b 128 --id3v1-only --tt Sweep "$tmp/source.wav" "$tmp/id3v1.mp3"
lame --quiet -b 128 --add-id3v2 --tt Sweep "$tmp/source.wav" "$tmp/tagged.mp3"
$ff -i "$tmp/source.wav" -c:a aac -b:a 128k "$tmp/aac.m4a"
$ff -i "$tmp/source.wav" -c:a aac -b:a 128k -movflags +faststart "$tmp/front.m4a"
$ff -i "$tmp/source.wav" -c:a aac -b:a 128k -f adts "$tmp/aac.aac"
flac --silent --force -o "$tmp/audio.flac" "$tmp/source.wav"
# The same FLAC with an embedded cover whose bytes hold a copy of the first
# frame's header: a valid-looking frame that is no audio at all.
perl -e '
  open my $in, "<:raw", $ARGV[0] or die; local $/; my $b = <$in>;
  my $p = 4;
  for (;;) { my $h = ord substr($b, $p, 1); $p += 4 + unpack("N", "\0" . substr($b, $p + 1, 3)); last if $h & 0x80 }
  open my $out, ">:raw", $ARGV[1] or die;
  print $out "\x89PNG\r\n\x1a\n", "\0" x 40, substr($b, $p, 64), "\x55" x 200;
' "$tmp/audio.flac" "$tmp/cover.png"
cp "$tmp/audio.flac" "$tmp/cover.flac"
metaflac --import-picture-from="3|image/png|Cover|300x300x24/0|$tmp/cover.png" "$tmp/cover.flac"
rm "$tmp/cover.png"
oggenc --quiet -o "$tmp/vorbis.ogg" "$tmp/source.wav"
$ff -i "$tmp/source.wav" -c:a adpcm_ima_wav "$tmp/ima.wav"
# FLAC frames in Matroska reach the codec exactly as stored, so damaged
# frames surface as malformed packets rather than being resynchronised.
$ff -i "$tmp/source.wav" -c:a flac "$tmp/flac.mkv"
# Two tracks, the first with a codec id nobody knows: only the second plays.
$ff -f lavfi -i "sine=frequency=1000:sample_rate=44100:duration=$secs" \
  -i "$tmp/source.wav" -map 0:a -map 1:a -c:a:0 flac -c:a:1 pcm_s16le "$tmp/two.mkv"
perl -0777 -pi -e 's/A_FLAC/A_XYZW/' "$tmp/two.mkv"
# ADTS whose channel count changes from one to two mid-stream.
$ff -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=0.01" -c:a aac -f adts "$tmp/mono.aac"
$ff -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=0.01" -ac 2 -c:a aac -f adts "$tmp/stereo.aac"
cat "$tmp/mono.aac" "$tmp/stereo.aac" > "$tmp/mono_stereo.aac"
rm "$tmp/mono.aac" "$tmp/stereo.aac"
# The other containers music libraries hold songs in, as FFmpeg writes them:
# AIFF, WavPack, WMA in ASF, ALAC in CAF, Sun AU, Wave64, TTA, AC-3, E-AC-3.
$ff -i "$tmp/source.wav" -c:a pcm_s16be "$tmp/song.aiff"
$ff -i "$tmp/source.wav" -c:a wavpack "$tmp/song.wv"
$ff -i "$tmp/source.wav" -c:a wmav2 -b:a 128k "$tmp/song.wma"
$ff -i "$tmp/source.wav" -c:a alac "$tmp/song.caf"
$ff -i "$tmp/source.wav" -c:a pcm_s16be "$tmp/song.au"
$ff -i "$tmp/source.wav" -c:a pcm_s16le "$tmp/song.w64"
$ff -i "$tmp/source.wav" -c:a tta "$tmp/song.tta"
$ff -i "$tmp/source.wav" -c:a ac3 -b:a 192k "$tmp/song.ac3"
$ff -i "$tmp/source.wav" -c:a eac3 -b:a 192k "$tmp/song.eac3"
# A file that starts like MP3 but holds nothing decodable.
{ printf 'ID3\003\000\000\000\000\000\000'; head -c 20000 /dev/zero | tr '\0' '\125'; } > "$tmp/damaged.mp3"

# FFmpeg's own decode of the files the gapless tests play back to back. MP4
# declares its end padding only through the track's length, which FFmpeg's
# decode does not apply: its samples are cut there.
for f in gapless.mp3 vorbis.ogg cover.flac front.m4a source.wav; do
  $ff -i "$tmp/$f" -map 0:a -f s16le "$tmp/ffmpeg-$f.s16"
done
frames=$(ffprobe -v error -select_streams a:0 -show_entries stream=duration_ts -of csv=p=0 "$tmp/front.m4a")
head -c $((frames * 4)) "$tmp/ffmpeg-front.m4a.s16" > "$tmp/cut.s16"
mv "$tmp/cut.s16" "$tmp/ffmpeg-front.m4a.s16"

mv "$tmp"/* "$out"/
touch "$stamp"
