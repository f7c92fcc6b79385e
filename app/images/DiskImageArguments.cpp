/*
 * Builds the argument vector for each hdiutil verb as a plain string vector. The caller's extra
 * arguments follow the verb and the image. appendUnlessPresent then adds the flags the controller
 * depends on, only when the caller has not given them already.
 */
#include "app/images/DiskImageArguments.hpp"

#include <algorithm>

namespace app::images {

namespace diskimage_arguments {

// This is a linear search comparing each stored string with the view, so a "-plist" the caller
// passed is not doubled.
void appendUnlessPresent(Arguments& arguments, std::string_view argument) {
  if (std::find(arguments.begin(), arguments.end(), argument) == arguments.end()) {
    arguments.emplace_back(argument);
  }
}

Arguments attach(const platform::plist::Url& image, const OptionalArguments& extra) {
  Arguments arguments{"attach", image.text};
  if (extra) arguments.insert(arguments.end(), extra->begin(), extra->end());
  appendUnlessPresent(arguments, "-plist");
  return arguments;
}

Arguments create(const platform::plist::Url& target, const OptionalArguments& given,
                 bool withPassword) {
  Arguments arguments{"create"};
  if (given) arguments.insert(arguments.end(), given->begin(), given->end());
  appendUnlessPresent(arguments, "-plist");
  appendUnlessPresent(arguments, "-puppetstrings");
  // "-encryption" is added only when a password goes with the run.
  if (withPassword) appendUnlessPresent(arguments, "-encryption");
  // The target always goes last, after every option.
  arguments.push_back(target.text);
  return arguments;
}

// There is no verb here: the result becomes create's arguments. For example, fromFolder(src,
// {"-format","UDZO"}) then gives
// {"create","-srcfolder",src,"-format","UDZO","-plist","-puppetstrings",target}.
Arguments fromFolder(const platform::plist::Url& sourceFolder, const OptionalArguments& extra) {
  Arguments arguments{"-srcfolder", sourceFolder.text};
  if (extra) arguments.insert(arguments.end(), extra->begin(), extra->end());
  return arguments;
}

Arguments detach(const std::string& path, bool force) {
  Arguments arguments{"detach", path};
  if (force) arguments.emplace_back("-force");
  return arguments;
}

Arguments isEncrypted(const platform::plist::Url& image) {
  return {"isencrypted", image.text, "-plist"};
}

Arguments imageInfo(const platform::plist::Url& image) {
  return {"imageinfo", image.text, "-plist"};
}

Arguments imageResources(const platform::plist::Url& image) {
  return {"udifderez", "-xml", image.text};
}

Arguments withStdinPassword(Arguments arguments) {
  appendUnlessPresent(arguments, "-stdinpass");
  return arguments;
}

}  // namespace diskimage_arguments

}  // namespace app::images
