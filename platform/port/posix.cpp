// The helpers on Linux: gettext, BSD sockets and the C library's collation.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "gnugettext.h"
#include "pxport.h"
#include "userlocale.h"

namespace px::port {

std::string Translate(const char* msgid) {
  const char* text = ::Translate(msgid);
  return text ? text : "";
}

bool UdpSendTo(const char* host, unsigned short port, const void* data, std::size_t size) noexcept {
  if (!host || (!data && size)) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (inet_pton(AF_INET, host, &to.sin_addr) != 1) return false;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const ssize_t sent = sendto(fd, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  close(fd);
  return sent == static_cast<ssize_t>(size);
}

bool LocaleCollates() {
  const char* name = UserLocaleName(LC_COLLATE);
  if (!name) return true;
  for (const char* byteOrder : {"C", "POSIX", "C.UTF-8", "C.utf8"})
    if (std::strcmp(name, byteOrder) == 0) return false;
  return true;
}

std::string CollationKey(const std::string& text) {
  const std::size_t n = strxfrm_l(nullptr, text.c_str(), 0, UserLocale());
  std::string key(n + 1, '\0');
  strxfrm_l(key.data(), text.c_str(), n + 1, UserLocale());
  key.resize(n);
  return key;
}

}  // namespace px::port
