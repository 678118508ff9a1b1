// A server that accepts connections on a loopback port and never sends a byte: what a hung
// directory server, a stopped process behind a live listener or a port in a firewall's grip
// looks like to a client. No real server can be made to do this on purpose.
#pragma once

#include <atomic>
#include <string>
#include <thread>

class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  unsigned short Port() const { return port_; }
  std::string HostPort() const;  // "127.0.0.1:<port>"
  // Connections accepted so far.
  int Accepted() const { return accepted_.load(); }

 private:
  void Serve();
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  unsigned short port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread thread_;
};
