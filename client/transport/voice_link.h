// The voice server's address and the sends towards it, shared by the presence thread, the voice
// block sender, the list requests and socket set-up. Any thread.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace tamovox {

// Parses a dotted IPv4 literal; false for anything else (names, IPv6, trailing text).
bool parseVoiceServerAddress(const char* text, in_addr& out);

// The address from TAMOVOX_VOICE_SERVER (default 127.0.0.1), read once. nullptr when the
// variable holds no valid address: one line went to standard error and nothing may be sent.
const in_addr* voiceServerAddress();

// A UDP socket bound to an ephemeral port on address (network order); -1 on failure.
int openUdpSocket(std::uint32_t address);

// Sends on socket fd to the voice server at port; -1 when there is no socket, no valid server
// address or the send fails, else the bytes sent.
int sendToVoiceServer(int fd, const std::uint8_t* data, std::size_t length, int port);

// Whether a datagram's source is the voice server's address (any port: it answers from its channel
// and control ports). Nobody else may speak, list members or give orders in its name.
bool isFromVoiceServer(const sockaddr_storage& from);
// One datagram from the voice server on fd within timeoutMs, passing over anyone else's: its
// length, 0 when none came in time, -1 when the wait or the receive failed.
ssize_t receiveFromVoiceServer(int fd, std::uint8_t* buffer, std::size_t size, int timeoutMs);

}  // namespace tamovox
