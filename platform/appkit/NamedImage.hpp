// The stand-in for NSImage(named:): our own drawings in the main bundle's
// Resources/images (or Resources) as <name>.svg or <name>.png.
#pragma once

#include <QIcon>
#include <QImage>
#include <filesystem>
#include <optional>
#include <string_view>

namespace appkit {

// The file of the image `name`; none when the bundle has none (names that
// would leave the resources folder have none either).
std::optional<std::filesystem::path> namedImagePath(std::string_view name);

// The image `name` as an icon that draws at any size; none when the bundle
// has no such image or the file does not decode (a console line says so).
std::optional<QIcon> namedImage(std::string_view name);

// The image `name` drawn at `size` (its own size when empty).
std::optional<QImage> namedImagePixels(std::string_view name, QSize size = {});

}  // namespace appkit
