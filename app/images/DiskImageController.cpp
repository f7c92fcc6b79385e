/*
 * Runs hdiutil for each verb and turns what it prints into dictionaries or text lists. runHdiutil
 * is the single path: it reads the delegate once and starts a Task at the tool path.
 * Standard-output chunks go into an HdiutilOutputReader and standard-error chunks go to the
 * delegate; the reader's joined property-list text is parsed last. Each verb checks its
 * precondition first and answers -1 without starting a process. A nonzero exit status writes the
 * stdErr and exitCode console lines. The process-wide known-image set has its own mutex, separate
 * from the controller's lock.
 */
#include "app/images/DiskImageController.hpp"

#include <string_view>
#include <system_error>
#include <utility>

#include "app/console/Console.hpp"
#include "app/images/DiskImage.hpp"
#include "app/images/DiskImageArguments.hpp"
#include "app/images/DiskImageConsole.hpp"
#include "app/images/DiskImageTypes.hpp"
#include "app/images/HdiutilOutputReader.hpp"
#include "platform/core/Utf8.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Task.hpp"
#include "platform/plist/File.hpp"

namespace app::images {

namespace plist = platform::plist;
namespace args = diskimage_arguments;

namespace {

// The error_code overload makes a failing file-system query give false instead of throwing.
bool fileExists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// Tells whether a line break starts at `at` and sets `length` to its byte count; `at` must be
// inside the text. When this returns false, `length` is left unchanged. 0x0A–0x0D covers LF, VT,
// FF and CR; the multibyte breaks are matched as their UTF-8 bytes C2 85 and E2 80 A8/A9.
bool isLineBreak(std::string_view text, std::size_t at, std::size_t& length) {
  const auto c = static_cast<unsigned char>(text[at]);
  if (c >= 0x0A && c <= 0x0D) {
    length = 1;
    return true;
  }
  // U+0085, U+2028 and U+2029 end lines too.
  if (c == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x85) {
    length = 2;
    return true;
  }
  if (c == 0xE2 && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80 &&
      (static_cast<unsigned char>(text[at + 2]) == 0xA8 ||
       static_cast<unsigned char>(text[at + 2]) == 0xA9)) {
    length = 3;
    return true;
  }
  return false;
}

// The standard-error text without line breaks at either end, split at each
// "\n"; nothing for empty or undecodable text.
std::vector<std::string> errorLinesOf(std::string_view text) {
  // Text that is not well-formed UTF-8 gives no lines at all, not a partial split.
  if (text.empty() || !platform::isWellFormedUtf8(text)) return {};
  std::size_t length = 0;
  while (!text.empty() && isLineBreak(text, 0, length)) text.remove_prefix(length);
  // Each round tries breaks of 1, 2 and 3 bytes ending at the last byte. A match counts only when
  // the break found there reaches exactly to the end. Example: "a\r\n" loses "\n", then "\r", then
  // stops at "a". A lone trailing 0x85 byte is not a break.
  for (;;) {
    bool trimmed = false;
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
      if (isLineBreak(text, text.size() - back, length) && length == back) {
        text.remove_suffix(back);
        trimmed = true;
        break;
      }
    }
    if (!trimmed) break;
  }
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The split happens only at "\n", so a "\r" or U+2028 inside the text stays in its line.
  // "a\n\nb" gives "a", "", "b", and text made only of breaks gives a single empty line.
  for (;;) {
    const std::size_t newline = text.find('\n', start);
    lines.emplace_back(text.substr(start, newline - start));
    if (newline == std::string_view::npos) break;
    start = newline + 1;
  }
  return lines;
}

// Output that is a list or any other non-dictionary value counts as absent.
std::optional<plist::Dictionary> dictionaryOf(const std::optional<plist::Value>& output) {
  if (!output) return std::nullopt;
  if (const plist::Dictionary* dictionary = output->dictionary()) return *dictionary;
  return std::nullopt;
}

// The output when it is a list that holds nothing but texts.
std::optional<std::vector<std::string>> textListOf(const std::optional<plist::Value>& output) {
  // One non-text element makes the whole result absent; an empty list gives an empty vector.
  if (!output) return std::nullopt;
  const plist::Array* array = output->array();
  if (array == nullptr) return std::nullopt;
  std::vector<std::string> texts;
  for (const plist::Value& element : *array) {
    const std::string* text = element.string();
    if (text == nullptr) return std::nullopt;
    texts.push_back(*text);
  }
  return texts;
}

// Hands the tool's output to a delegate read once for the run (none: dropped).
class DelegateForwarder {
 public:
  explicit DelegateForwarder(std::shared_ptr<DiskImageControllerDelegate> delegate)
      : delegate_(std::move(delegate)) {}

  // Without a delegate the handler is empty. Otherwise the lambda holds its own shared_ptr,
  // keeping the delegate alive while the reader holds the handler.
  HdiutilOutputReader::ProgressHandler progress() const {
    if (!delegate_) return {};
    return [delegate = delegate_](double percent) { delegate->didUpdateProgress(percent); };
  }
  HdiutilOutputReader::TextHandler output() const {
    if (!delegate_) return {};
    return [delegate = delegate_](const std::string& text) { delegate->didReceiveOutput(text); };
  }
  // Each chunk is checked on its own, so a chunk that ends in the middle of a multibyte character
  // is dropped whole.
  void error(const std::string& text) const {
    if (delegate_ && !text.empty() && platform::isWellFormedUtf8(text))
      delegate_->didReceiveError(text);
  }

 private:
  std::shared_ptr<DiskImageControllerDelegate> delegate_;
};

}  // namespace

std::size_t DiskImagePtrHash::operator()(const std::shared_ptr<DiskImage>& image) const {
  // A null pointer hashes to 0, the same as an image without a URL.
  return image ? image->hashValue() : 0;
}

bool DiskImagePtrEqual::operator()(const std::shared_ptr<DiskImage>& a,
                                   const std::shared_ptr<DiskImage>& b) const {
  // The same pointer, including two nulls, is equal. Otherwise both must be non-null with equal
  // URLs, so null never equals an image.
  return a == b || (a && b && *a == *b);
}

namespace {

struct KnownImages {
  std::mutex mutex;
  DiskImageSet images;
};

KnownImages& knownImages() {
  // A function-local static, so it is built on first use and the set starts empty.
  static KnownImages known;
  return known;
}

}  // namespace

DiskImageController& DiskImageController::shared() {
  // Built once on first call with the default tool path and no delegate.
  static DiskImageController controller;
  return controller;
}

std::filesystem::path DiskImageController::installedToolPath() {
  return platform::foundation::Bundle::mainBundle()->contentsPath() / "MacOS" / "hdiutil";
}

DiskImageController::DiskImageController(std::filesystem::path toolPath)
    : toolPath_(std::move(toolPath)) {}

std::filesystem::path DiskImageController::toolPath() const {
  std::lock_guard lock(mutex_);
  return toolPath_;
}

void DiskImageController::setToolPath(std::filesystem::path toolPath) {
  std::lock_guard lock(mutex_);
  toolPath_ = std::move(toolPath);
}

std::shared_ptr<DiskImageControllerDelegate> DiskImageController::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

void DiskImageController::setDelegate(std::weak_ptr<DiskImageControllerDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

DiskImageSet DiskImageController::knownDiskImages() const {
  KnownImages& known = knownImages();
  std::lock_guard lock(known.mutex);
  // A copy is returned, so callers iterate without holding the lock.
  return known.images;
}

std::shared_ptr<DiskImage> DiskImageController::findDiskImage(const plist::Url& url) const {
  KnownImages& known = knownImages();
  std::lock_guard lock(known.mutex);
  // The scan follows the unordered set's iteration order; a URL-less image never matches.
  for (const auto& image : known.images) {
    if (image && image->url() && *image->url() == url) return image;
  }
  return nullptr;
}

DiskImageController::RunResult DiskImageController::runHdiutil(
    std::vector<std::string> arguments, const std::optional<std::string>& password) const {
  // The delegate is read once here, so setDelegate during a run does not change who hears this
  // run.
  const DelegateForwarder forward(delegate());

  platform::foundation::Task task;
  task.executablePath = toolPath();
  if (password) {
    arguments = args::withStdinPassword(std::move(arguments));
    task.standardInput = *password;
  }
  HdiutilOutputReader reader(forward.progress(), forward.output());
  // Both handlers capture locals by reference; this holds only because task.run() returns after
  // the process exits.
  task.onStandardOutput = [&reader](std::string_view chunk) { reader.append(chunk); };
  task.onStandardError = [&forward](std::string_view chunk) { forward.error(std::string(chunk)); };
  task.arguments = std::move(arguments);

  RunResult result;
  auto run = task.run();
  // When no process starts, status is -1, output stays absent, and the only error line is the run
  // error's message.
  if (!run) {
    // No process: nothing to parse, and no status of its own.
    result.status = -1;
    result.errorLines = {run.error().message};
    return result;
  }
  // The reader is finished after the process exits and before its property-list text is taken.
  reader.finish();
  result.errorLines = errorLinesOf(run->standardError);
  result.status = static_cast<std::int32_t>(run->terminationStatus);

  // A failed parse replaces the standard-error lines with the parse error message but keeps the
  // exit status. So a run that exits 0 without a property list yields status 0 and no output.
  auto parsed = plist::parse(reader.joinedPropertyListText());
  if (parsed) {
    result.output = std::move(parsed.value());
  } else {
    result.errorLines = {parsed.error().message};
  }
  return result;
}

void DiskImageController::reportFailure(const RunResult& result) {
  console::plainLine("stdErr: " + diskimage_console::printedList(result.errorLines));
  console::plainLine("exitCode: " + std::to_string(result.status));
}

// False when the URL has no path, the file is missing, or its type identifier is unknown or not a
// disk image.
bool DiskImageController::passesImageFileTest(const plist::Url& url) {
  const auto path = url.path();
  if (!path || !fileExists(*path)) return false;
  auto identifier = DiskImageTypes::typeIdentifierOfFile(*path);
  return identifier && DiskImageTypes::isDiskImageType(*identifier);
}

DiskImageController::DictionaryResult DiskImageController::attachImage(
    const plist::Url& imageURL, const std::optional<std::vector<std::string>>& arguments,
    const std::optional<std::string>& password) const {
  if (!passesImageFileTest(imageURL)) return {-1, std::nullopt};
  const RunResult result = runHdiutil(args::attach(imageURL, arguments), password);
  if (result.status != 0) {
    reportFailure(result);
    return {result.status, std::nullopt};
  }
  return {0, dictionaryOf(result.output)};
}

DiskImageController::ListResult DiskImageController::createImageFromFolder(
    const plist::Url& targetURL, const std::optional<std::vector<std::string>>& arguments,
    const plist::Url& sourceFolderURL, const std::optional<std::string>& password) const {
  // An existing target refuses the run with -1; a URL without a path skips this check.
  if (const auto path = targetURL.path(); path && fileExists(*path)) return {-1, std::nullopt};
  return createImage(targetURL, args::fromFolder(sourceFolderURL, arguments), password);
}

DiskImageController::ListResult DiskImageController::createImage(
    const plist::Url& targetURL, const std::optional<std::vector<std::string>>& arguments,
    const std::optional<std::string>& password) const {
  // A password adds "-encryption" here and "-stdinpass" in runHdiutil.
  const RunResult result =
      runHdiutil(args::create(targetURL, arguments, password.has_value()), password);
  if (result.status != 0) {
    reportFailure(result);
    // On failure the list carries the error lines. On success it holds textListOf's result, absent
    // if the output is not a list of texts.
    return {result.status, result.errorLines};
  }
  return {0, textListOf(result.output)};
}

DiskImageController::DictionaryResult DiskImageController::detachImage(const std::string& path,
                                                                       bool force) const {
  // Only existence on disk is checked, not the disk-image type.
  if (!fileExists(path)) return {-1, std::nullopt};
  const RunResult result = runHdiutil(args::detach(path, force));
  if (result.status != 0) {
    reportFailure(result);
    return {result.status, std::nullopt};
  }
  return {0, dictionaryOf(result.output)};
}

std::optional<plist::Dictionary> DiskImageController::encryptionInfo(
    const plist::Url& imageURL) const {
  if (!passesImageFileTest(imageURL)) return std::nullopt;
  const RunResult result = runHdiutil(args::isEncrypted(imageURL));
  if (result.status != 0) {
    reportFailure(result);
    return std::nullopt;
  }
  return dictionaryOf(result.output);
}

bool DiskImageController::isKnownUnencrypted(const plist::Url& url) const {
  const auto info = encryptionInfo(url);
  if (!info) return false;
  const auto it = info->find("encrypted");
  // boolean() compared with false holds only for a stored Boolean false. A missing key, another
  // type, or true all give false, so an unknown state is treated as encrypted.
  return it != info->end() && it->second.boolean() == false;
}

std::optional<plist::Dictionary> DiskImageController::imageInfo(const plist::Url& imageURL) const {
  // Each query first runs isencrypted, so one imageInfo may start the tool twice. An encrypted or
  // undetermined image gives nothing without writing a failure report.
  if (!passesImageFileTest(imageURL) || !isKnownUnencrypted(imageURL)) return std::nullopt;
  const RunResult result = runHdiutil(args::imageInfo(imageURL));
  if (result.status != 0) {
    reportFailure(result);
    return std::nullopt;
  }
  return dictionaryOf(result.output);
}

std::optional<plist::Dictionary> DiskImageController::imageResources(
    const plist::Url& imageURL) const {
  // The same gate as imageInfo: udifderez runs only on an existing disk-image file known to be
  // unencrypted.
  if (!passesImageFileTest(imageURL) || !isKnownUnencrypted(imageURL)) return std::nullopt;
  const RunResult result = runHdiutil(args::imageResources(imageURL));
  if (result.status != 0) {
    reportFailure(result);
    return std::nullopt;
  }
  return dictionaryOf(result.output);
}

}  // namespace app::images
