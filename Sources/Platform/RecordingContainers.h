#pragma once

// The containers a recording comes in (MPEG-4 audio, CAF, WAV), as ffmpeg
// names their demuxers. Whatever reads a recording with ffmpeg opens only
// these, and local files only: a playlist (ffconcat, HLS, ...) under a
// recording's name would make it read other files, or itself without end.
namespace RecordingContainers {

inline constexpr const char* kFFmpegFormats = "mov,mp4,m4a,3gp,3g2,mj2,caf,wav";
inline constexpr const char* kFFmpegProtocols = "file";

}  // namespace RecordingContainers
