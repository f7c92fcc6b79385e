// What blkid finds on a device, probed afresh (not from its cache).
#pragma once

#include <string>

namespace quellon::testsupport {

// The value of a tag (TYPE, LABEL, PTTYPE) on `device`; empty when blkid
// finds none.
std::string blkidValue(const std::string& device, const std::string& tag);

}  // namespace quellon::testsupport
