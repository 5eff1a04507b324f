/*
 * Converts between Image and PNG through libpng's simplified png_image calls. encode_png builds
 * the file in memory and save_png hands those bytes to write_file_whole; load_png goes the other
 * way, from read_file through a signature check and a size limit to decoded pixels. Both
 * directions use tightly packed RGB, the layout Image itself has. A PngImage lives for one call
 * and releases libpng's state on whichever path returns.
 */
#include <png.h>

#include <cstdio>
#include <cstring>

#include "machine/library.h"
#include "shot/shot.h"

namespace shot {

namespace {

// libpng, loaded at the first picture written or read (machine/library.h).
struct Png {
  PCSUITE_LIBRARY_FUNCTION(png_image_free);
  PCSUITE_LIBRARY_FUNCTION(png_image_write_to_memory);
  PCSUITE_LIBRARY_FUNCTION(png_image_begin_read_from_memory);
  PCSUITE_LIBRARY_FUNCTION(png_image_finish_read);
};

const Png* png(std::string& error) {
  static const machine::Loaded<Png> kLib("libpng16.so.16", [](auto& lib, Png& t) {
    return PCSUITE_LIBRARY_BIND(lib, t, png_image_free) &&
           PCSUITE_LIBRARY_BIND(lib, t, png_image_write_to_memory) &&
           PCSUITE_LIBRARY_BIND(lib, t, png_image_begin_read_from_memory) &&
           PCSUITE_LIBRARY_BIND(lib, t, png_image_finish_read);
  });
  return kLib.get(error);
}

// png_image owns libpng's state until png_image_free.
struct PngImage {
  const Png* lib;
  png_image image;
  explicit PngImage(const Png* l) : lib(l) {
    // libpng wants the structure zeroed and its version set before the first call; png_image_free
    // also accepts one that was never used.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
  }
  ~PngImage() { lib->png_image_free(&image); }
  PngImage(const PngImage&) = delete;
  PngImage& operator=(const PngImage&) = delete;
};
}  // namespace

// The caller keeps x and y inside the picture. In one 640 wide, pixel (2, 1) starts at (1 * 640 +
// 2) * 3 = 1926.
std::array<uint8_t, 3> Image::pixel(int x, int y) const {
  size_t at = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
  return {rgb[at], rgb[at + 1], rgb[at + 2]};
}

bool encode_png(const Image& image, std::vector<uint8_t>& out, std::string& error) {
  // libpng is given no buffer length, so the size must match the dimensions exactly; a default
  // Image, 0 by 0, is refused here too.
  if (image.width <= 0 || image.height <= 0 ||
      image.rgb.size() !=
          static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3) {
    error = "no picture to write";
    return false;
  }
  const Png* lib = png(error);
  if (lib == nullptr) {
    error = "PNG: " + error;
    return false;
  }
  PngImage p(lib);
  p.image.width = static_cast<png_uint_32>(image.width);
  p.image.height = static_cast<png_uint_32>(image.height);
  p.image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // With no buffer libpng only reports the size needed; the second call writes. A row stride of 0
  // means rows without padding.
  if (!lib->png_image_write_to_memory(&p.image, nullptr, &size, 0, image.rgb.data(), 0, nullptr)) {
    error = std::string("PNG: ") + p.image.message;
    return false;
  }
  out.resize(size);
  if (!lib->png_image_write_to_memory(&p.image, out.data(), &size, 0, image.rgb.data(), 0,
                                      nullptr)) {
    error = std::string("PNG: ") + p.image.message;
    return false;
  }
  out.resize(size);
  return true;
}

bool save_png(const Image& image, const std::string& path, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!encode_png(image, bytes, error)) {
    error = path + ": " + error;
    return false;
  }
  return write_file_whole(path, bytes, error);
}

bool load_png(const std::string& path, Image& image, std::string& error) {
  std::vector<uint8_t> bytes;
  // A logo source has no business being this large either.
  constexpr size_t kLargestFile = 256u << 20;
  if (!read_file(path, bytes, error, kLargestFile)) return false;
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0) {
    error = path + ": not a PNG file";
    return false;
  }
  const Png* lib = png(error);
  if (lib == nullptr) {
    error = path + ": " + error;
    return false;
  }
  PngImage p(lib);
  if (!lib->png_image_begin_read_from_memory(&p.image, bytes.data(), bytes.size())) {
    error = path + ": damaged PNG: " + p.image.message;
    return false;
  }
  constexpr png_uint_32 kLimit = 16384;  // a logo source has no business being larger
  // The header is enough to refuse a picture before its pixels are allocated: at the limit they
  // take 16384 * 16384 * 3 = 805306368 bytes.
  if (p.image.width == 0 || p.image.height == 0 || p.image.width > kLimit ||
      p.image.height > kLimit) {
    error = path + ": picture of " + std::to_string(p.image.width) + "x" +
            std::to_string(p.image.height) + " pixels is too large";
    return false;
  }
  // PNG_IMAGE_SIZE depends on the format, so this has to be set before the buffer is sized and the
  // pixels are read.
  p.image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(p.image));
  png_color black{0, 0, 0};
  if (!lib->png_image_finish_read(&p.image, &black, rgb.data(), 0, nullptr)) {
    error = path + ": damaged PNG: " + p.image.message;
    return false;
  }
  // image is assigned only after a complete decode, so a failed load leaves the caller's picture
  // as it was.
  image.width = static_cast<int>(p.image.width);
  image.height = static_cast<int>(p.image.height);
  image.rgb = std::move(rgb);
  return true;
}

}  // namespace shot
