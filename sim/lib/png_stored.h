// Screenshots as PNG files for builds without libpng (a cross build for a
// board has none): 8-bit RGB in stored, uncompressed deflate blocks. The
// reader takes only files of that form, which is what the writer makes.
#pragma once

#include <cstdio>
#include <string>

#include "screen.h"

namespace sim {

bool write_stored_png(const std::string &path, const image &img, std::string *error);
bool read_stored_png(const std::string &path, image *img, std::string *error);
// The same on an open file (named `name` in messages), which stays open.
bool write_stored_png_to(std::FILE *file, const std::string &name, const image &img,
                         std::string *error);
bool read_stored_png_from(std::FILE *file, const std::string &name, image *img, std::string *error);

}  // namespace sim
