// How disk images meet the known disks: the whole disk an image is attached
// as, the disk of each partition (by the kernel's partition naming), and the
// in-use answers of the image and of the controller.
#include <gtest/gtest.h>

#include "app/images/DiskImage.hpp"
#include "app/images/DiskImageLinks.hpp"
#include "tests/diskimage/DiskImageFixture.hpp"

using namespace app::images;

namespace plist = platform::plist;
using diskimage_test::DiskImageFixture;
using plist::Array;
using plist::Dictionary;

namespace {

std::vector<std::string> names(const DiskSet& disks) {
  std::vector<std::string> out;
  for (const auto& d : disks) out.push_back(d->identityKey());
  return out;
}

Dictionary infoWithPartitions(const std::vector<int>& numbers) {
  Array entries;
  for (int n : numbers) entries.push_back(Dictionary{{"partition-number", n}});
  return Dictionary{{"partitions", Dictionary{{"partitions", entries}}}};
}

}  // namespace

class DiskImageLinks : public DiskImageFixture {};

TEST_F(DiskImageLinks, BackingDisksAreWholeDisksOfTheSameFile) {
  const auto url = imageFile("a.img");
  const auto otherUrl = imageFile("b.img");
  attach("loop4", 4, url, {1, 2});
  attach("loop5", 5, otherUrl, {1});
  auto image = DiskImage::createUnloaded(url);

  DiskSet all;
  for (const char* name : {"loop4", "loop4p1", "loop4p2", "loop5", "loop5p1"}) {
    all.insert(known(name));
  }
  EXPECT_EQ(names(disksBackingImage(all, *image)), (std::vector<std::string>{"loop4"}));
  EXPECT_EQ(names(disksBackingImage(all, *DiskImage::createUnloaded(otherUrl))),
            (std::vector<std::string>{"loop5"}));
  EXPECT_TRUE(disksBackingImage(all, *DiskImage::createUnloaded(std::nullopt)).empty());
  EXPECT_TRUE(disksBackingImage({}, *image).empty());
  EXPECT_EQ(image->wholeDisk(), known("loop4"));

  // A whole disk whose registry lost its backing file no longer counts.
  registry->removeEntry("IOService:/sys/devices/virtual/block/loop4");
  EXPECT_TRUE(disksBackingImage(all, *image).empty());
  EXPECT_EQ(image->wholeDisk(), nullptr);
}

TEST_F(DiskImageLinks, PartitionsLinkToTheDiskOfTheirNumber) {
  const auto url = imageFile();
  attach("loop4", 4, url, {1, 2});
  auto image = DiskImage::createUnloaded(url);
  image->setInfoDictionary(infoWithPartitions({2, 3}));
  const auto partitions = image->partitions();
  ASSERT_TRUE(partitions);
  ASSERT_EQ(partitions->size(), 2u);
  EXPECT_EQ((*partitions)[0].disk.lock(), known("loop4p2"));
  EXPECT_EQ((*partitions)[0].parentDiskImage.lock(), image);
  EXPECT_TRUE((*partitions)[1].disk.expired());  // no loop4p3
  EXPECT_EQ((*partitions)[1].parentDiskImage.lock(), image);
}

TEST_F(DiskImageLinks, PartitionsStayUnlinkedWithoutAWholeDisk) {
  const auto url = imageFile();
  auto image = DiskImage::createUnloaded(url);
  image->setInfoDictionary(infoWithPartitions({1}));
  auto partitions = image->partitions();
  ASSERT_EQ(partitions->size(), 1u);
  EXPECT_TRUE((*partitions)[0].disk.expired());
  EXPECT_EQ((*partitions)[0].parentDiskImage.lock(), image);
  EXPECT_EQ((*partitions)[0].number, plist::Value(1));

  // An image attached elsewhere does not lend its partitions.
  attach("loop7", 7, imageFile("other.img"), {1});
  partitions = image->partitions();
  EXPECT_TRUE((*partitions)[0].disk.expired());
}

TEST_F(DiskImageLinks, ImageIsInUseWhenOneOfItsPartitionsIsOpen) {
  const auto url = imageFile();
  attach("loop4", 4, url, {1, 2}, {2});
  auto image = DiskImage::createUnloaded(url);
  image->setInfoDictionary(infoWithPartitions({1, 2}));
  EXPECT_TRUE(image->isInUse());
  image->setInfoDictionary(infoWithPartitions({1}));
  EXPECT_FALSE(image->isInUse());
  image->setInfoDictionary(infoWithPartitions({}));
  EXPECT_FALSE(image->isInUse());
}

TEST_F(DiskImageLinks, ControllerAnswersFromTheImagesDisks) {
  const auto url = imageFile();
  auto& controller = DiskImageController::shared();
  EXPECT_FALSE(controller.isImageInUse(url));  // no disk carries it

  attach("loop4", 4, url, {1, 2});
  EXPECT_FALSE(controller.isImageInUse(url));
  EXPECT_FALSE(controller.isImageInUse(imageFile("other.img")));

  attach("loop6", 6, imageFile("open.img"), {1, 2}, {2});  // whole disk closed, partition open
  EXPECT_TRUE(controller.isImageInUse(imageFile("open.img")));

  // An open partition that the whole disk's children miss still counts.
  attach("loop8", 8, imageFile("late.img"), {1, 2}, {1}, std::vector<unsigned>{2});
  EXPECT_TRUE(controller.isImageInUse(imageFile("late.img")));
  attach("loop9", 9, imageFile("closed.img"), {1, 2}, {}, std::vector<unsigned>{2});
  EXPECT_FALSE(controller.isImageInUse(imageFile("closed.img")));

  // Without a partition list the image asks the controller.
  auto image = DiskImage::createUnloaded(imageFile("open.img"));
  image->setInfoDictionary(Dictionary{{"Format", "RAW*"}});
  EXPECT_TRUE(image->isInUse());
  EXPECT_TRUE(tool.calls().empty());
}
