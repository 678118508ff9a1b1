/*
 * Listens on a kernel-chosen loopback port and accepts connections on a background thread without
 * ever reading or answering them, so clients meet a connected but silent peer. The destructor
 * writes a byte to a pipe that wakes the thread's poll, joins the thread, then closes the
 * descriptors.
 */
#include "silentserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

SilentServer::SilentServer() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
  // Port zero lets the kernel choose; getsockname reads the chosen port back into address.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 || pipe2(stop_, O_CLOEXEC) != 0) {
    // errno is saved first because close may overwrite it.
    const int error = errno;
    close(listener_);
    throw std::system_error(error, std::generic_category(), "silent server");
  }
  port_ = ntohs(address.sin_port);
  // Started last, once every descriptor Serve uses exists.
  thread_ = std::thread([this] { Serve(); });
}

SilentServer::~SilentServer() {
  (void)!write(stop_[1], "x", 1);
  thread_.join();
  close(listener_);
  close(stop_[0]);
  close(stop_[1]);
}

std::string SilentServer::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

void SilentServer::Serve() {
  std::vector<int> connections;  // held open, never read, never answered
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    // An interrupted poll just loops again; any other failure ends serving.
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    // Any event on the pipe, checked before new connections, stops the loop.
    if (fds[1].revents) break;
    if (fds[0].revents & POLLIN) {
      const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection >= 0) {
        connections.push_back(connection);
        ++accepted_;
      }
    }
  }
  for (const int connection : connections) close(connection);
}
