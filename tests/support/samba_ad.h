// A throwaway Active Directory: Samba's AD domain controller, provisioned once per test program
// in a temporary folder, on 127.0.0.5 inside a network namespace of its own (a DC binds DNS,
// Kerberos, SMB and LDAP ports), with kUsers people loaded before it starts. Its clients run
// inside the namespace too (InNamespace), where dc1.example.test resolves to it. The
// namespace, the folder and the server go when the program ends; a later program removes
// what a crashed one left.
//
//   std::string why;
//   SambaAd* ad = SambaAd::Shared(why);
//   if (!ad) GTEST_SKIP() << why;
//   std::system(ad->InNamespace("pxab list --profile ad").c_str());
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

class SambaAd {
 public:
  static constexpr const char* kHost = "dc1.example.test";
  static constexpr const char* kAddress = "127.0.0.5";
  static constexpr const char* kBaseDN = "DC=example,DC=test";
  static constexpr const char* kReader = "reader@example.test";
  static constexpr const char* kReaderPassword = "Reader-Passw0rd";
  // The domain's administrator, for tests that change the directory.
  static constexpr const char* kAdministrator = "Administrator@example.test";
  static constexpr const char* kAdminPassword = "Admin-Passw0rd";
  // People with a mailbox: no computer or service accounts, no user without mail.
  static constexpr const char* kPeopleFilter = "(&(objectCategory=person)(objectClass=user)(mail=*))";
  static constexpr int kUsers = 2500;
  static constexpr const char* kCompany = "Example Trading Ltd";

  // The domain controller of this program, provisioned and started at the first call. Null,
  // with `why` said, when this machine cannot make a network namespace; throws when the
  // domain controller cannot be set up (at this and every later call).
  static SambaAd* Shared(std::string& why);

  // User i (0 <= i < kUsers): every tenth has names beyond ASCII. Department: one of four.
  static std::string GivenName(int i);
  static std::string Surname(int i);
  static std::string Department(int i);
  static std::string Mail(int i);

  // `command`, a shell command line, made to run inside the namespace with the domain's CA
  // trusted (LDAPTLS_CACERT).
  std::string InNamespace(const std::string& command) const;
  std::filesystem::path CaFile() const { return dir_ / "private/tls/ca.pem"; }
  const std::string& Namespace() const { return namespace_; }

  ~SambaAd();
  SambaAd(const SambaAd&) = delete;
  SambaAd& operator=(const SambaAd&) = delete;

 private:
  SambaAd() = default;
  void Provision();
  void Start();
  void Stop();

  std::filesystem::path dir_;
  std::string namespace_;
  pid_t pid_ = -1;
  int lock_ = -1;  // held while this program lives
};
