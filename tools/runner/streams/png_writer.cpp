/*
 * Encodes an image in memory: stb_image_write passes the PNG's bytes to Append, which collects
 * them in the vector EncodePng returns.
 */
#include "tools/runner/streams/png_writer.h"

#include "tools/runner/errors.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace {

// `context` is the vector EncodePng passed in.
void Append(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

std::vector<uint8_t> EncodePng(const uint8_t* rgb, int width, int height) {
    std::vector<uint8_t> png;
    // 3 bytes a pixel, rows without padding.
    if (stbi_write_png_to_func(Append, &png, width, height, 3, rgb, width * 3) == 0)
        FailRuntime("cannot encode the PNG image");
    return png;
}
