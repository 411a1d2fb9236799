/*
 * Decodes a GIF held in a byte string into full-canvas frames of 0xAARRGGBB pixels. Reader walks
 * the bytes and raises EGifError through Fail on any read past the end. DecodeGif reads the header
 * and the optional global palette, then loops over blocks until the trailer. A graphic control
 * extension sets the delay, transparent index and disposal for the next image only, and a
 * NETSCAPE2.0 extension sets the loop count. Each image's indices come from Decompress and go onto
 * a running canvas in RowOrder's row order. Each frame copies the whole canvas, and the disposal
 * then changes the canvas before the next image.
 */
#include "win32/gif_frames.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace {

// Being [[noreturn]] lets callers go on after a failed check without a return of their own.
[[noreturn]] void Fail(const std::string& why) { throw EGifError("Image GIF illisible : " + why); }

// Keeps a reference, not a copy, so the string must outlive the Reader; every read checks the end
// first and fails with "fin inattendue".
class Reader {
 public:
  explicit Reader(const std::string& bytes) : bytes_(bytes) {}
  std::uint8_t Byte() {
    if (pos_ >= bytes_.size()) Fail("fin inattendue");
    return static_cast<std::uint8_t>(bytes_[pos_++]);
  }
  int Word() {
    // The low byte is read in its own statement so that it is read first; in a single expression
    // the order of the two Byte() calls would be unspecified. Little-endian: bytes 0x2C 0x01 give
    // 300.
    const int low = Byte();
    return low | (Byte() << 8);
  }
  std::string Take(std::size_t n) {
    // Compares against the bytes left rather than computing pos_ + n, so a large n cannot wrap;
    // pos_ never passes the size.
    if (bytes_.size() - pos_ < n) Fail("fin inattendue");
    std::string s = bytes_.substr(pos_, n);
    pos_ += n;
    return s;
  }
  // The data sub-blocks that follow, joined.
  std::string SubBlocks() {
    std::string data;
    for (;;) {
      // Each sub-block is a length byte of 1 to 255 followed by that many bytes; a zero length
      // ends the run.
      const std::uint8_t size = Byte();
      if (size == 0) return data;
      data += Take(size);
    }
  }

 private:
  const std::string& bytes_;
  std::size_t pos_ = 0;
};

using Palette = std::vector<std::uint32_t>;

// entries is 2 << (flags & 7), so 2 to 256; r=0x12, g=0x34, b=0x56 gives the opaque 0xFF123456.
Palette ReadPalette(Reader& in, int entries) {
  Palette palette(static_cast<std::size_t>(entries));
  for (std::uint32_t& colour : palette) {
    const std::uint32_t r = in.Byte();
    const std::uint32_t g = in.Byte();
    const std::uint32_t b = in.Byte();
    colour = 0xFF000000u | (r << 16) | (g << 8) | b;
  }
  return palette;
}

// GIF's variable-length LZW: codes packed from the least significant bit, a clear code
// and an end code after the colour indices.
std::vector<std::uint8_t> Decompress(const std::string& data, int minCodeSize, std::size_t count) {
  // For minCodeSize 2: clear is 4, end is 5, the first free code is 6, and codes start at 3 bits.
  if (minCodeSize < 2 || minCodeSize > 8) Fail("taille de code LZW");
  const int clear = 1 << minCodeSize;
  const int end = clear + 1;
  std::vector<std::uint8_t> out;
  out.reserve(count);
  // Each code's string: its prefix code and last byte; its first byte for KwKwK.
  std::array<int, 4096> prefix{};
  // 4096 entries, because codes never grow past 12 bits.
  std::array<std::uint8_t, 4096> suffix{};
  std::array<std::uint8_t, 4096> first{};
  // The root codes below clear stand for their own index, with no prefix.
  for (int i = 0; i < clear; ++i) {
    prefix[static_cast<std::size_t>(i)] = -1;
    suffix[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    first[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  }
  int codeSize = minCodeSize + 1;
  int next = clear + 2;
  int previous = -1;
  std::uint32_t bits = 0;
  int bitCount = 0;
  std::size_t pos = 0;
  std::vector<std::uint8_t> stack;
  while (out.size() < count) {
    // Codes are packed from the least significant bit, so each new byte goes above the bits
    // already held.
    while (bitCount < codeSize) {
      if (pos >= data.size()) return out;  // short data: the rest stays background
      bits |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(data[pos++])) << bitCount;
      bitCount += 8;
    }
    const int code = static_cast<int>(bits & ((1u << codeSize) - 1));
    bits >>= codeSize;
    bitCount -= codeSize;
    if (code == clear) {
      codeSize = minCodeSize + 1;
      next = clear + 2;
      previous = -1;
      continue;
    }
    if (code == end) break;
    // The first code after a clear, or at the very start, has no previous string and must be a
    // root.
    if (previous < 0) {
      if (code >= clear) Fail("code LZW invalide");
      out.push_back(static_cast<std::uint8_t>(code));
      previous = code;
      continue;
    }
    int walk = code;
    std::uint8_t head = 0;
    // A known code starts with its own first byte. A code equal to next (KwKwK) is the previous
    // string followed by that string's first byte, so the previous string is walked and head is
    // pushed first so that it comes out last.
    if (code < next) {
      head = first[static_cast<std::size_t>(code)];
    } else if (code == next) {
      head = first[static_cast<std::size_t>(previous)];
      walk = previous;
    } else {
      Fail("code LZW invalide");
    }
    stack.clear();
    if (code == next) stack.push_back(head);
    for (int c = walk; c >= 0; c = prefix[static_cast<std::size_t>(c)]) {
      stack.push_back(suffix[static_cast<std::size_t>(c)]);
    }
    // The prefix chain gives the string last byte first, so the stack is emitted reversed, cut at
    // count.
    for (auto it = stack.rbegin(); it != stack.rend() && out.size() < count; ++it) {
      out.push_back(*it);
    }
    // The new entry is the previous string plus head; once 4096 entries exist, nothing is added
    // and the code size stays 12.
    if (next < 4096) {
      prefix[static_cast<std::size_t>(next)] = previous;
      suffix[static_cast<std::size_t>(next)] = head;
      first[static_cast<std::size_t>(next)] = first[static_cast<std::size_t>(previous)];
      ++next;
      // With minCodeSize 2, the code size goes from 3 to 4 bits when next reaches 8.
      if (next == (1 << codeSize) && codeSize < 12) ++codeSize;
    }
    previous = code;
  }
  return out;
}

// Row order of an interlaced image: every 8th row from 0, every 8th from 4, every 4th from
// 2, every 2nd from 1.
std::vector<int> RowOrder(int height, bool interlaced) {
  // For height 10 interlaced: 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
  std::vector<int> rows;
  if (!interlaced) {
    for (int y = 0; y < height; ++y) rows.push_back(y);
    return rows;
  }
  const int starts[] = {0, 4, 2, 1};
  const int steps[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (int y = starts[pass]; y < height; y += steps[pass]) rows.push_back(y);
  }
  return rows;
}

}  // namespace

GifImage DecodeGif(const std::string& bytes) {
  Reader in(bytes);
  const std::string signature = in.Take(6);
  if (signature != "GIF87a" && signature != "GIF89a") Fail("signature");
  GifImage image;
  image.width = in.Word();
  image.height = in.Word();
  // Word never returns a negative value, so this rejects only a zero width or height.
  if (image.width <= 0 || image.height <= 0) Fail("taille nulle");
  const std::uint8_t flags = in.Byte();
  in.Byte();  // background colour index: the canvas starts transparent
  in.Byte();  // aspect ratio
  Palette global;
  if (flags & 0x80) global = ReadPalette(in, 2 << (flags & 7));

  const std::size_t area = static_cast<std::size_t>(image.width) * image.height;
  // 0 is a fully transparent pixel, the state of the canvas before the first image.
  std::vector<std::uint32_t> canvas(area, 0);
  // The graphic control extension that applies to the next image.
  int delayMs = 0;
  // -1 means no transparent index; the values hold until the next image is read.
  int transparent = -1;
  int disposal = 0;
  for (;;) {
    const std::uint8_t block = in.Byte();
    if (block == 0x3B) break;  // trailer
    if (block == 0x21) {
      const std::uint8_t label = in.Byte();
      const std::string data = in.SubBlocks();
      // Bits 2 to 4 of the packed byte are the disposal and bit 0 flags transparency; the delay is
      // in hundredths of a second, so 0x0A 0x00 gives 100 ms.
      if (label == 0xF9 && data.size() >= 4) {
        const auto packed = static_cast<std::uint8_t>(data[0]);
        disposal = (packed >> 2) & 7;
        delayMs =
            10 * (static_cast<std::uint8_t>(data[1]) | (static_cast<std::uint8_t>(data[2]) << 8));
        transparent = (packed & 1) ? static_cast<std::uint8_t>(data[3]) : -1;
      } else if (label == 0xFF && data.size() >= 14 && data.compare(0, 11, "NETSCAPE2.0") == 0 &&
                 data[11] == 1) {
        // Sub-block id 1 of this application extension carries the loop count, little-endian; any
        // other extension is read and skipped.
        image.loopCount =
            static_cast<std::uint8_t>(data[12]) | (static_cast<std::uint8_t>(data[13]) << 8);
      }
      continue;
    }
    if (block != 0x2C) Fail("bloc inconnu");
    const int left = in.Word();
    const int top = in.Word();
    const int width = in.Word();
    const int height = in.Word();
    const std::uint8_t imageFlags = in.Byte();
    Palette local;
    if (imageFlags & 0x80) local = ReadPalette(in, 2 << (imageFlags & 7));
    // A local palette takes the place of the global one for this image.
    const Palette& palette = local.empty() ? global : local;
    if (palette.empty()) Fail("pas de table de couleurs");
    const int minCodeSize = in.Byte();
    const std::vector<std::uint8_t> indices =
        Decompress(in.SubBlocks(), minCodeSize, static_cast<std::size_t>(width) * height);

    // A copy of the canvas before drawing, which disposal 3 puts back.
    const std::vector<std::uint32_t> before = canvas;  // for disposal 3
    const std::vector<int> rows = RowOrder(height, (imageFlags & 0x40) != 0);
    std::size_t k = 0;
    // When the indices run short, the remaining pixels keep what the canvas already held.
    for (int row = 0; row < height && k < indices.size(); ++row) {
      const int y = top + rows[static_cast<std::size_t>(row)];
      for (int col = 0; col < width && k < indices.size(); ++col, ++k) {
        const int x = left + col;
        const int index = indices[k];
        // left and top come from Word and cannot be negative, so only the far edges need clipping.
        if (index == transparent || x >= image.width || y >= image.height) continue;
        if (static_cast<std::size_t>(index) >= palette.size()) continue;
        canvas[static_cast<std::size_t>(y) * image.width + x] =
            palette[static_cast<std::size_t>(index)];
      }
    }
    GifFrame frame;
    // The frame copies the whole canvas, so each frame is a complete picture of the image.
    frame.pixels = canvas;
    frame.delayMs = delayMs;
    frame.hasTransparentColour = transparent >= 0;
    frame.transparentIndex = transparent;
    image.frames.push_back(std::move(frame));

    // Disposal 2 clears the image's rectangle, clipped to the canvas, back to transparent;
    // disposal 3 restores the earlier canvas; any other value keeps what was drawn.
    if (disposal == 2) {
      for (int y = top; y < std::min(top + height, image.height); ++y) {
        for (int x = left; x < std::min(left + width, image.width); ++x) {
          canvas[static_cast<std::size_t>(y) * image.width + x] = 0;
        }
      }
    } else if (disposal == 3) {
      canvas = before;
    }
    // Reset, so a control extension applies to only one image.
    delayMs = 0;
    transparent = -1;
    disposal = 0;
  }
  if (image.frames.empty()) Fail("aucune image");
  return image;
}
