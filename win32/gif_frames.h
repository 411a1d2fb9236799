#pragma once
// The frames of an animated GIF image, decoded into whole pictures, for a window that draws
// them itself (the Win32 window's logo). No toolkit, no system calls: GIF87a/GIF89a with
// global and local colour tables, LZW, interlacing, transparency, frame delays and the
// disposal methods 0 to 3.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// The image is not a GIF this decoder can read: "Image GIF illisible : <why>".
class EGifError : public std::runtime_error {
 public:
  explicit EGifError(const std::string& message) : std::runtime_error(message) {}
};

struct GifFrame {
  // width * height pixels, row by row from the top, each 0xAARRGGBB; alpha is 0 where the
  // picture is transparent (nothing drawn there yet), 0xFF elsewhere.
  std::vector<std::uint32_t> pixels;
  int delayMs = 0;  // how long the frame shows, from its graphic control extension
  // The frame declares a transparent colour index (its own pixels of that index show what
  // lies below).
  bool hasTransparentColour = false;
  int transparentIndex = -1;
};

struct GifImage {
  int width = 0;  // the logical screen
  int height = 0;
  int loopCount = -1;  // the NETSCAPE2.0 extension's count (0: without end); -1 when none
  std::vector<GifFrame> frames;
};

// Decodes the whole file's bytes; raises EGifError.
GifImage DecodeGif(const std::string& bytes);
