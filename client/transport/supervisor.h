// The supervisor: list and status requests on the control socket, the correspondent table and the
// SVC lamp from the replies, and the orders a status reply gives. The pass is free of sockets and
// of real time (the thread hands in its send, wait and sleep), so tests drive it with a fake peer
// and a fake clock. Supervisor thread only, except installSupervisorOrders.
//
// A pass: the requests of its phase ("L": the selected channel and one scanned channel; "A": the
// status), the SVC lamp blue, 200 ms, a wait of up to 500 ms for a reply, then every reply already
// queued behind it, then 500 ms (200 more after a status reply). An "L" pass asks twice, so taking
// one reply a pass would leave the queue growing by one a cycle and orders arriving ever later.
#pragma once

#include "client/core/message_box.h"
#include "protocol/datagrams.h"

#include <cstddef>
#include <cstdint>

namespace tamovox {

inline constexpr int kSupervisorSettleMs = 200;      // after the requests, before the wait
inline constexpr int kSupervisorWaitMs = 500;        // longest wait for a reply
inline constexpr int kSupervisorPauseMs = 500;       // after every pass
inline constexpr int kSupervisorOrderPauseMs = 200;  // before that pause, after a status reply

inline constexpr const char* kSupervisorCaption = "Info du Superviseur";
inline constexpr const char* kUpdateRequiredText = "Votre application doit être mise à jour";
inline constexpr const char* kRefusedText =
    "Vous n'êtes pas ou plus autorisé\nà utiliser notre application Tamo-Vox\nveuillez contacter le concepteur";
inline constexpr const char* kSupervisorClosingText =
    "Le superviseur va fermer\nautomatiquement votre application\ndans 20 secondes";
inline constexpr const char* kIdleEndText =
    "Le délais d'utilisation sans activité est terminé\nLe superviseur va maintenant fermer\n"
    "automatiquement votre application\ndans 20 secondes";

enum class SupervisorPhase { List, Status };

struct SupervisorState {
    SupervisorPhase phase = SupervisorPhase::List;
    int scanCounter = 0;  // index of the channel the next "L" pass scans, 0..10
    std::uint8_t buffer[kReceiveBufferBytes] = {};
};

enum class StatusOrder { None, Update, Refused, Close };
// 220 update, 230 refused, 240 close; any other code orders nothing.
StatusOrder statusOrderFor(int statusCode);

// What the pass does with the world.
struct SupervisorIo {
    int (*send)(const std::uint8_t* data, std::size_t length, int port);  // bytes sent, or -1
    // One datagram into buffer within timeoutMs (0: only one already there); its length, 0 for none.
    std::size_t (*receive)(std::uint8_t* buffer, std::size_t size, int timeoutMs);
    void (*sleep)(int milliseconds);
    void (*carryOut)(StatusOrder order);  // returns once the order is done
};

// Writes one list reply into the correspondent table. Dropped (false) when its channel index is
// outside 0..10 or its count outside 0..16. A reply cut short counts only the members it holds;
// the entries past them keep their old numbers.
bool applyListReply(const ListReply& reply);

void supervisorPass(SupervisorState& state, const SupervisorIo& io);

// The window side of an order; the composition root installs it before the threads start. Each
// runs on the main thread and returns once what it shows is closed.
struct SupervisorOrders {
    void (*showBox)(const char* text, BoxIcon icon) = nullptr;
    void (*showDialog)(const char* text) = nullptr;  // the supervisor dialog
    void (*openInstallerPage)() = nullptr;
    void (*closeMainWindow)() = nullptr;
};
void installSupervisorOrders(const SupervisorOrders& orders);

// The order's box or dialog, the installer page for an update, then the main window's close, each
// on the main thread while the caller waits. A step left empty is skipped.
void carryOutOrder(StatusOrder order);

}  // namespace tamovox
