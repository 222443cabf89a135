// The descriptor owner closes exactly what it holds, once: a moved-from owner closes nothing,
// Reset and Close end the old descriptor, and Close reports how the close went.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <utility>

#include "platform/UniqueDescriptor.h"
#include "platform/UniqueDirectory.h"

namespace {

bool IsOpenDescriptor(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

int OpenNull() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

} // namespace

TEST(UniqueDescriptorTest, OwnershipFollowsMovesAndEndsWithTheLastOwner)
{
    const int fd = OpenNull();
    ASSERT_TRUE(IsOpenDescriptor(fd));
    {
        UniqueDescriptor first(fd);
        UniqueDescriptor second(std::move(first));
        // NOLINTNEXTLINE(bugprone-use-after-move): a moved-from owner is empty by contract.
        EXPECT_FALSE(first.IsOpen());
        UniqueDescriptor third;
        third = std::move(second);
        // NOLINTNEXTLINE(bugprone-use-after-move): a moved-from owner is empty by contract.
        EXPECT_FALSE(second.IsOpen());
        EXPECT_EQ(third.Get(), fd);
        EXPECT_TRUE(IsOpenDescriptor(fd)) << "a move closes nothing";
    }
    EXPECT_FALSE(IsOpenDescriptor(fd)) << "the last owner closed it";
}

TEST(UniqueDescriptorTest, ResetAndCloseEndTheOldDescriptorAndReleaseKeepsIt)
{
    const int a = OpenNull();
    const int b = OpenNull();
    UniqueDescriptor owner(a);
    owner.Reset(b);
    EXPECT_FALSE(IsOpenDescriptor(a));
    EXPECT_EQ(owner.Close(), 0);
    EXPECT_FALSE(IsOpenDescriptor(b));
    EXPECT_FALSE(owner.IsOpen());
    EXPECT_EQ(owner.Close(), 0) << "nothing held is nothing to close";

    const int c = OpenNull();
    owner.Reset(c);
    EXPECT_EQ(owner.Release(), c);
    owner.Reset();
    EXPECT_TRUE(IsOpenDescriptor(c)) << "released: no longer the owner's to close";
    close(c);
}

TEST(UniqueDescriptorTest, CloseReportsAFailedClose)
{
    // A number that names no open descriptor: the close fails with EBADF.
    UniqueDescriptor owner(1000000);
    EXPECT_EQ(owner.Close(), EBADF);
    EXPECT_FALSE(owner.IsOpen());
}

TEST(UniqueDirectoryTest, OpensAFolderAndGivesAnEmptyOwnerForAMissingOne)
{
    EXPECT_TRUE(OpenDirectory("/"));
    EXPECT_FALSE(OpenDirectory("/nonexistent-folder-of-this-test"));
}
