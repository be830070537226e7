// Reading and writing 8-bit RGB PNG files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

bool write_png(const std::string &path, int width, int height,
               const std::vector<std::uint8_t> &rgb);
bool read_png(const std::string &path, int *width, int *height, std::vector<std::uint8_t> *rgb,
              std::string *error);
