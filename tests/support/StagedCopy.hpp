// A copy of a built program, or of a folder such as the application bundle,
// in a fresh folder under /tmp that root owns with mode 0755, for a test that
// runs it as another user: the checkout, and the build tree in it, may lie in
// a folder only root can enter (root's home). Links are followed, so the copy
// holds files, never a link back into the build tree; everything in it may be
// read by anyone and run where its owner may run it. The folder goes with
// this object.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/core/Result.hpp"
#include "tests/support/FolderReach.hpp"

namespace quellon::testsupport {

class StagedCopy {
 public:
  static platform::Result<std::unique_ptr<StagedCopy>> of(const std::filesystem::path& source);
  ~StagedCopy();
  StagedCopy(const StagedCopy&) = delete;
  StagedCopy& operator=(const StagedCopy&) = delete;

  // The copy: the staging folder joined with the source's own name.
  const std::filesystem::path& path() const { return copy_; }
  // `file` (a path under the source) as it lies in the copy.
  std::filesystem::path operator/(const std::filesystem::path& relative) const {
    return copy_ / relative;
  }

 private:
  StagedCopy() = default;
  std::filesystem::path folder_;
  std::filesystem::path copy_;
};

// Nothing when `who` can load every shared library `program` needs, as the
// dynamic loader (ldd) resolves them; otherwise an Error naming the first it
// cannot reach or that is not found. The programs of this tree link their
// own libraries statically, so a copy of them needs nothing of the build tree.
platform::Result<void> librariesReachableBy(const std::filesystem::path& program,
                                            const Account& who);

// Stages `source` and checks that `who` can run `program` there (a path
// under the copy; empty: the copy itself): every folder on the way and every
// library it loads. An Error names what is in the way.
platform::Result<std::unique_ptr<StagedCopy>> stageFor(const std::filesystem::path& source,
                                                       const Account& who,
                                                       const std::filesystem::path& program = {});

}  // namespace quellon::testsupport
