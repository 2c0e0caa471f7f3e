// Sending one record line over its own connection.
#include "intake_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// Owns one TCP socket descriptor and closes it on destruction, so every early return in
// SendRecordLine releases it; copying is deleted so one descriptor is never closed twice, and fd_
// stays negative when socket() failed.
class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

constexpr char kRecvOk[] = "RecvOk";
// The length leaves out the terminating NUL that sizeof counts: 7 bytes of storage, 6 of text.
constexpr std::size_t kRecvOkLength = sizeof kRecvOk - 1;

}  // namespace

SendResult SendRecordLine(int port, const std::string& line, int timeoutMs) {
  SendResult result;
  const auto start = std::chrono::steady_clock::now();
  Socket socket;
  if (socket.fd() < 0) {
    result.error = std::string("socket: ") + std::strerror(errno);
    return result;
  }
  // Milliseconds split into seconds and microseconds, e.g. 10000 gives {10, 0} and 1500 gives {1,
  // 500000}; with these set, a silent station makes recv or send fail instead of blocking forever.
  timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    result.error = std::string("connect: ") + std::strerror(errno);
    return result;
  }
  // One write, no terminator: the whole line is the message.
  if (::send(socket.fd(), line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    result.error = std::string("send: ") + std::strerror(errno);
    return result;
  }
  std::string reply;
  char buffer[64];
  // The acknowledgement may arrive in pieces, so reading goes on until at least six bytes are in;
  // EINTR retries, while a close (0) or any other error ends the loop with an error.
  while (reply.size() < kRecvOkLength) {
    const ssize_t got = ::recv(socket.fd(), buffer, sizeof buffer, 0);
    if (got > 0) {
      reply.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      result.error = got == 0 ? "closed without acknowledgement" : std::string("recv: ") + std::strerror(errno);
      break;
    }
  }
  // Taken before waiting for the close, so the figure runs from connect to the complete
  // acknowledgement, and it is set on failure too.
  result.micros = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  if (!result.error.empty()) return result;
  // The station closes after answering; anything more than the
  // acknowledgement in the reply is not an acknowledgement.
  for (;;) {
    // Drains until the station closes or recv fails (a timeout included); any extra bytes are
    // appended, so the exact comparison below rejects them.
    const ssize_t got = ::recv(socket.fd(), buffer, sizeof buffer, 0);
    if (got > 0) {
      reply.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  result.acknowledged = reply == kRecvOk;
  if (!result.acknowledged) result.error = "reply '" + reply + "'";
  return result;
}
