// A wide-area link on loopback for benchmarks: wanproxy in front of a server, with a delay
// each way and a bandwidth cap, stopped when the object goes.
//
//   WanLink link(server.HostPort(), 20, 100);  // 20 ms each way, 100 Mbit/s
//   ldap_sslinit(link.hostPort.data(), 389, 0);
#pragma once

#include <sys/types.h>

#include <string>

class WanLink {
 public:
  static constexpr const char* kTool = "/work/shared/tools/wanproxy";
  // Whether the tool is there to be run.
  static bool Available();

  // Starts the proxy in front of `to` (host:port); throws when it does not start listening.
  WanLink(const std::string& to, int delayMs, int mbit);
  ~WanLink();
  WanLink(const WanLink&) = delete;
  WanLink& operator=(const WanLink&) = delete;

  // Where the link listens: "127.0.0.1:<port>".
  std::string hostPort;

 private:
  pid_t pid_ = -1;
};
