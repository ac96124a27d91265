#include "supervisor.h"

#include "client/core/main_thread_jobs.h"
#include "client/core/shared_state.h"
#include "protocol/channels.h"

#include <cstring>
#include <span>

namespace tamovox {

namespace {

SupervisorOrders g_orders;  // written before the supervisor thread is created

// Sends the requests of this pass's phase; false when a list request could not be sent.
bool sendRequests(SupervisorState& state, const SupervisorIo& io)
{
    const int selectedControlPort = shared().channel.channelPort.load() + kControlPortOffset;
    std::uint8_t request[kRequestBytes];
    if (state.phase == SupervisorPhase::Status) {
        buildStatusRequest(request);
        io.send(request, sizeof request, selectedControlPort);  // a lost one shows as no reply
        return true;
    }
    buildListRequest(request);
    bool sent = io.send(request, sizeof request, selectedControlPort) >= 0;
    sent = io.send(request, sizeof request, kFirstChannelPort + kControlPortOffset + state.scanCounter) >= 0 && sent;
    state.scanCounter = (state.scanCounter + 1) % kChannelCount;
    return sent;
}

// One received datagram; true when it was a status reply.
bool dispatchReply(const std::uint8_t* data, std::size_t length, const SupervisorIo& io)
{
    shared().lamps.supervisorLink = Lamp::Green;
    const std::span<const std::uint8_t> datagram(data, length);
    ListReply list;
    if (parseListReply(datagram, list)) {
        applyListReply(list);
        return false;
    }
    const int code = parseStatusReply(datagram);
    if (code < 0)
        return false;
    if (const StatusOrder order = statusOrderFor(code); order != StatusOrder::None)
        io.carryOut(order);
    shared().lamps.supervisorLink = Lamp::Yellow;
    return true;
}

// Runs step on the main thread and waits for it; an empty step is skipped.
template <typename... Args>
void onMainThread(void (*step)(Args...), Args... args)
{
    if (step)
        runOnMainThread([=] { step(args...); });
}

}  // namespace

StatusOrder statusOrderFor(int statusCode)
{
    switch (statusCode) {
    case kStatusUpdate: return StatusOrder::Update;
    case kStatusBanned: return StatusOrder::Refused;
    case kStatusClose: return StatusOrder::Close;
    default: return StatusOrder::None;
    }
}

bool applyListReply(const ListReply& reply)
{
    if (reply.channelIndex < 0 || reply.channelIndex >= kChannelCount || reply.count < 0 ||
        reply.count > kMaxCorrespondents)
        return false;
    ChannelState& channel = shared().channel;
    for (int i = 0; i < reply.accountsRead; ++i)
        channel.members[reply.channelIndex][i].store(reply.accounts[i], std::memory_order_relaxed);
    // The count last: a reader that sees it finds the members it counts.
    channel.counts[reply.channelIndex].store(reply.accountsRead, std::memory_order_release);
    if (reply.channelIndex == channelIndexOfPort(channel.channelPort.load()))
        channel.currentChannelCount = reply.accountsRead;
    return true;
}

void supervisorPass(SupervisorState& state, const SupervisorIo& io)
{
    const bool sent = sendRequests(state, io);
    // A list request that could not leave keeps the lamp red until a reply comes.
    shared().lamps.supervisorLink = sent ? Lamp::Blue : Lamp::Red;
    state.phase = state.phase == SupervisorPhase::List ? SupervisorPhase::Status : SupervisorPhase::List;
    io.sleep(kSupervisorSettleMs);

    std::size_t received = io.receive(state.buffer, sizeof state.buffer, kSupervisorWaitMs);
    if (received == 0) {
        std::memset(state.buffer, 0, sizeof state.buffer);
        shared().lamps.supervisorLink = Lamp::Red;
        io.sleep(kSupervisorPauseMs);
        return;
    }
    bool statusHandled = false;
    while (received > 0) {
        statusHandled = dispatchReply(state.buffer, received, io) || statusHandled;
        received = io.receive(state.buffer, sizeof state.buffer, 0);
    }
    if (statusHandled)
        io.sleep(kSupervisorOrderPauseMs);
    io.sleep(kSupervisorPauseMs);
}

void installSupervisorOrders(const SupervisorOrders& orders) { g_orders = orders; }

void carryOutOrder(StatusOrder order)
{
    switch (order) {
    case StatusOrder::Update:
        onMainThread(g_orders.showBox, kUpdateRequiredText, BoxIcon::Warning);
        onMainThread(g_orders.openInstallerPage);
        break;
    case StatusOrder::Refused: onMainThread(g_orders.showBox, kRefusedText, BoxIcon::Information); break;
    case StatusOrder::Close: onMainThread(g_orders.showDialog, kSupervisorClosingText); break;
    case StatusOrder::None: return;
    }
    onMainThread(g_orders.closeMainWindow);
}

}  // namespace tamovox
