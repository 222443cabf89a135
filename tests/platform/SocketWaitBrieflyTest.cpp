#include <gtest/gtest.h>

#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "platform/BriefSpinPermit.h"
#include "platform/Socket.h"
#include "platform/Thread.h"
#include "platform/UniqueDescriptor.h"

namespace {

// A connected stream pair: [0] is looked at, [1] is the peer.
struct StreamPair {
    StreamPair()
    {
        int fds[2] = {-1, -1};
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
        looked.Reset(fds[0]);
        peer.Reset(fds[1]);
    }
    UniqueDescriptor looked;
    UniqueDescriptor peer;
};

struct BriefCase {
    const char* meaning;
    void (*prepare)(StreamPair& pair);
    bool wantWrite;
    int expected;
    bool readable;
    bool writable;
};

} // namespace

// What a brief look finds is what a wait with a timeout finds: readiness, hang-ups, nothing
// (after the moment has passed), and invalid descriptors.
TEST(SocketWaitBrieflyTest, ReportsWhatAWaitWouldReport)
{
    const BriefCase cases[] = {
        {"bytes waiting", [](StreamPair& p) { ASSERT_EQ(write(p.peer.Get(), "x", 1), 1); }, false,
         1, true, false},
        {"the peer closed", [](StreamPair& p) { p.peer.Reset(); }, false, 1, true, false},
        {"nothing came", [](StreamPair&) {}, false, 0, false, false},
        {"room to write", [](StreamPair&) {}, true, 1, false, true},
    };
    for (const BriefCase& c : cases) {
        StreamPair pair;
        c.prepare(pair);
        SocketWaitEntry entries[2];
        entries[0].Handle = -1; // skipped, as in SocketWaitAny
        entries[0].WantRead = true;
        entries[1].Handle = pair.looked.Get();
        entries[1].WantRead = !c.wantWrite;
        entries[1].WantWrite = c.wantWrite;
        EXPECT_EQ(SocketWaitAnyBriefly(entries, 2, 2000), c.expected) << c.meaning;
        EXPECT_EQ(entries[1].Readable, c.readable) << c.meaning;
        EXPECT_EQ(entries[1].Writable, c.writable) << c.meaning;
        EXPECT_FALSE(entries[0].Readable) << c.meaning;
    }
    SocketWaitEntry closed;
    closed.Handle = 1000000; // never open
    closed.WantRead = true;
    EXPECT_EQ(SocketWaitAnyBriefly(&closed, 1, 2000), -1) << "a descriptor that is not open";
    EXPECT_EQ(SocketWaitAnyBriefly(&closed, 0, 2000), -1) << "no entries";
}

// Bytes that come while the thread looks end the look at once, long before its moment ends.
TEST(SocketWaitBrieflyTest, BytesThatComeDuringTheLookEndIt)
{
    StreamPair pair;
    std::thread sender([&] {
        SleepMs(20);
        ASSERT_EQ(write(pair.peer.Get(), "late", 4), 4);
    });
    SocketWaitEntry entry;
    entry.Handle = pair.looked.Get();
    entry.WantRead = true;
    EXPECT_EQ(SocketWaitAnyBriefly(&entry, 1, 60 * 1000 * 1000), 1);
    EXPECT_TRUE(entry.Readable);
    sender.join();
}

// A lone look keeps its CPU; once several look at once, each gives way between polls.
TEST(SocketWaitBrieflyTest, LooksGiveWayOnlyWhileOthersLookToo)
{
    const struct {
        int looks;
        bool givesWay;
    } cases[] = {{1, false}, {2, true}, {7, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(BriefLookGivesWay(c.looks), c.givesWay) << c.looks << " looks";
    }
}

// The count that the looks go by: granted permits only, for as long as they are held.
TEST(SocketWaitBrieflyTest, LooksAtOnceCountsTheGrantedPermitsHeld)
{
    const int before = CBriefSpinPermit::LooksAtOnce();
    {
        CBriefSpinPermit permit;
        EXPECT_EQ(CBriefSpinPermit::LooksAtOnce(), before + (permit.Granted() ? 1 : 0));
    }
    EXPECT_EQ(CBriefSpinPermit::LooksAtOnce(), before);
}
