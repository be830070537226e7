/*
 * Thin wrappers over libpng's simplified png_image API, storing and loading 8-bit RGB pixels
 * packed row after row at three bytes per pixel with no row padding.
 */
#include "png_io.h"

#include <cstdio>

#include <png.h>

bool write_png(const std::string &path, int width, int height, const std::vector<std::uint8_t> &rgb)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    // A row stride of 0 tells libpng the rows are packed, so rgb must hold width * height * 3
    // bytes.
    return png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

bool read_png(const std::string &path, int *width, int *height, std::vector<std::uint8_t> *rgb,
              std::string *error)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        *error = path + ": " + image.message;
        return false;
    }
    // Setting the format before finishing the read makes libpng convert whatever the file holds to
    // 8-bit RGB; PNG_IMAGE_SIZE then gives the buffer size for that format.
    image.format = PNG_FORMAT_RGB;
    rgb->assign(PNG_IMAGE_SIZE(image), 0);
    if (png_image_finish_read(&image, nullptr, rgb->data(), 0, nullptr) == 0) {
        *error = path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    return true;
}
