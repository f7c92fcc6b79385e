// The argument vectors that the disk-image controller gives hdiutil for each
// verb. Images and targets are passed as their URL's absolute text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plist/Value.hpp"

namespace app::images {

namespace diskimage_arguments {

using Arguments = std::vector<std::string>;
using OptionalArguments = std::optional<Arguments>;

// Appends `argument` unless the vector already holds it.
void appendUnlessPresent(Arguments& arguments, std::string_view argument);

// "attach", image, the extra arguments, "-plist" unless present.
Arguments attach(const platform::plist::Url& image, const OptionalArguments& extra);
// "create", the arguments, "-plist" and "-puppetstrings" unless present,
// "-encryption" when a password goes with it and it is not present, target.
Arguments create(const platform::plist::Url& target, const OptionalArguments& arguments,
                 bool withPassword);
// The arguments a create from a folder hands to create: "-srcfolder",
// the folder, then the extra arguments.
Arguments fromFolder(const platform::plist::Url& sourceFolder, const OptionalArguments& extra);
// "detach", path, "-force" when forced.
Arguments detach(const std::string& path, bool force);
// "isencrypted", image, "-plist".
Arguments isEncrypted(const platform::plist::Url& image);
// "imageinfo", image, "-plist".
Arguments imageInfo(const platform::plist::Url& image);
// "udifderez", "-xml", image.
Arguments imageResources(const platform::plist::Url& image);

// A password goes to the tool on standard input: "-stdinpass" once.
Arguments withStdinPassword(Arguments arguments);

}  // namespace diskimage_arguments

}  // namespace app::images
