// The supervisor's passes against a fake peer on a fake clock: which requests leave when, the
// correspondent table from list replies, the SVC lamp, and the steps of each status order.
#include "client/core/shared_state.h"
#include "client/transport/supervisor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace tamovox {
namespace {

// Builds a list reply into a buffer of the largest size and copies out only the n bytes used.
std::vector<std::uint8_t> listReply(int channel, std::vector<std::uint16_t> accounts)
{
    std::uint8_t d[kListReplyMaxBytes];
    const std::size_t n = buildListReply(d, channel, accounts);
    return {d, d + n};
}

// A voice server's supervisor that answers every request at once (unless silent), on a clock that
// only the pass's sleeps and waits move.
struct FakePeer {
    // One request as sent: the fake time, the destination port and byte 0 as the type.
    struct Request {
        long at;  // ms
        int port;
        std::uint8_t type;
    };
    // Fake milliseconds, moved only by peerSleep and by a peerReceive that finds the queue empty.
    long now = 0;
    // When silent, requests are still recorded but nothing is queued in answer.
    bool silent = false;
    // Sends are recorded first, then reported as failed with -1.
    bool failSends = false;
    int statusCode = kStatusNormal;
    std::vector<Request> requests;
    // Replies waiting to be received, one handed out per receive call.
    std::deque<std::vector<std::uint8_t>> queue;
    std::vector<StatusOrder> orders;
    Lamp lampDuringWait = Lamp::Off;
    Lamp lampDuringOrder = Lamp::Off;
};
FakePeer g_peer;

int peerSend(const std::uint8_t* data, std::size_t length, int port)
{
    // Recorded before the failure check, so failed sends also appear in requests.
    g_peer.requests.push_back({g_peer.now, port, data[0]});
    if (g_peer.failSends)
        return -1;
    if (!g_peer.silent && data[0] == kTypeList)
        g_peer.queue.push_back(listReply(port - 31000, {static_cast<std::uint16_t>(700 + port - 31000)}));
    // A voice-type request is the status request; it is answered with a status reply carrying
    // statusCode.
    if (!g_peer.silent && data[0] == kTypeVoice) {
        std::uint8_t reply[kStatusReplyBytes];
        buildStatusReply(reply, static_cast<std::uint8_t>(g_peer.statusCode));
        g_peer.queue.emplace_back(reply, reply + sizeof reply);
    }
    return static_cast<int>(length);
}

std::size_t peerReceive(std::uint8_t* buffer, std::size_t size, int timeoutMs)
{
    // Only waits with a positive timeout record the lamp, so a zero-timeout poll cannot overwrite
    // it.
    if (timeoutMs > 0)
        g_peer.lampDuringWait = shared().lamps.supervisorLink;
    if (g_peer.queue.empty()) {
        // An empty queue costs the full timeout while an answered receive costs nothing, which is
        // why answered passes run shorter.
        g_peer.now += timeoutMs;
        return 0;
    }
    const std::vector<std::uint8_t> d = g_peer.queue.front();
    g_peer.queue.pop_front();
    // A reply longer than the buffer is cut to the buffer's size.
    std::memcpy(buffer, d.data(), std::min(size, d.size()));
    return std::min(size, d.size());
}

void peerSleep(int milliseconds) { g_peer.now += milliseconds; }

void peerCarryOut(StatusOrder order)
{
    // Records the lamp at the moment the order is carried out, before the pass sets its final
    // value.
    g_peer.lampDuringOrder = shared().lamps.supervisorLink;
    g_peer.orders.push_back(order);
}

constexpr SupervisorIo kPeerIo{peerSend, peerReceive, peerSleep, peerCarryOut};

class Supervisor : public ::testing::Test {
protected:
    SupervisorState state;

    void SetUp() override
    {
        // Clears the fake peer and the whole correspondent table, selects channel 0, sets
        // currentChannelCount to -1 and turns the lamp off; table-driven tests call it again per
        // case.
        g_peer = {};
        ChannelState& channel = shared().channel;
        channel.channelPort = 30000;
        channel.currentChannelCount = -1;
        for (int c = 0; c < kChannelCount; ++c) {
            channel.counts[c] = 0;
            for (auto& member : channel.members[c])
                member = 0;
        }
        shared().lamps.supervisorLink = Lamp::Off;
    }
    // The requests of pass `pass` (from 1), after running that many passes in all.
    std::vector<FakePeer::Request> requestsOfPass(int pass, const std::vector<std::size_t>& firstOfPass) const
    {
        // firstOfPass[k] is the index of the first request of pass k+1, and the last pass runs to
        // the end: pass 2 is [firstOfPass[1], firstOfPass[2]).
        const std::size_t end = pass < static_cast<int>(firstOfPass.size()) ? firstOfPass[pass] : g_peer.requests.size();
        return {g_peer.requests.begin() + static_cast<long>(firstOfPass[pass - 1]),
                g_peer.requests.begin() + static_cast<long>(end)};
    }
};

TEST_F(Supervisor, ListPassesScanEveryChannelInTurnAndStatusPassesAlternate)
{
    // A silent pass takes 1200 ms, so pass k starts at (k - 1) * 1200: pass 21 at 24000.
    g_peer.silent = true;  // 200 + 500 + 500 ms a pass
    std::vector<std::size_t> firstOfPass;
    for (int pass = 1; pass <= 23; ++pass) {
        firstOfPass.push_back(g_peer.requests.size());
        // From pass 5 on, the selected channel's requests go to 31004.
        if (pass == 5)
            shared().channel.channelPort = 30004;  // the user picks channel 4
        supervisorPass(state, kPeerIo);
    }
    struct Want {
        int pass;
        long at;
        std::uint8_t type;
        std::vector<int> ports;
    };
    // Odd passes ask the selected channel first and then scan one channel in turn: 0, 1, 2 on
    // passes 1, 3, 5, channel 10 on pass 21, then 0 again on pass 23; even passes send one status
    // request to the selected channel's port.
    const Want table[] = {
        {1, 0, kTypeList, {31000, 31000}},      {2, 1200, kTypeVoice, {31000}},
        {3, 2400, kTypeList, {31000, 31001}},   {4, 3600, kTypeVoice, {31000}},
        {5, 4800, kTypeList, {31004, 31002}},   {6, 6000, kTypeVoice, {31004}},
        {21, 24000, kTypeList, {31004, 31010}}, {23, 26400, kTypeList, {31004, 31000}},
    };
    for (const Want& want : table) {
        SCOPED_TRACE("pass " + std::to_string(want.pass));
        const auto requests = requestsOfPass(want.pass, firstOfPass);
        ASSERT_EQ(requests.size(), want.ports.size());
        for (std::size_t i = 0; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].at, want.at);
            EXPECT_EQ(requests[i].type, want.type);
            EXPECT_EQ(requests[i].port, want.ports[i]);
        }
    }
}

TEST_F(Supervisor, AnsweredPassesAreShorterAndTakeEveryReplyOfTheirOwn)
{
    // List pass answered: 200 + 500; status pass answered: 200 + 200 + 500; silent: 200 + 500 + 500.
    struct Case {
        bool silent;
        long length;
    };
    // Passes alternate list, status, list, status, list, status; passes 4 and 5 are silent and run
    // the full 1200 ms.
    const Case table[] = {{false, 700}, {false, 900}, {false, 700}, {true, 1200}, {true, 1200}, {false, 900}};
    for (std::size_t i = 0; i < std::size(table); ++i) {
        SCOPED_TRACE("pass " + std::to_string(i + 1));
        g_peer.silent = table[i].silent;
        const long start = g_peer.now;
        supervisorPass(state, kPeerIo);
        EXPECT_EQ(g_peer.now - start, table[i].length);
        // Every reply the peer queued is taken in the pass that caused it.
        EXPECT_TRUE(g_peer.queue.empty()) << "a reply left for a later pass";
    }
    // Both replies of the first pass landed: the selected channel and the scanned one (both 0),
    // and those of the third pass: channel 0 again and channel 1.
    EXPECT_EQ(shared().channel.counts[0], 1);
    EXPECT_EQ(shared().channel.members[0][0], 700);
    EXPECT_EQ(shared().channel.counts[1], 1);
    EXPECT_EQ(shared().channel.members[1][0], 701);
}

TEST_F(Supervisor, ListRepliesFillTheCorrespondentTableAndBadOnesAreDropped)
{
    // Lets a case give bytes as they stand, for replies buildListReply would not make.
    const auto raw = [](std::vector<std::uint8_t> bytes) { return bytes; };
    struct Case {
        const char* name;
        int selectedChannel;
        std::vector<std::vector<std::uint8_t>> replies;
        int channel;  // the one row that may change
        int count;
        std::vector<int> members;  // its first three entries
        int currentCount;
    };
    // Channel index 11 and 0xFF are dropped, as are counts 0xFF and 17; a later shorter reply
    // rewrites only its own entries and the count; the cut-short reply names three members but
    // carries only 01 02 and one stray byte, so only account 513 lands; a reply for an unselected
    // channel fills its row yet leaves currentChannelCount at -1.
    const Case table[] = {
        {"normal", 4, {listReply(4, {513, 19704, 7})}, 4, 3, {513, 19704, 7}, 3},
        {"fewer later keeps the rest", 4, {listReply(4, {513, 19704, 7}), listReply(4, {9})}, 4, 1, {9, 19704, 7}, 1},
        {"empty list", 4, {listReply(4, {513}), listReply(4, {})}, 4, 0, {513, 0, 0}, 0},
        {"other channel", 0, {listReply(4, {513, 19704})}, 4, 2, {513, 19704, 0}, -1},
        {"index 11", 0, {raw({0x4C, 11, 1, 1, 2})}, 0, 0, {0, 0, 0}, -1},
        {"index -1", 0, {raw({0x4C, 0xFF, 1, 1, 2})}, 0, 0, {0, 0, 0}, -1},
        {"count -1", 4, {raw({0x4C, 4, 0xFF, 1, 2})}, 4, 0, {0, 0, 0}, -1},
        {"count 17", 4, {raw({0x4C, 4, 17, 1, 2, 3, 4})}, 4, 0, {0, 0, 0}, -1},
        {"cut short", 4, {listReply(4, {5, 6, 7}), raw({0x4C, 4, 3, 1, 2, 0xF8})}, 4, 1, {513, 6, 7}, 1},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        // Called by hand because TEST_F runs SetUp once per test, not once per table case.
        SetUp();
        shared().channel.channelPort = 30000 + c.selectedChannel;
        // Silent, so the only reply read in each pass is the one queued just before it.
        g_peer.silent = true;
        for (const auto& reply : c.replies) {
            g_peer.queue.push_back(reply);
            supervisorPass(state, kPeerIo);
        }
        const ChannelState& channel = shared().channel;
        EXPECT_EQ(channel.counts[c.channel], c.count);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(channel.members[c.channel][i], c.members[static_cast<std::size_t>(i)]) << "member " << i;
        EXPECT_EQ(channel.currentChannelCount, c.currentCount);
        // No row other than the case's channel may change.
        for (int other = 0; other < kChannelCount; ++other) {
            if (other == c.channel)
                continue;
            EXPECT_EQ(channel.counts[other], 0) << "channel " << other;
            EXPECT_EQ(channel.members[other][0], 0) << "channel " << other;
        }
    }
}

TEST_F(Supervisor, LampAndOrderFollowWhatCameBack)
{
    struct Case {
        const char* name;
        bool silent;
        bool failSends;
        int statusCode;
        std::vector<std::uint8_t> reply;  // queued before the pass; empty: the peer's own answer
        Lamp duringWait;
        Lamp after;
        std::vector<StatusOrder> orders;
    };
    const std::vector<std::uint8_t> own;
    // While waiting the lamp is blue if the request left and red if the send failed; after the
    // pass it is red with no reply, green after a list reply, and yellow after any full status
    // reply; 220, 230 and 240 give Update, Refused and Close, while 200 and 221 give no order; a
    // cut-short or unknown datagram leaves it green with no order.
    const Case table[] = {
        {"no reply", true, false, 200, own, Lamp::Blue, Lamp::Red, {}},
        {"list request not sent", true, true, 200, own, Lamp::Red, Lamp::Red, {}},
        {"list reply", false, false, 200, own, Lamp::Blue, Lamp::Green, {}},
        {"status 200", true, false, 200, {0x41, 1, 200}, Lamp::Blue, Lamp::Yellow, {}},
        {"status 221", true, false, 200, {0x41, 1, 221}, Lamp::Blue, Lamp::Yellow, {}},
        {"status 220", true, false, 200, {0x41, 1, 220}, Lamp::Blue, Lamp::Yellow, {StatusOrder::Update}},
        {"status 230", true, false, 200, {0x41, 1, 230}, Lamp::Blue, Lamp::Yellow, {StatusOrder::Refused}},
        {"status 240", true, false, 200, {0x41, 1, 240}, Lamp::Blue, Lamp::Yellow, {StatusOrder::Close}},
        {"status cut short", true, false, 200, {0x41, 1}, Lamp::Blue, Lamp::Green, {}},
        {"unknown type", true, false, 200, {0x58, 1, 240}, Lamp::Blue, Lamp::Green, {}},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        SetUp();
        // A fresh state makes each case start at pass 1, a list pass, so a status reply queued
        // here arrives unasked.
        state = {};
        g_peer.silent = c.silent;
        g_peer.failSends = c.failSends;
        g_peer.statusCode = c.statusCode;
        if (!c.reply.empty())
            g_peer.queue.push_back(c.reply);
        supervisorPass(state, kPeerIo);
        EXPECT_EQ(g_peer.lampDuringWait, c.duringWait);
        EXPECT_EQ(shared().lamps.supervisorLink, c.after);
        EXPECT_EQ(g_peer.orders, c.orders);
        if (!c.orders.empty()) {
            // The order is carried out while the lamp is still green; yellow is set only
            // afterwards.
            EXPECT_EQ(g_peer.lampDuringOrder, Lamp::Green);
        }
    }
}

TEST_F(Supervisor, StatusOrderComesInThePassThatAskedForIt)
{
    g_peer.statusCode = kStatusClose;
    // Pass 1 is a list pass and sends no status request, so the close order can only come in pass
    // 2.
    supervisorPass(state, kPeerIo);
    EXPECT_TRUE(g_peer.orders.empty());
    supervisorPass(state, kPeerIo);
    EXPECT_EQ(g_peer.orders, std::vector<StatusOrder>{StatusOrder::Close});
}

// What each order shows, in order, and that it ends with the close.
std::vector<std::string> g_steps;

TEST(SupervisorOrders, EachOrderShowsItsWordThenClosesTheWindow)
{
    // Four callbacks: a box with an icon, a dialog, the installer page and closing the window;
    // each writes its step into g_steps.
    installSupervisorOrders({
        [](const char* text, BoxIcon icon) {
            g_steps.push_back(std::string(icon == BoxIcon::Warning ? "warning: " : "information: ") + text);
        },
        [](const char* text) { g_steps.push_back(std::string("dialog: ") + text); },
        [] { g_steps.push_back("installer page"); },
        [] { g_steps.push_back("close"); },
    });
    struct Case {
        int statusCode;
        std::vector<std::string> steps;
    };
    // 220 shows a warning and opens the installer page before closing, 230 an information box, 240
    // the dialog; 200 and 221 do nothing.
    const Case table[] = {
        {220, {std::string("warning: ") + kUpdateRequiredText, "installer page", "close"}},
        {230, {std::string("information: ") + kRefusedText, "close"}},
        {240, {std::string("dialog: ") + kSupervisorClosingText, "close"}},
        {200, {}},
        {221, {}},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.statusCode);
        g_steps.clear();
        carryOutOrder(statusOrderFor(c.statusCode));
        EXPECT_EQ(g_steps, c.steps);
    }
    // An empty set is installed afterwards, so later code does not call lambdas that write into
    // g_steps.
    installSupervisorOrders({});
}

}  // namespace
}  // namespace tamovox
