/*
 * Finds named images in the main bundle (images folder first, then the resources root; svg before
 * png) and decodes them with Qt's image reader, either to pixels or to an icon.
 */
#include "platform/appkit/NamedImage.hpp"

#include <QImageReader>

#include "platform/appkit/Console.hpp"
#include "platform/foundation/Bundle.hpp"

namespace appkit {

std::optional<std::filesystem::path> namedImagePath(std::string_view name) {
  auto bundle = platform::foundation::Bundle::mainBundle();
  // The empty folder means the resources root, so images/x.png is chosen over x.svg at the root.
  for (std::string_view folder : {std::string_view("images"), std::string_view()}) {
    for (std::string_view type : {"svg", "png"}) {
      if (auto path = bundle->pathForResource(name, type, folder)) return path;
    }
  }
  return std::nullopt;
}

std::optional<QImage> namedImagePixels(std::string_view name, QSize size) {
  std::optional<std::filesystem::path> path = namedImagePath(name);
  if (!path) return std::nullopt;
  QImageReader reader(QString::fromStdString(path->string()));
  // An invalid or empty size leaves the image at its own size; any other size makes the reader
  // decode straight to it.
  if (size.isValid() && !size.isEmpty()) reader.setScaledSize(size);
  QImage image = reader.read();
  if (image.isNull()) {
    consoleLine("Images: " + path->string() +
                " does not decode: " + reader.errorString().toStdString());
    return std::nullopt;
  }
  return image;
}

std::optional<QIcon> namedImage(std::string_view name) {
  std::optional<std::filesystem::path> path = namedImagePath(name);
  if (!path) return std::nullopt;
  // Decode once here so that a broken file is refused now, not drawn empty.
  if (!namedImagePixels(name)) return std::nullopt;
  // The icon is built from the path, not from the decoded pixels, so it can draw at any size
  // later.
  return QIcon(QString::fromStdString(path->string()));
}

}  // namespace appkit
